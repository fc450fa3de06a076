#pragma once

#include "base/Exception.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>
#include <functional>

// The application object: an exception escaping an event handler is shown in
// the error box and the program goes on.
class TApplication : public QApplication
{
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

private:
    QTranslator qtTranslator_;
};


// The text as the box lays it out: paths longer than 200 characters
// shortened in the middle, long runs without blanks given break points.
QString ErrorBoxLayout(const QString& text);

// Shows message in the error box (caption "Mailwright", stop icon, OK).
void ShowErrorBox(const QString& message);

// Tests replace the modal box: the box's text (ErrorBoxText of the message,
// so with the "." rule applied) goes to hook instead. An empty hook restores
// the box.
void SetErrorBoxHook(std::function<void(const QString& text)> hook);

// Keeps a test's settings store in a temporary folder of its own, so that
// no test reads or writes the user's settings.
class TTestSettings
{
public:
    TTestSettings() { Use(Folder()); }
    static void Use(const QString& folder)
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    }
    static QString Folder()
    {
        static QTemporaryDir dir;
        return dir.path();
    }
};

// QTest main for widget tests: the test runs inside a TApplication, with an
// empty settings store in a temporary folder.
#define MW_TEST_MAIN(TestObject)                                   \
    int main(int argc, char** argv)                                \
    {                                                              \
        TApplication app(argc, argv);                              \
        TTestSettings settings;                                    \
        TestObject tc;                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                 \
        return QTest::qExec(&tc, argc, argv);                      \
    }
