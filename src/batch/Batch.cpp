#include "batch/Batch.h"

#include "settings/Registry.h"
#include "settings/Settings.h"
#include "batch/StopSignals.h"
#include "base/Exception.h"
#include "base/UserName.h"
#include "calc/CalcLoader.h"
#include "excel/Excels.h"
#include "excel/Logclient.h"
#include "job/EnvelopeJob.h"
#include "job/JobReport.h"
#include "mapping/FieldColumns.h"
#include "mapping/Plural.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QSaveFile>
#include <QTranslator>
#include <cstdio>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef MW_VERSION
#define MW_VERSION "0"
#endif

namespace {

const QString Program = QStringLiteral("mailwright");

bool StopSignal = false;

// False when the stream cannot take the text (a full disk, /dev/full).
bool Print(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    const size_t written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    return std::fflush(stream) == 0 && written == size_t(bytes.size()) && !std::ferror(stream);
}

QString HelpText()
{
    return QStringLiteral(
               "Использование: %1 [ПАРАМЕТР]...\n"
               "Печать конвертов из таблиц через LibreOffice Calc.\n"
               "Без параметров открывает окно программы.\n"
               "\n"
               "  --run             связаться с Calc и выполнить задание без окна,\n"
               "                    по сохранённым настройкам окна\n"
               "  --settings ФАЙЛ   брать настройки из ФАЙЛА (формат INI, как\n"
               "                    ~/.config/Brindlecom/Mailwright.conf)\n"
               "  --sender N        строка отправителя (вместо сохранённой)\n"
               "  --from N          первая строка получателей\n"
               "  --to M            последняя строка получателей\n"
               "  --rows СПИСОК     строки получателей списком, в его порядке\n"
               "                    (вместо --from и --to), например \"3-40,45,51-60\"\n"
               "  --sort postcode   конверты в порядке индекса получателя (строки\n"
               "                    без индекса в конце); --sort list — в порядке строк\n"
               "  --check           проверить адреса строк получателей, не делая\n"
               "                    конвертов: по строке на замечание в поток ошибок\n"
               "  --preview N --to-png ФАЙЛ\n"
               "                    записать конверт строки N, как он будет напечатан,\n"
               "                    в ФАЙЛ (PNG); замечания к строке — в поток ошибок\n"
               "  --help            показать эту справку и выйти\n"
               "  --version         показать версию и выйти\n"
               "\n"
               "Задание без окна пишет ход работы в стандартный поток ошибок, а по\n"
               "окончании выводит «N конвертов → <выходная книга>» и замечания к адресам\n"
               "(в поток ошибок). Код выхода 0 при успехе, 1 при ошибке задания, 2 при\n"
               "неверных параметрах.\n")
        .arg(Program);
}

int UsageError(const QString& text)
{
    Print(stderr, QStringLiteral("%1: %2\nПодробнее: %1 --help\n").arg(Program, text));
    return 2;
}

// Progress of a run on standard error: one line rewritten on a terminal,
// else a line at every tenth of the run, so a log stays short.
class TProgress
{
public:
    TProgress() : terminal_(isatty(STDERR_FILENO) == 1) {}
    // What is counted: "Конверт %1 из %2" unless told otherwise.
    QString Label = QStringLiteral("Конверт %1 из %2");

    void Show(qint64 done, qint64 total)
    {
        if (total <= 0 || done == shownDone_)
            return;
        const QString text = Label.arg(done).arg(total);
        if (terminal_) {
            // Rewritten a few times a second: often enough to look live.
            if (done < total && clock_.isValid() && clock_.elapsed() < 100)
                return;
            clock_.start();
            shownDone_ = done;
            Print(stderr, QStringLiteral("\r") + text + (done >= total ? QStringLiteral("\n") : QString()));
            open_ = done < total;
            return;
        }
        const qint64 tenth = done * 10 / total;
        if (tenth > shownTenth_) {
            shownTenth_ = tenth;
            shownDone_ = done;
            Print(stderr, text + u'\n');
        }
    }

