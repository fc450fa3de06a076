// The main window: its controls, start-up and close, hints, the open button
// and the field labels.
#include "app/Main.h"

#include "excel/Logclient.h"
#include "mapping/Envelope.h"
#include "mapping/Plural.h"
#include "settings/Registry.h"
#include "settings/Settings.h"
#include "calc/CalcLoader.h"
#include "dialogs/ColumnDlg.h"
#include "dialogs/FOpenDlg.h"
#include "vcl/Application.h"
#include "vcl/Controls.h"
#include "base/Exception.h"
#include "vcl/Fonts.h"
#include "vcl/Hints.h"
#include "vcl/ModalResult.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStatusBar>
#include <utility>

// Null until CreateForms has the finished window, so code run by the constructor, such as
// RestoreSettings, must use its own members and not this global. FreeForms nulls it again, which
// is why the stop handlers test it first.
TMainForm* MainForm = nullptr;

namespace {
const QString RowHint = QStringLiteral("Номер первой строки в базе адресов");
const QString RunHint = QStringLiteral("Выполнить задание");

struct TFieldPlace
{
    // Pixels within the client widget, whose window has a fixed size; entry 0 places Lab1.
    int Left, Top, Width;
};
// Lab1 .. Lab11, 13 pixels high.
constexpr std::array<TFieldPlace, FieldCount> FieldPlaces{{
    {63, 54, 149}, {63, 73, 149}, {15, 92, 197}, {90, 128, 108},
    {293, 174, 299}, {255, 193, 337}, {291, 212, 301}, {257, 231, 335},
    {257, 250, 335}, {257, 269, 335}, {259, 299, 200},
}};

struct TShapePlace
{
    // Number counts from 1 while Shapes counts from 0: the postcode box {5, 88, 113, 124, 32}
    // lands in Shapes[4]. Numbers 1 and 13, the envelope and the stamp, are made in BuildEnvelope
    // itself and stay out of this table.
    int Number, Left, Top, Width, Height;
};
// The writing lines and the two postcode boxes.
constexpr std::array<TShapePlace, 11> LinePlaces{{
    {2, 67, 69, 145, 2}, {3, 66, 88, 146, 1}, {4, 14, 108, 198, 2},
    {6, 293, 189, 298, 1}, {7, 292, 227, 299, 2}, {10, 256, 208, 335, 2},
    {8, 257, 246, 335, 1}, {11, 257, 265, 335, 2}, {12, 472, 284, 119, 2},
    {5, 88, 113, 124, 32}, {9, 256, 284, 217, 32},
}};

// The edit box of a row setting (null for any other setting): the window
// keeps the row as typed there and reads it at a run.
QLineEdit* TMainForm::*RowEdit(const TSetting& setting)
{
    // RestoreSettings and SaveSettings find a row box only through this table, so a new row box
    // without an entry here would have its text neither restored nor saved.
    static const std::pair<int TJobParams::*, QLineEdit* TMainForm::*> rows[] = {
        {&TJobParams::CntBeg, &TMainForm::EditCntBeg},
        {&TJobParams::CntEnd, &TMainForm::EditCntEnd},
        {&TJobParams::SNumbRow, &TMainForm::EditSNumbRow},
    };
    for (const auto& [job, edit] : rows)
        if (setting.JobRow && setting.JobRow == job)
            return edit;
    return nullptr;
}
} // namespace

TMainForm::TMainForm(std::unique_ptr<TChannel> channel, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                              | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    // The default Calc channel is loaded only when none is given; a batch run passes its own
    // headless one through CreateForms.
    Excel.SetChannel(channel ? std::move(channel) : LoadCalcChannel(DefaultCalcSettings()));
    BuildControls();

    // The defaults go in before FormCreate, which puts the saved values over them; the other way
    // round the saved rows would be lost from the boxes at every start.
    for (const TSetting& setting : Settings())
        if (const auto edit = RowEdit(setting))
            (this->*edit)->setText(setting.Default);

    // An error of the start-up handler is shown; the window is made anyway.
    try {
        FormCreate();
    } catch (const Exception& error) {
        ShowErrorBox(error.Message);
    } catch (const std::exception& error) {
        ShowErrorBox(QString::fromLocal8Bit(error.what()));
    }
}

