/*
 * Keeps one ordered table that ties stored keys to members of a job, and moves texts between a
 * registry store and a job through it. ReadSettings and WriteSettings walk the table and leave the
 * meaning of a text to their callback. SetParamValue and ParamValue are the two directions for a
 * single entry: they branch on its kind and pass choices and options to helpers that must agree on
 * the stored words. Row and field-list entries are left to the caller.
 */
#include "settings/Settings.h"

#include "settings/Registry.h"
#include "base/Exception.h"
#include "excel/Logclient.h"

namespace {

// The setters and getters share these words; after a change, values stored under the old word are
// refused as invalid.
const QString SpaceJoin = QStringLiteral("space");
const QString TemplateSource = QStringLiteral("template");

// A value that is none of the words a choice is kept as; a typing mistake in
// a settings file must not print other envelopes without a word.
[[noreturn]] void InvalidValue(const QString& name)
{
    throw Exception(QStringLiteral("Invalid data type for '%1'").arg(name));
}

// The member pointers and the function are kept together so that SetParamValue can fill both the
// path and its book from one value.
TSetting PathSetting(const QString& key, QString TJobFiles::*jobPath, QString TJobFiles::*jobBook,
                     QString (*bookOf)(const QString&) = BookNameOf)
{
    TSetting s{key, TSetting::Type::Path, {}, bookOf};
    s.JobPath = jobPath;
    s.JobBook = jobBook;
    return s;
}

// A row's text before anything is restored: the job's own default.
TSetting RowSetting(const QString& key, int TJobParams::*row)
{
    // The default comes from a fresh TJobParams, so it follows a change of the member's initial
    // value.
    TSetting s{key, TSetting::Type::Row, QString::number(TJobParams{}.*row)};
    s.JobRow = row;
    return s;
}

std::vector<TSetting> MakeSettings()
{
    std::vector<TSetting> table{
        PathSetting(QStringLiteral("Pattern"), &TJobFiles::PatternPath, &TJobFiles::PatternBook),
        PathSetting(QStringLiteral("Addr"), &TJobFiles::AddrPath, &TJobFiles::AddrBook),
        PathSetting(QStringLiteral("Out"), &TJobFiles::OutPath, &TJobFiles::OutBook, OutputBookNameOf),
        RowSetting(QStringLiteral("CntBeg"), &TJobParams::CntBeg),
        RowSetting(QStringLiteral("CntEnd"), &TJobParams::CntEnd),
        RowSetting(QStringLiteral("SNumbRow"), &TJobParams::SNumbRow),
    };
    // Label counts from 1, as the keys do; code that uses it as an index subtracts 1, so Lab3
    // belongs to Choices[2].
    for (int n = 1; n <= FieldCount; ++n) {
        TSetting s{QStringLiteral("Lab%1").arg(n), TSetting::Type::FieldList, {}};
        s.Label = n;
        table.push_back(s);
    }
    // After the described values, so a store without them restores as described.
    auto choice = [&table](const QString& key, int field, TSetting::Aspect aspect, int part = 0) {
        // Part stays 0 for Join and Text; only Before entries use it, counted from 1.
        TSetting s{key, TSetting::Type::Choice, {}};
        s.Label = field;
        s.Of = aspect;
        s.Part = part;
        table.push_back(s);
    };
    for (int n = 1; n <= FieldCount; ++n) {
        choice(QStringLiteral("Lab%1Join").arg(n), n, TSetting::Aspect::Join);
        for (int k = 1; k <= FieldParts; ++k)
            choice(QStringLiteral("Lab%1Before%2").arg(n).arg(k), n, TSetting::Aspect::Before, k);
        choice(QStringLiteral("Lab%1Text").arg(n), n, TSetting::Aspect::Text);
    }
    // The mailing's options last, kept only while chosen.
    const std::pair<QString, TSetting::Mailing> options[] = {
        {QStringLiteral("Rows"), TSetting::Mailing::Rows},
        {QStringLiteral("Sort"), TSetting::Mailing::Sort},
        {QStringLiteral("LinesWrap"), TSetting::Mailing::LinesWrap},
        {QStringLiteral("LinesCloseUp"), TSetting::Mailing::LinesCloseUp},
    };
    for (const auto& [key, option] : options) {
        TSetting s{key, TSetting::Type::Option, {}};
        s.Option = option;
        table.push_back(s);
    }
    return table;
}

const QString PostcodeSort = QStringLiteral("postcode");
const QString Chosen = QStringLiteral("1");

} // namespace

const std::vector<TSetting>& Settings()
{
    // Built on the first call and shared afterwards, so callers may hold references to its entries
    // while the program runs.
    static const std::vector<TSetting> table = MakeSettings();
    return table;
}

void ReadSettings(TRegistry& registry, const std::function<void(const TSetting&, const QString&)>& use)
{
    // A missing value reads as empty text, so use is called for absent keys too. An exception from
    // the read or from use ends the walk with the earlier entries already handled.
    for (const TSetting& setting : Settings())
        use(setting, registry.ReadString(setting.Key));
}

