#pragma once

#include <QString>
#include <QStringList>
#include <array>

// Parts a field can have: the places of a field column record.
constexpr int FieldParts = 10;

// What a field makes of its columns beyond the column list: how its parts
// are joined, the fixed words printed before a part, or the template's own
// text instead of any part. The default choice is the plain rule: non-empty
// parts joined by ", ".
struct TFieldChoice
{
    enum class TJoin { Comma, Space };

    TJoin Join = TJoin::Comma;
    // Before[k]: printed before part k (0-based place in the column list)
    // when that part is not empty.
    std::array<QString, FieldParts> Before{};
    // The field is never read nor written: every envelope keeps what the
    // template holds in its cell.
    bool TemplateText = false;

    QString Separator() const;
    bool IsDefault() const;
    bool operator==(const TFieldChoice&) const = default;
};

// The parts of a field column list as a record keeps them: its items split at
// every ",", all of them (fixed words go before the first FieldParts).
QStringList FieldItems(const QString& list);

// A field's text from its cells' texts in list order: empty texts and the
// exact words "Нет" and "нет" are left out, each other text gets the fixed
// words of its place before it, and the texts are joined by the choice's
// separator.
QString ComposeField(const QStringList& values, const TFieldChoice& choice);

// The choice after the field's column list changed from oldList to newList:
// a part keeps its fixed words wherever its column moves (the n-th occurrence
// of a column takes those of its n-th occurrence before); a new part has none.
TFieldChoice ChoiceForNewList(const TFieldChoice& choice, const QString& oldList, const QString& newList);
