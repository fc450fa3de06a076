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
#include <optional>
#include <unistd.h>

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

// A small vfat file system of the test's own at dir, where no hard link can
// be made: an image made by mkfs.vfat, mounted by the kernel as the office
// tests mount their tmpfs, or else through FUSE (fusefat); unmounted at the
// end. Mounting needs the right to (root): without it, Mounted() is false.
class TVfatDisk
{
public:
    TVfatDisk(const QString& image, const QString& dir) : dir_(dir)
    {
        QDir().mkpath(dir);
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(8 * 1024 * 1024))
            return;
        file.close();
        const auto silent = [](const QString& program, const QStringList& arguments) {
            QProcess process;
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(program, arguments);
            return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        };
        mounted_ = silent(QStringLiteral("mkfs.vfat"), {image})
                   && (silent(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("vfat"), QStringLiteral("-o"),
                                                    QStringLiteral("loop"), image, dir})
                       || silent(QStringLiteral("fusefat"), {QStringLiteral("-o"), QStringLiteral("rw+"), image, dir}));
    }
    ~TVfatDisk()
    {
        if (mounted_)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), dir_});
    }
    TVfatDisk(const TVfatDisk&) = delete;
    TVfatDisk& operator=(const TVfatDisk&) = delete;

    bool Mounted() const { return mounted_; }

private:
    QString dir_;
    bool mounted_ = false;
};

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
        QTest::addColumn<QString>("trash");   // the desktop trash: "usable", "none", "refusing" (there, but takes nothing)
        QTest::addColumn<int>("fate");
        using F = TEarlierOutput::TFate;
        QTest::newRow("no earlier file") << false << "replace" << "usable" << int(F::None);
        QTest::newRow("store failed") << true << "none" << "usable" << int(F::Kept);
        QTest::newRow("replaced") << true << "replace" << "usable" << int(F::Trashed);
        QTest::newRow("replaced, no trash") << true << "replace" << "none" << int(F::Deleted);
        QTest::newRow("replaced, the trash refuses it") << true << "replace" << "refusing" << int(F::Aside);
        QTest::newRow("path emptied") << true << "remove" << "usable" << int(F::Kept);
    }
    void settle()
    {
        QFETCH(bool, earlier);
        QFETCH(QString, store);
        QFETCH(QString, trash);
        QFETCH(int, fate);
        if (trash == u"none") {
            const QString noData = data_->filePath(QStringLiteral("data"));
            Write(noData, "not a folder");
            qputenv("XDG_DATA_HOME", QFile::encodeName(noData));
        } else if (trash == u"refusing") {
            // A trash folder open to writes whose "files" is a file: nothing can be moved into it.
            QVERIFY(QDir().mkpath(data_->filePath(QStringLiteral("Trash/info"))));
            Write(data_->filePath(QStringLiteral("Trash/files")), "not a folder");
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
        if (TEarlierOutput::TFate(fate) != TEarlierOutput::TFate::Aside)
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
        case TEarlierOutput::TFate::Aside:
            // Not deleted: it stays in the output's folder, and the report says where.
            QCOMPARE(Content(out_), QByteArray("new"));
            QVERIFY2(output.Where().startsWith(dir_->path() + u'/'), qPrintable(output.Where()));
            QCOMPARE(Content(output.Where()), QByteArray("earlier"));
            QCOMPARE(EarlierFateText(output.Settle(), output.Where()),
                     QStringLiteral("Прежний выходной файл оставлен в %1.").arg(output.Where()));
            break;
        case TEarlierOutput::TFate::None:
            break;
        }
    }

    // Where no hard link can be made (vfat), the earlier file is put aside
    // by a rename: a store may still go ahead, and the earlier file is back
    // at its path when the store failed, or kept out of the way when it went
    // through.
    void settleWithoutHardLinks_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("store failed") << false;
        QTest::newRow("replaced") << true;
    }
    void settleWithoutHardLinks()
    {
        QFETCH(bool, replaced);
        const QString mount = dir_->filePath(QStringLiteral("vfat"));
        const TVfatDisk disk(dir_->filePath(QStringLiteral("vfat.img")), mount);
        if (!disk.Mounted())
            QSKIP("no vfat disk: mounting its image was refused");
        const QString out = mount + QStringLiteral("/envelopes.xls");   // vfat through FUSE takes no Cyrillic names
        Write(out, "earlier");
        QVERIFY(::link(QFile::encodeName(out).constData(), QFile::encodeName(mount + QStringLiteral("/second.xls")).constData()) != 0);
        std::optional<TEarlierOutput> output;
        try {
            output.emplace(out);
        } catch (const Exception& error) {
            QFAIL(qPrintable(error.Message));
        }
        if (replaced)
            Write(out, "new");
        const TEarlierOutput::TFate fate = output->Settle();
        if (!replaced) {
            QCOMPARE(int(fate), int(TEarlierOutput::TFate::Kept));
            QCOMPARE(Content(out), QByteArray("earlier"));
            QCOMPARE(QDir(mount).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
                     QStringList{"envelopes.xls"});
            return;
        }
        QCOMPARE(Content(out), QByteArray("new"));
        QVERIFY2(fate == TEarlierOutput::TFate::Trashed || fate == TEarlierOutput::TFate::Aside, qPrintable(QString::number(int(fate))));
        QCOMPARE(Content(output->Where()), QByteArray("earlier"));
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
