/*
 * Accepts a typed text as a number only if nothing would be lost: it must pass a syntax check, a
 * limit on significant digits, a full parse and a comparison with the number written back. The
 * first step that fails answers nullopt.
 */
#include "calc/CalcCommand.h"

#include <charconv>

namespace calc {

std::optional<double> EntryNumber(const QString& text)
{
    // Plain decimals of at most 15 significant digits (what Calc shows of a
    // number); the round trip below rejects leading zeros, "-0", "12.50".
    if (text.isEmpty() || text.size() > 40)
        return std::nullopt;
    {
        qsizetype pos = text.front() == u'-' ? 1 : 0;
        const auto digits = [&] {
            const qsizetype start = pos;
            while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9')
                ++pos;
            return pos > start;
        };
        if (!digits())
            return std::nullopt;
        if (pos < text.size() && text[pos] == u'.') {
            ++pos;
            if (!digits())
                return std::nullopt;
        }
        if (pos != text.size())
            return std::nullopt;
    }
    int significant = 0;
    bool leading = true;
    for (QChar c : text) {
        if (!c.isDigit())
            continue;
        // Zeros ahead of the first other digit carry no precision: "0.05" counts one significant
        // digit, "100" three.
        if (leading && c == u'0')
            continue;
        leading = false;
        ++significant;
    }
    if (significant > 15)
        return std::nullopt;
    const QByteArray latin = text.toLatin1();
    double value = 0;
    const auto [end, ec] = std::from_chars(latin.data(), latin.data() + latin.size(), value);
    // Negative zero is written back as "-0" and would pass the comparison below, so it is refused
    // here.
    if (ec != std::errc() || end != latin.data() + latin.size() || (value == 0 && text.startsWith(u'-')))
        return std::nullopt;
    char back[64];
    const auto res = std::to_chars(back, back + sizeof back, value, std::chars_format::fixed);
    if (res.ec != std::errc() || QLatin1StringView(back, res.ptr - back) != text)
        return std::nullopt;
    return value;
}

} // namespace calc
