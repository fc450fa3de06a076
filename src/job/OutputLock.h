#pragma once

// The lock file beside an output that one job holds for its life. A job
// holds it by an flock(2) on its open descriptor, which ends with the job's
// process however it ends; the file's text (pid, program, host) is only for
// people. A file at the lock's path that no process holds so (empty,
// unreadable, another host's, a dead process's, a link) is no job's: it is
// taken over where this user may remove it.

#include <QString>

#include <sys/types.h>

class TOutputLock
{
public:
    // The lock file of an output: .<name>.mailwright-lock beside it.
    explicit TOutputLock(const QString& lockPath);
    ~TOutputLock();   // releases
    TOutputLock(const TOutputLock&) = delete;
    TOutputLock& operator=(const TOutputLock&) = delete;

    enum class TTake {
        Held,      // this object holds the lock
        Busy,      // a live job holds it
        Kept,      // no job holds it, but it may not be removed (Owner())
        NoPlace,   // no file can be made there (no folder, no write permission)
    };
    // Takes the lock, taking a file of no job over. Never blocks, never
    // follows a link, never writes into a file it did not make.
    TTake Take();
    // Removes the lock file (when it is still the one made) and lets it go.
    void Release();

    bool Held() const { return fd_ >= 0; }
    // The open lock file while held (for flock, fstat); -1 otherwise.
    int Descriptor() const { return fd_; }
    QString Path() const { return path_; }
    // Of what stood at the path after Busy or Kept.
    uid_t Owner() const { return owner_; }
    // The owner's login name, else the number.
    QString OwnerName() const;

private:
    QString path_;
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    uid_t owner_ = 0;
};

// Whether a process of this host holds an flock or a POSIX lock on a file
// of that inode, as /proc/locks lists them: for a file that cannot be
// opened to ask flock itself.
bool InodeLocked(ino_t inode);