TMainForm::~TMainForm()
{
    // The handler set in FormCreate captures this window; left in place, a later hint would call
    // into a destroyed object.
    SetHintHandler({});
}

void TMainForm::BuildControls()
{
    setWindowTitle(QStringLiteral("Mailwright"));
    setFont(SansFont(11));
    setFixedSize(617, 365);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desk = screen->availableGeometry();
        // Centres on the usable part of the screen, whose corner need not be at zero. With 1920 by
        // 1040 pixels free from (0, 0), the window goes to (1920 - 617) / 2 = 651 and (1040 - 365)
        // / 2 = 337.
        move(desk.left() + (desk.width() - width()) / 2, desk.top() + (desk.height() - height()) / 2);
    }

    auto* client = new QWidget(this);
    // All drawing goes on this widget, not on the window, so the status bar cannot cover it: 365 -
    // 18 leaves 347 pixels, and the envelope ends at 45 + 294 = 339.
    setCentralWidget(client);

    StatusBar = new TStatusBar(this);
    StatusBar->setFixedHeight(18);
    StatusBar->setSizeGripEnabled(false);
    setStatusBar(StatusBar);

    // The tool panel.
    Panel1 = new TPanel(client, TPanel::Raised);
    Panel1->setGeometry(0, 0, 617, 41);
    auto speed = [this](const QString& picture, int left, const QString& hint) {
        auto* b = new TSpeedButton(Panel1, QStringLiteral(":/pictures/%1.svg").arg(picture),
                                   QStringLiteral(":/pictures/%1-disabled.svg").arg(picture));
        b->setGeometry(left, 5, 29, 30);
        SetHint(b, hint);
        return b;
    };
    SbOpen = speed(QStringLiteral("folder"), 5, RunHint);
    SbConnec = speed(QStringLiteral("connect"), 41, QStringLiteral("Установить связь с Excel'ом"));
    SbRun = speed(QStringLiteral("sun"), 75, RunHint);

    const QFont panelFont = SansFont(13, true);
    // No validator is set, so any text can stand in a row box. It is kept and saved as typed, and
    // RowNumber yields no value when it is not a number.
    auto rowEdit = [](QWidget* panel, int left) {
        auto* e = new QLineEdit(panel);
        e->setGeometry(left, 4, 42, 21);
        SetHint(e, RowHint);
        return e;
    };
    Panel2 = new TPanel(Panel1, TPanel::Lowered);
    Panel2->setGeometry(111, 5, 208, 30);
    Label1 = MakeLabel(Panel2, QStringLiteral("Строка отправителя"), panelFont, clNavy, 3, 6);
    Label1->resize(154, 16);
    EditSNumbRow = rowEdit(Panel2, 160);

    Panel3 = new TPanel(Panel1, TPanel::Lowered);
    Panel3->setGeometry(325, 5, 276, 30);
    Label2 = MakeLabel(Panel3, QStringLiteral("Строки получателя :"), panelFont, clNavy, 3, 6);
    Label2->resize(154, 16);
    EditCntBeg = rowEdit(Panel3, 163);
    Label3 = MakeLabel(Panel3, QStringLiteral("--"), panelFont, clNavy, 211, 6);
    Label3->resize(11, 16);
    EditCntEnd = rowEdit(Panel3, 227);

    setTabOrder(EditSNumbRow, EditCntBeg);
    setTabOrder(EditCntBeg, EditCntEnd);

    BuildEnvelope(client);

    connect(SbOpen, &QToolButton::clicked, this, &TMainForm::SbOpenClick);
    connect(SbConnec, &QToolButton::clicked, this, &TMainForm::SbConnecClick);
    connect(SbRun, &QToolButton::clicked, this, &TMainForm::SbRunClick);
    SetUpJobKeys();
    SetUpPreview();
    SetUpMailing();
    EditSNumbRow->setFocus();
}

