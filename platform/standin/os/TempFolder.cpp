// The temp-folder rule, shared by both OS twins and by every caller of the OS layer (files and
// mailslots): no OS call here beyond the OS API itself.
#include "OSFiles.h"
#include "OSPaths.h"

namespace dtn::os
{

std::string TempFolderOf(const std::string& value)
{
    const PathStyle style = NativePathStyle();
    const char separator = style == PathStyle::Windows ? '\\' : '/';
    const std::string fallback = style == PathStyle::Windows ? "C:\\Windows\\Temp" : "/tmp";
    if (value.empty())
        return fallback;
    // One form for every caller: the native separators, then absolute against the current
    // folder (resolved once), then without trailing separators, so that a relative value or
    // one written with "\" names the same folder for files and for mailslots.
    std::string folder = AbsolutePath(NativePath(value));
    const std::string root = RootOf(folder, style);
    while (folder.size() > root.size() && folder.back() == separator)
        folder.pop_back();
    return IsAbsoluteIn(folder, style) ? folder : fallback;
}

} // namespace dtn::os
