// The LibreOffice channel against a real Calc: one office per test process,
// with a private profile and pipe, ended by PID at the end.
#include "calc/CalcChannel.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <csignal>
#include <freexl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A flat ODF workbook written as text: rows of cells, each "s:text", "n:number",
// "f2:number" (format 0.00), "d:YYYY-MM-DD" (format DD.MM.YYYY), "b:text" (bold,
// bordered, filled), "m:text" (spans three columns), "" (empty); row heights in cm.
struct TRowSpec
{
    double HeightCm = 0;   // 0: automatic
    QStringList Cells;
    int Index = 0;         // 1-based row; 0: after the previous one
};

QString Escape(QString s)
{
    return s.replace(u'&', QStringLiteral("&amp;")).replace(u'<', QStringLiteral("&lt;")).replace(u'"', QStringLiteral("&quot;"));
}

void WriteFods(const QString& path, const QList<TRowSpec>& rows)
{
    QString body;
    int next = 1;
    QStringList rowStyles;
    for (const TRowSpec& row : rows) {
        const int index = row.Index ? row.Index : next;
        if (index > next)
            body += QStringLiteral("<table:table-row table:number-rows-repeated=\"%1\"><table:table-cell/></table:table-row>\n").arg(index - next);
        QString style;
        if (row.HeightCm > 0) {
            style = QStringLiteral("ro%1").arg(rowStyles.size());
            rowStyles << QStringLiteral("<style:style style:name=\"%1\" style:family=\"table-row\"><style:table-row-properties "
                                        "style:row-height=\"%2cm\" style:use-optimal-row-height=\"false\"/></style:style>")
                             .arg(style)
                             .arg(row.HeightCm);
        }
        body += style.isEmpty() ? QStringLiteral("<table:table-row>") : QStringLiteral("<table:table-row table:style-name=\"%1\">").arg(style);
        for (const QString& cell : row.Cells) {
            const QString kind = cell.section(u':', 0, 0);
            const QString value = Escape(cell.section(u':', 1));
            if (cell.isEmpty())
                body += QStringLiteral("<table:table-cell/>");
            else if (kind == u"s")
                body += QStringLiteral("<table:table-cell office:value-type=\"string\"><text:p>%1</text:p></table:table-cell>").arg(value);
            else if (kind == u"b")
                body += QStringLiteral("<table:table-cell table:style-name=\"ceB\" office:value-type=\"string\"><text:p>%1</text:p></table:table-cell>").arg(value);
            else if (kind == u"m")
                body += QStringLiteral("<table:table-cell table:number-columns-spanned=\"3\" office:value-type=\"string\"><text:p>%1</text:p>"
                                       "</table:table-cell><table:covered-table-cell/><table:covered-table-cell/>").arg(value);
            else if (kind == u"n")
                body += QStringLiteral("<table:table-cell office:value-type=\"float\" office:value=\"%1\"/>").arg(value);
            else if (kind == u"f2")
                body += QStringLiteral("<table:table-cell table:style-name=\"ceN\" office:value-type=\"float\" office:value=\"%1\"/>").arg(value);
            else if (kind == u"d")
                body += QStringLiteral("<table:table-cell table:style-name=\"ceD\" office:value-type=\"date\" office:date-value=\"%1\"/>").arg(value);
        }
        body += QStringLiteral("</table:table-row>\n");
        next = index + 1;
    }
    const QString doc = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
<number:number-style style:name="N2"><number:number number:decimal-places="2" number:min-integer-digits="1"/></number:number-style>
<number:date-style style:name="D1"><number:day number:style="long"/><number:text>.</number:text><number:month number:style="long"/><number:text>.</number:text><number:year number:style="long"/></number:date-style>
<style:style style:name="ceN" style:family="table-cell" style:data-style-name="N2"/>
<style:style style:name="ceD" style:family="table-cell" style:data-style-name="D1"/>
<style:style style:name="ceB" style:family="table-cell"><style:table-cell-properties fo:background-color="#ffff00" fo:border="0.06pt solid #000000"/><style:text-properties fo:font-weight="bold" fo:font-size="14pt"/></style:style>
%1
</office:automatic-styles>
<office:body><office:spreadsheet><table:table table:name="Лист1"><table:table-column table:number-columns-repeated="8"/>
%2</table:table></office:spreadsheet></office:body></office:document>
)").arg(rowStyles.join(u'\n'), body);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(doc.toUtf8());
}

