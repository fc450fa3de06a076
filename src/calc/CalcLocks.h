#pragma once

// The office's own files beside a user's: the lock file it keeps beside an
// open document, and the pipes it leaves in /tmp. Free of UNO.

#include "base/UserName.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace calc {

// The profile's URL as the office writes it into its lock files.
QString ProfileUrl(const QString& profileDir);

// The name of the pipe the office of a profile keeps while it runs.
QString ProfilePipeName(const QString& profileDir);

// The socket file of a pipe: /tmp/OSL_PIPE_<uid>_<name>, as the office's
// pipes are named (/var/tmp where /tmp takes no files).
QString PipePath(const QString& pipeName);

// What stands where a pipe's socket goes. Only nothing, or a socket of the
// user this program runs as, may be used: a socket of someone else would
// receive the conversation meant for the office, a link may lead anywhere.
// In /tmp (sticky) nobody else can replace a file of ours.
struct TPipeOwner
{
    enum TKind { Absent, Own, Foreign, Link } Kind = Absent;
    uid_t Owner = 0;   // of what stands there (Foreign, Link)
    bool Usable() const { return Kind == Absent || Kind == Own; }
};
TPipeOwner PipeOwnerOf(const QString& pipeName);

// Whether someone listens on the pipe; only a socket of this user counts.
bool PipeAnswers(const QString& pipeName);

// Removes the pipe's socket file when nobody listens on it any more.
void RemoveStalePipe(const QString& pipeName);

// Makes dir, and any missing parent, for this user alone (0700). An
// existing dir of this user is made 0700 as well. It is not used when it
// belongs to someone else or is a link, nor, unless others' writes are taken
// away too, when others may write into it: what they put there would be
// taken as ours. With openToo (a folder whose every entry is checked in
// turn) a link to a folder of this user's is followed.
struct TFolderCheck
{
    enum TKind { Ready, CannotMake, Foreign, Link, Open } Kind = Ready;
    uid_t Owner = 0;   // of the folder (Foreign, Link)
};
TFolderCheck MakePrivateFolder(const QString& dir, bool openToo = false);
// The sentence for a folder that is not used.
QString FolderReason(const QString& folder, const TFolderCheck& check);

// Whether an office of the profile runs (its pipe answers, or a process
// was started on it).
bool OfficeRuns(const QString& profileDir);

// Whether the program of that process number has ended: it is not this
// one, and no process (of any user) has the number.
bool ProcessGone(qint64 pid);

// The working folders (WorkingFolder<pid>-XXXXXX) in temp that programs of
// this user left when they ended (killed, or their office with windows
// kept the book open): removed, unless an office that still runs, or one
// of another host, has a file in them open (its lock file there says so),
// or a copy in them was saved in the office after the program wrote it.
void RemoveDeadWorkingFolders(const QString& temp);

// The lock file the office keeps beside file while it has it open.
QString LockFileOf(const QString& file);

// Before file is loaded: its lock file is stale, and is removed, when it
// names (on this host) the profile current, through which the channel works
// and which does not have the file open, or a profile in one of the folders
// ownRoots while no office of that profile runs. A lock of anyone else stays.
// True when a lock was removed.
bool RemoveStaleLock(const QString& file, const QString& current, const QStringList& ownRoots);

} // namespace calc
