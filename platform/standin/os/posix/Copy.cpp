// The copy of one file on POSIX: its data, into a folder under a temporary name, and the copy
// of one file by its paths. OS calls only; the recursive copy is in CopyTree.cpp over the same
// CopyIntoFolder.
#include "FileTree.h"
#include "OSCopyPool.h"
#include "OSFiles.h"
#include "PosixFiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <new>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <vector>

namespace dtn::os
{

using namespace posix;

// How a file's data is best moved, as measured on ext4 here: read and write through a 128 KiB
// buffer beat copy_file_range at every size, 1.5 times at 1 MiB and 1.15 times at 2 GiB (a
// larger buffer is slower again). copy_file_range pays where the file system shares or offloads
// the data: btrfs and XFS clone extents, network file systems copy on the server.
constexpr size_t kCopyBufferBytes = 128 * 1024;
constexpr off_t kSequentialFrom = off_t(1) << 20;
// A file of two pieces or more is copied piece by piece, on the idle workers of the copy's
// pool too: a disk serves reads at several places at once, and the copy through the page cache
// is spread over several cores.
constexpr off_t kPieceBytes = off_t(64) << 20;

namespace posix
{

bool KernelCopyPays(int out)
{
    struct statfs system;
    if (sys::fstatfs(out, &system) != 0)
        return false;
    switch (static_cast<unsigned long>(system.f_type))
    {
    case 0x9123683EUL: // btrfs
    case 0x58465342UL: // XFS
    case 0x6969UL:     // NFS
    case 0xFE534D42UL: // SMB2
    case 0xFF534D42UL: // CIFS
        return true;
    default:
        return false;
    }
}

} // namespace posix

namespace
{

// The copy buffers live in a thread-specific slot whose destructor frees them when the thread
// ends: a thread_local object with a destructor would have glibc register it on the thread's
// first copy, which aborts the process when that registration finds no memory. The slot's
// value lives in the thread itself (no allocation for the first keys), and the pointer below
// is trivially destructible.
pthread_key_t BufferKey()
{
    static const pthread_key_t key = []
    {
        pthread_key_t made;
        return ::pthread_key_create(&made,
                                    [](void* buffer) { delete[] static_cast<char*>(buffer); }) == 0
                   ? made
                   : pthread_key_t(-1);
    }();
    return key;
}

// The copy buffer of the calling thread, made once; null when there is no memory for it.
char* CopyBuffer()
{
    thread_local char* buffer = nullptr;
    if (buffer != nullptr)
        return buffer;
    const pthread_key_t key = BufferKey();
    if (key == pthread_key_t(-1))
        return nullptr;
    char* const made = new (std::nothrow) char[kCopyBufferBytes];
    if (made == nullptr || sys::pthread_setspecific(key, made) != 0)
    {
        delete[] made;
        return nullptr;
    }
    buffer = made;
    return buffer;
}

// Copies [offset, offset + length) of in to the same place of out through the calling thread's
// buffer; oCopied: the bytes copied (fewer when the source ends sooner).
bool CopyPiece(int in, int out, off_t offset, off_t length, off_t& oCopied)
{
    oCopied = 0;
    char* const buffer = CopyBuffer();
    if (buffer == nullptr)
    {
        errno = ENOMEM;
        return false;
    }
    while (oCopied < length)
    {
        const ssize_t got = sys::pread(
            in, buffer, std::min(kCopyBufferBytes, static_cast<size_t>(length - oCopied)),
            offset + oCopied);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!WriteAllAt(out, buffer, static_cast<size_t>(got), offset + oCopied))
            return false;
        oCopied += got;
    }
    return true;
}

// Copies a large file in pieces (see kPieceBytes), into out from its start. When the source
// ends sooner than its size said, out ends where the first piece found that end.
bool CopyInPieces(int in, int out, off_t size)
{
    const size_t count = static_cast<size_t>((size + kPieceBytes - 1) / kPieceBytes);
    std::vector<off_t> copied;
    std::vector<int> errors;
    try
    {
        copied.assign(count, 0);
        errors.assign(count, 0);
    }
    catch (...)
    {
        errno = ENOMEM;
        return false;
    }
    sys::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    const bool ok = CopyPool::RunPieces(
        count,
        [&](size_t piece)
        {
            const off_t offset = static_cast<off_t>(piece) * kPieceBytes;
            const bool done =
                CopyPiece(in, out, offset, std::min(kPieceBytes, size - offset), copied[piece]);
            errors[piece] = done ? 0 : errno;
            return done;
        });
    if (!ok)
    {
        errno = EIO;
        for (const int error : errors)
            if (error != 0)
            {
                errno = error;
                break;
            }
        return false;
    }
    for (size_t piece = 0; piece < count; ++piece)
    {
        const off_t offset = static_cast<off_t>(piece) * kPieceBytes;
        if (copied[piece] < std::min(kPieceBytes, size - offset))
            return sys::ftruncate(out, offset + copied[piece]) == 0;
    }
    return true;
}

// Moves one file's data into another: on a file system where it pays, copy_file_range (no copy
// through the process), else sendfile; then, and on every other file system, a plain read and
// write. The copy stops at the size the source had when it was opened (a log still being written
// is taken as it was), or at its end when it is shorter by then. kernelCopy: whether the target's
// file system is one where the kernel copy pays, when the caller knows it (-1: asked here).
bool CopyData(int in, int out, off_t size, int kernelCopy, Sha256* hash = nullptr)
{
    constexpr size_t chunk = size_t(1) << 30;
    off_t copied = 0;
    auto wanted = [&] { return std::min(chunk, static_cast<size_t>(size - copied)); };
    // A digest is taken from the bytes in the buffer: the kernel's copy never shows them.
    const bool kernel =
        hash == nullptr && size > 0 && (kernelCopy < 0 ? KernelCopyPays(out) : kernelCopy > 0);
    while (kernel && copied < size)
    {
        const ssize_t moved = sys::copy_file_range(in, nullptr, out, nullptr, wanted(), 0);
        if (moved > 0)
            copied += moved;
        else if (moved == 0)
            return true;
        else if (errno == EINTR)
            continue;
        else if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return false;
        else
            break;
    }
    while (kernel && copied < size)
    {
        const ssize_t moved = sys::sendfile(out, in, nullptr, wanted());
        if (moved > 0)
            copied += moved;
        else if (moved == 0)
            return true;
        else if (errno == EINTR)
            continue;
        else if (errno != EINVAL && errno != ENOSYS)
            return false;
        else
            break;
    }
    if (copied >= size)
        return true;
    if (copied == 0 && hash == nullptr && size >= 2 * kPieceBytes)
        return CopyInPieces(in, out, size);
    if (size - copied >= kSequentialFrom)
        sys::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    constexpr size_t bufferSize = kCopyBufferBytes;
    char* const buffer = CopyBuffer();
    if (buffer == nullptr)
    {
        errno = ENOMEM;
        return false;
    }
    while (copied < size)
    {
        const ssize_t got =
            sys::read(in, buffer, std::min(bufferSize, static_cast<size_t>(size - copied)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!WriteAll(out, buffer, static_cast<size_t>(got)))
            return false;
        if (hash != nullptr)
            hash->Update(buffer, static_cast<size_t>(got));
        copied += got;
    }
    return true;
}

} // namespace

// Into a temporary of the folder, renamed into place once whole (see PosixFiles.h).

bool posix::CopyIntoFolder(int in, const struct stat& sourceInfo, int folder, const char* name,
                           const std::string& targetPath, bool fresh, int kernelCopy,
                           struct timespec* oModified, Sha256* hash)
{
    struct stat existing;
    if (!fresh && sys::fstatat(folder, name, &existing, AT_SYMLINK_NOFOLLOW) == 0)
    {
        if (!ReplaceCondition(existing).Empty())
            return Fail("cannot copy to", targetPath, ReplaceCondition(existing));
        if (SameEntry(sourceInfo, existing))
            return Fail("cannot copy to", targetPath, Condition::SameEntry);
    }
    else if (!fresh && errno != ENOENT)
        return FailErrno("cannot copy to", targetPath, errno);
    if (!fresh)
        SweepTemporaries(folder);
    const mode_t mode = 0600 | ((sourceInfo.st_mode & 0111) != 0 ? S_IXUSR : 0);
    // A folder this copy made holds no earlier file and has no real name yet: its files are
    // written under their own names, and the folder takes its name once they are whole.
    std::string temporary = name;
    Descriptor out(fresh ? OpenAt(folder, name,
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                  mode)
                         : CreateTemporary(folder, temporary, mode));
    if (!out.IsOpen())
        return FailErrno("cannot copy to", targetPath, errno);
    bool copied = CopyData(in, out.Get(), sourceInfo.st_size, kernelCopy, hash);
    int error = errno;
    // The time is read at the open file, before the name moves: a look-up by name later would
    // cost a walk of the path.
    struct stat written;
    if (copied && oModified != nullptr)
        *oModified = sys::fstat(out.Get(), &written) == 0 ? written.st_mtim : timespec{0, 0};
    if (!out.Close() && copied)
    {
        copied = false;
        error = errno;
    }
    if (copied && !fresh && sys::renameat(folder, temporary.c_str(), folder, name) != 0)
    {
        copied = false;
        error = errno;
    }
    if (copied)
        return true;
    sys::unlinkat(folder, temporary.c_str(), 0);
    return FailErrno("cannot copy to", targetPath, error);
}

bool CopyOneFile(const std::string& source, const std::string& target, const CopyReport& report)
{
    const std::string from = NativePath(AbsolutePath(source));
    const std::string to = NativePath(target);
    std::string parent;
    std::string name;
    bool copied = false;
    if (!SplitPath(to, parent, name) || to.back() == '/')
        Fail("cannot copy to", to, Condition::NotAbsolute);
    else
    {
        // The source is reached as a folder copy's root is: a link on the way or at its name
        // followed only when the rule of links trusts it. Opened without blocking: a pipe would
        // wait for a writer.
        WalkRule rule;
        rule.lastLink = true;
        Descriptor in(OpenPath(from, O_RDONLY | O_NONBLOCK, rule, "cannot read"));
        struct stat info;
        if (!in.IsOpen())
            ; // the failure is recorded
        else if (sys::fstat(in.Get(), &info) != 0)
            FailErrno("cannot read", from, errno);
        else if (!S_ISREG(info.st_mode))
            Fail("cannot read", from, KindCondition(info.st_mode));
        else
        {
            Descriptor targetFolder(OpenFolderPath(parent, true));
            copied = targetFolder.IsOpen() &&
                     CopyIntoFolder(in.Get(), info, targetFolder.Get(), name.c_str(), to);
        }
    }
    if (!copied && report)
        report(true, LastFailure());
    return copied;
}

} // namespace dtn::os
