// Whole files on POSIX: OS calls and libzip only. A file is written into a descriptor of a file
// that has no name yet (O_TMPFILE) and linked under its name once whole and on disk; where the
// file system has no unnamed files, under a hidden name removed on every failure. libzip writes
// into a source of ours on that descriptor.
#include "WholeFiles.h"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace dtnhost
{
namespace
{

// Where libzip's output goes: a descriptor opened for writing.
struct Target
{
    int fd = -1;
    zip_error_t error;
};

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

// The source callback: a new, empty archive that can only be written.
zip_int64_t Serve(void* iTarget, void* ioData, zip_uint64_t iLength, zip_source_cmd_t iCommand)
{
    Target& target = *static_cast<Target*>(iTarget);
    switch (iCommand)
    {
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_BEGIN_WRITE,
            ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE,
            ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
    case ZIP_SOURCE_STAT:
        // No archive there yet: libzip starts a new one.
        zip_error_set(&target.error, ZIP_ER_READ, ENOENT);
        return -1;
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&target.error, ioData, iLength);
    case ZIP_SOURCE_FREE:
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_COMMIT_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
        // The descriptor is the caller's: it names the file, or drops it, after zip_close.
        return 0;
    case ZIP_SOURCE_WRITE:
        if (!WriteAll(target.fd, static_cast<const char*>(ioData), iLength))
        {
            zip_error_set(&target.error, ZIP_ER_WRITE, errno);
            return -1;
        }
        return static_cast<zip_int64_t>(iLength);
    case ZIP_SOURCE_TELL_WRITE:
    {
        const off_t at = ::lseek(target.fd, 0, SEEK_CUR);
        if (at < 0)
            zip_error_set(&target.error, ZIP_ER_TELL, errno);
        return at;
    }
    case ZIP_SOURCE_SEEK_WRITE:
    {
        const zip_source_args_seek_t* seek =
            ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, ioData, iLength, &target.error);
        if (seek == nullptr)
            return -1;
        if (::lseek(target.fd, seek->offset, seek->whence) < 0)
        {
            zip_error_set(&target.error, ZIP_ER_SEEK, errno);
            return -1;
        }
        return 0;
    }
    default:
        // Nothing is ever read back.
        zip_error_set(&target.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// The name flags of a member: ASCII as it is, other UTF-8 marked so (the names were made safe
// before, see Archive.cpp).
zip_flags_t NameFlags(const std::string& iName)
{
    for (const char c : iName)
        if (static_cast<unsigned char>(c) >= 0x80)
            return ZIP_FL_ENC_UTF_8;
    return ZIP_FL_ENC_GUESS;
}

std::string LibZipError(zip_error_t* iError)
{
    return zip_error_strerror(iError);
}

// libzip writes every member into `iFd`; false and why when it could not.
bool Fill(int iFd, const std::vector<ZipMember>& iMembers, std::string& oError)
{
    Target target;
    target.fd = iFd;
    zip_error_init(&target.error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(Serve, &target, &error);
    zip_t* archive = source == nullptr
                         ? nullptr
                         : zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr)
    {
        oError = "cannot start the archive: " + LibZipError(&error);
        if (source != nullptr)
            zip_source_free(source);
        zip_error_fini(&error);
        zip_error_fini(&target.error);
        return false;
    }
    zip_error_fini(&error);
    bool ok = true;
    for (const ZipMember& member : iMembers)
    {
        const zip_flags_t flags = NameFlags(member.name);
        if (!member.name.empty() && member.name.back() == '/')
        {
            ok = zip_dir_add(archive, member.name.c_str(), flags) >= 0;
        }
        else
        {
            zip_source_t* content =
                member.file.empty()
                    ? zip_source_buffer(archive, member.data.data(), member.data.size(), 0)
                    : zip_source_file(archive, member.file.c_str(), 0, -1);
            ok = content != nullptr &&
                 zip_file_add(archive, member.name.c_str(), content, flags) >= 0;
            if (!ok && content != nullptr)
                zip_source_free(content);
        }
        if (!ok)
        {
            oError = "cannot add " + member.name + ": " + zip_strerror(archive);
            break;
        }
    }
    if (ok && zip_close(archive) != 0)
    {
        oError = std::string("cannot write the archive: ") + zip_strerror(archive);
        ok = false;
    }
    if (!ok)
        zip_discard(archive);
    zip_error_fini(&target.error);
    return ok;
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

bool WriteZip(const std::string& iFolder, const std::string& iBaseName,
              const std::vector<ZipMember>& iMembers, std::string& oPath, std::string& oError)
{
    oPath.clear();
    NewFile file(iFolder, "." + iBaseName + ".zip.partial");
    if (file.Descriptor() < 0)
    {
        oError = Reason("cannot create the archive in", iFolder);
        return false;
    }
    if (!Fill(file.Descriptor(), iMembers, oError))
        return false;
    if (!file.Sync())
    {
        oError = Reason("cannot write the archive to disk in", iFolder);
        return false;
    }
    // The name, never replacing an entry: a link fails when the name is taken.
    for (int round = 1; round <= 100; ++round)
    {
        const std::string path = iFolder + "/" + iBaseName +
                                 (round == 1 ? std::string() : "-" + std::to_string(round)) +
                                 ".zip";
        if (file.Link(path))
        {
            oPath = path;
            return true;
        }
        if (errno != EEXIST)
        {
            oError = Reason("cannot name the archive", path);
            return false;
        }
    }
    oError = "every name for the archive is taken in " + iFolder;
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
