// The stand-in's state: the active profile, the forced results and the calls counted.
#include "StandIn.h"
#include "HostProfile.h"

#include "OSEnvironment.h"
#include "OSFiles.h"
#include "OSSystemCalls.h"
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
    std::atomic<bool> profileSet{false};
    std::once_flag fromEnvironment;
};

State& TheState()
{
    static State* state = new State; // never destroyed: used until the process ends
    return *state;
}

bool IsSystemCall(const std::string& iForced)
{
    const std::string name = iForced.substr(0, iForced.find('#'));
    for (const std::string& call : os::SystemCallNames())
        if (call == name)
            return true;
    return false;
}

// The results of a profile, each where it is taken: a system call's in the OS layer's table,
// an operation's by its ForcedCall. Every count starts again from 0.
void SetResults(const std::map<std::string, HRESULT>& iResults)
{
    std::map<std::string, HRESULT> operations;
    os::ClearSystemCallFailures();
    for (const auto& [name, result] : iResults)
        if (!IsSystemCall(name))
            operations[name] = result;
        else
            os::FailSystemCall(name, result);
    SetForcedResults(operations);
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
        SetResults(profile.results);
    }
}

// A profile named in the environment is loaded before the first forcible call takes its
// result: its [results] count from that call on.
void LoadProfileBeforeForcedCall()
{
    Profile();
}

const bool kHooked = (SetBeforeForcedCall(&LoadProfileBeforeForcedCall), true);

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
    SetResults(iProfile.results);
}

std::size_t TakeCount(const std::string& iCounter)
{
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.counters[iCounter]++;
}

void ForceResult(const std::string& iOperation, HRESULT iResult)
{
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.profile.results[iOperation] = iResult;
    if (IsSystemCall(iOperation))
        os::FailSystemCall(iOperation, iResult);
    else
        AddForcedResult(iOperation, iResult);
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
