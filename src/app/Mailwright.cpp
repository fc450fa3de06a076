// The program entry: the application object, the three forms, the message loop.
#include "app/Main.h"
#include "dialogs/ColumnDlg.h"
#include "dialogs/FOpenDlg.h"
#include "vcl/Application.h"
#include "vcl/Exception.h"

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    try {
        // The files dialog reads the paths that the main window restored.
        MainForm = new TMainForm;
        FOpenDialog = new TFOpenDialog;
        ColumnDialog = new TColumnDialog;
        MainForm->show();
        app.exec();
    } catch (const Exception& error) {
        ShowErrorBox(error.Message);
    } catch (const std::exception& error) {
        ShowErrorBox(QString::fromLocal8Bit(error.what()));
    }
    delete ColumnDialog;
    delete FOpenDialog;
    delete MainForm;
    ColumnDialog = nullptr;
    FOpenDialog = nullptr;
    MainForm = nullptr;
    return 0;
}
