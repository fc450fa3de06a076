// The envelope as the office prints it, and how texts fit the template's
// boxes, on a real Calc: the sample template, a private office.
#include "calc/CalcChannel.h"
#include "mapping/AddressChecks.h"
#include "Await.h"

#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <optional>
#include <pthread.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

QByteArray Digest(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// The share of the picture's pixels that are not white, in rows top..bottom
// (fractions of its height) of the columns left..right (fractions of its width).
double Ink(const QImage& image, double left, double top, double right, double bottom)
{
    qint64 dark = 0, all = 0;
    for (int y = int(top * image.height()); y < int(bottom * image.height()); ++y)
        for (int x = int(left * image.width()); x < int(right * image.width()); ++x, ++all)
            dark += qGray(image.pixel(x, y)) < 160;
    return all ? double(dark) / all : 0;
}

// A template whose "Кому" cell (F6) is 6 cm wide, with the given padding
// on its left and right: the text's room is the cell less its margins.
bool WritePaddedTemplate(const QString& path, const QString& padding)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QString rows;
    for (int row = 1; row <= 13; ++row)
        rows += row == 6 ? QStringLiteral("<table:table-row><table:table-cell table:number-columns-repeated=\"5\"/>"
                                          "<table:table-cell table:style-name=\"ce1\"/></table:table-row>")
                         : QStringLiteral("<table:table-row><table:table-cell/></table:table-row>");
    const QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
        " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
        " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
        " office:version=\"1.3\" office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">"
        "<office:automatic-styles>"
        "<style:style style:name=\"co1\" style:family=\"table-column\"><style:table-column-properties style:column-width=\"6cm\"/></style:style>"
        "<style:style style:name=\"ce1\" style:family=\"table-cell\"><style:table-cell-properties fo:padding-left=\"%1\" fo:padding-right=\"%1\"/></style:style>"
        "</office:automatic-styles>"
        "<office:body><office:spreadsheet><table:table table:name=\"Конверт\">"
        "<table:table-column table:number-columns-repeated=\"5\"/><table:table-column table:style-name=\"co1\"/>"
        "%2</table:table></office:spreadsheet></office:body></office:document>")
                            .arg(padding, rows);
    return file.write(xml.toUtf8()) > 0;
}

} // namespace

