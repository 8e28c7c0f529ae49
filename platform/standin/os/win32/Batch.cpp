// Batch files on Win32: no POSIX code here; shared logic lives beside the header.
// The system's command interpreter runs them, cmd.exe /c.
#include "OSBatch.h"
#include "OSFiles.h"
#include "Win32.h"

namespace dtn::os
{
namespace
{

using win32::Handle;
using win32::Widen;

std::wstring CommandInterpreter()
{
    wchar_t folder[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return std::wstring();
    return std::wstring(folder, length) + L"\\cmd.exe";
}

// cmd.exe expands %NAME% and reads quotes even inside a quoted file name: a path holding one of
// them would run something else than the file, so it is refused.
bool SafeForCommandLine(const std::string& path)
{
    for (const char c : path)
    {
        if (c == '"' || c == '%' || static_cast<unsigned char>(c) < 0x20)
            return false;
    }
    return !path.empty();
}

} // namespace

bool RunBatch(const std::string& path, bool wait, int& oExitCode)
{
    oExitCode = 0;
    const std::string native = NativePath(path);
    const std::wstring interpreter = CommandInterpreter();
    if (!SafeForCommandLine(native) || !FileExists(native) || interpreter.empty())
        return false;
    // /d: no AutoRun commands; /v:off: no delayed expansion of "!"; /s: only the outer quotes
    // around the quoted file name are removed.
    std::wstring commandLine = L"cmd.exe /d /v:off /s /c \"\"" + Widen(native) + L"\"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // Waited for: it shares the caller's console. Detached: no window, its own process group,
    // no handle inherited, so that it outlives the caller.
    const DWORD flags =
        CREATE_UNICODE_ENVIRONMENT | (wait ? 0 : CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW);
    BOOL ok = ::CreateProcessW(interpreter.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                               flags | (wait ? 0 : CREATE_BREAKAWAY_FROM_JOB), nullptr, nullptr,
                               &startup, &started);
    if (!ok && !wait && ::GetLastError() == ERROR_ACCESS_DENIED)
        ok = ::CreateProcessW(interpreter.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                              flags, nullptr, nullptr, &startup, &started);
    if (!ok)
        return false;
    ::CloseHandle(started.hThread);
    Handle process(started.hProcess);
    if (!wait)
        return true;
    DWORD exitCode = 0;
    if (::WaitForSingleObject(process.Get(), INFINITE) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(process.Get(), &exitCode))
        return false;
    oExitCode = static_cast<int>(exitCode);
    return true;
}

} // namespace dtn::os
