// The copy pool, shared by both systems: only the priority of the workers' I/O is the twins'.
#include "OSCopyPool.h"

#include <algorithm>
#include <utility>

namespace dtn::os
{

unsigned DefaultCopyWorkers()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return std::max(1u, std::min(4u, cores));
}

void CopyPool::Output::Report(bool failed, const std::string& text)
{
    const Line line{failed ? 1 : 0, text, 0, {}, {}, {}};
    if (_direct)
        _direct->HandOn(line);
    else
        _lines.push_back(line);
}

void CopyPool::Output::Copied(const std::string& target, unsigned long long size,
                              std::chrono::system_clock::time_point modified, std::string sha256)
{
    if (!_records)
        return;
    const Line line{2, target, size, modified, std::move(sha256), {}};
    if (_direct)
        _direct->HandOn(line);
    else
        _lines.push_back(line);
}

void CopyPool::Output::Then(std::function<void()> step)
{
    Line line{3, {}, 0, {}, {}, std::move(step)};
    if (_direct)
        _direct->HandOn(line);
    else
        _lines.push_back(std::move(line));
}

// The folders whose jobs wait or run at once, per worker: each holds two descriptors (source and
// target) until its jobs are handed on. Enough that a worker slow to end the oldest job seldom
// stops the walk, few enough that a client holding hundreds of descriptors keeps room.
constexpr std::size_t kRunsPerWorker = 24;
// The jobs a worker takes at once: fewer hand-overs, and not so many that the oldest job waits.
constexpr std::size_t kBatch = 16;

CopyPool::CopyPool(unsigned workers, const CopyReport& report, const CopyRecordSink& record,
                   std::size_t jobsPerWorker)
    : _report(report), _record(record),
      _window(std::max<std::size_t>(1, jobsPerWorker) * std::max(1u, workers)),
      _maxRuns(kRunsPerWorker * std::max(1u, workers))
{
    if (workers <= 1)
        return;
    try
    {
        _active.assign(workers, {nullptr, 0u});
        for (unsigned i = 0; i < workers; ++i)
            _workers.emplace_back([this] { Work(); });
    }
    catch (...)
    {
        // Fewer workers, or none: the jobs then run on the walk's thread.
    }
}

CopyPool::~CopyPool()
{
    Finish();
}

void CopyPool::HandOn(const Output::Line& line) const
{
    if (line.kind == 3)
    {
        if (line.step)
            line.step();
    }
    else if (line.kind == 2)
    {
        if (_record)
            _record(line.text, line.size, line.modified, line.sha256);
    }
    else if (_report)
        _report(line.kind == 1, line.text);
}

bool CopyPool::TakeNext()
{
    while (_next < _slots.size() && (_slots[_next].done || !_slots[_next].job))
        ++_next;
    return _next < _slots.size();
}

unsigned& CopyPool::Active(const void* group)
{
    // A group with a worker in it has an entry; a free one is taken for a new group (there are
    // as many as workers).
    std::pair<const void*, unsigned>* free = nullptr;
    for (auto& entry : _active)
    {
        if (entry.second > 0 && entry.first == group)
            return entry.second;
        if (entry.second == 0 && free == nullptr)
            free = &entry;
    }
    free->first = group;
    return free->second;
}

std::size_t CopyPool::Take(Slot** oBatch)
{
    // The oldest job of a group no worker is in, else the oldest job; then the jobs of its
    // group that follow it.
    std::size_t first = _next;
    for (std::size_t i = _next; i < _slots.size(); ++i)
    {
        const Slot& slot = _slots[i];
        if (slot.done || !slot.job)
            continue;
        bool busy = false;
        for (const auto& entry : _active)
            busy = busy || (entry.second > 0 && entry.first == slot.group);
        if (!busy)
        {
            first = i;
            break;
        }
    }
    const void* const group = _slots[first].group;
    std::size_t taken = 0;
    for (std::size_t i = first; i < _slots.size() && taken < kBatch; ++i)
    {
        Slot& slot = _slots[i];
        if (slot.done || !slot.job)
            continue;
        if (slot.group != group)
            break;
        oBatch[taken++] = &slot;
    }
    ++Active(group);
    return taken;
}

namespace
{

// The pool the calling thread works for, if it is a worker (trivially destructible: nothing is
// registered at the thread's exit).
thread_local CopyPool* workerOf = nullptr;

} // namespace

