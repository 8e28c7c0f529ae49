// Path rules and file streams on POSIX, for the stand-in platform.
#include "OSFiles.h"

namespace dtn::os
{

bool IsAbsolutePath(const std::string& path)
{
    const std::string native = NativePath(path);
    return !native.empty() && native[0] == '/';
}

std::string ParentFolder(const std::string& path)
{
    const std::string native = NativePath(path);
    const std::string::size_type slash = native.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? "/" : native.substr(0, slash);
}

std::FILE* OpenFileForAppend(const std::string& path)
{
    return path.empty() ? nullptr : std::fopen(NativePath(path).c_str(), "ab");
}

} // namespace dtn::os