void WriteSettings(TRegistry& registry, const std::function<QString(const TSetting&)>& text)
{
    // Only a choice that differs from the plain rule is stored, so a store of
    // fields with the plain rule is the described one.
    for (const TSetting& setting : Settings()) {
        // Deleting matters when a choice returns to the plain rule: the old value would otherwise
        // stay in the store and come back at the next read. Empty paths, rows and field lists are
        // written as empty text.
        const QString value = text(setting);
        if ((setting.Kind == TSetting::Type::Choice || setting.Kind == TSetting::Type::Option) && value.isEmpty())
            registry.DeleteValue(setting.Key);
        else
            registry.WriteString(setting.Key, value);
    }
}

void SetChoiceValue(const TSetting& setting, const QString& value, TFieldChoice& choice)
{
    switch (setting.Of) {
    case TSetting::Aspect::Join:
        if (!value.isEmpty() && value != SpaceJoin)
            InvalidValue(setting.Key);
        choice.Join = value.isEmpty() ? TFieldChoice::TJoin::Comma : TFieldChoice::TJoin::Space;
        break;
    case TSetting::Aspect::Before:
        // Part 2 goes to index 1. A Part of 0 would wrap round to a huge index, so Before entries
        // need a Part of at least 1.
        choice.Before[size_t(setting.Part - 1)] = value;
        break;
    case TSetting::Aspect::Text:
        if (!value.isEmpty() && value != TemplateSource)
            InvalidValue(setting.Key);
        choice.TemplateText = !value.isEmpty();
        break;
    }
}

QString ChoiceValue(const TSetting& setting, const TFieldChoice& choice)
{
    switch (setting.Of) {
    case TSetting::Aspect::Join:
        return choice.Join == TFieldChoice::TJoin::Space ? SpaceJoin : QString();
    case TSetting::Aspect::Before:
        return choice.Before[size_t(setting.Part - 1)];
    case TSetting::Aspect::Text:
        return choice.TemplateText ? TemplateSource : QString();
    }
    return {};
}

void SetOptionValue(const TSetting& setting, const QString& value, TJobOptions& options)
{
    switch (setting.Option) {
    case TSetting::Mailing::Rows: {
        // Blank text means that no list is set. It must not reach ParseRowList, which reports
        // blank text as an error.
        const TRowListText list = value.trimmed().isEmpty() ? TRowListText{} : ParseRowList(value);
        if (!list.Error.isEmpty())
            throw Exception(QStringLiteral("Настройка %1=«%2»: %3").arg(setting.Key, value, list.Error));
        // Set only after the check, so a bad list leaves the options as they were. The typed text
        // is kept beside the parsed rows because OptionValue gives it back.
        options.RowsText = value.trimmed();
        options.Rows = list.List;
        break;
    }
    case TSetting::Mailing::Sort:
        if (!value.isEmpty() && value != PostcodeSort)
            InvalidValue(setting.Key);
        options.ByPostcode = !value.isEmpty();
        break;
    case TSetting::Mailing::LinesWrap:
    case TSetting::Mailing::LinesCloseUp:
        // "0" is accepted as not chosen, but OptionValue gives empty text for that state, so
        // writing it back deletes the key.
        if (!value.isEmpty() && value != Chosen && value != u"0")
            InvalidValue(setting.Key);
        (setting.Option == TSetting::Mailing::LinesWrap ? options.Lines.Wrap : options.Lines.CloseUp) = value == Chosen;
        break;
    }
}

QString OptionValue(const TSetting& setting, const TJobOptions& options)
{
    switch (setting.Option) {
    case TSetting::Mailing::Rows:
        return options.RowsText;
    case TSetting::Mailing::Sort:
        return options.ByPostcode ? PostcodeSort : QString();
    case TSetting::Mailing::LinesWrap:
        return options.Lines.Wrap ? Chosen : QString();
    case TSetting::Mailing::LinesCloseUp:
        return options.Lines.CloseUp ? Chosen : QString();
    }
    return {};
}

bool SetParamValue(const TSetting& setting, const QString& value, TJobParams& parameters)
{
    switch (setting.Kind) {
    case TSetting::Type::Path:
        parameters.Files.*setting.JobPath = value;
        parameters.Files.*setting.JobBook = setting.BookOf(value);
        return true;
    case TSetting::Type::Choice:
        SetChoiceValue(setting, value, parameters.Choices[size_t(setting.Label - 1)]);
        return true;
    case TSetting::Type::Option:
        SetOptionValue(setting, value, parameters.Options);
        return true;
    case TSetting::Type::Row:
    case TSetting::Type::FieldList:
        break;
    }
    // False means that nothing was stored and the caller has to apply the row or field list
    // itself.
    return false;
}

std::optional<QString> ParamValue(const TSetting& setting, const TJobParams& parameters)
{
    switch (setting.Kind) {
    case TSetting::Type::Path:
        return parameters.Files.*setting.JobPath;
    case TSetting::Type::Choice:
        return ChoiceValue(setting, parameters.Choices[size_t(setting.Label - 1)]);
    case TSetting::Type::Option:
        return OptionValue(setting, parameters.Options);
    case TSetting::Type::Row:
    case TSetting::Type::FieldList:
        break;
    }
    // No value is distinct from empty text, which for a choice or option is a real answer: the
    // plain rule, or not chosen.
    return std::nullopt;
}