class TestPreview : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    QTemporaryDir profile_;
    TCalcSettings settings_;
    std::unique_ptr<TCalcChannel> channel_;
    QString pattern_;

    bool Ok(const QString& command)
    {
        const auto take = Await(channel_->Execute(command, true));
        return take && take->Taken;
    }
    std::vector<TEnvelopeText> Envelope(const QString& name, const QString& street, const QString& postcode)
    {
        std::vector<TEnvelopeText> texts;
        texts.push_back({EnvelopeFields[4].Row, EnvelopeFields[4].Column, name});
        texts.push_back({EnvelopeFields[6].Row, EnvelopeFields[6].Column, street});
        texts.push_back({EnvelopeFields[10].Row, EnvelopeFields[10].Column, postcode});
        return texts;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid() && profile_.isValid());
        pattern_ = dir_.filePath(QStringLiteral("Шаблон конверта.xls"));
        QVERIFY(QFile::copy(qEnvironmentVariable("MW_SAMPLES_DIR") + QStringLiteral("/Шаблон конверта.xls"), pattern_));
        settings_.Headless = true;
        settings_.ProfileDir = profile_.path();
        settings_.PipeName = QStringLiteral("mwtest_%1_%2").arg(getpid()).arg(QRandomGenerator::global()->generate());
        channel_ = std::make_unique<TCalcChannel>(settings_);
        const auto launch = Await(channel_->Connect(QStringLiteral("Excel")), 90s);
        QVERIFY(launch && launch->Ok);
        QVERIFY(Ok(QStringLiteral("[OPEN(\"%1\")]").arg(pattern_)));
        QVERIFY(WritePaddedTemplate(dir_.filePath(QStringLiteral("padded.fods")), QStringLiteral("2.4cm")));
        QVERIFY(WritePaddedTemplate(dir_.filePath(QStringLiteral("unpadded.fods")), QStringLiteral("0cm")));
    }

    void cleanupTestCase() { channel_.reset(); }

    void picture()
    {
        const QByteArray before = Digest(pattern_);
        const auto short_ = Await(channel_->ViewEnvelope(pattern_,
                                                         Envelope(QStringLiteral("Петрова Мария Сергеевна"),
                                                                  QStringLiteral("пр. Мира, д. 3/1, кв. 7"),
                                                                  QStringLiteral("129090")),
                                                         true));
        QVERIFY(short_);
        QVERIFY2(short_->Ok, qPrintable(short_->Reason));
        QImage image;
        QVERIFY(image.loadFromData(short_->Png, "PNG"));
        QVERIFY(image.width() >= 800);
        // The name's line (the right half, about the middle) carries ink; an
        // empty envelope's has only its rule.
        const double named = Ink(image, 0.68, 0.40, 0.95, 0.47);
        const auto empty = Await(channel_->ViewEnvelope(pattern_, {}, true));
        QVERIFY(empty && empty->Ok);
        QImage blank;
        QVERIFY(blank.loadFromData(empty->Png, "PNG"));
        QCOMPARE(blank.size(), image.size());
        QVERIFY2(named > 4 * Ink(blank, 0.68, 0.40, 0.95, 0.47) + 0.01,
                 qPrintable(QStringLiteral("ink %1").arg(named)));
        // Nothing of the user's changed: the template's file, and the open
        // template, which an output would be made from. The copy is made from
        // the file even when no book of the template is open (after a
        // connect the template's book has become the output).
        QCOMPARE(Digest(pattern_), before);
        QVERIFY(Ok(QStringLiteral("[ACTIVATE(\"Шаблон конверта\")]")));
        const auto cell = Await(channel_->Cell(EnvelopeFields[4].Row, EnvelopeFields[4].Column));
        QVERIFY(cell && cell->kind == TCellAnswer::Value);
        QCOMPARE(cell->Text, QString());
    }

    // After a connect the template's book is the output (saved under its
    // name): the preview still comes from the template's file and leaves the
    // output as it is.
    void afterTheTemplateBecameTheOutput()
    {
        const QString out = dir_.filePath(QStringLiteral("Конверты.xls"));
        QVERIFY(Ok(QStringLiteral("[ACTIVATE(\"Шаблон конверта\")]")));
        QVERIFY(Ok(QStringLiteral("[SAVE.AS(\"%1\";1;\"\";FALSE;\"\";FALSE)]").arg(out)));
        const QByteArray saved = Digest(out);
        const auto view = Await(channel_->ViewEnvelope(pattern_, Envelope(QStringLiteral("Иванов Иван"), {}, {}), true));
        QVERIFY(view && view->Ok);
        QVERIFY(Ok(QStringLiteral("[ACTIVATE(\"Конверты\")]")));
        const auto cell = Await(channel_->Cell(EnvelopeFields[4].Row, EnvelopeFields[4].Column));
        QVERIFY(cell && cell->kind == TCellAnswer::Value);
        QCOMPARE(cell->Text, QString());
        QCOMPARE(Digest(out), saved);
    }

    void unknownTemplate()
    {
        const QString missing = dir_.filePath(QStringLiteral("Нет такого.xls"));
        const auto view = Await(channel_->ViewEnvelope(missing, {}, true));
        QVERIFY(view);
        QVERIFY(!view->Ok);
        QVERIFY(view->Reason.contains(missing));
    }

    void fits_data()
    {
        QTest::addColumn<QString>("pattern");   // empty: the sample template
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("least");
        QTest::addColumn<double>("most");
        // The same number of characters, different widths: measured, not counted.
        QTest::newRow("short name") << "" << 5 << "Петрова Мария Сергеевна" << 1.0 << 100.0;
        QTest::newRow("55 narrow") << "" << 5 << QString(55, u'i') << 0.7 << 100.0;
        QTest::newRow("55 wide") << "" << 5 << QString(55, u'Ж') << 0.0 << 0.5;
        QTest::newRow("118 characters") << "" << 7
                                        << "Общество с ограниченной ответственностью «Научно-производственное объединение "
                                           "Северные строительные технологии»" << 0.0 << 0.6;
        QTest::newRow("postcode") << "" << 11 << "129090" << 1.0 << 100.0;
        // A 6 cm cell: the text has its width less the margins (4.8 cm of them).
        QTest::newRow("cell without margins") << "unpadded.fods" << 5 << "Иванов Иван" << 1.6 << 100.0;
        QTest::newRow("cell with margins") << "padded.fods" << 5 << "Иванов Иван" << 0.0 << 0.9;
    }

    void fits()
    {
        QFETCH(QString, pattern);
        QFETCH(int, field);
        QFETCH(QString, text);
        QFETCH(double, least);
        QFETCH(double, most);
        const TEnvelopeField cell = EnvelopeFields[size_t(field - 1)];
        const auto fits = Await(channel_->MeasureTexts(pattern.isEmpty() ? pattern_ : dir_.filePath(pattern),
                                                       {{cell.Row, cell.Column, text}}));
        QVERIFY(fits);
        QVERIFY2(fits->Reason.isEmpty(), qPrintable(fits->Reason));
        QCOMPARE(int(fits->Scales.size()), 1);
        const double scale = fits->Scales[0];
        QVERIFY2(scale >= least && scale <= most, qPrintable(QStringLiteral("scale %1").arg(scale)));
    }

    void fitsInOneRequest()
    {
        // Many texts of several cells in one request: each gets its own figure.
        std::vector<TEnvelopeText> texts;
        for (int i = 1; i <= 300; ++i)
            texts.push_back({EnvelopeFields[i % 2 ? 4 : 6].Row, EnvelopeFields[i % 2 ? 4 : 6].Column, QString(i % 60 + 1, u'Ш')});
        const auto fits = Await(channel_->MeasureTexts(pattern_, texts));
        QVERIFY(fits && fits->Scales.size() == texts.size());
        for (size_t i = 2; i < texts.size(); ++i)
            if (texts[i].Column == texts[i - 2].Column && texts[i].Text.size() > texts[i - 2].Text.size())
                QVERIFY(fits->Scales[i] < fits->Scales[i - 2]);
    }

    void manyTextsNearTheEdge_data()
    {
        QTest::addColumn<int>("shift");   // of the syllables: other texts than the other rows', not measured before
        QTest::addColumn<bool>("threads");
        QTest::newRow("from threads") << 0 << true;
        // No thread can be started (no memory for its stack): measured all the same.
        QTest::newRow("without threads") << 3 << false;
    }

    void manyTextsNearTheEdge()
    {
        // Texts near their box's width are measured whole, many at once and
        // each distinct one once: every text must get its own width, the
        // same as when it is measured alone (there its box is another, as
        // no other cell is written: the ratio of the two scales is the
        // ratio of the boxes, the same for every text).
        QFETCH(int, shift);
        QFETCH(bool, threads);
        const TEnvelopeField cell = EnvelopeFields[4];
        const QString syllables[] = {QStringLiteral("АВ"), QStringLiteral("То"), QStringLiteral("Ша"), QStringLiteral("ж."), QStringLiteral("Уд"), QStringLiteral("ЬЯ"), QStringLiteral(" ф")};
        std::vector<TEnvelopeText> texts;
        for (int i = 0; i < 80; ++i) {
            QString text;
            for (int k = 0; text.size() < 16 + (i % 40) / 2; ++k)
                text += syllables[(i + shift + k * (i % 5 + 1)) % 7];
            texts.push_back({cell.Row, cell.Column, text});   // each text twice (i and i + 40)
        }
        texts.push_back({EnvelopeFields[6].Row, EnvelopeFields[6].Column, QStringLiteral("ООО «Ромашка»")});
        std::optional<TFits> together;
        {
            // A stack larger than the address space: every thread started meanwhile fails.
            pthread_attr_t before, huge;
            QCOMPARE(pthread_getattr_default_np(&before), 0);
            QCOMPARE(pthread_getattr_default_np(&huge), 0);
            QCOMPARE(pthread_attr_setstacksize(&huge, size_t(1) << 50), 0);
            if (!threads)
                QCOMPARE(pthread_setattr_default_np(&huge), 0);
            const auto back = qScopeGuard([&] {
                pthread_setattr_default_np(&before);
                pthread_attr_destroy(&huge);
                pthread_attr_destroy(&before);
            });
            together = Await(channel_->MeasureTexts(pattern_, texts));
        }
        QVERIFY(together && together->Scales.size() == texts.size());
        QVERIFY2(together->Reason.isEmpty(), qPrintable(together->Reason));
        int nearEdge = 0;
        double ratio = 0;
        for (size_t i = 0; i < 80; ++i) {
            const auto alone = Await(channel_->MeasureTexts(pattern_, {texts[i]}));
            QVERIFY(alone && alone->Scales.size() == 1);
            nearEdge += together->Scales[i] < 1.3;
            const double r = together->Scales[i] / alone->Scales[0];
            if (ratio == 0)
                ratio = r;
            QVERIFY2(std::abs(r / ratio - 1) < 1e-9, qPrintable(QStringLiteral("text %1 «%2»: %3 together, %4 alone")
                                                                     .arg(i)
                                                                     .arg(texts[i].Text)
                                                                     .arg(together->Scales[i])
                                                                     .arg(alone->Scales[0])));
        }
        QVERIFY2(nearEdge >= 40, qPrintable(QString::number(nearEdge)));   // most are measured whole
    }
};

QTEST_GUILESS_MAIN(TestPreview)
#include "tst_preview.moc"
