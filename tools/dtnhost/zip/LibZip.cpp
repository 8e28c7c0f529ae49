// Zip files through libzip, where the build has it: no OS call here. libzip writes into a
// source of ours on the OS layer's new whole file (OSWholeFiles.h), which takes its name once
// whole and on disk.
#include "WholeFiles.h"

#include "OSFailures.h"
#include "OSWholeFiles.h"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace dtnhost
{
namespace
{

// Where libzip's output goes: a new whole file, being written.
struct Target
{
    dtn::os::NewWholeFile* file = nullptr;
    zip_error_t error;
};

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
        // The file is the caller's: it names it, or drops it, after zip_close.
        return 0;
    case ZIP_SOURCE_WRITE:
        if (!target.file->Write(static_cast<const char*>(ioData), iLength))
        {
            zip_error_set(&target.error, ZIP_ER_WRITE, EIO);
            return -1;
        }
        return static_cast<zip_int64_t>(iLength);
    case ZIP_SOURCE_TELL_WRITE:
    {
        const long long at = target.file->Tell();
        if (at < 0)
            zip_error_set(&target.error, ZIP_ER_TELL, EIO);
        return at;
    }
    case ZIP_SOURCE_SEEK_WRITE:
    {
        const zip_source_args_seek_t* seek =
            ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, ioData, iLength, &target.error);
        if (seek == nullptr)
            return -1;
        if (!target.file->Seek(seek->offset, seek->whence))
        {
            zip_error_set(&target.error, ZIP_ER_SEEK, EIO);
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

// libzip writes every member into the file; false and why when it could not.
bool Fill(dtn::os::NewWholeFile& ioFile, const std::vector<ZipMember>& iMembers,
          std::string& oError)
{
    Target target;
    target.file = &ioFile;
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

bool WriteZip(const std::string& iFolder, const std::string& iBaseName,
              const std::vector<ZipMember>& iMembers, std::string& oPath, std::string& oError)
{
    oPath.clear();
    dtn::os::NewWholeFile file;
    if (!file.Create(iFolder, iBaseName + ".zip"))
    {
        oError = dtn::os::LastFailure();
        return false;
    }
    if (!Fill(file, iMembers, oError))
        return false;
    if (!file.Sync())
    {
        oError = dtn::os::LastFailure();
        return false;
    }
    // The name, never replacing an entry: naming fails when the name is taken.
    for (int round = 1; round <= 100; ++round)
    {
        const std::string name =
            iBaseName + (round == 1 ? std::string() : "-" + std::to_string(round)) + ".zip";
        if (file.Publish(name))
        {
            oPath = iFolder + "/" + name;
            return true;
        }
        if (dtn::os::LastCondition() != dtn::os::Condition::AlreadyExists)
        {
            oError = dtn::os::LastFailure();
            return false;
        }
    }
    oError = "every name for the archive is taken in " + iFolder;
    return false;
}

} // namespace dtnhost
