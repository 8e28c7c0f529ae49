// Whole files on Win32: no zip writer in this build; the page through the OS layer.
#include "WholeFiles.h"

#include "OSFiles.h"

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

bool WriteWholeFile(const std::string& iFolder, const std::string& iName, const std::string& iData,
                    std::string& oError)
{
    // The data is one "line" of the file: its own line breaks are part of it.
    const std::string data =
        !iData.empty() && iData.back() == '\n' ? iData.substr(0, iData.size() - 1) : iData;
    if (dtn::os::WriteTextLines(iFolder + "/" + iName, {data}, dtn::os::FileAccess::OwnerOnly))
        return true;
    oError = "cannot write " + iFolder + "/" + iName;
    return false;
}

} // namespace dtnhost
