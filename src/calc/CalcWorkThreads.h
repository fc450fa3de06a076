#pragma once

// The threads of this process that carry out the job's work: the channel's
// worker and the threads it starts (a store's lanes, the helpers of a PDF in
// parts). Their processor time, with the offices', tells a job that works
// from a frozen one; the process's other threads (Qt's, the UNO bridges')
// tick now and then while nothing of the job moves, and do not count.

#include <mutex>
#include <set>
#include <sys/types.h>
#include <unistd.h>

namespace calc {

class TWorkThread
{
public:
    TWorkThread() : tid_(gettid())
    {
        const std::lock_guard lock(mutex_);
        all_.insert(tid_);
    }
    ~TWorkThread()
    {
        const std::lock_guard lock(mutex_);
        all_.erase(all_.find(tid_));   // one mark of a thread marked twice
    }
    TWorkThread(const TWorkThread&) = delete;
    TWorkThread& operator=(const TWorkThread&) = delete;

    // The work threads running now.
    static std::set<pid_t> All()
    {
        const std::lock_guard lock(mutex_);
        return {all_.begin(), all_.end()};
    }

private:
    pid_t tid_;
    static inline std::mutex mutex_;
    static inline std::multiset<pid_t> all_;
};

} // namespace calc
