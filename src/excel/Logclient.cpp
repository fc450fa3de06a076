/*
 * Answers questions about workbook paths: which name a path's book goes by, and whether two paths
 * lead to one file. Names are cut from the text alone, so the file need not exist, while the
 * comparison asks the file system and falls back to resolved paths.
 */
#include "excel/Logclient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

} // namespace

QString BookNameOf(const QString& path)
{
    if (path.isEmpty())
        return {};
    // Stays -1 when the path has no separator, so the mid below starts at 0 and takes the whole
    // text.
    qsizetype cut = -1;
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        const QChar c = path.at(i);
        if (c == u'\\' || c == u':' || c == u'/') {
            cut = i;
            break;
        }
    }
    const QString fileName = path.mid(cut + 1);
    // The first dot counts: "C:\Out.v2.xls" gives "Out", and a name without a dot gives an empty
    // result.
    const qsizetype dot = fileName.indexOf(u'.');
    if (dot < 0)
        return {};
    return fileName.left(dot);
}

QString OutputBookNameOf(const QString& path)
{
    const QFileInfo info(path);
    if (info.suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0)
        return info.fileName();
    return BookNameOf(path);
}

bool SameFile(const QString& first, const QString& second)
{
    if (first.isEmpty() || second.isEmpty())
        return false;
#ifdef Q_OS_UNIX
    // Hard links share nothing but the inode.
    struct stat a {}, b {};
    // If either stat fails, as for an output not yet written, the resolved paths decide.
    if (stat(QFile::encodeName(first).constData(), &a) == 0 && stat(QFile::encodeName(second).constData(), &b) == 0)
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    return ResolvedPath(first) == ResolvedPath(second);
#else
    return ResolvedPath(first).compare(ResolvedPath(second), Qt::CaseInsensitive) == 0;
#endif
}
