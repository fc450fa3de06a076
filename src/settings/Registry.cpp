#include "settings/Registry.h"

#include "base/Exception.h"
#ifndef Q_OS_WIN
#include "base/UserName.h"
#endif

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <QStringList>

#ifndef Q_OS_WIN
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#endif

namespace {
// "Software\<organisation>\<application>"
std::pair<QString, QString> StoreNames(const QString& key)
{
    const QStringList parts = key.split(u'\\', Qt::SkipEmptyParts);
    const QString application = parts.value(parts.size() - 1);
    const QString organisation = parts.value(parts.size() - 2);
    return {organisation, application};
}

QString& StoreFile()
{
    static QString file;
    return file;
}

QSet<QString>& MalformedStores()
{
    static QSet<QString> files;
    return files;
}

std::unique_ptr<QSettings> MakeStore(const QString& organisation, const QString& application)
{
    auto settings = StoreFile().isEmpty()
        ? std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, organisation, application)
        : std::make_unique<QSettings>(StoreFile(), QSettings::IniFormat);
    settings->setFallbacksEnabled(false);
    return settings;
}

// Whether QSettings took every line of an INI store. A line it could not
// take (random bytes, a quote left open that swallows the lines after it)
// is no "name=value" or names a value it did not read.
bool ReadWhole(const QSettings& settings)
{
    QFile file(settings.fileName());
    if (!file.open(QIODevice::ReadOnly))
        return true;   // nothing there to lose
    if (settings.status() == QSettings::FormatError)
        return false;
    const QStringList keys = settings.allKeys();
    QString group;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            group = QString::fromUtf8(line.mid(1, line.size() - 2));
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            return false;
        const QString name = QString::fromUtf8(line.left(equals).trimmed());
        if (name.contains(u'%') || name.contains(u'\\'))
            continue;   // an escaped name: QSettings' own spelling, not compared
        const QString key = group.isEmpty() || group == u"General" ? name : group + u'/' + name;
        if (!keys.contains(key))
            return false;
    }
    return true;
}

bool StoreExists(QSettings& settings, const QString& organisation, const QString& application)
{
#ifdef Q_OS_WIN
    if (!StoreFile().isEmpty())
        return QFileInfo(settings.fileName()).isFile() && settings.status() == QSettings::NoError;
    QSettings parent(QStringLiteral("HKEY_CURRENT_USER\\Software\\") + organisation, QSettings::NativeFormat);
    return parent.childGroups().contains(application, Qt::CaseInsensitive)
        && settings.status() == QSettings::NoError;
#else
    Q_UNUSED(organisation);
    Q_UNUSED(application);
    const QFileInfo file(settings.fileName());
    // A settings file named on the command line is only read from.
    const bool writable = !StoreFile().isEmpty() || file.isWritable();
    return file.exists() && file.isFile() && file.isReadable() && writable
        && settings.status() != QSettings::AccessError;
#endif
}
} // namespace

QString TRegistry::UnsafeStoreReason(const QString& path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return {};
#else
    // The file the store reads: through a link, its target.
    struct stat info {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    const QString mode = QStringLiteral("%1").arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    if (info.st_uid != ::getuid() && info.st_uid != 0)
        return QStringLiteral("Файл настроек «%1» не используется: он принадлежит пользователю «%2» (права %3), а "
                              "в нём могут быть названы любые ваши файлы. Сделайте копию, которая принадлежит вам, и "
                              "укажите её.")
            .arg(path, UserName(info.st_uid), mode);
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("Файл настроек «%1» не используется: писать в него может не только его владелец «%2» "
                              "(права %3). Оставьте право записи только владельцу: chmod go-w «%1».")
            .arg(path, UserName(info.st_uid), mode);
    return {};
#endif
}

TRegistry::TRegistry() = default;

void TRegistry::UseFile(const QString& path)
{
    StoreFile() = path;
}

TRegistry::~TRegistry()
{
    CloseKey();
}

bool TRegistry::OpenKey(const QString& key, bool canCreate)
{
    CloseKey();
    readPartly_ = false;
    refusal_.clear();
    const auto [organisation, application] = StoreNames(key);
    auto settings = MakeStore(organisation, application);
    // Read nor written: what another user put there is not this user's choice.
    if (const QString why = UnsafeStoreReason(settings->fileName()); !why.isEmpty()) {
        refusal_ = why;
        return false;
    }
    if (!canCreate && !StoreExists(*settings, organisation, application))
        return false;
#ifndef Q_OS_WIN
    // A store QSettings cannot parse would be written over with what little
    // it could read. Writing starts a new one instead, and the unreadable one
    // is kept beside it as "<name>.unreadable" for whoever wants to mend it
    // by hand. QSettings keeps a file it has read once in this process, and
    // later stores of it report no error: a malformed one is remembered by
    // name. A settings file named on the command line is the user's: never
    // replaced.
    const QString fileName = settings->fileName();
    if (!canCreate && StoreFile().isEmpty() && !ReadWhole(*settings)) {
        MalformedStores().insert(fileName);
        readPartly_ = true;
    }
    if (settings->status() == QSettings::FormatError)
        MalformedStores().insert(fileName);
    if (canCreate && MalformedStores().contains(fileName) && StoreFile().isEmpty()) {
        MalformedStores().remove(fileName);
        settings.reset();
        QString aside = fileName + QStringLiteral(".unreadable");
        for (int n = 2; QFileInfo::exists(aside) && n < 1000; ++n)
            aside = fileName + QStringLiteral(".unreadable.%1").arg(n);
        QFile::rename(fileName, aside);
        settings = MakeStore(organisation, application);
    }
#endif
    settings_ = std::move(settings);
    return true;
}

QString TRegistry::StoreName() const
{
    return settings_ ? settings_->fileName() : QString();
}

void TRegistry::CloseKey()
{
    settings_.reset();
}

QString TRegistry::ReadString(const QString& name)
{
    if (!settings_ || settings_->status() != QSettings::NoError)
        throw Exception(QStringLiteral("Failed to get data for '%1'").arg(name));
    const QVariant value = settings_->value(name);
    if (!value.isValid())
        return {};
    // A text with commas written by hand without quotes (Lab2=F,G) comes
    // back as a list of texts: it is the text written. A number or binary
    // data that the store holds under this name is of another type.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(u',');
    if (value.typeId() != QMetaType::QString)
        throw Exception(QStringLiteral("Invalid data type for '%1'").arg(name));
    return value.toString();
}

void TRegistry::WriteString(const QString& name, const QString& value)
{
    if (settings_ && WritesLeft != 0) {
        if (WritesLeft > 0)
            --WritesLeft;
        settings_->setValue(name, value);
        settings_->sync();
        if (settings_->status() == QSettings::NoError)
            return;
    }
    if (!refusal_.isEmpty())
        throw Exception(refusal_);
    throw Exception(QStringLiteral("Failed to set data for '%1'").arg(name));
}

bool TRegistry::ValueExists(const QString& name) const
{
    return settings_ && settings_->contains(name);
}

void TRegistry::DeleteValue(const QString& name)
{
    if (!ValueExists(name))
        return;
    if (WritesLeft != 0) {
        if (WritesLeft > 0)
            --WritesLeft;
        settings_->remove(name);
        settings_->sync();
        if (settings_->status() == QSettings::NoError)
            return;
    }
    throw Exception(QStringLiteral("Failed to set data for '%1'").arg(name));
}
