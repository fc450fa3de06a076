/*
 * Turns the text of one bracketed command into a name and typed arguments, and quotes text for use
 * as an argument. The reader moves a single position from left to right, and the first character
 * of an argument picks the kind that is read. A step that fails ends the whole parse with nullopt,
 * so the position is never put back and no partly filled command gets out.
 */
#include "excel/MacroCommand.h"

namespace {

// A strict reader of one command: [NAME(arg;arg;...)]. No blanks are allowed
// outside strings, since nothing that builds commands writes any.
class TReader
{
public:
    explicit TReader(const QString& text) : text_(text) {}

    std::optional<TMacroCommand> Command()
    {
        if (!Take(u'['))
            return std::nullopt;
        TMacroCommand command;
        if (!Name(command.Name) || !Take(u'('))
            return std::nullopt;
        // An immediate ")" leaves Args empty, whereas "(;)" gives two Missing arguments, one on
        // each side of the separator.
        if (!Take(u')')) {
            for (;;) {
                TMacroArg arg;
                if (!Arg(arg))
                    return std::nullopt;
                command.Args.append(arg);
                if (Take(u';'))
                    continue;
                if (Take(u')'))
                    break;
                return std::nullopt;
            }
        }
        if (!Take(u']') || pos_ != text_.size())
            return std::nullopt;
        return command;
    }

private:
    bool AtEnd() const { return pos_ >= text_.size(); }
    // The null character given at the end is no letter, digit or sign, so loops that test Peek
    // stop there without a check of their own.
    QChar Peek() const { return AtEnd() ? QChar() : text_[pos_]; }

    bool Take(char16_t c)
    {
        if (AtEnd() || text_[pos_] != c)
            return false;
        ++pos_;
        return true;
    }

    static bool IsAsciiLetter(QChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
    static bool IsAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

    // A letter, then letters, digits, "." or "_" (SAVE.AS).
    bool Name(QString& name)
    {
        const qsizetype start = pos_;
        if (!IsAsciiLetter(Peek()))
            return false;
        while (!AtEnd() && (IsAsciiLetter(Peek()) || IsAsciiDigit(Peek()) || Peek() == u'.' || Peek() == u'_'))
            ++pos_;
        name = text_.mid(start, pos_ - start);
        return !name.endsWith(u'.');
    }

    bool Arg(TMacroArg& arg)
    {
        const QChar c = Peek();
        // The separator or bracket is left unread, because Command takes it after every argument.
        if (c == u';' || c == u')') {
            arg.kind = TMacroArg::Kind::Missing;
            return true;
        }
        if (c == u'"')
            return String(arg);
        if (IsAsciiLetter(c))
            return Boolean(arg);
        return Number(arg);
    }

    // "..." with "" standing for one ".
    bool String(TMacroArg& arg)
    {
        ++pos_;
        QString value;
        for (;;) {
            if (AtEnd())
                return false;   // unterminated
            const qsizetype quote = text_.indexOf(u'"', pos_);
            if (quote < 0)
                return false;
            value += QStringView(text_).mid(pos_, quote - pos_);
            pos_ = quote + 1;
            // A quote straight after the one found is a doubled pair, so "a""b" reads as a"b;
            // otherwise the quote found closes the string.
            if (Take(u'"')) {
                value += u'"';
                continue;
            }
            break;
        }
        arg.kind = TMacroArg::Kind::String;
        arg.Text = value;
        return true;
    }

    bool Boolean(TMacroArg& arg)
    {
        const qsizetype start = pos_;
        // The whole run of letters is taken before comparing, so TRUEX is refused rather than read
        // as TRUE with a rest. The comparison is case-sensitive: "true" fails too.
        while (IsAsciiLetter(Peek()))
            ++pos_;
        const QStringView word = QStringView(text_).mid(start, pos_ - start);
        arg.kind = TMacroArg::Kind::Boolean;
        if (word == u"TRUE")
            arg.Boolean = true;
        else if (word == u"FALSE")
            arg.Boolean = false;
        else
            return false;
        return true;
    }

    // Plain decimal: optional sign, digits, optional fraction and exponent.
    bool Number(TMacroArg& arg)
    {
        const qsizetype start = pos_;
        if (Peek() == u'-' || Peek() == u'+')
            ++pos_;
        // Counts digits on both sides of the point, so "5." and ".5" get past the check below
        // while "-" and "." do not.
        qsizetype digits = 0;
        while (IsAsciiDigit(Peek()))
            ++pos_, ++digits;
        if (Take(u'.'))
            while (IsAsciiDigit(Peek()))
                ++pos_, ++digits;
        if (digits == 0)
            return false;
        if (Peek() == u'E' || Peek() == u'e') {
            ++pos_;
            if (Peek() == u'-' || Peek() == u'+')
                ++pos_;
            if (!IsAsciiDigit(Peek()))
                return false;
            while (IsAsciiDigit(Peek()))
                ++pos_;
        }
        // The syntax is already checked here, but a value too large for a double, such as 1E999,
        // still fails.
        bool ok = false;
        const double value = QStringView(text_).mid(start, pos_ - start).toDouble(&ok);
        if (!ok)
            return false;
        arg.kind = TMacroArg::Kind::Number;
        arg.Number = value;
        return true;
    }

    // Only a reference is kept, so the text must outlive the reader.
    const QString& text_;
    qsizetype pos_ = 0;
};

} // namespace

std::optional<TMacroCommand> ParseMacroCommand(const QString& text)
{
    return TReader(text).Command();
}

QString MacroString(const QString& text)
{
    if (!text.contains(u'"'))
        return u'"' + text + u'"';
    // Doubling undoes what String does when reading: a"b is written as "a""b".
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}
