// A bounded pool of workers for the copies of a folder walk, for the stand-in platform. Written
// once for both systems over std::thread; nothing here throws.
#pragma once

#include "OSFiles.h"

#include <chrono>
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
ExportedByZALDTNPlatform unsigned DefaultCopyWorkers();

// Lowers the I/O priority of the calling thread, so that copies made on it yield to the
// client's own. POSIX (Linux): ioprio_set, best effort at the lowest level. Windows: the thread's
// background mode. False when the system refused; the thread then copies at its priority.
bool LowerThreadIoPriority();

// Runs the file copies a walk hands it on a bounded pool of workers, and hands what they tell
// (reports and records) on, on the walk's own thread, in the order in which the walk gave the
// jobs and its own reports: the trace reads the same whatever the number of workers. A job that
// fails does not stop the others. With one worker every job runs at once on the walk's thread,
// as a plain loop would. At most a bounded number of jobs, from a bounded number of folders,
// wait at any time, so what they hold stays bounded whatever the size or depth of the tree.
// Each job names its group (the folder it writes into): a worker takes a few jobs of one group
// at a time, of a group no other worker is writing into when there is one, since files created
// in one folder at once wait for each other on the folder's lock.
class ExportedByZALDTNPlatform CopyPool
{
public:
    // What a job tells: kept in the job's place, or handed on at once on the walk's thread.
    class ExportedByZALDTNPlatform Output
    {
    public:
        void Report(bool failed, const std::string& text);
        void Copied(const std::string& target, unsigned long long size,
                    std::chrono::system_clock::time_point modified, std::string sha256);
        // A step run afterwards on the walk's thread, in the job's place among the reports and
        // records (a writer that takes the jobs' results one after the other, in order).
        void Then(std::function<void()> step);
        // Whether the copied files are recorded at all (else nothing needs their times).
        bool KeepsRecords() const { return _records; }

    private:
        friend class CopyPool;
        struct Line
        {
            int kind; // 0 skipped, 1 failed, 2 copied, 3 a step to run
            std::string text;
            unsigned long long size;
            std::chrono::system_clock::time_point modified;
            std::string sha256;
            std::function<void()> step;
        };
        Output(CopyPool* direct, bool records) : _direct(direct), _records(records) {}
        CopyPool* _direct; // hands on at once when set
        bool _records;     // whether records are kept
        std::vector<Line> _lines;
    };

    // A file's copy: true when copied or skipped on purpose, false when it failed (after it
    // reported why).
    using Job = std::function<bool(Output& output)>;

    // jobsPerWorker bounds the jobs waiting or running at once (times the workers): what the
    // jobs hold until their place comes (a compressed piece of an archive member) stays bounded.
    CopyPool(unsigned workers, const CopyReport& report, const CopyRecordSink& record,
             std::size_t jobsPerWorker = 256);
    ~CopyPool();
    CopyPool(const CopyPool&) = delete;
    CopyPool& operator=(const CopyPool&) = delete;

    // Queues the job of the group; waits while the queue is full. A job that cannot be queued
    // (no memory) is run at once on this thread.
    void Add(Job job, const void* group = nullptr);
    // Queues the jobs of one group in their order, as Add does one by one, with one hand-over.
    void AddRun(std::vector<Job>& jobs, const void* group);
    // A report of the walk itself, kept in its place among the jobs' reports.
    void Report(bool failed, const std::string& text);
    // Waits until every job given so far has ended (and let go what it held), and hands on what
    // they told.
    void Drain();
    // Waits for every job and hands on what is left, then ends the workers. True when every job
    // succeeded.
    bool Finish();
    // Whether jobs run on workers rather than at once.
    bool Parallel() const { return !_workers.empty(); }

    // Runs piece(0) to piece(count - 1), each once, and returns when all have ended: true when
    // each returned true. Called from a job on a pool's worker, the pool's idle workers take
    // pieces too (before further jobs), so that one large file is copied by several; elsewhere
    // the pieces run one after the other on the calling thread.
    static bool RunPieces(std::size_t count, const std::function<bool(std::size_t)>& piece);

private:
    struct Slot
    {
        Job job; // empty for a slot that only reports, and once a worker took it
        // The job once run, let go on the walk's thread when the slot is handed on: what the
        // walk allocated for it is freed on the thread that allocated it, not on a worker that
        // would wait for the walk's heap.
        Job spent;
        const void* group = nullptr;
        bool firstOfRun = false; // the first of a run of jobs of one group
        bool done = false;
        bool ok = true;
        std::vector<Output::Line> lines;
    };

    // The pieces of one job that other workers may take.
    struct Pieces
    {
        const std::function<bool(std::size_t)>* piece;
        std::size_t count;
        std::size_t next = 0;    // the first piece no worker took
        std::size_t running = 0; // pieces taken and not ended
        bool ok = true;
    };

    void Work();
    bool TakePiece(std::unique_lock<std::mutex>& lock); // runs one piece offered, if any
    void RunHere(const Job& job);
    void HandOn(const Output::Line& line) const;
    void HandOnDone(std::unique_lock<std::mutex>& lock);
    void Tell(const Output::Line& line);
    bool TakeNext(); // under the lock: moves _next to a job no worker has taken; false if none
    std::size_t Take(Slot** oBatch); // under the lock: the jobs a worker runs next
    void WaitForFront(std::unique_lock<std::mutex>& lock);
    bool Queue(std::unique_lock<std::mutex>& lock, Job& job, const void* group);
    void Wake(std::size_t jobs);         // under the lock: enough idle workers for the jobs queued
    unsigned& Active(const void* group); // under the lock: the workers writing into the group

    CopyReport _report;
    CopyRecordSink _record;
    std::size_t _window;  // jobs waiting or running at most
    std::size_t _maxRuns; // groups among them at most
    std::size_t _runs = 0;
    const void* _lastGroup = nullptr;
    std::vector<std::pair<const void*, unsigned>> _active; // one per worker, made beforehand
    unsigned _idle = 0;                                    // workers waiting for a job
    bool _walkWaiting = false; // the walk's thread waits for the oldest slot
    std::mutex _lock;
    std::condition_variable _work;     // a job was queued, or the pool stops
    std::condition_variable _progress; // the oldest slot is done
    std::deque<Slot> _slots;           // in the walk's order; the first is the oldest not handed on
    std::size_t _next = 0;             // the first slot that may still be a job no worker took
    bool _stopping = false;
    bool _allOk = true;
    std::vector<std::thread> _workers;
    std::vector<Pieces*> _pieces;    // offered by jobs running now
    std::condition_variable _pieced; // a piece ended
};

} // namespace dtn::os
