// The walk that opens a path on Win32: no POSIX code here; shared logic lives beside the header.
// One name at a time, each opened as itself and checked by its handle; a link followed only
// when trusted, by its text read from its own handle.
#include "Walk.h"

#include "OSFiles.h"
#include "OSPaths.h"

#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

namespace dtn::os::win32
{
namespace
{

constexpr int kMaxLinks = 40;
constexpr int kSharingRetries = 5;
constexpr DWORD kSharingWaitMs = 200;
constexpr DWORD kCheckAccess = FILE_READ_ATTRIBUTES | READ_CONTROL;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The names of a path after its root, "." left out; ".." kept, for the walk to take.
std::vector<std::string> NamesAfter(const std::string& path, size_t from)
{
    std::vector<std::string> names;
    size_t at = from;
    while (at <= path.size())
    {
        size_t end = path.find('\\', at);
        if (end == std::string::npos)
            end = path.size();
        if (end > at && path.compare(at, end - at, ".") != 0)
            names.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

// Opens the entry itself, never what a reparse point at its name leads to.
HANDLE OpenItself(const std::wstring& path, DWORD access, bool retrySharing)
{
    for (int attempt = 0;; ++attempt)
    {
        const HANDLE handle = sys::CreateFileW(
            path.c_str(), access | kCheckAccess, kShareAll, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
            nullptr);
        if (handle != INVALID_HANDLE_VALUE || !retrySharing ||
            ::GetLastError() != ERROR_SHARING_VIOLATION || attempt >= kSharingRetries)
            return handle;
        ::Sleep(kSharingWaitMs);
    }
}

// The folder part of a final path ("\\?\C:\a\b" gives "\\?\C:\a").
std::wstring FinalParent(const std::wstring& path)
{
    const std::wstring::size_type slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// A path the W APIs take for a name of the folder: the folder's final path (long paths need no
// other form) or, where the system gave none, the path walked.
std::wstring Child(const std::wstring& folder, const std::string& name)
{
    std::wstring path = folder;
    if (path.empty() || path.back() != L'\\')
        path += L'\\';
    return path + Widen(name);
}

// One reparse data buffer as FSCTL_GET_REPARSE_POINT returns it: the tag, then for a symbolic
// link or a junction the offsets of the substitute name in the path buffer (a link has flags
// before the buffer).
constexpr size_t kReparseHeader = 8;
constexpr ULONG kSymlinkRelative = 1; // SYMLINK_FLAG_RELATIVE

std::string Unprefixed(const std::wstring& name)
{
    // "\??\C:\x" is "C:\x"; "\??\UNC\server\share" is "\\server\share"; any other "\??\" form
    // the same with the "\\?\" prefix.
    std::wstring text = name;
    if (text.rfind(L"\\??\\UNC\\", 0) == 0)
        text = L"\\\\" + text.substr(8);
    else if (text.rfind(L"\\??\\", 0) == 0 && text.size() >= 6 && text[5] == L':')
        text = text.substr(4);
    else if (text.rfind(L"\\??\\", 0) == 0)
        text = L"\\\\?\\" + text.substr(4);
    return Narrow(text);
}

// The path made absolute against the current folder and drive, as the system resolves it.
std::string FullPath(const std::string& path)
{
    std::wstring full;
    return FullPathName(Widen(path), full) ? Narrow(full) : path;
}

} // namespace

std::wstring FinalPath(HANDLE handle)
{
    std::wstring path(32768, L'\0');
    const DWORD size =
        sys::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (size == 0 || size >= path.size())
        return std::wstring();
    path.resize(size);
    while (path.size() > 1 && path.back() == L'\\')
        path.pop_back();
    return path;
}

bool SamePath(const std::wstring& a, const std::wstring& b)
{
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool IsBeneath(const std::wstring& path, const std::wstring& folder)
{
    if (path.size() < folder.size() || !SamePath(path.substr(0, folder.size()), folder))
        return false;
    return path.size() == folder.size() || path[folder.size()] == L'\\' ||
           (!folder.empty() && folder.back() == L'\\');
}

bool TrustedLink(HANDLE link)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (sys::GetSecurityInfo(link, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                             nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    const std::vector<unsigned char> self = CurrentUserSid();
    bool trusted = owner != nullptr && !self.empty() &&
                   ::EqualSid(owner, const_cast<unsigned char*>(self.data()));
    for (const wchar_t* system : {L"S-1-5-18", L"S-1-5-32-544"})
    {
        PSID sid = nullptr;
        if (!trusted && owner != nullptr && sys::ConvertStringSidToSidW(system, &sid))
        {
            trusted = ::EqualSid(owner, sid);
            ::LocalFree(sid);
        }
    }
    ::LocalFree(descriptor);
    return trusted;
}

bool LinkText(HANDLE link, std::string& oText, bool& oRelative)
{
    std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!sys::DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                              static_cast<DWORD>(buffer.size()), &got, nullptr) ||
        got < kReparseHeader + 8)
        return false;
    DWORD tag = 0;
    std::memcpy(&tag, buffer.data(), sizeof tag);
    size_t names = kReparseHeader + 8; // the path buffer of a junction
    ULONG flags = 0;
    if (tag == IO_REPARSE_TAG_SYMLINK)
    {
        if (got < kReparseHeader + 12)
            return false;
        std::memcpy(&flags, buffer.data() + kReparseHeader + 8, sizeof flags);
        names += 4;
    }
    else if (tag != IO_REPARSE_TAG_MOUNT_POINT)
        return false;
    WORD offset = 0;
    WORD length = 0;
    std::memcpy(&offset, buffer.data() + kReparseHeader, sizeof offset);
    std::memcpy(&length, buffer.data() + kReparseHeader + 2, sizeof length);
    if (names + offset + length > got || length == 0 || length % 2 != 0)
        return false;
    std::wstring name(length / 2, L'\0');
    std::memcpy(name.data(), buffer.data() + names + offset, length);
    oRelative = (flags & kSymlinkRelative) != 0;
    oText = oRelative ? Narrow(name) : Unprefixed(name);
    return true;
}

bool OpenWalked(const std::string& nativePath, WalkTarget target, DWORD access, bool retrySharing,
                const std::string& action, WalkedEntry& oEntry, bool followLast)
{
    const std::string shown = nativePath;
    std::string path = NativePath(nativePath);
    std::string root = RootOf(path, PathStyle::Windows);
    if (root.empty() || root == "\\")
    {
        // A path of the current drive ("\x") or folder is the caller's own: taken from there,
        // as the system would take it, and walked from its root in turn.
        path = FullPath(path);
        root = RootOf(path, PathStyle::Windows);
        if (root.empty() || root == "\\")
            return Fail(action, shown, Condition::NotAbsolute);
    }
    std::vector<std::string> pending = NamesAfter(path, root.size());
    std::vector<std::string> ahead(pending.rbegin(), pending.rend()); // the next name at the back
    int links = 0;
    for (;;)
    {
        // The root of the path (or of a link's text): a drive or share is no reparse point.
        Handle folder(OpenItself(FilePath(root), 0, false));
        BY_HANDLE_FILE_INFORMATION info{};
        if (!folder.Valid() || !sys::GetFileInformationByHandle(folder.Get(), &info))
            return FailLastError(action, shown);
        std::wstring final = FinalPath(folder.Get());
        std::wstring walked = Widen(root);
        bool restart = false;
        // The walk ends on the folder it holds: wanted only when a folder was asked for.
        const auto handOverFolder = [&]
        {
            if (target != WalkTarget::Folder)
                return Fail(action, shown, Condition::IsFolder);
            oEntry.handle.Reset(folder.Release());
            oEntry.info = info;
            oEntry.final = final;
            return true;
        };
        if (ahead.empty())
        {
            return handOverFolder();
        }
        while (!ahead.empty() && !restart)
        {
            const std::string name = ahead.back();
            ahead.pop_back();
            const bool last = ahead.empty();
            const std::wstring base = final.empty() ? walked : final;
            if (name == "..")
            {
                // The folder that holds the one reached, as the system names it.
                const std::wstring parent = FinalParent(base);
                if (parent.empty() || parent.size() < 3 || parent.back() == L':' ||
                    parent == L"\\\\?")
                {
                    if (last)
                        ahead.push_back(".");
                    continue; // the root is its own parent
                }
                Handle up(OpenItself(parent, 0, false));
                if (!up.Valid() || !sys::GetFileInformationByHandle(up.Get(), &info))
                    return FailLastError(action, shown);
                folder.Reset(up.Release());
                final = FinalPath(folder.Get());
                walked = parent;
                if (last)
                {
                    return handOverFolder();
                }
                continue;
            }
            if (name == ".")
            {
                return handOverFolder();
            }
            const std::wstring next = Child(base, name);
            Handle entry(OpenItself(next, last ? access : 0, last && retrySharing));
            if (!entry.Valid() || !sys::GetFileInformationByHandle(entry.Get(), &info))
                return FailLastError(action, shown);
            const std::wstring entryFinal = FinalPath(entry.Get());
            // The entry opened lies in the folder checked before it: nothing on the way was
            // swapped between the two opens.
            if (!final.empty() && !entryFinal.empty() && !SamePath(FinalParent(entryFinal), final))
                return Fail(action, shown, Condition::Swapped);
            if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            {
                std::string text;
                bool relative = false;
                if ((last && !followLast) || !TrustedLink(entry.Get()) ||
                    !LinkText(entry.Get(), text, relative) || ++links > kMaxLinks)
                    return Fail(action, shown, Condition::IsLink);
                // In a folder others may rename entries in, the name could be given to another
                // link of the user's between the walk's steps: no place for a trusted link.
                if (OthersMayRenameIn(folder.Get()))
                    return Fail(action, shown, Condition::WritableByOthers,
                                "the folder of a symbolic link");
                // The link's text is walked in turn, from its folder or from its own root.
                std::vector<std::string> names;
                if (relative)
                    names = NamesAfter(text, 0);
                else
                {
                    root = RootOf(text, PathStyle::Windows);
                    if (root.empty() || root == "\\")
                        return Fail(action, shown, Condition::IsLink);
                    names = NamesAfter(text, root.size());
                    restart = true;
                }
                ahead.insert(ahead.end(), names.rbegin(), names.rend());
                if (ahead.empty())
                    ahead.push_back(".");
                continue;
            }
            const bool isFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (!last)
            {
                if (!isFolder)
                    return Fail(action, shown, Condition::NotFolder);
                folder.Reset(entry.Release());
                final = entryFinal;
                walked = next;
                continue;
            }
            if (target == WalkTarget::Folder && !isFolder)
                return Fail(action, shown, Condition::NotFolder);
            if (target == WalkTarget::File &&
                (isFolder || sys::GetFileType(entry.Get()) != FILE_TYPE_DISK))
                return Fail(action, shown,
                            isFolder ? Condition::IsFolder : Condition::NotRegularFile);
            oEntry.handle.Reset(entry.Release());
            oEntry.info = info;
            oEntry.final = entryFinal;
            return true;
        }
        if (!restart)
            return Fail(action, shown, Condition::NotFound);
    }
}

} // namespace dtn::os::win32
