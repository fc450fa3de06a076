#pragma once

// Which address rows a job makes envelopes of, and in what order: a list of
// rows and ranges ("3-40,45,51-60") taken in its own order, or the range
// "from – to" of the window's row boxes; optionally ordered by postcode.

#include <QList>
#include <QString>
#include <QStringList>

struct TRowRange
{
    qint64 First = 1;
    qint64 Last = 0;   // below First: no row
    bool operator==(const TRowRange&) const = default;
};

struct TRowList
{
    QList<TRowRange> Ranges;

    qint64 Count() const;
    bool IsEmpty() const { return Count() == 0; }
    // The rows one by one, in the list's order.
    QList<qint64> Rows() const;
    bool operator==(const TRowList&) const = default;
};

// The list a text names, or why it names none (Error not empty). Items are
// separated by ","; an item is a row ("45") or a range ("3-40", also with
// "–"); blanks around numbers are allowed. Rows count from 1 and stay
// within the spreadsheet's 32-bit row numbers; a range runs upwards. A row
// may come more than once: it gets an envelope each time.
struct TRowListText
{
    TRowList List;
    QString Error;
};
TRowListText ParseRowList(const QString& text);

// The shortest text of a list of rows in their order: runs of consecutive
// rows become ranges ("3-5,9,7").
QString RowListText(const QList<qint64>& rows);

// The places 0..n-1 of rows whose postcodes are given, in postcode order:
// ascending, numbers by value, stable among equal postcodes; rows without a
// postcode (empty or blank) come last, in their order.
QList<int> PostcodeOrder(const QStringList& postcodes);
