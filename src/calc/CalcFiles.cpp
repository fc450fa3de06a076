/*
 * Judges from its bytes whether a stored file is whole, and looks after the folders, marks and
 * renames around a store. Both public checks open the file their own way and then share
 * Incomplete, which picks a test by suffix; an empty string means whole, any other text is the
 * reason. The small readers answer zeros or short data outside the file, so damage shows up as a
 * failed comparison in the tests. The test hook is the one piece of shared changeable state, kept
 * under a mutex.
 */
#include "calc/CalcFiles.h"

#include "base/FolderAt.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <algorithm>

#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace calc {

namespace {

// Reads two bytes, low one first (34 12 gives 0x1234). Past the end it answers 0, which matches no
// signature, so a header cut short is refused without a separate length test.
quint16 Le16(const QByteArray& bytes, qint64 at)
{
    if (at < 0 || at + 2 > bytes.size())
        return 0;
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData() + at);
    return quint16(p[0] | p[1] << 8);
}

quint32 Le32(const QByteArray& bytes, qint64 at)
{
    if (at < 0 || at + 4 > bytes.size())
        return 0;
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData() + at);
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// May return fewer bytes than asked for; callers compare the size or a signature before relying on
// the result.
QByteArray ReadAt(QFile& file, qint64 at, qint64 count)
{
    if (at < 0 || count < 0 || !file.seek(at))
        return {};
    return file.read(count);
}

// A ZIP package (.xlsx, .ods): its end record, a central directory inside
// the file, each member's data before the directory, and the members the
// format cannot do without. A store cut short lacks the end record.
QString ZipProblem(QFile& file, const QStringList& needed)
{
    const qint64 size = file.size();
    // The end record is 22 bytes plus a comment of at most 65535, so it must begin within this
    // tail.
    const qint64 tailSize = std::min<qint64>(size, 22 + 65535);
    const QByteArray tail = ReadAt(file, size - tailSize, tailSize);
    const qsizetype end = tail.lastIndexOf(QByteArrayLiteral("PK\x05\x06"));
    if (end < 0 || tail.size() - end < 22)
        return QStringLiteral("no end of the zip directory");
    // The record's position in the file rather than in the tail, to be compared with the
    // directory's offsets.
    const qint64 endAt = size - tailSize + end;
    const quint16 entries = Le16(tail, end + 10);
    const quint32 dirSize = Le32(tail, end + 12);
    const quint32 dirAt = Le32(tail, end + 16);
    // Added as 64-bit numbers, since two large 32-bit values could wrap round and seem to fit.
    if (entries == 0 || qint64(dirAt) + dirSize > endAt)
        return QStringLiteral("the zip directory lies outside the file");
    const QByteArray dir = ReadAt(file, dirAt, dirSize);
    if (dir.size() != qsizetype(dirSize))
        return QStringLiteral("the zip directory cannot be read");
    QSet<QString> names;
    qint64 at = 0;
    for (int i = 0; i < entries; ++i) {
        if (at + 46 > dir.size() || Le32(dir, at) != 0x02014b50)
            return QStringLiteral("zip directory entry %1 is broken").arg(i);
        // Taken from the directory because a member's local header may hold 0 here when its sizes
        // were written after the data.
        const quint32 packed = Le32(dir, at + 20);
        const quint16 nameSize = Le16(dir, at + 28);
        const quint16 extraSize = Le16(dir, at + 30);
        const quint16 commentSize = Le16(dir, at + 32);
        const quint32 local = Le32(dir, at + 42);
        const QString name = QString::fromUtf8(dir.mid(at + 46, nameSize));
        const QByteArray header = ReadAt(file, local, 30);
        if (Le32(header, 0) != 0x04034b50)
            return QStringLiteral("zip member %1 has no header").arg(name);
        // The local header's own name and extra lengths count, as they can differ from the
        // directory's. A member at 0 with an 8-byte name, no extra field and 46 packed bytes ends
        // at 0 + 30 + 8 + 46 = 84, so the directory may not begin before 84.
        const qint64 dataEnd = qint64(local) + 30 + Le16(header, 26) + Le16(header, 28) + packed;
        if (dataEnd > dirAt)
            return QStringLiteral("zip member %1 runs past the directory").arg(name);
        names.insert(name);
        // Entries vary in length: 46 fixed bytes, then name, extra field and comment.
        at += 46 + nameSize + extraSize + commentSize;
    }
    for (const QString& name : needed)
        if (!names.contains(name))
            return QStringLiteral("zip member %1 is missing").arg(name);
    return {};
}

