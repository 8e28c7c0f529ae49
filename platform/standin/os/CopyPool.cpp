// The copy pool, shared by both systems: only the priority of the workers' I/O is the twins'.
#include "OSCopyPool.h"

#include <algorithm>
#include <new>

namespace dtn::os
{

unsigned DefaultCopyWorkers()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return std::max(1u, std::min(4u, cores));
}

CopyPool::CopyPool(unsigned workers, const CopyReport& report)
    : _report(report), _window(4 * std::max(1u, workers))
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

void CopyPool::Work()
{
    LowerThreadIoPriority();
    std::unique_lock<std::mutex> lock(_lock);
    while (true)
    {
        _changed.wait(lock, [this] { return _stopping || _next < _slots.size(); });
        if (_next >= _slots.size())
            return;
        Slot& slot = _slots[_next++];
        Job job = std::move(slot.job);
        lock.unlock();
        std::vector<std::pair<bool, std::string>> reports;
        bool ok = false;
        try
        {
            ok = job([&reports](bool failed, const std::string& text)
                     { reports.emplace_back(failed, text); });
        }
        catch (...)
        {
            ok = false;
        }
        lock.lock();
        // The deque only grows at its end and loses slots at its front once handed on, which
        // never happens to a slot not done: the reference still holds.
        slot.ok = ok;
        slot.reports.swap(reports);
        slot.done = true;
        _changed.notify_all();
    }
}

void CopyPool::HandOnDone(std::unique_lock<std::mutex>& lock)
{
    while (!_slots.empty() && _slots.front().done)
    {
        Slot slot = std::move(_slots.front());
        _slots.pop_front();
        --_next;
        _allOk = _allOk && slot.ok;
        lock.unlock();
        if (_report)
            for (const auto& line : slot.reports)
                _report(line.first, line.second);
        if (slot.ok && slot.copied)
            slot.copied();
        lock.lock();
    }
}

// Runs the job at once on the walk's thread.
void CopyPool::RunHere(const Job& job, const std::function<void()>& copied)
{
    bool ok = false;
    try
    {
        ok = job(_report);
        if (ok && copied)
            copied();
    }
    catch (...)
    {
    }
    _allOk = _allOk && ok;
}

void CopyPool::Add(Job job, std::function<void()> copied)
{
    if (_workers.empty())
    {
        RunHere(job, copied);
        return;
    }
    std::unique_lock<std::mutex> lock(_lock);
    while (true)
    {
        HandOnDone(lock);
        if (_slots.size() < _window)
            break;
        _changed.wait(lock);
    }
    try
    {
        _slots.emplace_back();
    }
    catch (...)
    {
        lock.unlock();
        RunHere(job, copied);
        return;
    }
    _slots.back().job = std::move(job);
    _slots.back().copied = std::move(copied);
    _changed.notify_all();
}

void CopyPool::Report(bool failed, const std::string& text)
{
    if (_workers.empty())
    {
        if (_report)
            _report(failed, text);
        return;
    }
    std::unique_lock<std::mutex> lock(_lock);
    HandOnDone(lock);
    if (_slots.empty())
    {
        lock.unlock();
        if (_report)
            _report(failed, text);
        return;
    }
    // Behind jobs not done yet: it waits for them in a slot of its own, done already. Taken by
    // no worker: it stands after every queued job.
    try
    {
        Slot slot;
        slot.done = true;
        slot.reports.emplace_back(failed, text);
        if (_next == _slots.size())
            ++_next;
        else
        {
            // Workers take slots in order; one not taken yet must not be skipped, so the
            // report waits as a job that only reports.
            slot.done = false;
            slot.job = [failed, text](const CopyReport& report)
            {
                report(failed, text);
                return true;
            };
            slot.reports.clear();
        }
        _slots.push_back(std::move(slot));
    }
    catch (...)
    {
        lock.unlock();
        if (_report)
            _report(failed, text);
        return;
    }
    _changed.notify_all();
}

bool CopyPool::Finish()
{
    if (!_workers.empty())
    {
        std::unique_lock<std::mutex> lock(_lock);
        while (true)
        {
            HandOnDone(lock);
            if (_slots.empty())
                break;
            _changed.wait(lock);
        }
        _stopping = true;
        _changed.notify_all();
        lock.unlock();
        for (std::thread& worker : _workers)
            worker.join();
        _workers.clear();
    }
    return _allOk;
}

} // namespace dtn::os
