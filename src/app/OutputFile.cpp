#include "app/OutputFile.h"

#include "vcl/Exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// The full path with links and ".." resolved as far as the file system
// knows them: the file's own canonical path, else its folder's and its name.
QString ResolvedPath(const QString& path)
{
    const QFileInfo info(path);
    if (const QString canonical = info.canonicalFilePath(); !canonical.isEmpty())
        return canonical;
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (!folder.isEmpty())
        return QDir::cleanPath(folder + u'/' + info.fileName());
    return QDir::cleanPath(info.absoluteFilePath());
}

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

bool SameFile(const QString& first, const QString& second)
{
    if (first.isEmpty() || second.isEmpty())
        return false;
#ifdef Q_OS_UNIX
    // Hard links share nothing but the inode.
    struct stat a {}, b {};
    if (stat(QFile::encodeName(first).constData(), &a) == 0 && stat(QFile::encodeName(second).constData(), &b) == 0)
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    return ResolvedPath(first) == ResolvedPath(second);
#else
    return ResolvedPath(first).compare(ResolvedPath(second), Qt::CaseInsensitive) == 0;
#endif
}

bool SavableOutputName(const QString& path)
{
    static const QStringList savable{QStringLiteral("xls"), QStringLiteral("xlsx"), QStringLiteral("ods"),
                                     QStringLiteral("pdf")};
    return savable.contains(QFileInfo(path).suffix().toLower());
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
}

void DiscardEarlierOutput(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || (!info.isSymLink() && !info.isFile()))
        return;
    if (!TrashAvailable() || !QFile::moveToTrash(path))
        QFile::remove(path);
}
