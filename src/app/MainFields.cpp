// How each envelope field puts its parts together: the field label's context
// menu, the fixed words dialog, and the settings values that keep the choice.
#include "app/Main.h"

#include "dialogs/ColumnDlg.h"
#include "dialogs/FieldWordsDlg.h"
#include "vcl/Aligrid.h"
#include "vcl/Controls.h"
#include "base/Exception.h"
#include "vcl/ModalResult.h"

#include <QActionGroup>
#include <QMenu>
#include <algorithm>

namespace {
// The heading of the address column letters, as the last connect loaded it.
QString HeadingOf(const QString& letters)
{
    if (!ColumnDialog)
        return {};
    for (int row = ColumnDialog->Grid->RowCount() - 1; row >= 1; --row)
        if (ColumnDialog->Grid->Cells(0, row) == letters && !letters.isEmpty())
            return ColumnDialog->Grid->Cells(1, row);
    return {};
}
} // namespace

int TMainForm::FieldNumber(const QLabel* label) const
{
    const auto found = std::find(Labs.begin(), Labs.end(), label);
    return label && found != Labs.end() ? int(found - Labs.begin()) + 1 : 0;
}

void TMainForm::LabMenu(QLabel* sender, const QPoint& globalPos)
{
    // As a field click: never inside a running connect or run.
    const int number = FieldNumber(sender);
    if (FBusy || number == 0)
        return;
    FieldMenu(number)->exec(globalPos);
}

std::unique_ptr<QMenu> TMainForm::FieldMenu(int number)
{
    TFieldChoice& choice = FChoices[number - 1];
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("FieldMenu%1").arg(number));

    auto* joins = new QActionGroup(menu.get());
    auto join = [&](const QString& text, TFieldChoice::TJoin value) {
        QAction* action = menu->addAction(text);
        action->setCheckable(true);
        action->setChecked(choice.Join == value);
        action->setEnabled(!choice.TemplateText);
        joins->addAction(action);
        connect(action, &QAction::triggered, this, [this, number, value] { FChoices[number - 1].Join = value; });
    };
    join(QStringLiteral("Части через запятую"), TFieldChoice::TJoin::Comma);
    join(QStringLiteral("Части через пробел"), TFieldChoice::TJoin::Space);

    QAction* words = menu->addAction(QStringLiteral("Слова перед частями…"));
    words->setEnabled(!choice.TemplateText && !FieldItems(FieldLabel(number)->text()).isEmpty());
    connect(words, &QAction::triggered, this, [this, number] { FieldWordsClick(number); });

    menu->addSeparator();
    QAction* own = menu->addAction(QStringLiteral("Текст шаблона (поле не заполнять)"));
    own->setCheckable(true);
    own->setChecked(choice.TemplateText);
    connect(own, &QAction::toggled, this, [this, number](bool on) {
        FChoices[number - 1].TemplateText = on;
        ShowTemplateText(number);
    });
    // Choices of the whole envelope, offered with every field.
    AddLineActions(*menu);
    return menu;
}

void TMainForm::ShowTemplateText(int number)
{
    // The caption stays the column list; the word says the cell is left alone.
    Labs[size_t(number - 1)]->SetNote(FChoices[size_t(number - 1)].TemplateText ? QStringLiteral("шаблон") : QString());
}

void TMainForm::FieldWordsClick(int number)
{
    // Fixed words belong to the first FieldParts parts.
    const QStringList items = FieldItems(FieldLabel(number)->text()).mid(0, FieldParts);
    QStringList parts;
    QStringList words;
    for (qsizetype k = 0; k < items.size(); ++k) {
        const QString heading = HeadingOf(items[k]);
        parts << (heading.isEmpty() ? QStringLiteral("%1. %2").arg(k + 1).arg(items[k])
                                    : QStringLiteral("%1. %2 — %3").arg(k + 1).arg(items[k], heading));
        words << FChoices[number - 1].Before[size_t(k)];
    }
    TFieldWordsDialog dialog(this, parts, words);
    if (dialog.exec() != mrOk)
        return;
    const QStringList chosen = dialog.Words();
    for (qsizetype k = 0; k < chosen.size() && k < FieldParts; ++k)
        FChoices[number - 1].Before[size_t(k)] = chosen[k];
}
