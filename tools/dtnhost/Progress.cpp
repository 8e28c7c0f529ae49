#include "Progress.h"

#include "Report.h"

#include "OSTerminal.h"
#include "Trace.h"

#include <chrono>
#include <cstdio>

namespace dtnhost
{

bool Progress::Shown(const Context& context)
{
    return !context.quiet && dtn::os::StandardErrorIsTerminal();
}

Progress::Progress(const Context& context, const std::string& tempFolder)
    : _tempFolder(tempFolder), _firstLine(dtn::trace::Lines().size())
{
    if (Shown(context))
        _thread = std::thread(&Progress::Run, this);
}

Progress::~Progress()
{
    if (!_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
    }
    _wake.notify_one();
    _thread.join();
}

void Progress::Run()
{
    std::string collector;
    std::size_t seen = _firstLine;
    std::size_t shownWidth = 0;
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(_mutex);
            // At most ten updates a second.
            if (_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return _stop; }))
                break;
        }
        // The collector is the step the last entry line opened.
        const std::vector<dtn::trace::Line> lines = dtn::trace::Lines();
        for (; seen < lines.size(); ++seen)
            if (lines[seen].kind == dtn::trace::Kind::In)
            {
                const std::string& name = lines[seen].text;
                const std::size_t colons = name.rfind("::");
                collector = colons == std::string::npos ? name : name.substr(colons + 2);
            }
        unsigned long long files = 0;
        unsigned long long bytes = 0;
        if (!_tempFolder.empty())
            WalkOutputTree(_tempFolder,
                           [&](const TreeEntry& entry)
                           {
                               if (entry.isFile)
                               {
                                   ++files;
                                   bytes += entry.size;
                               }
                           });
        std::string text = "  " + Printable(collector) + ": " + std::to_string(files) + " files, " +
                           HumanSize(bytes) + " in the output tree";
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

} // namespace dtnhost
