// Zip files through minizip, where the build has it: no OS call here. minizip writes (raw
// members, deflated by the caller) through functions of ours into the OS layer's new whole file
// (OSWholeFiles.h), which takes its name once whole and on disk.
#include "WholeFiles.h"

#include "OSEnvironment.h"
#include "OSFailures.h"
#include "OSWholeFiles.h"

#include <minizip/zip.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace dtnhost
{

bool ZipAvailable(std::string& oReason)
{
    oReason.clear();
    return true;
}

namespace
{

// What failed, with the OS layer's reason when it has one.
std::string Failure(const char* iWhat, const std::string& iFolder)
{
    const std::string reason = dtn::os::LastFailure();
    return reason.empty() ? std::string(iWhat) + " " + iFolder : reason;
}

// What minizip writes, gathered in memory and written in large blocks: it writes a member's
// local header field by field and comes back to complete it once the member is written, which
// would otherwise cost some twenty system calls a member. A write or seek inside the block held
// changes the memory; what lies before it is on disk already and is written in place.
class Sink
{
public:
    explicit Sink(dtn::os::NewWholeFile& ioFile) : _file(ioFile) {}

    bool Write(const char* iData, std::size_t iSize)
    {
        if (_failed)
            return false;
        // The part before the block held: on disk already.
        if (_cursor < _base)
        {
            const std::size_t before = static_cast<std::size_t>(
                std::min<long long>(_base - _cursor, static_cast<long long>(iSize)));
            if (!WriteAt(iData, before, _cursor))
                return false;
            _cursor += static_cast<long long>(before);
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
        _cursor += static_cast<long long>(iSize);
        return _block.size() < kBlock || Flush();
    }

    long long Tell() const { return _cursor; }

    bool Seek(long long iOffset, int iOrigin)
    {
        const long long end = std::max(_end, _base + static_cast<long long>(_block.size()));
        const long long to = iOrigin == ZLIB_FILEFUNC_SEEK_SET   ? iOffset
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
        _base += static_cast<long long>(_block.size());
        _end = std::max(_end, _base);
        _block.clear();
        return true;
    }

private:
    static constexpr std::size_t kBlock = 1 << 20;

    bool WriteAt(const char* iData, std::size_t iSize, long long iAt)
    {
        if (iSize == 0)
            return true;
        if (!_file.Seek(iAt, SEEK_SET) || !_file.Write(iData, iSize))
        {
            _failed = true;
            return false;
        }
        _end = std::max(_end, iAt + static_cast<long long>(iSize));
        return true;
    }

    dtn::os::NewWholeFile& _file;
    std::vector<char> _block; // the bytes from _base on, not written yet
    long long _base = 0;      // where the block goes in the file
    long long _cursor = 0;    // where minizip writes next
    long long _end = 0;       // the end of what is on disk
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
    return static_cast<Sink*>(iStream)->Seek(static_cast<long long>(iOffset), iOrigin) ? 0 : -1;
}

int ZCALLBACK CloseStream(voidpf, voidpf)
{
    // The file is the stream's: it names the file, or drops it, after zipClose.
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
    std::unique_ptr<dtn::os::NewWholeFile> file;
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
    state.file = std::make_unique<dtn::os::NewWholeFile>();
    if (!state.file->Create(iFolder, iBaseName + ".zip"))
    {
        state.error = dtn::os::LastFailure();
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
    state.sink = std::make_unique<Sink>(*state.file);
    functions.opaque = state.sink.get();
    state.zip = zipOpen2_64("archive", APPEND_STATUS_CREATE, nullptr, &functions);
    if (state.zip == nullptr)
    {
        state.error = "cannot start the archive";
        return false;
    }
    // Every member carries the time the archive was made.
    std::tm local{};
    dtn::os::LocalTime(std::time(nullptr), local);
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
        state.error = "cannot add " + iName + " to the archive in " + state.folder;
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
            state.error = Failure("cannot write the archive in", state.folder);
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
        state.error = Failure("cannot write the archive in", state.folder);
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
        state.error = Failure("cannot write the archive in", state.folder);
        return false;
    }
    if (!state.file->Sync())
    {
        state.error = dtn::os::LastFailure();
        return false;
    }
    // The name, never replacing an entry.
    for (int round = 1; round <= 100; ++round)
    {
        const std::string name =
            state.baseName + (round == 1 ? std::string() : "-" + std::to_string(round)) + ".zip";
        if (state.file->Publish(name))
        {
            oPath = state.folder + "/" + name;
            return true;
        }
        if (dtn::os::LastCondition() != dtn::os::Condition::AlreadyExists)
        {
            state.error = dtn::os::LastFailure();
            return false;
        }
    }
    state.error = "every name for the archive is taken in " + state.folder;
    return false;
}

} // namespace dtnhost
