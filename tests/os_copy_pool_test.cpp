// The copy workers (OSCopyPool.h): what the jobs tell comes on the walk's thread in the walk's
// order, whatever the number of workers (both systems); and, on POSIX, trees larger than what a
// process may hold at once (a thousand levels, hundreds of folders written more slowly than the
// walk makes them) copied in a child that has few descriptors left (set with setrlimit).
#include "OSCopyPool.h"
#include "OSFiles.h"
#include "OSSystemCalls.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace
{

namespace fs = std::filesystem;
using namespace dtn::os;

// Jobs of several groups that end out of order (each waits a little, longer for the early
// ones), reports of the walk between them, a step, and two jobs that fail: every line comes on
// the walk's thread, in the order the walk gave them, the same on one worker as on many.
TEST(CopyPoolTest, WhatTheJobsTellComesOnTheWalksThreadInTheWalksOrder)
{
    std::vector<std::string> onOneWorker;
    for (const unsigned workers : {1u, 2u, 4u, 16u})
    {
        SCOPED_TRACE(workers);
        const std::thread::id walk = std::this_thread::get_id();
        bool onWalk = true;
        std::vector<std::string> lines;
        CopyPool pool(
            workers,
            [&](bool failed, const std::string& text)
            {
                onWalk = onWalk && std::this_thread::get_id() == walk;
                lines.push_back((failed ? "failed " : "skipped ") + text);
            },
            [&](const std::string& copied, unsigned long long size,
                std::chrono::system_clock::time_point, const std::string& sha256)
            {
                onWalk = onWalk && std::this_thread::get_id() == walk;
                lines.push_back("copied " + copied + " " + std::to_string(size) + " " + sha256);
            },
            4);
        EXPECT_EQ(pool.Parallel(), workers > 1);
        const int groups[] = {0, 1, 2};
        for (int job = 0; job < 120; ++job)
        {
            if (job % 25 == 0)
                pool.Report(false, "walk " + std::to_string(job));
            pool.Add(
                [job](CopyPool::Output& output)
                {
                    std::this_thread::sleep_for(std::chrono::microseconds((120 - job) * 20));
                    if (job == 33 || job == 90)
                    {
                        output.Report(true, "job " + std::to_string(job));
                        return false;
                    }
                    output.Copied("job " + std::to_string(job), static_cast<unsigned>(job), {},
                                  "sum");
                    return true;
                },
                &groups[job % 3]);
        }
        pool.Add(
            [&](CopyPool::Output& output)
            {
                output.Then(
                    [&]
                    {
                        lines.push_back(
                            "then, on the walk: " +
                            std::string(std::this_thread::get_id() == walk ? "yes" : "no"));
                    });
                return true;
            });
        EXPECT_FALSE(pool.Finish()) << "two jobs failed";
        EXPECT_TRUE(onWalk);
        ASSERT_EQ(lines.size(), 120u + 5u + 1u);
        EXPECT_EQ(lines.front(), "skipped walk 0");
        EXPECT_EQ(lines.back(), "then, on the walk: yes");
        if (onOneWorker.empty())
            onOneWorker = lines;
        EXPECT_EQ(lines, onOneWorker);
    }
    // On one worker, in the walk's order by construction: the reference is that order.
    std::vector<std::string> expected;
    for (int job = 0; job < 120; ++job)
    {
        if (job % 25 == 0)
            expected.push_back("skipped walk " + std::to_string(job));
        expected.push_back(job == 33 || job == 90 ? "failed job " + std::to_string(job)
                                                  : "copied job " + std::to_string(job) + " " +
                                                        std::to_string(job) + " sum");
    }
    expected.push_back("then, on the walk: yes");
    EXPECT_EQ(onOneWorker, expected);
}

#if !defined(_WIN32)

// ---- descriptors

// Writes the file name of the folder with the level's number.
void WriteLevel(int folder, const std::string& name, int level)
{
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string text = std::to_string(level) + "\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

// Makes a chain of levels folders below root, each holding files files, one name at a time
// (the whole path is longer than a path may be). The first sides levels also hold a side folder
// of one file, named by its level so that the listings give it before "level" in some folders
// and after it in others: the walk meets those only on its way back up from the bottom.
void MakeDeepTree(const std::string& root, int levels, int files, int sides = 0)
{
    int folder = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (int level = 0; level < levels; ++level)
    {
        for (int f = 0; f < files; ++f)
            WriteLevel(folder, "f" + std::to_string(f) + ".txt", level);
        if (level < sides)
        {
            const std::string name = "side" + std::to_string(level);
            ASSERT_EQ(::mkdirat(folder, name.c_str(), 0700), 0);
            const int side = ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(side, 0);
            WriteLevel(side, "s.txt", level);
            ::close(side);
        }
        ASSERT_EQ(::mkdirat(folder, "level", 0700), 0);
        const int next = ::openat(folder, "level", O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = next;
        ASSERT_GE(folder, 0);
    }
    ::close(folder);
}

// The files below root (the side folders' too), counted one level at a time with their content
// checked, each reached by its real name.
int CountDeepTree(const std::string& root, int files)
{
    int folder = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    int found = 0;
    for (int level = 0; folder >= 0; ++level)
    {
        for (int f = 0; f <= files; ++f)
        {
            const std::string name = f < files ? "f" + std::to_string(f) + ".txt"
                                               : "side" + std::to_string(level) + "/s.txt";
            const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
            char text[32] = {};
            if (fd >= 0 && ::read(fd, text, sizeof text - 1) > 0 &&
                std::string(text) == std::to_string(level) + "\n")
                ++found;
            if (fd >= 0)
                ::close(fd);
        }
        const int next = ::openat(folder, "level", O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = next;
    }
    return found;
}

// A write that takes its time: the workers fall behind the walk, whose queue fills.
ssize_t SlowWrite(int fd, const void* data, size_t size)
{
    ::usleep(2000);
    return OriginalSystemCall<decltype(::write)>("write")(fd, data, size);
}

// Copies source into target in a child limited to 1,024 descriptors of which 700 are already
// taken (a large client holds that many), on the workers given; its exit status: 0 when the
// copy succeeded.
int CopyUnderFewDescriptors(const std::string& source, const std::string& target,
                            unsigned workers = 1, bool slowWrites = false)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0)
    {
        const struct rlimit limit
        {
            1024, 1024
        };
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::_exit(3);
        for (int i = 0; i < 700; ++i)
            if (::open("/dev/null", O_RDONLY) < 0)
                ::_exit(4);
        if (slowWrites && !ReplaceSystemCall("write", &SlowWrite))
            ::_exit(5);
        ::_exit(CopyFolderContent(source, target, nullptr, workers) ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Chains of levels of 5 files, the first 40 levels with a side folder: every file arrives, and
// every folder has its real name. On one worker the jobs run at once; on four, written slowly,
// the jobs of many levels wait while the walk goes down through folders that do not have their
// real names yet, and the side folders met on the way back up are reached by their names (on
// 40 levels and 16 workers, more folders' jobs wait than levels are held: those of the levels
// let go may still be waiting then).
TEST(DeepCopyTest, AThousandLevelsAreCopiedWhole)
{
    constexpr int kFiles = 5;
    constexpr int kSides = 40;
    const dtntest::TempFolder temp;
    const struct
    {
        int levels;
        unsigned workers;
        bool slowWrites;
    } cases[] = {{1000, 1, false}, {1000, 4, true}, {40, 16, true}};
    for (const auto& c : cases)
    {
        const std::string name = std::to_string(c.levels) + "-" + std::to_string(c.workers);
        SCOPED_TRACE(name);
        const std::string source = temp.Path() + "/deep" + std::to_string(c.levels);
        if (!fs::exists(source))
        {
            fs::create_directories(source);
            MakeDeepTree(source, c.levels, kFiles, kSides);
        }
        const std::string target = temp.Path() + "/copy" + name;
        EXPECT_EQ(CopyUnderFewDescriptors(source, target, c.workers, c.slowWrites), 0);
        EXPECT_EQ(CountDeepTree(target, kFiles), c.levels * kFiles + kSides);
    }
}

// 600 sibling folders of one file each, written more slowly than the walk makes them: the jobs
// waiting for the workers hold the folders of only a few of them at a time, and every file
// arrives.
TEST(DeepCopyTest, ManyFoldersOfOneFileAreCopiedWhole)
{
    constexpr int kFolders = 600;
    const dtntest::TempFolder temp;
    const std::string source = temp.Path() + "/wide";
    const std::string target = temp.Path() + "/copy";
    for (int f = 0; f < kFolders; ++f)
    {
        fs::create_directories(source + "/folder" + std::to_string(f));
        dtntest::WriteFile(source + "/folder" + std::to_string(f) + "/file.txt",
                           std::to_string(f) + "\n");
    }

    EXPECT_EQ(CopyUnderFewDescriptors(source, target, 4, true), 0);
    int found = 0;
    for (int f = 0; f < kFolders; ++f)
        found += dtntest::ReadFile(target + "/folder" + std::to_string(f) + "/file.txt") ==
                         std::to_string(f) + "\n"
                     ? 1
                     : 0;
    EXPECT_EQ(found, kFolders);
}

#endif

} // namespace