// A compound file (.xls): its header, the sectors of its allocation table
// and of every large stream inside the file, and a workbook stream.
QString CompoundProblem(QFile& file)
{
    const qint64 size = file.size();
    const QByteArray header = ReadAt(file, 0, 512);
    if (header.size() < 512 || !header.startsWith(QByteArrayLiteral("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")))
        return QStringLiteral("no compound file header");
    const int shift = Le16(header, 0x1E);
    if (shift != 9 && shift != 12)
        return QStringLiteral("sector size 2^%1").arg(shift);
    const qint64 sector = qint64(1) << shift;
    // The header takes up the first sector, and a partial last sector is not counted: 5120 bytes
    // in sectors of 512 give 9. With at least 512 bytes present the division never goes below 0,
    // so the unsigned comparison in inFile holds.
    const qint64 sectors = (size - sector) / sector;
    const auto inFile = [&](quint32 s) { return s < quint64(sectors); };
    const auto sectorAt = [&](quint32 s) { return ReadAt(file, sector + qint64(s) * sector, sector); };

    // The allocation table's own sectors: 109 in the header, more in a chain.
    const quint32 fatCount = Le32(header, 0x2C);
    QList<quint32> fatSectors;
    for (int i = 0; i < 109 && quint32(fatSectors.size()) < fatCount; ++i)
        fatSectors << Le32(header, 0x4C + 4 * i);
    quint32 more = Le32(header, 0x44);
    // Entered only when the table needs more than the 109 sectors listed in the header. The hop
    // limit ends a chain that loops back on itself.
    for (quint32 hops = 0; quint32(fatSectors.size()) < fatCount; ++hops) {
        if (!inFile(more) || hops > quint32(sectors))
            return QStringLiteral("the table of tables runs past the file");
        const QByteArray chunk = sectorAt(more);
        // The last four bytes of the sector link to the next one, so a sector of 512 bytes lists
        // 127 table sectors, not 128.
        for (qint64 i = 0; i + 1 < sector / 4 && quint32(fatSectors.size()) < fatCount; ++i)
            fatSectors << Le32(chunk, 4 * i);
        more = Le32(chunk, sector - 4);
    }
    QByteArray fat;
    for (const quint32 s : fatSectors) {
        if (!inFile(s))
            return QStringLiteral("an allocation sector lies past the file");
        // Joined in listed order, so the entry for sector s lies at byte 4 * s, where chain looks
        // it up.
        fat += sectorAt(s);
    }
    const qint64 fatEntries = fat.size() / 4;
    // The sectors of a chain, each inside the file; nullopt when it is broken.
    const auto chain = [&](quint32 first) -> std::optional<QList<quint32>> {
        QList<quint32> list;
        for (quint32 s = first; s != 0xFFFFFFFE; s = Le32(fat, 4 * qint64(s))) {
            // Tested before the next lookup, so Le32 is not asked for an entry beyond the table. A
            // list longer than the file has sectors can only be a loop.
            if (!inFile(s) || s >= fatEntries || list.size() > sectors)
                return std::nullopt;
            list << s;
        }
        return list;
    };

    const auto dirSectors = chain(Le32(header, 0x30));
    if (!dirSectors || dirSectors->isEmpty())
        return QStringLiteral("the directory runs past the file");
    const quint32 smallLimit = Le32(header, 0x38);
    bool workbook = false;
    for (const quint32 s : *dirSectors) {
        const QByteArray entries = sectorAt(s);
        for (qint64 e = 0; e + 128 <= entries.size(); e += 128) {
            const int type = uchar(entries.at(e + 0x42));
            if (type != 2 && type != 5)
                continue;
            // The stored length is in bytes and includes the closing zero: "Workbook" has 18, less
            // 2 is 16, which makes 8 characters. The clamp keeps a damaged length within the
            // 64-byte name field.
            const int nameBytes = std::clamp<int>(Le16(entries, e + 0x40), 2, 64) - 2;
            const QString name = QString::fromUtf16(reinterpret_cast<const char16_t*>(entries.constData() + e), nameBytes / 2);
            const quint32 first = Le32(entries, e + 0x74);
            const quint32 bytes = Le32(entries, e + 0x78);
            workbook = workbook || (type == 2 && (name == u"Workbook" || name == u"Book"));
            // Small streams live in the root's stream, checked as the root.
            if ((type == 2 && bytes < smallLimit) || bytes == 0)
                continue;
            const auto sectorsOf = chain(first);
            // The chain must have room for the stated size: 5000 bytes in sectors of 512 need 10
            // sectors, as 9 hold only 4608.
            if (!sectorsOf || qint64(sectorsOf->size()) * sector < bytes)
                return QStringLiteral("stream %1 runs past the file").arg(name);
        }
    }
    if (!workbook)
        return QStringLiteral("no workbook stream");
    return {};
}

