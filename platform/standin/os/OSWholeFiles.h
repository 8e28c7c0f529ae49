// Files written whole or not at all, for the demo host's session page and archive: the bytes go
// into a new file that has no name (or a hidden, random one), and the file takes its name only
// once it is whole and on disk. A process killed while it writes leaves no file under the name.
// Nothing here throws.
//
// Error rule (OSFailures.h): a call that fails returns false and leaves one line in
// LastFailure() naming the action, the path and the condition; LastCondition() is the
// condition (AlreadyExists where a name is taken).
#pragma once

#include "DTNExport.h"
#include "OSFailures.h"

#include <cstddef>
#include <string>

namespace dtn::os
{

// One new owner-only file of a folder, being written. Dropped, leaving nothing behind, unless
// it is named (Publish or Replace).
// POSIX: an unnamed file (O_TMPFILE), linked under its name; where the file system has no unnamed
// files, a hidden name with a random part, made O_EXCL and removed on every failure.
// Windows: a hidden name with a random part, made CREATE_NEW with a current-user DACL, renamed
// into place.
class ExportedByZALDTNPlatform NewWholeFile
{
public:
    NewWholeFile() = default;
    ~NewWholeFile();
    NewWholeFile(const NewWholeFile&) = delete;
    NewWholeFile& operator=(const NewWholeFile&) = delete;

    // Starts the file in the folder; hint is a part of the hidden name ("page.html").
    bool Create(const std::string& folder, const std::string& hint);
    bool Write(const char* data, std::size_t size);
    // The position, for a writer that goes back (a zip's directory); -1 on failure.
    long long Tell();
    // whence: SEEK_SET, SEEK_CUR or SEEK_END of <cstdio>.
    bool Seek(long long offset, int whence);
    // The data on disk.
    bool Sync();
    // Gives the file the name in its folder, never replacing an entry (AlreadyExists when the
    // name is taken; the file stays unnamed and may take another name).
    bool Publish(const std::string& name);
    // Gives the file the name in its folder, replacing a regular file of the user's there at
    // once (a reader sees the old file or the new one, never a cut one). A link or anything
    // but a regular file at the name is refused.
    bool Replace(const std::string& name);

private:
    void* _handle = nullptr;
};

// Replaces the owner-only file folder/name with the bytes as given (no line end is changed),
// through NewWholeFile: written, on disk, then renamed over the old file.
ExportedByZALDTNPlatform bool WriteWholeFile(const std::string& folder, const std::string& name,
                                             const std::string& data);

} // namespace dtn::os
