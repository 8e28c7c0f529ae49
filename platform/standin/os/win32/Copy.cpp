// The copy on Win32: one file's data, the primitives of the recursive copy (FileTree.h) and the
// copy of one file. No POSIX code here; the recursive copy itself is written once, in
// FolderCopy.cpp.
#include "FileTree.h"
#include "OSFiles.h"
#include "OSHash.h"
#include "Walk.h"
#include "Win32Files.h"

#include <cstdint>
#include <memory>
#include <new>

namespace dtn::os
{
namespace
{

using win32::Attributes;
using win32::Fail;
using win32::FailCode;
using win32::FailLastError;
using win32::FilePath;
using win32::Handle;
using win32::IsAbsoluteNative;
using win32::Narrow;
using win32::OwnerOnlySecurity;

// How often, and how long apart, a copy retries a source another process holds open without
// sharing it (a log the client is writing).
constexpr int kSharingRetries = 5;
constexpr DWORD kSharingWaitMs = 200;

// Opens the entry itself for reading (a reparse point is not followed), retrying a while when
// another process holds it without sharing.
HANDLE OpenEntryItself(const std::string& nativePath)
{
    for (int attempt = 0;; ++attempt)
    {
        const HANDLE file = sys::CreateFileW(
            FilePath(nativePath).c_str(), GENERIC_READ | READ_CONTROL,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_SHARING_VIOLATION ||
            attempt >= kSharingRetries)
            return file;
        ::Sleep(kSharingWaitMs);
    }
}

bool SameEntry(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// Copies the open source (a regular file, checked here by its handle) to the target: under a
// temporary name beside it, renamed over it once complete. shown names the source in messages.
bool CopyFromHandle(const win32::WalkedEntry& in, const std::string& shown, const std::string& to,
                    std::uint64_t* oBytes = nullptr, Sha256* hash = nullptr)
{
    if (!IsAbsoluteNative(to) || to.back() == '\\')
        return Fail("cannot copy to", to, Condition::NotAbsolute);
    const BY_HANDLE_FILE_INFORMATION& info = in.info;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return Fail("cannot read", shown, Condition::IsLink);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        sys::GetFileType(in.handle.Get()) != FILE_TYPE_DISK)
        return Fail("cannot read", shown, Condition::NotRegularFile);
    if (!win32::CreateParentFolders(to))
        return false;
    const std::string temp = win32::SiblingTempName(to);
    Handle out(win32::CreateNewFile(temp));
    if (!out.Valid())
        return FailLastError("cannot write", to);
    constexpr DWORD bufferSize = 64 * 1024;
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[bufferSize]);
    bool copied = buffer != nullptr;
    while (copied)
    {
        DWORD got = 0;
        if (!sys::ReadFile(in.handle.Get(), buffer.get(), bufferSize, &got, nullptr))
            copied = false;
        else if (got == 0)
            break;
        else
            copied = win32::WriteAll(out.Get(), buffer.get(), got);
        if (copied && hash != nullptr)
            hash->Update(buffer.get(), got);
    }
    const DWORD error = ::GetLastError();
    out.Reset();
    if (!copied)
    {
        sys::DeleteFileW(FilePath(temp).c_str());
        return FailCode("cannot copy to", to, error);
    }
    if (oBytes != nullptr)
        *oBytes = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return win32::CommitTempFile(temp, to);
}

} // namespace

bool CopyOneFile(const std::string& source, const std::string& target, const CopyReport& report)
{
    // The source is walked as every path is: a link on its way, or at its name, is followed only
    // when trusted, the rule of the folder copy too.
    win32::WalkedEntry in;
    const std::string to = NativePath(target);
    const bool copied = ((IsAbsoluteNative(to) && to.back() != '\\') ||
                         Fail("cannot copy to", to, Condition::NotAbsolute)) &&
                        win32::OpenWalked(NativePath(source), win32::WalkTarget::File, GENERIC_READ,
                                          true, "cannot read", in) &&
                        CopyFromHandle(in, NativePath(source), to);
    if (!copied && report)
        report(true, LastFailure());
    return copied;
}

