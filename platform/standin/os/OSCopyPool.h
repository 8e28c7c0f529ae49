// A bounded pool of workers for the copies of a folder walk, for the stand-in platform. Written
// once for both systems over std::thread; nothing here throws.
#pragma once

#include "OSFiles.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dtn::os
{

// The number of workers a copy uses by default: the smaller of 4 and the machine's cores.
unsigned DefaultCopyWorkers();

// Lowers the I/O priority of the calling thread, so that copies made on it yield to the
// client's own. POSIX (Linux): ioprio_set, best effort at the lowest level. Windows: the thread's
// background mode. False when the system refused; the thread then copies at its priority.
bool LowerThreadIoPriority();

// Runs the file copies a walk hands it on a bounded pool of workers, and hands their reports on,
// on the walk's own thread, in the order in which the walk gave the jobs and its own reports: the
// trace reads the same whatever the number of workers. A job that fails does not stop the others.
// With one worker every job runs at once on the walk's thread, as a plain loop would. At most a
// few jobs per worker wait at any time, so what they hold (their open descriptors) stays bounded
// whatever the size or depth of the tree.
class CopyPool
{
public:
    // A file's copy: true when copied, else false after the failure was reported through the
    // report it is given.
    using Job = std::function<bool(const CopyReport& report)>;

    CopyPool(unsigned workers, const CopyReport& report);
    ~CopyPool();
    CopyPool(const CopyPool&) = delete;
    CopyPool& operator=(const CopyPool&) = delete;

    // Queues the job; waits while the queue is full. A job that cannot be queued (no memory) is
    // run at once on this thread. `copied`, when given, runs on this thread in the job's place
    // among the reports once the job succeeded.
    void Add(Job job, std::function<void()> copied = nullptr);
    // A report of the walk itself, kept in its place among the jobs' reports.
    void Report(bool failed, const std::string& text);
    // Waits for every job and hands on the reports left. True when every job succeeded.
    bool Finish();
    // Whether jobs run on workers rather than at once.
    bool Parallel() const { return !_workers.empty(); }

private:
    struct Slot
    {
        Job job;
        std::function<void()> copied;
        bool done = false;
        bool ok = true;
        std::vector<std::pair<bool, std::string>> reports;
    };

    void Work();
    void RunHere(const Job& job, const std::function<void()>& copied);
    void HandOnDone(std::unique_lock<std::mutex>& lock);

    CopyReport _report;
    std::size_t _window;
    std::mutex _lock;
    std::condition_variable _changed;
    std::deque<Slot> _slots; // in the walk's order; the first is the oldest not handed on
    std::size_t _next = 0;   // the first slot of _slots no worker has taken
    bool _stopping = false;
    bool _allOk = true;
    std::vector<std::thread> _workers;
};

} // namespace dtn::os
