#include "vcl/Application.h"

#include "base/Exception.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QRegularExpression>

namespace {
std::function<void(const QString&)>& ErrorBoxHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}
} // namespace

// The pictures live in mw_gui, a static library: name them so they are linked in.
static void InitResources()
{
    Q_INIT_RESOURCE(resources);
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    InitResources();
    // No display name: Qt would add " — Mailwright" to every window's caption.
    setApplicationName(QStringLiteral("Mailwright"));
    // The program speaks Russian whatever the system language, Qt's own
    // dialogs, buttons, dates and sizes included.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    if (qtTranslator_.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(&qtTranslator_);
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    // A handler's error ends that handler only; the event loop goes on.
    try {
        return QApplication::notify(receiver, event);
    } catch (const EAbort&) {
    } catch (const Exception& error) {
        ShowErrorBox(error.Message);
    } catch (const std::exception& error) {
        ShowErrorBox(QString::fromLocal8Bit(error.what()));
    }
    return false;
}

QString ErrorBoxLayout(const QString& text)
{
    // A path longer than 200 characters keeps its start and its end.
    constexpr int MaxPath = 200;
    static const QRegularExpression path(QStringLiteral("(?:[A-Za-z]:[\\\\/]|/)[^\"«»\\r\\n]{%1,}").arg(MaxPath));
    QString shortened = text;
    QList<QRegularExpressionMatch> matches;
    for (auto it = path.globalMatch(text); it.hasNext();)
        matches.prepend(it.next());
    for (const auto& m : matches) {
        const QString whole = m.captured();
        const int head = (MaxPath - 1) / 2;
        shortened.replace(m.capturedStart(), m.capturedLength(),
                          whole.left(head) + QStringLiteral("…") + whole.right(MaxPath - 1 - head));
    }
    // Break points (zero-width spaces) in long runs without blanks, after a
    // path separator where there is one, so the box wraps them instead of
    // growing past the screen.
    constexpr int LongRun = 40;
    const QChar breakPoint(0x200B);
    QString laid;
    int run = 0;
    for (const QChar c : shortened) {
        laid += c;
        if (c.isSpace()) {
            run = 0;
            continue;
        }
        ++run;
        if (run >= LongRun || (run >= LongRun / 4 && (c == u'/' || c == u'\\'))) {
            laid += breakPoint;
            run = 0;
        }
    }
    return laid;
}

void ShowErrorBox(const QString& message)
{
    const QString text = ErrorBoxText(message);
    if (const auto& hook = ErrorBoxHook()) {
        hook(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Mailwright"), ErrorBoxLayout(text), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void SetErrorBoxHook(std::function<void(const QString& message)> hook)
{
    ErrorBoxHook() = std::move(hook);
}
