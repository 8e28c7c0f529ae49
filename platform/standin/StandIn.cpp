// The stand-in's state: the active profile, the forced results and the calls counted.
#include "StandIn.h"

#include "OSEnvironment.h"
#include "OSFiles.h"
#include "ZALDTNDebugTool.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace dtn::standin
{
namespace
{

struct State
{
    std::mutex mutex;
    HostProfile profile;
    std::map<std::string, std::size_t> counters; // reset with each profile
    std::map<std::string, std::size_t> calls;    // of the forcible operations, likewise
    std::function<void(const std::string&, std::size_t)> observer;
    std::atomic<bool> profileSet{false};
    std::once_flag fromEnvironment;
};

State& TheState()
{
    static State* state = new State; // never destroyed: used until the process ends
    return *state;
}

// A program that sets no profile itself (a consumer of the installed library) names it in
// DTN_PROFILE; it is loaded at the first use. A profile that cannot be loaded leaves the empty
// one, and says why on standard error and in the trace.
void LoadProfileFromEnvironment(State& state)
{
    std::string path;
    if (!os::GetVariable("DTN_PROFILE", path) || path.empty())
        return;
    HostProfile profile;
    std::string error;
    if (!LoadHostProfile(path, profile, error))
    {
        std::fprintf(stderr, "DTN_PROFILE: %s\n", error.c_str());
        ZALDbgDumpError(VEMUnicodeString("DTN_PROFILE: ") + error.c_str());
        return;
    }
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.profileSet)
    {
        state.profile = profile;
        state.counters.clear();
        state.calls.clear();
    }
}

} // namespace

const HostProfile& Profile()
{
    State& state = TheState();
    if (!state.profileSet)
        std::call_once(state.fromEnvironment, LoadProfileFromEnvironment, std::ref(state));
    return state.profile;
}

void SetProfile(const HostProfile& iProfile)
{
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.profileSet = true;
    state.profile = iProfile;
    state.counters.clear();
    state.calls.clear();
}

std::size_t TakeCount(const std::string& iCounter)
{
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.counters[iCounter]++;
}

ForcedCall::ForcedCall(const char* iOperation)
{
    State& state = TheState();
    Profile(); // a profile named in the environment is loaded first: its [results] count
    const std::string operation = iOperation != nullptr ? iOperation : "";
    std::size_t number = 0;
    std::function<void(const std::string&, std::size_t)> observer;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        number = ++state.calls[operation];
        const std::map<std::string, HRESULT>& results = state.profile.results;
        auto found = results.find(operation + "#" + std::to_string(number));
        if (found == results.end())
            found = results.find(operation);
        if (found != results.end())
            _forced = found->second;
        observer = state.observer;
    }
    // Outside the lock: the observer may use the stand-in.
    if (observer)
        observer(operation, number);
}

std::optional<HRESULT> ForcedCall::Failure() const
{
    if (_forced && FAILED(*_forced))
        return _forced;
    return std::nullopt;
}

HRESULT ForcedCall::Success(HRESULT iResult) const
{
    if (FAILED(iResult))
        return iResult;
    return _forced && SUCCEEDED(*_forced) ? *_forced : iResult;
}

std::optional<int> ForcedCall::Status() const
{
    if (_forced && *_forced != 0)
        return static_cast<int>(*_forced);
    return std::nullopt;
}

std::size_t CallCount(const std::string& iOperation)
{
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto found = state.calls.find(iOperation);
    return found == state.calls.end() ? 0 : found->second;
}

void SetCallObserver(std::function<void(const std::string&, std::size_t)> iObserver)
{
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.observer = std::move(iObserver);
}

void ForceResult(const std::string& iOperation, HRESULT iResult)
{
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.profile.results[iOperation] = iResult;
}

std::string ProfilePath(const std::string& iPath)
{
    const HostProfile& profile = Profile();
    if (iPath.empty() || iPath[0] == '/' || iPath[0] == '\\' || dtn::os::IsAbsolutePath(iPath) ||
        profile.folder.empty())
        return iPath;
    return profile.folder + "/" + iPath;
}

} // namespace dtn::standin

namespace dtn
{

const std::vector<std::string>& ForcibleOperations()
{
    static const std::vector<std::string> operations = {
        // support services
        "GetTempFolderPath", "WriteInFile", "LaunchBatch", "KillProcessFromID",
        "GetProcessIDsFromName", "GetRemainingSpaceOnDisk", "WriteSlotMessage",
        "GetLimitSpaceOnDiskBeforeStopValue", "GetDumpModelMode", "GetDumpModelWithAttributesMode",
        "GetVEMARInstallationFolderPath", "GetEnvironmentFileName",
        "GetCustomCapturonConfigurationFilePath", "CopyDirectory", "CopyFileW",
        // PLM connection access
        "GetConnectionService", "GetConnectionInstance", "GetConnectionType", "GetParameters",
        "GetParameterValue", "GetCurrentUserId", "GetCurrentSecurityContext",
        "GetCurrentServerName",
        // system library and other components
        "VEMSysGetCookie", "GetTransientCASTGC", "VEMStartProcess", "BRHSysProcessStopByName",
        "VEMGetVEMARLevelInfo", "VEMOpenDirectory", "VEMReadDirectory", "VEMCloseDirectory",
        "VEMRename", "DumpRegisters", "GetHeaderFromList", "LaunchCommand"};
    return operations;
}

} // namespace dtn