void TMainForm::BuildEnvelope(QWidget* client)
{
    auto shape = [client](int left, int top, int width, int height) {
        auto* s = new TShape(client);
        s->setGeometry(left, top, width, height);
        return s;
    };
    // Sibling widgets stack in the order they are made, so the envelope comes first; made later,
    // it would lie over the lines, captions and field labels.
    Shapes[0] = shape(7, 45, 601, 294);
    for (const TShapePlace& p : LinePlaces)
        Shapes[p.Number - 1] = shape(p.Left, p.Top, p.Width, p.Height);

    const QFont captionFont = SansFont(12, false, true);
    auto caption = [&](const QString& text, int left, int top) {
        return MakeLabel(client, text, captionFont, clNavy, left, top);
    };
    Label13 = caption(CaptionText(TCaption::From), 15, 56);
    Label14 = caption(CaptionText(TCaption::FromWhere), 15, 75);
    Label15 = caption(CaptionText(TCaption::FromPostcode), 89, 114);
    Label20 = caption(CaptionText(TCaption::To), 256, 176);
    Label21 = caption(CaptionText(TCaption::ToWhere), 256, 214);
    Label22 = caption(CaptionText(TCaption::ToPostcode), 257, 285);

    // The stamp.
    Shapes[12] = shape(535, 58, 51, 77);
    QPen stampPen(Qt::black);
    stampPen.setWidth(3);
    // A miter join keeps the corners of the three pixel frame square; the default join of a pen
    // cuts them off.
    stampPen.setJoinStyle(Qt::MiterJoin);
    Shapes[12]->SetPen(stampPen);
    Shapes[12]->SetBrush(QBrush(Qt::blue, Qt::DiagCrossPattern));
    // Made after the stamp's shape so that the picture lies on top of its hatching.
    Image3 = new TImage(client, QStringLiteral(":/pictures/stork.svg"));
    Image3->setGeometry(544, 63, 32, 65);

    Image1 = new TImage(client, QStringLiteral(":/pictures/building.svg"));
    Image1->setGeometry(26, 201, 170, 118);

    const QFont fieldFont = SansFont(12);
    for (int i = 0; i < FieldCount; ++i) {
        auto* lab = new TFieldLabel(client);
        lab->setObjectName(QStringLiteral("Lab%1").arg(i + 1));
        // The tag is the index into Labs, from 0, while the object name and FieldLabel count from
        // 1: Lab4 has tag 3.
        lab->setProperty("tag", i);
        lab->setFont(fieldFont);
        lab->setGeometry(FieldPlaces[i].Left, FieldPlaces[i].Top, FieldPlaces[i].Width, 13);
        // The label is captured by value, as the variable is a new one on each pass; a reference
        // would dangle by the time of a click.
        connect(lab, &TFieldLabel::clicked, this, [this, lab] { LabClick(lab); });
        lab->setContextMenuPolicy(Qt::CustomContextMenu);
        // The signal gives a point within the label, while LabMenu expects one on the screen.
        connect(lab, &QWidget::customContextMenuRequested, this,
                [this, lab](const QPoint& pos) { LabMenu(lab, lab->mapToGlobal(pos)); });
        Labs[i] = lab;
    }
}

// Gives null for a number outside 1 to 11. RestoreSettings and SaveSettings use the result
// unchecked, so every field list setting must carry a label number in that range.
QLabel* TMainForm::FieldLabel(int number) const
{
    return number >= 1 && number <= static_cast<int>(Labs.size()) ? Labs[number - 1] : nullptr;
}

// Runs inside the constructor, after the controls are built, since restoring writes into the row
// boxes and field labels.
void TMainForm::FormCreate()
{
    SetHintHandler([this](const QString& hint) { ShowHint(hint); });
    RestoreSettings();
}

