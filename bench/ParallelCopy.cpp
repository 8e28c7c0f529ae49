// dtn_bench_pcopy [--spread] SOURCE TARGET [THREADS]: the plain parallel copies the copies are
// measured against. One thread walks SOURCE and makes the folders; THREADS others (default 4)
// copy the files with copy_file_range (read and write when the file system refuses it). No
// checks, no trace: what a copy on several threads costs on this machine. Links and special
// files are skipped. Exit 0 when every file was copied.
//   plain     one queue of files in the walk's order, a wake-up per file: the workers crowd into
//             the folder the walk is in
//   --spread  the queue holds runs of up to 256 files of one folder, a worker takes a run at a
//             time, so that the workers write into different folders; a file of 64 MiB or more
//             is copied in pieces of 16 MiB on every worker (pread and pwrite)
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

std::mutex lock;
std::condition_variable ready;
// A job: files of one folder, or one piece of a large file (length > 0).
struct Job
{
    std::vector<std::pair<std::string, std::string>> files;
    off_t offset = 0;
    off_t length = 0;
};
std::deque<Job> jobs;
bool walked = false;
bool spread = false;
std::atomic<bool> failed{false};
constexpr size_t kRun = 256;
constexpr off_t kPiecesFrom = off_t(64) << 20;
constexpr off_t kPiece = off_t(16) << 20;

void Queue(Job&& job)
{
    std::lock_guard<std::mutex> guard(lock);
    jobs.push_back(std::move(job));
    ready.notify_one();
}

// Copies [offset, offset + length) of the file into the target made by the walk.
bool CopyPiece(const std::string& from, const std::string& to, off_t offset, off_t length)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CLOEXEC);
    bool ok = in >= 0 && out >= 0;
    static thread_local std::vector<char> buffer(1 << 20);
    for (off_t at = offset; ok && at < offset + length;)
    {
        const ssize_t got = ::pread(in, buffer.data(),
                                    static_cast<size_t>(std::min<off_t>(
                                        static_cast<off_t>(buffer.size()), offset + length - at)),
                                    at);
        ok = got > 0 && ::pwrite(out, buffer.data(), static_cast<size_t>(got), at) == got;
        at += got > 0 ? got : 0;
    }
    if (in >= 0)
        ::close(in);
    return out >= 0 && ::close(out) == 0 && ok;
}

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
        Job job;
        {
            std::unique_lock<std::mutex> guard(lock);
            ready.wait(guard, [] { return !jobs.empty() || walked; });
            if (jobs.empty())
                return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        if (job.length > 0)
        {
            if (!CopyPiece(job.files[0].first, job.files[0].second, job.offset, job.length))
                failed = true;
            continue;
        }
        for (const auto& file : job.files)
            if (!CopyFile(file.first, file.second))
                failed = true;
    }
}

// A file for the workers: alone (plain), in the folder's run (spread), or in pieces.
void Hand(const std::string& from, const std::string& to, int folder, const char* name, Job& run)
{
    struct stat info;
    if (spread && ::fstatat(folder, name, &info, 0) == 0 && info.st_size >= kPiecesFrom)
    {
        const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || ::ftruncate(out, info.st_size) != 0)
            failed = true;
        if (out >= 0)
            ::close(out);
        for (off_t at = 0; at < info.st_size; at += kPiece)
            Queue(Job{{{from, to}}, at, std::min(kPiece, info.st_size - at)});
        return;
    }
    run.files.emplace_back(from, to);
    if (!spread || run.files.size() == kRun)
    {
        Queue(std::move(run));
        run = Job();
    }
}

bool Walk(const std::string& from, const std::string& to)
{
    if (::mkdir(to.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    DIR* folder = ::opendir(from.c_str());
    if (folder == nullptr)
        return false;
    std::vector<std::string> folders;
    Job run;
    while (const dirent* entry = ::readdir(folder))
    {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (entry->d_type == DT_DIR)
            folders.push_back(name);
        else if (entry->d_type == DT_REG)
            Hand(from + "/" + name, to + "/" + name, ::dirfd(folder), entry->d_name, run);
    }
    if (!run.files.empty())
        Queue(std::move(run));
    ::closedir(folder);
    bool ok = true;
    for (const std::string& name : folders)
        ok = Walk(from + "/" + name, to + "/" + name) && ok;
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    spread = argc > 1 && std::strcmp(argv[1], "--spread") == 0;
    if (spread)
    {
        --argc;
        ++argv;
    }
    if (argc < 3 || argc > 4)
    {
        std::fputs("usage: dtn_bench_pcopy [--spread] SOURCE TARGET [THREADS]\n", stderr);
        return 2;
    }
    const int threads = argc == 4 ? std::max(1, std::atoi(argv[3])) : 4;
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back(Worker);
    const bool walkedAll = Walk(argv[1], argv[2]);
    {
        std::lock_guard<std::mutex> guard(lock);
        walked = true;
    }
    ready.notify_all();
    for (std::thread& worker : workers)
        worker.join();
    return walkedAll && !failed ? 0 : 1;
}
