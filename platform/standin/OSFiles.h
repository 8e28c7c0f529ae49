// Files and folders of the operating system, for the stand-in platform.
// Every path may arrive in Windows form (backslashes); it is turned into the OS's form here,
// at the point where it enters the OS, and nowhere else. Nothing here throws.
#pragma once

#include "DTNExport.h"

#include <cstdio>
#include <string>
#include <vector>

namespace dtn::os
{

// The path in the OS's form: on POSIX every "\" becomes "/", on Windows every "/" becomes "\".
ExportedByZALDTNPlatform std::string NativePath(const std::string& path);

// The end of a text line on this OS ("\n" on POSIX, "\r\n" on Windows).
ExportedByZALDTNPlatform const char* LineEnd();

// The system's folder for temporary files (TMPDIR, else /tmp on POSIX; GetTempPathW on
// Windows), without a trailing separator.
ExportedByZALDTNPlatform std::string SystemTempFolder();

// Creates the folder and its missing parents. True when the folder exists afterwards.
ExportedByZALDTNPlatform bool CreateFolders(const std::string& path);

ExportedByZALDTNPlatform bool FolderExists(const std::string& path);
ExportedByZALDTNPlatform bool FileExists(const std::string& path);

enum class FileAccess
{
    Default,  // the user's usual permissions (umask)
    OwnerOnly // readable and writable by the owner only (0600 on POSIX, a current-user DACL on
              // Windows)
};

// Replaces the file with the lines, each followed by LineEnd(). Creates the missing folders of
// the target. Fails on an empty or relative path.
ExportedByZALDTNPlatform bool WriteTextLines(const std::string& path,
                                             const std::vector<std::string>& lines,
                                             FileAccess access = FileAccess::Default);

// Copies one file to the full target path, streaming its data; the target is replaced when it
// exists and its missing folders are created.
ExportedByZALDTNPlatform bool CopyOneFile(const std::string& source, const std::string& target);

// Copies the content of the source folder, recursively, into the target folder, which is
// created when missing and may already hold entries (files of the same name are replaced,
// folders are merged). Fails when the source is not a folder.
ExportedByZALDTNPlatform bool CopyFolderContent(const std::string& source,
                                                const std::string& target);

// Renames an entry. Fails, and leaves both entries as they are, when the new name already
// exists: never replaces another entry. Returns 0 on success, -1 on failure (as rename does).
ExportedByZALDTNPlatform int RenameNoReplace(const std::string& oldPath,
                                             const std::string& newPath);

// Reads the names of the entries of one folder, "." and ".." excluded.
class ExportedByZALDTNPlatform FolderListing
{
public:
    FolderListing() = default;
    ~FolderListing();
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    bool Open(const std::string& folder);
    // The next entry's name; false when no entry is left or the read failed.
    bool Next(std::string& oName);
    bool Close();

private:
    void* _handle = nullptr;
};

// Free space of the disk that holds the path, in MB (1024 * 1024 bytes).
ExportedByZALDTNPlatform bool FreeSpaceMB(const std::string& path, long long& oMegabytes);

// Path rules of this OS, for code outside the OS layer.
// Whether the path is absolute: "/..." on POSIX; "C:\..." or "\\server\share" on Windows.
ExportedByZALDTNPlatform bool IsAbsolutePath(const std::string& path);
// The folder part of the path in the OS's form: "" when it has none, the root for an entry
// of the root ("/" on POSIX, "C:\" on Windows).
ExportedByZALDTNPlatform std::string ParentFolder(const std::string& path);
// Opens the file for appending bytes (binary: line ends are written as given), creating it
// when missing; the path is UTF-8 on both systems. Null when it cannot be opened.
ExportedByZALDTNPlatform std::FILE* OpenFileForAppend(const std::string& path);

} // namespace dtn::os
