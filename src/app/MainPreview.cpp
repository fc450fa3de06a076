// The main window's preview of an envelope and the list of the last run's
// remarks: F3 and the envelope picture's context menu open the preview, a
// click on the status bar the remarks.
#include "app/Main.h"

#include "app/Preview.h"
#include "vcl/Controls.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QStatusBar>

namespace {

// Opens the remarks on a click on the status bar.
class TStatusClicks : public QObject
{
public:
    TStatusClicks(QObject* parent, std::function<void()> clicked) : QObject(parent), clicked_(std::move(clicked)) {}

protected:
    // Acts on the release of any mouse button and passes the event on, so the status bar still
    // handles it as usual.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease)
            clicked_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> clicked_;
};

} // namespace

void TMainForm::SetUpPreview()
{
    auto* f3 = new QShortcut(QKeySequence(Qt::Key_F3), this);
    // Works wherever the focus is inside this window, but not while another window is active.
    f3->setContext(Qt::WindowShortcut);
    connect(f3, &QShortcut::activated, this, [this] { ShowPreview(); });


    // The envelope picture's menu; the field labels on it have their own.
    for (QWidget* picture : {static_cast<QWidget*>(Shapes[0]), static_cast<QWidget*>(Image1)}) {
        picture->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(picture, &QWidget::customContextMenuRequested, this, [this, picture](const QPoint& at) {
            // The menu can live on the stack because exec returns only once it is closed; its
            // entries are enabled by the state at the time of the click.
            QMenu menu(this);
            QAction* preview = menu.addAction(QStringLiteral("Просмотр конверта"), this, [this] { ShowPreview(); });
            preview->setShortcut(QKeySequence(Qt::Key_F3));
            preview->setEnabled(Excel.Connected() && !FBusy);
            QAction* remarks = menu.addAction(QStringLiteral("Замечания последнего задания…"), this, &TMainForm::ShowRemarks);
            remarks->setEnabled(!FLastChecks.isEmpty() && !FBusy);
            menu.exec(picture->mapToGlobal(at));
        });
    }
    // The status bar owns the filter, so both go together. The conditions are tested at each
    // click, not at set-up.
    StatusBar->installEventFilter(new TStatusClicks(StatusBar, [this] {
        if (!FLastChecks.isEmpty() && !FBusy)
            ShowRemarks();
    }));
}

// Makes the page for one row on request of the preview form. A running job or a missing link comes
// back as the page's error text, not as an exception, so the form can show it.
TPreviewPage TMainForm::PreviewPage(int row)
{
    if (FBusy)
        return {{}, {}, QStringLiteral("Идёт задание: конверт можно посмотреть после него.")};
    if (!Excel.Connected())
        return {{}, {}, QStringLiteral("Связь с LibreOffice Calc не установлена: нажмите кнопку связи.")};
    // Held while the job reads the workbooks, so that a connect, a run or another preview turns
    // back at its own FBusy test.
    FBusy = true;
    // An unreadable number keeps the earlier value here, whereas a run falls back to 1.
    FSNumbRow = RowNumber(EditSNumbRow).value_or(FSNumbRow);
    TakeParams();
    const TEnvelopeJob::TPreview preview = Job.Preview(row);
    FBusy = false;
    // The office brings the address workbook forward after the reads.
    if (FPreview)
        RaiseWindow(FPreview);
    // The picture and the error are taken over as they come; the remarks are added as finished
    // lines of text.
    TPreviewPage page{preview.Png, {}, preview.Error};
    for (const TRemark& remark : preview.Remarks)
        page.Remarks << RemarkLine(remark);
    return page;
}

// Opens the preview at the given row; zero or less lets the window choose one.
void TMainForm::ShowPreview(int row)
{
    if (FBusy)
        return;
    if (!Excel.Connected()) {
        SetStatus(QStringLiteral("Просмотр конверта: сначала установите связь с LibreOffice Calc (кнопка связи)."));
        return;
    }
    // Made at the first use and kept for later ones, with this window as its parent. It gets its
    // pages through the callback.
    if (!FPreview)
        FPreview = new TPreviewForm([this](int r) { return PreviewPage(r); }, this);
    // Has to be settled before show(), which would make isVisible() true. An open preview at row 8
    // stays at 8; a hidden one with 5 in the first range box opens at 5, and with an unreadable
    // box at 1.
    if (row <= 0)
        row = FPreview->isVisible() ? FPreview->Row() : RowNumber(EditCntBeg).value_or(1);
    FPreview->show();
    FPreview->raise();
    FPreview->activateWindow();
    FPreview->ShowRow(std::max(1, row));
}

void TMainForm::ShowRemarks()
{
    if (FLastChecks.isEmpty())
        return;
    // The preview is called directly, but a run is queued: it starts from the event loop after the
    // form's handler has returned. The rows are captured by value because the reference may be
    // gone by then.
    auto* list = new TRemarksForm(
        FLastChecks, [this](int row) { ShowPreview(row); }, this,
        [this](const QList<qint64>& rows) { QMetaObject::invokeMethod(this, [this, rows] { RunRows(rows); }, Qt::QueuedConnection); });
    // Each call makes a new form, which deletes itself on closing, so no pointer to it is kept.
    list->setAttribute(Qt::WA_DeleteOnClose);
    list->show();
}
