/*
 * Works out from sockets, lock files, /proc and file times whether an office still uses a profile,
 * and removes what ended ones left behind. The profile's URL is the key to it all: ProfileUrl
 * spells it one way, ProfilePipeName hashes it into the pipe's name, PipePath turns that into a
 * socket path for Probe, and the same URL is compared with the fifth field of a lock file.
 * RemoveStaleLock and RemoveDeadWorkingFolders build on OfficeRuns. MakePrivateFolder separately
 * prepares folders for this user alone. Nothing is remembered between calls; each one asks the
 * system again.
 */
#include "calc/CalcLocks.h"

#include "base/FolderAt.h"
#include "calc/CalcFiles.h"
#include "calc/CalcReasons.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace calc {

namespace {

QByteArray PipeFile(const QString& name)
{
    return QFile::encodeName(PipePath(name));
}

// Answers also covers the cases that cannot be told apart from a running office. Refused is the
// one result on which RemoveStalePipe deletes the socket file.
enum class TProbe { Answers, Refused, Absent };

TProbe Probe(const QString& name)
{
    const QByteArray path = PipeFile(name);
    sockaddr_un address{};
    // The path must be shorter than sun_path, so that the zeroed structure still ends it with a
    // zero byte after the memcpy.
    if (PipeOwnerOf(name).Kind != TPipeOwner::Own || path.size() >= static_cast<qsizetype>(sizeof address.sun_path))
        return TProbe::Absent;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), path.size());
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return TProbe::Answers;   // cannot tell: take it as running
    const int r = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Kept before close, which may set errno itself.
    const int error = errno;
    close(probe);
    if (r == 0)
        return TProbe::Answers;
    // A refused connection means the socket file stands there with no listener. Another error,
    // such as a full queue, proves no such thing and counts as an answer.
    return error == ECONNREFUSED ? TProbe::Refused : TProbe::Answers;
}

// The fields of a lock file: name, system user, host, time, profile URL.
QStringList LockFields(const QByteArray& content)
{
    QStringList fields;
    QString field;
    const QString text = QString::fromUtf8(content);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A backslash takes the next character literally, so "a\,b,c;" gives the two fields "a,b"
        // and "c".
        if (c == u'\\' && i + 1 < text.size()) {
            field += text[++i];
        } else if (c == u',' || c == u';') {
            fields << field;
            field.clear();
            if (c == u';')
                break;
        } else {
            field += c;
        }
    }
    // Text after the last separator is dropped: "a,b,c" without its semicolon gives two fields. A
    // lock file cut off within its URL thus has fewer than five and is passed over by the callers.
    return fields;
}

// One side may carry a domain: "desk" matches "desk.lan" but not "desk2", because the dot must
// follow. When this host's name cannot be read nothing matches, so every lock counts as another
// host's.
bool ThisHost(const QString& host)
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return false;
    const QString here = QString::fromLocal8Bit(name);
    return host == here || host.startsWith(here + u'.') || here.startsWith(host + u'.');
}

// Whether a lock file in the working folder dir names an office that may
// still have its file open: one of another host, or one that runs.
bool HeldByOffice(const QString& dir)
{
    QDirIterator files(dir, {QStringLiteral(".~lock.*#")}, QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        // O_NONBLOCK keeps the open from waiting on a FIFO of that name, and O_NOFOLLOW refuses a
        // link.
        const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        char content[4096];
        const ssize_t size = read(fd, content, sizeof content);
        close(fd);
        const QStringList fields = LockFields(QByteArray(content, size > 0 ? size : 0));
        if (fields.size() < 5)
            continue;   // not the office's
        // The host is asked first, since pipes and /proc tell only about this machine.
        if (!ThisHost(fields[2]) || OfficeRuns(QUrl(fields[4]).toLocalFile()))
            return true;
    }
    return false;
}

// Whether a working copy in the working folder dir is newer than the mark
// its program left when it wrote it: saved in the office since (the user's
// edits, in the office's window), so not the program's to remove.
bool SavedSinceStored(const QString& dir)
{
    // Compares nanoseconds only when the seconds are equal. Equal times are not later, so a copy
    // stamped the same as its mark counts as unchanged.
    const auto later = [](const struct stat& a, const struct stat& b) {
        return a.st_mtim.tv_sec != b.st_mtim.tv_sec ? a.st_mtim.tv_sec > b.st_mtim.tv_sec : a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
    };
    for (const QString& sub : QDir(dir).entryList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QDir folder(QDir(dir).filePath(sub));
        struct stat mark {};
        // Without a mark there is no time to compare with, so the subfolder is passed over.
        if (lstat(QFile::encodeName(folder.filePath(StoredMark)).constData(), &mark) != 0 || !S_ISREG(mark.st_mode))
            continue;
        for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            struct stat copy {};
            // Lock files are left out: the office writes them on opening a document, so a newer
            // one shows no edit.
            if (name != StoredMark && !name.startsWith(QStringLiteral(".~lock."))
                && lstat(QFile::encodeName(folder.filePath(name)).constData(), &copy) == 0 && S_ISREG(copy.st_mode)
                && later(copy, mark))
                return true;
        }
    }
    return false;
}

} // namespace