    // Ends a rewritten line before anything else is written below it.
    void Close()
    {
        if (open_)
            Print(stderr, QStringLiteral("\n"));
        open_ = false;
    }

private:
    bool terminal_;
    bool open_ = false;
    qint64 shownTenth_ = 0;
    qint64 shownDone_ = -1;
    QElapsedTimer clock_;
};

// The stored texts of the row settings, with the command line's rows in
// place of the stored ones, each told by the name it came from.
struct TRowText
{
    const TSetting* Setting = nullptr;
    QString Text;
    std::optional<QString> Option;   // "--from" and so on when the command line gave it
};

// Why a field column list cannot be used by the batch run: an item that
// names no column ("" when every item does, or the list is empty).
QString BadFieldItem(const QString& list)
{
    if (list.isEmpty())
        return {};
    for (const QString& item : list.split(u','))
        if (ColumnNumber(item) == 0)
            return item;
    return {};
}

// The address checks' remarks on standard error, a line each.
void PrintRemarks(const QList<TRemark>& remarks)
{
    for (const TRemark& remark : remarks)
        Print(stderr, RemarkLine(remark) + u'\n');
}

// Why the picture must not be written at png: it is one of the job's files
// (a typed path may name any), or a file there is no PNG picture. Empty
// when png is free or holds a picture, which is then replaced whole.
QString PngRefusal(const QString& png, const TJobFiles& files, const QString& settingsFile)
{
    const std::pair<QString, QString> inputs[] = {
        {files.AddrPath, QStringLiteral("файл адресов")},
        {files.PatternPath, QStringLiteral("шаблон")},
        {settingsFile, QStringLiteral("файл настроек")},
        {files.OutPath, QStringLiteral("выходной файл")},
    };
    for (const auto& [path, what] : inputs)
        if (SameFile(png, path))
            return QStringLiteral("Картинка не записана: «%1» — это %2 задания «%3». Укажите в --to-png другой файл.")
                .arg(png, what, path);
    // A link there that another user made would have the picture written
    // wherever it points.
    struct stat link {};
    if (::lstat(QFile::encodeName(png).constData(), &link) == 0 && S_ISLNK(link.st_mode) && link.st_uid != ::getuid())
        return QStringLiteral("Картинка не записана: «%1» — ссылка пользователя «%2». Укажите в --to-png другой файл.")
            .arg(png, UserName(link.st_uid));
    const QFileInfo target(png);
    if (!target.exists())
        return {};
    QFile file(png);
    const bool picture = target.isFile() && file.open(QIODevice::ReadOnly)
                         && file.read(8) == QByteArrayLiteral("\x89PNG\r\n\x1a\n");
    if (!picture)
        return QStringLiteral("Картинка не записана: файл «%1» уже есть, и это не картинка PNG. Укажите в --to-png "
                              "новый файл или прежнюю картинку.")
            .arg(png);
    return {};
}

// --check and --preview: the two workbooks opened, nothing made, no file of
// the job touched but the picture asked for.
template <class TFail>
int ViewJob(const TCommandLine& line, TEnvelopeJob& job, TProgress& progress, const TFail& fail,
            const QString& settingsFile)
{
    if (line.Preview)
        if (const QString why = PngRefusal(line.PngFile, job.Files, settingsFile); !why.isEmpty())
            return fail(why);
    std::optional<TStopSignals> stops(std::in_place, [] { StopSignal = true; });
    const auto stop = [] { return StopSignal; };
    TJobResult opened = job.Open(stop);
    if (opened.Failed())
        return fail(ErrorBoxText(opened.Failure->Text));
    if (!opened.Done())
        return fail(QStringLiteral("Остановлено."));
    if (line.Preview) {
        const TEnvelopeJob::TPreview preview = job.Preview(*line.Preview);
        if (!preview.Error.isEmpty())
            return fail(preview.Error);
        // Again: the render took a while, and the path is anyone's to fill meanwhile.
        if (const QString why = PngRefusal(line.PngFile, job.Files, settingsFile); !why.isEmpty())
            return fail(why);
        // A picture there is replaced by one rename of the whole new one.
        QSaveFile file(line.PngFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(preview.Png) != preview.Png.size() || !file.commit())
            return fail(QStringLiteral("Не удалось записать %1: %2").arg(line.PngFile, file.errorString()));
        PrintRemarks(preview.Remarks);
        const QString made = QStringLiteral("строка %1 → %2").arg(*line.Preview).arg(line.PngFile);
        if (!Print(stdout, made + u'\n'))
            return fail(QStringLiteral("Не удаётся записать результат в стандартный вывод: %1").arg(made));
        return 0;
    }
    progress.Label = QStringLiteral("Проверка: строка %1 из %2");
    const TJobResult result = job.Check([&](qint64 done, qint64 total, bool) { progress.Show(done, total); }, stop);
    progress.Close();
    if (result.Failed())
        return fail(ErrorBoxText(result.Failure->Text));
    PrintRemarks(result.Checks);
    const QString summary = QStringLiteral("Проверено строк: %1, замечаний: %2").arg(result.Made).arg(result.Checks.size());
    if (!result.Done())
        return fail(QStringLiteral("Остановлено. ") + summary);
    if (!Print(stdout, summary + u'\n'))
        return fail(QStringLiteral("Не удаётся записать результат в стандартный вывод: %1").arg(summary));
    return 0;
}

// The batch job: the stored settings made into a job, carried out on a
// headless office of its own, and told from the job's result.
int RunJob(const TCommandLine& line)
{
    TProgress progress;
    auto fail = [&](QString text, int code = 1) {
        progress.Close();
        // The error box breaks lines at a carriage return too; a terminal
        // would write the next line over the first.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
        Print(stderr, text + u'\n');
        return code;
    };

    if (!line.SettingsFile.isEmpty()) {
        const QFileInfo file(line.SettingsFile);
        if (!file.isFile() || !file.isReadable())
            return fail(QStringLiteral("Не удаётся прочитать файл настроек %1.").arg(line.SettingsFile));
        TRegistry::UseFile(file.absoluteFilePath());
    }

    // A headless channel starts an office of its own (own pipe and profile),
    // never the user's one, and ends it with the run.
    TCalcSettings calc = DefaultCalcSettings();
    calc.Headless = true;
    TExcel excel(LoadCalcChannel(calc));
    TEnvelopeJob job(excel);

    // The settings as the window restores them, each one checked.
    QList<TRowText> rows;
    QString badField;
    QString settingsFile;
    try {
        TRegistry registry;
        const bool opened = registry.OpenKey(SettingsKey, false);
        if (!registry.Refusal().isEmpty())
            return fail(registry.Refusal());
        settingsFile = registry.StoreName();
        if (opened) {
            ReadSettings(registry, [&](const TSetting& setting, const QString& value) {
                if (SetParamValue(setting, value, job))
                    return;
                if (setting.JobRow)
                    rows.append({&setting, value, std::nullopt});
                if (setting.Kind == TSetting::Type::FieldList) {
                    const QString item = BadFieldItem(value);
                    if (!item.isNull() && badField.isEmpty())
                        badField = QStringLiteral("Настройка %1=«%2»: «%3» — не буква столбца (от A до CV).")
                                       .arg(setting.Key, value, item);
                    ParseFieldColumns(job.Fields[setting.Label - 1], value);
                }
            });
        }
    } catch (const Exception& error) {
        return fail(ErrorBoxText(error.Message));
    }
    if (job.Files.AddrBook.isEmpty())
        return fail(QStringLiteral("В настройках не выбрана книга адресов: выберите её в окне Mailwright."));

    const std::pair<int TJobParams::*, std::pair<QString, std::optional<int>>> options[] = {
        {&TJobParams::CntBeg, {QStringLiteral("--from"), line.From}},
        {&TJobParams::CntEnd, {QStringLiteral("--to"), line.To}},
        {&TJobParams::SNumbRow, {QStringLiteral("--sender"), line.Sender}},
    };
    for (TRowText& row : rows)
        for (const auto& [member, option] : options)
            if (row.Setting->JobRow == member && option.second) {
                row.Text = QString::number(*option.second);
                row.Option = option.first;
            }
    // The window ignores a run with rows that are no numbers and reads the
    // sender from row 1; unattended, either would look like success.
    for (const TRowText& row : rows) {
        const std::optional<int> number = RowNumberOf(row.Text);
        if (!number)
            return fail(QStringLiteral("Настройка %1=«%2»: не номер строки.").arg(row.Setting->Key, row.Text));
        if (*number < 1)
            return fail(QStringLiteral("Настройка %1=«%2»: номер строки меньше 1.").arg(row.Setting->Key, row.Text));
        job.*row.Setting->JobRow = *number;
    }
    // The command line's rows replace the stored ones: a list the list, a
    // range the list too.
    if (line.Rows) {
        job.Options.RowsText = line.Rows->trimmed();
        job.Options.Rows = ParseRowList(*line.Rows).List;
    } else if (line.From || line.To) {
        job.Options.RowsText.clear();
        job.Options.Rows = {};
    }
    if (line.ByPostcode)
        job.Options.ByPostcode = *line.ByPostcode;
    if (job.CntBeg > job.CntEnd && job.Options.RowsText.isEmpty()) {
        QStringList named;
        for (const TRowText& row : rows)
            if (row.Setting->JobRow == &TJobParams::CntBeg || row.Setting->JobRow == &TJobParams::CntEnd)
                named << (row.Option ? QStringLiteral("%1 %2").arg(*row.Option, row.Text)
                                     : QStringLiteral("%1=«%2»").arg(row.Setting->Key, row.Text));
        const QString text = QStringLiteral("первая строка получателей больше последней (%1)").arg(named.join(QStringLiteral(", ")));
        const bool byOption = line.From || line.To;
        return byOption ? UsageError(text) : fail(text + u'.');
    }
    if (!badField.isEmpty())
        return fail(badField);
    // Known before the connect, which would already replace an earlier output.
    if (line.Check || line.Preview)
        return ViewJob(line, job, progress, fail, settingsFile);
    if (const QString limit = OutputRowsLimit(job.Files.OutPath, job.Envelopes()); !limit.isEmpty())
        return fail(limit);

    // Ctrl+C or a termination request stops the job at its next step (a run
    // after the current envelope, as Esc does in the window); what is done
    // is saved. A second one ends the program at once (the office ends with it).
    // Whatever the office does, the job then ends within one request
    // timeout: every wait of the link gives up by then.
    std::optional<TStopSignals> stops(std::in_place, [&excel] {
        StopSignal = true;
        excel.Abandon(excel.RequestTimeout);
    });
    const auto stop = [] { return StopSignal; };

    job.Saving = [&](qint64 made, qint64) {
        progress.Close();
        Print(stderr, QStringLiteral("Сохранение: %1 → %2 …\n").arg(EnvelopeCount(made), job.Files.OutPath));
    };
    TJobResult result = job.Connect(stop);
    if (result.Done() && !StopSignal)
        result = job.Run([&](qint64 done, qint64 total, bool) { progress.Show(done, total); }, stop);
    else if (result.Done())
        result.Ending = TJobResult::End::Stopped;
    excel.SetChannel({});   // ends the office
    stops.reset();

    QStringList lines;
    if (result.Failure && result.Failure->kind != TFailure::Kind::Abandoned)
        lines << ErrorBoxText(result.Failure->Text);
    if (result.Total > 0)
        lines << FinalStatus(result, job.Files.OutPath);
    else if (lines.isEmpty())
        lines << QStringLiteral("Остановлено.");
    if (!result.Done())
        return fail(lines.join(u'\n'));
    progress.Close();
    // The window's final status says more than the result line only when
    // some envelopes are without recipient or the checks found something.
    if (!result.EmptyRows.isEmpty() || !result.Remarks.isEmpty() || !result.Checks.isEmpty())
        Print(stderr, lines.join(u'\n') + u'\n');
    PrintRemarks(result.Checks);
    const QString made = QStringLiteral("%1 → %2").arg(EnvelopeCount(result.Saved), job.Files.OutPath);
    if (!Print(stdout, made + u'\n'))
        return fail(QStringLiteral("Не удаётся записать результат в стандартный вывод: %1").arg(made));
    return 0;
}

// What the parser refused, told in the user's words. Its own text is
// English, so the argument at fault is found again from the options'
// definitions: a switch given a value, or an option that takes one given
// last without it.
QString ParseErrorText(const QCommandLineParser& parser, const QStringList& arguments,
                       const QList<QCommandLineOption>& options)
{
    if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty())
        return QStringLiteral("неизвестный параметр «%1%2»")
            .arg(unknown.first().size() > 1 ? QStringLiteral("--") : QStringLiteral("-"), unknown.first());
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == u"--")
            break;
        if (!argument.startsWith(u'-'))
            continue;
        const QString given = argument.section(u'=', 0, 0);
        const QString name = given.mid(given.startsWith(QStringLiteral("--")) ? 2 : 1);
        const bool withValue = argument.contains(u'=');
        for (const QCommandLineOption& option : options) {
            if (!option.names().contains(name))
                continue;
            const bool takesValue = !option.valueName().isEmpty();
            if (!takesValue && withValue)
                return QStringLiteral("параметр «%1» не принимает значения").arg(given);
            if (takesValue && !withValue && ++i >= arguments.size())
                return QStringLiteral("у параметра «%1» нет значения").arg(given);
        }
    }
    return QStringLiteral("неверные параметры");
}

} // namespace