bool CopyPool::TakePiece(std::unique_lock<std::mutex>& lock)
{
    for (Pieces* pieces : _pieces)
    {
        if (pieces->next == pieces->count)
            continue;
        const std::size_t index = pieces->next++;
        ++pieces->running;
        lock.unlock();
        bool ok = false;
        try
        {
            ok = (*pieces->piece)(index);
        }
        catch (...)
        {
        }
        lock.lock();
        pieces->ok = pieces->ok && ok;
        if (--pieces->running == 0 && pieces->next == pieces->count)
            _pieced.notify_all();
        return true;
    }
    return false;
}

bool CopyPool::RunPieces(std::size_t count, const std::function<bool(std::size_t)>& piece)
{
    CopyPool* const pool = workerOf;
    if (pool == nullptr || count < 2)
    {
        bool ok = true;
        for (std::size_t i = 0; i < count; ++i)
            ok = piece(i) && ok;
        return ok;
    }
    Pieces pieces{&piece, count};
    std::unique_lock<std::mutex> lock(pool->_lock);
    try
    {
        pool->_pieces.push_back(&pieces);
    }
    catch (...)
    {
        lock.unlock();
        bool ok = true;
        for (std::size_t i = 0; i < count; ++i)
            ok = piece(i) && ok;
        return ok;
    }
    if (pool->_idle > 0)
        pool->_work.notify_all();
    while (pieces.next < count)
    {
        const std::size_t index = pieces.next++;
        ++pieces.running;
        lock.unlock();
        bool ok = false;
        try
        {
            ok = piece(index);
        }
        catch (...)
        {
        }
        lock.lock();
        pieces.ok = pieces.ok && ok;
        --pieces.running;
    }
    pool->_pieced.wait(lock, [&pieces] { return pieces.running == 0; });
    pool->_pieces.erase(std::find(pool->_pieces.begin(), pool->_pieces.end(), &pieces));
    return pieces.ok;
}

void CopyPool::Work()
{
    LowerThreadIoPriority();
    workerOf = this;
    std::unique_lock<std::mutex> lock(_lock);
    Slot* batch[kBatch];
    const auto offered = [this]
    {
        for (const Pieces* pieces : _pieces)
            if (pieces->next < pieces->count)
                return true;
        return false;
    };
    while (true)
    {
        // A large file's pieces first: the job that offers them waits for them.
        if (TakePiece(lock))
            continue;
        if (!TakeNext() && !_stopping)
        {
            ++_idle;
            _work.wait(lock, [&] { return TakeNext() || _stopping || offered(); });
            --_idle;
            continue;
        }
        if (!TakeNext())
            return;
        // Slots are removed from the front only once done, and added at the back: the
        // references stay valid while the jobs run.
        const std::size_t count = Take(batch);
        const void* const group = batch[0]->group;
        Job jobs[kBatch];
        for (std::size_t i = 0; i < count; ++i)
            jobs[i].swap(batch[i]->job);
        lock.unlock();
        bool ok[kBatch] = {};
        std::vector<Output::Line> lines[kBatch];
        for (std::size_t i = 0; i < count; ++i)
        {
            Output output(nullptr, static_cast<bool>(_record));
            try
            {
                ok[i] = jobs[i](output);
            }
            catch (...)
            {
                ok[i] = false;
            }
            lines[i].swap(output._lines);
        }
        lock.lock();
        for (std::size_t i = 0; i < count; ++i)
        {
            batch[i]->ok = ok[i];
            batch[i]->lines.swap(lines[i]);
            batch[i]->spent.swap(jobs[i]);
            batch[i]->done = true;
        }
        --Active(group);
        if (_walkWaiting && _slots.front().done)
            _progress.notify_one();
    }
}

void CopyPool::WaitForFront(std::unique_lock<std::mutex>& lock)
{
    _walkWaiting = true;
    _progress.wait(lock, [this] { return _slots.front().done; });
    _walkWaiting = false;
}

void CopyPool::HandOnDone(std::unique_lock<std::mutex>& lock)
{
    while (!_slots.empty() && _slots.front().done)
    {
        Slot slot = std::move(_slots.front());
        _slots.pop_front();
        _next = _next > 0 ? _next - 1 : 0;
        _runs -= slot.firstOfRun ? 1 : 0;
        _allOk = _allOk && slot.ok;
        lock.unlock();
        for (const Output::Line& line : slot.lines)
            HandOn(line);
        slot.spent = nullptr; // lets its folders go: a new one may take its name now
        slot.lines.clear();
        lock.lock();
    }
}

