#include "app/Batch.h"

#include "app/Forms.h"
#include "app/Main.h"
#include "app/Registry.h"
#include "app/StopSignals.h"
#include "calc/CalcLoader.h"
#include "dialogs/FOpenDlg.h"
#include "vcl/Application.h"
#include "vcl/Exception.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QRegularExpression>
#include <cstdio>
#include <optional>
#include <unistd.h>

#ifndef MW_VERSION
#define MW_VERSION "0"
#endif

namespace {

const QString Program = QStringLiteral("mailwright");

bool StopSignal = false;

void Print(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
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
               "  --help            показать эту справку и выйти\n"
               "  --version         показать версию и выйти\n"
               "\n"
               "Задание без окна пишет ход работы в стандартный поток ошибок, а по\n"
               "окончании выводит «N конвертов → <выходная книга>». Код выхода 0 при\n"
               "успехе, 1 при ошибке задания, 2 при неверных параметрах.\n")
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

    void Show(qint64 done, qint64 total)
    {
        if (total <= 0 || done == shownDone_)
            return;
        const QString text = QStringLiteral("Конверт %1 из %2").arg(done).arg(total);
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

// The batch job on forms that are made but never shown. Every error box
// text, and every error that would reach one, becomes the failure.
int RunJob(const TCommandLine& line)
{
    QString failure;
    SetErrorBoxHook([&failure](const QString& text) {
        if (failure.isEmpty())
            failure = text;
    });
    TProgress progress;
    auto fail = [&](QString text) {
        progress.Close();
        // The error box breaks lines at a carriage return too; a terminal
        // would write the next line over the first.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
        Print(stderr, text + u'\n');
        return 1;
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
    CreateForms(LoadCalcChannel(calc));
    if (!failure.isEmpty())
        return fail(failure);
    if (MainForm->FAddrBook.isEmpty())
        return fail(QStringLiteral("В настройках не выбрана книга адресов: выберите её в окне Mailwright."));

    if (line.Sender)
        MainForm->EditSNumbRow->setText(QString::number(*line.Sender));
    if (line.From)
        MainForm->EditCntBeg->setText(QString::number(*line.From));
    if (line.To)
        MainForm->EditCntEnd->setText(QString::number(*line.To));
    // The window ignores a run with rows that are no numbers; unattended,
    // that would look like success.
    const std::optional<int> first = RowNumber(MainForm->EditCntBeg);
    const std::optional<int> last = RowNumber(MainForm->EditCntEnd);
    if (!first || !last)
        return fail(QStringLiteral("Строки получателей «%1» — «%2» не числа.")
                        .arg(MainForm->EditCntBeg->text(), MainForm->EditCntEnd->text()));

    qint64 envelopes = qMax<qint64>(0, qint64(*last) - *first + 1);
    // Known before the connect, which would already replace an earlier output.
    if (const QString limit = MainForm->OutputRowsLimit(envelopes); !limit.isEmpty())
        return fail(limit);
    MainForm->OnRunProgress = [&](qint64 done, qint64 total) {
        progress.Show(done, total);
        envelopes = total;
    };

    const QString output = FOpenDialog->EditOut->text();
    // Ctrl+C or a termination request stops the run after the current
    // envelope, as Esc does in the window; what is done is saved.
    // A second one ends the program at once (the office ends with it).
    std::optional<TStopSignals> stops(std::in_place, [] {
        StopSignal = true;
        if (MainForm)
            MainForm->StopRun();
    });

    bool failed = false;
    try {
        MainForm->SbConnecClick();
        if (failure.isEmpty() && !StopSignal)
            MainForm->SbRunClick();
    } catch (const Exception& error) {
        failed = true;
        failure = ErrorBoxText(error.Message);
    } catch (const std::exception& error) {
        failed = true;
        failure = ErrorBoxText(QString::fromLocal8Bit(error.what()));
    }
    // A run that stopped early says so in the status bar.
    const QString status = MainForm->StatusText();
    const bool stopped = status.startsWith(u"Остановлено");
    FreeForms();   // ends the office
    stops.reset();
    if (failed || stopped || !failure.isEmpty() || StopSignal) {
        QStringList lines;
        if (!failure.isEmpty())
            lines << failure;
        if (stopped)
            lines << status;
        else if (lines.isEmpty())
            lines << QStringLiteral("Остановлено.");
        return fail(lines.join(u'\n'));
    }
    progress.Close();
    Print(stdout, QStringLiteral("%1 конвертов → %2\n").arg(envelopes).arg(output));
    return 0;
}

// The parser's error in Russian. It tells only an unknown option, a missing
// value and a value given to an option without one, each naming the option
// as typed; its own texts are English.
QString ParseErrorText(const QCommandLineParser& parser)
{
    if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty())
        return QStringLiteral("неизвестный параметр «%1%2»")
            .arg(unknown.first().size() > 1 ? QStringLiteral("--") : QStringLiteral("-"), unknown.first());
    static const QRegularExpression missing(QStringLiteral("^Missing value after '(.*)'\\.$"));
    static const QRegularExpression unexpected(QStringLiteral("^Unexpected value after '(.*)'\\.$"));
    const QString text = parser.errorText();
    if (const QRegularExpressionMatch m = missing.match(text); m.hasMatch())
        return QStringLiteral("у параметра «%1» нет значения").arg(m.captured(1));
    if (const QRegularExpressionMatch m = unexpected.match(text); m.hasMatch())
        return QStringLiteral("параметр «%1» не принимает значения").arg(m.captured(1));
    return QStringLiteral("неверные параметры (%1)").arg(text);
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
    const QCommandLineOption help(QStringLiteral("help"));
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOptions({run, settings, from, to, sender, help, version});

    if (!parser.parse(arguments)) {
        line.ExitCode = UsageError(ParseErrorText(parser));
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
    const std::pair<const QCommandLineOption*, std::optional<int>*> rows[] = {
        {&from, &line.From}, {&to, &line.To}, {&sender, &line.Sender}};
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
    if (!line.Run && (line.From || line.To || line.Sender))
        line.ExitCode = UsageError(QStringLiteral("--from, --to и --sender действуют только вместе с --run"));
    return line;
}

int RunBatch(const TCommandLine& line, int& argc, char** argv)
{
    // No window is ever shown, and none needs a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int code = 1;
    {
        TApplication app(argc, argv);
        code = RunJob(line);
        FreeForms();   // ends the run's office
    }
    return code;
}
