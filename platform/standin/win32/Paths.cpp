// Path rules and file streams on Win32, for the stand-in platform: no POSIX code here.
#include "OSFiles.h"
#include "Win32.h"

namespace dtn::os
{

bool IsAbsolutePath(const std::string& path)
{
    return win32::IsAbsoluteNative(NativePath(path));
}

std::string ParentFolder(const std::string& path)
{
    return win32::ParentOfNative(NativePath(path));
}

std::FILE* OpenFileForAppend(const std::string& path)
{
    return path.empty() ? nullptr : ::_wfopen(win32::FilePath(path).c_str(), L"ab");
}

} // namespace dtn::os
