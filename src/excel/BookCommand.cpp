#include "excel/BookCommand.h"

#include "excel/MacroCommand.h"

namespace {

struct TRef
{
    int FirstRow = 0, LastRow = 0;   // equal for a cell
    int Column = 0;                  // 0: whole rows
};

bool ToIndex(QStringView digits, int limit, int& value)
{
    if (digits.isEmpty() || digits.front() == u'0' || digits.size() > 8)
        return false;
    value = digits.toInt();
    return value >= 1 && value <= limit;
}

// "R1:R13" (rows) or "R6C6" (a cell). Read by hand: every command carries
// one, and a regular expression costs more than the rest of the command.
std::optional<TRef> ParseRef(const QString& text)
{
    qsizetype pos = 0;
    // "R" and its digits.
    const auto index = [&](QChar letter) -> std::optional<QStringView> {
        if (pos >= text.size() || text[pos] != letter)
            return std::nullopt;
        const qsizetype start = ++pos;
        while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9')
            ++pos;
        if (pos == start)
            return std::nullopt;
        return QStringView(text).sliced(start, pos - start);
    };
    TRef ref;
    const auto row = index(u'R');
    if (!row || !ToIndex(*row, MaxRows, ref.FirstRow))
        return std::nullopt;
    if (pos < text.size() && text[pos] == u':') {
        ++pos;
        const auto last = index(u'R');
        if (!last || pos != text.size() || !ToIndex(*last, MaxRows, ref.LastRow) || ref.LastRow < ref.FirstRow)
            return std::nullopt;
        return ref;
    }
    const auto column = index(u'C');
    if (!column || pos != text.size() || !ToIndex(*column, MaxColumns, ref.Column))
        return std::nullopt;
    ref.LastRow = ref.FirstRow;
    return ref;
}

bool IsString(const TMacroCommand& c, int i)
{
    return i < c.Args.size() && c.Args[i].kind == TMacroArg::Kind::String;
}

TParsedCommand Refuse(const QString& why) { return TParsedCommand{std::nullopt, why}; }

} // namespace

TParsedCommand ParseBookCommand(const QString& text)
{
    const auto parsed = ParseMacroCommand(text);
    if (!parsed)
        return Refuse(QStringLiteral("Команда записана неверно."));
    const TMacroCommand& c = *parsed;
    const QString name = c.Name.isUpper() ? c.Name : c.Name.toUpper();
    const auto nArgs = c.Args.size();

    if (name == u"OPEN") {
        if (nArgs != 1 || !IsString(c, 0))
            return Refuse(QStringLiteral("OPEN ждёт один путь к файлу."));
        return {TOpen{c.Args[0].Text}, {}};
    }
    if (name == u"SAVE.AS") {
        if (nArgs < 1 || nArgs > 6 || !IsString(c, 0))
            return Refuse(QStringLiteral("SAVE.AS ждёт первым путь к файлу."));
        return {TSaveAs{c.Args[0].Text}, {}};
    }
    if (name == u"SAVE") {
        if (nArgs != 0)
            return Refuse(QStringLiteral("SAVE не принимает аргументов."));
        return {TSave{}, {}};
    }
    if (name == u"ACTIVATE") {
        if (nArgs < 1 || nArgs > 2 || !IsString(c, 0))
            return Refuse(QStringLiteral("ACTIVATE ждёт имя книги."));
        return {TActivate{c.Args[0].Text}, {}};
    }
    if (name == u"SELECT" || name == u"COPY" || name == u"PASTE") {
        if (nArgs != 1 || !IsString(c, 0))
            return Refuse(name + QStringLiteral(" ждёт одну ссылку."));
        const auto ref = ParseRef(c.Args[0].Text);
        if (!ref)
            return Refuse(QStringLiteral("Неверная ссылка: ") + c.Args[0].Text + u'.');
        if (name == u"SELECT")
            return {TSelect{ref->FirstRow, ref->LastRow, ref->Column}, {}};
        if (name == u"COPY") {
            if (ref->Column != 0)
                return Refuse(QStringLiteral("COPY копирует только строки целиком: ") + c.Args[0].Text + u'.');
            return {TCopy{ref->FirstRow, ref->LastRow}, {}};
        }
        if (ref->Column == 0)
            return Refuse(QStringLiteral("PASTE ждёт ячейку: ") + c.Args[0].Text + u'.');
        return {TPaste{ref->FirstRow, ref->Column}, {}};
    }
    if (name == u"FORMULA") {
        if (nArgs != 2 || !IsString(c, 0) || !IsString(c, 1))
            return Refuse(QStringLiteral("FORMULA ждёт текст и ячейку."));
        const auto ref = ParseRef(c.Args[1].Text);
        if (!ref || ref->Column == 0)
            return Refuse(QStringLiteral("Неверная ячейка: ") + c.Args[1].Text + u'.');
        return {TFormula{c.Args[0].Text, ref->FirstRow, ref->Column}, {}};
    }
    if (name == u"EDIT.DELETE") {
        // Only 3, entire rows: the other shifts have no use here.
        if (nArgs != 1 || c.Args[0].kind != TMacroArg::Kind::Number || c.Args[0].Number != 3)
            return Refuse(QStringLiteral("EDIT.DELETE удаляет только строки целиком (3)."));
        return {TDeleteRows{}, {}};
    }
    return Refuse(QStringLiteral("Неизвестная команда: ") + c.Name + u'.');
}

namespace {

QString Rows(int first, int last)
{
    return u'R' + QString::number(first) + QStringLiteral(":R") + QString::number(last);
}

QString Cell(int row, int column)
{
    return u'R' + QString::number(row) + u'C' + QString::number(column);
}

// A command of one string argument; a reference needs no quoting.
QString WithString(const char16_t* name, const QString& argument)
{
    return u'[' + QString::fromUtf16(name) + u'(' + MacroString(argument) + QStringLiteral(")]");
}

template <class... T>
struct TOverload : T...
{
    using T::operator()...;
};

} // namespace

QString CommandText(const TBookCommand& command)
{
    return std::visit(
        TOverload{
            [](const TOpen& c) { return WithString(u"OPEN", c.Path); },
            [](const TSaveAs& c) {
                return QStringLiteral("[SAVE.AS(") + MacroString(c.Path) + QStringLiteral(";1;\"\";FALSE;\"\";FALSE)]");
            },
            [](const TSave&) { return QStringLiteral("[SAVE()]"); },
            [](const TActivate& c) { return WithString(u"ACTIVATE", c.Name); },
            [](const TSelect& c) {
                return WithString(u"SELECT", c.Column == 0 ? Rows(c.FirstRow, c.LastRow) : Cell(c.FirstRow, c.Column));
            },
            [](const TCopy& c) { return WithString(u"COPY", Rows(c.FirstRow, c.LastRow)); },
            [](const TPaste& c) { return WithString(u"PASTE", Cell(c.Row, c.Column)); },
            [](const TFormula& c) {
                return QStringLiteral("[FORMULA(") + MacroString(c.Text) + QStringLiteral(";\"") + Cell(c.Row, c.Column)
                       + QStringLiteral("\")]");
            },
            [](const TDeleteRows&) { return QStringLiteral("[EDIT.DELETE(3)]"); },
        },
        command);
}
