// The bodies of the shared test fixtures (TestSupport.h).
#include "TestSupport.h"

#include "HostProfile.h"
#include "OSFiles.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>
#if defined(_WIN32)
#include <sddl.h>
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace dtntest
{

std::filesystem::path FsPath(const std::string& path)
{
#if defined(_WIN32)
    return L"\\\\?\\" + std::filesystem::u8path(path).make_preferred().wstring();
#else
    return path;
#endif
}

#if defined(_WIN32)
namespace
{

// Each entry of the tree removed once, deepest first. Not remove_all: a folder another handle
// holds open (the held support root) stays as a pending removal until that handle is closed,
// and remove_all of the MinGW library lists it again and again, for ever.
void RemoveOnce(const std::filesystem::path& path)
{
    std::error_code error;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, error)))
        for (const auto& entry : std::filesystem::directory_iterator(path, error))
            RemoveOnce(entry.path());
    std::filesystem::remove(path, error);
}

} // namespace
#endif

namespace
{

// Creates the one folder owner-only, as the program makes its own. Windows: a protected DACL
// that grants the current user alone, given at creation (a mode means nothing there).
bool CreateOwnerOnlyFolder(const std::filesystem::path& folder)
{
#if defined(_WIN32)
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    wchar_t* sid = nullptr;
    const bool known =
        size != 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid);
    ::CloseHandle(token);
    if (!known)
        return false;
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
    ::LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr))
        return false;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const bool made = ::CreateDirectoryW(folder.c_str(), &attributes) != 0;
    ::LocalFree(descriptor);
    return made;
#else
    std::error_code error;
    if (!std::filesystem::create_directory(folder, error))
        return false;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
    return true;
#endif
}

} // namespace

void RemoveTree(const std::string& text)
{
    if (text.empty())
        return;
    const std::filesystem::path path = FsPath(text);
    std::error_code error;
#if defined(_WIN32)
    RemoveOnce(path);
    return;
#endif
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

std::string MakeUniqueFolder(const std::filesystem::path& base, const std::string& prefix)
{
    std::random_device seed;
    std::mt19937_64 random(seed() ^
                           static_cast<unsigned long long>(
                               std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
        std::string name = prefix;
        for (int i = 0; i < 6; ++i)
            name += kDigits[random() % 36];
        const std::filesystem::path candidate = base / name;
        if (CreateOwnerOnlyFolder(candidate))
            return candidate.generic_u8string();
    }
    return std::string();
}

TestRoot::~TestRoot()
{
    if (!_owned)
        return;
    // A support folder the run held is let go first: Windows removes no folder held open.
    dtn::os::LetGoSupportRoot();
    RemoveTree(_path);
#if defined(_WIN32)
    // Windows removes no file that a process still holds open: a detached batch or a
    // death-test child of this test may hold one for a moment after the test ended. The
    // removal is tried again for a while, so that no run's folder outlives it.
    std::error_code error;
    for (int attempt = 0; attempt < 50 && std::filesystem::exists(FsPath(_path), error); ++attempt)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        RemoveTree(_path);
    }
#endif
}

TestRoot::TestRoot()
{
    std::string inherited;
    std::error_code error;
    if (dtn::os::GetVariable("DTN_TEST_ROOT", inherited) &&
        std::filesystem::is_directory(std::filesystem::u8path(inherited), error))
    {
        _path = inherited;
        return;
    }
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error)
        base = "/tmp";
    _path = MakeUniqueFolder(base, "dtn-test-");
    if (_path.empty())
        return;
    _owned = true;
    std::filesystem::permissions(std::filesystem::u8path(_path),
                                 std::filesystem::perms::owner_all |
                                     std::filesystem::perms::group_exec |
                                     std::filesystem::perms::others_exec,
                                 error);
    dtn::os::SetVariable("DTN_TEST_ROOT", _path);
}

TempFolder::TempFolder()
{
    const std::string& root = TestRoot::Path();
    // A short name inside the run's folder: the library's paths are limited to VEM_MAX_PATH,
    // and the tests run under temp folders of long paths too.
    _path = root.empty() ? MakeUniqueFolder("/tmp", "dtn-test-")
                         : MakeUniqueFolder(std::filesystem::u8path(root), "t");
}

