// The Windows rename, on the operating system: it never replaces an existing entry.
#include "ForcedCall.h"
#include "OSFiles.h"
#include "VEMRename.h"

#include <string>

int VEMRename(const char* iOldPath, const char* iNewPath)
{
    const dtn::standin::ForcedCall call("VEMRename");
    if (iOldPath == nullptr || iNewPath == nullptr)
        return -1;
    if (call.Status())
        return -1;
    // As the other file operations: a relative path would name an entry of the current folder.
    // The OS layer's own rule decides, the one every other path check uses.
    if (!dtn::os::IsAbsolutePath(iOldPath) || !dtn::os::IsAbsolutePath(iNewPath))
        return -1;
    const std::string from = dtn::os::NativePath(iOldPath);
    const std::string to = dtn::os::NativePath(iNewPath);
    return dtn::os::RenameNoReplace(from, to) == 0 ? 0 : -1;
}
