// The output path of a job on disk: one job per output at a time, and the
// earlier file kept at its path until a store replaces it, then trashed.
#include "job/OutputFile.h"
#include "job/OutputLock.h"
#include "base/Exception.h"

#include <QDir>
#include <QDirIterator>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// A user of this machine other than root and nobody, without a login.
constexpr uid_t Claimant = 4242;
constexpr uid_t Nobody = 65534;

// This test program where any user may run it (its build folder may be in
// a home that others cannot enter).
QString SharedCopy()
{
    static QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("claim"));
    if (!QFileInfo::exists(copy)) {
        QFile::copy(QCoreApplication::applicationFilePath(), copy);
        chmod(QFile::encodeName(folder.path()).constData(), 0755);
        chmod(QFile::encodeName(copy).constData(), 0755);
    }
    return copy;
}

// The claim of path made by the claimant's own process: its refusal, or
// empty when it took the lock (and let it go).
QString ClaimAsOther(const QString& path)
{
    QProcess process;
    process.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=%1").arg(Claimant), QStringLiteral("--regid=%1").arg(Claimant),
                                              QStringLiteral("--clear-groups"), QStringLiteral("--"), SharedCopy(),
                                              QStringLiteral("--claim"), path});
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("<claim did not run: %1>").arg(QString::fromUtf8(process.readAllStandardError()));
    return QString::fromUtf8(process.readAllStandardOutput());
}

