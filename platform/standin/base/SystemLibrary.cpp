// The host platform's system library: environment, paths, process id.
#include "BaseControl.h"
#include "OSEnvironment.h"
#include "OSProcesses.h"
#include "VEMEnvironment.h"
#include "VEMPath.h"
#include "VEMProcess.h"
#include "ZALDTNDebugTool.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace
{

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// Copies the text into the buffer when it fits with its null; else leaves the buffer empty.
bool CopyToBuffer(const std::string& text, char (&oBuffer)[VEM_MAX_PATH])
{
    oBuffer[0] = '\0';
    if (text.size() >= static_cast<size_t>(VEM_MAX_PATH))
        return false;
    std::memcpy(oBuffer, text.c_str(), text.size() + 1);
    return true;
}

} // namespace

const char* VEMGetEnv(const char* iName)
{
    if (iName == nullptr || *iName == '\0')
        return nullptr;
    // The values read are kept here, one per name, so that the text outlives the call; a
    // value is replaced only when the variable has changed.
    static std::mutex mutex;
    static std::map<std::string, std::string> values;
    std::string value;
    if (!dtn::os::GetVariable(iName, value))
        return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    std::string& kept = values[iName];
    if (kept != value)
        kept = value;
    return kept.c_str();
}

int VEMMakePath(const char* iDirectory, const char* iName, char (&oPath)[VEM_MAX_PATH])
{
    oPath[0] = '\0';
    // An empty directory would turn the name into a path relative to the current folder.
    if (iDirectory == nullptr || iName == nullptr || *iDirectory == '\0')
        return 1;
    std::string path = iDirectory;
    const bool directoryEnds = IsSeparator(path.back());
    const bool nameBegins = IsSeparator(iName[0]);
    if (directoryEnds && nameBegins)
        path.pop_back();
    else if (!directoryEnds && !nameBegins && *iName != '\0')
        path += '\\';
    path += iName;
    return CopyToBuffer(path, oPath) ? 0 : 1;
}

int VEMSplitPath(const char* iPath, char (&oDirectory)[VEM_MAX_PATH],
                 char (&oFileName)[VEM_MAX_PATH])
{
    oDirectory[0] = '\0';
    oFileName[0] = '\0';
    if (iPath == nullptr)
        return 1;
    const std::string path = iPath;
    const size_t at = path.find_last_of("\\/");
    const std::string directory = at == std::string::npos ? std::string() : path.substr(0, at);
    const std::string name = at == std::string::npos ? path : path.substr(at + 1);
    if (!CopyToBuffer(directory, oDirectory) || !CopyToBuffer(name, oFileName))
    {
        oDirectory[0] = '\0';
        oFileName[0] = '\0';
        return 1;
    }
    return 0;
}

int VEMGetProcessId()
{
    return dtn::os::CurrentProcessId();
}

// ---- directory listing

#include "ForcedCall.h"
#include "OSFiles.h"

#include <memory>

VEMLibStatus VEMOpenDirectory(const VEMUnicodeString& iFolder, _VEMDirectory* ioDirectory)
{
    const dtn::standin::ForcedCall call("VEMOpenDirectory");
    if (ioDirectory == nullptr)
        return -1;
    ioDirectory->_listing = nullptr;
    if (call.Status())
        return -1;
    std::unique_ptr<dtn::os::FolderListing> listing(new dtn::os::FolderListing);
    if (!listing->Open(iFolder.ConvertToChar()))
        return -1;
    ioDirectory->_listing = listing.release();
    return 0;
}

VEMLibStatus VEMReadDirectory(_VEMDirectory* ioDirectory, char (&oName)[VEM_MAX_PATH],
                              int* oEndOfListing)
{
    oName[0] = '\0';
    if (oEndOfListing == nullptr)
        return -1;
    *oEndOfListing = 1;
    if (ioDirectory == nullptr || ioDirectory->_listing == nullptr)
        return -1;
    auto* listing = static_cast<dtn::os::FolderListing*>(ioDirectory->_listing);
    std::string name;
    if (!listing->Next(name))
        return 0;
    if (!CopyToBuffer(name, oName))
        return -1;
    *oEndOfListing = 0;
    return 0;
}

VEMLibStatus VEMCloseDirectory(_VEMDirectory* ioDirectory)
{
    if (ioDirectory == nullptr || ioDirectory->_listing == nullptr)
        return -1;
    auto* listing = static_cast<dtn::os::FolderListing*>(ioDirectory->_listing);
    const bool closed = listing->Close();
    delete listing;
    ioDirectory->_listing = nullptr;
    // Taken once the listing is gone, a forced result too: the call may fail to allocate, and
    // the listing must not outlive the close.
    const dtn::standin::ForcedCall call("VEMCloseDirectory");
    if (call.Status())
        return -1;
    return closed ? 0 : -1;
}

// ---- processes

namespace
{
std::atomic<void (*)(int)> gProcessStarted{nullptr};
} // namespace

void dtn::standin::OnProcessStarted(void (*hook)(int processId))
{
    gProcessStarted = hook;
}

int VEMStartProcess(const char* iExecutable, const char* const* iArgv, int, int* oProcessId,
                    int* oExitCode)
{
    const dtn::standin::ForcedCall call("VEMStartProcess");
    if (oProcessId != nullptr)
        *oProcessId = 0;
    if (oExitCode != nullptr)
        *oExitCode = 0;
    if (iExecutable == nullptr || *iExecutable == '\0' || iArgv == nullptr)
        return 1;
    if (const std::optional<int> forced = call.Status())
        return *forced;
    std::vector<std::string> args;
    for (const char* const* arg = iArgv; *arg != nullptr; ++arg)
        args.emplace_back(*arg);
    if (args.empty())
        args.emplace_back(iExecutable);
    // A program given by its path may arrive in Windows form.
    dtn::os::ClearLastFailure();
    const int id = dtn::os::StartProgram(dtn::os::NativePath(iExecutable), args);
    if (id <= 0)
    {
        // Why, in words: the arguments stay out of the line, they may carry credentials.
        if (!dtn::os::LastFailure().empty())
            ZALDbgDumpError(("VEMStartProcess: " + dtn::os::LastFailure()).c_str());
        return 1;
    }
    if (void (*hook)(int) = gProcessStarted.load())
        hook(id);
    if (oProcessId != nullptr)
        *oProcessId = id;
    return 0;
}

int BRHSysProcessStopByName(const VEMUnicodeString& iExecutableName)
{
    const dtn::standin::ForcedCall call("BRHSysProcessStopByName");
    if (const std::optional<HRESULT> failure = call.Failure())
        return *failure;
    if (iExecutableName.IsEmpty())
        return -1;
    return dtn::os::StopProcessesByName(iExecutableName.ConvertToChar()) < 0 ? -1 : 0;
}
