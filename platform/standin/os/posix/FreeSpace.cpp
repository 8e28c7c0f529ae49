// Free space on POSIX: OS calls only.
#include "OSFiles.h"
#include "PosixFiles.h"

#include <cerrno>
#include <sys/statvfs.h>

namespace dtn::os
{

using posix::FailErrno;

bool FreeSpaceMB(const std::string& path, long long& oMegabytes)
{
    oMegabytes = 0;
    struct statvfs info;
    if (::statvfs(NativePath(path).c_str(), &info) != 0)
        return FailErrno("cannot read the free space of", NativePath(path), errno);
    const unsigned long long bytes = static_cast<unsigned long long>(info.f_bavail) *
                                     static_cast<unsigned long long>(info.f_frsize);
    oMegabytes = static_cast<long long>(bytes / (1024ULL * 1024ULL));
    return true;
}

} // namespace dtn::os