TCommandLine ParseCommandLine(const QStringList& arguments)
{
    TCommandLine line;
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption run(QStringLiteral("run"));
    const QCommandLineOption settings(QStringLiteral("settings"), {}, QStringLiteral("file"));
    const QCommandLineOption from(QStringLiteral("from"), {}, QStringLiteral("n"));
    const QCommandLineOption to(QStringLiteral("to"), {}, QStringLiteral("n"));
    const QCommandLineOption sender(QStringLiteral("sender"), {}, QStringLiteral("n"));
    const QCommandLineOption rowList(QStringLiteral("rows"), {}, QStringLiteral("list"));
    const QCommandLineOption sort(QStringLiteral("sort"), {}, QStringLiteral("order"));
    const QCommandLineOption help(QStringLiteral("help"));
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption check(QStringLiteral("check"));
    const QCommandLineOption preview(QStringLiteral("preview"), {}, QStringLiteral("n"));
    const QCommandLineOption toPng(QStringLiteral("to-png"), {}, QStringLiteral("file"));
    const QList<QCommandLineOption> options{run,   settings, from, to,   sender, rowList,
                                            sort,  check,    preview, toPng, help, version};
    parser.addOptions(options);

    if (!parser.parse(arguments)) {
        line.ExitCode = UsageError(ParseErrorText(parser, arguments, options));
        return line;
    }
    if (parser.isSet(help)) {
        Print(stdout, HelpText());
        line.ExitCode = 0;
        return line;
    }
    if (parser.isSet(version)) {
        Print(stdout, QStringLiteral("%1 (Mailwright) %2\n").arg(Program, QStringLiteral(MW_VERSION)));
        line.ExitCode = 0;
        return line;
    }
    if (!parser.positionalArguments().isEmpty()) {
        line.ExitCode = UsageError(QStringLiteral("лишний аргумент «%1»").arg(parser.positionalArguments().first()));
        return line;
    }

    line.Run = parser.isSet(run);
    line.SettingsFile = parser.value(settings);
    line.Check = parser.isSet(check);
    line.PngFile = parser.value(toPng);
    const std::pair<const QCommandLineOption*, std::optional<int>*> rows[] = {
        {&from, &line.From}, {&to, &line.To}, {&sender, &line.Sender}, {&preview, &line.Preview}};
    for (const auto& [option, value] : rows) {
        if (!parser.isSet(*option))
            continue;
        const QString text = parser.value(*option);
        bool ok = false;
        const int number = text.toInt(&ok, 10);
        if (!ok || number < 1) {
            line.ExitCode = UsageError(
                QStringLiteral("--%1: «%2» не номер строки").arg(option->names().first(), text));
            return line;
        }
        *value = number;
    }
    if (parser.isSet(rowList)) {
        line.Rows = parser.value(rowList);
        if (const QString error = ParseRowList(*line.Rows).Error; !error.isEmpty()) {
            line.ExitCode = UsageError(QStringLiteral("--rows: %1").arg(error));
            return line;
        }
    }
    if (parser.isSet(sort)) {
        const QString order = parser.value(sort);
        if (order != u"postcode" && order != u"list") {
            line.ExitCode = UsageError(QStringLiteral("--sort: «%1» — не порядок (postcode или list)").arg(order));
            return line;
        }
        line.ByPostcode = order == u"postcode";
    }
    if (line.Rows && (line.From || line.To)) {
        line.ExitCode = UsageError(QStringLiteral("--rows действует вместо --from и --to, не вместе с ними"));
        return line;
    }
    if (int(line.Run) + int(line.Check) + int(line.Preview.has_value()) > 1) {
        line.ExitCode = UsageError(QStringLiteral("--run, --check и --preview не действуют вместе"));
        return line;
    }
    if (line.Preview.has_value() != !line.PngFile.isEmpty()) {
        line.ExitCode = UsageError(QStringLiteral("--preview и --to-png действуют только вместе"));
        return line;
    }
    if (!line.Run && !line.Check && (line.From || line.To))
        line.ExitCode = UsageError(QStringLiteral("--from и --to действуют только вместе с --run или --check"));
    else if (!line.Run && !line.Check && (line.Rows || line.ByPostcode))
        line.ExitCode = UsageError(QStringLiteral("--rows и --sort действуют только вместе с --run или --check"));
    else if (!IsBatch(line) && line.Sender)
        line.ExitCode = UsageError(QStringLiteral("--sender действует только вместе с --run, --check или --preview"));
    return line;
}

int RunBatch(const TCommandLine& line, int& argc, char** argv)
{
    // No widget and no display: a core application, named and speaking
    // Russian (Qt's own texts in messages included) as the window's does.
    int code = 1;
    {
        QCoreApplication app(argc, argv);
        app.setApplicationName(QStringLiteral("Mailwright"));
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        QTranslator qtTranslator;
        if (qtTranslator.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            app.installTranslator(&qtTranslator);
        code = RunJob(line);
    }
    return code;
}
