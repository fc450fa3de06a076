// The job benchmark: the real connect and run through the main window on a
// real LibreOffice Calc, for generated address workbooks of 100, 1,000 and
// 10,000 recipients (or the counts given as arguments).
//
//   QT_QPA_PLATFORM=offscreen build/bench/job_bench [--profile] [--floor] [--repeat=N] [--turns] [--windows | --beside | --parts] [--cores=N]
//                                                   [count[:xls|xlsx|ods|pdf][:hl|win|beside|parts] …]
//
// For each count it prints the connect time, the run time (connect
// excluded), envelopes per second with and without the connect, the cost
// per envelope, the CPU time of Mailwright and of the offices during the
// run (the job's office and every helper office it started, e.g. for a PDF
// in parts), the peak resident memory of Mailwright (VmHWM) and of the
// offices (the most they held together, sampled every 100 ms, or the job's
// office's own peak if higher), Mailwright's resident memory once the job,
// its window and its link are gone ("Mw end": it stays level from job to
// job in one process) and how much of that malloc counts as allocated
// ("Mw heap": the rest is free memory the allocator holds, and the
// libraries' code and data), and the progress:
// the status bar's texts during the run, the longest time between two
// envelopes handed over, and the tail after the last (the office carrying out
// what is deferred, the save). Outputs of up
// to 5,041 envelopes are .xls (what that format holds), longer ones .xlsx,
// unless the count names its format.
// --profile adds, per count, the run's time by kind of request.
// --floor also builds the same output the cheapest known way over UNO
// directly (JobFloor.h) on an office of its own, checks that both files
// hold the same, and prints the floor's time and the run's ratio to it
// (with --profile, the floor's time by step too). Without counts it runs
// 1,000 (.xls), 5,000 (.xls), 10,000 (.xlsx) and 10,000 (.ods).
// --repeat=N runs each count N times in a row and then prints the medians.
// --windows runs the job on an office with windows (drawn off screen), as on
// a desktop, instead of a headless one; the floor stays headless.
// --beside runs each count headless and then with windows, one after the
// other, and prints the ratio of the two (with --repeat, of the medians and
// the median of the ratios of each pair). --parts does the same for a PDF
// exported in one piece by the job's office and in parts by several.
// A count's own mode (after its format) stands for the option for it alone:
// hl headless, win with windows, beside both, parts in one piece and in parts.
// --turns with --repeat runs the whole list N times over (the contenders
// take turns) instead of each count N times in a row.
// After the jobs it prints, for each count run as both a headless PDF and
// .ods, the PDF's time over the .ods's (medians and each round), and
// Mailwright's memory job by job: the peak during each, what it holds after
// it and of that the heap, so that a growth from job to job shows.
// --cores=N runs the job (its offices included) on the first N cores.
// The peak memory is that of the connect and the run: the bench's own
// making of the address workbooks before is not counted.
#include "E2eJob.h"
#include "JobFloor.h"
#include "XlsReader.h"

#include "base/Exception.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStatusBar>

#include <algorithm>
#include <malloc.h>
#include <optional>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int XlsEnvelopes = 5041;   // 65,536 rows / 13

// Sender in row 2, recipients in rows 3 .. count + 2.
QList<QStringList> AddressRows(int count)
{
    static const QStringList surnames{"Иванов", "Петрова", "Сидоров", "Кузнецова", "Смирнов", "Волкова", "Соколов",
                                      "Морозова", "Лебедев", "Новикова", "Козлов", "Фёдорова"};
    static const QStringList names{"Иван", "Мария", "Алексей", "Ольга", "Дмитрий", "Анна", "Пётр", "Елена"};
    static const QStringList cities{"Москва", "Санкт-Петербург", "Тверь", "Казань", "Самара", "Воронеж", "Иркутск"};
    static const QStringList regions{"", "Тверская обл.", "Республика Татарстан", "Самарская обл.", "Воронежская обл."};
    QList<QStringList> rows{{"Фамилия", "Имя", "Отчество", "Организация", "Должность", "Улица", "Дом", "Квартира",
                             "Город", "Область", "Индекс", "Примечание"},
                            {"", "", "", "ООО «Бриндлком»", "", "ул. Мясницкая", "24/7", "", "Москва", "", "101000",
                             "отправитель"}};
    for (int i = 0; i < count; ++i) {
        const bool organisation = i % 5 == 0;
        rows.append({surnames[i % surnames.size()] + QString::number(i + 1), names[i % names.size()],
                     i % 3 ? QStringLiteral("Петрович") : QString(),
                     organisation ? QStringLiteral("АО «Завод № %1»").arg(i % 97 + 1) : QString(),
                     organisation ? QStringLiteral("директор") : QString(),
                     QStringLiteral("ул. Садовая-%1").arg(i % 40 + 1),
                     QStringLiteral("%1/%2").arg(i % 200 + 1).arg(i % 7 + 1),
                     i % 11 ? QString::number(i % 150 + 1) : QStringLiteral("Нет"), cities[i % cities.size()],
                     regions[i % regions.size()], QString::number(101000 + (i * 7919) % 800000),
                     i % 13 ? QString() : QStringLiteral("лично")});
    }
    return rows;
}

