// Whether a stored output is whole: files the office wrote, whole and cut
// short as a full disk cuts them.
#include "calc/CalcFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// A one-page PDF small enough to write by hand, with a true cross-reference offset.
QByteArray SmallPdf()
{
    QByteArray pdf = "%PDF-1.4\n";
    const qsizetype catalog = pdf.size();
    pdf += "1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n";
    const qsizetype pages = pdf.size();
    pdf += "2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\n";
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 3\n0000000000 65535 f \n" + QByteArray::number(catalog).rightJustified(10, '0') + " 00000 n \n"
           + QByteArray::number(pages).rightJustified(10, '0') + " 00000 n \ntrailer<</Size 3/Root 1 0 R>>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

quint32 Le32(const QByteArray& bytes, qsizetype at)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData() + at);
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// The zip with the directory's record of its last member claiming more
// packed bytes than there are, so that the member runs 4 bytes into the
// directory: every record is there, and the end record is the last.
QByteArray MemberIntoDirectory(QByteArray zip)
{
    const qsizetype end = zip.lastIndexOf(QByteArrayLiteral("PK\x05\x06"));
    const int entries = uchar(zip[end + 10]) | uchar(zip[end + 11]) << 8;
    qsizetype at = Le32(zip, end + 16), last = -1;
    quint32 lastLocal = 0;
    for (int i = 0; i < entries; ++i) {
        const quint32 local = Le32(zip, at + 42);
        if (last < 0 || local > lastLocal) {
            last = at;
            lastLocal = local;
        }
        at += 46 + (uchar(zip[at + 28]) | uchar(zip[at + 29]) << 8) + (uchar(zip[at + 30]) | uchar(zip[at + 31]) << 8)
              + (uchar(zip[at + 32]) | uchar(zip[at + 33]) << 8);
    }
    const quint32 dataAt = lastLocal + 30 + (uchar(zip[lastLocal + 26]) | uchar(zip[lastLocal + 27]) << 8)
                           + (uchar(zip[lastLocal + 28]) | uchar(zip[lastLocal + 29]) << 8);
    const quint32 packed = Le32(zip, end + 16) + 4 - dataAt;
    for (int k = 0; k < 4; ++k)
        zip[last + 20 + k] = char(packed >> (8 * k) & 0xFF);
    return zip;
}

QByteArray Bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestOutputFiles : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp_;

private slots:
    // The samples the office made at build time, and a PDF; kept whole, cut
    // to a third, or short of their last bytes.
    void incompleteFile_data()
    {
        const QString samples = qEnvironmentVariable("MW_SAMPLES_DIR");
        const QByteArray xls = Bytes(samples + QStringLiteral("/Адреса.xls"));
        const QByteArray xlsx = Bytes(samples + QStringLiteral("/xlsx/Адреса.xlsx"));
        const QByteArray ods = Bytes(samples + QStringLiteral("/ods/Адреса.ods"));
        QVERIFY(xls.size() > 4096 && xlsx.size() > 1000 && ods.size() > 1000);
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("whole");
        const std::pair<const char*, QByteArray> files[] = {{"xls", xls}, {"xlsx", xlsx}, {"ods", ods}, {"pdf", SmallPdf()}};
        for (const auto& [suffix, content] : files) {
            const QByteArray name(suffix);
            QTest::newRow(name + ", whole") << suffix << content << true;
            QTest::newRow(name + ", a third") << suffix << content.left(content.size() / 3) << false;
            QTest::newRow(name + ", empty") << suffix << QByteArray() << false;
        }
        // The end record of a zip, the last sector of a compound file, the
        // trailer of a PDF.
        QTest::newRow("xls, 4096 bytes") << "xls" << xls.left(4096) << false;
        QTest::newRow("xls, one sector short") << "xls" << xls.left(xls.size() - 512) << false;
        QTest::newRow("xlsx, one byte short") << "xlsx" << xlsx.left(xlsx.size() - 1) << false;
        QTest::newRow("ods, one byte short") << "ods" << ods.left(ods.size() - 1) << false;
        QTest::newRow("pdf, without its end") << "pdf" << SmallPdf().chopped(7) << false;
        // Every record there, but a member's data runs into the directory.
        QTest::newRow("xlsx, a member runs into the directory") << "xlsx" << MemberIntoDirectory(xlsx) << false;
        QTest::newRow("ods, a member runs into the directory") << "ods" << MemberIntoDirectory(ods) << false;
        // A workbook of another format under the name.
        QTest::newRow("xlsx named .xls") << "xls" << xlsx << false;
        QTest::newRow("ods named .xlsx") << "xlsx" << ods << false;
        QTest::newRow("xls named .pdf") << "pdf" << xls << false;
    }

    void incompleteFile()
    {
        QFETCH(QString, suffix);
        QFETCH(QByteArray, content);
        QFETCH(bool, whole);
        const QString path = tmp_.filePath(QStringLiteral("Конверты.") + suffix);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        const QString why = calc::IncompleteFile(path);
        QVERIFY2(why.isEmpty() == whole, qPrintable(why));
    }

    void missingFile()
    {
        QVERIFY(!calc::IncompleteFile(tmp_.filePath(QStringLiteral("нет.xlsx"))).isEmpty());
    }

    // Only this user's store folders that a killed store left go; a link
    // named like one, another user's folder of such a name, and whatever a
    // link inside one of ours points to stay as they are.
    void storeFoldersLeftBehind()
    {
        QTemporaryDir out, victim;
        const QString output = QDir(out.path()).filePath(QStringLiteral("Конверты.xlsx"));
        const QString prefix = calc::StoreFolderPrefix(output);
        const auto write = [](const QString& path, const QByteArray& content) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        };
        write(victim.filePath(QStringLiteral("Конверты.xlsx")), "private");
        QVERIFY(QDir().mkpath(prefix + QStringLiteral("own/inner")));
        write(prefix + QStringLiteral("own/inner/lu1.tmp"), "left");
        QVERIFY(QFile::link(victim.path(), prefix + QStringLiteral("own/inner/to-victim")));
        QVERIFY(QFile::link(victim.path(), prefix + QStringLiteral("aaaaaa")));
        const bool root = ::getuid() == 0;
        if (root) {
            QVERIFY(QDir().mkpath(prefix + QStringLiteral("bbbbbb")));
            write(prefix + QStringLiteral("bbbbbb/Конверты.xlsx"), "planted");
            QVERIFY(::chown(QFile::encodeName(prefix + QStringLiteral("bbbbbb")).constData(), 65534, 65534) == 0);
        }
        calc::RemoveStoreFolders(output);
        QStringList left = QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        QStringList expected{QFileInfo(prefix).fileName() + QStringLiteral("aaaaaa")};
        if (root)
            expected << QFileInfo(prefix).fileName() + QStringLiteral("bbbbbb");
        QCOMPARE(left, expected);
        QCOMPARE(QDir(victim.path()).entryList(QDir::Files), QStringList{QStringLiteral("Конверты.xlsx")});
        QFile kept(victim.filePath(QStringLiteral("Конверты.xlsx")));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("private"));
        if (root) {
            QFile planted(prefix + QStringLiteral("bbbbbb/Конверты.xlsx"));
            QVERIFY(planted.open(QIODevice::ReadOnly));
            QCOMPARE(planted.readAll(), QByteArray("planted"));
        }
    }
};

QTEST_GUILESS_MAIN(TestOutputFiles)
#include "tst_outputfiles.moc"
