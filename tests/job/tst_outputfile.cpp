// The output path of a job on disk: one job per output at a time, and the
// earlier file kept at its path until a store replaces it, then trashed.
#include "job/OutputFile.h"
#include "base/Exception.h"

#include <QDir>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <cstdio>

namespace {

void Write(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QByteArray Content(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

// Puts a new file at path by one rename, as a store does.
void Replace(const QString& path, const QByteArray& content)
{
    const QString fresh = path + QStringLiteral(".new");
    Write(fresh, content);
    QCOMPARE(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()), 0);
}

QString ClaimError(const QString& path)
{
    try {
        TOutputClaim claim(path);
    } catch (const Exception& error) {
        return error.Message;
    }
    return {};
}

} // namespace

class TestOutputFile : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_, data_;
    QString out_;

    QString Trashed(const QString& name) const { return data_->filePath(QStringLiteral("Trash/files/") + name); }
    // Every name in the output's folder, hidden ones too.
    QStringList Names() const
    {
        return QDir(dir_->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

private slots:
    void init()
    {
        // The trash is the one in XDG_DATA_HOME, a folder of the test's own.
        dir_ = std::make_unique<QTemporaryDir>();
        data_ = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", QFile::encodeName(data_->path()));
        out_ = dir_->filePath(QStringLiteral("Конверты.xls"));
    }

    // What the store did to the path decides where the earlier file goes;
    // nothing of its second name stays in the folder.
    void settle_data()
    {
        QTest::addColumn<bool>("earlier");    // a file at the path before the store
        QTest::addColumn<QString>("store");   // "none", "replace", "remove"
        QTest::addColumn<bool>("trash");      // a desktop trash to move to
        QTest::addColumn<int>("fate");
        using F = TEarlierOutput::TFate;
        QTest::newRow("no earlier file") << false << "replace" << true << int(F::None);
        QTest::newRow("store failed") << true << "none" << true << int(F::Kept);
        QTest::newRow("replaced") << true << "replace" << true << int(F::Trashed);
        QTest::newRow("replaced, no trash") << true << "replace" << false << int(F::Deleted);
        QTest::newRow("path emptied") << true << "remove" << true << int(F::Kept);
    }
    void settle()
    {
        QFETCH(bool, earlier);
        QFETCH(QString, store);
        QFETCH(bool, trash);
        QFETCH(int, fate);
        if (!trash) {
            const QString noData = data_->filePath(QStringLiteral("data"));
            Write(noData, "not a folder");
            qputenv("XDG_DATA_HOME", QFile::encodeName(noData));
        }
        if (earlier)
            Write(out_, "earlier");
        TEarlierOutput output(out_);
        QCOMPARE(Content(out_), earlier ? QByteArray("earlier") : QByteArray("<none>"));
        if (store == u"replace")
            Replace(out_, "new");
        else if (store == u"remove")
            QVERIFY(QFile::remove(out_));
        QCOMPARE(int(output.Settle()), fate);
        QCOMPARE(Names(), earlier || store == u"replace" ? QStringList{QStringLiteral("Конверты.xls")} : QStringList());
        switch (TEarlierOutput::TFate(fate)) {
        case TEarlierOutput::TFate::Kept:
            QCOMPARE(Content(out_), QByteArray("earlier"));
            QCOMPARE(output.Where(), out_);
            QCOMPARE(EarlierFateText(output.Settle(), output.Where()), QString());
            break;
        case TEarlierOutput::TFate::Trashed: {
            QCOMPARE(Content(out_), QByteArray("new"));
            QCOMPARE(output.Where(), Trashed(QStringLiteral("Конверты.xls")));
            QCOMPARE(Content(output.Where()), QByteArray("earlier"));
            // Restoring it from the trash puts it back at the output's path.
            const QByteArray info = Content(data_->filePath(QStringLiteral("Trash/info/Конверты.xls.trashinfo")));
            QVERIFY2(info.contains("\nPath=" + QUrl::toPercentEncoding(out_, "/") + '\n'), info.constData());
            QCOMPARE(EarlierFateText(output.Settle(), output.Where()), QStringLiteral("Прежний выходной файл перемещён в корзину."));
            break;
        }
        case TEarlierOutput::TFate::Deleted:
            QCOMPARE(Content(out_), QByteArray("new"));
            break;
        case TEarlierOutput::TFate::None:
        case TEarlierOutput::TFate::Aside:
            break;
        }
    }

    // A second job on an output, however its path is written, is refused at
    // once; once the first ends, the output is free. A lock whose process is
    // gone holds nothing.
    void oneJobPerOutput()
    {
        const QString other = dir_->filePath(QStringLiteral("../") + QDir(dir_->path()).dirName() + QStringLiteral("/Конверты.xls"));
        {
            TOutputClaim first(out_);
            QCOMPARE(ClaimError(other), QStringLiteral("Выходной файл «%1» сейчас записывает другое задание Mailwright. "
                                                       "Дождитесь его окончания или выберите другой выходной файл.")
                                            .arg(other));
            QCOMPARE(ClaimError(dir_->filePath(QStringLiteral("Другие.xls"))), QString());
        }
        QCOMPARE(ClaimError(out_), QString());
        QCOMPARE(Names(), QStringList());

        // The lock of a job whose process ended without removing it.
        const QString lockPath = dir_->filePath(QStringLiteral(".Конверты.xls.mailwright-lock"));
        {
            QLockFile lock(lockPath);
            QVERIFY(lock.tryLock(0));
            QByteArray content = Content(lockPath);
            QProcess ended;
            ended.start(QStringLiteral("true"));
            QVERIFY(ended.waitForStarted());
            const qint64 pid = ended.processId();
            QVERIFY(ended.waitForFinished());
            content.replace(0, content.indexOf('\n'), QByteArray::number(pid));
            lock.unlock();
            Write(lockPath, content);
        }
        QCOMPARE(ClaimError(out_), QString());
        // A folder that does not exist is left to the store to refuse.
        QCOMPARE(ClaimError(dir_->filePath(QStringLiteral("нет/Конверты.xls"))), QString());
    }

    // What a killed job left aside is settled when the next job takes the
    // output: back at its path when the path is empty, to the trash when
    // the killed job's new output is there.
    void leftAsideByKilledJob_data()
    {
        QTest::addColumn<bool>("newOutput");
        QTest::newRow("path empty") << false;
        QTest::newRow("new output there") << true;
    }
    void leftAsideByKilledJob()
    {
        QFETCH(bool, newOutput);
        const QString aside = TEarlierOutput::AsideOf(out_);
        QVERIFY(QDir().mkpath(QFileInfo(aside).path()));
        Write(aside, "earlier");
        if (newOutput)
            Write(out_, "new");
        TOutputClaim claim(out_);
        QCOMPARE(Content(out_), newOutput ? QByteArray("new") : QByteArray("earlier"));
        QCOMPARE(Content(Trashed(QStringLiteral("Конверты.xls"))), newOutput ? QByteArray("earlier") : QByteArray("<none>"));
        QVERIFY2(claim.Note().contains(out_), qPrintable(claim.Note()));
        QCOMPARE(Names(), (QStringList{QStringLiteral(".Конверты.xls.mailwright-lock"), QStringLiteral("Конверты.xls")}));
    }
};

QTEST_GUILESS_MAIN(TestOutputFile)
#include "tst_outputfile.moc"
