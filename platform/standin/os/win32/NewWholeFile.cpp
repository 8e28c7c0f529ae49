// New whole files on Win32: no POSIX code here; shared logic lives beside the header.
// The folder is checked by its handle; the file is made under a hidden name with a random part
// (CREATE_NEW, a current-user DACL) and renamed by its own handle, so that the file written is
// the file named.
#include "OSFiles.h"
#include "OSWholeFiles.h"
#include "Win32.h"

#include <cstdio>

namespace dtn::os
{
namespace
{

using win32::Fail;
using win32::FailLastError;
using win32::FilePath;
using win32::Handle;

struct WholeFile
{
    std::string folder; // native
    std::string temp;   // the hidden name's full path
    Handle file;
    bool named = false;
};

// Whether the open entry is a folder of the user's and not a reparse point put at its name.
bool IsOwnFolder(HANDLE handle, const std::string& action, const std::string& path)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!sys::GetFileInformationByHandle(handle, &info))
        return FailLastError(action, path);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return Fail(action, path, Condition::IsLink);
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return Fail(action, path, Condition::NotFolder);
    if (!win32::OwnedByCurrentUser(handle))
        return Fail(action, path, Condition::OtherOwner);
    return true;
}

WholeFile* Open(void* handle)
{
    WholeFile* const file = static_cast<WholeFile*>(handle);
    if (file == nullptr || !file->file.Valid())
    {
        Fail("cannot write", file == nullptr ? std::string() : file->temp, Condition::NotFound);
        return nullptr;
    }
    return file;
}

} // namespace

NewWholeFile::~NewWholeFile()
{
    WholeFile* const file = static_cast<WholeFile*>(_handle);
    if (file == nullptr)
        return;
    if (file->file.Valid() && !file->named)
    {
        // Dropped through its own handle; by its name only when the system cannot do that.
        FILE_DISPOSITION_INFO drop{};
        drop.DeleteFile = TRUE;
        const bool dropped = sys::SetFileInformationByHandle(file->file.Get(), FileDispositionInfo,
                                                             &drop, sizeof drop) != 0;
        file->file.Reset();
        if (!dropped)
            sys::DeleteFileW(FilePath(file->temp).c_str());
    }
    delete file;
}

bool NewWholeFile::Create(const std::string& folder, const std::string& hint)
{
    if (_handle != nullptr)
        return Fail("cannot create a file in", folder, Condition::AlreadyExists);
    WholeFile* const file = new WholeFile;
    _handle = file;
    file->folder = NativePath(folder);
    while (file->folder.size() > 3 && file->folder.back() == '\\')
        file->folder.pop_back();
    const std::string action = "cannot create a file in";
    {
        Handle place(sys::CreateFileW(
            FilePath(file->folder).c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!place.Valid())
            return FailLastError(action, file->folder);
        if (!IsOwnFolder(place.Get(), action, file->folder))
            return false;
    }
    win32::OwnerOnlySecurity security(false);
    if (!security.Valid())
        return FailLastError(action, file->folder);
    for (int attempt = 0; attempt < 10 && !file->file.Valid(); ++attempt)
    {
        file->temp = file->folder + "\\.dtn-write-" + std::to_string(::GetCurrentProcessId()) +
                     "-" + win32::RandomPart() + "-" + hint;
        file->file.Reset(sys::CreateFileW(
            FilePath(file->temp).c_str(), GENERIC_WRITE | DELETE, 0, security.Attributes(),
            CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file->file.Valid() && ::GetLastError() != ERROR_FILE_EXISTS &&
            ::GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    if (!file->file.Valid())
        return FailLastError(action, file->folder);
    return true;
}

bool NewWholeFile::Write(const char* data, std::size_t size)
{
    WholeFile* const file = Open(_handle);
    if (file == nullptr)
        return false;
    while (size > 0)
    {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!sys::WriteFile(file->file.Get(), data, chunk, &written, nullptr) || written == 0)
            return FailLastError("cannot write a file in", file->folder);
        data += written;
        size -= written;
    }
    return true;
}

long long NewWholeFile::Tell()
{
    WholeFile* const file = Open(_handle);
    LARGE_INTEGER zero{};
    LARGE_INTEGER at{};
    if (file == nullptr)
        return -1;
    if (!sys::SetFilePointerEx(file->file.Get(), zero, &at, FILE_CURRENT))
    {
        FailLastError("cannot write a file in", file->folder);
        return -1;
    }
    return at.QuadPart;
}

bool NewWholeFile::Seek(long long offset, int whence)
{
    WholeFile* const file = Open(_handle);
    if (file == nullptr)
        return false;
    const DWORD method = whence == SEEK_END   ? FILE_END
                         : whence == SEEK_CUR ? FILE_CURRENT
                                              : FILE_BEGIN;
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    if (!sys::SetFilePointerEx(file->file.Get(), distance, nullptr, method))
        return FailLastError("cannot write a file in", file->folder);
    return true;
}

bool NewWholeFile::Sync()
{
    WholeFile* const file = Open(_handle);
    if (file == nullptr)
        return false;
    if (!sys::FlushFileBuffers(file->file.Get()))
        return FailLastError("cannot write to disk a file in", file->folder);
    return true;
}

bool NewWholeFile::Publish(const std::string& name)
{
    WholeFile* const file = Open(_handle);
    if (file == nullptr)
        return false;
    const std::string path = file->folder + "\\" + name;
    if (!win32::RenameByHandle(file->file.Get(), path, false))
        return FailLastError("cannot name", path);
    file->named = true;
    file->file.Reset();
    return true;
}

bool NewWholeFile::Replace(const std::string& name)
{
    WholeFile* const file = Open(_handle);
    if (file == nullptr)
        return false;
    const std::string path = file->folder + "\\" + name;
    {
        // What stands at the name, opened itself: only a regular file of the user's is replaced.
        Handle existing(sys::CreateFileW(
            FilePath(path).c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        if (existing.Valid())
        {
            if (!sys::GetFileInformationByHandle(existing.Get(), &info))
                return FailLastError("cannot write", path);
            if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                return Fail("cannot write", path, Condition::IsLink);
            if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                return Fail("cannot write", path, Condition::IsFolder);
            if (sys::GetFileType(existing.Get()) != FILE_TYPE_DISK)
                return Fail("cannot write", path, Condition::NotRegularFile);
            if (!win32::OwnedByCurrentUser(existing.Get()))
                return Fail("cannot write", path, Condition::OtherOwner);
        }
    }
    if (!win32::RenameByHandle(file->file.Get(), path, true))
        return FailLastError("cannot write", path);
    file->named = true;
    file->file.Reset();
    return true;
}

} // namespace dtn::os
