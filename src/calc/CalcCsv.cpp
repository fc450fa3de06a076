/*
 * Finds how a text table is split by cutting the whole text into records once each for tab,
 * semicolon and comma, and comparing every record with the first, the headings. CsvShapeOf picks
 * the separator that fits throughout, or else reports where the one that got furthest first
 * failed. CsvFilterOptions turns a shape into import options, and CsvReason words a failed one for
 * the user.
 */
#include "calc/CalcCsv.h"

#include "calc/CalcReasons.h"

#include <QStringList>

#include <vector>

namespace calc {

namespace {

struct TRecord
{
    int Line = 0;        // where it begins, 1-based
    int Fields = 1;
    // Tells surplus separators from surplus data: "a;b;;" split at ";" has Fields 4 but Filled 2.
    int Filled = 0;      // 1-based index of the last field that is not empty
    bool Closed = true;  // its quotes are closed
    qsizetype Start = 0, End = 0;
};

// The records of text as separator splits them; empty lines are none.
std::vector<TRecord> RecordsOf(const QByteArray& text, char separator)
{
    std::vector<TRecord> records;
    const qsizetype n = text.size();
    // A byte order mark is skipped, or a quote opening the first heading would not stand at the
    // start of its field.
    qsizetype i = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    int line = 1;
    while (i < n) {
        TRecord r;
        r.Line = line;
        r.Start = i;
        bool quoted = false, fieldStart = true, fieldEmpty = true, any = false;
        for (; i < n; ++i) {
            const char c = text[i];
            if (quoted) {
                if (c == '"' && i + 1 < n && text[i + 1] == '"') {
                    ++i;
                    fieldEmpty = false;
                } else if (c == '"') {
                    quoted = false;
                } else {
                    // A line break inside quotes belongs to the field, yet still counts, so Line
                    // stays the line of the file. Only the line feed counts, so CR LF adds one.
                    line += c == '\n' ? 1 : 0;
                    fieldEmpty = false;
                }
                continue;
            }
            if (c == '\n' || c == '\r')
                break;
            any = true;
            if (c == separator) {
                if (!fieldEmpty)
                    r.Filled = r.Fields;
                ++r.Fields;
                fieldStart = fieldEmpty = true;
            } else if (c == '"' && fieldStart) {
                // Only a quote that begins a field opens quoting; one further in, as in 5", is an
                // ordinary character.
                quoted = true;
                fieldStart = false;
            } else {
                fieldStart = fieldEmpty = false;
            }
        }
        // The last field has no separator after it, so it is accounted for here.
        if (!fieldEmpty)
            r.Filled = r.Fields;
        r.Closed = !quoted;
        r.End = i;
        // CR LF is stepped over as one break; at the end of the text there is none to skip.
        if (i < n)
            i += text[i] == '\r' && i + 1 < n && text[i + 1] == '\n' ? 2 : 1;
        ++line;
        if (any)
            records.push_back(r);
    }
    return records;
}

struct TCandidate
{
    char Separator = ',';
    int Fields = 0;
    int Exact = 0;     // records of exactly the headings' count
    int FirstBad = -1; // index of the first record that does not fit
    TRecord Bad;
};

} // namespace

TCsvShape CsvShapeOf(const QByteArray& text)
{
    std::vector<TCandidate> candidates;
    for (const char separator : {'\t', ';', ','}) {   // ties go to the first
        const auto records = RecordsOf(text, separator);
        TCandidate c;
        c.Separator = separator;
        // An empty text has no records and comes out as one column that fits.
        c.Fields = records.empty() ? 1 : records.front().Fields;
        for (size_t k = 0; k < records.size(); ++k) {
            const TRecord& r = records[k];
            c.Exact += r.Fields == c.Fields ? 1 : 0;
            // With three headings, "a;b;c;;" fits, since its fourth and fifth fields are empty,
            // while "a;b;c;d" does not. A shorter record fits too but adds nothing to Exact.
            if (c.FirstBad < 0 && (!r.Closed || (r.Fields > c.Fields && r.Filled > c.Fields))) {
                c.FirstBad = static_cast<int>(k);
                c.Bad = r;
            }
        }
        candidates.push_back(c);
    }
    // Only separators that split the headings count, if any does.
    bool split = false;
    for (const auto& c : candidates)
        split = split || c.Fields >= 2;
    const TCandidate* best = nullptr;
    const TCandidate* furthest = nullptr;
    for (const auto& c : candidates) {
        if (split && c.Fields < 2)
            continue;
        if (c.FirstBad < 0 && (!best || c.Exact > best->Exact))
            best = &c;
        if (c.FirstBad >= 0 && (!furthest || c.FirstBad > furthest->FirstBad))
            furthest = &c;
    }
    TCsvShape shape;
    if (best) {
        shape.Separator = best->Separator;
        shape.Fields = best->Fields;
        return shape;
    }
    // Never null here: at least one candidate passes the split test, and without a best each of
    // those has a bad record.
    shape.Separator = furthest->Separator;
    shape.Fields = furthest->Fields;
    shape.BadLine = furthest->Bad.Line;
    // The first characters, whole (a record may run to the file's end).
    shape.BadRecord = QString::fromUtf8(text.mid(furthest->Bad.Start, std::min<qsizetype>(furthest->Bad.End - furthest->Bad.Start, 400)))
                          .simplified()
                          .left(40);
    return shape;
}

QString CsvFilterOptions(const TCsvShape& shape)
{
    // A shape of three fields split at ";" (code 59) gives "59,34,76,1,1/2/2/2/3/2".
    QStringList formats;
    for (int column = 1; column <= shape.Fields; ++column)
        formats << QStringLiteral("%1/2").arg(column);   // 2: text
    return QStringLiteral("%1,34,76,1,%2").arg(static_cast<int>(shape.Separator)).arg(formats.join(u'/'));
}

QString CsvReason(const QString& file, const TCsvShape& shape)
{
    return QStringLiteral("Файл «%1» не читается как таблица: строка %2 («%3») делится на другое число полей, чем "
                          "заголовки в строке 1, или в ней не закрыта кавычка; ни «;», ни «,», ни табуляция не делят "
                          "все строки одинаково.")
        .arg(ShortPath(file))
        .arg(shape.BadLine)
        .arg(shape.BadRecord);
}

} // namespace calc
