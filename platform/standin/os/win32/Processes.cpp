// Processes on Win32: no POSIX code here; shared logic lives beside the header.
// Programs are started with CreateProcessW and a command line quoted so that CommandLineToArgvW
// gives back every argument unchanged; processes are found through a process snapshot.
#include "OSCopyPool.h"
#include "OSProcesses.h"
#include "Win32.h"

#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace dtn::os
{
namespace
{

using win32::Handle;
using win32::Narrow;
using win32::Widen;

// The longest command line CreateProcessW takes, in UTF-16 units, without its ending null.
constexpr size_t kCommandLineLimit = 32766;

bool IsProgramFile(const std::wstring& path)
{
    const DWORD attributes = sys::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool HasExtension(const std::wstring& name)
{
    const std::wstring::size_type dot = name.rfind(L'.');
    const std::wstring::size_type slash = name.find_last_of(L"\\/");
    return dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
}

// The file to run for `program`: itself (or with ".exe") when it holds a separator, else the
// first match on PATH. The current folder is not searched: only PATH, as on POSIX.
std::wstring ResolveProgram(const std::string& program)
{
    const std::wstring name = Widen(program);
    if (name.empty())
        return std::wstring();
    const auto tryFile = [](const std::wstring& candidate) -> std::wstring
    {
        if (IsProgramFile(candidate))
            return candidate;
        if (!HasExtension(candidate) && IsProgramFile(candidate + L".exe"))
            return candidate + L".exe";
        return std::wstring();
    };
    if (name.find_first_of(L"\\/:") != std::wstring::npos)
        return tryFile(name);
    const DWORD size = sys::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring path(size, L'\0');
    if (size == 0 || sys::GetEnvironmentVariableW(L"PATH", path.data(), size) >= size)
        return std::wstring();
    path.resize(size - 1);
    std::wstring::size_type start = 0;
    while (start <= path.size())
    {
        std::wstring::size_type end = path.find(L';', start);
        if (end == std::wstring::npos)
            end = path.size();
        std::wstring folder = path.substr(start, end - start);
        folder.erase(std::remove(folder.begin(), folder.end(), L'"'), folder.end());
        if (!folder.empty())
        {
            if (folder.back() != L'\\' && folder.back() != L'/')
                folder += L'\\';
            const std::wstring found = tryFile(folder + name);
            if (!found.empty())
                return found;
        }
        start = end + 1;
    }
    return std::wstring();
}

std::wstring BaseName(const std::wstring& path)
{
    const std::wstring::size_type slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool SameNameNoCase(const std::wstring& a, const std::wstring& b)
{
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Whether the process runs in this session under the current user's account.
bool IsOwnProcess(DWORD processId, const std::vector<unsigned char>& ownSid, DWORD ownSession)
{
    DWORD session = 0;
    if (!sys::ProcessIdToSessionId(processId, &session) || session != ownSession)
        return false;
    Handle process(sys::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process.Valid())
        return false;
    HANDLE token = nullptr;
    if (!sys::OpenProcessToken(process.Get(), TOKEN_QUERY, &token))
        return false;
    Handle ownedToken(token);
    DWORD size = 0;
    sys::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return false;
    std::vector<unsigned char> buffer(size);
    if (!sys::GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return false;
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    return !ownSid.empty() && ::EqualSid(sid, const_cast<unsigned char*>(ownSid.data()));
}

struct CloseRequest
{
    DWORD processId;
    bool asked;
};

BOOL CALLBACK AskToClose(HWND window, LPARAM request)
{
    CloseRequest* const closing = reinterpret_cast<CloseRequest*>(request);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == closing->processId && ::PostMessageW(window, WM_CLOSE, 0, 0))
        closing->asked = true;
    return TRUE;
}

std::wstring QuoteArgument(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    // Backslashes are doubled only where they precede a quote, the closing one included.
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument)
    {
        if (c == L'\\')
        {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            quoted.append(backslashes * 2 + 1, L'\\');
        else
            quoted.append(backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring BuildCommandLine(const std::vector<std::string>& args)
{
    std::wstring line;
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (i > 0)
            line += L' ';
        line += QuoteArgument(Widen(args[i]));
    }
    return line;
}

} // namespace

int CurrentProcessId()
{
    return static_cast<int>(::GetCurrentProcessId());
}

int StartProgram(const std::string& program, const std::vector<std::string>& args)
{
    const std::wstring path = ResolveProgram(program);
    if (path.empty())
    {
        const DWORD attributes = sys::GetFileAttributesW(win32::FilePath(program).c_str());
        win32::Fail("cannot start", program,
                    program.find_first_of("\\/:") != std::string::npos &&
                            attributes != INVALID_FILE_ATTRIBUTES &&
                            (attributes & FILE_ATTRIBUTE_DIRECTORY)
                        ? Condition::IsFolder
                        : Condition::NotFound);
        return -1;
    }
    std::wstring commandLine =
        BuildCommandLine(args.empty() ? std::vector<std::string>{program} : args);
    // CreateProcessW refuses a longer line (and some versions cut it): the program would get
    // part of its arguments, so the start fails with its reason instead.
    if (commandLine.size() > kCommandLineLimit)
    {
        win32::Fail("cannot start", program, Condition::LineTooLong,
                    std::to_string(commandLine.size()) + " characters of at most " +
                        std::to_string(kCommandLineLimit));
        return -1;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // Its own process group, nothing inherited, and out of the caller's job where the job
    // allows it: the program outlives the caller.
    const DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP;
    BOOL ok = sys::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                  flags | CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr, &startup,
                                  &started);
    if (!ok && ::GetLastError() == ERROR_ACCESS_DENIED)
        ok = sys::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags,
                                 nullptr, nullptr, &startup, &started);
    if (!ok)
    {
        // ERROR_BAD_EXE_FORMAT: a file that is there but is no program (NotExecutable).
        win32::FailLastError("cannot start", Narrow(path));
        return -1;
    }
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return static_cast<int>(started.dwProcessId);
}

std::vector<unsigned> FindProcessesByName(const std::string& name)
{
    std::vector<unsigned> found;
    const std::wstring wanted = Widen(name);
    if (wanted.empty())
        return found;
    const std::vector<unsigned char> ownSid = win32::CurrentUserSid();
    DWORD ownSession = 0;
    if (ownSid.empty() || !sys::ProcessIdToSessionId(::GetCurrentProcessId(), &ownSession))
        return found;
    Handle snapshot(sys::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.Valid())
    {
        win32::FailLastError("cannot list", "the processes");
        return found;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = sys::Process32FirstW(snapshot.Get(), &entry); more;
         more = sys::Process32NextW(snapshot.Get(), &entry))
    {
        if (SameNameNoCase(BaseName(entry.szExeFile), wanted) &&
            IsOwnProcess(entry.th32ProcessID, ownSid, ownSession) &&
            ProcessIsRunning(static_cast<int>(entry.th32ProcessID)))
            found.push_back(entry.th32ProcessID);
    }
    std::sort(found.begin(), found.end());
    return found;
}

int StopProcessesByName(const std::string& name)
{
    // Windows has no polite signal: the processes are asked through their windows, those
    // still running after the grace period are terminated. Each one is held by a handle from
    // the moment it is found: a held handle keeps its id from being given to a new process, so
    // a process that ends during the grace period is never mistaken for the next program
    // started under its id.
    constexpr int kGraceMilliseconds = 2000;
    const unsigned ownId = ::GetCurrentProcessId();
    const std::wstring wanted = Widen(name);
    std::vector<unsigned> targets;
    std::vector<std::unique_ptr<Handle>> held;
    bool failed = false;
    for (const unsigned pid : FindProcessesByName(name))
    {
        if (pid == ownId)
            continue;
        auto process = std::make_unique<Handle>(sys::OpenProcess(
            PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        if (!process->Valid())
        {
            const DWORD error = ::GetLastError();
            if (ProcessIsRunning(static_cast<int>(pid)))
            {
                win32::FailCode("cannot stop", name + " (process " + std::to_string(pid) + ")",
                                error);
                failed = true;
            }
            continue;
        }
        // The id may already have gone to another program between the snapshot and the open.
        std::wstring image(32768, L'\0');
        DWORD size = static_cast<DWORD>(image.size());
        if (!sys::QueryFullProcessImageNameW(process->Get(), 0, &image[0], &size))
            continue;
        image.resize(size);
        if (!SameNameNoCase(BaseName(image.c_str()), wanted))
            continue;
        targets.push_back(pid);
        held.push_back(std::move(process));
    }
    // A program without a window (a console tool) cannot be asked and is terminated at once.
    bool asked = false;
    for (const unsigned pid : targets)
    {
        CloseRequest request{pid, false};
        ::EnumWindows(AskToClose, reinterpret_cast<LPARAM>(&request));
        asked = asked || request.asked;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kGraceMilliseconds);
    for (const std::unique_ptr<Handle>& process : held)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        sys::WaitForSingleObject(process->Get(), asked && left > 0 ? static_cast<DWORD>(left) : 0);
    }
    for (const std::unique_ptr<Handle>& process : held)
    {
        if (sys::WaitForSingleObject(process->Get(), 0) != WAIT_TIMEOUT)
            continue;
        if (!sys::TerminateProcess(process->Get(), 1))
        {
            const DWORD error = ::GetLastError();
            if (sys::WaitForSingleObject(process->Get(), 0) == WAIT_TIMEOUT)
            {
                win32::FailCode("cannot stop",
                                name + " (process " +
                                    std::to_string(::GetProcessId(process->Get())) + ")",
                                error);
                failed = true;
            }
            continue;
        }
        sys::WaitForSingleObject(process->Get(), kGraceMilliseconds);
    }
    return failed ? -1 : static_cast<int>(targets.size());
}

bool KillProcess(int processId)
{
    if (processId <= 0)
        return RecordFailure("cannot kill", "process " + std::to_string(processId),
                             Condition::NoProcess);
    Handle process(
        sys::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(processId)));
    if (!process.Valid())
    {
        // An identifier that no process has is an invalid parameter to OpenProcess.
        const DWORD error = ::GetLastError();
        if (error == ERROR_INVALID_PARAMETER)
            return RecordFailure("cannot kill", "process " + std::to_string(processId),
                                 Condition::NoProcess, "Windows error " + std::to_string(error));
        return win32::FailCode("cannot kill", "process " + std::to_string(processId), error);
    }
    if (!sys::TerminateProcess(process.Get(), 1))
        return win32::FailLastError("cannot kill", "process " + std::to_string(processId));
    // Ended when this returns, as a kill is seen on POSIX once the process is reaped.
    sys::WaitForSingleObject(process.Get(), 5000);
    return true;
}

bool ProcessIsRunning(int processId)
{
    if (processId <= 0)
        return false;
    Handle process(sys::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                    static_cast<DWORD>(processId)));
    return process.Valid() && sys::WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT;
}

bool LowerThreadIoPriority()
{
    // Background mode lowers the thread's I/O and memory priority, not only its CPU share.
    return ::SetThreadPriority(::GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN) != 0;
}

std::string ProcessProgramPath(int processId)
{
    if (processId <= 0)
        return std::string();
    Handle process(
        sys::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId)));
    if (!process.Valid())
        return std::string();
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    if (!sys::QueryFullProcessImageNameW(process.Get(), 0, &path[0], &size))
        return std::string();
    path.resize(size);
    return Narrow(path);
}

namespace
{

volatile LONG gKillOnTermination = 0;
volatile LONG gDeferTermination = 0;
volatile LONG gEndRequested = 0;

// Runs on a thread of its own; FALSE lets the default handler end the process. A deferred
// request is kept for the process to end by itself (Ctrl-C and Ctrl-Break as SIGINT, a closed
// console, a logoff or a shutdown as SIGHUP); a second one ends it as the first would have.
BOOL WINAPI OnTermination(DWORD event)
{
    const LONG target = gKillOnTermination;
    if (target > 0)
        KillProcess(static_cast<int>(target));
    const LONG signalNumber = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 2 : 1;
    if (gDeferTermination == 0 ||
        ::InterlockedCompareExchange(&gEndRequested, signalNumber, 0) != 0)
        return FALSE;
    // The system ends the process once this handler returns from a closed console (after 5 s
    // at most): it waits here while the process writes its account and ends itself.
    if (signalNumber == 1)
        ::Sleep(4500);
    return TRUE;
}

void CatchTermination()
{
    static const bool installed = ::SetConsoleCtrlHandler(OnTermination, TRUE) != 0;
    (void)installed;
}

} // namespace

void KillOnTermination(int processId)
{
    gKillOnTermination = processId > 0 ? processId : 0;
    CatchTermination();
}

void DeferTermination()
{
    ::InterlockedExchange(&gDeferTermination, 1);
    CatchTermination();
}

int EndRequested()
{
    return static_cast<int>(gEndRequested);
}

} // namespace dtn::os
