// The library's own file on POSIX: OS calls only; shared logic lives beside the header.
#include "OSModule.h"
#include "PosixCalls.h"

#include <dlfcn.h>
#include <string>

namespace dtn::os
{

std::string StandInLibraryFolder()
{
    Dl_info info{};
    // Any address inside this library names it.
    if (sys::dladdr(reinterpret_cast<const void*>(&StandInLibraryFolder), &info) == 0 ||
        info.dli_fname == nullptr)
        return std::string();
    const std::string file = info.dli_fname;
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : file.substr(0, slash);
}

} // namespace dtn::os
