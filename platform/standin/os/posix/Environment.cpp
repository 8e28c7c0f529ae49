// Environment, arguments and user on POSIX: OS calls only; shared logic lives beside the header.
#include "OSEnvironment.h"
#include "PosixFiles.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace dtn::os
{

// Reads and changes the process environment, and reports the effective user, the running program's
// path, its arguments and local time. An unset variable is a plain false with no failure recorded,
// while failed system calls are recorded through posix::FailErrno. Setting and unsetting check the
// name first and make the call only when it passes.
bool GetVariable(const std::string& name, std::string& oValue)
{
    oValue.clear();
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value == nullptr)
        return false;
    // Copied at once, since a later setenv or unsetenv may invalidate the pointer getenv returned.
    oValue = value;
    return true;
}

namespace
{

// A variable's name holds no "=" and no NUL, and is not empty.
bool CheckName(const char* action, const std::string& name)
{
    // The explicit length 2 keeps the NUL in the searched set; without it c_str() would silently
    // cut such a name short.
    return (!name.empty() && name.find_first_of(std::string("=\0", 2)) == std::string::npos) ||
           RecordFailure(action, "the variable \"" + name + "\"", Condition::BadName);
}

bool Done(const char* action, const std::string& name, int result)
{
    // Saved before the message strings are built, as their allocation may change errno.
    const int error = errno;
    return result == 0 || posix::FailErrno(action, "the variable " + name, error);
}

} // namespace

bool SetVariable(const std::string& name, const std::string& value)
{
    return CheckName("cannot set", name) &&
           Done("cannot set", name, sys::setenv(name.c_str(), value.c_str(), 1));
}

bool UnsetVariable(const std::string& name)
{
    return CheckName("cannot unset", name) &&
           Done("cannot unset", name, sys::unsetenv(name.c_str()));
}

char PathListSeparator()
{
    return ':';
}

std::string CurrentUserTag()
{
    return std::to_string(::geteuid());
}

std::string OwnProgramPath()
{
    char path[PATH_MAX];
    const ssize_t length = sys::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
    {
        const int error = errno;
        posix::FailErrno("cannot read", "/proc/self/exe", error);
        return std::string();
    }
    // readlink writes no terminating NUL, so its returned length bounds the string.
    return std::string(path, static_cast<size_t>(length));
}

std::vector<std::string> ProgramArguments(int argc, char** argv)
{
    std::vector<std::string> arguments;
    // Stops at argc or the first null entry, so a null argv gives an empty list.
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
        arguments.emplace_back(argv[i]);
    return arguments;
}

bool LocalTime(std::time_t instant, std::tm& oLocal)
{
    if (::localtime_r(&instant, &oLocal) != nullptr)
        return true;
    const int error = errno;
    return posix::FailErrno("cannot convert", "the time " + std::to_string(instant), error);
}

} // namespace dtn::os
