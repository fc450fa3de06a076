// The main window's feedback on a job: the status text between hints, the
// progress of a run, the window brought back to the front, and stopping a
// run by Esc or by a close request.
#include "app/Main.h"

#include "base/Exception.h"
#include "vcl/Controls.h"
#include "vcl/Hints.h"
#include "vcl/WindowFocus.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>

using namespace std::chrono_literals;

namespace {
// Progress is shown at most this often: often enough to look live, rare
// enough to cost nothing next to the envelopes.
constexpr qint64 ProgressIntervalMs = 100;
// How long the window waits for the office to finish bringing its own forward.
constexpr qint64 FrontWaitMs = 2000;
} // namespace

void TMainForm::SetUpJobKeys()
{
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    esc->setContext(Qt::WindowShortcut);
    connect(esc, &QShortcut::activated, this, &TMainForm::StopRun);
}

void TMainForm::ShowHint(const QString& hint)
{
    StatusBar->showMessage(hint.isEmpty() ? FStatusText : hint);
}

void TMainForm::SetStatus(const QString& text)
{
    FStatusText = text;
    FLinkStatusShown = false;
    if (CurrentHint().isEmpty())
        StatusBar->showMessage(text);
}

void TMainForm::ReportProgress(qint64 done, qint64 total, bool force)
{
    if (OnRunProgress)
        OnRunProgress(done, total);
    if (!force && FProgressClock.isValid() && FProgressClock.elapsed() < ProgressIntervalMs)
        return;
    FProgressClock.start();
    SetStatus(QStringLiteral("Конверт %1 из %2").arg(done).arg(total));
}

void TMainForm::StopRun()
{
    // A connect stops at its next workbook step, a run after the current envelope.
    if (FRunning || FBusy)
        FStopRequested = true;
}

// The end of a connect that set the workbooks up: the user sees where the
// envelopes will go.
void TMainForm::ConnectDone()
{
    SetStatus(QStringLiteral("Связь установлена: %1 → %2").arg(FAddrBook, QFileInfo(FOutPath).fileName()));
    FLinkStatusShown = true;
    RaiseWindow();
    // The office may end without a word to the window (the user quits Calc):
    // the connected status is not left standing then. Connected() is a flag,
    // so watching it costs no link traffic.
    if (!FLinkTimer) {
        FLinkTimer = new QTimer(this);
        FLinkTimer->setInterval(500ms);
        connect(FLinkTimer, &QTimer::timeout, this, [this] {
            if (!FLinkStatusShown) {
                FLinkTimer->stop();
                return;
            }
            if (FBusy || Excel.Connected())
                return;
            FLinkTimer->stop();
            SetStatus(QStringLiteral("Связь с LibreOffice Calc прервана"));
        });
    }
    FLinkTimer->start();
}

void TMainForm::RunDone()
{
    // Over the office, also for a failed run's error box.
    RaiseWindow();
}

// Back over the office's windows, which come up at connect and during a run.
// The office brings its active workbook forward (taking the focus) on its own
// thread once the link operation has ended, so the window comes back after
// that: after a status request queued behind it (bounded, without blocking
// the window). Where the focus was at the end of the job decides where it
// goes: to this window, or back to the program the user went to meanwhile.
void TMainForm::RaiseWindow(QWidget* window)
{
    if (!window)
        window = this;
    // Without a window system (tests, batch runs) there is no front to come to.
    if (!window->isVisible() || QGuiApplication::platformName() == u"offscreen")
        return;
    const TDesktopFocus before = FocusNow("soffice.bin");
    QTimer::singleShot(0, window, [this, window, before] {
        TChannel* channel = Excel.Connected() ? Excel.Channel() : nullptr;
        if (!channel) {
            BringToFront(window, before);
            return;
        }
        auto answer = std::make_shared<TAnswer<TStatus>>(channel->Status());
        auto* poll = new QTimer(this);
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        connect(poll, &QTimer::timeout, window, [this, window, poll, answer, clock, before] {
            const bool ready = !answer->valid() || answer->wait_for(std::chrono::seconds::zero()) == std::future_status::ready;
            if (!ready && clock->elapsed() < FrontWaitMs)
                return;
            poll->deleteLater();
            BringToFront(window, before);
        });
        poll->start(20);
    });
}

void TMainForm::BringToFront(QWidget* window, const TDesktopFocus& before)
{
    window->raise();
    if (before.kind == TDesktopFocus::Elsewhere)
        GiveFocusTo(before.window);
    else
        window->activateWindow();
}

// A close request while a connect or run is in progress: the job stops at its
// next step (a run after the current envelope, saving what is done) and the
// window closes once it is over. An office that does not answer is given up
// one request timeout after the close.
bool TMainForm::CloseDuringJob()
{
    if (!FBusy)
        return false;
    FCloseRequested = true;   // a connect stops at its next step
    StopRun();                // a run after the current envelope
    Excel.Abandon(Excel.RequestTimeout);
    if (!FCloseTimer) {
        FCloseTimer = new QTimer(this);
        FCloseTimer->setInterval(20ms);
        connect(FCloseTimer, &QTimer::timeout, this, [this] {
            // After the job, and after any error box it left.
            if (FBusy || QApplication::activeModalWidget())
                return;
            FCloseTimer->stop();
            if (close())
                return;
            // The close was refused after all (the settings could not be
            // saved): the window goes on with a live link.
            FCloseRequested = false;
            Excel.Resume();
        });
    }
    FCloseTimer->start();
    return true;
}