bool ProcessGone(qint64 pid)
{
    // Signal 0 delivers nothing and only tests for the process. EPERM means that it exists but
    // belongs to another user. Zero and negative numbers would address process groups, hence the
    // first test.
    return pid > 0 && pid != getpid() && kill(pid_t(pid), 0) != 0 && errno != EPERM;
}

void RemoveDeadWorkingFolders(const QString& temp)
{
    // An empty path would make QDir list the current folder.
    if (temp.isEmpty())
        return;
    for (const QString& name : QDir(temp).entryList({WorkingFolder + u'*'}, QDir::Dirs | QDir::NoSymLinks | QDir::Hidden)) {
        bool number = false;
        // Takes the digits between the prefix and the first dash: "4711-abCDef" after the prefix
        // gives 4711.
        const qint64 pid = name.mid(WorkingFolder.size()).section(u'-', 0, 0).toLongLong(&number);
        if (!number || !ProcessGone(pid))
            continue;   // a running program's, or an earlier version's (no number)
        const QString dir = QDir(temp).filePath(name);
        struct stat info {};
        if (lstat(QFile::encodeName(dir).constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()
            || HeldByOffice(dir))
            continue;
        if (SavedSinceStored(dir)) {
            TraceReason(QStringLiteral("keeping the working folder %1 of ended process %2: a copy in it was saved since").arg(dir).arg(pid));
            continue;
        }
        TraceReason(QStringLiteral("removing the working folder %1 of ended process %2").arg(dir).arg(pid));
        folder_at::RemoveOwnFolder(folder_at::TFolder(temp), name);
    }
}

// /var/tmp is taken only when /tmp is not writable and /var/tmp is; with neither writable it stays
// /tmp. User 1000 and the name "x" give /tmp/OSL_PIPE_1000_x.
QString PipePath(const QString& pipeName)
{
    // The office's own choice of folder.
    const char* folder = access("/tmp", W_OK) == 0 || access("/var/tmp", W_OK) != 0 ? "/tmp" : "/var/tmp";
    return QStringLiteral("%1/OSL_PIPE_%2_%3").arg(QLatin1String(folder)).arg(getuid()).arg(pipeName);
}

TPipeOwner PipeOwnerOf(const QString& pipeName)
{
    struct stat info {};
    // lstat looks at a link itself, not at its target, so a link to a socket of this user's is
    // still reported as Link.
    if (lstat(PipeFile(pipeName).constData(), &info) != 0)
        return {};
    if (S_ISLNK(info.st_mode))
        return {TPipeOwner::Link, info.st_uid};
    if (S_ISSOCK(info.st_mode) && info.st_uid == getuid())
        return {TPipeOwner::Own, info.st_uid};
    // Also reached by this user's own entry when it is no socket, such as a plain file.
    return {TPipeOwner::Foreign, info.st_uid};
}

TFolderCheck MakePrivateFolder(const QString& dir, bool openToo)
{
    // Cleaning also drops a trailing slash, with which lstat would follow a link instead of
    // reporting it.
    const QString path = QDir::cleanPath(QDir(dir).absolutePath());
    // Each missing folder on the way is made for this user alone.
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    QString made;
    for (const QString& part : parts) {
        made += u'/' + part;
        // EEXIST is the usual case for the upper folders. It also comes for an entry that is no
        // folder, which the S_ISDIR test below turns away.
        if (mkdir(QFile::encodeName(made).constData(), 0700) != 0 && errno != EEXIST)
            return {TFolderCheck::CannotMake};
    }
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if ((openToo ? stat(name.constData(), &info) : lstat(name.constData(), &info)) != 0)
        return {TFolderCheck::CannotMake};
    // Has to come before the S_ISDIR test, which a link fails too and which would report it as
    // CannotMake. After stat (openToo) this never holds.
    if (S_ISLNK(info.st_mode))
        return {TFolderCheck::Link, info.st_uid};
    if (!S_ISDIR(info.st_mode))
        return {TFolderCheck::CannotMake};
    if (info.st_uid != getuid())
        return {TFolderCheck::Foreign, info.st_uid};
    // Mode 0775 is refused here, while 0755 passes and is narrowed to 0700 below. With openToo,
    // 0775 is narrowed as well.
    if (!openToo && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {TFolderCheck::Open, info.st_uid};
    if ((info.st_mode & 07777) != 0700 && chmod(name.constData(), 0700) != 0)
        return {TFolderCheck::CannotMake};
    return {};
}

QString FolderReason(const QString& folder, const TFolderCheck& check)
{
    switch (check.Kind) {
    case TFolderCheck::Ready:
        break;
    case TFolderCheck::Foreign:
    case TFolderCheck::Link:
        return ForeignFolderReason(folder, UserName(check.Owner), check.Kind == TFolderCheck::Link);
    case TFolderCheck::Open:
        return OpenFolderReason(folder);
    case TFolderCheck::CannotMake:
        return ProfileReason(folder);
    }
    return {};
}

QString ProfileUrl(const QString& profileDir)
{
    return QUrl::fromLocalFile(QDir::cleanPath(QDir(profileDir).absolutePath())).toString(QUrl::FullyEncoded);
}

QString ProfilePipeName(const QString& profileDir)
{
    // The MD5 of the profile URL (UTF-16), each byte in hex without leading zeros.
    const QString url = ProfileUrl(profileDir);
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(url.utf16()), url.size() * 2), QCryptographicHash::Md5);
    QString hash;
    // The byte 0x0a adds "a" and 0x00 adds "0", so the hash has 16 to 32 characters. The cast to
    // quint8 keeps bytes from 0x80 up from turning negative.
    for (const char byte : digest)
        hash += QString::number(quint8(byte), 16);
    return QStringLiteral("SingleOfficeIPC_") + hash;
}

