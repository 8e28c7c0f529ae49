// Native paths, written once for both twins: the separator follows the running system's path
// style, and a relative path is resolved against the current folder by the twin's one primitive
// (CurrentFolder.h). No OS call here.
#include "CurrentFolder.h"
#include "OSFiles.h"
#include "OSPaths.h"

#include <map>
#include <mutex>

namespace dtn::os
{

std::string NativePath(const std::string& path)
{
    const bool windows = NativePathStyle() == PathStyle::Windows;
    const char foreign = windows ? '/' : '\\';
    const char native = windows ? '\\' : '/';
    std::string result = path;
    for (char& c : result)
    {
        if (c == foreign)
            c = native;
    }
    return result;
}

std::string AbsolutePath(const std::string& path)
{
    const std::string native = NativePath(path);
    if (native.empty() || IsAbsoluteIn(native, NativePathStyle()))
        return path;
    // Resolved once: a later change of the current folder does not move the path.
    static std::mutex guard;
    static std::map<std::string, std::string> resolved;
    const std::lock_guard<std::mutex> lock(guard);
    const auto known = resolved.find(native);
    if (known != resolved.end())
        return known->second;
    std::string absolute;
    if (!ResolveAgainstCurrentFolder(native, absolute))
        return path; // stays relative, and every write refuses it
    resolved.emplace(native, absolute);
    return absolute;
}

} // namespace dtn::os
