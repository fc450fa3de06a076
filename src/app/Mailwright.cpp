// The program entry: the application object, the three forms, the message
// loop; or, asked on the command line, the batch run or a short answer.
#include "app/Batch.h"
#include "app/Forms.h"
#include "app/Main.h"
#include "app/Registry.h"
#include "vcl/Application.h"
#include "vcl/Exception.h"

int main(int argc, char** argv)
{
    TCommandLine line;
    if (argc > 1) {
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        line = ParseCommandLine(arguments);
        if (line.ExitCode)
            return *line.ExitCode;
        if (line.Run)
            return RunBatch(line, argc, argv);
    }

    TApplication app(argc, argv);
    if (!line.SettingsFile.isEmpty())
        TRegistry::UseFile(line.SettingsFile);
    try {
        CreateForms();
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
