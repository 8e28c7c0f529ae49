// Files the demo host hands on (the session page and archive), written whole or not at all:
// a session killed while it writes them leaves no temporary file. One twin per OS, picked by
// CMake: posix/WholeFiles.cpp (zip files through minizip), win32/WholeFiles.cpp.
#pragma once

#include <cstddef>
#include <string>

namespace dtnhost
{

// Whether this build writes zip files; when not, why.
bool ZipAvailable(std::string& oReason);

// A zip file written as a stream, member after member, into a new owner-only file of `iFolder`,
// with nothing of a member kept once it is written (only the central directory's entries, as
// every zip writer keeps them). Member data comes already deflated (raw deflate) or stored: the
// caller compresses it, on as many threads as it likes. Folder members get the mode 0700, file
// members 0600 (external attributes of a Unix "made by"), so that an unpacked tree is owner-only.
// The file has no name until Commit, which names it `iBaseName`.zip, never replacing an entry
// ("-2", "-3"... are added); a stream that is not committed leaves nothing behind.
// POSIX: minizip (raw members) on a file without a name (O_TMPFILE), named once whole and on
// disk; where the file system has no unnamed files, under a hidden name removed on failure.
class ZipStream
{
public:
    ZipStream();
    ~ZipStream();
    ZipStream(const ZipStream&) = delete;
    ZipStream& operator=(const ZipStream&) = delete;

    // Starts the archive; false and why (Error()).
    bool Open(const std::string& iFolder, const std::string& iBaseName);
    // A folder member, its name ending with "/".
    bool AddFolder(const std::string& iName);
    // Starts a file member whose data follows through Write: raw deflate when `iDeflated`, else
    // stored. `iSize` is its uncompressed size (large members get zip64 fields).
    bool BeginFile(const std::string& iName, bool iDeflated, unsigned long long iSize);
    bool Write(const void* iData, std::size_t iSize);
    // Ends the member with the CRC-32 and the size of its uncompressed data.
    bool EndFile(unsigned long iCrc32, unsigned long long iSize);
    // Writes the central directory, puts the file on disk and names it; its path.
    bool Commit(std::string& oPath);
    // Why the last call failed.
    const std::string& Error() const;

private:
    struct State;
    State* _state;
};

// Replaces the owner-only file `iFolder`/`iName` with `iData`; false and why.
// POSIX: written without a name, named when whole (a hidden name exists only between the link
// and the rename). Windows: through the OS layer's text file writing.
bool WriteWholeFile(const std::string& iFolder, const std::string& iName, const std::string& iData,
                    std::string& oError);

} // namespace dtnhost
