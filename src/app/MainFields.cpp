// How each envelope field puts its parts together: the field label's context
// menu, the fixed words dialog, and the settings values that keep the choice.
#include "app/Main.h"

#include "app/Registry.h"
#include "dialogs/ColumnDlg.h"
#include "dialogs/FieldWordsDlg.h"
#include "vcl/Aligrid.h"
#include "vcl/Controls.h"
#include "vcl/Exception.h"
#include "vcl/ModalResult.h"

#include <QActionGroup>
#include <QMenu>
#include <algorithm>

namespace {
// Settings values beside "Lab<n>", each missing while the field has the
// plain rule: "Lab<n>Join" = "space", "Lab<n>Before<k>" = the words before
// part k (1-based), "Lab<n>Text" = "template".
const QString SpaceJoin = QStringLiteral("space");
const QString TemplateSource = QStringLiteral("template");

QString JoinName(int number)
{
    return QStringLiteral("Lab%1Join").arg(number);
}

QString BeforeName(int number, int part)
{
    return QStringLiteral("Lab%1Before%2").arg(number).arg(part);
}

QString TextName(int number)
{
    return QStringLiteral("Lab%1Text").arg(number);
}

// A value that is none of the words a choice is kept as; a typing mistake in
// a settings file must not print other envelopes without a word.
[[noreturn]] void InvalidValue(const QString& name)
{
    throw Exception(QStringLiteral("Invalid data type for '%1'").arg(name));
}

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
    connect(own, &QAction::toggled, this, [this, number](bool on) { FChoices[number - 1].TemplateText = on; });
    return menu;
}

void TMainForm::FieldWordsClick(int number)
{
    const QStringList items = FieldItems(FieldLabel(number)->text());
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
    for (qsizetype k = 0; k < chosen.size(); ++k)
        FChoices[number - 1].Before[size_t(k)] = chosen[k];
}

void TMainForm::RestoreFieldChoices(TRegistry& registry)
{
    for (int n = 1; n <= int(FChoices.size()); ++n) {
        TFieldChoice choice;
        const QString join = registry.ReadString(JoinName(n));
        if (join == SpaceJoin)
            choice.Join = TFieldChoice::TJoin::Space;
        else if (!join.isEmpty())
            InvalidValue(JoinName(n));
        for (int k = 1; k <= FieldParts; ++k)
            choice.Before[k - 1] = registry.ReadString(BeforeName(n, k));
        const QString text = registry.ReadString(TextName(n));
        if (text == TemplateSource)
            choice.TemplateText = true;
        else if (!text.isEmpty())
            InvalidValue(TextName(n));
        FChoices[n - 1] = choice;
    }
}

void TMainForm::SaveFieldChoices(TRegistry& registry)
{
    // Only what differs from the plain rule is stored, so a store of a field
    // with the plain rule is the described one.
    auto keep = [&registry](const QString& name, const QString& value) {
        if (value.isEmpty())
            registry.DeleteValue(name);
        else
            registry.WriteString(name, value);
    };
    for (int n = 1; n <= int(FChoices.size()); ++n) {
        const TFieldChoice& choice = FChoices[n - 1];
        keep(JoinName(n), choice.Join == TFieldChoice::TJoin::Space ? SpaceJoin : QString());
        for (int k = 1; k <= FieldParts; ++k)
            keep(BeforeName(n, k), choice.Before[k - 1]);
        keep(TextName(n), choice.TemplateText ? TemplateSource : QString());
    }
}
