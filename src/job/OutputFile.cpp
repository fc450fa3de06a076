#include "job/OutputFile.h"

#include "job/OutputLock.h"

#include "base/FolderAt.h"
#include "base/Formats.h"
#include "excel/Logclient.h"
#include "base/Exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

#include <QDateTime>
#include <QStorageInfo>

#include <optional>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether moveToTrash has a trash to move to. Qt 6.4 makes the home trash
// only inside an existing data folder, and without one it moves the file
// into the working folder instead of failing.
bool TrashAvailable()
{
#ifdef Q_OS_LINUX
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return false;
    QDir().mkpath(data);
    const QFileInfo folder(data);
    const QFileInfo trash(data + QStringLiteral("/Trash"));
    return folder.isDir() && (trash.exists() ? trash.isDir() && trash.isWritable() : folder.isWritable());
#else
    return true;
#endif
}

} // namespace

bool SavableOutputName(const QString& path)
{
    return OutputFormats().contains(QFileInfo(path).suffix().toLower());
}

void CheckOutputPath(const QString& out, const QString& addr, const QString& pattern)
{
    if (out.isEmpty())
        throw Exception(QStringLiteral("Не указан выходной файл."));
    if (SameFile(out, addr))
        throw Exception(QStringLiteral("Выходной файл «%1» — это файл адресов «%2». Выберите другой выходной файл.")
                            .arg(out, addr));
    if (SameFile(out, pattern))
        throw Exception(QStringLiteral("Выходной файл «%1» — это шаблон «%2». Выберите другой выходной файл.")
                            .arg(out, pattern));
    if (!SavableOutputName(out))
        throw Exception(QStringLiteral("Выходной файл «%1» не может быть сохранён: его имя должно оканчиваться "
                                       "на .xls, .xlsx, .ods или .pdf.")
                            .arg(out));
    // A write-protected earlier output could not be deleted or replaced on the
    // platform the program imitates. The owner's write bit is asked as well,
    // since root may write any file.
    const QFileInfo earlier(out);
    if (earlier.isFile() && (!earlier.isWritable() || !earlier.permissions().testFlag(QFileDevice::WriteOwner)))
        throw Exception(QStringLiteral("Выходной файл «%1» защищён от записи. Снимите защиту или выберите другой "
                                       "выходной файл.")
                            .arg(out));
}

