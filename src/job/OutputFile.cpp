#include "job/OutputFile.h"

#include "job/OutputLock.h"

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

#include <filesystem>
#include <optional>
#include <system_error>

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

std::filesystem::path FsPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

bool Present(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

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

// Moves file to the trash, where restoring it puts it at original: the
// trash records the path it was moved from, here a name aside.
std::optional<QString> Trash(const QString& file, const QString& original)
{
    if (!TrashAvailable())
        return std::nullopt;
    QString inTrash;
    if (!QFile::moveToTrash(file, &inTrash))
        return std::nullopt;
#ifdef Q_OS_LINUX
    const QFileInfo trashed(inTrash);
    const QString infoPath = QDir(trashed.absolutePath() + QStringLiteral("/../info")).filePath(trashed.fileName() + QStringLiteral(".trashinfo"));
    QFile info(infoPath);
    if (info.open(QIODevice::ReadOnly)) {
        QList<QByteArray> lines = info.readAll().split('\n');
        info.close();
        for (QByteArray& line : lines)
            if (line.startsWith("Path="))
                line = "Path=" + QUrl::toPercentEncoding(QFileInfo(original).absoluteFilePath(), "/");
        QSaveFile fixed(infoPath);
        if (fixed.open(QIODevice::WriteOnly)) {
            fixed.write(lines.join('\n'));
            fixed.commit();
        }
    }
#else
    Q_UNUSED(original);
#endif
    return inTrash;
}

// Settles a second name of the file at path made aside for a store: see TEarlierOutput.
TEarlierOutput::TFate SettleAside(const QString& path, QString& where)
{
    const QString aside = TEarlierOutput::AsideOf(path);
    if (!Present(aside))
        return TEarlierOutput::TFate::None;
    TEarlierOutput::TFate fate = TEarlierOutput::TFate::Aside;
    where = aside;
    std::error_code error;
    if (!Present(path)) {
        if (QFile::rename(aside, path)) {
            fate = TEarlierOutput::TFate::Kept;
            where = path;
        }
    } else if (std::filesystem::equivalent(FsPath(aside), FsPath(path), error) && !error) {
        QFile::remove(aside);
        fate = TEarlierOutput::TFate::Kept;
        where = path;
    } else if (const std::optional<QString> trashed = Trash(aside, path)) {
        fate = TEarlierOutput::TFate::Trashed;
        where = *trashed;
    } else if (!TrashAvailable() && QFile::remove(aside)) {
        fate = TEarlierOutput::TFate::Deleted;
        where.clear();
    }
    QDir().rmdir(QFileInfo(aside).path());   // only once it is empty
    return fate;
}

} // namespace

QString TEarlierOutput::AsideOf(const QString& path)
{
    return QDir(Beside(path, QStringLiteral(".mailwright-earlier"))).filePath(QFileInfo(path).fileName());
}

TEarlierOutput::TEarlierOutput(const QString& path) : path_(path)
{
    if (path.isEmpty())
        return;
    SettleAside(path_, where_);   // what an earlier store left aside
    const QFileInfo info(path);
    if (!info.isSymLink() && !info.isFile())
        return;
    const QString aside = AsideOf(path);
    const QString folder = QFileInfo(aside).path();
    bool made = QDir().mkdir(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (made) {
        std::error_code error;
        std::filesystem::create_hard_link(FsPath(path), FsPath(aside), error);
        made = !error || QFile::rename(path, aside);
    }
    if (!made) {
        QDir().rmdir(folder);
        throw Exception(QStringLiteral("Прежний выходной файл «%1» не удаётся сохранить до записи нового: нет прав на "
                                       "запись в его папку.")
                            .arg(path));
    }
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
        fate_ = SettleAside(path_, where_);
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
    const TEarlierOutput::TFate fate = SettleAside(key, where);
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
    const QFileInfo info(key);
    for (int n = 1; n < 1000 && !Present(key); ++n) {
        const QString old = info.absoluteDir().filePath(QStringLiteral(".%1.%2.mailwright-earlier").arg(info.fileName()).arg(n));
        if (QFileInfo(old).isFile() && QFile::rename(old, key))
            note_ = QStringLiteral("Прежний выходной файл «%1», отложенный прерванным заданием, возвращён на место.").arg(path);
    }
}

TOutputClaim::~TOutputClaim() = default;
