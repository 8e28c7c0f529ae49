// Zip files written by the host itself, on both systems (Debian has no zip library for MinGW,
// and its minizip ends an archive of more than 65,535 members with a record unzip refuses): no
// OS call here. Each member is a local header, its data (raw deflate or stored, as the caller
// made it) and no data descriptor: the header's CRC and sizes are filled in place once the
// member is written, in memory while the block held still has it, else on disk. Members that
// may reach 4 GiB carry a zip64 extra field from their local header on; an archive of 65,535
// members or more, or whose directory starts past 4 GiB or is as large, ends with the zip64
// records. Names that are not ASCII are flagged UTF-8 (bit 11). The bytes go into the OS layer's
// new whole file (OSWholeFiles.h), which takes its name once whole and on disk.
#include "WholeFiles.h"

#include "OSEnvironment.h"
#include "OSFailures.h"
#include "OSWholeFiles.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace dtnhost
{

namespace
{

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::uint32_t kZip64EndRecord = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint16_t kZip64Extra = 0x0001;
// A field of 32 bits at this value says "see the zip64 field", so the value itself goes there.
constexpr unsigned long long kMax32 = 0xFFFFFFFFull;
constexpr unsigned long long kMax16 = 0xFFFFull;
// Version 2.0 (deflate, folders) and 4.5 (zip64) needed to extract.
constexpr std::uint16_t kVersion20 = 20;
constexpr std::uint16_t kVersion45 = 45;
// Made by Unix (3), so that readers take the modes in the external attributes.
constexpr std::uint16_t kMadeByUnix = (3u << 8) | kVersion45;
constexpr std::uint16_t kUtf8Name = 1u << 11;
constexpr std::uint16_t kDeflated = 8;
// Where the CRC-32 lies in a local header, then the two sizes; the header's fixed part.
constexpr std::size_t kLocalCrcAt = 14;
constexpr std::size_t kLocalFixed = 30;
constexpr std::size_t kDirectoryBlock = 1 << 20;

void Put16(std::string& ioOut, unsigned long long iValue)
{
    ioOut += static_cast<char>(iValue & 0xFF);
    ioOut += static_cast<char>((iValue >> 8) & 0xFF);
}

void Put32(std::string& ioOut, unsigned long long iValue)
{
    Put16(ioOut, iValue & 0xFFFF);
    Put16(ioOut, (iValue >> 16) & 0xFFFF);
}

void Put64(std::string& ioOut, unsigned long long iValue)
{
    Put32(ioOut, iValue & kMax32);
    Put32(ioOut, iValue >> 32);
}

// A 32-bit field, or its marker when the value goes into the zip64 field.
unsigned long long Field32(unsigned long long iValue)
{
    return std::min(iValue, kMax32);
}

// Whether a member of `iSize` bytes may reach 4 GiB once written: deflate may add a few bytes per
// block to data it cannot compress, well under 1/256.
bool MayNeedZip64(unsigned long long iSize)
{
    return iSize >= kMax32 - kMax32 / 256 - (1u << 20);
}

bool IsAscii(const std::string& iName)
{
    for (const char c : iName)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// The MS-DOS time and date of a local time (2-second steps, years 1980 to 2107).
void DosTime(const std::tm& iLocal, std::uint16_t& oTime, std::uint16_t& oDate)
{
    const int year = iLocal.tm_year + 1900;
    if (year < 1980)
    {
        oTime = 0;
        oDate = (1u << 5) | 1u; // 1980-01-01
        return;
    }
    oTime = static_cast<std::uint16_t>((iLocal.tm_hour << 11) | (iLocal.tm_min << 5) |
                                       (std::min(iLocal.tm_sec, 59) / 2));
    oDate = static_cast<std::uint16_t>((std::min(year - 1980, 127) << 9) |
                                       ((iLocal.tm_mon + 1) << 5) | iLocal.tm_mday);
}

// What is written, gathered in memory and written to the file in large blocks, with the bytes
// before the block on disk already; Patch changes bytes written, in the block or on disk.
class Sink
{
public:
    explicit Sink(dtn::os::NewWholeFile& ioFile) : _file(ioFile) {}

    bool Append(const char* iData, std::size_t iSize)
    {
        if (_failed)
            return false;
        if (_block.size() + iSize > kBlock && !Flush())
            return false;
        if (iSize < kBlock)
        {
            _block.insert(_block.end(), iData, iData + iSize);
            return true;
        }
        // Large data goes to the file as it is.
        if (!WriteAt(iData, iSize, _base))
            return false;
        _base += static_cast<long long>(iSize);
        return true;
    }

    bool Append(const std::string& iData) { return Append(iData.data(), iData.size()); }

    // Writes `iData` over the bytes at `iAt`, which were written before.
    bool Patch(long long iAt, const std::string& iData)
    {
        if (_failed)
            return false;
        const char* data = iData.data();
        std::size_t size = iData.size();
        if (iAt < _base)
        {
            const std::size_t before =
                static_cast<std::size_t>(std::min<long long>(_base - iAt, size));
            if (!WriteAt(data, before, iAt))
                return false;
            data += before;
            size -= before;
            iAt += static_cast<long long>(before);
        }
        std::copy(data, data + size, _block.begin() + static_cast<std::ptrdiff_t>(iAt - _base));
        return true;
    }

    long long Tell() const { return _base + static_cast<long long>(_block.size()); }

    bool Flush()
    {
        if (_failed || !WriteAt(_block.data(), _block.size(), _base))
            return false;
        _base += static_cast<long long>(_block.size());
        _block.clear();
        return true;
    }

private:
    static constexpr std::size_t kBlock = 1 << 20;

    bool WriteAt(const char* iData, std::size_t iSize, long long iAt)
    {
        if (iSize == 0)
            return true;
        // The file stands at the end of what is on disk, unless a patch moved it.
        if ((iAt != _position && !_file.Seek(iAt, SEEK_SET)) || !_file.Write(iData, iSize))
        {
            _failed = true;
            return false;
        }
        _position = iAt + static_cast<long long>(iSize);
        return true;
    }

    dtn::os::NewWholeFile& _file;
    std::vector<char> _block; // the bytes from _base on, not written yet
    long long _base = 0;      // where the block goes in the file
    long long _position = 0;  // where the file stands
    bool _failed = false;
};

// What failed, with the OS layer's reason when it has one.
std::string Failure(const std::string& iFolder)
{
    const std::string reason = dtn::os::LastFailure();
    return reason.empty() ? "cannot write the archive in " + iFolder : reason;
}

} // namespace

struct ZipStream::State
{
    std::unique_ptr<dtn::os::NewWholeFile> file;
    std::unique_ptr<Sink> sink;
    std::string folder;
    std::string baseName;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    // The central directory, entry after entry, as it goes into the file: in blocks of about
    // 1 MiB, so that it grows without copying what it holds.
    std::vector<std::string> directory;
    unsigned long long directorySize = 0;
    unsigned long long entries = 0;
    // The member being written.
    bool inMember = false;
    std::string name;
    bool deflated = false;
    bool zip64 = false; // its local header has the zip64 field
    long long headerAt = 0;
    long long dataAt = 0;
    std::string error;
};

ZipStream::ZipStream() : _state(new State) {}

ZipStream::~ZipStream()
{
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
        state.file.reset();
        return false;
    }
    state.sink = std::make_unique<Sink>(*state.file);
    // Every member carries the time the archive was made.
    std::tm local{};
    if (!dtn::os::LocalTime(std::time(nullptr), local))
        local = std::tm{}; // 1900: the earliest MS-DOS date, 1980-01-01, is taken
    DosTime(local, state.time, state.date);
    return true;
}

bool ZipStream::BeginFile(const std::string& iName, bool iDeflated, unsigned long long iSize)
{
    State& state = *_state;
    if (!state.sink || state.inMember)
    {
        state.error = "the archive is not open for a member";
        return false;
    }
    if (iName.empty() || iName.size() > kMax16)
    {
        state.error = "no archive member can be named so (" + std::to_string(iName.size()) +
                      " bytes) in " + state.folder;
        return false;
    }
    state.name = iName;
    state.deflated = iDeflated;
    state.zip64 = MayNeedZip64(iSize);
    state.headerAt = state.sink->Tell();
    std::string header;
    Put32(header, kLocalHeader);
    Put16(header, state.zip64 ? kVersion45 : kVersion20);
    Put16(header, IsAscii(iName) ? 0 : kUtf8Name);
    Put16(header, iDeflated ? kDeflated : 0);
    Put16(header, state.time);
    Put16(header, state.date);
    // The CRC-32 and the sizes, filled in by EndFile.
    Put32(header, 0);
    Put32(header, state.zip64 ? kMax32 : 0);
    Put32(header, state.zip64 ? kMax32 : 0);
    Put16(header, iName.size());
    Put16(header, state.zip64 ? 20 : 0);
    header += iName;
    if (state.zip64)
    {
        Put16(header, kZip64Extra);
        Put16(header, 16);
        Put64(header, 0);
        Put64(header, 0);
    }
    if (!state.sink->Append(header))
    {
        state.error = Failure(state.folder);
        return false;
    }
    state.dataAt = state.sink->Tell();
    state.inMember = true;
    return true;
}

bool ZipStream::Write(const void* iData, std::size_t iSize)
{
    State& state = *_state;
    if (!state.inMember)
    {
        state.error = "no archive member is open in " + state.folder;
        return false;
    }
    if (!state.sink->Append(static_cast<const char*>(iData), iSize))
    {
        state.error = Failure(state.folder);
        return false;
    }
    return true;
}

bool ZipStream::EndFile(unsigned long iCrc32, unsigned long long iSize)
{
    State& state = *_state;
    if (!state.inMember)
    {
        state.error = "no archive member is open in " + state.folder;
        return false;
    }
    state.inMember = false;
    const unsigned long long written =
        static_cast<unsigned long long>(state.sink->Tell() - state.dataAt);
    const unsigned long long offset = static_cast<unsigned long long>(state.headerAt);
    if (!state.deflated && written != iSize)
    {
        state.error = "the member " + state.name + " was not written whole in " + state.folder;
        return false;
    }
    if (!state.zip64 && (iSize >= kMax32 || written >= kMax32))
    {
        state.error =
            "the member " + state.name + " outgrew the size it was started with in " + state.folder;
        return false;
    }
    // The local header, completed.
    std::string sizes;
    Put32(sizes, iCrc32 & kMax32);
    Put32(sizes, state.zip64 ? kMax32 : written);
    Put32(sizes, state.zip64 ? kMax32 : iSize);
    std::string extra;
    if (state.zip64)
    {
        Put64(extra, iSize);
        Put64(extra, written);
    }
    const long long extraAt =
        state.headerAt + static_cast<long long>(kLocalFixed + state.name.size() + 4);
    if (!state.sink->Patch(state.headerAt + static_cast<long long>(kLocalCrcAt), sizes) ||
        (state.zip64 && !state.sink->Patch(extraAt, extra)))
    {
        state.error = Failure(state.folder);
        return false;
    }

    // Its entry of the directory: a zip64 field for each value that does not fit 32 bits, in the
    // order sizes then offset.
    std::string zip64;
    if (iSize >= kMax32)
        Put64(zip64, iSize);
    if (written >= kMax32)
        Put64(zip64, written);
    if (offset >= kMax32)
        Put64(zip64, offset);
    const bool folder = state.name.back() == '/';
    std::string entry;
    Put32(entry, kCentralHeader);
    Put16(entry, kMadeByUnix);
    Put16(entry, state.zip64 || !zip64.empty() ? kVersion45 : kVersion20);
    Put16(entry, IsAscii(state.name) ? 0 : kUtf8Name);
    Put16(entry, state.deflated ? kDeflated : 0);
    Put16(entry, state.time);
    Put16(entry, state.date);
    Put32(entry, iCrc32 & kMax32);
    Put32(entry, Field32(written));
    Put32(entry, Field32(iSize));
    Put16(entry, state.name.size());
    Put16(entry, zip64.empty() ? 0 : 4 + zip64.size());
    Put16(entry, 0); // no comment
    Put16(entry, 0); // the first disk
    Put16(entry, 0); // no internal attributes
    // The Unix mode in the high half; the MS-DOS folder bit for a folder.
    Put32(entry, folder ? ((040700ull << 16) | 0x10) : (0100600ull << 16));
    Put32(entry, Field32(offset));
    entry += state.name;
    if (!zip64.empty())
    {
        Put16(entry, kZip64Extra);
        Put16(entry, zip64.size());
        entry += zip64;
    }
    if (state.directory.empty() || state.directory.back().size() + entry.size() > kDirectoryBlock)
    {
        state.directory.emplace_back();
        state.directory.back().reserve(kDirectoryBlock);
    }
    state.directory.back() += entry;
    state.directorySize += entry.size();
    ++state.entries;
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
    if (!state.sink || state.inMember)
    {
        state.error = "the archive is not open, or a member is not ended, in " + state.folder;
        return false;
    }
    const unsigned long long at = static_cast<unsigned long long>(state.sink->Tell());
    const unsigned long long size = state.directorySize;
    std::string end;
    // The zip64 records where a count or a place does not fit the end record.
    if (state.entries >= kMax16 || at >= kMax32 || size >= kMax32)
    {
        Put32(end, kZip64EndRecord);
        Put64(end, 44); // the size of the rest of the record
        Put16(end, kMadeByUnix);
        Put16(end, kVersion45);
        Put32(end, 0); // this disk
        Put32(end, 0); // the directory's disk
        Put64(end, state.entries);
        Put64(end, state.entries);
        Put64(end, size);
        Put64(end, at);
        Put32(end, kZip64Locator);
        Put32(end, 0); // the record's disk
        Put64(end, at + size);
        Put32(end, 1); // disks in all
    }
    Put32(end, kEndRecord);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, std::min(state.entries, kMax16));
    Put16(end, std::min(state.entries, kMax16));
    Put32(end, Field32(size));
    Put32(end, Field32(at));
    Put16(end, 0); // no comment
    bool written = true;
    for (const std::string& block : state.directory)
        written = written && state.sink->Append(block);
    written = written && state.sink->Append(end) && state.sink->Flush();
    state.directory.clear();
    state.sink.reset();
    if (!written)
    {
        state.error = Failure(state.folder);
        return false;
    }
    return PublishUnderFreeName(*state.file, state.folder, state.baseName, ".zip", oPath,
                                state.error);
}

} // namespace dtnhost