namespace {

// One name for an output however it was written: its folder resolved, its name as given.
QString OutputKey(const QString& path)
{
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : QDir(folder).filePath(info.fileName());
}

QString Beside(const QString& path, const QString& suffix)
{
    const QFileInfo info(path);
    return info.absoluteDir().filePath(u'.' + info.fileName() + suffix);
}

// Renames name of from to newName of to unless that is taken. Where the file
// system cannot say so in one call (vfat through FUSE), it is looked at first.
bool RenameNoReplace(const folder_at::TFolder& from, const QByteArray& name, const folder_at::TFolder& to, const QByteArray& newName)
{
    if (::renameat2(from.Fd(), name.constData(), to.Fd(), newName.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    struct stat info {};
    if (::fstatat(to.Fd(), newName.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(from.Fd(), name.constData(), to.Fd(), newName.constData()) == 0;
}

// The trash a file in a folder of device goes to by a rename, as the
// desktop's trash standard has it: the home trash on its own volume,
// else $topdir/.Trash-<uid> of the file's volume. Each folder on the way is
// this user's and no link (the home trash's own path is the user's).
struct TTrashFolders
{
    folder_at::TFolder Files, Info;
    QString FilesPath;
};

bool OwnFolderBelow(const folder_at::TFolder& parent, const QString& name, folder_at::TFolder& folder)
{
    if (::mkdirat(parent.Fd(), folder_at::Name(name).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    folder_at::TFolder opened(parent, name);
    struct stat info {};
    if (!opened.Stat(info) || info.st_uid != ::getuid())
        return false;
    folder = std::move(opened);
    return true;
}

std::optional<TTrashFolders> TrashFor(const QString& original, dev_t device)
{
#ifdef Q_OS_LINUX
    if (!TrashAvailable())
        return std::nullopt;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QString root = data;
    QString trashName = QStringLiteral("Trash");
    struct stat home {};
    if (::stat(QFile::encodeName(data).constData(), &home) != 0 || home.st_dev != device) {
        root = QStorageInfo(QFileInfo(original).absolutePath()).rootPath();
        trashName = QStringLiteral(".Trash-%1").arg(::getuid());
    }
    const folder_at::TFolder top(root);
    TTrashFolders trash;
    folder_at::TFolder folder;
    if (!top.Open() || !OwnFolderBelow(top, trashName, folder) || !OwnFolderBelow(folder, QStringLiteral("files"), trash.Files)
        || !OwnFolderBelow(folder, QStringLiteral("info"), trash.Info))
        return std::nullopt;
    struct stat files {};
    if (!trash.Files.Stat(files) || files.st_dev != device)
        return std::nullopt;
    trash.FilesPath = QDir(root).filePath(trashName + QStringLiteral("/files"));
    return trash;
#else
    Q_UNUSED(original);
    Q_UNUSED(device);
    return std::nullopt;
#endif
}

// The line by which the trash's entries that this program made are told
// from the user's own (the trash ignores lines it does not know).
const QByteArray TrashMark = "X-Mailwright-Earlier-Output=true";

QByteArray TrashPathLine(const QString& original)
{
    return "Path=" + QUrl::toPercentEncoding(QFileInfo(original).absoluteFilePath(), "/");
}

// Removes the entries this program sent to the trash for original before:
// the trash keeps one earlier output per output path.
void RemoveEarlierTrashed(const TTrashFolders& trash, const QString& original, const QString& keep)
{
    const QByteArray path = TrashPathLine(original);
    const int fd = ::dup(trash.Info.Fd());
    DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!listing) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    QList<QByteArray> names;
    while (const dirent* item = ::readdir(listing))
        names << QByteArray(item->d_name);
    ::closedir(listing);
    for (const QByteArray& infoName : names) {
        if (!infoName.endsWith(".trashinfo"))
            continue;
        const QByteArray fileName = infoName.chopped(10);
        if (QFile::decodeName(fileName) == keep)
            continue;
        const int in = ::openat(trash.Info.Fd(), infoName.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        QFile info;
        if (in < 0 || !info.open(in, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            if (in >= 0)
                ::close(in);
            continue;
        }
        const QList<QByteArray> lines = info.read(65536).split('\n');
        info.close();
        if (!lines.contains(TrashMark) || !lines.contains(path))
            continue;
        const folder_at::TEntry entry = folder_at::EntryAt(trash.Files, QFile::decodeName(fileName));
        if (entry.Exists && (!entry.File() || !entry.Own()))
            continue;   // not what this program sent there
        if (!entry.Exists || ::unlinkat(trash.Files.Fd(), fileName.constData(), 0) == 0)
            ::unlinkat(trash.Info.Fd(), infoName.constData(), 0);
    }
}

// Moves the file name of folder to the trash, where restoring it puts it at
// original (the trash records that path, not the name aside), and removes
// what this program sent there for original before. Where it is now, or
// nullopt when it is not in the trash.
std::optional<QString> Trash(const folder_at::TFolder& folder, const QString& name, const QString& original)
{
    const folder_at::TEntry entry = folder_at::EntryAt(folder, name);
    if (!entry.Exists)
        return std::nullopt;
    const std::optional<TTrashFolders> trash = TrashFor(original, entry.Info.st_dev);
    if (!trash)
        return std::nullopt;
    const QByteArray info = "[Trash Info]\n" + TrashPathLine(original) + "\nDeletionDate="
                            + QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + '\n' + TrashMark + '\n';
    const QFileInfo parts(name);
    for (int n = 1; n < 10000; ++n) {
        const QString inTrash = n == 1 ? name
                                       : parts.completeBaseName() + QStringLiteral(" (%1)").arg(n)
                                             + (parts.suffix().isEmpty() ? QString() : u'.' + parts.suffix());
        const QByteArray infoName = folder_at::Name(inTrash + QStringLiteral(".trashinfo"));
        const int fd = ::openat(trash->Info.Fd(), infoName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return std::nullopt;
        }
        const bool written = ::write(fd, info.constData(), size_t(info.size())) == info.size();
        ::close(fd);
        if (written && RenameNoReplace(folder, folder_at::Name(name), trash->Files, folder_at::Name(inTrash))) {
            RemoveEarlierTrashed(*trash, original, inTrash);
            return QDir(trash->FilesPath).filePath(inTrash);
        }
        ::unlinkat(trash->Info.Fd(), infoName.constData(), 0);
        if (!written || errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

// The start of the names of the folders that hold an earlier output aside:
// the output's name, then a random part (earlier versions: none).
QString AsidePrefix(const QString& path)
{
    return u'.' + QFileInfo(path).fileName() + QStringLiteral(".mailwright-earlier");
}

// Settles the second name of the file at path kept in the folder
// folderName of parent (held in folder): see TEarlierOutput. The folder
// goes once it is empty.
TEarlierOutput::TFate SettleAside(const folder_at::TFolder& parent, const QString& path, const QString& folderName,
                                  const folder_at::TFolder& folder, QString& where)
{
    const QString name = QFileInfo(path).fileName();
    const QByteArray encoded = folder_at::Name(name);
    const folder_at::TEntry aside = folder_at::EntryAt(folder, name);
    TEarlierOutput::TFate fate = TEarlierOutput::TFate::None;
    if (aside.Exists) {
        fate = TEarlierOutput::TFate::Aside;
        where = QDir(QFileInfo(path).absolutePath()).filePath(folderName + u'/' + name);
        const folder_at::TEntry out = folder_at::EntryAt(parent, name);
        if (!out.Exists) {
            if (RenameNoReplace(folder, encoded, parent, encoded)) {
                fate = TEarlierOutput::TFate::Kept;
                where = path;
            }
        } else if (out.Same(aside.Info)) {
            if (::unlinkat(folder.Fd(), encoded.constData(), 0) == 0) {
                fate = TEarlierOutput::TFate::Kept;
                where = path;
            }
        } else if (const std::optional<QString> trashed = Trash(folder, name, path)) {
            fate = TEarlierOutput::TFate::Trashed;
            where = *trashed;
        } else if (!TrashAvailable() && ::unlinkat(folder.Fd(), encoded.constData(), 0) == 0) {
            fate = TEarlierOutput::TFate::Deleted;
            where.clear();
        }
    }
    // Only once it is empty, and only the folder held.
    struct stat held {};
    if (folder.Stat(held) && folder_at::EntryAt(parent, folderName).Same(held))
        ::unlinkat(parent.Fd(), folder_at::Name(folderName).constData(), AT_REMOVEDIR);
    return fate;
}

// Settles what jobs on path that were killed left aside: only this user's
// folders, no links; whatever another user put under such a name is left
// alone. The last fate that says something.
TEarlierOutput::TFate SettleLeftovers(const QString& path, QString& where)
{
    const folder_at::TFolder parent(QFileInfo(path).absolutePath());
    const QString prefix = AsidePrefix(path);
    TEarlierOutput::TFate fate = TEarlierOutput::TFate::None;
    for (const QString& name : QDir(QFileInfo(path).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (name != prefix && !name.startsWith(prefix + u'-'))
            continue;
        const folder_at::TFolder folder(parent, name);
        struct stat info {};
        if (!folder.Stat(info) || info.st_uid != ::getuid())
            continue;
        QString there;
        const TEarlierOutput::TFate settled = SettleAside(parent, path, name, folder, there);
        if (settled != TEarlierOutput::TFate::None) {
            fate = settled;
            where = there;
        }
    }
    return fate;
}

} // namespace

struct TEarlierOutput::THold
{
    folder_at::TFolder Parent;
    folder_at::TFolder Folder;
    QString FolderName;
};

QString TEarlierOutput::AsideOf(const QString& path)
{
    return QDir(QFileInfo(path).absolutePath()).filePath(AsidePrefix(path) + u'/' + QFileInfo(path).fileName());
}

TEarlierOutput::TEarlierOutput(const QString& path) : path_(path)
{
    if (path.isEmpty())
        return;
    SettleLeftovers(path_, where_);   // what an earlier store left aside
    auto hold = std::make_unique<THold>();
    hold->Parent = folder_at::TFolder(QFileInfo(path).absolutePath());
    const QString name = QFileInfo(path).fileName();
    const folder_at::TEntry earlier = folder_at::EntryAt(hold->Parent, name);
    if (!earlier.File() && !earlier.Link())
        return;
    // A name nobody can guess, made here and this user's alone: nothing
    // another user placed beside the output is ever written into or moved.
    hold->FolderName = folder_at::MakePrivateFolder(hold->Parent, AsidePrefix(path) + u'-', hold->Folder);
    bool made = !hold->FolderName.isEmpty();
    if (made) {
        const QByteArray encoded = folder_at::Name(name);
        made = ::linkat(hold->Parent.Fd(), encoded.constData(), hold->Folder.Fd(), encoded.constData(), 0) == 0
               || ::renameat(hold->Parent.Fd(), encoded.constData(), hold->Folder.Fd(), encoded.constData()) == 0;
        if (!made)
            ::unlinkat(hold->Parent.Fd(), folder_at::Name(hold->FolderName).constData(), AT_REMOVEDIR);
    }
    if (!made)
        throw Exception(QStringLiteral("Прежний выходной файл «%1» не удаётся сохранить до записи нового: нет прав на "
                                       "запись в его папку.")
                            .arg(path));
    hold_ = std::move(hold);
    aside_ = true;
    where_ = path;
}

TEarlierOutput::~TEarlierOutput()
{
    Settle();
}

TEarlierOutput::TFate TEarlierOutput::Settle()
{
    if (aside_) {
        aside_ = false;
        fate_ = SettleAside(hold_->Parent, path_, hold_->FolderName, hold_->Folder, where_);
        hold_.reset();
    }
    return fate_;
}

QString EarlierFateText(TEarlierOutput::TFate fate, const QString& where)
{
    switch (fate) {
    case TEarlierOutput::TFate::Trashed:
        return QStringLiteral("Прежний выходной файл перемещён в корзину.");
    case TEarlierOutput::TFate::Deleted:
        return QStringLiteral("Прежний выходной файл удалён.");
    case TEarlierOutput::TFate::Aside:
        return QStringLiteral("Прежний выходной файл оставлен в %1.").arg(QDir::toNativeSeparators(where));
    case TEarlierOutput::TFate::None:
    case TEarlierOutput::TFate::Kept:
        break;
    }
    return {};
}

TOutputClaim::TOutputClaim(const QString& path)
{
    const QString key = OutputKey(path);
    if (!QFileInfo(QFileInfo(key).absolutePath()).isDir())
        return;
    auto lock = std::make_unique<TOutputLock>(Beside(key, QStringLiteral(".mailwright-lock")));
    switch (lock->Take()) {
    case TOutputLock::TTake::Held:
        break;
    case TOutputLock::TTake::NoPlace:
        return;   // no lock can be made there: the store will say why
    case TOutputLock::TTake::Busy:
        throw Exception(QStringLiteral("Выходной файл «%1» сейчас записывает другое задание Mailwright. Дождитесь его "
                                       "окончания или выберите другой выходной файл.")
                            .arg(path));
    case TOutputLock::TTake::Kept:
        throw Exception(QStringLiteral("Выходной файл «%1» заблокирован файлом «%2», которого не держит ни одно задание "
                                       "Mailwright, а удалить его у Mailwright нет прав. Удалите файл «%2» (владелец %3) — "
                                       "это может он или администратор — или выберите другой выходной файл.")
                            .arg(path, QDir::toNativeSeparators(lock->Path()), lock->OwnerName()));
    }
    lock_ = std::move(lock);

    // A job killed while it stored its output may have left the earlier file aside.
    QString where;
    const TEarlierOutput::TFate fate = SettleLeftovers(key, where);
    switch (fate) {
    case TEarlierOutput::TFate::Kept:
        note_ = QStringLiteral("Прежний выходной файл «%1», отложенный прерванным заданием, возвращён на место.").arg(path);
        break;
    case TEarlierOutput::TFate::Trashed:
    case TEarlierOutput::TFate::Deleted:
    case TEarlierOutput::TFate::Aside:
        note_ = QStringLiteral("Прерванное задание успело записать «%1». ").arg(path)
                + EarlierFateText(fate, where);
        break;
    case TEarlierOutput::TFate::None:
        break;
    }
    // Earlier versions of the program renamed it aside as .<name>.<n>.mailwright-earlier.
    // Only files of this user's, never a link put there under such a name.
    const QFileInfo info(key);
    const folder_at::TFolder parent(info.absolutePath());
    const QByteArray name = folder_at::Name(info.fileName());
    for (int n = 1; n < 1000 && !folder_at::EntryAt(parent, info.fileName()).Exists; ++n) {
        const QString old = QStringLiteral(".%1.%2.mailwright-earlier").arg(info.fileName()).arg(n);
        const folder_at::TEntry entry = folder_at::EntryAt(parent, old);
        if (entry.File() && entry.Own()
            && RenameNoReplace(parent, folder_at::Name(old), parent, name))
            note_ = QStringLiteral("Прежний выходной файл «%1», отложенный прерванным заданием, возвращён на место.").arg(path);
    }
}

TOutputClaim::~TOutputClaim() = default;

bool TOutputClaim::Covers(const QString& path) const
{
    struct stat held {}, at {};
    return lock_ && lock_->Held() && ::fstat(lock_->Descriptor(), &held) == 0
           && ::lstat(QFile::encodeName(Beside(OutputKey(path), QStringLiteral(".mailwright-lock"))).constData(), &at) == 0
           && held.st_dev == at.st_dev && held.st_ino == at.st_ino;
}
