/*
 * Builds the one table of stored settings and moves values between an open store and the callers.
 * An entry carries its stored name and tells where the window and the job keep the value, so a
 * caller's callback can serve the different kinds from one loop. The field choices lie outside the
 * table: their names are composed from the field number, and an empty value stands for the plain
 * rule. The store must already be open when it is passed in.
 */
#include "app/Settings.h"

#include "app/Main.h"
#include "app/Registry.h"
#include "base/Exception.h"
#include "excel/Logclient.h"

namespace {

// These words are written to the store and are the only non-empty ones accepted back, so changing
// one turns values stored earlier into an error on reading.
const QString SpaceJoin = QStringLiteral("space");
const QString TemplateSource = QStringLiteral("template");

QString JoinName(int number)
{
    return QStringLiteral("Lab%1Join").arg(number);
}

// Both numbers count from 1: field 11, part 2 gives Lab11Before2.
QString BeforeName(int number, int part)
{
    return QStringLiteral("Lab%1Before%2").arg(number).arg(part);
}

QString TextName(int number)
{
    return QStringLiteral("Lab%1Text").arg(number);
}

// A value that is none of the words a choice is kept as; a typing mistake in
// a settings file must not print other envelopes without a word.
[[noreturn]] void InvalidValue(const QString& name)
{
    throw Exception(QStringLiteral("Invalid data type for '%1'").arg(name));
}

TSetting PathSetting(const QString& key, QString TMainForm::*path, QString TMainForm::*book,
                     QString TJobFiles::*jobPath, QString TJobFiles::*jobBook,
                     QString (*bookOf)(const QString&) = BookNameOf)
{
    // The braces fill Key, Kind, Default and BookOf by position, so these four must stay first in
    // TSetting and in this order.
    TSetting s{key, TSetting::Type::Path, {}, bookOf};
    s.Path = path;
    s.Book = book;
    s.JobPath = jobPath;
    s.JobBook = jobBook;
    return s;
}

TSetting RowSetting(const QString& key, const QString& initial, QLineEdit* TMainForm::*edit, int TEnvelopeJob::*row)
{
    TSetting s{key, TSetting::Type::Row, initial};
    s.Edit = edit;
    s.JobRow = row;
    return s;
}

std::vector<TSetting> MakeSettings()
{
    // Position matters when a read fails: an error at CntBeg comes after the three paths were
    // handed on and before the other rows and the field lists.
    std::vector<TSetting> table{
        PathSetting(QStringLiteral("Pattern"), &TMainForm::FPatternPath, &TMainForm::FPatternBook,
                    &TJobFiles::PatternPath, &TJobFiles::PatternBook),
        PathSetting(QStringLiteral("Addr"), &TMainForm::FAddrPath, &TMainForm::FAddrBook, &TJobFiles::AddrPath,
                    &TJobFiles::AddrBook),
        PathSetting(QStringLiteral("Out"), &TMainForm::FOutPath, &TMainForm::FOutBook, &TJobFiles::OutPath,
                    &TJobFiles::OutBook, OutputBookNameOf),
        RowSetting(QStringLiteral("CntBeg"), QStringLiteral("1"), &TMainForm::EditCntBeg, &TEnvelopeJob::CntBeg),
        RowSetting(QStringLiteral("CntEnd"), QStringLiteral("2"), &TMainForm::EditCntEnd, &TEnvelopeJob::CntEnd),
        RowSetting(QStringLiteral("SNumbRow"), QStringLiteral("1"), &TMainForm::EditSNumbRow, &TEnvelopeJob::SNumbRow),
    };
    // Field lists set no member pointers. Label finds their place and counts from 1, so 0 marks an
    // entry that is no field list.
    for (int n = 1; n <= 11; ++n) {
        TSetting s{QStringLiteral("Lab%1").arg(n), TSetting::Type::FieldList, {}};
        s.Label = n;
        table.push_back(s);
    }
    return table;
}

} // namespace

const std::vector<TSetting>& Settings()
{
    // Built on first use and unchanged until the program ends, so a caller may keep pointers to
    // its entries, as the batch run does.
    static const std::vector<TSetting> table = MakeSettings();
    return table;
}

void ReadSettings(TRegistry& registry, const std::function<void(const TSetting&, const QString&)>& use)
{
    // A value is handed on before the next is read, so what came before an error is already in
    // use.
    for (const TSetting& setting : Settings())
        use(setting, registry.ReadString(setting.Key));
}

void WriteSettings(TRegistry& registry, const std::function<QString(const TSetting&)>& text)
{
    for (const TSetting& setting : Settings())
        registry.WriteString(setting.Key, text(setting));
}

void ReadFieldChoices(TRegistry& registry, std::array<TFieldChoice, 11>& choices)
{
    for (int n = 1; n <= int(choices.size()); ++n) {
        // Filled apart and stored only when the whole field has been read: a bad Lab4Text leaves
        // fields 1 to 3 new and 4 to 11 as the caller had them.
        TFieldChoice choice;
        const QString join = registry.ReadString(JoinName(n));
        if (join == SpaceJoin)
            choice.Join = TFieldChoice::TJoin::Space;
        else if (!join.isEmpty())
            InvalidValue(JoinName(n));
        // These texts are taken as they stand, with no word to match. Names count from 1 and
        // indexes from 0: Lab4Before1 goes to choices[3].Before[0].
        for (int k = 1; k <= FieldParts; ++k)
            choice.Before[k - 1] = registry.ReadString(BeforeName(n, k));
        const QString text = registry.ReadString(TextName(n));
        if (text == TemplateSource)
            choice.TemplateText = true;
        else if (!text.isEmpty())
            InvalidValue(TextName(n));
        choices[n - 1] = choice;
    }
}

void WriteFieldChoices(TRegistry& registry, const std::array<TFieldChoice, 11>& choices)
{
    // Only what differs from the plain rule is stored, so a store of a field
    // with the plain rule is the described one.
    auto keep = [&registry](const QString& name, const QString& value) {
        // Skipping the write would not be enough: a value left from an earlier save would bring
        // the old choice back at the next read.
        if (value.isEmpty())
            registry.DeleteValue(name);
        else
            registry.WriteString(name, value);
    };
    for (int n = 1; n <= int(choices.size()); ++n) {
        const TFieldChoice& choice = choices[n - 1];
        // Only Space has a word. A further TJoin value would be removed here and read back as the
        // plain rule until both functions know a word for it.
        keep(JoinName(n), choice.Join == TFieldChoice::TJoin::Space ? SpaceJoin : QString());
        for (int k = 1; k <= FieldParts; ++k)
            keep(BeforeName(n, k), choice.Before[k - 1]);
        keep(TextName(n), choice.TemplateText ? TemplateSource : QString());
    }
}
