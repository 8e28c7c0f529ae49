// Zip files where the build has no zip writer (the Windows build): the archive is not written,
// and the reason says so. No OS call here.
#include "WholeFiles.h"

namespace dtnhost
{

namespace
{
const char* const kReason = "this build of dtnhost has no zip writer (minizip is part of the "
                            "Linux build only)";
}

bool ZipAvailable(std::string& oReason)
{
    oReason = kReason;
    return false;
}

struct ZipStream::State
{
    std::string error = kReason;
};

ZipStream::ZipStream() : _state(new State) {}

ZipStream::~ZipStream()
{
    delete _state;
}

bool ZipStream::Open(const std::string&, const std::string&)
{
    return false;
}

bool ZipStream::AddFolder(const std::string&)
{
    return false;
}

bool ZipStream::BeginFile(const std::string&, bool, unsigned long long)
{
    return false;
}

bool ZipStream::Write(const void*, std::size_t)
{
    return false;
}

bool ZipStream::EndFile(unsigned long, unsigned long long)
{
    return false;
}

bool ZipStream::Commit(std::string& oPath)
{
    oPath.clear();
    return false;
}

const std::string& ZipStream::Error() const
{
    return _state->error;
}

} // namespace dtnhost
