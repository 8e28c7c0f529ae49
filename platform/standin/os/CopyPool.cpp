// The copy pool, shared by both systems: only the priority of the workers' I/O is the twins'.
#include "OSCopyPool.h"

#include <algorithm>

namespace dtn::os
{

unsigned DefaultCopyWorkers()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return std::max(1u, std::min(4u, cores));
}

void CopyPool::Output::Report(bool failed, const std::string& text)
{
    const Line line{failed ? 1 : 0, text, 0, {}};
    if (_direct)
        _direct->HandOn(line);
    else
        _lines.push_back(line);
}

void CopyPool::Output::Copied(const std::string& target, unsigned long long size,
                              std::chrono::system_clock::time_point modified)
{
    if (!_records)
        return;
    const Line line{2, target, size, modified};
    if (_direct)
        _direct->HandOn(line);
    else
        _lines.push_back(line);
}

CopyPool::CopyPool(unsigned workers, const CopyReport& report, const CopyRecordSink& record)
    : _report(report), _record(record), _window(8 * std::max(1u, workers))
{
    if (workers <= 1)
        return;
    try
    {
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
    if (line.kind == 2)
    {
        if (_record)
            _record(line.text, line.size, line.modified);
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

void CopyPool::Work()
{
    LowerThreadIoPriority();
    std::unique_lock<std::mutex> lock(_lock);
    while (true)
    {
        _work.wait(lock, [this] { return TakeNext() || _stopping; });
        if (!TakeNext())
            return;
        // Slots are removed from the front only once done, and added at the back: the
        // reference stays valid while the job runs.
        Slot& slot = _slots[_next++];
        Job job = std::move(slot.job);
        slot.job = nullptr;
        lock.unlock();
        Output output(nullptr, static_cast<bool>(_record));
        bool ok = false;
        try
        {
            ok = job(output);
        }
        catch (...)
        {
            ok = false;
        }
        job = nullptr;
        lock.lock();
        slot.ok = ok;
        slot.lines.swap(output._lines);
        slot.done = true;
        if (&slot == &_slots.front())
            _progress.notify_one();
    }
}

void CopyPool::HandOnDone(std::unique_lock<std::mutex>& lock)
{
    while (!_slots.empty() && _slots.front().done)
    {
        Slot slot = std::move(_slots.front());
        _slots.pop_front();
        _next = _next > 0 ? _next - 1 : 0;
        _allOk = _allOk && slot.ok;
        lock.unlock();
        for (const Output::Line& line : slot.lines)
            HandOn(line);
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

void CopyPool::Add(Job job)
{
    if (_workers.empty())
    {
        RunHere(job);
        return;
    }
    std::unique_lock<std::mutex> lock(_lock);
    while (true)
    {
        HandOnDone(lock);
        if (_slots.size() < _window)
            break;
        _progress.wait(lock, [this] { return _slots.front().done; });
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
        lock.unlock();
        RunHere(job);
        return;
    }
    _work.notify_one();
}

void CopyPool::Report(bool failed, const std::string& text)
{
    Tell(Output::Line{failed ? 1 : 0, text, 0, {}});
}

void CopyPool::Copied(const std::string& target, unsigned long long size,
                      std::chrono::system_clock::time_point modified)
{
    if (_record)
        Tell(Output::Line{2, target, size, modified});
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
        _progress.wait(lock, [this] { return _slots.front().done; });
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