// User and system CPU time of a process in seconds (0: this one).
double CpuSeconds(qint64 pid)
{
    QFile stat(pid == 0 ? QStringLiteral("/proc/self/stat") : QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // Fields after the name start at "state" (field 3): utime is 14, stime 15.
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
}

// CPU time in seconds of this process's children that have ended and were
// waited for (the job's helper offices, pdfunite).
double EndedChildrenCpuSeconds()
{
    rusage usage{};
    if (getrusage(RUSAGE_CHILDREN, &usage) != 0)
        return 0;
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The resident memory of this process's children together, in KiB.
qint64 ChildrenResidentKiB()
{
    const QByteArray self = QByteArray::number(getpid());
    qint64 sum = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!entry[0].isDigit())
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // After the name: state, ppid.
        if (line.mid(line.lastIndexOf(')') + 2).split(' ').value(1) == self)
            sum += std::max<qint64>(0, ResidentMemoryKiB(entry.toLongLong()));
    }
    return sum;
}

// While it lives, the highest sum of the children's resident memory seen
// (every 100 ms): the job's office and its helpers at once.
class TChildrenPeak
{
public:
    TChildrenPeak()
        : thread_([this] {
              std::unique_lock lock(mutex_);
              while (!stop_) {
                  lock.unlock();
                  const qint64 now = ChildrenResidentKiB();
                  lock.lock();
                  peak_ = std::max(peak_, now);
                  wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; });
              }
          })
    {
    }
    ~TChildrenPeak() { Stop(); }
    qint64 Stop()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
        return peak_;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    qint64 peak_ = 0;
    std::thread thread_;
};

// With --profile: a channel in front of the Calc channel that waits for each
// answer itself and adds up the time by kind of request (commands by name).
// The link waits for every answer before it goes on, so the sums are where
// the run's time goes, as seen from Mailwright.
class TTimingChannel : public TChannel
{
public:
    explicit TTimingChannel(std::unique_ptr<TChannel> inner) : inner_(std::move(inner)) {}

    bool Connected() const override { return inner_->Connected(); }
    TAnswer<TLaunch> Connect(const QString& exeName) override { return Timed(u"connect", inner_->Connect(exeName)); }
    TAnswer<TTake> Execute(const QString& command, bool awaitCompletion) override
    {
        const qsizetype bracket = command.indexOf(u'(');
        return Timed(command.left(bracket < 0 ? command.size() : bracket), inner_->Execute(command, awaitCompletion));
    }
    TAnswer<TStatus> Status() override { return Timed(u"status", inner_->Status()); }
    TAnswer<TStatus> CarryOut() override { return Timed(u"carry out", inner_->CarryOut()); }
    TAnswer<TStatus> CarryOn() override { return Timed(u"carry on", inner_->CarryOn()); }
    TAnswer<TCellAnswer> Cell(int row, int column) override { return Timed(u"cell read", inner_->Cell(row, column)); }
    void EndOperation() override { inner_->EndOperation(); }
    bool OfficeEnded() const override { return inner_->OfficeEnded(); }
    void CancelStores(bool cancel) override { inner_->CancelStores(cancel); }
    quint64 StoresLanded() const override { return inner_->StoresLanded(); }
    bool Working() override { return inner_->Working(); }
    TAnswer<TFileHold> ReleaseFile(const QString& path) override { return Timed(u"release", inner_->ReleaseFile(path)); }
    TAnswer<TEnvelopeView> ViewEnvelope(const QString& patternPath, const std::vector<TEnvelopeText>& texts,
                                        bool picture) override
    {
        return Timed(u"view", inner_->ViewEnvelope(patternPath, texts, picture));
    }
    TAnswer<TFits> MeasureTexts(const QString& patternPath, const std::vector<TEnvelopeText>& texts) override
    {
        return Timed(u"measure", inner_->MeasureTexts(patternPath, texts));
    }
    bool UserCanQuit() const override { return inner_->UserCanQuit(); }
    void Disconnect() override { inner_->Disconnect(); }

