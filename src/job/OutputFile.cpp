#include "job/OutputFile.h"

#include "base/Formats.h"
#include "excel/Logclient.h"
#include "base/Exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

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

TEarlierOutput::TEarlierOutput(const QString& path) : path_(path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || (!info.isSymLink() && !info.isFile()))
        return;
    if (TrashAvailable() && QFile::moveToTrash(path))
        return;
    const QDir folder = info.absoluteDir();
    for (int n = 1; n < 1000 && aside_.isEmpty(); ++n) {
        const QString candidate = folder.filePath(QStringLiteral(".%1.%2.mailwright-earlier").arg(info.fileName()).arg(n));
        if (!QFileInfo(candidate).exists() && !QFileInfo(candidate).isSymLink() && QFile::rename(path, candidate))
            aside_ = candidate;
    }
    if (aside_.isEmpty())
        throw Exception(QStringLiteral("Прежний выходной файл «%1» не удаётся заменить: нет прав на запись в его папку.")
                            .arg(path));
}

TEarlierOutput::~TEarlierOutput()
{
    // Back only to a free name: whatever a failed save left there stays, and
    // so does the earlier file, aside.
    const QFileInfo now(path_);
    if (!aside_.isEmpty() && !now.exists() && !now.isSymLink())
        QFile::rename(aside_, path_);
}

void TEarlierOutput::Saved()
{
    if (!aside_.isEmpty())
        QFile::remove(aside_);
    aside_.clear();
}
