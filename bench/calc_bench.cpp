// The LibreOffice channel under the job's traffic, without the link or the
// windows: per envelope ACTIVATE x3, SELECT, COPY, PASTE, 9 x (SELECT R1C1 +
// cell read), 7 x FORMULA, a status after every command, then one SAVE.
//   calc_bench [envelopes...]     (default: 100 1000 10000)
#include "calc/CalcChannel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Waits for one answer, so the calls run strictly one after another. An answer later than 60 s
// ends the whole bench with code 2, and an exception held by the future is rethrown from get().
template <class T>
T Get(TAnswer<T> f)
{
    if (f.wait_for(60s) != std::future_status::ready) {
        std::fprintf(stderr, "no answer\n");
        std::exit(2);
    }
    return f.get();
}

// Replaces a file that is already there. A path that can't be opened ends the bench with code 3;
// the text reaches the disk when f closes at the end of the function.
void WriteText(const QString& path, const QString& text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        std::exit(3);
    f.write(text.toUtf8());
}

// Both generated workbooks are Head + rows + Tail: Head leaves the table element open and Tail
// closes it. The XML declaration has to be the very first characters, so nothing may come before
// it in the literal. The row styles switch optimal height off, which makes 0.9 cm and 0.5 cm fixed
// heights.
const char* Head = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.spreadsheet"><office:automatic-styles>
<style:style style:name="ro1" style:family="table-row"><style:table-row-properties style:row-height="0.9cm" style:use-optimal-row-height="false"/></style:style>
<style:style style:name="ro2" style:family="table-row"><style:table-row-properties style:row-height="0.5cm" style:use-optimal-row-height="false"/></style:style>
<style:style style:name="ceB" style:family="table-cell"><style:text-properties fo:font-weight="bold" fo:font-size="14pt"/></style:style>
</office:automatic-styles><office:body><office:spreadsheet><table:table table:name="S">
)";
const char* Tail = "</table:table></office:spreadsheet></office:body></office:document>\n";

// The text goes into the XML unescaped, so callers must pass none with & or <. Both values are
// filled in by one arg call, so a %1 inside the text would stay as it is.
QString Cell(const QString& text, const char* style = nullptr)
{
    return QStringLiteral("<table:table-cell %1office:value-type=\"string\"><text:p>%2</text:p></table:table-cell>")
        .arg(style ? QStringLiteral("table:style-name=\"%1\" ").arg(QLatin1String(style)) : QString(), text);
}

// One block of 13 rows, the step by which main moves b. Odd rows are 0.9 cm and even ones 0.5 cm,
// and row 5 merges B:D, so a copy of the block has heights and a merge to carry besides text.
void WriteTemplate(const QString& path)
{
    QString body;
    for (int r = 1; r <= 13; ++r) {
        body += QStringLiteral("<table:table-row table:style-name=\"%1\">").arg(r % 2 ? "ro1" : "ro2");
        body += Cell(QStringLiteral("t%1").arg(r), "ceB");
        if (r == 5)
            body += QStringLiteral("<table:table-cell table:number-columns-spanned=\"3\" office:value-type=\"string\"><text:p>Кому</text:p>"
                                   "</table:table-cell><table:covered-table-cell/><table:covered-table-cell/>");
        body += QStringLiteral("</table:table-row>\n");
    }
    WriteText(path, QLatin1String(Head) + body + QLatin1String(Tail));
}

// Writes rows + 1 rows, because main reads from row 2 on: 100 envelopes use rows 2 to 101. Column
// 7 is a number made from its row, 100101 in row 101, which the check at the end of main relies
// on.
void WriteAddresses(const QString& path, int rows)
{
    QString body;
    body.reserve(rows * 600);
    for (int r = 1; r <= rows + 1; ++r) {
        body += QStringLiteral("<table:table-row>");
        for (int c = 1; c <= 9; ++c)
            body += c == 7 ? QStringLiteral("<table:table-cell office:value-type=\"float\" office:value=\"%1\"/>").arg(100000 + r)
                           : Cell(QStringLiteral("Адрес %1-%2").arg(r).arg(c));
        body += QStringLiteral("</table:table-row>\n");
    }
    WriteText(path, QLatin1String(Head) + body + QLatin1String(Tail));
}

// Doubles the quotes, since the value is put between quotes in a command: a"b becomes a""b.
QString Q(const QString& s) { return QString(s).replace(u'"', QStringLiteral("\"\"")); }

