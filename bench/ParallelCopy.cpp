// dtn_bench_pcopy SOURCE TARGET [THREADS]: the plain parallel copy the copies are measured
// against. One thread walks SOURCE and makes the folders; THREADS others (default 4) copy the
// files with copy_file_range (read and write when the file system refuses it). No checks, no
// trace: what a copy on several threads costs on this machine. Links and special files are
// skipped. Exit 0 when every file was copied.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// Guards files and walked, which the workers' wait condition reads together. The failed flag is
// atomic instead, as workers set it without the lock.
std::mutex lock;
std::condition_variable ready;
std::deque<std::pair<std::string, std::string>> files;
bool walked = false;
std::atomic<bool> failed{false};

bool CopyFile(const std::string& from, const std::string& to)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0)
    {
        ::close(in);
        return false;
    }
    bool ok = true;
    while (true)
    {
        // Null offsets make the call advance both descriptors' own positions, so a fallback to
        // read and write carries on where it stopped. One call moves at most 1 GiB: a 2 GiB file
        // needs at least two, then one returning 0 to end the loop.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n > 0)
            continue;
        if (n == 0)
            break;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        {
            ok = false;
            break;
        }
        // One 128 KiB buffer per worker, reused for its later files.
        static thread_local std::vector<char> buffer(128 * 1024);
        ssize_t got;
        // A short write marks the file as failed, and so does a read that ends below zero.
        while ((got = ::read(in, buffer.data(), buffer.size())) > 0)
            if (::write(out, buffer.data(), static_cast<size_t>(got)) != got)
                ok = false;
        ok = ok && got == 0;
        break;
    }
    ::close(in);
    // The close comes first in the condition so that it runs even after a failure; it can also
    // report a late write error.
    return ::close(out) == 0 && ok;
}

void Worker()
{
    while (true)
    {
        std::pair<std::string, std::string> job;
        {
            std::unique_lock<std::mutex> guard(lock);
            // A worker leaves only when the queue is empty and the walk is over, so files queued
            // before the end are still copied.
            ready.wait(guard, [] { return !files.empty() || walked; });
            if (files.empty())
                return;
            // The job is moved out so that the lock is released before the copy; otherwise the
            // files would be copied one at a time.
            job = std::move(files.front());
            files.pop_front();
        }
        if (!CopyFile(job.first, job.second))
            failed = true;
    }
}

bool Walk(const std::string& from, const std::string& to)
{
    // The target folder must exist before its files are queued, since a worker may open one at
    // once.
    if (::mkdir(to.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    DIR* folder = ::opendir(from.c_str());
    if (folder == nullptr)
        return false;
    // Subfolders are visited after closedir, so only one directory stream is open however deep the
    // tree is.
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(folder))
    {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (entry->d_type == DT_DIR)
            folders.push_back(name);
        else if (entry->d_type == DT_REG)
        {
            std::lock_guard<std::mutex> guard(lock);
            files.emplace_back(from + "/" + name, to + "/" + name);
            ready.notify_one();
        }
    }
    ::closedir(folder);
    bool ok = true;
    // Walk stands before ok so that a failed folder does not stop its siblings from being walked.
    for (const std::string& name : folders)
        ok = Walk(from + "/" + name, to + "/" + name) && ok;
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4)
    {
        std::fputs("usage: dtn_bench_pcopy SOURCE TARGET [THREADS]\n", stderr);
        return 2;
    }
    // Zero, a negative number or text without leading digits gives one worker.
    const int threads = argc == 4 ? std::max(1, std::atoi(argv[3])) : 4;
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back(Worker);
    const bool walkedAll = Walk(argv[1], argv[2]);
    {
        // Set under the lock: a worker between testing the condition and falling asleep would
        // otherwise miss the notification, and join would wait forever.
        std::lock_guard<std::mutex> guard(lock);
        walked = true;
    }
    ready.notify_all();
    for (std::thread& worker : workers)
        worker.join();
    return walkedAll && !failed ? 0 : 1;
}
