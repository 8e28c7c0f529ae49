// Free space on POSIX: OS calls only.
#include "OSFiles.h"
#include "PosixFiles.h"

#include <cerrno>
#include <sys/statvfs.h>

namespace dtn::os
{

using namespace posix;

bool FreeSpaceMB(const std::string& path, long long& oMegabytes)
{
    oMegabytes = 0;
    // The disk of the entry the walk reaches, as every path is reached: a link on the way, or at
    // the name, followed only when the rule of links trusts it.
    const std::string action = "cannot read the free space of";
    const std::string native = NativePath(AbsolutePath(path));
    WalkRule rule;
    rule.lastLink = true;
    const Descriptor entry(OpenPath(native, O_PATH, rule, action));
    if (!entry.IsOpen())
        return false;
    struct statvfs info;
    if (sys::fstatvfs(entry.Get(), &info) != 0)
        return FailErrno(action, native, errno);
    const unsigned long long bytes = static_cast<unsigned long long>(info.f_bavail) *
                                     static_cast<unsigned long long>(info.f_frsize);
    oMegabytes = static_cast<long long>(bytes / (1024ULL * 1024ULL));
    return true;
}

} // namespace dtn::os
