// What the Win32 files of the OS layer share: Win32 code only, not part of the OS API.
// UTF-16 conversion, long paths, the current user's identity and owner-only security; included
// by the win32/ files alone.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "OSFailures.h"
#include "Win32Calls.h"

#include <string>
#include <vector>

namespace dtn::os::win32
{

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

// The path for the W file APIs: backslashes, made absolute, and "\\?\"-prefixed when it is
// too long for the plain form. Empty for an empty path.
std::wstring FilePath(const std::string& path);

// The path made absolute against the current folder and drive, as the system resolves it
// (GetFullPathNameW). False when the system cannot.
bool FullPathName(const std::wstring& path, std::wstring& oFull);

// Whether the native path is absolute: "C:\..." or a UNC "\\server\share...", "\\?\..." (the
// Windows rules of OSPaths.h).
bool IsAbsoluteNative(const std::string& nativePath);

// The folder part of a native path ("" when none; a root is its own parent).
std::string ParentOfNative(const std::string& nativePath);

// Whether cmd.exe takes the native path for a batch file: its last name ends in ".bat" or
// ".cmd", in any case.
bool IsBatchFile(const std::string& nativePath);

// A random part for a temporary name (16 hex digits, from the system's random source), so that
// nobody can make the name in advance. Never empty: without the random source, the process id,
// the time and a counter.
std::string RandomPart();

// The current user's SID, as the process token holds it; empty when it cannot be read.
std::vector<unsigned char> CurrentUserSid();

// Security attributes whose DACL grants the current user full control and nobody else
// anything, protected from inherited entries. Valid() false when they cannot be built.
class OwnerOnlySecurity
{
public:
    explicit OwnerOnlySecurity(bool forFolder);
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;
    bool Valid() const { return _valid; }
    SECURITY_ATTRIBUTES* Attributes() { return _valid ? &_attributes : nullptr; }

private:
    std::vector<unsigned char> _sid;
    std::vector<unsigned char> _acl;
    SECURITY_DESCRIPTOR _descriptor{};
    SECURITY_ATTRIBUTES _attributes{};
    bool _valid = false;
};

// Records a failure the layer found itself, with no system code (see OSFailures.h). False.
bool Fail(const std::string& action, const std::string& path, Condition condition);
// The same with what the condition concerns ("40002 characters of at most 32766"). False.
bool Fail(const std::string& action, const std::string& path, Condition condition,
          const std::string& detail);
// The condition of a Windows error code with the code, as LastFailure() words them: "it does
// not exist (Windows error 2)"; for a code no condition names, the system's words too.
std::string CodeText(DWORD error);
// Records the failure of a Windows call: the code's condition, and the code. False.
bool FailCode(const std::string& action, const std::string& path, DWORD error);
// FailCode with GetLastError().
bool FailLastError(const std::string& action, const std::string& path);

// Whether the DACL of the entry grants no account but the current user (and the system
// account). False when it cannot be read.
bool GrantsOwnerOnly(const std::wstring& path);
// Whether an account other than the current user, the system account and the Administrators
// group can rename entries in the folder (opened with READ_CONTROL): it owns the folder (and so
// may rewrite its DACL), or the DACL grants it write, add-file, add-subfolder or delete-child
// (or the rights to change the DACL or the owner). True too when the security cannot be read
// or the DACL is null (everyone is granted everything).
bool OthersMayRenameIn(HANDLE folder);
// Whether the entry's owner is the current user.
bool OwnedByCurrentUser(const std::wstring& path);
// The same, by an open handle (opened with READ_CONTROL): the entry checked is the one in use.
bool OwnedByCurrentUser(HANDLE entry);

// Gives the open file (opened with DELETE access) the full native path as its name, replacing
// an entry there only when replace is set: what was written is what is named, whatever became
// of its earlier name. False with GetLastError() set.
bool RenameByHandle(HANDLE file, const std::string& nativeTarget, bool replace);

// Closes a handle when the scope ends.
class Handle
{
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : _handle(handle) {}
    ~Handle() { Reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return _handle; }
    bool Valid() const { return _handle != nullptr && _handle != INVALID_HANDLE_VALUE; }
    void Reset(HANDLE handle = INVALID_HANDLE_VALUE)
    {
        if (Valid())
            ::CloseHandle(_handle);
        _handle = handle;
    }
    HANDLE Release()
    {
        const HANDLE handle = _handle;
        _handle = INVALID_HANDLE_VALUE;
        return handle;
    }

private:
    HANDLE _handle;
};

} // namespace dtn::os::win32
