// The one way the Win32 twin opens a path: Win32 code only, not part of the OS API; included by
// the win32/ files alone.
#pragma once

#include "Win32.h"

#include <string>

namespace dtn::os::win32
{

// What a walk must end at.
enum class WalkTarget
{
    Folder,
    File // a regular file on disk
};

// An entry opened by a walk: its handle, what the handle tells of it, and the path the system
// gives for the handle ("\\?\C:\...", empty where the system cannot tell).
struct WalkedEntry
{
    Handle handle;
    BY_HANDLE_FILE_INFORMATION info{};
    std::wstring final;
};

// Opens the native path one name at a time from its root, the way the POSIX twin walks from "/"
// (a path of the current drive or folder is first made absolute, as the system would): each name is
// opened itself (FILE_FLAG_OPEN_REPARSE_POINT, FILE_FLAG_BACKUP_SEMANTICS) and checked by its
// handle. A reparse point (a symbolic link or a junction) is followed only when TrustedLink trusts
// it and it lies in a folder nobody else may rename entries in (OthersMayRenameIn), by reading its
// text from that handle and walking the text the same way (at most 40 links); an untrusted one, or
// one of any other kind, is refused (IsLink; WritableByOthers for its folder). Each entry opened
// must lie in the folder opened before it, by the final paths of both handles (Swapped otherwise):
// what is checked is what is opened. The last entry is opened with access (and FILE_READ_ATTRIBUTES
// | READ_CONTROL) and must be what target says; retrySharing retries a while when another process
// holds it without sharing (a log the client is writing). followLast false: a reparse point at the
// last name is refused (IsLink), trusted or not. False with the failure recorded under action.
bool OpenWalked(const std::string& nativePath, WalkTarget target, DWORD access, bool retrySharing,
                const std::string& action, WalkedEntry& oEntry, bool followLast = true);

// Whether the reparse point, opened itself, may be followed: its owner is the current user, the
// system account or the Administrators group, so that no other user can have planted it.
bool TrustedLink(HANDLE link);

// The text of the symbolic link or junction, read from its own handle: an absolute native path
// ("C:\...", "\\server\share\..."), or one relative to the link's folder (oRelative). False when
// the reparse point is neither.
bool LinkText(HANDLE link, std::string& oText, bool& oRelative);

// The path the system gives for the handle, without trailing separators; empty when it cannot
// tell.
std::wstring FinalPath(HANDLE handle);

// Whether the two paths name the same entry, compared as NTFS compares names (ordinal, case
// ignored).
bool SamePath(const std::wstring& a, const std::wstring& b);

// Whether the path lies beneath the folder (or is the folder), compared as SamePath does.
bool IsBeneath(const std::wstring& path, const std::wstring& folder);

} // namespace dtn::os::win32
