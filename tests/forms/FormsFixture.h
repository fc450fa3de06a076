#pragma once
// Shared by the form tests: a settings store in a temporary folder, the three
// forms over the stand-in spreadsheet, the error box caught, and modal
// dialogs answered as they come up.

#include "StandIn.h"
#include "app/Forms.h"
#include "excel/Logclient.h"
#include "app/Main.h"
#include "dialogs/ColumnDlg.h"
#include "dialogs/FOpenDlg.h"
#include "vcl/Aligrid.h"
#include "vcl/Application.h"
#include "vcl/ModalResult.h"

#include <QApplication>
#include <QDialog>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

// Points the settings store at a folder of its own; never the user's.
class TSettingsFolder
{
public:
    TSettingsFolder() { Use(dir_.path()); }
    ~TSettingsFolder() { Use(TTestSettings::Folder()); }

    static void Use(const QString& folder) { TTestSettings::Use(folder); }
    QString Path() const { return dir_.path(); }
    QString StoreFile() const { return dir_.filePath(QStringLiteral("Brindlecom/Mailwright.conf")); }
    // A QSettings on the store, to write or inspect values as another program would.
    std::unique_ptr<QSettings> Store() const
    {
        auto s = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                             QStringLiteral("Brindlecom"), QStringLiteral("Mailwright"));
        s->setFallbacksEnabled(false);
        return s;
    }

private:
    QTemporaryDir dir_;
};

// Collects what the error box would show.
class TErrorBoxes
{
public:
    TErrorBoxes() { SetErrorBoxHook([this](const QString& text) { Texts << text; }); }
    ~TErrorBoxes() { SetErrorBoxHook({}); }
    QStringList Texts;
};

// Creates the three forms in the program's order and frees them.
class TForms
{
public:
    explicit TForms(bool show = false)
    {
        auto standIn = std::make_unique<TStandIn>();
        StandIn = standIn.get();
        CreateForms(std::move(standIn));
        if (show) {
            MainForm->show();
            QVERIFY(QTest::qWaitForWindowExposed(MainForm));
        }
    }
    ~TForms() { FreeForms(); }
    TStandIn* StandIn = nullptr;
};

// Moves the pointer over widget, through the widget's own window (so a modal
// dialog over the main window gets it too).
inline void PointAt(QWidget* widget, QPoint pos = {})
{
    if (pos.isNull())
        pos = widget->rect().center();
    QTest::mouseMove(widget->window()->windowHandle(), widget->mapTo(widget->window(), pos));
}

// The next widget that Tab reaches from widget.
inline QWidget* NextTabStop(QWidget* widget)
{
    QWidget* next = widget->nextInFocusChain();
    while (next != widget && !(next->focusPolicy() & Qt::TabFocus))
        next = next->nextInFocusChain();
    return next;
}

// Answers modal dialogs in turn: each answer gets the dialog that is up and
// must end it. Records the captions of the dialogs seen.
class TModalAnswers : public QObject
{
public:
    using Answer = std::function<void(QDialog*)>;
    explicit TModalAnswers(QList<Answer> answers) : answers_(std::move(answers))
    {
        connect(&timer_, &QTimer::timeout, this, &TModalAnswers::Poll);
        timer_.start(5);
    }
    QStringList Seen;
    bool Done() const { return answers_.isEmpty(); }

private:
    void Poll()
    {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || answers_.isEmpty() || !dialog->isVisible())
            return;
        Seen << dialog->windowTitle();
        answers_.takeFirst()(dialog);
    }
    QList<Answer> answers_;
    QTimer timer_;
};
