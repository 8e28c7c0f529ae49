// What the benchmarks share: a clock, a client profile for the stand-in, and spawning programs.
#pragma once

#include "HostProfile.h"
#include "StandIn.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace dtnbench
{

inline double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How a spawned program went: its wall time and its peak resident memory.
struct Run
{
    bool ok = false;
    double seconds = 0;
    long peakKiB = 0;
};

// Runs the program (searched on PATH) to its end, standard output to `output` (empty: kept).
inline Run Spawn(const std::vector<std::string>& args, const std::string& output = "/dev/null")
{
    Run run;
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const double start = Now();
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        return run;
    int status = 0;
    struct rusage usage
    {
    };
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR)
            return run;
    run.seconds = Now() - start;
    run.peakKiB = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

inline void RemoveTree(const std::string& path)
{
    std::error_code error;
    std::filesystem::remove_all(path, error);
}

// The bench's own folder of programs: "Diagnostron.exe" there is a program that ends at once,
// so that a start measures the start and nothing of the tool. Put first on PATH.
inline bool UseQuickTool(const std::string& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::string tool = folder + "/Diagnostron.exe";
    if (!std::filesystem::exists(tool))
        std::filesystem::create_symlink(
            std::filesystem::exists("/bin/true") ? "/bin/true" : "/usr/bin/true", tool, error);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (folder + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    return std::filesystem::exists(tool);
}

// A client for the in-process operations: its support folder under `work`.
inline bool UseClient(const std::string& work)
{
    std::error_code error;
    std::filesystem::create_directories(work + "/support", error);
    std::filesystem::permissions(work + "/support", std::filesystem::perms::owner_all, error);
    const std::string text = "[support]\ntemp_folder = \"" + work +
                             "/support\"\nremaining_space_on_disk = 420\n"
                             "[connection]\nuser = \"jdoe\"\nsecurity_context = \"Designer\"\n"
                             "server_name = \"plm-bench\"\nprotocol = \"https\"\nport = \"443\"\n"
                             "uri = \"plm\"\n[cookies]\nsession = true\njar = \"{}\"\n"
                             "[logon]\nticket = \"TGT-bench\"\n[dialogs]\nanswer = \"auto\"\n";
    dtn::HostProfile profile;
    std::string message;
    if (!dtn::LoadHostProfileText(text, "bench.toml", work, profile, message))
    {
        std::fprintf(stderr, "bench profile: %s\n", message.c_str());
        return false;
    }
    dtn::standin::SetProfile(profile);
    return true;
}

// The environment batch of the collection: every letter's variables appended to one file.
inline std::string WriteEnvironmentBatch(const std::string& folder, const std::string& listing)
{
    const std::string batch = folder + "/env.bat";
    std::ofstream out(batch, std::ios::binary | std::ios::trunc);
    out << "@echo off\r\n";
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        out << "set 2>&1 " << letter << " >> \"" << listing << "\"\r\n";
    out << "exit 0\r\n";
    return batch;
}

} // namespace dtnbench
