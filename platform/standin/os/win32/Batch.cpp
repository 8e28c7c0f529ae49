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
using win32::IsBatchFile;
using win32::Widen;

std::wstring CommandInterpreter()
{
    wchar_t folder[MAX_PATH];
    const UINT length = sys::GetSystemDirectoryW(folder, MAX_PATH);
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

UINT ConsoleCodePage()
{
    const UINT codePage = ::GetConsoleCP();
    return codePage != 0 ? codePage : ::GetOEMCP();
}

// Whether the code page holds every character of the text.
bool Spellable(const std::wstring& text, UINT codePage)
{
    if (text.empty() || codePage == CP_UTF8 || codePage == CP_UTF7)
        return true;
    BOOL lossy = FALSE;
    const int size = static_cast<int>(text.size());
    const int bytes = ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text.data(), size,
                                            nullptr, 0, nullptr, &lossy);
    return bytes > 0 && !lossy;
}

// The path with its existing part in short form ("C:\T CJK~1\sub\file.txt"); the part that
// does not exist yet is kept as it is. Empty when no folder of the path exists.
std::wstring ShortForm(const std::wstring& path)
{
    std::wstring existing = path;
    std::wstring rest;
    while (!existing.empty() &&
           sys::GetFileAttributesW(existing.c_str()) == INVALID_FILE_ATTRIBUTES)
    {
        const std::wstring::size_type slash = existing.find_last_of(L"\\/");
        if (slash == std::wstring::npos || slash == 0)
            return std::wstring();
        rest = existing.substr(slash) + rest;
        existing.erase(slash);
    }
    const DWORD needed = sys::GetShortPathNameW(existing.c_str(), nullptr, 0);
    if (needed == 0)
        return std::wstring();
    std::wstring shortened(needed, L'\0');
    const DWORD got = sys::GetShortPathNameW(existing.c_str(), shortened.data(), needed);
    if (got == 0 || got >= needed)
        return std::wstring();
    shortened.resize(got);
    return shortened + rest;
}

// The line with each quoted part the code page cannot spell in its short form; false, with the
// reason, when one has none, or when what the code page lacks is outside quotes.
bool SpellLine(const std::wstring& line, UINT codePage, std::wstring& oLine, std::string& oWhy)
{
    oLine.clear();
    std::wstring::size_type at = 0;
    while (at < line.size())
    {
        const std::wstring::size_type open = line.find(L'"', at);
        const std::wstring::size_type close =
            open == std::wstring::npos ? std::wstring::npos : line.find(L'"', open + 1);
        const std::wstring outside =
            line.substr(at, (close == std::wstring::npos ? line.size() : open) - at);
        if (!Spellable(outside, codePage))
        {
            oWhy = win32::Narrow(outside) + ", which is no quoted path";
            return false;
        }
        oLine += outside;
        if (close == std::wstring::npos)
            return true;
        std::wstring quoted = line.substr(open + 1, close - open - 1);
        if (!Spellable(quoted, codePage))
        {
            const std::wstring shortened = ShortForm(quoted);
            if (shortened.empty() || !Spellable(shortened, codePage))
            {
                oWhy = win32::Narrow(quoted) + ", which has no short name";
                return false;
            }
            quoted = shortened;
        }
        oLine += L'"' + quoted + L'"';
        at = close + 1;
    }
    return true;
}

} // namespace

bool SpellForBatch(const std::string& path, const std::vector<std::string>& iLines,
                   std::vector<std::string>& oLines)
{
    oLines = iLines;
    const std::string native = NativePath(path);
    const UINT codePage = ConsoleCodePage();
    if (!IsBatchFile(native))
        return true;
    bool folderMade = false;
    for (std::string& line : oLines)
    {
        const std::wstring wide = Widen(line);
        if (Spellable(wide, codePage))
            continue;
        // The paths beneath the batch's own folder get their short form once it exists.
        if (!folderMade && !CreateFolders(ParentFolder(native)))
            return false;
        folderMade = true;
        std::wstring spelled;
        std::string why;
        if (!SpellLine(wide, codePage, spelled, why))
            return win32::Fail("cannot write the batch", native, Condition::Unspellable,
                               "code page " + std::to_string(codePage) + ": " + why);
        line = win32::Narrow(spelled);
    }
    return true;
}

bool RunBatch(const std::string& path, bool wait, int& oExitCode)
{
    oExitCode = 0;
    const std::string native = NativePath(path);
    const std::wstring interpreter = CommandInterpreter();
    if (!native.empty() && !SafeForCommandLine(native))
        return RecordFailure("cannot run the batch", native, Condition::BadName,
                             "a quote, a percent sign or a control character");
    if (!FileExists(native))
        return RecordFailure("cannot run the batch", native, Condition::NotFound);
    if (interpreter.empty())
        return win32::FailLastError("cannot run the batch", native);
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
    BOOL ok = sys::CreateProcessW(interpreter.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                  flags | (wait ? 0 : CREATE_BREAKAWAY_FROM_JOB), nullptr, nullptr,
                                  &startup, &started);
    if (!ok && !wait && ::GetLastError() == ERROR_ACCESS_DENIED)
        ok = sys::CreateProcessW(interpreter.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                 flags, nullptr, nullptr, &startup, &started);
    if (!ok)
        return win32::FailLastError("cannot run the batch", native);
    ::CloseHandle(started.hThread);
    Handle process(started.hProcess);
    if (!wait)
        return true;
    DWORD exitCode = 0;
    if (sys::WaitForSingleObject(process.Get(), INFINITE) != WAIT_OBJECT_0 ||
        !sys::GetExitCodeProcess(process.Get(), &exitCode))
        return win32::FailLastError("cannot run the batch", native);
    oExitCode = static_cast<int>(exitCode);
    return true;
}

} // namespace dtn::os
