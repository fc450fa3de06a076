#pragma once

// Entries beside an output, reached through a descriptor of the output's
// folder and never through a link: that folder may be shared with other
// users (1777, 2775), who can put links and folders of their own under any
// name there, or rename what is there between one look and the next.
// Only entries this user owns and this program made are moved or removed.

#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <dirent.h>

namespace folder_at {

// A folder held open; names below it are looked up in it, whatever
// happens to the path it was opened by.
class TFolder
{
public:
    TFolder() = default;
    // The folder at path (links on the way are the path's own business).
    explicit TFolder(const QString& path)
        : fd_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
    // The folder name in parent, only when it is no link.
    TFolder(const TFolder& parent, const QString& name)
        : fd_(parent.Open() ? ::openat(parent.fd_, QFile::encodeName(name).constData(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                            : -1)
    {
    }
    ~TFolder()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TFolder(TFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    TFolder& operator=(TFolder&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    TFolder(const TFolder&) = delete;
    TFolder& operator=(const TFolder&) = delete;

    bool Open() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // Its own device and inode, and whose it is.
    bool Stat(struct stat& info) const { return fd_ >= 0 && ::fstat(fd_, &info) == 0; }

private:
    int fd_ = -1;
};

// What is at name in the folder, not following a link there.
struct TEntry
{
    bool Exists = false;
    struct stat Info {};
    bool Link() const { return Exists && S_ISLNK(Info.st_mode); }
    bool Dir() const { return Exists && S_ISDIR(Info.st_mode); }
    bool File() const { return Exists && S_ISREG(Info.st_mode); }
    bool Own() const { return Exists && Info.st_uid == ::getuid(); }
    bool Same(const struct stat& other) const
    {
        return Exists && Info.st_dev == other.st_dev && Info.st_ino == other.st_ino;
    }
};

inline QByteArray Name(const QString& name) { return QFile::encodeName(name); }

inline TEntry EntryAt(const TFolder& folder, const QString& name)
{
    TEntry entry;
    entry.Exists = folder.Open() && ::fstatat(folder.Fd(), Name(name).constData(), &entry.Info, AT_SYMLINK_NOFOLLOW) == 0;
    return entry;
}

// Makes a folder of this user's alone (0700) in parent, named prefix and a
// random part nobody can guess, exclusively: a name already taken is never
// used. Returns its name (empty when none could be made) and holds it open in made.
inline QString MakePrivateFolder(const TFolder& parent, const QString& prefix, TFolder& made)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100 && parent.Open(); ++attempt) {
        QString name = prefix;
        for (int i = 0; i < 12; ++i)
            name += QLatin1Char(letters[QRandomGenerator::system()->bounded(int(sizeof letters - 1))]);
        if (::mkdirat(parent.Fd(), Name(name).constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return {};
        }
        TFolder folder(parent, name);
        struct stat info {};
        // Made by this call, so this user's; the umask may have taken rights away, never added.
        if (!folder.Stat(info) || info.st_uid != ::getuid()) {
            return {};
        }
        made = std::move(folder);
        return name;
    }
    return {};
}

// Removes what folder holds, entry by entry, descending only into folders
// of this user's that are no links. False when something stays.
inline bool EmptyOwnFolder(const TFolder& folder, int depth = 0)
{
    if (!folder.Open() || depth > 16)
        return false;
    const int fd = ::dup(folder.Fd());
    if (fd < 0)
        return false;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return false;
    }
    bool all = true;
    while (const dirent* item = ::readdir(listing)) {
        const QByteArray name(item->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        if (::fstatat(folder.Fd(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            all = false;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            const TFolder below(folder, QFile::decodeName(name));
            struct stat opened {};
            // The folder opened is the one looked at, and this user's.
            if (!below.Stat(opened) || opened.st_ino != info.st_ino || opened.st_dev != info.st_dev
                || opened.st_uid != ::getuid() || !EmptyOwnFolder(below, depth + 1)
                || ::unlinkat(folder.Fd(), name.constData(), AT_REMOVEDIR) != 0)
                all = false;
        } else if (::unlinkat(folder.Fd(), name.constData(), 0) != 0) {
            all = false;   // a link goes as a link, never its target
        }
    }
    ::closedir(listing);
    return all;
}

// Removes the folder name of parent with all it holds, when it is the one
// held in made (the same device and inode) or, without made, a folder of
// this user's that is no link. Anything else there is left alone.
inline bool RemoveOwnFolder(const TFolder& parent, const QString& name, const TFolder* made = nullptr)
{
    const TEntry entry = EntryAt(parent, name);
    if (!entry.Dir() || !entry.Own())
        return false;
    struct stat held {};
    if (made && (!made->Stat(held) || !entry.Same(held)))
        return false;
    const TFolder folder(parent, name);
    struct stat opened {};
    if (!folder.Stat(opened) || !entry.Same(opened) || !EmptyOwnFolder(folder))
        return false;
    // Not renamed meanwhile: what goes is still the folder emptied.
    if (!EntryAt(parent, name).Same(opened))
        return false;
    return ::unlinkat(parent.Fd(), Name(name).constData(), AT_REMOVEDIR) == 0;
}

} // namespace folder_at
