/*
 * Composes a field's text from its parts and carries the fixed words over when the column list
 * changes. Words are tied to a part's place in the list.
 */
#include "mapping/FieldChoice.h"

QString TFieldChoice::Separator() const
{
    return Join == TJoin::Space ? QStringLiteral(" ") : QStringLiteral(", ");
}

bool TFieldChoice::IsDefault() const
{
    return *this == TFieldChoice{};
}

QStringList FieldItems(const QString& list)
{
    // Splitting an empty string would yield one empty item, not none.
    if (list.isEmpty())
        return {};
    return list.split(u',');
}

QString ComposeField(const QStringList& values, const TFieldChoice& choice)
{
    QString result;
    // Skipped values still use up their place: "Москва", "", "5" with Before[2] "д. " gives
    // "Москва, д. 5".
    for (qsizetype place = 0; place < values.size(); ++place) {
        const QString& value = values[place];
        if (value.isEmpty() || value == u"Нет" || value == u"нет")
            continue;
        if (!result.isEmpty())
            result += choice.Separator();
        if (place < FieldParts)
            result += choice.Before[size_t(place)];
        result += value;
    }
    return result;
}

TFieldChoice ChoiceForNewList(const TFieldChoice& choice, const QString& oldList, const QString& newList)
{
    const QStringList before = FieldItems(oldList);
    const QStringList after = FieldItems(newList);
    TFieldChoice result = choice;
    result.Before.fill(QString());
    std::array<bool, FieldParts> taken{};
    for (qsizetype k = 0; k < after.size() && k < FieldParts; ++k) {
        // Each old place is used once: from "A,B,A" to "B,A,A" the new places take the words of
        // old places 1, 0 and 2.
        for (qsizetype j = 0; j < before.size() && j < FieldParts; ++j) {
            if (!taken[size_t(j)] && before[j] == after[k]) {
                taken[size_t(j)] = true;
                result.Before[size_t(k)] = choice.Before[size_t(j)];
                break;
            }
        }
    }
    return result;
}