QString PdfProblem(QFile& file)
{
    const qint64 size = file.size();
    if (ReadAt(file, 0, 5) != "%PDF-")
        return QStringLiteral("no PDF header");
    // The trailer is looked for in the last 1024 bytes only, so a file cut off earlier lacks it.
    const qint64 tailSize = std::min<qint64>(size, 1024);
    const QByteArray tail = ReadAt(file, size - tailSize, tailSize);
    const qsizetype eof = tail.lastIndexOf("%%EOF");
    const qsizetype xref = tail.lastIndexOf("startxref");
    if (eof < 0 || xref < 0 || xref > eof)
        return QStringLiteral("no PDF trailer");
    bool ok = false;
    // The offset stands between the two words: "startxref", 1234, "%%EOF" gives 1234. Anything but
    // a number there leaves ok false.
    const qint64 at = tail.mid(xref + 9, eof - xref - 9).trimmed().toLongLong(&ok);
    if (!ok || at <= 0 || at >= size)
        return QStringLiteral("the PDF cross-reference lies outside the file");
    return {};
}

} // namespace

QString StoreFolderPrefix(const QString& path)
{
    const QFileInfo info(path);
    // For "/a/out.xlsx" this is "/a/.out.xlsx.mailwright-store-". Being in the output's own
    // directory lets the finished file be moved over it by a plain rename.
    return info.absoluteDir().filePath(u'.' + info.fileName() + QStringLiteral(".mailwright-store-"));
}

bool InWorkingFolder(const QString& file)
{
    // The working folder may be the file's own folder or the one directly above that.
    const QString folder = QFileInfo(file).path();
    return QFileInfo(folder).fileName().startsWith(WorkingFolder)
           || QFileInfo(QFileInfo(folder).path()).fileName().startsWith(WorkingFolder);
}

