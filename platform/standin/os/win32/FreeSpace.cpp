// Free space on Win32: no POSIX code here.
#include "OSFiles.h"
#include "Win32.h"

namespace dtn::os
{

bool FreeSpaceMB(const std::string& path, long long& oMegabytes)
{
    oMegabytes = 0;
    ULARGE_INTEGER available;
    std::wstring folder = win32::FilePath(NativePath(path));
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
    if (!sys::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr))
        return win32::FailLastError("cannot read the free space of", NativePath(path));
    oMegabytes = static_cast<long long>(available.QuadPart / (1024ULL * 1024ULL));
    return true;
}

} // namespace dtn::os