// What a folder holds, to the byte: each entry below it (never following a
// link) with its kind, owner, rights and content or link target.
QMap<QString, QByteArray> Snapshot(const QString& root)
{
    QMap<QString, QByteArray> seen;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            continue;
        QByteArray what = QByteArray::number(info.st_mode, 8) + ' ' + QByteArray::number(info.st_uid) + ' ';
        if (S_ISLNK(info.st_mode))
            what += QFile::encodeName(QFileInfo(path).symLinkTarget());
        else if (S_ISREG(info.st_mode))
            what += Content(path);
        seen[path.mid(root.size())] = what;
    }
    return seen;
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

    // What stands at the lock's path, made by another user's claim (root
    // may remove anything): a file no job holds is taken over where the
    // claimant may remove it, else the refusal names it and its owner; a
    // live job's lock, whether or not the claimant can read it, refuses
    // as a job's.
    void lockFiles_data()
    {
        QTest::addColumn<QString>("lock");      // what stands there
        QTest::addColumn<uid_t>("owner");
        QTest::addColumn<bool>("shared");       // a sticky folder of everyone's, else the claimant's own
        QTest::addColumn<QString>("outcome");   // "taken", "kept" (no right to remove), "busy"
        QTest::newRow("empty, own") << "empty" << Claimant << false << "taken";
        QTest::newRow("empty, another user's, own folder") << "empty" << Nobody << false << "taken";
        QTest::newRow("empty, another user's, shared folder") << "empty" << Nobody << true << "kept";
        QTest::newRow("unreadable, another user's, own folder") << "unreadable" << Nobody << false << "taken";
        QTest::newRow("unreadable, another user's, shared folder") << "unreadable" << Nobody << true << "kept";
        QTest::newRow("dead process's") << "dead" << Claimant << true << "taken";
        QTest::newRow("another host's") << "host" << Claimant << true << "taken";
        QTest::newRow("link to a file") << "link" << Claimant << true << "taken";
        QTest::newRow("link, another user's, shared folder") << "link" << Nobody << true << "kept";
        QTest::newRow("live job's") << "live" << uid_t(0) << true << "busy";
        QTest::newRow("live job's, unreadable") << "live unreadable" << uid_t(0) << true << "busy";
        QTest::newRow("live job of an earlier version") << "earlier version" << uid_t(0) << true << "busy";
    }
    void lockFiles()
    {
        QFETCH(QString, lock);
        QFETCH(uid_t, owner);
        QFETCH(bool, shared);
        QFETCH(QString, outcome);
        if (geteuid() != 0)
            QSKIP("needs root to make files of other users");
        QVERIFY(QFile::setPermissions(dir_->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                        | QFileDevice::ReadOther | QFileDevice::ExeOther));
        const QString folder = dir_->filePath(QStringLiteral("папка"));
        QVERIFY(QDir().mkdir(folder));
        const QByteArray folderName = QFile::encodeName(folder);
        if (shared)
            QCOMPARE(chmod(folderName.constData(), 01777), 0);
        else
            QCOMPARE(chown(folderName.constData(), Claimant, Claimant), 0);
        const QString out = QDir(folder).filePath(QStringLiteral("Конверты.xlsx"));
        const QString lockPath = QDir(folder).filePath(QStringLiteral(".Конверты.xlsx.mailwright-lock"));
        const QByteArray lockName = QFile::encodeName(lockPath);
        const QString target = dir_->filePath(QStringLiteral("чужой.txt"));

        std::unique_ptr<TOutputClaim> job;
        std::unique_ptr<QLockFile> earlier;
        if (lock == u"live" || lock == u"live unreadable") {
            job = std::make_unique<TOutputClaim>(out);
            if (lock == u"live unreadable")
                QCOMPARE(chmod(lockName.constData(), 0600), 0);
        } else if (lock == u"earlier version") {
            earlier = std::make_unique<QLockFile>(lockPath);
            QVERIFY(earlier->tryLock(0));
        } else if (lock == u"link") {
            Write(target, "not a lock");
            QCOMPARE(symlink(QFile::encodeName(target).constData(), lockName.constData()), 0);
            QCOMPARE(lchown(lockName.constData(), owner, owner), 0);
        } else {
            QProcess ended;
            ended.start(QStringLiteral("true"));
            QVERIFY(ended.waitForStarted());
            const qint64 pid = ended.processId();
            QVERIFY(ended.waitForFinished());
            const QByteArray text = lock == u"dead"   ? QByteArray::number(pid) + "\nMailwright\n" + QSysInfo::machineHostName().toUtf8() + '\n'
                                    : lock == u"host" ? QByteArray("4242\nMailwright\nelsewhere.example\n")
                                                      : QByteArray();
            Write(lockPath, text);
            QCOMPARE(chown(lockName.constData(), owner, owner), 0);
            QCOMPARE(chmod(lockName.constData(), lock == u"unreadable" ? 0 : 0644), 0);
        }
        struct stat before {};
        QCOMPARE(lstat(lockName.constData(), &before), 0);

        const QString error = ClaimAsOther(out);
        struct stat after {};
        const bool stays = lstat(lockName.constData(), &after) == 0;
        if (outcome == u"taken") {
            QCOMPARE(error, QString());
            QVERIFY(!stays);   // taken over, then let go with the claim
        } else {
            QVERIFY(stays);
            QCOMPARE(after.st_ino, before.st_ino);
            QCOMPARE(error, outcome == u"busy"
                                ? QStringLiteral("Выходной файл «%1» сейчас записывает другое задание Mailwright. Дождитесь "
                                                 "его окончания или выберите другой выходной файл.").arg(out)
                                : QStringLiteral("Выходной файл «%1» заблокирован файлом «%2», которого не держит ни одно "
                                                 "задание Mailwright, а удалить его у Mailwright нет прав. Удалите файл "
                                                 "«%2» (владелец nobody) — это может он или администратор — или выберите "
                                                 "другой выходной файл.").arg(out, lockPath));
        }
        if (lock == u"link")
            QCOMPARE(Content(target), QByteArray("not a lock"));
        // Once the job is gone, its lock holds nothing.
        job.reset();
        earlier.reset();
        if (outcome == u"busy")
            QCOMPARE(ClaimAsOther(out), QString());
    }

    // Whatever another user puts beside the output under the names of the
    // earlier output's second name is never followed, moved or removed:
    // a private folder it points to stays byte for byte, the claim tells of
    // no leftovers, and the earlier output goes to the trash as always.
    void plantedAsideNamesStayAsTheyAre_data()
    {
        QTest::addColumn<QString>("planted");   // the name beside the output
        QTest::addColumn<QString>("kind");      // "link to folder", "link to file", "foreign folder"
        QTest::addColumn<bool>("output");       // an earlier output at the path
        for (const bool output : {true, false}) {
            const QString with = output ? QStringLiteral(", output there") : QStringLiteral(", no output");
            QTest::newRow(qPrintable(QStringLiteral("a link at the earlier versions' name") + with))
                << ".Конверты.xls.mailwright-earlier" << "link to folder" << output;
            QTest::newRow(qPrintable(QStringLiteral("a link at a name with a random part") + with))
                << ".Конверты.xls.mailwright-earlier-aaaaaaaaaaaa" << "link to folder" << output;
            QTest::newRow(qPrintable(QStringLiteral("a link at an old numbered name") + with))
                << ".Конверты.xls.1.mailwright-earlier" << "link to file" << output;
            QTest::newRow(qPrintable(QStringLiteral("another user's folder") + with))
                << ".Конверты.xls.mailwright-earlier-bbbbbbbbbbbb" << "foreign folder" << output;
            QTest::newRow(qPrintable(QStringLiteral("another user's empty folder") + with))
                << ".Конверты.xls.mailwright-earlier" << "foreign empty folder" << output;
        }
    }
    void plantedAsideNamesStayAsTheyAre()
    {
        QFETCH(QString, planted);
        QFETCH(QString, kind);
        QFETCH(bool, output);
        if (kind.startsWith(QStringLiteral("foreign")) && ::getuid() != 0)
            QSKIP("giving a folder to another user needs root");
        // The victim's private folder, holding a file of the output's name.
        QTemporaryDir privateDir;
        QVERIFY(::chmod(QFile::encodeName(privateDir.path()).constData(), 0700) == 0);
        Write(privateDir.filePath(QStringLiteral("Конверты.xls")), "private");
        ::chmod(QFile::encodeName(privateDir.filePath(QStringLiteral("Конверты.xls"))).constData(), 0600);
        const QString place = dir_->filePath(planted);
        if (kind == u"link to folder") {
            QVERIFY(QFile::link(privateDir.path(), place));
        } else if (kind == u"link to file") {
            QVERIFY(QFile::link(privateDir.filePath(QStringLiteral("Конверты.xls")), place));
        } else {
            QVERIFY(QDir().mkdir(place));
            if (kind == u"foreign folder")
                Write(QDir(place).filePath(QStringLiteral("Конверты.xls")), "planted");
            for (const QString& path : QDir(place).entryList(QDir::Files))
                QVERIFY(::chown(QFile::encodeName(QDir(place).filePath(path)).constData(), Nobody, Nobody) == 0);
            QVERIFY(::chown(QFile::encodeName(place).constData(), Nobody, Nobody) == 0);
        }
        if (output)
            Write(out_, "earlier");
        const auto privateBefore = Snapshot(privateDir.path());
        const auto plantedBefore = Snapshot(place);

        {
            TOutputClaim claim(out_);
            QCOMPARE(claim.Note(), QString());
            QCOMPARE(Content(out_), output ? QByteArray("earlier") : QByteArray("<none>"));
            TEarlierOutput earlier(out_);
            Replace(out_, "new");
            QCOMPARE(int(earlier.Settle()), int(output ? TEarlierOutput::TFate::Trashed : TEarlierOutput::TFate::None));
            if (output)
                QCOMPARE(Content(earlier.Where()), QByteArray("earlier"));
        }
        QCOMPARE(Content(out_), QByteArray("new"));
        QCOMPARE(Snapshot(privateDir.path()), privateBefore);
        QCOMPARE(Snapshot(place), plantedBefore);
        QVERIFY(QFileInfo(place).isSymLink() || QFileInfo(place).isDir());
        QCOMPARE(Names(), (QStringList{planted, QStringLiteral("Конверты.xls")}));
        QDir(place).removeRecursively();
        QFile::remove(place);
    }

    // Night after night, the trash keeps one earlier output per output
    // path: each job's earlier output takes the place of the one sent there
    // before for that path. What the user trashed, and other outputs' earlier
    // files, stay.
    void trashKeepsOneEarlierOutputPerPath()
    {
        const QString files = data_->filePath(QStringLiteral("Trash/files"));
        const QString info = data_->filePath(QStringLiteral("Trash/info"));
        QVERIFY(QDir().mkpath(files) && QDir().mkpath(info));
        // The user's own trashed file of that path, as a file manager leaves it.
        Write(QDir(files).filePath(QStringLiteral("Конверты (9).xls")), "the user's");
        Write(QDir(info).filePath(QStringLiteral("Конверты (9).xls.trashinfo")),
              "[Trash Info]\nPath=" + QUrl::toPercentEncoding(out_, "/") + "\nDeletionDate=2026-01-01T10:00:00\n");
        const QString other = dir_->filePath(QStringLiteral("Другие.xls"));
        const auto night = [](const QString& path, const QByteArray& before, const QByteArray& after) {
            Write(path, before);
            TEarlierOutput earlier(path);
            Replace(path, after);
            QCOMPARE(int(earlier.Settle()), int(TEarlierOutput::TFate::Trashed));
        };
        night(other, "other 1", "other 2");
        for (int n = 1; n <= 3; ++n)
            night(out_, "night " + QByteArray::number(n), "night " + QByteArray::number(n + 1));
        QStringList contents;
        for (const QString& name : QDir(files).entryList(QDir::Files | QDir::Hidden, QDir::Name))
            contents << QString::fromUtf8(Content(QDir(files).filePath(name)));
        contents.sort();
        QCOMPARE(contents, (QStringList{"night 3", "other 1", "the user's"}));
        QCOMPARE(QDir(info).entryList(QDir::Files | QDir::Hidden).size(), 3);
        QCOMPARE(Content(out_), QByteArray("night 4"));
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
    // Jobs taking one output's lock at the same moment: never two hold it.
    // A taker that made the file but is not yet holding it may see it taken
    // over as a lock of no job; what it then holds is no longer at the path.
    void lockTakenTogether()
    {
        const QString lockPath = dir_->filePath(QStringLiteral(".Конверты.xls.mailwright-lock"));
        std::atomic<int> holders{0}, most{0}, held{0};
        std::vector<std::thread> takers;
        for (int t = 0; t < 8; ++t)
            takers.emplace_back([&] {
                for (int i = 0; i < 3000; ++i) {
                    TOutputLock lock(lockPath);
                    if (lock.Take() != TOutputLock::TTake::Held)
                        continue;
                    ++held;
                    const int now = ++holders;
                    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
                    }
                    std::this_thread::yield();
                    --holders;
                }
            });
        for (auto& taker : takers)
            taker.join();
        QVERIFY(held > 0);
        QCOMPARE(int(most), 1);
        QCOMPARE(Names(), QStringList());
    }
};

// With --claim PATH: makes a claim of the output as a job would, prints its
// refusal and ends (a process of another user for the lock tests).
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--claim") == 0) {
        const QByteArray error = ClaimError(QFile::decodeName(argv[2])).toUtf8();
        std::fwrite(error.constData(), 1, size_t(error.size()), stdout);
        return 0;
    }
    TestOutputFile test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_outputfile.moc"