    void Reset() { sums_.clear(); }
    // runSeconds: the run's time; what the waits leave of it is Mailwright's own work.
    void Print(double runSeconds) const
    {
        double total = 0;
        int requests = 0;
        for (const auto& [kind, sum] : sums_.asKeyValueRange()) {
            total += sum.Seconds;
            requests += sum.Count;
        }
        std::printf("           own work     %8d requests  %7.3f s  (the run less the waits), %5.2f us per request\n",
                    requests, runSeconds - total, 1e6 * (runSeconds - total) / std::max(requests, 1));
        for (const auto& [kind, sum] : sums_.asKeyValueRange())
            std::printf("           %-12s %8d requests  %7.3f s  %5.1f %%  %7.3f ms each, longest %7.1f ms\n",
                        qPrintable(kind), sum.Count, sum.Seconds, 100 * sum.Seconds / total,
                        1000 * sum.Seconds / sum.Count, 1000 * sum.Longest);
    }

private:
    struct TSum
    {
        int Count = 0;
        double Seconds = 0;
        double Longest = 0;
    };
    template <class T>
    TAnswer<T> Timed(QStringView kind, TAnswer<T> answer)
    {
        QElapsedTimer clock;
        clock.start();
        if (answer.valid())
            answer.wait_for(std::chrono::hours(1));
        TSum& sum = sums_[kind.toString()];
        const double seconds = clock.nsecsElapsed() / 1e9;
        ++sum.Count;
        sum.Seconds += seconds;
        sum.Longest = std::max(sum.Longest, seconds);
        // Handed on as an answer again, value or exception alike.
        try {
            return Answered(answer.get());
        } catch (...) {
            std::promise<T> promise;
            promise.set_exception(std::current_exception());
            return promise.get_future();
        }
    }

    std::unique_ptr<TChannel> inner_;
    QMap<QString, TSum> sums_;
};

struct TFigures
{
    int Count = 0;
    bool Windows = false;
    bool OnePiece = false;
    QString Output;
    double ConnectS = 0, RunS = 0, MwCpuS = 0, OfficeCpuS = 0;
    qint64 MwPeakKiB = 0, OfficePeakKiB = 0;
    qint64 MwAfterKiB = 0;   // resident after the job, its windows and link gone
    qint64 MwHeapKiB = 0;    // of it, allocated and not freed (malloc's count)
    bool Checked = false;
    double FloorS = -1;   // < 0: not built
    QString FloorDiffers;
    int Updates = 0;          // status bar texts shown during the run
    double LongestGapMs = 0;  // the longest time between two envelopes handed over
    double TailS = 0;         // from the last one handed over to the run's end
};

void Print(const TFigures& f)
{
    std::printf("%7d  %-5s  %-4s  %7.2f  %7.2f  %8.0f  %8.0f  %7.3f  %7.2f  %7.2f  %8.0f  %8.0f", f.Count,
                qPrintable(QFileInfo(f.Output).suffix()), f.Windows ? "win" : f.OnePiece ? "1pc" : "hl", f.ConnectS, f.RunS, f.Count / f.RunS,
                f.Count / (f.ConnectS + f.RunS), 1000.0 * f.RunS / f.Count, f.MwCpuS, f.OfficeCpuS,
                f.MwPeakKiB / 1024.0, f.OfficePeakKiB / 1024.0);
    std::printf("  %6.0f  %7.1f  %6d  %6.0f  %6.2f", f.MwAfterKiB / 1024.0, f.MwHeapKiB / 1024.0, f.Updates, f.LongestGapMs, f.TailS);
    if (f.FloorS >= 0)
        std::printf("  %7.2f  %6.2f", f.FloorS, f.RunS / f.FloorS);
    std::printf("  %s%s\n", f.Checked ? "ok" : "OUTPUT WRONG",
                f.FloorDiffers.isEmpty() ? "" : qPrintable(QStringLiteral(" (floor differs: %1)").arg(f.FloorDiffers)));
    std::fflush(stdout);
}