// Call it only once the copy is fully written, or the copy would be newer than its mark and pass
// for one the user saved. If the mark cannot be opened, nothing is reported.
void MarkStored(const QString& workingCopy)
{
    const QByteArray mark = QFile::encodeName(QFileInfo(workingCopy).dir().filePath(StoredMark));
    // An existing mark is reused, and opening it does not change its time, hence the explicit
    // futimens below. A link under that name is not followed.
    const int fd = ::open(mark.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ::futimens(fd, nullptr);   // now, after the copy's own time
    ::close(fd);
}

// The output "list.pdf" goes with a copy named "list.pdf.ods", and "list.xlsx" with "list.xlsx".
bool WorkingCopyOf(const QString& file, const QString& output)
{
    const QFileInfo copy(file), out(output);
    // A PDF's book is kept as OpenDocument.
    const QString name = out.suffix().compare(u"pdf", Qt::CaseInsensitive) == 0 ? out.fileName() + QStringLiteral(".ods")
                                                                                  : out.fileName();
    return InWorkingFolder(file) && copy.fileName() == name;
}

// The listing asks for hidden entries because the names looked for begin with a dot.
void RemoveStoreFolders(const QString& path)
{
    const QFileInfo prefix(StoreFolderPrefix(path));
    const folder_at::TFolder folder(prefix.path());
    // Compared by hand: a file name may hold wildcard characters. A link or
    // another user's folder under such a name is left where it is, and
    // nothing is followed on the way down.
    for (const QString& name : QDir(prefix.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (name.startsWith(prefix.fileName()))
            folder_at::RemoveOwnFolder(folder, name);
}

namespace {

QString Incomplete(QFile& file, const QString& path)
{
    if (file.size() == 0)
        return QStringLiteral("an empty file");
    // Lower-cased so that "OUT.XLSX" gets the same test as "out.xlsx". A suffix without a test of
    // its own, such as .fods, passes once the file is not empty.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"xlsx")
        return ZipProblem(file, {QStringLiteral("[Content_Types].xml"), QStringLiteral("xl/workbook.xml")});
    if (suffix == u"ods")
        return ZipProblem(file, {QStringLiteral("mimetype"), QStringLiteral("content.xml")});
    if (suffix == u"xls")
        return CompoundProblem(file);
    if (suffix == u"pdf")
        return PdfProblem(file);
    return {};
}

} // namespace

QString IncompleteFile(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile())
        return QStringLiteral("no file");
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("the file cannot be read: ") + file.errorString();
    return Incomplete(file, path);
}

QString IncompleteFileAt(const folder_at::TFolder& folder, const QString& name)
{
    const folder_at::TEntry entry = folder_at::EntryAt(folder, name);
    if (!entry.File())
        return entry.Link() ? QStringLiteral("a link") : QStringLiteral("no file");
    // Opened relative to the folder already held, so a change in the path leading there has no
    // effect. The name could have become a link since the look above, which O_NOFOLLOW refuses.
    const int fd = ::openat(folder.Fd(), folder_at::Name(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    QFile file;
    // Once this open succeeds the QFile owns the descriptor and closes it; until then it has to be
    // closed by hand.
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        return QStringLiteral("the file cannot be read");
    }
    return Incomplete(file, name);
}

namespace {

std::mutex storedFileHookMutex;
std::function<void(const QString&)> storedFileHook;

} // namespace

void SetStoredFileHook(std::function<void(const QString& file)> hook)
{
    const std::lock_guard<std::mutex> hold(storedFileHookMutex);
    storedFileHook = std::move(hook);
}

void StoredFileHook(const QString& file)
{
    // Copied under the lock but called outside it, so a hook may itself call SetStoredFileHook
    // without a deadlock.
    std::function<void(const QString&)> hook;
    {
        const std::lock_guard<std::mutex> hold(storedFileHookMutex);
        hook = storedFileHook;
    }
    if (hook)
        hook(file);
}

QString ReplaceFile(const QString& from, const QString& to)
{
    // With an error code the rename reports failure, such as two different file systems, as a
    // value instead of throwing.
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(from).toStdString()),
                            std::filesystem::path(QFile::encodeName(to).toStdString()), error);
    return error ? QString::fromLocal8Bit(error.message()) : QString();
}

} // namespace calc
