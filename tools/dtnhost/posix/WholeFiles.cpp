// Whole files on POSIX: OS calls and minizip only. A file is written into a descriptor of a file
// that has no name yet (O_TMPFILE) and linked under its name once whole and on disk; where the
// file system has no unnamed files, under a hidden name removed on every failure. minizip writes
// through functions of ours on that descriptor.
#include "WholeFiles.h"

#include <minizip/zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dtnhost
{
namespace
{

bool WriteAll(int iFd, const char* iData, std::size_t iSize)
{
    while (iSize > 0)
    {
        const ssize_t written = ::write(iFd, iData, iSize);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        iData += written;
        iSize -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

bool ZipAvailable(std::string& oReason)
{
    oReason.clear();
    return true;
}

namespace
{

// A file being written: unnamed, or under a hidden name when the file system has no unnamed
// files. Dropped with the object unless named.
class NewFile
{
public:
    NewFile(const std::string& iFolder, const std::string& iHiddenName)
    {
        _fd = ::open(iFolder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (_fd >= 0)
            return;
        _hidden = iFolder + "/" + iHiddenName + "." + std::to_string(::getpid());
        _fd = ::open(_hidden.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (_fd < 0)
            _hidden.clear();
    }
    ~NewFile()
    {
        if (_fd >= 0)
            ::close(_fd);
        if (!_hidden.empty())
            ::unlink(_hidden.c_str());
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    int Descriptor() const { return _fd; }

    // Its data on disk, then the name: false with errno set (EEXIST: the name is taken).
    bool Sync() const { return ::fsync(_fd) == 0; }
    bool Link(const std::string& iPath)
    {
        if (_hidden.empty())
        {
            const std::string self = "/proc/self/fd/" + std::to_string(_fd);
            return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, iPath.c_str(), AT_SYMLINK_FOLLOW) ==
                   0;
        }
        return ::link(_hidden.c_str(), iPath.c_str()) == 0;
    }

private:
    int _fd = -1;
    std::string _hidden; // the hidden name, when the file has one
};

std::string Reason(const char* iWhat, const std::string& iPath)
{
    return std::string(iWhat) + " " + iPath + ": " + std::strerror(errno);
}

} // namespace

namespace
{

// What minizip writes, gathered in memory and written in large blocks: it writes a member's
// local header field by field and comes back to complete it once the member is written, which
// would otherwise cost some twenty system calls a member. A write or seek inside the block held
// changes the memory; what lies before it is on disk already and is written in place.
class Sink
{
public:
    explicit Sink(int iFd) : _fd(iFd) {}

    bool Write(const char* iData, std::size_t iSize)
    {
        if (_failed)
            return false;
        // The part before the block held: on disk already.
        if (_cursor < _base)
        {
            const std::size_t before =
                static_cast<std::size_t>(std::min<off_t>(_base - _cursor, iSize));
            if (!WriteAt(iData, before, _cursor))
                return false;
            _cursor += static_cast<off_t>(before);
            iData += before;
            iSize -= before;
        }
        if (iSize == 0)
            return true;
        const std::size_t at = static_cast<std::size_t>(_cursor - _base);
        if (at > _block.size())
            _block.resize(at); // a seek past the end: the gap reads as zeros
        const std::size_t over = std::min(iSize, _block.size() - at);
        std::copy(iData, iData + over, _block.begin() + static_cast<std::ptrdiff_t>(at));
        _block.insert(_block.end(), iData + over, iData + iSize);
        _cursor += static_cast<off_t>(iSize);
        return _block.size() < kBlock || Flush();
    }

    off_t Tell() const { return _cursor; }

    bool Seek(off_t iOffset, int iOrigin)
    {
        const off_t end = std::max(_end, _base + static_cast<off_t>(_block.size()));
        const off_t to = iOrigin == ZLIB_FILEFUNC_SEEK_SET   ? iOffset
                         : iOrigin == ZLIB_FILEFUNC_SEEK_CUR ? _cursor + iOffset
                                                             : end + iOffset;
        if (to < 0)
            return false;
        _cursor = to;
        return true;
    }

    // Everything held, onto the file.
    bool Flush()
    {
        if (_failed)
            return false;
        if (!WriteAt(_block.data(), _block.size(), _base))
            return false;
        // The disk starts on what is written while the rest is made, so that the sync before
        // the archive is named has little left to wait for.
        ::sync_file_range(_fd, _base, static_cast<off_t>(_block.size()), SYNC_FILE_RANGE_WRITE);
        _base += static_cast<off_t>(_block.size());
        _end = std::max(_end, _base);
        _block.clear();
        return true;
    }

private:
    static constexpr std::size_t kBlock = 1 << 20;

    bool WriteAt(const char* iData, std::size_t iSize, off_t iAt)
    {
        while (iSize > 0)
        {
            const ssize_t written = ::pwrite(_fd, iData, iSize, iAt);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
            {
                _failed = true;
                return false;
            }
            iData += written;
            iSize -= static_cast<std::size_t>(written);
            iAt += written;
        }
        _end = std::max(_end, iAt);
        return true;
    }

    int _fd;
    std::vector<char> _block; // the bytes from _base on, not written yet
    off_t _base = 0;          // where the block goes in the file
    off_t _cursor = 0;        // where minizip writes next
    off_t _end = 0;           // the end of what is on disk
    bool _failed = false;
};

// minizip's file functions on the sink: it only writes, tells and seeks.
voidpf ZCALLBACK OpenStream(voidpf iOpaque, const void*, int)
{
    return iOpaque;
}

uLong ZCALLBACK ReadStream(voidpf, voidpf, void*, uLong)
{
    return 0;
}

uLong ZCALLBACK WriteStream(voidpf, voidpf iStream, const void* iData, uLong iSize)
{
    return static_cast<Sink*>(iStream)->Write(static_cast<const char*>(iData), iSize) ? iSize : 0;
}

ZPOS64_T ZCALLBACK TellStream(voidpf, voidpf iStream)
{
    return static_cast<ZPOS64_T>(static_cast<Sink*>(iStream)->Tell());
}

long ZCALLBACK SeekStream(voidpf, voidpf iStream, ZPOS64_T iOffset, int iOrigin)
{
    return static_cast<Sink*>(iStream)->Seek(static_cast<off_t>(iOffset), iOrigin) ? 0 : -1;
}

int ZCALLBACK CloseStream(voidpf, voidpf)
{
    // The descriptor is the stream's: it names the file, or drops it, after zipClose.
    return 0;
}

int ZCALLBACK StreamError(voidpf, voidpf)
{
    return 0;
}

// A Unix "made by" (3) of zip 2.0, so that the modes in the external attributes are taken.
constexpr uLong kMadeByUnix = (3u << 8) | 20u;
constexpr uLong kUtf8Name = 1u << 11;

} // namespace

struct ZipStream::State
{
    std::unique_ptr<NewFile> file;
    std::unique_ptr<Sink> sink;
    std::string folder;
    std::string baseName;
    zipFile zip = nullptr;
    zip_fileinfo info{};
    bool inMember = false;
    std::string error;
};

ZipStream::ZipStream() : _state(new State) {}

ZipStream::~ZipStream()
{
    if (_state->zip != nullptr)
    {
        if (_state->inMember)
            zipCloseFileInZipRaw64(_state->zip, 0, 0);
        zipClose(_state->zip, nullptr);
    }
    delete _state;
}

const std::string& ZipStream::Error() const
{
    return _state->error;
}

bool ZipStream::Open(const std::string& iFolder, const std::string& iBaseName)
{
    State& state = *_state;
    state.folder = iFolder;
    state.baseName = iBaseName;
    state.file = std::make_unique<NewFile>(iFolder, "." + iBaseName + ".zip.partial");
    if (state.file->Descriptor() < 0)
    {
        state.error = Reason("cannot create the archive in", iFolder);
        return false;
    }
    zlib_filefunc64_def functions{};
    functions.zopen64_file = OpenStream;
    functions.zread_file = ReadStream;
    functions.zwrite_file = WriteStream;
    functions.ztell64_file = TellStream;
    functions.zseek64_file = SeekStream;
    functions.zclose_file = CloseStream;
    functions.zerror_file = StreamError;
    state.sink = std::make_unique<Sink>(state.file->Descriptor());
    functions.opaque = state.sink.get();
    state.zip = zipOpen2_64("archive", APPEND_STATUS_CREATE, nullptr, &functions);
    if (state.zip == nullptr)
    {
        state.error = "cannot start the archive";
        return false;
    }
    // Every member carries the time the archive was made.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    state.info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    state.info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    state.info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    state.info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    state.info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    state.info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    return true;
}

namespace
{

bool IsAscii(const std::string& iName)
{
    for (const char c : iName)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

bool ZipStream::BeginFile(const std::string& iName, bool iDeflated, unsigned long long iSize)
{
    State& state = *_state;
    if (state.zip == nullptr || state.inMember)
    {
        state.error = "the archive is not open for a member";
        return false;
    }
    const bool folder = !iName.empty() && iName.back() == '/';
    // Unix mode in the high half; the MS-DOS folder bit for a folder.
    state.info.external_fa = folder ? ((040700ul << 16) | 0x10ul) : (0100600ul << 16);
    const int opened = zipOpenNewFileInZip4_64(
        state.zip, iName.c_str(), &state.info, nullptr, 0, nullptr, 0, nullptr,
        iDeflated ? Z_DEFLATED : 0, iDeflated ? 1 : 0, 1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
        nullptr, 0, kMadeByUnix, IsAscii(iName) ? 0 : kUtf8Name, iSize >= 0xFFFFFFFFull ? 1 : 0);
    if (opened != ZIP_OK)
    {
        state.error = "cannot add " + iName + ": " + std::strerror(errno);
        return false;
    }
    state.inMember = true;
    return true;
}

bool ZipStream::Write(const void* iData, std::size_t iSize)
{
    State& state = *_state;
    const char* data = static_cast<const char*>(iData);
    while (iSize > 0)
    {
        const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(iSize, 1u << 30));
        if (!state.inMember || zipWriteInFileInZip(state.zip, data, piece) != ZIP_OK)
        {
            state.error = Reason("cannot write the archive in", state.folder);
            return false;
        }
        data += piece;
        iSize -= piece;
    }
    return true;
}

bool ZipStream::EndFile(unsigned long iCrc32, unsigned long long iSize)
{
    State& state = *_state;
    state.inMember = false;
    if (zipCloseFileInZipRaw64(state.zip, iSize, iCrc32) != ZIP_OK)
    {
        state.error = Reason("cannot write the archive in", state.folder);
        return false;
    }
    return true;
}

bool ZipStream::AddFolder(const std::string& iName)
{
    return BeginFile(iName, false, 0) && EndFile(0, 0);
}

bool ZipStream::Commit(std::string& oPath)
{
    State& state = *_state;
    oPath.clear();
    const int closed = state.zip == nullptr ? ZIP_ERRNO : zipClose(state.zip, nullptr);
    state.zip = nullptr;
    if (closed != ZIP_OK || !state.sink->Flush())
    {
        state.error = Reason("cannot write the archive in", state.folder);
        return false;
    }
    if (!state.file->Sync())
    {
        state.error = Reason("cannot write the archive to disk in", state.folder);
        return false;
    }
    // The name, never replacing an entry: a link fails when the name is taken.
    for (int round = 1; round <= 100; ++round)
    {
        const std::string path = state.folder + "/" + state.baseName +
                                 (round == 1 ? std::string() : "-" + std::to_string(round)) +
                                 ".zip";
        if (state.file->Link(path))
        {
            oPath = path;
            return true;
        }
        if (errno != EEXIST)
        {
            state.error = Reason("cannot name the archive", path);
            return false;
        }
    }
    state.error = "every name for the archive is taken in " + state.folder;
    return false;
}

bool WriteWholeFile(const std::string& iFolder, const std::string& iName, const std::string& iData,
                    std::string& oError)
{
    const std::string path = iFolder + "/" + iName;
    NewFile file(iFolder, "." + iName + ".partial");
    if (file.Descriptor() < 0 || !WriteAll(file.Descriptor(), iData.data(), iData.size()) ||
        !file.Sync())
    {
        oError = Reason("cannot write", path);
        return false;
    }
    // Linked under a hidden name, then renamed over the old file: rename replaces at once.
    const std::string hidden = iFolder + "/." + iName + ".new." + std::to_string(::getpid());
    ::unlink(hidden.c_str());
    if (!file.Link(hidden))
    {
        oError = Reason("cannot write", path);
        return false;
    }
    if (::rename(hidden.c_str(), path.c_str()) != 0)
    {
        oError = Reason("cannot write", path);
        ::unlink(hidden.c_str());
        return false;
    }
    return true;
}

} // namespace dtnhost
