// The Windows rename, on the operating system: it never replaces an existing entry.
#include "ForcedCall.h"
#include "OSFiles.h"
#include "RenamedEntries.h"
#include "VEMRename.h"

#include <mutex>
#include <string>

namespace
{

std::mutex renamedEntrySinkLock;
dtn::standin::RenamedEntrySink renamedEntrySink;

} // namespace

namespace dtn::standin
{

void SetRenamedEntrySink(RenamedEntrySink sink)
{
    std::lock_guard<std::mutex> guard(renamedEntrySinkLock);
    renamedEntrySink = std::move(sink);
}

} // namespace dtn::standin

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
    if (!dtn::os::RenameNoReplace(from, to))
        return -1;
    dtn::standin::RenamedEntrySink sink;
    {
        std::lock_guard<std::mutex> guard(renamedEntrySinkLock);
        sink = renamedEntrySink;
    }
    if (sink)
        sink(from, to);
    return 0;
}
