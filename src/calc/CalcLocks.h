#pragma once

// The office's own files beside a user's: the lock file it keeps beside an
// open document, and the pipes it leaves in /tmp. Free of UNO.

#include <QString>
#include <QStringList>

namespace calc {

// The profile's URL as the office writes it into its lock files.
QString ProfileUrl(const QString& profileDir);

// The name of the pipe the office of a profile keeps while it runs.
QString ProfilePipeName(const QString& profileDir);

// Whether someone listens on the pipe (/tmp/OSL_PIPE_<uid>_<name>).
bool PipeAnswers(const QString& pipeName);

// Removes the pipe's socket file when nobody listens on it any more.
void RemoveStalePipe(const QString& pipeName);

// Whether an office of the profile runs (its pipe answers, or a process
// was started on it).
bool OfficeRuns(const QString& profileDir);

// The lock file the office keeps beside file while it has it open.
QString LockFileOf(const QString& file);

// Before file is loaded: its lock file is stale, and is removed, when it
// names (on this host) the profile current, through which the channel works
// and which does not have the file open, or a profile in one of the folders
// ownRoots while no office of that profile runs. A lock of anyone else stays.
// True when a lock was removed.
bool RemoveStaleLock(const QString& file, const QString& current, const QStringList& ownRoots);

} // namespace calc
