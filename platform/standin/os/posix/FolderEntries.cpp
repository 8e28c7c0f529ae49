// A folder's entries on POSIX: OS calls only; shared logic lives beside the header.
// readdir on the folder opened by the one walk (Walk.cpp), no link followed at its name. The kind
// comes with the name (d_type); a file's size and time from the copies' records, else from one
// fstatat relative to the folder.
#include "OSFailures.h"
#include "OSFiles.h"
#include "OSFolderEntries.h"
#include "PosixFiles.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dtn::os
{

bool ListFolderEntries(const std::string& iFolder, std::vector<FolderEntry>& oEntries,
                       const KnownFolder* iKnown)
{
    oEntries.clear();
    const std::string native = NativePath(AbsolutePath(iFolder));
    // The folder reached by the one walk: a link at its name is not entered.
    const int fd = posix::OpenPath(native, O_RDONLY | O_DIRECTORY | O_CLOEXEC, posix::WalkRule(),
                                   "cannot list the folder");
    if (fd < 0)
        return false;
    DIR* const folder = sys::fdopendir(fd);
    if (folder == nullptr)
    {
        const int error = errno;
        ::close(fd);
        return RecordFailure("cannot list the folder", native, ConditionOfErrno(error),
                             ErrnoDetail(error));
    }
    while (const dirent* item = sys::readdir(folder))
    {
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0)
            continue;
        FolderEntry entry;
        entry.name = item->d_name;
        if (item->d_type == DT_DIR || item->d_type == DT_LNK)
        {
            entry.isFolder = item->d_type == DT_DIR;
            oEntries.push_back(std::move(entry));
            continue;
        }
        const KnownFile* known = nullptr;
        if (item->d_type == DT_REG && iKnown != nullptr)
        {
            known = FindKnownFile(*iKnown, entry.name);
            if (known != nullptr && known->modified == std::chrono::system_clock::time_point())
                known = nullptr;
        }
        if (known != nullptr)
        {
            entry.isFile = true;
            entry.size = known->size;
            entry.modified = known->modified;
            entry.known = known;
            oEntries.push_back(std::move(entry));
            continue;
        }
        struct stat info;
        // An entry removed since it was listed is listed as neither a file nor a folder.
        if (sys::fstatat(fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
        {
            entry.isFolder = S_ISDIR(info.st_mode);
            entry.isFile = S_ISREG(info.st_mode);
            if (entry.isFile)
            {
                entry.size = static_cast<unsigned long long>(info.st_size);
                entry.modified = std::chrono::system_clock::time_point(
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(
                        std::chrono::seconds(info.st_mtim.tv_sec) +
                        std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
            }
        }
        oEntries.push_back(std::move(entry));
    }
    ::closedir(folder);
    return true;
}

} // namespace dtn::os