// Pid 0 means this process. The figure is the peak over the process's whole life, so a small count
// run after a large one still shows the large one's peak. Gives -1 if the file or the line can't
// be read.
long PeakKb(qint64 pid)
{
    QFile f(pid ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QList<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes << QByteArray(argv[i]).toInt();
    if (sizes.isEmpty())
        sizes = {100, 1000, 10000};

    // Declared before the channel, so that the channel is destroyed first and the directories are
    // removed after it.
    QTemporaryDir dir, profile;
    TCalcSettings settings;
    settings.Headless = true;
    settings.ProfileDir = profile.path();
    settings.PipeName = QStringLiteral("mwbench_%1").arg(getpid());
    TCalcChannel channel(settings);
    QElapsedTimer t;
    t.start();
    if (!Get(channel.Connect(QStringLiteral("Excel"))).Ok)
        return 1;
    std::printf("connect (new profile): %lld ms\n", t.elapsed());

    const QString pattern = dir.filePath(QStringLiteral("Template.fods"));
    WriteTemplate(pattern);
    for (int n : sizes) {
        const QString addr = dir.filePath(QStringLiteral("Addr%1.fods").arg(n));
        const QString out = dir.filePath(QStringLiteral("Out%1.xlsx").arg(n));
        WriteAddresses(addr, n);
        int calls = 0;
        // Counts as two calls. Taken tells only whether the command was accepted; a failure is
        // read from the status, which also names the command that failed.
        const auto exec = [&](const QString& command) {
            ++calls;
            if (!Get(channel.Execute(command, false)).Taken) {
                std::fprintf(stderr, "refused: %s\n", qPrintable(command));
                std::exit(4);
            }
            ++calls;
            const TStatus s = Get(channel.Status());
            if (!s.FailedCommand.isEmpty()) {
                std::fprintf(stderr, "failed: %s: %s\n", qPrintable(s.FailedCommand), qPrintable(s.Reason));
                std::exit(5);
            }
        };
        // Three calls: the SELECT, its status and the read. The cell comes from row and column,
        // not from the selection, which is R1C1 each time.
        const auto read = [&](int row, int column) {
            exec(QStringLiteral("[SELECT(\"R1C1\")]"));
            ++calls;
            return Get(channel.Cell(row, column)).Text;
        };
        t.restart();
        exec(QStringLiteral("[OPEN(\"%1\")]").arg(Q(addr)));
        exec(QStringLiteral("[OPEN(\"%1\")]").arg(Q(pattern)));
        exec(QStringLiteral("[ACTIVATE(\"Template\")]"));
        // From here on the opened template goes by the output's name, which is why later commands
        // activate Out%1 and not Template.
        exec(QStringLiteral("[SAVE.AS(\"%1\";1;\"\";FALSE;\"\";FALSE)]").arg(Q(out)));
        exec(QStringLiteral("[ACTIVATE(\"Addr%1\")]").arg(n));
        // restart() returns the time so far and starts the next phase at once, so no time falls
        // between set-up, run and save.
        const qint64 setup = t.restart();
        const QString outBook = QStringLiteral("Out%1").arg(n);
        const QString addrBook = QStringLiteral("Addr%1").arg(n);
        QStringList values(7);
        // The sender is read from row 2, which is also the first recipient's row. The address
        // workbook is still the active one here.
        for (int k = 0; k < 4; ++k)
            values[k] = read(2, k + 1);
        exec(QStringLiteral("[ACTIVATE(\"%1\")]").arg(outBook));
        // Goes to R1C2, R2C2, R3C2 and R4C3. This must come before the loop, because every later
        // block is a copy of rows 1 to 13 and takes the sender from there.
        for (int k = 0; k < 4; ++k)
            exec(QStringLiteral("[FORMULA(\"%1\";\"R%2C%3\")]").arg(Q(values[k])).arg(k + 1).arg(k == 3 ? 3 : 2));
        int b = 1;
        // j is the address row and b the top row of its block: 1, 14, 27 and so on. The first
        // envelope uses the template's own block, so only later ones paste. From the second on an
        // envelope costs 53 calls: 13 commands at two each and 9 reads at three.
        for (int j = 2; j < 2 + n; ++j, b += 13) {
            if (j > 2) {
                exec(QStringLiteral("[ACTIVATE(\"%1\")]").arg(outBook));
                exec(QStringLiteral("[SELECT(\"R1:R13\")]"));
                exec(QStringLiteral("[COPY(\"R1:R13\")]"));
                exec(QStringLiteral("[PASTE(\"R%1C1\")]").arg(b));
            }
            exec(QStringLiteral("[ACTIVATE(\"%1\")]").arg(addrBook));
            values[0] = read(j, 1) + QStringLiteral(", ") + read(j, 2);
            values[1] = read(j, 3);
            values[2] = read(j, 4) + QStringLiteral(", ") + read(j, 5);
            values[3] = read(j, 6);
            values[4] = read(j, 8);
            values[5] = read(j, 9);
            values[6] = read(j, 7);
            exec(QStringLiteral("[ACTIVATE(\"%1\")]").arg(outBook));
            // The pasted block already holds the first recipient, so all seven cells have to be
            // written each time. For b = 14 these are rows 19 to 24 of column 6, then the postcode
            // in row 25 of column 5.
            for (int k = 0; k < 6; ++k)
                exec(QStringLiteral("[FORMULA(\"%1\";\"R%2C6\")]").arg(Q(values[k])).arg(b + 5 + k));
            exec(QStringLiteral("[FORMULA(\"%1\";\"R%2C5\")]").arg(Q(values[6])).arg(b + 11));
        }
        const qint64 run = t.restart();
        exec(QStringLiteral("[SAVE()]"));
        const qint64 save = t.restart();
        // Check the last block through the channel.
        const QString last = Get(channel.Cell(b - 13 + 11, 5)).Text;
        // The loop leaves b one block past the last. With 100 envelopes b is 1301, so the cell
        // read is row 1299, and the last address row, 101, gives 100101.
        const QString want = QString::number(100000 + n + 1);
        std::printf("%6d envelopes: set-up %5lld ms, run %6lld ms, save %5lld ms, total %6lld ms = %7.0f envelopes/s;"
                    " %.1f us per channel call (%d calls); last postcode %s%s\n",
                    n, setup, run, save, run + save, n * 1000.0 / std::max<qint64>(1, run + save),
                    (run + save) * 1000.0 / calls, calls, qPrintable(last), last == want ? "" : " WRONG");
        std::printf("        peak memory: bench %ld MB, office %ld MB\n", PeakKb(0) / 1024, PeakKb(channel.Pid()) / 1024);
        // Shows each count's figures at once even when the output goes to a pipe or file, as the
        // next count may run long.
        std::fflush(stdout);
    }
    return 0;
}
