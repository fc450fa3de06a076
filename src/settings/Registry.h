#pragma once

#include <QString>
#include <memory>

class QSettings;

// The registry accessor of the current user's settings. A key path such as
// "Software\Brindlecom\Mailwright" names a QSettings store: on Windows the
// registry key itself (native format), elsewhere the file
// <config folder>/Brindlecom/Mailwright.conf. Values are strings; a value of
// any other type is refused when read.
class TRegistry
{
public:
    TRegistry();
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    // Every accessor made afterwards uses this INI file as the store, whatever
    // the key (the command line's settings file).
    static void UseFile(const QString& path);

    // Opens the key; without canCreate only when it exists and can be read
    // and written. With canCreate it is created by the first write.
    bool OpenKey(const QString& key, bool canCreate);
    void CloseKey();
    // Whether the key opened for reading could not be read whole: the store
    // is then kept beside the next one written, as "<name>.unreadable".
    bool ReadPartly() const { return readPartly_; }
    // The store's file (or registry key).
    QString StoreName() const;
    // Why the store was not opened because another user may have written
    // it (see UnsafeStoreReason); empty when it was not refused so.
    QString Refusal() const { return refusal_; }

    // Why the settings file at path must not be used: another user than
    // this one (or root) owns it, or someone but its owner may write it.
    // Such a file could name any workbook of this user's as the addresses
    // and an output where others read it. Empty when it may be used or
    // does not exist.
    static QString UnsafeStoreReason(const QString& path);

    // The value's text; empty when the value is missing, a list of texts
    // joined by ",". Raises "Invalid data type for '<name>'" for a value of
    // another type and "Failed to get data for '<name>'" when the store
    // cannot be read.
    QString ReadString(const QString& name);
    // Writes the value and flushes it to the store; raises "Failed to set
    // data for '<name>'" when it cannot be written.
    void WriteString(const QString& name, const QString& value);
    bool ValueExists(const QString& name) const;
    // Removes the value if it exists; raises as WriteString does.
    void DeleteValue(const QString& name);

    // For tests: the number of writes that still succeed before every write
    // fails as a broken store's would; -1: no limit.
    static inline int WritesLeft = -1;

private:
    std::unique_ptr<QSettings> settings_;
    bool readPartly_ = false;
    QString refusal_;
};