bool PipeAnswers(const QString& pipeName)
{
    return Probe(pipeName) == TProbe::Answers;
}

void RemoveStalePipe(const QString& pipeName)
{
    if (Probe(pipeName) == TProbe::Refused)
        unlink(PipeFile(pipeName).constData());
}

// /d/a.ods gives /d/.~lock.a.ods#.
QString LockFileOf(const QString& file)
{
    const QFileInfo info(file);
    return QDir(info.absolutePath()).filePath(QStringLiteral(".~lock.") + info.fileName() + u'#');
}

bool OfficeRuns(const QString& profileDir)
{
    if (PipeAnswers(ProfilePipeName(profileDir)))
        return true;
    // Offices are started with the profile's URL in their environment (or,
    // by others, as an argument): look for one, in case the office spells
    // its pipe's name otherwise. Only this user's environments can be read.
    const QByteArray wanted = (QStringLiteral("UserInstallation=") + ProfileUrl(profileDir)).toUtf8();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (entry.isEmpty() || !entry[0].isDigit())
            continue;
        for (const QString& list : {QStringLiteral("cmdline"), QStringLiteral("environ")}) {
            QFile file(QStringLiteral("/proc/%1/%2").arg(entry, list));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& item : file.readAll().split('\0'))
                if (item.endsWith(wanted) && (list == u"cmdline" || item == wanted))
                    return true;
        }
    }
    return false;
}

bool RemoveStaleLock(const QString& file, const QString& current, const QStringList& ownRoots)
{
    const QString lockPath = LockFileOf(file);
    // Only a lock file of this user's own: what another user put there (a
    // link included) is never removed, whatever it says.
    struct stat info {};
    if (lstat(QFile::encodeName(lockPath).constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid())
        return false;
    QFile lock(lockPath);
    if (!lock.open(QIODevice::ReadOnly))
        return false;
    const QStringList fields = LockFields(lock.read(4096));
    lock.close();
    if (fields.size() < 5 || !ThisHost(fields[2]))
        return false;
    const QString url = fields[4];
    // No check for a running office here: the current profile's office may well run, and the
    // caller vouches that it does not have the file open. An empty current matches nothing.
    bool stale = !current.isEmpty() && url == ProfileUrl(current);
    if (!stale) {
        for (const QString& root : ownRoots) {
            // The slash keeps the root /a/work from matching a profile in /a/work2.
            const QString prefix = ProfileUrl(root) + u'/';
            if (!url.startsWith(prefix))
                continue;
            // The first root that holds the profile decides, and the rest are not tried.
            stale = !OfficeRuns(QUrl(url).toLocalFile());
            break;
        }
    }
    if (!stale)
        return false;
    TraceReason(QStringLiteral("removing the stale lock %1 (%2)").arg(lockPath, url));
    return QFile::remove(lockPath);
}

} // namespace calc
