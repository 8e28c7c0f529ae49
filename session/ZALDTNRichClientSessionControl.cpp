// Control of the client session: the local-save and exit commands, the end of the client's own
// process, and the relaunch through the relaunch batch of the client's environment.
#include "ZALDTNRichClientSessionServices.h"

#include "VEMApplicationFrame.h"
#include "VEMProcess.h"
#include "VEMString.h"
#include "ZALDTNCommonBasicServices.h"
#include "ZALDTNCommonConfigurationServices.h"
#include "ZALDTNDebugTool.h"
#include "ZALDTNRichClientGuard.h"

namespace
{

// S_OK when a header is registered under the name and its command was started, else E_FAIL.
HRESULT RunCommandByName(const char* iCommandName)
{
    const VEMString commandName(iCommandName);
    // The platform owns the header: nothing to release.
    VEMCommandHeader* pHeader = VEMCommandHeader::GetHeaderFromList(commandName, 1);
    HRESULT hr = E_FAIL;
    if (pHeader != nullptr && pHeader->LaunchCommand() != nullptr)
        hr = S_OK;
    pHeader = nullptr;
    return hr;
}

} // namespace

HRESULT ZALDTNRichClientSessionServices::LaunchExit()
try
{
    const VEMUnicodeString serviceName("ZALDTNRichClientSessionServices::LaunchExit");
    ZALDbgIn(serviceName);

    const HRESULT hr = RunCommandByName("FileExit");

    ZALDbgOutWithHRESULT(serviceName, hr);
    return hr;
}
catch (...)
{
    return ZALDTNCaughtResult("ZALDTNRichClientSessionServices::LaunchExit");
}

HRESULT ZALDTNRichClientSessionServices::LaunchLocalSave()
try
{
    const VEMUnicodeString serviceName("ZALDTNRichClientSessionServices::LaunchLocalSave");
    ZALDbgIn(serviceName);

    const HRESULT hr = RunCommandByName("VEMBusTempoSave");
    if (SUCCEEDED(hr))
        ZALDbgDump("   LocalSave works");

    ZALDbgOutWithHRESULT(serviceName, hr);
    return hr;
}
catch (...)
{
    return ZALDTNCaughtResult("ZALDTNRichClientSessionServices::LaunchLocalSave");
}

HRESULT ZALDTNRichClientSessionServices::CloseATLANTIXSession()
try
{
    const VEMUnicodeString serviceName("ZALDTNRichClientSessionServices::CloseATLANTIXSession");
    ZALDbgIn(serviceName);

    // The process is ended only once the exit command has started.
    HRESULT hr = LaunchExit();
    if (SUCCEEDED(hr))
    {
        const int processId = VEMGetProcessId();
        // When the kill takes effect, the client ends in this call.
        hr = ZALDTNCommonBasicServices::KillProcessFromID(processId);
    }

    ZALDbgOutWithHRESULT(serviceName, hr);
    return hr;
}
catch (...)
{
    return ZALDTNCaughtResult("ZALDTNRichClientSessionServices::CloseATLANTIXSession");
}

HRESULT ZALDTNRichClientSessionServices::RelaunchSession()
try
{
    const VEMUnicodeString serviceName("ZALDTNRichClientSessionServices::RelaunchSession");
    ZALDbgIn(serviceName);

    // Without the temp folder there is no relaunch batch: nothing is saved or closed.
    VEMUnicodeString tempFolder;
    HRESULT hr = ZALDTNCommonBasicServices::GetTempFolderPath(tempFolder);
    // An empty one would name a batch at the root of the disk. A failed one shows in the exit
    // trace's code alone.
    if (SUCCEEDED(hr) && tempFolder.IsEmpty())
    {
        ZALDbgDumpError(serviceName + " >>> The temp folder is unknown: no relaunch");
        hr = E_FAIL;
    }
    if (FAILED(hr))
    {
        ZALDbgOutWithHRESULT(serviceName, hr);
        return hr;
    }

    // A failed save does not stop the relaunch.
    LaunchLocalSave();

    VEMUnicodeString environmentName;
    hr = ZALDTNCommonConfigurationServices::GetEnvironmentFileName(environmentName);
    if (SUCCEEDED(hr))
    {
        // The default environment's relaunch batch carries the troubleshooting environment's name.
        if (environmentName == "HarboDefaultEnvironment")
            environmentName = "DiagnostronEnv";
        const VEMUnicodeString batchPath =
            tempFolder + "\\LaunchTroubleshootingSession_" + environmentName + ".bat";
        // Started detached, so that it runs on after the client has ended.
        ZALDTNCommonBasicServices::LaunchBatch(batchPath, 0);
    }

    // The session is closed whether or not the batch was started.
    CloseATLANTIXSession();

    ZALDbgOutWithHRESULT(serviceName, hr);
    return hr;
}
catch (...)
{
    return ZALDTNCaughtResult("ZALDTNRichClientSessionServices::RelaunchSession");
}
