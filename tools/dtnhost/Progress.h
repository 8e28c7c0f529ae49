// Progress of long work on a terminal: while it lives, standard error shows which collector
// runs and how many files and bytes the output tree holds (or which step runs and for how
// long), redrawn on one line at most ten times a second. Nothing when standard error is not a
// terminal or with --quiet.
#pragma once

#include "Host.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace dtnhost
{

class Progress
{
public:
    Progress(const Context& context, const std::string& tempFolder);
    // For a step that says nothing while it runs (the archive): its name and the time it has
    // taken so far. The line is drawn with the cursor left at its start, so that a line the
    // step prints meanwhile takes its place.
    Progress(const Context& context, const std::string& tempFolder, const std::string& step);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Whether progress is shown: standard error is a terminal and --quiet was not given.
    static bool Shown(const Context& context);

private:
    void Run();
    void RunStep();

    std::string _tempFolder;
    std::string _step;
    std::size_t _firstLine = 0;
    std::thread _thread;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stop = false;
};

} // namespace dtnhost
