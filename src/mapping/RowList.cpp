/*
 * Turns typed row lists into ranges and back, and orders rows by postcode. ParseRowList checks
 * each item as it goes and returns either the whole list or an error with no rows. Ranges stay
 * compact until Rows expands them, keeping the typed order and repeats. PostcodeOrder moves no
 * data: it returns places into the list it was given.
 */
#include "mapping/RowList.h"

#include <algorithm>
#include <limits>
#include <numeric>

qint64 TRowList::Count() const
{
    qint64 count = 0;
    // A range whose Last is below First counts as 0, matching the loop in Rows, which adds nothing
    // for it.
    for (const TRowRange& r : Ranges)
        count += std::max<qint64>(0, r.Last - r.First + 1);
    return count;
}

QList<qint64> TRowList::Rows() const
{
    QList<qint64> rows;
    rows.reserve(Count());
    for (const TRowRange& r : Ranges)
        for (qint64 j = r.First; j <= r.Last; ++j)
            rows.append(j);
    return rows;
}

namespace {

// A row number as typed; 0 when the text is none.
qint64 RowOf(const QString& text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    return ok ? value : 0;
}

bool AllDigits(const QString& text)
{
    // Only 0 to 9 pass, so a sign, an inner blank or another script's digit is refused before
    // conversion.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QString WithoutLeadingZeros(const QString& digits)
{
    qsizetype i = 0;
    // Stops before the last digit, so "000" becomes "0" and not an empty text.
    while (i + 1 < digits.size() && digits[i] == u'0')
        ++i;
    return digits.sliced(i);
}

} // namespace

TRowListText ParseRowList(const QString& text)
{
    TRowListText result;
    // Drops the ranges gathered so far, so an error never comes with a partial list.
    const auto fail = [&](const QString& why) {
        result.List = {};
        result.Error = QStringLiteral("Список строк «%1»: %2.").arg(text.trimmed(), why);
        return result;
    };
    if (text.trimmed().isEmpty()) {
        result.Error = QStringLiteral("Список строк пуст.");
        return result;
    }
    constexpr qint64 Largest = std::numeric_limits<int>::max();
    for (const QString& shown : text.split(u',')) {
        const QString item = shown.trimmed();
        if (item.isEmpty())
            return fail(QStringLiteral("между запятыми нет строки"));
        // "3-" splits into "3" and an empty end, which AllDigits refuses; "1-2-3" gives three ends
        // and fails on their number.
        const QStringList ends = QString(item).replace(u'–', u'-').split(u'-');
        TRowRange range;
        for (int e = 0; e < ends.size(); ++e) {
            const QString number = ends[e].trimmed();
            if (ends.size() > 2 || !AllDigits(number))
                return fail(QStringLiteral("«%1» — не номер строки и не «первая-последняя»").arg(item));
            // Text longer than ten digits is not converted but set just above the limit, so it
            // fails the check below; ten digits fit in qint64.
            const qint64 row = number.size() > 10 ? Largest + 1 : RowOf(number);
            if (row < 1)
                return fail(QStringLiteral("«%1» — номер строки меньше 1").arg(item));
            if (row > Largest)
                return fail(QStringLiteral("«%1» — номер строки больше %2").arg(item).arg(Largest));
            (e == 0 ? range.First : range.Last) = row;
        }
        if (ends.size() == 1)
            range.Last = range.First;
        if (range.Last < range.First)
            return fail(QStringLiteral("«%1» — первая строка больше последней").arg(item));
        result.List.Ranges.append(range);
    }
    return result;
}

QString RowListText(const QList<qint64>& rows)
{
    QStringList items;
    for (qsizetype i = 0; i < rows.size();) {
        qsizetype k = i;
        // For 3,4,5,9,7 the run from 3 stops at 5 and gives "3-5"; 9 and 7 stand alone. A repeated
        // row also ends a run.
        while (k + 1 < rows.size() && rows[k + 1] == rows[k] + 1)
            ++k;
        items << (k > i ? QStringLiteral("%1-%2").arg(rows[i]).arg(rows[k]) : QString::number(rows[i]));
        i = k + 1;
    }
    return items.join(u',');
}

QList<int> PostcodeOrder(const QStringList& postcodes)
{
    // The compared form: blanks dropped; digits only compare by value
    // (leading zeros aside), before any other text.
    QStringList keys;
    for (const QString& code : postcodes) {
        QString key;
        for (QChar c : code)
            if (!c.isSpace())
                key += c;
        keys << key;
    }
    const auto before = [&](int a, int b) {
        const QString& x = keys[a];
        const QString& y = keys[b];
        // Two empty keys compare as equal, as the sort's strict ordering requires.
        if (x.isEmpty() || y.isEmpty())
            return !x.isEmpty() && y.isEmpty();
        const bool xd = AllDigits(x), yd = AllDigits(y);
        if (xd != yd)
            return xd;
        if (xd) {
            // By value: fewer significant digits first, then digit by digit.
            const QString xv = WithoutLeadingZeros(x), yv = WithoutLeadingZeros(y);
            // "0950" becomes "950" and precedes "1200" because it is shorter; comparing texts
            // avoids overflow on long codes.
            if (xv.size() != yv.size())
                return xv.size() < yv.size();
            return xv < yv;
        }
        return x < y;
    };
    QList<int> order(postcodes.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), before);
    return order;
}
