// What the Win32 file facilities share: Win32 code only, not part of the OS API; included by the
// win32/ files alone (the twin of posix/PosixFiles.h).
#pragma once

#include "Win32.h"

#include <string>

namespace dtn::os::win32
{

// The attributes at the path, INVALID_FILE_ATTRIBUTES when there is no entry.
DWORD Attributes(const std::string& path);
// Whether the attributes are a reparse point's (a link or a junction).
bool IsLink(DWORD attributes);

// Writes every byte through the table's WriteFile.
bool WriteAll(HANDLE file, const char* data, size_t size);

// A new name beside the target, with the process id and a random part, for a file to be renamed
// over the target once complete.
std::string SiblingTempName(const std::string& nativeTarget);

// A new owner-only file (CREATE_NEW): never opens an entry that is already there (a planted
// link). INVALID_HANDLE_VALUE on failure, with GetLastError() set.
HANDLE CreateNewFile(const std::string& nativePath);

// Gives the complete temporary file the target's name. The target may exist only as a regular
// file of the user's: a folder or a link in its place is refused. The temporary is removed
// when it is not renamed.
bool CommitTempFile(const std::string& temp, const std::string& target);

// Creates the missing folders of the target's path (CreateFolders).
bool CreateParentFolders(const std::string& nativePath);

} // namespace dtn::os::win32
