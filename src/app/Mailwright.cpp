// The program entry: the application object, the three forms, the message loop.
#include "app/Forms.h"
#include "app/Main.h"
#include "vcl/Application.h"
#include "vcl/Exception.h"

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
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
