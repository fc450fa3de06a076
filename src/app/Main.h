#pragma once

#include "excel/Excels.h"
#include "mapping/FieldChoice.h"
#include "app/Preview.h"
#include "job/EnvelopeJob.h"
#include "mapping/FieldColumns.h"
#include "vcl/WindowFocus.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QMenu;
class QLineEdit;
class QStatusBar;
class TStatusBar;
class QTimer;
class TSpeedButton;
class TPanel;
class TShape;
class TImage;
class TFieldLabel;
class TPreviewForm;

// The main window: the envelope with its eleven field labels, the tool panel
// with the row numbers, and the spreadsheet link. Owns all run state.
class TMainForm : public QMainWindow
{
    Q_OBJECT

public:
    // channel: the spreadsheet under the link; LibreOffice Calc when empty.
    explicit TMainForm(std::unique_ptr<TChannel> channel = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Handlers.
    void FormCreate();
    bool FormClose();   // false: the window stays open
    void SbOpenClick();
    void SbConnecClick();
    void SbRunClick();
    void LabClick(QLabel* sender);
    // A field label's context menu: how the field puts its parts together
    // (MainFields.cpp).
    void LabMenu(QLabel* sender, const QPoint& globalPos);
    // The menu of field number (1 to 11), its actions bound to the field's choice.
    std::unique_ptr<QMenu> FieldMenu(int number);
    // Marks field number's label when the field keeps the template's text.
    void ShowTemplateText(int number);
    // Shows the fixed words dialog of field number.
    void FieldWordsClick(int number);

    // The mailing's choices (MainMailing.cpp): the row panel's menu (the
    // range or a list of rows, postcode order), the list asked for, and a
    // run of just these rows (the remarks list's).
    std::unique_ptr<QMenu> RowsMenu();
    void RowListClick();
    void RunRows(const QList<qint64>& rows);
    // The list's text as the user gives it (ok: not cancelled); tests answer
    // it instead of the input dialog.
    std::function<QString(const QString& shown, bool& ok)> OnRowListInput;

    void ShowHint(const QString& hint);
    // Called by the run after each envelope and at its end (done, total).
    std::function<void(qint64 done, qint64 total)> OnRunProgress;
    // Asks a running job to stop: a run after the current envelope, a connect
    // at its next workbook step; outside a job it does nothing.
    void StopRun();
    // What the status bar shows between hints.
    QString StatusText() const { return FStatusText; }

    // "Просмотр конверта" of a recipient row (0: the first recipient row, or
    // the row shown last), once the link is set up.
    void ShowPreview(int row = 0);
    // The remarks of the last run's address checks, row by row.
    void ShowRemarks();
    TPreviewForm* Preview() const { return FPreview; }
    const QList<TRemark>& LastChecks() const { return FLastChecks; }

    // The field label "Lab<number>", number 1 to 11.
    QLabel* FieldLabel(int number) const;
    // The number of a field label, 1 to 11; 0 for another widget.
    int FieldNumber(const QLabel* label) const;

    // Controls.
    TPanel* Panel1 = nullptr;
    TSpeedButton* SbOpen = nullptr;
    TSpeedButton* SbConnec = nullptr;
    TSpeedButton* SbRun = nullptr;
    TPanel* Panel2 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* EditSNumbRow = nullptr;
    TPanel* Panel3 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* EditCntBeg = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* EditCntEnd = nullptr;
    TStatusBar* StatusBar = nullptr;
    std::array<TFieldLabel*, FieldCount> Labs{};   // Lab1 .. Lab11

    // The envelope drawing.
    std::array<TShape*, 13> Shapes{};      // Shape1 (the envelope) .. Shape13 (the stamp)
    TImage* Image1 = nullptr;              // the building
    TImage* Image3 = nullptr;              // the stork in the stamp
    QLabel* Label13 = nullptr;             // "От кого"
    QLabel* Label14 = nullptr;             // "Откуда"
    QLabel* Label15 = nullptr;             // "Индекс отправления"
    QLabel* Label20 = nullptr;             // "Кому"
    QLabel* Label21 = nullptr;             // "Куда"
    QLabel* Label22 = nullptr;             // "Индекс места назначения"

    // The spreadsheet link, and the job carried out over it.
    TExcel Excel;
    TEnvelopeJob Job{Excel};

    // The job's parameters, its one copy: the window shows and edits them, and each
    // connect, run and preview hands the job the parameters as they stand then
    // (TakeParams), so edits made while the link waits do not retarget it.
    TJobParams Params;
    // Run state: the window's names for the parts of the parameters.
    int& FCntBeg = Params.CntBeg;
    int& FCntEnd = Params.CntEnd;
    int& FSNumbRow = Params.SNumbRow;
    std::array<TFieldColumns, FieldCount>& FFields = Params.Fields;
    // Each field's join, fixed words and template text, by record index.
    std::array<TFieldChoice, FieldCount>& FChoices = Params.Choices;
    // The mailing's choices: a list of rows, postcode order, the lines.
    TJobOptions& FOptions = Params.Options;
    QString& FPatternBook = Params.Files.PatternBook;
    QString& FAddrBook = Params.Files.AddrBook;
    QString& FOutBook = Params.Files.OutBook;
    QString& FPatternPath = Params.Files.PatternPath;
    QString& FAddrPath = Params.Files.AddrPath;
    QString& FOutPath = Params.Files.OutPath;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void BuildEnvelope(QWidget* client);
    void RestoreSettings();
    void SaveSettings();
    // Set while a connect, run or field click waits on the link, so another
    // one is not started inside it.
    bool FBusy = false;

    // Job feedback and stopping (MainStatus.cpp).
    void SetUpJobKeys();
    void SetStatus(const QString& text);
    void ReportProgress(qint64 done, qint64 total, bool force);
    void ConnectDone();
    void RunDone();
    // window: this one when null.
    void RaiseWindow(QWidget* window = nullptr);
    void BringToFront(QWidget* window, const TDesktopFocus& before);
    bool CloseDuringJob();
    QString FStatusText;
    bool FRunning = false;
    bool FLinkStatusShown = false;   // the status tells of the link set up by the last connect
    bool FStopRequested = false;
    bool FCloseRequested = false;
    QElapsedTimer FProgressClock;   // since the last progress shown
    QTimer* FCloseTimer = nullptr;  // closes the window once a stopped job is over
    QTimer* FLinkTimer = nullptr;   // tells when the office ends while the link is idle
    // The mailing's choices (MainMailing.cpp).
    void SetUpMailing();
    void SetRowList(const QString& text);   // empty: the range "from – to"
    QString RowListInput(const QString& shown, bool& ok);
    void AddLineActions(QMenu& menu);
    // The field lists of the labels parsed into the parameters, and the parameters
    // handed to the job (MainRun.cpp).
    void TakeParams();
    // The preview (MainPreview.cpp).
    void SetUpPreview();
    TPreviewPage PreviewPage(int row);
    TPreviewForm* FPreview = nullptr;
    QList<TRemark> FLastChecks;   // of the last run
    // Set when the last close request could not save the settings.
    bool FSaveFailed = false;
};

// Decimal integer value of a row edit's text; blanks around it are allowed.
std::optional<int> RowNumber(const QLineEdit* edit);

// The three forms, created once by the program entry.
extern TMainForm* MainForm;
