// Environment, arguments and user on Win32: no POSIX code here; shared logic lives beside the
// header.
#include "OSEnvironment.h"
#include "Win32.h"

#include <sddl.h>
#include <shellapi.h>

namespace dtn::os
{

using win32::Narrow;
using win32::Widen;

// Asks twice: the first call gives the size needed, the terminating NUL included, and the loop
// reads the value. False means undefined or an empty name; a variable that is defined but empty
// gives true with oValue empty.
bool GetVariable(const std::string& name, std::string& oValue)
{
    oValue.clear();
    if (name.empty())
        return false;
    const std::wstring wideName = Widen(name);
    // An empty variable gives 0 with no error; an undefined one ERROR_ENVVAR_NOT_FOUND.
    ::SetLastError(ERROR_SUCCESS);
    DWORD size = sys::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0)
        return ::GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    for (;;)
    {
        std::wstring value(size, L'\0');
        const DWORD got = sys::GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
        if (got == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
            return false;
        // On success the count leaves out the NUL, so it is below size; a value that no longer
        // fits gives the larger size it now needs. "abc" needs 4 and reads as 3, so 3 < 4 ends the
        // loop.
        if (got < size)
        {
            value.resize(got);
            oValue = Narrow(value);
            return true;
        }
        size = got; // it grew meanwhile
    }
}

namespace
{

// A variable's name holds no "=" and no NUL, and is not empty.
bool CheckName(const char* action, const std::string& name)
{
    // The length 2 is spelled out because the NUL would otherwise end the set after "=".
    return (!name.empty() && name.find_first_of(std::string("=\0", 2)) == std::string::npos) ||
           RecordFailure(action, "the variable \"" + name + "\"", Condition::BadName);
}

} // namespace

bool SetVariable(const std::string& name, const std::string& value)
{
    return CheckName("cannot set", name) &&
           (sys::SetEnvironmentVariableW(Widen(name).c_str(), Widen(value).c_str()) != 0 ||
            win32::FailLastError("cannot set", "the variable " + name));
}

bool UnsetVariable(const std::string& name)
{
    if (!CheckName("cannot unset", name))
        return false;
    // A variable that is not defined is unset already.
    return sys::SetEnvironmentVariableW(Widen(name).c_str(), nullptr) != 0 ||
           ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ||
           win32::FailLastError("cannot unset", "the variable " + name);
}

char PathListSeparator()
{
    // A colon cannot separate paths here, since it follows the drive letter.
    return ';';
}

// The tag is the user's SID as text, the same whatever the account is renamed to. Empty when the
// SID cannot be read or converted.
std::string CurrentUserTag()
{
    std::vector<unsigned char> sid = win32::CurrentUserSid();
    wchar_t* text = nullptr;
    if (sid.empty())
        return std::string();
    if (!::ConvertSidToStringSidW(sid.data(), &text))
    {
        win32::FailLastError("cannot read", "the user's SID");
        return std::string();
    }
    // The text is copied before LocalFree, because the system allocated it and the caller must
    // release it.
    const std::string tag = Narrow(text);
    ::LocalFree(text);
    return tag;
}

std::string OwnProgramPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;)
    {
        const DWORD got =
            sys::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (got == 0)
        {
            win32::FailLastError("cannot read", "the program's path");
            return std::string();
        }
        // A path that is cut fills the buffer, so only a count below its size is a whole path. The
        // buffer doubles from 260 and the last try is made with 33280 characters.
        if (got < path.size())
        {
            path.resize(got);
            return Narrow(path);
        }
        if (path.size() >= 32768)
            return std::string();
        path.resize(path.size() * 2);
    }
}

std::vector<std::string> ProgramArguments(int argc, char** argv)
{
    std::vector<std::string> arguments;
    int count = 0;
    // The UTF-16 command line is preferred because argv has already gone through a narrow code
    // page, which can lose characters. argv is used, bytes unchanged, only when the split fails.
    wchar_t** wide = sys::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide != nullptr)
    {
        for (int i = 0; i < count; ++i)
            arguments.push_back(Narrow(wide[i]));
        ::LocalFree(wide);
        return arguments;
    }
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
        arguments.emplace_back(argv[i]);
    return arguments;
}

// localtime_s fills the caller's structure and not a shared static one, and returns its error code
// directly.
bool LocalTime(std::time_t instant, std::tm& oLocal)
{
    const errno_t error = ::localtime_s(&oLocal, &instant);
    return error == 0 || RecordFailure("cannot convert", "the time " + std::to_string(instant),
                                       Condition::TooLarge, "errno " + std::to_string(error));
}

} // namespace dtn::os