void CopyPool::RunHere(const Job& job)
{
    Output output(this, static_cast<bool>(_record));
    bool ok = false;
    try
    {
        ok = job(output);
    }
    catch (...)
    {
    }
    _allOk = _allOk && ok;
}

// Under the lock: waits for room and queues the job; false when it could not be queued (no
// memory), the job then still to run.
bool CopyPool::Queue(std::unique_lock<std::mutex>& lock, Job& job, const void* group)
{
    // The walk gives a folder's files one after the other. A folder let go may leave its address
    // to the next one: the two then count as one run, and the first holds no descriptor by then.
    const bool newRun = _slots.empty() || group != _lastGroup;
    while (true)
    {
        HandOnDone(lock);
        if (_slots.size() < _window && (!newRun || _runs < _maxRuns))
            break;
        // The jobs queued so far must be running before the walk waits for the oldest.
        Wake(_slots.size());
        WaitForFront(lock);
    }
    try
    {
        _slots.emplace_back();
        _slots.back().job = std::move(job);
    }
    catch (...)
    {
        if (!_slots.empty() && !_slots.back().job && !_slots.back().done)
            _slots.pop_back();
        return false;
    }
    _slots.back().group = group;
    _slots.back().firstOfRun = newRun;
    _runs += newRun ? 1 : 0;
    _lastGroup = group;
    return true;
}

void CopyPool::Wake(std::size_t jobs)
{
    // A worker takes up to kBatch jobs at a time.
    const std::size_t wanted = std::min<std::size_t>(_idle, (jobs + kBatch - 1) / kBatch);
    if (wanted >= _idle && _idle > 0)
        _work.notify_all();
    else
        for (std::size_t i = 0; i < wanted; ++i)
            _work.notify_one();
}

void CopyPool::Add(Job job, const void* group)
{
    if (_workers.empty())
    {
        RunHere(job);
        return;
    }
    std::unique_lock<std::mutex> lock(_lock);
    if (!Queue(lock, job, group))
    {
        lock.unlock();
        RunHere(job);
        return;
    }
    Wake(1);
}

void CopyPool::AddRun(std::vector<Job>& jobs, const void* group)
{
    if (_workers.empty())
    {
        for (const Job& job : jobs)
            RunHere(job);
        return;
    }
    std::unique_lock<std::mutex> lock(_lock);
    std::size_t queued = 0;
    for (Job& job : jobs)
    {
        if (Queue(lock, job, group))
        {
            ++queued;
            continue;
        }
        Wake(queued);
        lock.unlock();
        RunHere(job);
        lock.lock();
        queued = 0;
    }
    Wake(queued);
}

void CopyPool::Report(bool failed, const std::string& text)
{
    Tell(Output::Line{failed ? 1 : 0, text, 0, {}, {}, {}});
}

void CopyPool::Tell(const Output::Line& line)
{
    if (_workers.empty())
    {
        HandOn(line);
        return;
    }
    std::unique_lock<std::mutex> lock(_lock);
    HandOnDone(lock);
    if (_slots.empty())
    {
        lock.unlock();
        HandOn(line);
        return;
    }
    // Behind jobs not done yet: it waits for them in a slot of its own, done already.
    try
    {
        Slot slot;
        slot.done = true;
        slot.lines.push_back(line);
        _slots.push_back(std::move(slot));
    }
    catch (...)
    {
        lock.unlock();
        HandOn(line);
    }
}

void CopyPool::Drain()
{
    if (_workers.empty())
        return;
    std::unique_lock<std::mutex> lock(_lock);
    while (true)
    {
        HandOnDone(lock);
        if (_slots.empty())
            return;
        WaitForFront(lock);
    }
}

bool CopyPool::Finish()
{
    if (!_workers.empty())
    {
        Drain();
        std::unique_lock<std::mutex> lock(_lock);
        _stopping = true;
        _work.notify_all();
        lock.unlock();
        for (std::thread& worker : _workers)
            worker.join();
        _workers.clear();
    }
    return _allOk;
}

} // namespace dtn::os
