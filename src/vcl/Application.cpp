#include "vcl/Application.h"

#include "vcl/Exception.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>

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
    setApplicationName(QStringLiteral("Mailwright"));
    setApplicationDisplayName(QStringLiteral("Mailwright"));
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

QString ErrorBoxText(const QString& message)
{
    // In the 8-bit code page every letter and digit, Latin or not, sorts
    // after "."; blanks, quotes and closing brackets sort before it.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void ShowErrorBox(const QString& message)
{
    const QString text = ErrorBoxText(message);
    if (const auto& hook = ErrorBoxHook()) {
        hook(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Mailwright"), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void SetErrorBoxHook(std::function<void(const QString& message)> hook)
{
    ErrorBoxHook() = std::move(hook);
}
