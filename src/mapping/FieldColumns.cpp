/*
 * Converts between column letters and numbers through one table built on first use, and parses
 * column lists with it.
 */
#include "mapping/FieldColumns.h"

#include <QStringList>

namespace {

const std::array<QString, ColumnCount>& ColumnLetters()
{
    static const std::array<QString, ColumnCount> letters = [] {
        std::array<QString, ColumnCount> table;
        for (int n = 1; n <= ColumnCount; ++n) {
            if (n <= 26)
                table[n - 1] = QString(QChar(u'A' + (n - 1)));
            else
                table[n - 1] = QString(QChar(u'A' + (n - 27) / 26)) + QChar(u'A' + (n - 27) % 26);
        }
        return table;
    }();
    return letters;
}

// One item's conversion; any failure gives -1 and parsing goes on.
int ItemColumn(const QString& item) noexcept
{
    try {
        return ColumnNumber(item);
    } catch (...) {
        // Keeps the failed item's place, so the columns after it still match their fixed words.
        return -1;
    }
}

} // namespace

QString ColumnName(int number)
{
    // at() throws std::out_of_range for a number outside 1 to 100.
    return ColumnLetters().at(number - 1);
}

int ColumnNumber(const QString& letters)
{
    const auto& table = ColumnLetters();
    for (int n = 1; n <= ColumnCount; ++n)
        if (table[n - 1] == letters)
            return n;
    return 0;
}

void ParseFieldColumns(TFieldColumns& record, const QString& list)
{
    // Drops the columns of an earlier parse. "A,,c" then gives 1, 0, 0, as matching is exact and
    // case-sensitive.
    record = TFieldColumns{};
    if (list.isEmpty())
        return;
    // Every item: the label shows them all, so all of them print.
    for (const QString& item : list.split(u','))
        record.Columns.push_back(ItemColumn(item));
    record.Count = int(record.Columns.size());
}