std::string ReadFile(const std::string& path)
{
    std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream file(std::filesystem::u8path(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

void CreatePrivateFolders(const std::filesystem::path& folder)
{
    std::error_code error;
    if (folder.empty() || std::filesystem::is_directory(folder, error))
        return;
    CreatePrivateFolders(folder.parent_path());
    CreateOwnerOnlyFolder(folder);
}

void WriteFile(const std::string& path, const std::string& text)
{
    CreatePrivateFolders(std::filesystem::u8path(path).parent_path());
    std::ofstream(std::filesystem::u8path(path), std::ios::binary) << text;
}

std::vector<std::string> TraceFileLines(const std::string& path)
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

std::string WindowsForm(std::string path)
{
    for (char& c : path)
        c = c == '/' ? '\\' : c;
    return path;
}

std::map<std::string, std::string> Snapshot(const std::string& folder)
{
    std::map<std::string, std::string> entries;
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(folder, error);
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    {
        const std::string relative = it->path().lexically_relative(folder).string();
        std::error_code kindError;
        if (it->is_symlink(kindError))
            entries[relative] = "<link>";
        else if (it->is_directory(kindError))
            entries[relative] = "<folder>";
        else if (it->is_regular_file(kindError))
            entries[relative] = ReadFile(it->path().string());
        else
            entries[relative] = "<other>";
    }
    return entries;
}

bool EndedByTheKill(int status)
{
#if defined(_WIN32)
    return status == kKillExitCode;
#else
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
#endif
}

std::string TestProfile(const std::string& name)
{
    std::string text = ReadFile(std::string(DTN_SOURCE_DIR) + "/tests/profiles/" + name);
    for (size_t at = text.find("{source}"); at != std::string::npos; at = text.find("{source}"))
        text.replace(at, 8, DTN_SOURCE_DIR);
    return text;
}

#if !defined(_WIN32)
void GiveToNobody(const std::string& folder)
{
    ASSERT_EQ(::lchown(folder.c_str(), kNobody, kNobody), 0) << folder;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
}
#endif

#if !defined(_WIN32)
void ExpectExitAsNobody(const std::function<int()>& statement, int expected)
{
    EXPECT_EXIT(
        {
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                std::_Exit(3);
            std::_Exit(statement());
        },
        ::testing::ExitedWithCode(expected), "");
}
#endif

bool WaitFor(const std::function<bool()>& condition, int seconds)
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

std::string ShellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string RunCommand(const std::string& command, int& oExitCode)
{
    std::string output;
    oExitCode = -1;
#if defined(_WIN32)
    // The tests write sh command lines: their quotes, null device and program path are turned
    // into cmd.exe's, which takes the whole line in quotes and removes only the outer ones.
    std::string line = command;
    for (char& c : line)
        c = c == '\'' ? '"' : c;
    for (size_t at = line.find("/dev/null"); at != std::string::npos; at = line.find("/dev/null"))
        line.replace(at, 9, "NUL");
    const size_t programEnd = line.find(' ', line[0] == '"' ? line.find('"', 1) : 0);
    for (size_t i = 0; i < programEnd && i < line.size(); ++i)
        line[i] = line[i] == '/' ? '\\' : line[i];
    FILE* pipe = _popen(("\"" + line + "\"").c_str(), "rb");
#else
    FILE* pipe = popen(command.c_str(), "r");
#endif
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, got);
#if defined(_WIN32)
    oExitCode = _pclose(pipe);
    // The programs' text output ends its lines with "\r\n" there.
    for (size_t at = output.find("\r\n"); at != std::string::npos; at = output.find("\r\n", at))
        output.erase(at, 1);
#else
    const int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status))
        oExitCode = WEXITSTATUS(status);
#endif
    return output;
}

std::string WithLineEnds(const std::string& text)
{
    std::string out;
    for (const char c : text)
    {
        if (c == '\n')
            out += dtn::os::LineEnd();
        else
            out += c;
    }
    return out;
}

bool SetListsVariables()
{
    static const bool lists = []
    {
        TempFolder folder;
        const std::string batch = folder.Path() + "/probe.bat";
        const std::string listing = folder.Path() + "/listing.txt";
        WriteFile(batch, "@echo off\r\nset DTNPROBE_SETLISTS >> \"" + dtn::os::NativePath(listing) +
                             "\" 2>&1\r\n");
        dtn::os::SetVariable("DTNPROBE_SETLISTS", "1");
        int exitCode = 0;
        const bool ran = dtn::os::RunBatch(batch, true, exitCode);
        dtn::os::UnsetVariable("DTNPROBE_SETLISTS");
        return ran && ReadFile(listing).find("DTNPROBE_SETLISTS=1") != std::string::npos;
    }();
    return lists;
}

std::vector<std::string> TraceLines()
{
    std::vector<std::string> lines;
    for (const dtn::trace::Line& line : dtn::trace::Lines())
        lines.push_back(line.Format());
    return lines;
}

size_t CountTrace(const std::string& formattedLine)
{
    size_t count = 0;
    for (const std::string& line : TraceLines())
        count += line == formattedLine ? 1 : 0;
    return count;
}

void StandInTest::TearDown()
{
    dtn::standin::SetProfile(dtn::HostProfile());
}

void StandInTest::Use(const std::string& toml)
{
    std::string text = toml;
    for (size_t at = text.find("{temp}"); at != std::string::npos; at = text.find("{temp}"))
        text.replace(at, 6, temp.Path());
    dtn::HostProfile profile;
    std::string error;
    ASSERT_TRUE(dtn::LoadHostProfileText(text, "test.toml", temp.Path(), profile, error)) << error;
    dtn::standin::SetProfile(profile);
    dtn::trace::Clear();
}

#if defined(DTN_BIN_DIR)
void HostSessionTest::WriteProfile(const std::string& extra, const std::string& userSettings) const
{
    std::string text = ReadFile(std::string(DTN_SOURCE_DIR) + "/examples/default.toml");
    text.replace(text.find("[support]\n"), 10, "[support]\ntemp_folder = \"" + Support() + "\"\n");
    const std::string examples = std::string(DTN_SOURCE_DIR) + "/examples";
    text = std::regex_replace(text, std::regex("\"client/"), "\"" + examples + "/client/");
    if (!userSettings.empty())
        text = std::regex_replace(text, std::regex("\"\\{profile\\}/client/settings/user\""),
                                  "\"" + userSettings + "\"");
    text = std::regex_replace(text, std::regex("\\{profile\\}"), examples);
    WriteFile(ProfileFile(), text + "\n" + extra);
}

int HostSessionTest::ToolProcessId() const
{
    for (const std::string& line : ReadLines(Support() + "/DiagnostronReport.txt"))
        if (line.rfind("pid ", 0) == 0)
            return std::atoi(line.c_str() + 4);
    return 0;
}

nlohmann::json HostSessionTest::Manifest() const
{
    return nlohmann::json::parse(ReadFile(Support() + "/DiagnostronSession.json"), nullptr, false);
}

#endif

} // namespace dtntest
