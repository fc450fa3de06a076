// The program entry: the application object, the three forms, the message
// loop; or, asked on the command line, the batch run or a short answer.
#include "batch/Batch.h"
#include "app/Forms.h"
#include "app/Main.h"
#include "settings/Registry.h"
#include "batch/StopSignals.h"
#include "vcl/Application.h"
#include "base/Exception.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Started outside a session (cron), the program has no runtime folder: Qt
// would say so on standard error and use one of its own. A folder of this
// user's only, kept from run to run, is given instead; one that another
// user could have made or may enter is not taken.
void GiveRuntimeFolder()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    const QString temp = QDir::tempPath();
    if (temp.isEmpty())
        return;
    const QByteArray folder = QFile::encodeName(temp + QStringLiteral("/mailwright-runtime-%1").arg(getuid()));
    ::mkdir(folder.constData(), 0700);
    struct stat info {};
    if (::lstat(folder.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid()
        && (info.st_mode & 07777) == 0700)
        qputenv("XDG_RUNTIME_DIR", folder);
}

} // namespace

int main(int argc, char** argv)
{
    GiveRuntimeFolder();
    TCommandLine line;
    if (argc > 1) {
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        line = ParseCommandLine(arguments);
        if (line.ExitCode)
            return *line.ExitCode;
        if (IsBatch(line))
            return RunBatch(line, argc, argv);
    }

    TApplication app(argc, argv);
    if (!line.SettingsFile.isEmpty())
        TRegistry::UseFile(line.SettingsFile);
    try {
        CreateForms();
        // A session ending or a kill is a close request: a run stops after the
        // current envelope and saves, then the settings are saved as at any close.
        const TStopSignals stops([] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window != MainForm && window->isVisible() && window->isModal())
                    window->close();
            if (MainForm)
                MainForm->close();
        });
        MainForm->show();
        app.exec();
    } catch (const Exception& error) {
        ShowErrorBox(error.Message);
    } catch (const std::exception& error) {
        ShowErrorBox(QString::fromLocal8Bit(error.what()));
    }
    FreeForms();
    return 0;
}