namespace tree
{

struct FolderHandle
{
    std::string path; // native
    Handle handle;
    BY_HANDLE_FILE_INFORMATION info{};
    std::wstring final; // the path the system gives for the handle
};

namespace
{

std::string Joined(const std::string& top, const std::vector<std::string>& names)
{
    std::string path = top;
    for (const std::string& name : names)
        path += (path.empty() || path.back() != '\\' ? "\\" : "") + name;
    return path;
}

// Opens the folder itself and checks by its handle that it is a folder, and not a reparse point.
Folder OpenFolderHandle(const std::string& native, const std::string& action,
                        const std::string& shown)
{
    const Folder folder = std::make_shared<FolderHandle>();
    folder->path = native;
    folder->handle.Reset(sys::CreateFileW(
        FilePath(native).c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder->handle.Valid() ||
        !sys::GetFileInformationByHandle(folder->handle.Get(), &folder->info))
    {
        FailLastError(action, shown);
        return nullptr;
    }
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
    folder->final = win32::FinalPath(folder->handle.Get());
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
    return win32::SamePath(root->final + win32::Widen(rest), folder->final);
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
    // Walked as every path is: a link on the way is followed only when trusted, and the folders
    // below are reached from the final path of the folder the walk checked.
    win32::WalkedEntry walked;
    if (!win32::OpenWalked(from, win32::WalkTarget::Folder, 0, false, "cannot copy the folder",
                           walked))
        return nullptr;
    const Folder folder = std::make_shared<FolderHandle>();
    folder->path = walked.final.empty() ? from : Narrow(walked.final);
    folder->handle.Reset(walked.handle.Release());
    folder->info = walked.info;
    folder->final = walked.final;
    return folder;
}

Folder OpenSourceFolder(const Folder& root, const Folder& /*parent*/,
                        const std::vector<std::string>& names, const std::string& shown)
{
    const Folder folder =
        OpenFolderHandle(Joined(root->path, names), "cannot open the folder", shown);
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
    if (!CreateFolders(to))
        return nullptr;
    const Folder folder = OpenFolderHandle(to, "cannot copy into", to);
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
        if (!security.Valid() ||
            (!sys::CreateDirectoryW(FilePath(path).c_str(), security.Attributes()) &&
             ::GetLastError() != ERROR_ALREADY_EXISTS))
        {
            FailLastError("cannot create the folder", shown);
            return nullptr;
        }
    }
    const Folder folder = OpenFolderHandle(path, "cannot copy into the folder", shown);
    if (!folder)
        return nullptr;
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

bool SameFolder(const Folder& a, const Folder& b)
{
    return SameEntry(a->info, b->info);
}

bool ListFolder(const Folder& folder, const std::string& shown, std::vector<Entry>& oEntries)
{
    oEntries.clear();
    std::wstring pattern = FilePath(folder->path);
    if (pattern.back() != L'\\')
        pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data{};
    const HANDLE find = sys::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                              FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return FailLastError("cannot list the folder", shown);
    do
    {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const EntryKind kind =
            (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::Link
            : (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? EntryKind::Folder
                                                                   : EntryKind::File;
        oEntries.push_back(Entry{Narrow(name), kind, std::string()});
    } while (sys::FindNextFileW(find, &data));
    const DWORD error = ::GetLastError();
    ::FindClose(find);
    if (error != ERROR_NO_MORE_FILES)
        return FailCode("cannot list the folder", shown, error);
    return true;
}

namespace
{

// The copy of one file with its record: its size, and its SHA-256 when the record asks for it.
CopyOutcome CopyRecorded(const win32::WalkedEntry& source, const std::string& shown,
                         const std::string& to, CopyRecord& oRecord)
{
    Sha256 hash;
    if (!CopyFromHandle(source, shown, to, &oRecord.bytes, oRecord.wantSha256 ? &hash : nullptr))
        return CopyOutcome::Failed;
    oRecord.sha256 = oRecord.wantSha256 ? hash.HexDigest() : std::string();
    return CopyOutcome::Copied;
}

} // namespace

CopyOutcome CopyEntry(const CopyJob& job, CopyRecord& oRecord, std::string& oWhy)
{
    oRecord.path = job.to;
    oRecord.bytes = 0;
    const std::string from = Joined(job.source->path, {job.name});
    const std::string to = Joined(job.target->path, {job.name});
    win32::WalkedEntry source;
    if (!job.link)
    {
        // The entry itself, in the folder the walk checked.
        source.handle.Reset(OpenEntryItself(from));
        if (!source.handle.Valid() ||
            !sys::GetFileInformationByHandle(source.handle.Get(), &source.info))
            return FailLastError("cannot read", job.from), CopyOutcome::Failed;
        source.final = win32::FinalPath(source.handle.Get());
        if (!job.source->final.empty() && !source.final.empty() &&
            !win32::IsBeneath(source.final, job.source->final))
            return Fail("cannot read", job.from, Condition::Swapped), CopyOutcome::Failed;
        return CopyRecorded(source, job.from, to, oRecord);
    }
    // A link is followed by the rule of every path (a trusted link, walked), and copied only
    // when it leads to a regular file of the source tree.
    if (!win32::OpenWalked(from, win32::WalkTarget::File, GENERIC_READ, true, "cannot read",
                           source))
    {
        oWhy = LastFailure();
        return CopyOutcome::Skipped;
    }
    if (job.sourceRoot->final.empty() || source.final.empty() ||
        !win32::IsBeneath(source.final, job.sourceRoot->final))
    {
        oWhy = ConditionWords(Condition::LeavesFolder);
        return CopyOutcome::Skipped;
    }
    return CopyRecorded(source, job.from, to, oRecord);
}

} // namespace tree

} // namespace dtn::os
