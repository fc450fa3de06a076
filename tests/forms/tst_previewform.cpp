// The preview window and the remarks list, over a renderer that records the
// rows asked for.
#include "app/Preview.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

namespace {

// Makes a real PNG of one colour in memory, so the form has bytes it can decode and no file is
// needed.
QByteArray Png(QColor colour)
{
    QImage image(220, 110, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class TestPreviewForm : public QObject
{
    Q_OBJECT

private slots:
    void pagesByKeys();
    void errorInsteadOfPicture();
    void remarksOpenTheirRow();
};

void TestPreviewForm::pagesByKeys()
{
    QList<int> asked;
    // Stands in for the renderer: it notes the row, gives a remark for row 4 only and leaves the
    // error text empty.
    TPreviewForm form([&](int row) {
        asked << row;
        return TPreviewPage{Png(Qt::white), row == 4 ? QStringList{QStringLiteral("строка 4, «Кому», строка 1: поле пусто")}
                                                     : QStringList(),
                            {}};
    });
    QCOMPARE(form.windowTitle(), QStringLiteral("Просмотр конверта"));
    form.show();
    form.ShowRow(3);
    QVERIFY(!form.Picture->pixmap().isNull());
    QCOMPARE(form.RemarksLabel->text(), QStringLiteral("Замечаний нет."));
    QTest::keyClick(&form, Qt::Key_PageDown);
    QCOMPARE(form.Row(), 4);
    QVERIFY(form.RemarksLabel->text().contains(QStringLiteral("«Кому», строка 1: поле пусто")));
    QTest::keyClick(&form, Qt::Key_PageUp);
    QTest::keyClick(&form, Qt::Key_PageUp);
    QTest::keyClick(&form, Qt::Key_PageUp);   // row 1 is the first
    // Exactly one request for each move, and in order: 3 at the start, 4 after Page Down, then 3,
    // 2 and 1.
    QCOMPARE(asked, (QList<int>{3, 4, 3, 2, 1}));
    QVERIFY(!form.SbPrev->isEnabled());
    form.EditRow->setValue(25);   // a row typed in
    QCOMPARE(asked.last(), 25);
    QTest::keyClick(&form, Qt::Key_Escape);
    QVERIFY(!form.isVisible());
}

void TestPreviewForm::errorInsteadOfPicture()
{
    // A page with no picture and no remarks, only an error text, which has to appear where the
    // picture would be.
    TPreviewForm form([](int) { return TPreviewPage{{}, {}, QStringLiteral("Сначала установите связь.")}; });
    form.ShowRow(2);
    QVERIFY(form.Picture->pixmap().isNull());
    QCOMPARE(form.Picture->text(), QStringLiteral("Сначала установите связь."));
}

void TestPreviewForm::remarksOpenTheirRow()
{
    // A remark holds the row, the field's number and the text. The grid shows field 11 by its
    // name.
    const QList<TRemark> remarks{{2, 4, QStringLiteral("нет индекса")}, {17, 11, QStringLiteral("индекс «1» — не 6 цифр")}};
    QList<int> previewed;
    TRemarksForm form(remarks, [&](int row) { previewed << row; });
    QCOMPARE(form.Grid->rowCount(), 2);
    QCOMPARE(form.Grid->item(1, 0)->text(), QStringLiteral("17"));
    QCOMPARE(form.Grid->item(1, 1)->text(), QStringLiteral("«Индекс места назначения»"));
    QCOMPARE(form.Grid->item(1, 2)->text(), QStringLiteral("индекс «1» — не 6 цифр"));
    // Grid row 1 is the second remark. The callback must get that remark's own row, 17, and not
    // its position in the grid.
    form.Grid->selectRow(1);
    form.SbPreview->click();
    QCOMPARE(previewed, QList<int>{17});
}

QTEST_MAIN(TestPreviewForm)
#include "tst_previewform.moc"
