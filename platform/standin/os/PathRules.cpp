// The path rules of both systems, shared by both OS twins: no OS calls here.
#include "OSPaths.h"

namespace dtn::os
{
namespace
{

bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsUncWord(const std::string& text)
{
    return text.size() == 3 && (text[0] == 'U' || text[0] == 'u') &&
           (text[1] == 'N' || text[1] == 'n') && (text[2] == 'C' || text[2] == 'c');
}

// The end of the component that begins at `from` (the position of the next "\", or the size).
std::string::size_type ComponentEnd(const std::string& path, std::string::size_type from)
{
    const std::string::size_type end = path.find('\\', from);
    return end == std::string::npos ? path.size() : end;
}

std::string WindowsRoot(const std::string& path)
{
    if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':')
        return path.size() >= 3 && path[2] == '\\' ? path.substr(0, 3) : std::string();
    if (path.empty() || path[0] != '\\')
        return std::string();
    if (path.size() < 3 || path[1] != '\\' || path[2] == '\\')
        return "\\";
    // "\\?\" and "\\.\" name a volume, a drive or "UNC\server\share" after them; a plain
    // "\\" a server and its share.
    std::string::size_type at = 2;
    int components = 2;
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && path[3] == '\\')
    {
        at = 4;
        const std::string::size_type end = ComponentEnd(path, at);
        components = IsUncWord(path.substr(at, end - at)) ? 3 : 1;
    }
    // The root ends after its last component, whatever follows: a path and its parents have
    // the same root.
    std::string::size_type end = at - 1;
    for (int i = 0; i < components && at < path.size(); ++i)
    {
        end = ComponentEnd(path, at);
        at = end + 1;
    }
    return path.substr(0, end) + "\\";
}

} // namespace

std::string RootOf(const std::string& nativePath, PathStyle style)
{
    if (style == PathStyle::Windows)
        return WindowsRoot(nativePath);
    return !nativePath.empty() && nativePath[0] == '/' ? "/" : std::string();
}

bool IsAbsoluteIn(const std::string& nativePath, PathStyle style)
{
    const std::string root = RootOf(nativePath, style);
    return style == PathStyle::Windows ? root.size() > 1 : !root.empty();
}

std::string ParentIn(const std::string& nativePath, PathStyle style)
{
    const char separator = style == PathStyle::Windows ? '\\' : '/';
    const std::string root = RootOf(nativePath, style);
    std::string path = nativePath;
    while (path.size() > root.size() && path.back() == separator)
        path.pop_back();
    // A root spelled without its separator ("\\server\share") is that root.
    if (path.size() <= root.size())
        return root;
    const std::string::size_type slash = path.rfind(separator);
    if (slash == std::string::npos || slash < root.size())
        return root;
    path.erase(slash);
    while (path.size() > root.size() && path.back() == separator)
        path.pop_back();
    return path.size() < root.size() ? root : path;
}

} // namespace dtn::os
