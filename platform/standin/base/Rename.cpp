// The Windows rename, on the operating system: it never replaces an existing entry.
#include "OSFiles.h"
#include "StandIn.h"
#include "VEMRename.h"

#include <filesystem>
#include <string>

namespace
{

bool IsAbsolute(const std::string& iNativePath)
{
    return !iNativePath.empty() && std::filesystem::path(iNativePath).is_absolute();
}

} // namespace

int VEMRename(const char* iOldPath, const char* iNewPath)
{
    if (iOldPath == nullptr || iNewPath == nullptr)
        return -1;
    if (dtn::standin::ForcedStatus("VEMRename"))
        return -1;
    const std::string from = dtn::os::NativePath(iOldPath);
    const std::string to = dtn::os::NativePath(iNewPath);
    // As the other file operations: a relative path would name an entry of the current folder.
    if (!IsAbsolute(from) || !IsAbsolute(to))
        return -1;
    return dtn::os::RenameNoReplace(from, to) == 0 ? 0 : -1;
}