void TMainForm::RestoreSettings()
{
    TRegistry registry;
    // Without stored settings the defaults stay as they are; a refusal, if the registry gives one,
    // is told in the status bar and does not stop the start.
    if (!registry.OpenKey(SettingsKey, false)) {
        if (!registry.Refusal().isEmpty())
            SetStatus(registry.Refusal());
        return;
    }
    if (registry.ReadPartly())
        SetStatus(QStringLiteral("Настройки прочитаны не целиком: при закрытии окна прежний файл сохранится как «%1»")
                      .arg(registry.StoreName() + QStringLiteral(".unreadable")));
    // Each value is offered to the parameters first, and only one they do not take goes on to a
    // row box or a field label. SaveSettings looks in the same places in the same order, so change
    // both together.
    ReadSettings(registry, [this](const TSetting& setting, const QString& value) {
        if (SetParamValue(setting, value, Params)) {
            // The mark on the label depends on the choice just stored, so it is renewed only after
            // SetParamValue has taken the value.
            if (setting.Kind == TSetting::Type::Choice)
                ShowTemplateText(setting.Label);
            return;
        }
        if (const auto edit = RowEdit(setting))
            (this->*edit)->setText(value);
        if (setting.Kind == TSetting::Type::FieldList)
            FieldLabel(setting.Label)->setText(value);
    });
    // A list of rows kept from the last time is not in the row boxes: say so.
    if (!FOptions.RowsText.isEmpty() && FStatusText.isEmpty())
        SetStatus(QStringLiteral("Строки получателей: %1 (%2)")
                      .arg(FOptions.RowsText, EnvelopeCount(FOptions.Rows.Count())));
}

// The flag is raised before the attempt and lowered only by success, so both catch blocks leave it
// set. At a first failure failedBefore is false: the error is shown and the window stays. At a
// second it is true: no box, and the window closes. A save that succeeds in between starts the
// count anew.
bool TMainForm::FormClose()
{
    // The close request after one that could not save the settings closes
    // anyway: only the settings are lost, and the user has been told.
    const bool failedBefore = std::exchange(FSaveFailed, true);
    try {
        SaveSettings();
        FSaveFailed = false;
        return true;
    } catch (const Exception& error) {
        if (!failedBefore)
            ShowErrorBox(error.Message);
    } catch (const std::exception& error) {
        if (!failedBefore)
            ShowErrorBox(QString::fromLocal8Bit(error.what()));
    }
    return failedBefore;
}

void TMainForm::SaveSettings()
{
    TRegistry registry;
    registry.OpenKey(SettingsKey, true);   // a failure shows at the first write
    WriteSettings(registry, [this](const TSetting& setting) {
        if (const std::optional<QString> value = ParamValue(setting, Params))
            return *value;
        // The text is stored as typed, not as a number, so an unfinished entry comes back at the
        // next start.
        if (const auto edit = RowEdit(setting))
            return (this->*edit)->text();
        if (setting.Kind == TSetting::Type::FieldList)
            return FieldLabel(setting.Label)->text();
        // Reached by a setting that neither the parameters nor a control of this window holds.
        return QString();
    });
}

// Asked first whether a job is under way: then the event is refused and nothing is saved yet, and
// the settings wait for a close request that finds no job. Deleting the window sends no close
// event, so FreeForms alone does not save through here.
void TMainForm::closeEvent(QCloseEvent* event)
{
    if (CloseDuringJob()) {
        event->ignore();
        return;
    }
    if (FormClose())
        event->accept();
    else
        event->ignore();
}

void TMainForm::SbOpenClick()
{
    // The files dialog would retarget a connect or run that waits on the link.
    if (FBusy)
        return;
    // The result is not needed: CreateForms gave the dialog pointers to this window's path and
    // book fields.
    FOpenDialog->exec();
}

void TMainForm::LabClick(QLabel* sender)
{
    // A field click waits on nothing, but must not start inside a running
    // connect or run.
    if (FBusy || !sender)
        return;
    // Columns are chosen from the address book, so the files dialog comes first when none is set.
    // Its outcome is not checked; the column dialog opens even if the book is still empty.
    if (FAddrBook.isEmpty())
        SbOpenClick();
    // Kept because the label is overwritten on OK, and ChoiceForNewList needs both the old and the
    // new list to carry the fixed words over.
    const QString before = sender->text();
    ColumnDialog->SetChoice(before);
    if (ColumnDialog->exec() == mrOk) {
        // The label's text is the stored form of the column list, the one SaveSettings writes. On
        // cancel neither it nor the field's choice changes.
        sender->setText(ColumnDialog->GetChoice());
        // Fixed words stay with their columns.
        if (const int number = FieldNumber(sender))
            FChoices[number - 1] = ChoiceForNewList(FChoices[number - 1], before, sender->text());
    }
}
