// The mailing's choices in the window: the recipient rows as a list, the
// postcode order (the row panel's menu), the rows of the remarks list, and
// the whole envelope's lines (the field menu).
#include "app/Main.h"

#include "base/Exception.h"
#include "mapping/Plural.h"
#include "vcl/Controls.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>

namespace {
const QString RowsTitle = QStringLiteral("Строки получателей");
} // namespace

// Hooks the row menu and the range boxes to the options. The boxes listen to textEdited, which Qt
// sends for typing but not for setText, so a value put in by code does not drop a chosen list.
void TMainForm::SetUpMailing()
{
    Panel3->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Panel3, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { RowsMenu()->exec(Panel3->mapToGlobal(at)); });
    // Typing a row into "from – to" takes the range again.
    for (QLineEdit* edit : {EditCntBeg, EditCntEnd})
        connect(edit, &QLineEdit::textEdited, this, [this] {
            if (FOptions.RowsText.isEmpty())
                return;
            SetRowList({});
            SetStatus(QStringLiteral("Строки получателей: с %1 по %2").arg(EditCntBeg->text(), EditCntEnd->text()));
        });
}

// Built afresh for each request, so the check marks and the enabled state are read from FOptions
// and FBusy at that moment. The caller owns the menu and has to keep it alive until exec returns.
std::unique_ptr<QMenu> TMainForm::RowsMenu()
{
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("RowsMenu"));
    QAction* range = menu->addAction(QStringLiteral("Строки «с — по»"));
    range->setCheckable(true);
    range->setChecked(FOptions.RowsText.isEmpty());
    connect(range, &QAction::triggered, this, [this] {
        SetRowList({});
        SetStatus(QStringLiteral("Строки получателей: с %1 по %2").arg(EditCntBeg->text(), EditCntEnd->text()));
    });
    QAction* list = menu->addAction(QStringLiteral("Строки списком…"));
    list->setCheckable(true);
    list->setChecked(!FOptions.RowsText.isEmpty());
    connect(list, &QAction::triggered, this, [this] { RowListClick(); });
    menu->addSeparator();
    QAction* postcode = menu->addAction(QStringLiteral("По индексу получателя"));
    postcode->setCheckable(true);
    postcode->setChecked(FOptions.ByPostcode);
    // Connected after setChecked, so showing the stored choice does not fire the handler and
    // overwrite the status text.
    connect(postcode, &QAction::toggled, this, [this](bool on) {
        FOptions.ByPostcode = on;
        SetStatus(on ? QStringLiteral("Конверты — по индексу получателя, строки без индекса в конце")
                     : QStringLiteral("Конверты — в порядке строк"));
    });
    // During a job the menu still opens and shows the choices, but nothing in it can be changed.
    for (QAction* action : menu->actions())
        action->setEnabled(!FBusy);
    return menu;
}

void TMainForm::RowListClick()
{
    if (FBusy)
        return;
    // The input starts from what is in force: with boxes 2 and 15 and no list it shows "2-15",
    // otherwise the list as it was entered.
    const QString shown = FOptions.RowsText.isEmpty()
                              ? QStringLiteral("%1-%2").arg(EditCntBeg->text().trimmed(), EditCntEnd->text().trimmed())
                              : FOptions.RowsText;
    bool ok = false;
    const QString text = RowListInput(shown, ok);
    if (!ok)
        return;
    // An emptied input is a valid answer and goes back to the range; a cancelled one has already
    // left above with nothing changed.
    if (text.trimmed().isEmpty()) {
        SetRowList({});
        return;
    }
    // Parsed before anything is stored, so a text with an error raises its message and leaves the
    // earlier choice in force.
    const TRowListText parsed = ParseRowList(text);
    if (!parsed.Error.isEmpty())
        throw Exception(parsed.Error);
    SetRowList(text.trimmed());
}

QString TMainForm::RowListInput(const QString& shown, bool& ok)
{
    // A set OnRowListInput answers in place of the dialog. It has to set ok itself, since
    // RowListClick starts with false and takes that as a cancel.
    if (OnRowListInput)
        return OnRowListInput(shown, ok);
    return QInputDialog::getText(this, RowsTitle,
                                 QStringLiteral("Строки и диапазоны через запятую, в порядке конвертов\n"
                                                "(например, 3-40,45,51-60; пусто — строки «с — по»):"),
                                 QLineEdit::Normal, shown, &ok);
}

// Keeps RowsText and Rows in step. An empty text is what marks the range as in use, here and in
// SbRunClick. The parse error is not looked at, so callers pass text that parses; after clearing,
// the status is left to them.
void TMainForm::SetRowList(const QString& text)
{
    FOptions.RowsText = text;
    FOptions.Rows = text.isEmpty() ? TRowList{} : ParseRowList(text).List;
    if (!text.isEmpty())
        SetStatus(QStringLiteral("Строки получателей: %1 (%2)").arg(text, EnvelopeCount(FOptions.Rows.Count())));
}

// Runs just the given rows by making them the row list, which stays chosen afterwards. No rows
// means no run, because an empty list text would stand for the range.
void TMainForm::RunRows(const QList<qint64>& rows)
{
    if (FBusy || rows.isEmpty())
        return;
    SetRowList(RowListText(rows));
    SbRunClick();
}

void TMainForm::AddLineActions(QMenu& menu)
{
    menu.addSeparator();
    // Each caption is paired with a pointer to the TLineOptions flag it switches, so one loop
    // serves them all.
    const std::pair<QString, bool TLineOptions::*> lines[] = {
        {QStringLiteral("Переносить длинные строки"), &TLineOptions::Wrap},
        {QStringLiteral("Убирать пустые строки"), &TLineOptions::CloseUp},
    };
    for (const auto& [text, member] : lines) {
        QAction* action = menu.addAction(text);
        action->setCheckable(true);
        action->setChecked(FOptions.Lines.*member);
        action->setToolTip(QStringLiteral("для всего конверта"));
        // The init capture copies the member pointer, as a structured binding cannot be captured
        // by its plain name before C++20.
        connect(action, &QAction::toggled, this, [this, member = member](bool on) { FOptions.Lines.*member = on; });
    }
}
