// Files the demo host hands on (the session page and archive), written whole or not at all
// through the OS layer's new whole files (OSWholeFiles.h): a session killed while it writes them
// leaves no file under their names. The zip files: zip/ZipWriter.cpp, the host's own member
// writer, on both systems.
#pragma once

#include <cstddef>
#include <string>

namespace dtn::os
{
class NewWholeFile;
}

namespace dtnhost
{

// A zip file written as a stream, member after member, into a new owner-only file of `iFolder`,
// with nothing of a member kept once it is written (only the central directory's entries, as
// every zip writer keeps them). Member data comes already deflated (raw deflate) or stored: the
// caller compresses it, on as many threads as it likes. Folder members get the mode 0700, file
// members 0600 (external attributes of a Unix "made by"), so that an unpacked tree is owner-only.
// A member that may reach 4 GiB, and an archive of 65,535 members or more, take zip64 fields;
// a name that is not ASCII (it is UTF-8) is flagged so. The file has no name until Commit, which
// names it `iBaseName`.zip, never replacing an entry ("-2", "-3"... are added); a stream that is
// not committed leaves nothing behind. Written on the OS layer's new whole file
// (dtn::os::NewWholeFile), named once whole and on disk.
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

// Syncs the new file and names it `iBaseName` + `iExtension` in `iFolder`, never replacing an
// entry: "-2", "-3"... are added to the base name while the name is taken. Its path, or false
// and why.
bool PublishUnderFreeName(dtn::os::NewWholeFile& ioFile, const std::string& iFolder,
                          const std::string& iBaseName, const std::string& iExtension,
                          std::string& oPath, std::string& oError);

// Replaces the owner-only file `iFolder`/`iName` with the bytes of `iData`; false and why.
bool WriteWholeFile(const std::string& iFolder, const std::string& iName, const std::string& iData,
                    std::string& oError);

} // namespace dtnhost
