// Whole-file writes on Win32: files written under a temporary name and renamed into place, the
// folders they need, listings and renames. No POSIX code here; shared logic lives beside the
// header.
#include "OSFiles.h"
#include "Win32Files.h"

#include <cerrno>
#include <new>

namespace dtn::os
{
namespace win32
{

// Writes text files so that a half-written one never takes the target's name, creates the folders
// they need, renames and lists. A write goes through CreateParentFolders, a new sibling file that
// only the current user may open, WriteAll, and CommitTempFile, which puts the finished file over
// the target or deletes it. CreateFolders works from the outermost missing folder inwards.
// Failures are recorded through the Fail helpers at the point where they are found, because later
// calls can change GetLastError(). A FolderListing keeps its search state behind _handle from Open
// to Close.
DWORD Attributes(const std::string& path)
{
    return sys::GetFileAttributesW(FilePath(path).c_str());
}

bool IsLink(DWORD attributes)
{
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing entry would
    // pass for a link.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool CreateParentFolders(const std::string& nativePath)
{
    const std::string parent = ParentOfNative(nativePath);
    return parent.empty() || CreateFolders(parent);
}

bool WriteAll(HANDLE file, const char* data, size_t size)
{
    // WriteFile counts in a DWORD, so a large buffer goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes writes of 1, 1 and 0.5 GiB. The loop advances by what was really written, so a short
    // write is continued from where it stopped. An empty buffer succeeds without a call.
    while (size > 0)
    {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!sys::WriteFile(file, data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// The name stays in the target's own folder, so the final rename never has to cross to another
// volume. For "C:\a\x.txt" in process 1234 it is "C:\a\x.txt.dtn-1234-", 16 hex digits and ".tmp".
std::string SiblingTempName(const std::string& nativeTarget)
{
    return nativeTarget + ".dtn-" + std::to_string(::GetCurrentProcessId()) + "-" + RandomPart() +
           ".tmp";
}

// CREATE_NEW fails when the name is already taken, by a link as well, so the data can only land in
// a file made here. The share mode 0 keeps others from opening it while it is written. The caller
// owns the handle and must close it before the file can be renamed or deleted.
HANDLE CreateNewFile(const std::string& nativePath)
{
    OwnerOnlySecurity security(false);
    if (!security.Valid())
        return INVALID_HANDLE_VALUE;
    return sys::CreateFileW(FilePath(nativePath).c_str(), GENERIC_WRITE, 0, security.Attributes(),
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr);
}

// Takes charge of the closed temporary file: it ends up either under the target's name or deleted.
// A target that is a link, a folder or another user's file is refused, and a target that does not
// exist yet passes the first three tests.
bool CommitTempFile(const std::string& temp, const std::string& target)
{
    const DWORD existing = Attributes(target);
    bool committed = false;
    // The link test comes before the folder test because a junction carries both attributes and
    // would otherwise be reported as a folder.
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_REPARSE_POINT))
        Fail("cannot write", target, Condition::IsLink);
    else if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY))
        Fail("cannot write", target, Condition::IsFolder);
    else if (existing != INVALID_FILE_ATTRIBUTES && !OwnedByCurrentUser(FilePath(target)))
        Fail("cannot write", target, Condition::OtherOwner);
    else if (!sys::MoveFileExW(FilePath(temp).c_str(), FilePath(target).c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        FailLastError("cannot write", target);
    else
        committed = true;
    // By now the failure is recorded, so the deletion cannot overwrite the error code that
    // explains it.
    if (!committed)
        sys::DeleteFileW(FilePath(temp).c_str());
    return committed;
}

} // namespace win32

namespace
{

using win32::Attributes;
using win32::Fail;
using win32::FailCode;
using win32::FailLastError;
using win32::FilePath;
using win32::Handle;
using win32::IsAbsoluteNative;
using win32::IsBatchFile;
using win32::IsLink;
using win32::Narrow;
using win32::OwnerOnlySecurity;
using win32::ParentOfNative;

// cmd.exe reads a batch file in the console's code page, not in UTF-8: a batch is written in
// that code page, so that the folder names it holds reach cmd.exe as they are (a character
// the code page lacks becomes "?").
std::string InConsoleCodePage(const std::string& utf8)
{
    const std::wstring wide = win32::Widen(utf8);
    if (wide.empty())
        return utf8;
    // GetConsoleCP() gives 0 when the process has no console; the system's OEM code page then
    // stands in.
    const UINT codePage = ::GetConsoleCP() != 0 ? ::GetConsoleCP() : ::GetOEMCP();
    const int size = static_cast<int>(wide.size());
    const int bytes =
        ::WideCharToMultiByte(codePage, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return utf8;
    std::string text(static_cast<size_t>(bytes), '\0');
    ::WideCharToMultiByte(codePage, 0, wide.data(), size, text.data(), bytes, nullptr, nullptr);
    return text;
}

// The search state that FolderListing holds as an untyped pointer. FindFirstFileExW delivers the
// first entry together with the handle, so pending marks that entry for Next to hand out before it
// asks for another.
struct Listing
{
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data{};
    bool pending = false; // data holds an entry not handed out yet
};

} // namespace

// Succeeds at once for a folder that already exists, otherwise makes the parent first by calling
// itself. With only "C:\" present, "C:\a\b" descends to "C:\", which exists, then creates "a" and
// after it "b".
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
    const std::string parent = ParentOfNative(native);
    // A root is its own parent, so the comparison ends the recursion at a root that cannot be
    // found.
    if (!parent.empty() && parent != native && !CreateFolders(parent))
        return false;
    OwnerOnlySecurity security(true);
    if (!security.Valid())
        return false;
    // Judged by the result: the folder may also have been made by someone else meanwhile.
    const bool createdNow = sys::CreateDirectoryW(FilePath(native).c_str(), security.Attributes());
    // Read before Attributes, whose own system call may replace the error of CreateDirectoryW.
    const DWORD error = ::GetLastError();
    const DWORD made = Attributes(native);
    if (made != INVALID_FILE_ATTRIBUTES && (made & FILE_ATTRIBUTE_DIRECTORY) && !IsLink(made))
        return createdNow || PathThroughRoot(native).empty() ||
               win32::OwnedByCurrentUser(FilePath(native)) ||
               Fail("cannot create the folder", native, Condition::OtherOwner);
    // When the creation succeeded yet no plain folder is found there, the saved error means
    // nothing, so ERROR_DIRECTORY is reported instead.
    return FailCode("cannot create the folder", native, createdNow ? ERROR_DIRECTORY : error);
}

// Attributes describe the entry itself, so a junction or a folder link counts as a folder here,
// although CreateFolders refuses it.
bool FolderExists(const std::string& path)
{
    const DWORD attributes = Attributes(NativePath(path));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileExists(const std::string& path)
{
    const DWORD attributes = Attributes(NativePath(path));
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool WriteTextLines(const std::string& path, const std::vector<std::string>& lines, FileAccess)
{
    const std::string native = NativePath(path);
    // A trailing backslash leaves no file name to write to.
    if (!IsAbsoluteNative(native) || native.back() == '\\')
        return Fail("cannot write", native, Condition::NotAbsolute);
    if (!win32::CreateParentFolders(native))
        return false;
    // CommitTempFile checks the target again; testing here as well avoids writing a temporary file
    // that could not be put in place.
    const DWORD existing = Attributes(native);
    if (IsLink(existing))
        return Fail("cannot write", native, Condition::IsLink);
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY))
        return Fail("cannot write", native, Condition::IsFolder);
    const std::string temp = win32::SiblingTempName(native);
    Handle file(win32::CreateNewFile(temp));
    if (!file.Valid())
        return FailLastError("cannot write", native);
    std::string text;
    for (const std::string& line : lines)
    {
        text += line;
        text += LineEnd();
    }
    if (IsBatchFile(native))
        text = InConsoleCodePage(text);
    const bool written = win32::WriteAll(file.Get(), text.data(), text.size());
    // Saved before the handle is closed and the file deleted, since both can change the last
    // error.
    const DWORD error = ::GetLastError();
    // The file was opened without sharing, so neither the rename nor the deletion would work while
    // this handle is open.
    file.Reset();
    if (!written)
    {
        sys::DeleteFileW(FilePath(temp).c_str());
        return FailCode("cannot write", native, error);
    }
    return win32::CommitTempFile(temp, native);
}

bool RenameNoReplace(const std::string& oldPath, const std::string& newPath)
{
    const std::string from = NativePath(oldPath);
    const std::string to = NativePath(newPath);
    const std::string action = "cannot rename " + from + " to";
    // Renaming an entry to its own name succeeds only if the entry exists.
    if (from == to)
        return Attributes(from) != INVALID_FILE_ATTRIBUTES || FailLastError(action, to);
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the new name is taken.
    return sys::MoveFileExW(FilePath(from).c_str(), FilePath(to).c_str(), 0) ||
           FailLastError(action, to);
}

FolderListing::~FolderListing()
{
    Close();
}

bool FolderListing::Open(const std::string& folder)
{
    // Releases an earlier listing, so an object can be opened again without leaking its search
    // handle. It also leaves _handle null if this Open fails, and Next then returns false.
    Close();
    const std::string native = NativePath(folder);
    if (native.empty())
        return Fail("cannot list the folder", folder, Condition::NotFound);
    std::wstring pattern = FilePath(native);
    // A root such as "C:\" already ends in a backslash; other folders need one before the "*".
    if (pattern.back() != L'\\')
        pattern += L'\\';
    pattern += L'*';
    Listing* listing = new (std::nothrow) Listing;
    if (listing == nullptr)
        return Fail("cannot list the folder", native, Condition::NoMemory);
    listing->find = sys::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &listing->data,
                                          FindExSearchNameMatch, nullptr, 0);
    if (listing->find == INVALID_HANDLE_VALUE)
    {
        FailLastError("cannot list the folder", native);
        delete listing;
        return false;
    }
    listing->pending = true;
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
        // The entry from Open is used first; only after it does each turn fetch the next one.
        if (!listing->pending && !sys::FindNextFileW(listing->find, &listing->data))
        {
            if (::GetLastError() != ERROR_NO_MORE_FILES)
                errno = EIO;
            return false;
        }
        listing->pending = false;
        const std::wstring name = listing->data.cFileName;
        // The folder's entries for itself and its parent are skipped, so an empty folder yields no
        // names.
        if (name == L"." || name == L"..")
            continue;
        oName = Narrow(name);
        return true;
    }
}

// May be called repeatedly: without an open listing it does nothing and returns true. A search
// handle must be closed with FindClose, not CloseHandle, which is why Listing does not use the
// Handle class.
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

} // namespace dtn::os