// The text of an .ods file's cells (content.xml), for a check of the last envelope.
QString OdsContent(const QString& path)
{
    return QString::fromUtf8(TXlsxReader::ZipMember(path, QStringLiteral("content.xml")));
}

// The number of pages of a PDF (pdfinfo), and the text of one page (pdftotext).
int PdfPages(const QString& path)
{
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {path});
    info.waitForFinished(60000);
    for (const QByteArray& line : info.readAllStandardOutput().split('\n'))
        if (line.startsWith("Pages:"))
            return line.mid(6).trimmed().toInt();
    return -1;
}

QString PdfPageText(const QString& path, int page)
{
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"), QString::number(page), path, QStringLiteral("-")});
    text.waitForFinished(60000);
    return QString::fromUtf8(text.readAllStandardOutput());
}

// Whether the floor's file holds what the job's holds: every cell's text and,
// in .xlsx, every row's height and the merged ranges (empty: the same).
QString Differences(const QString& job, const QString& floor)
{
    if (QFileInfo(job).suffix() == u"ods")
        return {};   // compared by the last envelope only
    const auto a = ReadSheet(job), b = ReadSheet(floor);
    if (!a->Ok() || !b->Ok())
        return QStringLiteral("unreadable: %1 %2").arg(a->Error(), b->Error());
    if (a->RowCount() != b->RowCount() || a->ColumnCount() != b->ColumnCount())
        return QStringLiteral("size %1x%2 vs %3x%4").arg(a->RowCount()).arg(a->ColumnCount()).arg(b->RowCount()).arg(b->ColumnCount());
    for (int r = 1; r <= a->RowCount(); ++r)
        for (int c = 1; c <= a->ColumnCount(); ++c)
            if (a->Text(r, c) != b->Text(r, c))
                return QStringLiteral("R%1C%2 \"%3\" vs \"%4\"").arg(r).arg(c).arg(a->Text(r, c), b->Text(r, c));
    if (const auto* x = dynamic_cast<const TXlsxReader*>(a.get())) {
        const auto* y = dynamic_cast<const TXlsxReader*>(b.get());
        for (int r = 1; r <= a->RowCount(); ++r)
            if (qAbs(x->RowHeight(r) - y->RowHeight(r)) > 0.06)
                return QStringLiteral("row %1 height %2 vs %3").arg(r).arg(x->RowHeight(r)).arg(y->RowHeight(r));
        QList<TXlsxRange> m = x->Merges(), n = y->Merges();
        std::sort(m.begin(), m.end());
        std::sort(n.begin(), n.end());
        if (m != n)
            return QStringLiteral("merged ranges (%1 vs %2)").arg(m.size()).arg(n.size());
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    TApplication app(argc, argv);
    QTemporaryDir tmp;
    // MW_BENCH_KEEP=1 keeps the workbooks and outputs for a look afterwards.
    tmp.setAutoRemove(qEnvironmentVariableIsEmpty("MW_BENCH_KEEP"));
    UseTemporarySettings(tmp);

    // How a count is run: headless, with windows, both (beside), or a PDF
    // in one piece and in parts.
    enum class TMode { Default, Headless, Windows, Beside, Parts };
    struct TCount
    {
        int Count;
        QString Format;   // "": by the count
        TMode Mode;
    };
    QList<TCount> runs;
    bool profile = false, floor = false, windows = false, beside = false, parts = false, turns = false;
    int cores = 0;
    int repeat = 1;
    for (const QString& argument : app.arguments().mid(1)) {
        if (argument == u"--profile")
            profile = true;
        else if (argument.startsWith(u"--repeat="))
            repeat = std::max(1, argument.mid(9).toInt());
        else if (argument == u"--floor")
            floor = true;
        else if (argument == u"--windows")
            windows = true;
        else if (argument == u"--beside")
            beside = true;
        else if (argument == u"--parts")
            parts = true;
        else if (argument.startsWith(u"--cores="))
            cores = argument.mid(8).toInt();
        else if (argument == u"--turns")
            turns = true;
        else if (const int n = argument.section(u':', 0, 0).toInt(); n > 0) {
            TCount count{n, QString(), TMode::Default};
            for (const QString& word : argument.toLower().split(u':').mid(1)) {
                if (word == u"hl")
                    count.Mode = TMode::Headless;
                else if (word == u"win")
                    count.Mode = TMode::Windows;
                else if (word == u"beside")
                    count.Mode = TMode::Beside;
                else if (word == u"parts")
                    count.Mode = TMode::Parts;
                else
                    count.Format = word;
            }
            runs.append(count);
        } else {
            std::fprintf(stderr, "unknown argument %s\n", qPrintable(argument));
            return 2;
        }
    }
    if (runs.isEmpty() && floor)
        runs = {{1000, "xls", TMode::Default}, {5000, "xls", TMode::Default}, {10000, "xlsx", TMode::Default},
                {10000, "ods", TMode::Default}};
    if (runs.isEmpty())
        runs = {{100, "", TMode::Default}, {1000, "", TMode::Default}, {10000, "", TMode::Default}};
    for (TCount& count : runs)
        if (count.Mode == TMode::Default)
            count.Mode = parts ? TMode::Parts : beside ? TMode::Beside : windows ? TMode::Windows : TMode::Headless;
    const bool anyWindows = std::any_of(runs.begin(), runs.end(), [](const TCount& c) {
        return c.Mode == TMode::Windows || c.Mode == TMode::Beside;
    });
    // Each count again right after itself: the runs of one count side by
    // side (beside: headless and with windows in turn); with --turns the
    // whole list again instead, so that the contenders take turns.
    struct TRun
    {
        int Count;
        QString Format;
        bool Windows;
        bool OnePiece;
        int Round;
        int Pair;   // 0: none; 1, 2: the first and second of a pair
        bool Beside;   // the pair: headless and with windows (else in one piece and in parts)
    };
    QList<TRun> repeated;
    const auto add = [&](const TCount& c, int round) {
        const bool pair = c.Mode == TMode::Parts || c.Mode == TMode::Beside;
        if (c.Mode == TMode::Parts)
            repeated.append({c.Count, c.Format, false, true, round, 1, false});
        if (c.Mode != TMode::Windows)
            repeated.append({c.Count, c.Format, false, false, round, pair ? c.Mode == TMode::Parts ? 2 : 1 : 0, !(c.Mode == TMode::Parts)});
        if (c.Mode == TMode::Windows || c.Mode == TMode::Beside)
            repeated.append({c.Count, c.Format, true, false, round, pair ? 2 : 0, true});
    };
    if (turns)
        for (int k = 0; k < repeat; ++k)
            for (const TCount& c : runs)
                add(c, k);
    else
        for (const TCount& c : runs)
            for (int k = 0; k < repeat; ++k)
                add(c, k);
    if (cores > 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c = 0; c < cores; ++c)
            CPU_SET(c, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0)
            std::fprintf(stderr, "cannot run on %d cores\n", cores);
    }
    // Run and floor seconds by count and format, for the medians.
    QMap<QString, QList<std::pair<double, double>>> measured;
    QList<int> counts;
    for (const TCount& c : runs)
        if (!counts.contains(c.Count))
            counts.append(c.Count);
    // Headless and windowed seconds of each pair, by count and format.
    QMap<QString, QList<std::pair<double, double>>> pairs;

    QString samples = qEnvironmentVariable("MW_SAMPLES_DIR");
    if (samples.isEmpty())
        samples = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../samples"));
    const QString pattern = tmp.filePath(QStringLiteral("Шаблон конверта.xls"));
    if (!QFile::copy(QDir(samples).filePath(QStringLiteral("Шаблон конверта.xls")), pattern)) {
        std::fprintf(stderr, "no sample template in %s (build the samples target)\n", qPrintable(samples));
        return 1;
    }

    // The address workbooks, as .xlsx made by a separate office.
    std::fprintf(stderr, "making address workbooks …\n");
    QStringList sources;
    QHash<int, QStringList> lastRows;
    for (const int n : counts) {
        const QString source = tmp.filePath(QStringLiteral("Адреса%1.fods").arg(n));
        const QList<QStringList> rows = AddressRows(n);
        lastRows.insert(n, rows.last());
        QString error;
        if (!WriteFods(source, rows, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        sources.append(source);
    }
    QString error;
    if (!ConvertWorkbook(sources, QStringLiteral("xlsx"), tmp.path(), tmp.filePath(QStringLiteral("convert-profile")),
                         &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    TPrivateOffice office;
    std::optional<TWindowedOffice> windowed;
    if (anyWindows)
        windowed.emplace(office);
    QString failure;
    SetErrorBoxHook([&](const QString& text) { failure = text; });

    std::printf("  count  fmt   mode  connect      run    run/s    all/s   ms/env   Mw cpu   LO cpu   Mw MiB   LO MiB"
                "  Mw end  Mw heap     upd  gap ms    tail%s\n",
                floor ? "    floor   ratio" : "");
    int exitCode = 0;
    double headlessS = -1;   // of the pair's first run (headless, or in one piece)
    // Mailwright's memory over the jobs of this process, in their order.
    struct TMemory
    {
        QString Job;
        qint64 PeakKiB, AfterKiB, HeapKiB;
    };
    QList<TMemory> memory;
    // A PDF's and an .ods's headless seconds by count, by round.
    QMap<int, QMap<int, std::pair<double, double>>> pdfOds;
    for (const auto& [n, format, withWindows, onePiece, round, pair, besidePair] : repeated) {
        TFigures f;
        f.Count = n;
        f.Windows = withWindows;
        f.OnePiece = onePiece;
        TCalcSettings jobSettings = withWindows ? windowed->Settings() : office.Settings();
        if (onePiece)
            jobSettings.PdfParts = 1;
        const QString addr = tmp.filePath(QStringLiteral("Адреса%1.xlsx").arg(n));
        const QString suffix = !format.isEmpty() ? format : n <= XlsEnvelopes ? QStringLiteral("xls") : QStringLiteral("xlsx");
        // An office with windows that was ended leaves its lock beside its
        // output: the headless runs write files of their own.
        f.Output = tmp.filePath(QStringLiteral("Конверты%1%2.%3").arg(n).arg(withWindows ? "-окна" : "").arg(suffix));
        try {
            auto channel = MakeCalcChannel(jobSettings);
            TTimingChannel* timing = nullptr;
            if (profile) {
                auto timed = std::make_unique<TTimingChannel>(std::move(channel));
                timing = timed.get();
                channel = std::move(timed);
            }
            TJobForms forms(std::move(channel));
            forms.SetPaths(pattern, addr, f.Output);
            forms.SetCaptions(SampleCaptions);
            forms.SetRows(2, 3, n + 2);

            // The peak memory from here on (a kernel's own reset of VmHWM).
            // The heap the bench freed (the address workbooks' rows made
            // above, 23 MB for 50,000) goes back to the system first: kept,
            // it would count as the job's.
            malloc_trim(0);
            if (QFile clear(QStringLiteral("/proc/self/clear_refs")); clear.open(QIODevice::WriteOnly))
                clear.write("5");
            QElapsedTimer clock;
            clock.start();
            forms.Form().SbConnecClick();
            f.ConnectS = clock.nsecsElapsed() / 1e9;

            if (timing)
                timing->Reset();
            const qint64 pid = ProcessesWith(jobSettings.PipeName).value(0, -1);
            // The offices' CPU: the job's office, and every helper office
            // that ended during the run; their memory: the most all held at once.
            const double mwCpu = CpuSeconds(0), officeCpu = CpuSeconds(pid), endedCpu = EndedChildrenCpuSeconds();
            TChildrenPeak offices;
            // The progress the user sees: the status bar's texts, and the
            // longest time between two envelopes handed over. What follows
            // the last one (the office carrying out what is deferred, the
            // save) is the run's tail.
            QElapsedTimer sinceUpdate;
            const auto update = QObject::connect(forms.Form().StatusBar, &QStatusBar::messageChanged,
                                                 [&] { ++f.Updates; });
            bool handedOver = false;
            forms.Form().OnRunProgress = [&](qint64 done, qint64 total) {
                if (handedOver || !sinceUpdate.isValid())
                    return;
                f.LongestGapMs = std::max(f.LongestGapMs, sinceUpdate.nsecsElapsed() / 1e6);
                sinceUpdate.restart();
                handedOver = done == total;
            };
            clock.restart();
            sinceUpdate.start();
            forms.Form().SbRunClick();
            f.RunS = clock.nsecsElapsed() / 1e9;
            f.TailS = sinceUpdate.nsecsElapsed() / 1e9;
            QObject::disconnect(update);
            f.MwCpuS = CpuSeconds(0) - mwCpu;
            f.OfficeCpuS = CpuSeconds(pid) - officeCpu + EndedChildrenCpuSeconds() - endedCpu;
            f.MwPeakKiB = PeakMemoryKiB();
            f.OfficePeakKiB = std::max(PeakMemoryKiB(pid), offices.Stop());
            if (timing)
                timing->Print(f.RunS);
        } catch (const Exception& e) {
            failure = e.Message;
        }
        if (!failure.isEmpty()) {
            std::printf("%7d  failed: %s\n", n, qPrintable(failure));
            failure.clear();
            exitCode = 1;
            office.EndAll();
            continue;
        }
        office.EndAll();
        f.MwAfterKiB = ResidentMemoryKiB();
        const struct mallinfo2 heap = mallinfo2();
        f.MwHeapKiB = qint64((heap.uordblks + heap.hblkhd) / 1024);
        // The last envelope is on disk with its recipient.
        const QString expected = QStringLiteral("%1, %2").arg(lastRows[n].value(0), lastRows[n].value(1));
        const auto lastEnvelopeIn = [&](const QString& path) {
            if (QFileInfo(path).suffix() == u"pdf")
                return PdfPages(path) == n && PdfPageText(path, n).contains(lastRows[n].value(0))
                       && PdfPageText(path, 1).contains(u"ООО «Бриндлком»");
            if (QFileInfo(path).suffix() == u"ods")
                return OdsContent(path).contains(expected) && OdsContent(path).contains(u"ООО «Бриндлком»");
            const auto output = ReadSheet(path);
            const int b = 1 + (n - 1) * 13;
            return output->Ok() && output->Text(b + 5, 6).startsWith(expected) && output->Text(b, 2) == u"ООО «Бриндлком»";
        };
        f.Checked = lastEnvelopeIn(f.Output);
        if (floor) {
            const QString floorOut = tmp.filePath(QStringLiteral("Пол%1.%2").arg(n).arg(suffix));
            calc::TOffice floorOffice;
            calc::TOfficeOptions options;
            options.PipeName = office.Settings().PipeName;
            options.ProfileDir = office.Settings().ProfileDir;
            options.Headless = true;
            try {
                if (!floorOffice.Connect({office.Settings().Program}, options, [] {}).Ok)
                    throw std::runtime_error("no office");
                const double cpu = CpuSeconds(0), officeCpu = CpuSeconds(floorOffice.Pid());
                // An office with windows keeps the job's workbooks open (and
                // locked), as a user's would: the floor reads copies then.
                QString floorPattern = pattern, floorAddr = addr;
                if (withWindows) {
                    floorPattern = tmp.filePath(QStringLiteral("Шаблон пола.xls"));
                    floorAddr = tmp.filePath(QStringLiteral("Адреса пола%1.xlsx").arg(n));
                    QFile::remove(floorPattern);
                    QFile::remove(floorAddr);
                    if (!QFile::copy(pattern, floorPattern) || !QFile::copy(addr, floorAddr))
                        throw std::runtime_error("no copies for the floor");
                }
                const floorjob::TFloorTimes t =
                    floorjob::BuildFloor(floorOffice, floorPattern, floorAddr, floorOut, SampleCaptions, 2, 3, n);
                if (profile)
                    std::printf("           floor: cpu of the bench %.2f s, of the office %.2f s (loads included)\n",
                                CpuSeconds(0) - cpu, CpuSeconds(floorOffice.Pid()) - officeCpu);
                f.FloorS = t.TotalS();
                if (profile)
                    std::printf("           floor: read %.3f s, %d used-column copies %.3f s, %d height dispatches %.3f s, "
                                "%d whole-row copies %.3f s, cells %.3f s, settings back %.3f s, page breaks %.3f s, store %.3f s (load %.3f s, not counted)\n",
                                t.ReadS, t.CheapCopies, t.CopyS, t.HeightDispatches, t.HeightS, t.RowCopies, t.RowCopyS,
                                t.CellsS, t.BackS, t.BreaksS, t.StoreS, t.LoadS);
                floorOffice.Terminate();
                floorOffice.Reap(std::chrono::milliseconds(2000));
                f.FloorDiffers = lastEnvelopeIn(floorOut) ? Differences(f.Output, floorOut) : QStringLiteral("last envelope");
            } catch (const std::exception& e) {
                f.FloorDiffers = QString::fromUtf8(e.what());
            } catch (const css::uno::Exception& e) {
                f.FloorDiffers = calc::FromU(e.Message);
            }
            office.EndAll();
            if (!f.FloorDiffers.isEmpty())
                exitCode = 1;
        }
        if (!f.Checked)
            exitCode = 1;
        Print(f);
        const QString mode = withWindows ? QStringLiteral("win") : onePiece ? QStringLiteral("1pc") : QStringLiteral("hl ");
        measured[QStringLiteral("%1 %2 %3").arg(n, 7).arg(suffix, -5).arg(mode)].append({f.RunS, f.FloorS});
        memory.append({QStringLiteral("%1 %2 %3").arg(n).arg(suffix, mode.trimmed()), f.MwPeakKiB, f.MwAfterKiB, f.MwHeapKiB});
        if (!withWindows && !onePiece && f.Checked && (suffix == u"pdf" || suffix == u"ods")) {
            auto& [pdfS, odsS] = pdfOds[n][round];
            (suffix == u"pdf" ? pdfS : odsS) = f.RunS;
        }
        if (pair == 1)
            headlessS = f.Checked ? f.RunS : -1;
        else if (pair == 2 && headlessS > 0 && f.Checked) {
            std::printf("%7d  %-5s  %s %5.2f\n", n, qPrintable(suffix), besidePair ? "with windows / headless" : "in parts / in one piece",
                        f.RunS / headlessS);
            pairs[QStringLiteral("%1 %2  %3").arg(n, 7).arg(suffix, -5).arg(besidePair ? "with windows / headless" : "in parts / in one piece")]
                .append({headlessS, f.RunS});
        }
    }
    const auto median = [](QList<double> v) {
        std::sort(v.begin(), v.end());
        return v.isEmpty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    if (repeat > 1) {
        // Medians of each count's runs, and the median of their ratios.
        std::printf("medians of %d:\n", repeat);
        for (const auto& [key, list] : measured.asKeyValueRange()) {
            QList<double> run, fl, ratio;
            for (const auto& [r, f] : list) {
                run.append(r);
                fl.append(f);
                if (f > 0)
                    ratio.append(r / f);
            }
            std::printf("%s  run %7.2f", qPrintable(key), median(run));
            if (floor)
                std::printf("  floor %7.2f  ratio %5.2f", median(fl), median(ratio));
            std::printf("\n");
        }
        for (const auto& [key, list] : pairs.asKeyValueRange()) {
            QList<double> h, w, ratio;
            for (const auto& [a, b] : list) {
                h.append(a);
                w.append(b);
                ratio.append(b / a);
            }
            std::printf("%s: medians %7.2f / %7.2f = %5.2f, median of the pairs' ratios %5.2f\n", qPrintable(key), median(w),
                        median(h), median(w) / median(h), median(ratio));
        }
    }
    // A PDF against the same job into .ods, round by round (headless).
    for (const auto& [n, rounds] : pdfOds.asKeyValueRange()) {
        QList<double> pdf, ods, ratio;
        QString each;
        for (const auto& [p, o] : rounds) {
            if (p > 0)
                pdf.append(p);
            if (o > 0)
                ods.append(o);
            if (p > 0 && o > 0) {
                ratio.append(p / o);
                each += QStringLiteral(" %1").arg(p / o, 0, 'f', 2);
            }
        }
        if (!ratio.isEmpty())
            std::printf("%7d  pdf / ods: medians %7.2f / %7.2f = %5.2f, each round's ratio%s\n", n, median(pdf), median(ods),
                        median(pdf) / median(ods), qPrintable(each));
    }
    // Mailwright's own memory from job to job in this one process: the
    // peak during each job, what it holds after it, and of that what is
    // allocated (the rest is the allocator's and the libraries').
    if (memory.size() > 1) {
        std::printf("Mailwright's memory, job by job (MiB, peak / after / heap):\n");
        for (const TMemory& m : memory)
            std::printf("  %-16s %6.0f / %4.0f / %5.1f\n", qPrintable(m.Job), m.PeakKiB / 1024.0, m.AfterKiB / 1024.0, m.HeapKiB / 1024.0);
        const auto [least, most] = std::minmax_element(memory.begin() + 1, memory.end(),
                                                       [](const TMemory& a, const TMemory& b) { return a.AfterKiB < b.AfterKiB; });
        std::printf("after the first job: after %.0f..%.0f MiB, heap %.1f -> %.1f MiB\n", least->AfterKiB / 1024.0,
                    most->AfterKiB / 1024.0, memory[1].HeapKiB / 1024.0, memory.last().HeapKiB / 1024.0);
    }
    SetErrorBoxHook({});
    return exitCode;
}
