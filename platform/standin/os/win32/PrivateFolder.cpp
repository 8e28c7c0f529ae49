// The private folder and the held support root on Win32, with the path rules of the file layer:
// no POSIX code here; shared logic lives beside the header.
#include "CurrentFolder.h"
#include "OSFiles.h"
#include "Walk.h"
#include "Win32Files.h"

#include <map>
#include <mutex>

namespace dtn::os
{
namespace
{

using win32::Attributes;
using win32::Fail;
using win32::FailLastError;
using win32::FilePath;
using win32::Handle;
using win32::IsAbsoluteNative;
using win32::IsLink;
using win32::Narrow;

std::string WithoutTrailingSeparators(const std::string& path)
{
    std::string native = NativePath(path);
    while (native.size() > 3 && native.back() == '\\')
        native.pop_back();
    return native;
}

} // namespace

const char* LineEnd()
{
    return "\r\n";
}

bool ResolveAgainstCurrentFolder(const std::string& nativePath, std::string& oAbsolute)
{
    std::wstring full;
    if (!win32::FullPathName(win32::Widen(nativePath), full))
        return false;
    oAbsolute = Narrow(full);
    return true;
}

std::string SystemTempFolder()
{
    wchar_t buffer[MAX_PATH + 2];
    const DWORD length = sys::GetTempPathW(MAX_PATH + 2, buffer);
    if (length == 0 || length > MAX_PATH + 1)
        return "C:\\Windows\\Temp";
    std::string folder = Narrow(std::wstring(buffer, length));
    while (folder.size() > 3 && folder.back() == '\\')
        folder.pop_back();
    return folder;
}

bool CheckPrivateFolder(const std::string& path, FolderRule, bool* oTaken)
{
    bool taken = false;
    if (oTaken == nullptr)
        oTaken = &taken;
    *oTaken = false;
    const std::string native = WithoutTrailingSeparators(path);
    if (!IsAbsoluteNative(native))
        return Fail("cannot use the folder", native, Condition::NotAbsolute);
    DWORD attributes = Attributes(native);
    bool created = false;
    if (attributes == INVALID_FILE_ATTRIBUTES)
    {
        // A missing folder is made now, owner-only: never left for someone else to make.
        if (!CreateFolders(native))
            return false;
        created = true;
        attributes = Attributes(native);
    }
    // The folder itself is never a link; a link on its way is followed only when trusted.
    if (IsLink(attributes))
        return Fail("cannot use the folder", native, Condition::IsLink);
    win32::WalkedEntry folder;
    if (!win32::OpenWalked(native, win32::WalkTarget::Folder, 0, false, "cannot use the folder",
                           folder))
        return false;
    if (folder.info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return Fail("cannot use the folder", native, Condition::IsLink);
    if (!win32::OwnedByCurrentUser(folder.handle.Get()))
    {
        *oTaken = true;
        return Fail("cannot use the folder", native, Condition::OtherOwner);
    }
    // There already: its DACL is the user's own choice, never changed here; it must grant
    // others nothing.
    if (!created && !win32::GrantsOwnerOnly(FilePath(native)))
        return Fail("cannot use the folder", native, Condition::OpenToOthers);
    return true;
}

namespace
{

// The support root, once checked: its path and its open folder, held without FILE_SHARE_DELETE
// so that nobody renames or removes it (or puts another folder at its name) while the session
// runs. Never destroyed, so that a thread still writing while the process ends finds it whole.
struct HeldRoot
{
    std::mutex guard;
    std::string path;
    Handle folder;
};

HeldRoot& Root()
{
    static HeldRoot* const root = new HeldRoot;
    return *root;
}

bool SameEntry(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

} // namespace

bool HoldSupportRoot(const std::string& path, FolderRule rule, bool* oTaken)
{
    if (!CheckPrivateFolder(path, rule, oTaken))
        return false;
    const std::string native = WithoutTrailingSeparators(path);
    const std::string action = "cannot use the folder";
    // Walked once more, then opened for holding at the final path of what the walk checked, and
    // kept only when it is that same folder: what is checked is what is held.
    win32::WalkedEntry walked;
    if (!win32::OpenWalked(native, win32::WalkTarget::Folder, 0, false, action, walked))
        return false;
    const std::wstring at = walked.final.empty() ? FilePath(native) : walked.final;
    Handle folder(sys::CreateFileW(at.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                   nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!folder.Valid() || !sys::GetFileInformationByHandle(folder.Get(), &info))
        return FailLastError(action, native);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return Fail(action, native, Condition::IsLink);
    if (!SameEntry(info, walked.info))
        return Fail(action, native, Condition::Swapped);
    if (!win32::OwnedByCurrentUser(folder.Get()))
        return Fail(action, native, Condition::OtherOwner);
    HeldRoot& root = Root();
    const std::lock_guard<std::mutex> lock(root.guard);
    root.folder.Reset(folder.Release());
    root.path = native;
    return true;
}

void LetGoSupportRoot()
{
    HeldRoot& root = Root();
    const std::lock_guard<std::mutex> lock(root.guard);
    root.folder.Reset();
    root.path.clear();
}

std::string PathThroughRoot(const std::string& path)
{
    const std::string native = NativePath(path);
    HeldRoot& root = Root();
    const std::lock_guard<std::mutex> lock(root.guard);
    if (root.path.empty() || native.compare(0, root.path.size(), root.path) != 0 ||
        (native.size() > root.path.size() && native[root.path.size()] != '\\'))
        return std::string();
    return native;
}

std::string PrivateFallbackFolder()
{
    wchar_t buffer[MAX_PATH] = {};
    const DWORD size = sys::GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, MAX_PATH);
    if (size == 0 || size >= MAX_PATH)
        return std::string();
    return Narrow(buffer);
}

} // namespace dtn::os
