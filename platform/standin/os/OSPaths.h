// Path rules of both systems, chosen by a style argument, so that each system's rules can be
// tested on the other: no OS call here. The OS twins apply their own style (IsAbsolutePath,
// ParentFolder); the paths are in native form (backslashes for the Windows style).
// Nothing here throws.
#pragma once

#include "DTNExport.h"

#include <string>

namespace dtn::os
{

enum class PathStyle
{
    Posix,  // "/" the root, "/" the separator
    Windows // "C:\", "\\server\share\", "\\?\C:\", "\\?\UNC\server\share\", "\"; "\" the separator
};

// The style of the running system.
ExportedByZALDTNPlatform PathStyle NativePathStyle();

// The root the path begins with, in its own form with its separator: "/" on POSIX; "C:\",
// "\\server\share\", "\\?\C:\", "\\?\UNC\server\share\" (and "\\.\" the same) or "\" (the root
// of the current drive) on Windows. Empty for a relative path ("a\b", "C:a").
ExportedByZALDTNPlatform std::string RootOf(const std::string& nativePath, PathStyle style);

// Whether the path names the same entry from any current folder: "/..." on POSIX; a drive
// root "C:\...", or a path beginning "\\" and a name (UNC, "\\?\", "\\.\") on Windows. "\x"
// depends on the current drive and is not absolute.
ExportedByZALDTNPlatform bool IsAbsoluteIn(const std::string& nativePath, PathStyle style);

// The folder that holds the path's last entry, trailing separators aside: "" when the path
// has no folder part ("a"); a root is its own parent, in its form with the separator
// ("\\server\share" gives "\\server\share\", "\\?\C:\x" gives "\\?\C:\", "\a" gives "\").
ExportedByZALDTNPlatform std::string ParentIn(const std::string& nativePath, PathStyle style);

} // namespace dtn::os
