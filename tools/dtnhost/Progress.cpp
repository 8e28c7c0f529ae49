/*
 * Draws a one-line status on standard error from a background thread while the owning object
 * lives. A constructor starts the thread only when progress is shown, and the destructor tells it
 * to stop, wakes it and joins it. The thread either follows new trace lines and measures the
 * output tree, or, given a step's name, shows only the time elapsed. Both loops sleep on the
 * condition variable between redraws, and the mutex guards the stop flag.
 */
#include "Progress.h"

#include "Context.h"
#include "Report.h"

#include "OSTerminal.h"
#include "Trace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace dtnhost
{

bool Progress::Shown(const Context& context)
{
    return !context.quiet && dtn::os::StandardErrorIsTerminal();
}

Progress::Progress(const Context& context, const std::string& tempFolder)
    : _tempFolder(tempFolder), _firstLine(dtn::trace::Lines().size())
{
    // Started in the body, not the initializer list: the mutex, condition variable and flag are
    // declared after the thread, and must exist before it runs.
    if (Shown(context))
        _thread = std::thread(&Progress::Run, this);
}

Progress::Progress(const Context& context, const std::string& tempFolder, const std::string& step)
    : _tempFolder(tempFolder), _step(step), _firstLine(dtn::trace::Lines().size())
{
    if (Shown(context))
        _thread = std::thread(&Progress::Run, this);
}

Progress::~Progress()
{
    // No thread was started when progress is not shown, so there is nothing to stop.
    if (!_thread.joinable())
        return;
    {
        // Set under the mutex so that the change cannot fall between the worker's check of the
        // flag and its sleep, where the notification would be missed.
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
    }
    _wake.notify_one();
    _thread.join();
}

void Progress::Run()
{
    if (!_step.empty())
    {
        RunStep();
        return;
    }
    std::string collector;
    std::vector<std::string> open; // the collecting thread's open runs
    unsigned thread = 0;
    std::size_t seen = _firstLine;
    std::size_t shownWidth = 0;
    unsigned long long files = 0;
    unsigned long long bytes = 0;
    auto nextWalk = std::chrono::steady_clock::now();
    for (bool first = true;; first = false)
    {
        // The first line at once, then at most ten updates a second.
        if (!first)
        {
            std::unique_lock<std::mutex> lock(_mutex);
            // True only once a stop is asked for; a timeout gives false and leads to the next
            // redraw.
            if (_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return _stop; }))
                break;
        }
        // The collector is the step of the driver that is open: the second entry on the stack
        // of the collecting thread's open runs.
        const std::vector<dtn::trace::Line> lines = dtn::trace::Lines();
        // The index outlives the pass, so each trace line is handled once.
        for (; seen < lines.size(); ++seen)
        {
            const dtn::trace::Line& line = lines[seen];
            // With no run open, the next one to open picks the thread to follow; other threads'
            // lines are then ignored until the stack empties.
            if (line.kind == dtn::trace::Kind::In && (open.empty() || line.thread == thread))
            {
                thread = line.thread;
                open.push_back(line.text);
            }
            else if (line.kind == dtn::trace::Kind::Out && line.thread == thread)
            {
                // The innermost match is closed along with whatever is still open above it: with
                // A, B, C open, the end of B leaves A.
                const auto at = std::find(open.rbegin(), open.rend(), line.text);
                if (at != open.rend())
                    open.resize(static_cast<std::size_t>(open.rend() - at) - 1);
            }
            if (open.size() >= 2)
            {
                // Only the part after the last "::" is shown, so A::B gives B. The name stays
                // after its run closes, until another takes its place.
                const std::size_t colons = open[1].rfind("::");
                collector = colons == std::string::npos ? open[1] : open[1].substr(colons + 2);
            }
        }
        // The tree is walked again only after five times as long as the last walk took, so
        // that counting a large tree costs the collection a small share of its time.
        const auto now = std::chrono::steady_clock::now();
        if (!_tempFolder.empty() && now >= nextWalk)
        {
            files = 0;
            bytes = 0;
            WalkOutputTree(_tempFolder,
                           [&](const TreeEntry& entry)
                           {
                               if (entry.isFile)
                               {
                                   ++files;
                                   bytes += entry.size;
                               }
                           });
            // A walk of 200 ms puts the next one about a second after it ends.
            nextWalk =
                std::chrono::steady_clock::now() + 5 * (std::chrono::steady_clock::now() - now);
        }
        std::string text = "  " + Printable(collector) + ": " + std::to_string(files) + " files, " +
                           HumanSize(bytes) + " in the output tree";
        // Measured before padding: after 50 characters, a text of 44 gets six spaces to cover the
        // old tail, and 44 is remembered.
        const std::size_t width = text.size();
        if (width < shownWidth)
            text.append(shownWidth - width, ' ');
        shownWidth = width;
        std::fprintf(stderr, "\r%s", text.c_str());
        std::fflush(stderr);
    }
    if (shownWidth > 0)
    {
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(shownWidth), "");
        std::fflush(stderr);
    }
}

void Progress::RunStep()
{
    const auto start = std::chrono::steady_clock::now();
    std::size_t shownWidth = 0;
    for (bool first = true;; first = false)
    {
        if (!first)
        {
            std::unique_lock<std::mutex> lock(_mutex);
            if (_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return _stop; }))
                break;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, "%.1f s", seconds);
        const std::string text = "  " + _step + ": " + elapsed;
        // Lines are not padded here, so the widest is kept for the final erase.
        shownWidth = std::max(shownWidth, text.size());
        // The cursor back at the start of the line: a line printed meanwhile overwrites it.
        std::fprintf(stderr, "%s\r", text.c_str());
        std::fflush(stderr);
    }
    std::fprintf(stderr, "%*s\r", static_cast<int>(shownWidth), "");
    std::fflush(stderr);
}

} // namespace dtnhost
