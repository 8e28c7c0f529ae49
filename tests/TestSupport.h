// Shared test fixture: a host profile from TOML text, a fresh temp folder, an empty trace.
#pragma once

#include "HostProfile.h"
#include "StandIn.h"
#include "Trace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace dtntest
{

// Removes the tree whoever owns its entries: folders the owner cannot read or enter (left so
// by a test) are opened up first.
inline void RemoveTree(const std::string& path)
{
    if (path.empty())
        return;
    std::error_code error;
    if (std::filesystem::remove_all(path, error) != static_cast<std::uintmax_t>(-1) && !error)
        return;
    const auto open = std::filesystem::perms::owner_all;
    std::filesystem::permissions(path, open, std::filesystem::perm_options::add, error);
    for (auto it = std::filesystem::recursive_directory_iterator(path, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    {
        std::error_code kindError;
        if (it->is_directory(kindError) && !it->is_symlink(kindError))
            std::filesystem::permissions(it->path(), open, std::filesystem::perm_options::add,
                                         kindError);
    }
    std::filesystem::remove_all(path, error);
}

// The folder that holds every TempFolder of this test run, removed when the process that made
// it ends. Processes started by a test (death-test children re-run the test from its start, and
// may end by _Exit or a kill) inherit it through DTN_TEST_ROOT and make their folders inside
// it, so nothing they leave outlives the run. Anyone may pass through it (0711) but not list
// it, so that tests acting as another user reach their own folder.
class TestRoot
{
public:
    static const std::string& Path()
    {
        static TestRoot root;
        return root._path;
    }
    ~TestRoot()
    {
        if (_owned)
            RemoveTree(_path);
    }

private:
    TestRoot()
    {
        const char* inherited = std::getenv("DTN_TEST_ROOT");
        std::error_code error;
        if (inherited != nullptr && std::filesystem::is_directory(inherited, error))
        {
            _path = inherited;
            return;
        }
        std::string pattern =
            (std::filesystem::temp_directory_path(error) / "dtn-test-XXXXXX").string();
        if (error)
            pattern = "/tmp/dtn-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        _path = pattern;
        _owned = true;
        std::filesystem::permissions(_path,
                                     std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_exec,
                                     error);
        ::setenv("DTN_TEST_ROOT", _path.c_str(), 1);
    }
    std::string _path;
    bool _owned = false;
};

// A fresh folder for one test, removed with the object (and with the run's folder at the end).
class TempFolder
{
public:
    TempFolder()
    {
        const std::string& root = TestRoot::Path();
        std::string pattern = (root.empty() ? std::string("/tmp") : root) + "/dtn-test-XXXXXX";
        char* made = mkdtemp(pattern.data());
        if (made != nullptr)
            _path = made;
    }
    ~TempFolder() { RemoveTree(_path); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return _path; }

private:
    std::string _path;
};

inline std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

inline void WriteFile(const std::string& path, const std::string& text)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    std::ofstream(path, std::ios::binary) << text;
}

// The lines of a trace file without their "YYYY-MM-DDThh:mm:ss.mmmZ tN " prefix, as
// TraceLines() gives them; a line without that prefix is kept whole.
inline std::vector<std::string> TraceFileLines(const std::string& path)
{
    std::vector<std::string> lines = ReadLines(path);
    for (std::string& line : lines)
    {
        const size_t stamp = line.find("Z t");
        const size_t end = stamp == 23 ? line.find(' ', stamp + 3) : std::string::npos;
        if (end != std::string::npos)
            line.erase(0, end + 1);
    }
    return lines;
}

// Restores an environment variable when the scope ends.
class EnvironmentGuard
{
public:
    explicit EnvironmentGuard(const char* name) : _name(name)
    {
        const char* value = std::getenv(name);
        _had = value != nullptr;
        if (_had)
            _value = value;
    }
    ~EnvironmentGuard()
    {
        if (_had)
            ::setenv(_name.c_str(), _value.c_str(), 1);
        else
            ::unsetenv(_name.c_str());
    }

private:
    std::string _name;
    std::string _value;
    bool _had = false;
};

// Polls until the condition holds; the timeout is only a safety net.
inline bool WaitFor(const std::function<bool()>& condition, int seconds = 60)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Runs the shell command; its standard output, and its exit status (-1 when it did not exit).
inline std::string RunCommand(const std::string& command, int& oExitCode)
{
    std::string output;
    oExitCode = -1;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, got);
    const int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status))
        oExitCode = WEXITSTATUS(status);
    return output;
}

// The trace lines as "[kind] text" (and " -> 0x..." for exits with a result).
inline std::vector<std::string> TraceLines()
{
    std::vector<std::string> lines;
    for (const dtn::trace::Line& line : dtn::trace::Lines())
        lines.push_back(line.Format());
    return lines;
}

inline size_t CountTrace(const std::string& formattedLine)
{
    size_t count = 0;
    for (const std::string& line : TraceLines())
        count += line == formattedLine ? 1 : 0;
    return count;
}

// The fixture: Use(toml) loads a profile whose temp folder is the fixture's own.
class StandInTest : public ::testing::Test
{
protected:
    void SetUp() override { dtn::trace::Clear(); }
    void TearDown() override { dtn::standin::SetProfile(dtn::HostProfile()); }

    // Loads the profile text; "{temp}" stands for the fixture's temp folder.
    void Use(const std::string& toml)
    {
        std::string text = toml;
        for (size_t at = text.find("{temp}"); at != std::string::npos; at = text.find("{temp}"))
            text.replace(at, 6, temp.Path());
        dtn::HostProfile profile;
        std::string error;
        ASSERT_TRUE(dtn::LoadHostProfileText(text, "test.toml", temp.Path(), profile, error))
            << error;
        dtn::standin::SetProfile(profile);
        dtn::trace::Clear();
    }

    TempFolder temp;
};

} // namespace dtntest
