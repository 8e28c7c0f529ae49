// Environment, arguments and user on POSIX: OS calls only; shared logic lives beside the header.
#include "OSEnvironment.h"
#include "PosixCalls.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace dtn::os
{

bool GetVariable(const std::string& name, std::string& oValue)
{
    oValue.clear();
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value == nullptr)
        return false;
    oValue = value;
    return true;
}

bool SetVariable(const std::string& name, const std::string& value)
{
    return !name.empty() && sys::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool UnsetVariable(const std::string& name)
{
    return !name.empty() && sys::unsetenv(name.c_str()) == 0;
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
        return std::string();
    return std::string(path, static_cast<size_t>(length));
}

std::vector<std::string> ProgramArguments(int argc, char** argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
        arguments.emplace_back(argv[i]);
    return arguments;
}

bool LocalTime(std::time_t instant, std::tm& oLocal)
{
    return ::localtime_r(&instant, &oLocal) != nullptr;
}

} // namespace dtn::os
