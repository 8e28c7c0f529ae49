// Files and folders on Win32: no POSIX code here; shared logic lives beside the header.
// Paths go through UTF-16 and the W APIs; links (reparse points) are never followed; every
// folder and file this layer creates gets a current-user DACL where POSIX uses 0700/0600.
#include "FileTree.h"
#include "OSFiles.h"
#include "OSHash.h"
#include "SystemCallTable.h"
#include "Win32.h"

#include <cstdint>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace dtn::os
{
namespace calls
{

// The calls a test may replace (see OSSystemCalls.h), each called through its slot; the lookup
// by name is in SystemCalls.cpp.
SystemCall gTable[] = {
    {"CreateFileW", reinterpret_cast<void*>(&::CreateFileW),
     reinterpret_cast<void*>(&::CreateFileW)},
    {"MoveFileExW", reinterpret_cast<void*>(&::MoveFileExW),
     reinterpret_cast<void*>(&::MoveFileExW)},
    {"WriteFile", reinterpret_cast<void*>(&::WriteFile), reinterpret_cast<void*>(&::WriteFile)},
    {"ReadFile", reinterpret_cast<void*>(&::ReadFile), reinterpret_cast<void*>(&::ReadFile)},
};
const std::size_t gTableSize = sizeof(gTable) / sizeof(gTable[0]);

} // namespace calls

namespace
{

using win32::Fail;
using win32::FailCode;
using win32::FailLastError;
using win32::FilePath;
using win32::Handle;
using win32::IsAbsoluteNative;
using win32::IsBatchFile;
using win32::Narrow;
using win32::OwnerOnlySecurity;
using win32::ParentOfNative;

// Positions in gTable, in the order of its rows: kReadFile is 3, the row of "ReadFile". A row
// added or moved there needs the same change here.
enum CallIndex
{
    kCreateFileW,
    kMoveFileExW,
    kWriteFile,
    kReadFile
};

using calls::Sys;

// How often, and how long apart, a copy retries a source another process holds open without
// sharing it (a log the client is writing).
constexpr int kSharingRetries = 5;
// Five retries make six attempts at most, with about one second of sleep in all, before the
// sharing error goes to the caller.
constexpr DWORD kSharingWaitMs = 200;

// The attributes are those of the entry itself, so a link shows its reparse bit and not its
// target's attributes. INVALID_FILE_ATTRIBUTES stands for a missing entry and for any other
// failure to read it.
DWORD Attributes(const std::string& path)
{
    return ::GetFileAttributesW(FilePath(path).c_str());
}

bool IsLink(DWORD attributes)
{
    // INVALID_FILE_ATTRIBUTES has every bit set; without the first test a missing path would pass
    // for a link.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A path without a parent has nothing to create and counts as success.
bool CreateParentFolders(const std::string& nativePath)
{
    const std::string parent = ParentOfNative(nativePath);
    return parent.empty() || CreateFolders(parent);
}

// One call may write less than asked, so the loop moves on by what was really written until
// nothing is left. Empty data succeeds without a call.
bool WriteAll(HANDLE file, const char* data, size_t size)
{
    while (size > 0)
    {
        // WriteFile takes a 32-bit length, so larger data goes out in pieces of at most 1 GiB: 2.5
        // GiB takes at least three calls.
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        // A call that succeeds but writes nothing counts as failure, or the loop would never end.
        if (!Sys(kWriteFile, ::WriteFile)(file, data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// A new file beside the target, to be renamed over it once it is complete, so that a failed
// write never leaves an empty or cut target behind.
std::string SiblingTempName(const std::string& nativeTarget)
{
    // The process id keeps processes apart and the atomic counter keeps threads apart. In process
    // 812 the first name for C:\a\b.txt is C:\a\b.txt.dtn-812-1.tmp, in the same folder, so the
    // later rename stays on one volume.
    static LONG counter = 0;
    return nativeTarget + ".dtn-" + std::to_string(::GetCurrentProcessId()) + "-" +
           std::to_string(::InterlockedIncrement(&counter)) + ".tmp";
}

// A new owner-only file; never opens an entry that is already there (a planted link).
HANDLE CreateNewFile(const std::string& nativePath)
{
    OwnerOnlySecurity security(false);
    if (!security.Valid())
        return INVALID_HANDLE_VALUE;
    // The share mode is 0, so nobody else can open the file while it is being written. The writer
    // must close it for the same reason before it is renamed or deleted.
    return Sys(kCreateFileW, ::CreateFileW)(
        FilePath(nativePath).c_str(), GENERIC_WRITE, 0, security.Attributes(), CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Gives the complete temporary file the target's name. The target may exist only as a regular
// file: a folder or a link in its place is refused.
bool CommitTempFile(const std::string& temp, const std::string& target)
{
    // The target is judged here, right before the rename, even when the caller looked earlier,
    // because writing the data takes time. An existing file of another owner is refused too.
    const DWORD existing = Attributes(target);
    bool committed = false;
    // The link test comes before the folder test because a junction carries both attributes and
    // would otherwise be reported as a folder.
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_REPARSE_POINT))
        Fail("cannot write", target, Condition::IsLink);
    else if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY))
        Fail("cannot write", target, Condition::IsFolder);
    else if (existing != INVALID_FILE_ATTRIBUTES && !win32::OwnedByCurrentUser(FilePath(target)))
        Fail("cannot write", target, Condition::OtherOwner);
    else if (!Sys(kMoveFileExW, ::MoveFileExW)(FilePath(temp).c_str(), FilePath(target).c_str(),
                                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        FailLastError("cannot write", target);
    else
        committed = true;
    // The temporary file is removed after each refusal, and only once the reason is recorded,
    // since the deletion may change the last error. Callers therefore have nothing to clean up
    // after this call.
    if (!committed)
        ::DeleteFileW(FilePath(temp).c_str());
    return committed;
}

// Opens the source for reading, retrying a while when another process holds it without sharing.
HANDLE OpenSource(const std::string& nativePath)
{
    for (int attempt = 0;; ++attempt)
    {
        // All three share modes are granted so that a writer already at work does not block this
        // open. A link is opened as itself, which lets CopyFile recognise and refuse it by the
        // handle's attributes.
        const HANDLE file = Sys(kCreateFileW, ::CreateFileW)(
            FilePath(nativePath).c_str(), GENERIC_READ,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        // Only a sharing violation is worth waiting for; any other error returns at once, with the
        // last error still set for the caller's message.
        if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_SHARING_VIOLATION ||
            attempt >= kSharingRetries)
            return file;
        ::Sleep(kSharingWaitMs);
    }
}

// The volume serial number and the 64-bit file index together name one entry on disk, whatever
// path led to it.
bool SameEntry(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// cmd.exe reads a batch file in the console's code page, not in UTF-8: a batch is written in
// that code page, so that the folder names it holds reach cmd.exe as they are (a character
// the code page lacks becomes "?").
std::string InConsoleCodePage(const std::string& utf8)
{
    const std::wstring wide = win32::Widen(utf8);
    if (wide.empty())
        return utf8;
    // GetConsoleCP gives 0 when the process has no console; the system's OEM code page is used
    // then.
    const UINT codePage = ::GetConsoleCP() != 0 ? ::GetConsoleCP() : ::GetOEMCP();
    const int size = static_cast<int>(wide.size());
    // The first call only measures. The length is passed without a terminating NUL, so none is
    // counted and none ends up in the file.
    const int bytes =
        ::WideCharToMultiByte(codePage, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    // When the conversion is not possible the UTF-8 text is written as it is, rather than an empty
    // batch.
    if (bytes <= 0)
        return utf8;
    std::string text(static_cast<size_t>(bytes), '\0');
    ::WideCharToMultiByte(codePage, 0, wide.data(), size, text.data(), bytes, nullptr, nullptr);
    return text;
}

// The state behind FolderListing's _handle. FindFirstFileExW opens the search and reads the first
// entry in one step, so pending marks that entry until Next has taken it.
struct Listing
{
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data{};
    bool pending = false; // data holds an entry not handed out yet
};

} // namespace

// Only the slashes change: "C:/a/b/" becomes "C:\a\b\". A trailing separator, a relative path and
// ".." all stay, so callers handle those themselves.
std::string NativePath(const std::string& path)
{
    std::string native = path;
    for (char& c : native)
    {
        if (c == '/')
            c = '\\';
    }
    return native;
}

const char* LineEnd()
{
    return "\r\n";
}

// An absolute or empty path comes back exactly as given, forward slashes included; a resolved one
// has backslashes. If the first call for "out/x" runs in C:\w, it gives C:\w\out\x, and so does
// every later one.
std::string AbsolutePath(const std::string& path)
{
    const std::string native = NativePath(path);
    if (native.empty() || IsAbsoluteNative(native))
        return path;
    // Resolved once: a later change of the current folder does not move the path.
    static std::mutex guard;
    // Keyed by the native form, so "a/b" and "a\b" share one answer. The lock is held from the
    // lookup to the insertion, which keeps two threads from resolving the same path differently.
    static std::map<std::string, std::string> resolved;
    const std::lock_guard<std::mutex> lock(guard);
    const auto known = resolved.find(native);
    if (known != resolved.end())
        return known->second;
    const std::wstring wide = win32::Widen(native);
    const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return path; // stays relative, and every write refuses it
    std::wstring full(needed, L'\0');
    const DWORD got = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    // On success the count leaves out the NUL and is below needed. A larger one means that the
    // current folder changed between the two calls; the path is then returned unresolved and not
    // remembered, so a later call tries again.
    if (got == 0 || got >= needed)
        return path;
    full.resize(got);
    const std::string absolute = Narrow(full);
    resolved.emplace(native, absolute);
    return absolute;
}

std::string SystemTempFolder()
{
    wchar_t buffer[MAX_PATH + 2];
    const DWORD length = ::GetTempPathW(MAX_PATH + 2, buffer);
    // A length beyond the buffer is the size needed, not a count of characters written, so the
    // buffer must not be read then.
    if (length == 0 || length > MAX_PATH + 1)
        return "C:\\Windows\\Temp";
    std::string folder = Narrow(std::wstring(buffer, length));
    // The system's answer ends in a backslash, which is dropped: "C:\Temp\" becomes "C:\Temp". The
    // limit of 3 keeps "C:\" whole, because "C:" alone means the current folder of that drive.
    while (folder.size() > 3 && folder.back() == '\\')
        folder.pop_back();
    return folder;
}

// Checks in the order absolute, present, no link, a folder, own user, and rights last. oTaken may
// be null; it becomes true only when the folder belongs to someone else, so a caller can tell that
// case from other failures.
bool CheckPrivateFolder(const std::string& path, FolderRule rule, bool* oTaken)
{
    bool taken = false;
    if (oTaken == nullptr)
        oTaken = &taken;
    *oTaken = false;
    std::string native = NativePath(path);
    while (native.size() > 3 && native.back() == '\\')
        native.pop_back();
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
        // Read again, because the value from before the creation only said that the folder was
        // missing.
        attributes = Attributes(native);
    }
    if (IsLink(attributes))
        return Fail("cannot use the folder", native, Condition::IsLink);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Fail("cannot use the folder", native, Condition::NotFolder);
    const std::wstring wide = FilePath(native);
    // Ownership is settled before the rights: an owner can change the rights of a folder at any
    // time, so a strict DACL on someone else's folder proves nothing.
    if (!win32::OwnedByCurrentUser(wide))
    {
        *oTaken = true;
        return Fail("cannot use the folder", native, Condition::OtherOwner);
    }
    if (created)
        return true;
    // Require only looks and refuses a folder open to others; the other rules repair its rights
    // instead and fail only when that does not work.
    if (rule == FolderRule::Require && !win32::GrantsOwnerOnly(wide))
        return Fail("cannot use the folder", native, Condition::OpenToOthers);
    if (rule != FolderRule::Require && !win32::GrantsOwnerOnly(wide) &&
        !win32::MakeOwnerOnly(wide, true))
        return FailLastError("cannot make the folder private", native);
    return true;
}

namespace
{

// The support root, once checked: its path.
struct HeldRoot
{
    // Protects path, which is set by HoldSupportRoot and read by PathThroughRoot, possibly from
    // different threads. An empty path means that no root is held.
    std::mutex guard;
    std::string path;
};

HeldRoot& Root()
{
    // Never deleted, so the mutex and the path remain usable while static objects are destroyed at
    // exit.
    static HeldRoot* const root = new HeldRoot;
    return *root;
}

} // namespace

// Once this succeeds, CreateFolders also demands the user's ownership of folders it reuses at or
// below this path. A later successful call replaces the root.
bool HoldSupportRoot(const std::string& path, FolderRule rule, bool* oTaken)
{
    if (!CheckPrivateFolder(path, rule, oTaken))
        return false;
    std::string native = NativePath(path);
    // PathThroughRoot expects a separator right after the root's text, so the stored path must not
    // end in one.
    while (native.size() > 3 && native.back() == '\\')
        native.pop_back();
    // Checked once more by handle: the entry opened is the folder, not a reparse point put in
    // its place, and its owner is the user. The handle is not kept: held open, it would keep
    // the user from removing the folder while the process lives, and the writes go by path.
    Handle folder(::CreateFileW(
        FilePath(native).c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!folder.Valid() || !::GetFileInformationByHandle(folder.Get(), &info))
        return FailLastError("cannot use the folder", native);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return Fail("cannot use the folder", native, Condition::IsLink);
    if (!win32::OwnedByCurrentUser(folder.Get()))
        return Fail("cannot use the folder", native, Condition::OtherOwner);
    // Stored only after every check has passed; a failed call leaves the root held before in
    // place.
    HeldRoot& root = Root();
    const std::lock_guard<std::mutex> lock(root.guard);
    root.path = native;
    return true;
}

// Gives the native path when it is the held root or lies below it, otherwise an empty string;
// nothing on disk is touched. CreateFolders uses it as a plain yes or no.
std::string PathThroughRoot(const std::string& path)
{
    const std::string native = NativePath(path);
    HeldRoot& root = Root();
    const std::lock_guard<std::mutex> lock(root.guard);
    // The character after the prefix must be a separator. With the root C:\dtn, C:\dtn\a passes,
    // while C:\dtnx has "x" at index 6 and is refused.
    if (root.path.empty() || native.compare(0, root.path.size(), root.path) != 0 ||
        (native.size() > root.path.size() && native[root.path.size()] != '\\'))
        return std::string();
    return native;
}

std::string PrivateFallbackFolder()
{
    wchar_t buffer[MAX_PATH] = {};
    const DWORD size = ::GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, MAX_PATH);
    // 0 means undefined or empty; MAX_PATH or more is the size a longer value would need, with
    // nothing usable in the buffer. Both give an empty string, so the caller must be ready for no
    // folder.
    if (size == 0 || size >= MAX_PATH)
        return std::string();
    return Narrow(buffer);
}

// Works from the bottom up to the first existing folder and creates on the way back. For C:\a\b\c
// with only C:\a present, the calls go to c, b and a, then b is made, then c. A link or a file met
// on the way stops it.
bool CreateFolders(const std::string& path)
{
    const std::string native = NativePath(path);
    if (native.empty())
        return Fail("cannot create the folder", native, Condition::NotAbsolute);
    const DWORD attributes = Attributes(native);
    if (attributes != INVALID_FILE_ATTRIBUTES)
    {
        if (IsLink(attributes))
            return Fail("cannot create the folder", native, Condition::IsLink);
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return Fail("cannot create the folder", native, Condition::IsFile);
        // A folder reused inside the support root must be the user's own, judged by its SID.
        if (!PathThroughRoot(native).empty() && !win32::OwnedByCurrentUser(FilePath(native)))
            return Fail("cannot create the folder", native, Condition::OtherOwner);
        return true;
    }
    // A missing drive root could be its own parent; comparing the two ends the recursion there.
    const std::string parent = ParentOfNative(native);
    if (!parent.empty() && parent != native && !CreateFolders(parent))
        return false;
    OwnerOnlySecurity security(true);
    if (!security.Valid())
        return false;
    // Judged by the result: the folder may also have been made by someone else meanwhile.
    const bool createdNow = ::CreateDirectoryW(FilePath(native).c_str(), security.Attributes());
    // Kept at once, because the attribute query that follows may overwrite the last error.
    const DWORD error = ::GetLastError();
    const DWORD made = Attributes(native);
    // A folder that appeared between the check and the creation is accepted like an existing one:
    // inside the support root only if the user owns it, elsewhere without that condition.
    if (made != INVALID_FILE_ATTRIBUTES && (made & FILE_ATTRIBUTE_DIRECTORY) && !IsLink(made))
        return createdNow || PathThroughRoot(native).empty() ||
               win32::OwnedByCurrentUser(FilePath(native)) ||
               Fail("cannot create the folder", native, Condition::OtherOwner);
    // When the creation itself succeeded but the path does not show a plain folder, there is no
    // error code to pass on, so ERROR_DIRECTORY takes its place.
    return FailCode("cannot create the folder", native, createdNow ? ERROR_DIRECTORY : error);
}

// A junction or a folder link counts as a folder, since it carries the directory attribute as
// well. False also covers attributes that cannot be read.
bool FolderExists(const std::string& path)
{
    const DWORD attributes = Attributes(NativePath(path));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Anything that exists and is not a folder counts, a link to a file included, even if its target
// is gone.
bool FileExists(const std::string& path)
{
    const DWORD attributes = Attributes(NativePath(path));
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Writes all lines to a temporary sibling and renames it over the target, so readers see either
// the old file or the complete new one.
bool WriteTextLines(const std::string& path, const std::vector<std::string>& lines, FileAccess)
{
    const std::string native = NativePath(path);
    // A trailing backslash names a folder and leaves no file name to write to.
    if (!IsAbsoluteNative(native) || native.back() == '\\')
        return Fail("cannot write", native, Condition::NotAbsolute);
    if (!CreateParentFolders(native))
        return false;
    // Refuses a link or a folder before any temporary file is made. CommitTempFile looks again,
    // because the entry may change while the text is written.
    const DWORD existing = Attributes(native);
    if (IsLink(existing))
        return Fail("cannot write", native, Condition::IsLink);
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY))
        return Fail("cannot write", native, Condition::IsFolder);
    const std::string temp = SiblingTempName(native);
    Handle file(CreateNewFile(temp));
    if (!file.Valid())
        return FailLastError("cannot write", native);
    std::string text;
    for (const std::string& line : lines)
    {
        text += line;
        // The last line gets its line end too; with no lines the file is created empty.
        text += LineEnd();
    }
    // The conversion takes the joined text, after the length of every line is settled, so the byte
    // count written is that of the code page and not of UTF-8.
    if (IsBatchFile(native))
        text = InConsoleCodePage(text);
    const bool written = WriteAll(file.Get(), text.data(), text.size());
    // Taken before the file is closed and deleted, as both steps can replace the error that
    // stopped the write.
    const DWORD error = ::GetLastError();
    // Closed explicitly: the handle shares nothing, so neither the rename nor the deletion would
    // work while it is open.
    file.Reset();
    if (!written)
    {
        ::DeleteFileW(FilePath(temp).c_str());
        return FailCode("cannot write", native, error);
    }
    return CommitTempFile(temp, native);
}

namespace
{

// Both paths are native already. oBytes and hash are optional; the hash is fed while copying, so
// the source is read only once.
bool CopyFile(const std::string& from, const std::string& to, std::uint64_t* oBytes = nullptr,
              Sha256* hash = nullptr)
{
    if (!IsAbsoluteNative(to) || to.back() == '\\')
        return Fail("cannot copy to", to, Condition::NotAbsolute);
    Handle in(OpenSource(from));
    BY_HANDLE_FILE_INFORMATION info;
    // The attributes come from the open handle, so the checks below hold for the very entry that
    // is read, even if the path is given to another one meanwhile.
    if (!in.Valid() || !::GetFileInformationByHandle(in.Get(), &info))
        return FailLastError("cannot read", from);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return Fail("cannot read", from, Condition::IsLink);
    // The file type rules out what has no directory attribute but is no disk file either, such as
    // a pipe or a device name.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        ::GetFileType(in.Get()) != FILE_TYPE_DISK)
        return Fail("cannot read", from, Condition::NotRegularFile);
    if (!CreateParentFolders(to))
        return false;

    const std::string temp = SiblingTempName(to);
    Handle out(CreateNewFile(temp));
    if (!out.Valid())
        return FailLastError("cannot write", to);
    // Allocated on the heap, because 64 KiB is much to ask of a thread's stack.
    constexpr DWORD bufferSize = 64 * 1024;
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[bufferSize]);
    bool copied = buffer != nullptr;
    while (copied)
    {
        DWORD got = 0;
        // A successful read of 0 bytes is the end of the file; a failed read ends the loop with
        // copied false.
        if (!Sys(kReadFile, ::ReadFile)(in.Get(), buffer.get(), bufferSize, &got, nullptr))
            copied = false;
        else if (got == 0)
            break;
        else
            copied = WriteAll(out.Get(), buffer.get(), got);
        // Only blocks that were written reach the hash, so it describes the bytes of the copy.
        if (copied && hash != nullptr)
            hash->Update(buffer.get(), got);
    }
    // Saved before Reset and DeleteFileW, which may set an error of their own.
    const DWORD error = ::GetLastError();
    out.Reset();
    if (!copied)
    {
        ::DeleteFileW(FilePath(temp).c_str());
        return FailCode("cannot copy to", to, error);
    }
    // The size comes in two 32-bit halves, and the high one is widened before the shift: high 1
    // and low 5 give 4294967301.
    if (oBytes != nullptr)
        *oBytes = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return CommitTempFile(temp, to);
}

} // namespace

// The report is called on failure only, with the message CopyFile has just recorded; it may be
// empty.
bool CopyOneFile(const std::string& source, const std::string& target, const CopyReport& report)
{
    const bool copied = CopyFile(NativePath(source), NativePath(target));
    if (!copied && report)
        report(true, LastFailure());
    return copied;
}

// Returns 0 or -1 in the manner of POSIX rename. No copy is allowed as a substitute, so a move of
// a file to another volume fails.
int RenameNoReplace(const std::string& oldPath, const std::string& newPath)
{
    const std::string from = NativePath(oldPath);
    const std::string to = NativePath(newPath);
    // Equal paths need no move: the result is 0 if the entry exists, and -1 otherwise.
    if (from == to)
        return Attributes(from) != INVALID_FILE_ATTRIBUTES ? 0 : -1;
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the new name is taken.
    if (::MoveFileExW(FilePath(from).c_str(), FilePath(to).c_str(), 0))
        return 0;
    FailLastError("cannot rename " + from + " to", to);
    return -1;
}

FolderListing::~FolderListing()
{
    Close();
}

// A listing still open is closed first, so one object can be used for several folders in turn.
// After a failure nothing is open and Next returns false.
bool FolderListing::Open(const std::string& folder)
{
    Close();
    const std::string native = NativePath(folder);
    if (native.empty())
        return false;
    std::wstring pattern = FilePath(native);
    if (pattern.back() != L'\\')
        pattern += L'\\';
    // The search takes a pattern, not a folder: "\*" after the folder's path matches every entry
    // in it.
    pattern += L'*';
    Listing* listing = new (std::nothrow) Listing;
    if (listing == nullptr)
        return false;
    listing->find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &listing->data,
                                       FindExSearchNameMatch, nullptr, 0);
    if (listing->find == INVALID_HANDLE_VALUE)
    {
        // Recorded before the delete, while the last error is still that of the search.
        FailLastError("cannot list the folder", native);
        delete listing;
        return false;
    }
    listing->pending = true;
    // The object owns the listing from here on; Close ends the search and frees it.
    _handle = listing;
    return true;
}

bool FolderListing::Next(std::string& oName)
{
    // errno tells the end of the listing (0) from a failed read, as on POSIX.
    errno = 0;
    Listing* listing = static_cast<Listing*>(_handle);
    if (listing == nullptr)
        return false;
    for (;;)
    {
        // The order of the tests matters: while an entry is pending, FindNextFileW must not run,
        // or the first entry of the folder would be lost.
        if (!listing->pending && !::FindNextFileW(listing->find, &listing->data))
        {
            if (::GetLastError() != ERROR_NO_MORE_FILES)
                errno = EIO;
            return false;
        }
        listing->pending = false;
        const std::wstring name = listing->data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        oName = Narrow(name);
        return true;
    }
}

// Can be called repeatedly: _handle is cleared, so a second call, such as the destructor's, finds
// nothing and returns true.
bool FolderListing::Close()
{
    Listing* listing = static_cast<Listing*>(_handle);
    if (listing == nullptr)
        return true;
    _handle = nullptr;
    const bool closed = ::FindClose(listing->find) != 0;
    delete listing;
    return closed;
}

// The figure is what the calling user may still use, which a quota can make smaller than the free
// space of the volume.
bool FreeSpaceMB(const std::string& path, long long& oMegabytes)
{
    oMegabytes = 0;
    ULARGE_INTEGER available;
    // The trailing backslash is added because the system requires it for a network share.
    std::wstring folder = FilePath(NativePath(path));
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
    if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr))
        return FailLastError("cannot read the free space of", NativePath(path));
    // Whole megabytes, rounded down: 3500000 bytes give 3, and anything below 1048576 gives 0.
    oMegabytes = static_cast<long long>(available.QuadPart / (1024ULL * 1024ULL));
    return true;
}

namespace tree
{

// What a Folder points to. info and final are read once, at opening, and serve the later
// comparisons; the handle closes when the last Folder sharing it goes away.
struct FolderHandle
{
    std::string path; // native
    Handle handle;
    BY_HANDLE_FILE_INFORMATION info{};
    std::wstring final; // the path the system gives for the handle
};

namespace
{

std::wstring FinalPath(HANDLE handle)
{
    // Large enough for the longest path Windows supports, so one call is enough. An empty result
    // means that the system gave no path, which AtItsPlace treats as unknown.
    std::wstring path(32768, L'\0');
    const DWORD size =
        ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (size == 0 || size >= path.size())
        return std::wstring();
    path.resize(size);
    // A drive root ends in a backslash, and AtItsPlace adds one before each name; left in place,
    // it would be doubled and the comparison would fail.
    while (path.size() > 1 && path.back() == L'\\')
        path.pop_back();
    return path;
}

// Compares by character code with case ignored, independent of the user's language, much as
// Windows compares file names.
bool SameText(const std::wstring& a, const std::wstring& b)
{
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::string Joined(const std::string& top, const std::vector<std::string>& names)
{
    std::string path = top;
    for (const std::string& name : names)
        path += (path.empty() || path.back() != '\\' ? "\\" : "") + name;
    return path;
}

// Opens the folder and checks by its handle that it is a folder, and not a reparse point
// (unless follow is set: the caller's own source path).
Folder OpenFolderHandle(const std::string& native, bool follow, const std::string& action,
                        const std::string& shown)
{
    const Folder folder = std::make_shared<FolderHandle>();
    folder->path = native;
    // FILE_FLAG_BACKUP_SEMANTICS is what allows a folder to be opened at all, and READ_CONTROL
    // lets the owner be read through this handle later.
    folder->handle.Reset(::CreateFileW(
        FilePath(native).c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr));
    if (!folder->handle.Valid() ||
        !::GetFileInformationByHandle(folder->handle.Get(), &folder->info))
    {
        FailLastError(action, shown);
        return nullptr;
    }
    // Without follow the handle stands on the link itself and is refused here; with follow it
    // stands on the folder the link leads to.
    if (folder->info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    {
        Fail(action, shown, Condition::IsLink);
        return nullptr;
    }
    if (!(folder->info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    {
        Fail(action, shown, Condition::NotFolder);
        return nullptr;
    }
    // An empty final path is no failure here; it only leaves AtItsPlace without a comparison.
    folder->final = FinalPath(folder->handle.Get());
    return folder;
}

// Whether the folder opened below the root is where its names say: a folder of the way swapped
// for a junction would give another final path.
bool AtItsPlace(const Folder& root, const Folder& folder, const std::vector<std::string>& names)
{
    if (root->final.empty() || folder->final.empty())
        return true; // the system cannot tell: the handle checks stand alone
    std::string rest;
    for (const std::string& name : names)
        rest += "\\" + name;
    // With the root at \\?\C:\src and the names a and b, the folder must be at \\?\C:\src\a\b. If
    // a were a junction to D:\x, its final path would be \\?\D:\x\b.
    return SameText(root->final + win32::Widen(rest), folder->final);
}

} // namespace

char Separator()
{
    return '\\';
}

Folder OpenSourceRoot(const std::string& nativePath)
{
    std::string from = nativePath;
    while (from.size() > 3 && from.back() == '\\')
        from.pop_back();
    // Only this top folder may be reached through a link; OpenSourceFolder opens everything below
    // without following.
    return OpenFolderHandle(from, true, "cannot copy the folder", from);
}

Folder OpenSourceFolder(const Folder& root, const std::vector<std::string>& names,
                        const std::string& shown)
{
    // The path is always built from the root and all names, so the same list serves for opening
    // and for the check of the place. shown appears in messages only.
    const Folder folder =
        OpenFolderHandle(Joined(root->path, names), false, "cannot open the folder", shown);
    if (folder && !AtItsPlace(root, folder, names))
    {
        Fail("cannot open the folder", shown, Condition::Swapped);
        return nullptr;
    }
    return folder;
}

Folder OpenTargetRoot(const std::string& nativePath)
{
    std::string to = nativePath;
    while (to.size() > 3 && to.back() == '\\')
        to.pop_back();
    if (!IsAbsoluteNative(to))
    {
        Fail("cannot copy into", to, Condition::NotAbsolute);
        return nullptr;
    }
    // CreateFolders accepts an existing folder, so the owner is still checked below, through the
    // handle.
    if (!CreateFolders(to))
        return nullptr;
    const Folder folder = OpenFolderHandle(to, false, "cannot copy into", to);
    if (folder && !win32::OwnedByCurrentUser(folder->handle.Get()))
    {
        Fail("cannot copy into", to, Condition::OtherOwner);
        return nullptr;
    }
    return folder;
}

Folder OpenTargetFolder(const Folder& root, const Folder& /*parent*/,
                        const std::vector<std::string>& names, const std::string& shown)
{
    // By its path: a folder made here has its name from the start.
    const std::string path = Joined(root->path, names);
    const DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
    {
        OwnerOnlySecurity security(true);
        // ERROR_ALREADY_EXISTS is no failure: someone made the entry since the attributes were
        // read, and the checks by handle below decide whether it will do.
        if (!security.Valid() ||
            (!::CreateDirectoryW(FilePath(path).c_str(), security.Attributes()) &&
             ::GetLastError() != ERROR_ALREADY_EXISTS))
        {
            FailLastError("cannot create the folder", shown);
            return nullptr;
        }
    }
    const Folder folder = OpenFolderHandle(path, false, "cannot copy into the folder", shown);
    if (!folder)
        return nullptr;
    // The open refuses a link only in the last name, so the final path is needed to notice one
    // higher up.
    if (!AtItsPlace(root, folder, names))
    {
        Fail("cannot copy into the folder", shown, Condition::Swapped);
        return nullptr;
    }
    if (!win32::OwnedByCurrentUser(folder->handle.Get()))
    {
        Fail("cannot copy into the folder", shown, Condition::OtherOwner);
        return nullptr;
    }
    return folder;
}

// Compares what was read when the two folders were opened, so two different paths to one folder
// are recognised as the same.
bool SameFolder(const Folder& a, const Folder& b)
{
    return SameEntry(a->info, b->info);
}

// Lists by path and replaces what oEntries held. After an error in the middle, the entries read so
// far remain in it, so only a true result means a complete list.
bool ListFolder(const Folder& folder, const std::string& shown, std::vector<Entry>& oEntries)
{
    oEntries.clear();
    std::wstring pattern = FilePath(folder->path);
    if (pattern.back() != L'\\')
        pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data{};
    const HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                           FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return FailLastError("cannot list the folder", shown);
    do
    {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        // The reparse bit is tested first: a junction also has the directory bit and would
        // otherwise be taken for a real folder and entered.
        const EntryKind kind =
            (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::Link
            : (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? EntryKind::Folder
                                                                   : EntryKind::File;
        oEntries.push_back(Entry{Narrow(name), kind, std::string()});
    } while (::FindNextFileW(find, &data));
    // FindNextFileW returns false at the end and on failure alike, and only the error tells them
    // apart; it is read before FindClose can change it.
    const DWORD error = ::GetLastError();
    ::FindClose(find);
    if (error != ERROR_NO_MORE_FILES)
        return FailCode("cannot list the folder", shown, error);
    return true;
}

// The reason for Skipped is in oWhy, while that for Failed is the failure CopyFile recorded. The
// caller sets wantSha256 in the record beforehand; the other fields are filled here.
CopyOutcome CopyEntry(const CopyJob& job, CopyRecord& oRecord, std::string& oWhy)
{
    oRecord.path = job.to;
    oRecord.bytes = 0;
    // Links (reparse points) are never followed out of the copied tree: Windows gives no way
    // to follow one beneath a handle.
    if (job.link)
    {
        oWhy = ConditionWords(Condition::IsLink);
        return CopyOutcome::Skipped;
    }
    Sha256 hash;
    if (!CopyFile(Joined(job.source->path, {job.name}), Joined(job.target->path, {job.name}),
                  &oRecord.bytes, oRecord.wantSha256 ? &hash : nullptr))
        return CopyOutcome::Failed;
    // Set to empty when no hash was asked for, so a record used again does not keep the digest of
    // an earlier file.
    oRecord.sha256 = oRecord.wantSha256 ? hash.HexDigest() : std::string();
    return CopyOutcome::Copied;
}

} // namespace tree

} // namespace dtn::os
