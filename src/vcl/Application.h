#pragma once

#include <QApplication>
#include <functional>

// The application object: an exception escaping an event handler is shown in
// the error box and the program goes on.
class TApplication : public QApplication
{
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// The error box text: the message, with "." appended when its last
// character comes after "." in code-page order.
QString ErrorBoxText(const QString& message);

// Shows message in the error box (caption "Mailwright", stop icon, OK).
void ShowErrorBox(const QString& message);

// Tests replace the modal box: the box's text (ErrorBoxText of the message,
// so with the "." rule applied) goes to hook instead. An empty hook restores
// the box.
void SetErrorBoxHook(std::function<void(const QString& text)> hook);

// QTest main for widget tests: the test runs inside a TApplication.
#define MW_TEST_MAIN(TestObject)                                   \
    int main(int argc, char** argv)                                \
    {                                                              \
        TApplication app(argc, argv);                              \
        TestObject tc;                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                 \
        return QTest::qExec(&tc, argc, argv);                      \
    }
