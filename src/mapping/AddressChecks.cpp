/*
 * Turns the texts and measured widths of one envelope into remarks for the user. CheckFields walks
 * the rule table for one side, gets the wording from PostcodeProblem or FitProblem, then appends
 * the error cells, and RemarkLine and RemarkWhat format what it returns. Scales must be filled
 * before it runs, because a field left unmeasured counts as fitting.
 */
#include "mapping/AddressChecks.h"

#include "mapping/FieldColumns.h"
#include "mapping/Plural.h"

#include <QRegularExpression>

#include <cmath>

// Fields without a NotEmpty rule, such as 2 or 6, may stay empty without a remark. The Fits
// entries also decide which fields MeasureFits sends to be measured.
const std::vector<TCheckRule> CheckRules{
    {1, TCheck::NotEmpty}, {1, TCheck::Fits}, {2, TCheck::Fits}, {3, TCheck::Fits}, {4, TCheck::Postcode},
    {5, TCheck::NotEmpty}, {7, TCheck::NotEmpty},
    {5, TCheck::Fits}, {6, TCheck::Fits}, {7, TCheck::Fits}, {8, TCheck::Fits}, {9, TCheck::Fits}, {10, TCheck::Fits},
    {11, TCheck::Postcode},
};

bool IsErrorValue(const QString& text)
{
    // Anchored at both ends, so an address that merely contains "#N/A" is not an error value.
    static const QRegularExpression error(
        QStringLiteral(R"(^(#NULL!|#DIV/0!|#VALUE!|#REF!|#NAME\?|#NUM!|#N/A|#FMT!|Err:\d{3})$)"));
    return error.match(text).hasMatch();
}

namespace {

QString PostcodeProblem(const QString& text)
{
    // Spaces around the digits are accepted, yet the message below quotes the text untrimmed.
    const QString code = text.trimmed();
    if (code.isEmpty())
        return QStringLiteral("нет индекса");
    // Compares with ASCII digits, since QChar::isDigit would accept those of other scripts too.
    const bool sixDigits = code.size() == 6 && std::all_of(code.begin(), code.end(), [](QChar c) {
        return c >= u'0' && c <= u'9';
    });
    return sixDigits ? QString() : QStringLiteral("индекс «%1» — не 6 цифр").arg(text);
}

QString FitProblem(double scale, bool shrinks)
{
    if (!std::isfinite(scale) || scale >= 1)
        return {};
    if (!shrinks)
        return QStringLiteral("текст длиннее поля и выйдет за его край");
    if (scale >= SmallestShrink)
        return {};
    // Rounded down, but never to zero: 0.5 gives 50, while 0.004 gives 1.
    const int percent = std::max(1, int(std::floor(scale * 100)));
    return QStringLiteral("текст длиннее поля: шрифт уменьшится до %1 % размера").arg(percent);
}

} // namespace

QList<TRemark> CheckFields(const TEnvelopeFields& fields, qint64 row, bool sender)
{
    QList<TRemark> remarks;
    for (const TCheckRule& rule : CheckRules) {
        if ((EnvelopeFields[size_t(rule.Field - 1)].Part == TEnvelopePart::Sender) != sender || !fields.Written[rule.Field - 1])
            continue;
        const QString& text = fields.Texts[rule.Field - 1];
        QString problem;
        switch (rule.Check) {
        case TCheck::NotEmpty:
            if (text.trimmed().isEmpty())
                problem = QStringLiteral("поле пусто");
            break;
        case TCheck::Postcode:
            problem = PostcodeProblem(text);
            break;
        case TCheck::Fits:
            problem = FitProblem(fields.Scales[rule.Field - 1], fields.Shrinks[rule.Field - 1]);
            break;
        }
        if (!problem.isEmpty())
            remarks.append({row, rule.Field, problem});
    }
    // Error cells follow the remarks of the rules; fields 1 to 4 go with the sender's call.
    for (const TCellError& e : fields.Errors)
        if ((e.Field <= SenderFields) == sender)
            remarks.append({row, e.Field, e.Text, e.Column});
    return remarks;
}

QString RemarkLine(const TRemark& remark)
{
    if (remark.Column > 0)
        return QStringLiteral("строка %1, %2").arg(remark.Row).arg(RemarkWhat(remark));
    return QStringLiteral("строка %1, %2: %3").arg(remark.Row).arg(FieldCaption(remark.Field), remark.Text);
}

QString RemarkWhat(const TRemark& remark)
{
    if (remark.Column > 0 && remark.Column <= ColumnCount)
        return QStringLiteral("столбец %1: %2").arg(ColumnName(remark.Column), remark.Text);
    return remark.Text;
}