template <class T>
std::optional<T> Await(std::future<T> future, std::chrono::milliseconds timeout = 20s)
{
    if (future.wait_for(timeout) != std::future_status::ready)
        return std::nullopt;
    try {
        return future.get();
    } catch (...) {
        return std::nullopt;
    }
}

bool Alive(qint64 pid)
{
    return pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0;
}

} // namespace

class TestCalc : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QTemporaryDir profile_;
    TCalcSettings settings_;
    std::unique_ptr<TCalcChannel> channel_;

    QString Path(const QString& name) const { return dir_.filePath(name); }

    // Hands a command over and waits for the status after it.
    TStatus Run(const QString& command)
    {
        const auto take = Await(channel_->Execute(command, false));
        if (!take || !take->Taken)
            return TStatus{QStringLiteral("refused"), command, take ? take->Reason : QString()};
        const auto status = Await(channel_->Status());
        return status ? *status : TStatus{QStringLiteral("no answer"), {}, {}};
    }
    bool Ok(const QString& command)
    {
        const TStatus s = Run(command);
        if (!s.Ready() || !s.FailedCommand.isEmpty()) {
            qWarning() << command << s.Text << s.Reason;
            return false;
        }
        return true;
    }
    QString Text(int row, int column)
    {
        const auto a = Await(channel_->Cell(row, column));
        if (!a)
            return QStringLiteral("<no answer>");
        if (a->kind != TCellAnswer::Value)
            return QStringLiteral("<kind %1>").arg(a->kind);
        return a->Text;
    }
    static QString Open(const QString& path) { return QStringLiteral("[OPEN(\"%1\")]").arg(QString(path).replace(u'"', QStringLiteral("\"\""))); }
    static QString Activate(const QString& name) { return QStringLiteral("[ACTIVATE(\"%1\")]").arg(QString(name).replace(u'"', QStringLiteral("\"\""))); }
    static QString SaveAs(const QString& path)
    {
        return QStringLiteral("[SAVE.AS(\"%1\";1;\"\";FALSE;\"\";FALSE)]").arg(QString(path).replace(u'"', QStringLiteral("\"\"")));
    }
    static QString Formula(const QString& text, int row, int column)
    {
        return QStringLiteral("[FORMULA(\"%1\";\"R%2C%3\")]").arg(QString(text).replace(u'"', QStringLiteral("\"\""))).arg(row).arg(column);
    }

    void Start()
    {
        channel_ = std::make_unique<TCalcChannel>(settings_);
        const auto launch = Await(channel_->Connect(QStringLiteral("Excel")), 90s);
        QVERIFY(launch && launch->Ok);
        QVERIFY(channel_->Connected());
        QVERIFY(Alive(channel_->Pid()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid() && profile_.isValid());
        settings_.Headless = true;
        settings_.ProfileDir = profile_.path();
        settings_.PipeName = QStringLiteral("mwtest_%1_%2").arg(getpid()).arg(QRandomGenerator::global()->generate());
        Start();
    }

    void cleanupTestCase()
    {
        const qint64 pid = channel_ ? channel_->Pid() : 0;
        channel_.reset();
        QVERIFY(!Alive(pid));
    }

    void openAndRead()
    {
        WriteFods(Path(QStringLiteral("book.fods")),
                  {{0, {QStringLiteral("s:Имя"), QStringLiteral("f2:12.5"), QStringLiteral("d:2024-03-15"), QStringLiteral("n:101000"), {},
                        QStringLiteral("s:x\"y")}}});
        QVERIFY(Ok(Open(Path(QStringLiteral("book.fods")))));
        QCOMPARE(Text(1, 1), QStringLiteral("Имя"));
        QCOMPARE(Text(1, 2), QStringLiteral("12.50"));
        QCOMPARE(Text(1, 3), QStringLiteral("15.03.2024"));
        QCOMPARE(Text(1, 4), QStringLiteral("101000"));
        QCOMPARE(Text(1, 5), QString());
        QCOMPARE(Text(1, 6), QStringLiteral("x\"y"));
        QCOMPARE(Text(1, 100), QString());
        QCOMPARE(Text(2, 1), QString());
        QCOMPARE(Text(0, 1), QStringLiteral("<kind 1>"));
        QCOMPARE(Text(1, -1), QStringLiteral("<kind 1>"));
        QCOMPARE(Text(1048577, 1), QStringLiteral("<kind 1>"));
    }
};

QTEST_GUILESS_MAIN(TestCalc)
#include "tst_calc.moc"
