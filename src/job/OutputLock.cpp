#include "job/OutputLock.h"
#include "base/UserName.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

QByteArray HostName()
{
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        return {};
    return QByteArray(host);
}

// What a lock file says of its maker, for people: "<pid>\nMailwright\n<host>\n"
// (as a QLockFile of earlier versions wrote it, too).
QByteArray LockText()
{
    return QByteArray::number(qint64(getpid())) + "\nMailwright\n" + HostName() + '\n';
}

// For a file system without flock: whether the text names a running
// process of this host.
bool NamesLiveProcess(int fd)
{
    char text[512];
    const ssize_t size = pread(fd, text, sizeof text, 0);
    if (size <= 0)
        return false;
    const QList<QByteArray> lines = QByteArray(text, size).split('\n');
    bool number = false;
    const qint64 pid = lines.value(0).toLongLong(&number);
    if (!number || pid <= 0 || lines.value(2) != HostName())
        return false;
    return kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

enum class TFound {
    Gone,    // the path changed meanwhile: look again
    Live,    // a process holds it
    Free,    // no process holds it
    Other,   // neither a file nor a link: not a lock, left alone
    Unknown  // the folder cannot be looked into
};

// Looks at what stands at name. A file that can be opened is asked with
// flock itself; probe then holds that flock, so no other program takes the
// same file over meanwhile.
TFound Inspect(const QByteArray& name, struct stat& at, int& probe, bool& readable)
{
    probe = -1;
    readable = false;
    if (lstat(name.constData(), &at) != 0)
        return errno == ENOENT ? TFound::Gone : TFound::Unknown;
    if (S_ISLNK(at.st_mode))
        return TFound::Free;   // lock files are made as files only
    if (!S_ISREG(at.st_mode))
        return TFound::Other;
    const int fd = open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ELOOP)
            return TFound::Gone;
        return InodeLocked(at.st_ino) ? TFound::Live : TFound::Free;
    }
    readable = true;
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!free && errno != EWOULDBLOCK)
        free = !InodeLocked(at.st_ino) && !NamesLiveProcess(fd);
    // Only what stands at the path now, checked after the flock, is the file asked.
    struct stat opened {}, now {};
    if (fstat(fd, &opened) != 0 || lstat(name.constData(), &now) != 0 || !SameFile(opened, now)) {
        close(fd);
        return TFound::Gone;
    }
    at = now;
    if (!free) {
        close(fd);
        return TFound::Live;
    }
    probe = fd;
    return TFound::Free;
}

} // namespace

bool InodeLocked(ino_t inode)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return true;   // cannot tell: taken as held
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10961752 0 EOF"; a waiter's line
    // has "->" after the number. The inode alone decides: the kernel may name
    // the device otherwise than stat does (an overlay), and a lock taken as
    // held is the safe side.
    for (const QByteArray& line : locks.readAll().split('\n')) {
        for (const QByteArray& field : line.simplified().split(' ')) {
            const QList<QByteArray> parts = field.split(':');
            bool number = false;
            if (parts.size() == 3 && parts[2].toULongLong(&number, 10) == qulonglong(inode) && number)
                return true;
        }
    }
    return false;
}

TOutputLock::TOutputLock(const QString& lockPath) : path_(lockPath) {}

TOutputLock::~TOutputLock()
{
    Release();
}

TOutputLock::TTake TOutputLock::Take()
{
    if (fd_ >= 0)
        return TTake::Held;
    const QByteArray name = QFile::encodeName(path_);
    for (int round = 0; round < 8; ++round) {
        const int fd = open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
        if (fd >= 0) {
            struct stat made {};
            if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
                close(fd);   // another program took the new file first
                continue;
            }
            // Until the flock another program may have found the new file
            // unlocked, taken it for no job's and removed it: held is only
            // what still stands at the path.
            struct stat now {};
            if (fstat(fd, &made) != 0 || lstat(name.constData(), &now) != 0 || !SameFile(made, now)) {
                close(fd);
                continue;
            }
            // Readable for everyone: another user's program tells a live
            // job's lock by it. It says nothing but who made it.
            fchmod(fd, 0644);
            const QByteArray text = LockText();
            if (fstat(fd, &made) != 0 || write(fd, text.constData(), size_t(text.size())) != text.size()) {
                unlink(name.constData());
                close(fd);
                return TTake::NoPlace;
            }
            fd_ = fd;
            dev_ = made.st_dev;
            ino_ = made.st_ino;
            return TTake::Held;
        }
        if (errno != EEXIST)
            return TTake::NoPlace;

        struct stat at {};
        int probe = -1;
        bool readable = false;
        switch (Inspect(name, at, probe, readable)) {
        case TFound::Gone:
            continue;
        case TFound::Unknown:
            return TTake::NoPlace;
        case TFound::Live:
            owner_ = at.st_uid;
            return TTake::Busy;
        case TFound::Other:
            owner_ = at.st_uid;
            return TTake::Kept;
        case TFound::Free:
            break;
        }
        owner_ = at.st_uid;
        if (probe >= 0) {
            // The flock held keeps the file ours to remove until it is gone.
            const bool removed = unlink(name.constData()) == 0 || errno == ENOENT;
            close(probe);
            if (!removed)
                return TTake::Kept;
            continue;
        }
        // A file that cannot be asked: put aside and checked to be the one
        // looked at before it goes, as another program may take it over too.
        const QByteArray aside = name + '.' + QByteArray::number(qint64(getpid())) + ".stale";
        if (rename(name.constData(), aside.constData()) != 0) {
            if (errno == ENOENT)
                continue;
            return TTake::Kept;
        }
        struct stat moved {};
        if (lstat(aside.constData(), &moved) == 0 && SameFile(moved, at)) {
            unlink(aside.constData());
            continue;
        }
        // Another program's new lock: back at its path (where a third one
        // stands now, it stays aside rather than be removed).
        (void)renameat2(AT_FDCWD, aside.constData(), AT_FDCWD, name.constData(), RENAME_NOREPLACE);
        return TTake::Busy;
    }
    return TTake::Busy;
}

QString TOutputLock::OwnerName() const
{
    return UserName(owner_);
}

void TOutputLock::Release()
{
    if (fd_ < 0)
        return;
    const QByteArray name = QFile::encodeName(path_);
    struct stat at {};
    if (lstat(name.constData(), &at) == 0 && at.st_dev == dev_ && at.st_ino == ino_)
        unlink(name.constData());
    close(fd_);
    fd_ = -1;
}
