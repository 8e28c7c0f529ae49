// Start of the troubleshooting tool: the credentials of the current server connection, and the
// launch of the tool as the client's parallel process, in normal or trial mode.
#include "ZALDTNRichClientStartProcessServices.h"

#include "VEMCookie.h"
#include "VEMEnvironment.h"
#include "VEMLists.h"
#include "VEMPLMConnection.h"
#include "VEMProcess.h"
#include "VEMString.h"
#include "WebLogonPanel.h"
#include "ZALDTNCommonBasicServices.h"
#include "ZALDTNCommonConfigurationServices.h"
#include "ZALDTNDebugTool.h"
#include "ZALDTNRichClientGuard.h"
#include "ZALDTNRichClientSessionServices.h"

#include <cstring>

namespace
{

// These counts size the argument arrays below and bound their loops, so they have to change
// together with the lists. A count that is too small does not compile; one that is too large adds
// default-constructed texts at the end.
constexpr int kNormalArgumentCount = 13;
constexpr int kTrialArgumentCount = 10;

// protocol "://" server name ":" port "/" URI, nothing else inserted.
VEMString BuildServerUrl(const VEMString& iProtocol, const VEMString& iServerName,
                         const VEMString& iPort, const VEMString& iURI)
{
    // With the four "?" defaults of StartParallelProcess this gives "?://?:?/?". The separators
    // are added even around empty parts.
    return iProtocol + "://" + iServerName + ":" + iPort + "/" + iURI;
}

VEMString ToVEMString(const VEMUnicodeString& iText)
{
    return VEMString(iText.ConvertToChar());
}

// Keeps a text that may contain blanks together as one argument. Quotes are added at the two ends
// and nothing inside the text is changed.
VEMString Quoted(const VEMString& iText)
{
    return "\"" + iText + "\"";
}

// Trial mode reports these failures as information lines, normal mode as errors.
void TraceFailure(bool iTrialMode, const char* iText)
{
    if (iTrialMode)
        ZALDbgDump(iText);
    else
        ZALDbgDumpError(iText);
}

// The two credential steps of the same shape: the query into the out text, its label line, and
// an error line when the text is empty; the result is the query's.
HRESULT ReadConnectionText(const char* iServiceName, HRESULT (*iQuery)(VEMUnicodeString&),
                           const char* iLabel, const char* iEmptyLine, VEMUnicodeString& oText)
{
    const VEMUnicodeString serviceName(iServiceName);
    ZALDbgIn(serviceName);

    const HRESULT hr = iQuery(oText);
    ZALDbgDump(VEMUnicodeString(iLabel) + oText);
    // An empty text costs a trace line but does not change the result, so a caller can receive
    // success together with an empty text.
    if (oText.IsEmpty())
        ZALDbgDump(iEmptyLine);

    ZALDbgOutWithHRESULT(serviceName, hr);
    return hr;
}

} // namespace

// Stops an old tool, gathers the process identifier, connection parameters, ticket, cookie, user
// name and security context, then starts the tool with them. Gathering is tolerant: a value that
// cannot be read is traced and replaced by a default, and the launch is still tried. Apart from a
// caught exception, the result is a failure only when the launch itself fails.
HRESULT ZALDTNRichClientStartProcessServices::StartParallelProcess(VEMUnicodeString iProcessName)
try
{
    const VEMUnicodeString serviceName(
        "ZALDTNRichClientStartProcessServices::StartParallelProcess");
    ZALDbgIn(serviceName);

    // A failed or empty temp folder gives no output root.
    VEMUnicodeString tempFolder;
    // Failure and emptiness are folded into one case, the empty text, which is tested before
    // InitialData.txt is written.
    if (FAILED(ZALDTNCommonBasicServices::GetTempFolderPath(tempFolder)))
        tempFolder = "";

    // A tool left from an earlier recording goes first; if that fails, nothing is read.
    HRESULT gate = BRHSysProcessStopByName("ZALCapturonParallelProcess.exe");

    // The presence of the variable selects trial mode; its value is not looked at.
    const bool trialMode = VEMGetEnv("cPocDTNActivated") != nullptr;
    if (trialMode)
        ZALDbgDump("POC DTN Activated");

    // The client's process identifier: the caller itself for an empty name.
    VEMString processId;
    // gate is kept apart from the returned result. When it fails, the identifier stays empty and
    // the connection defaults stay "?", but the ticket, the credentials and the launch below still
    // go ahead.
    if (SUCCEEDED(gate))
    {
        if (iProcessName.IsEmpty())
        {
            processId.Append(VEMGetProcessId());
        }
        else
        {
            VEMListValVEMULONG32 processIds;
            gate = ZALDTNCommonBasicServices::GetProcessIDsFromName(iProcessName, processIds);
            // The list counts from 1. If several processes carry the name, the first in the list
            // is taken; if none does, the identifier stays empty. A failure of the lookup also
            // closes the gate for the connection parameters below.
            if (processIds.Size() >= 1)
                processId.Append(static_cast<unsigned int>(processIds[1]));
        }
    }
    if (!trialMode)
        ZALDbgDump(VEMUnicodeString("   -> sCurrentProcessIdAsString ") +
                   processId.CastToCharPtr());

    // The "?" defaults hold the places of values that could not be read, so that the values after
    // them keep their position for the tool.
    VEMString protocol("?"), serverName("?"), port("?"), uri("?");
    if (SUCCEEDED(gate))
    {
        // Read into separate texts because a failed query can leave some of them filled: the four
        // values are replaced together or not at all.
        VEMUnicodeString readProtocol, readServerName, readPort, readURI;
        if (SUCCEEDED(ZALDTNRichClientSessionServices::GetConnectionParameters(
                readProtocol, readServerName, readPort, readURI)))
        {
            protocol = ToVEMString(readProtocol);
            serverName = ToVEMString(readServerName);
            port = ToVEMString(readPort);
            uri = ToVEMString(readURI);
        }
        else if (trialMode)
        {
            ZALDbgDump("   --> ERROR: Unable to get the connection parameters");
        }
        else
        {
            ZALDbgDumpError("   --> Unable to get the connection parameters");
        }
    }
    if (!trialMode)
    {
        ZALDbgDump(VEMUnicodeString("   -> sServerProtocolAsString ") + protocol.CastToCharPtr());
        ZALDbgDump(VEMUnicodeString("   -> sServerNameAsString ") + serverName.CastToCharPtr());
        ZALDbgDump(VEMUnicodeString("   -> sServerPortAsString ") + port.CastToCharPtr());
        ZALDbgDump(VEMUnicodeString("   -> sServerURIAsString ") + uri.CastToCharPtr());
    }

    const VEMString serverUrl = BuildServerUrl(protocol, serverName, port, uri);
    // From here on hr stands for the launch. The credential steps do not write their failures into
    // it.
    HRESULT hr = S_OK;
    {
        WebLogonPanel logonPanel(true);
        ZALDbgDump(VEMUnicodeString("   --> Service from which to retrieve a transient ticket   ") +
                   serverUrl.CastToCharPtr());

        // The ticket, as the cookie below, is never traced.
        VEMUnicodeString ticket("DummyTransientTicket");
        // The ticket is asked for even when the URL was built from the defaults. If the call fails
        // without writing to the text, the dummy value fills the ticket's place in the arguments.
        hr = logonPanel.GetTransientCASTGC(VEMUnicodeString(serverUrl.CastToCharPtr()), ticket,
                                           VEMUnicodeString());
        if (FAILED(hr))
        {
            ZALDbgDumpError("   --> ERROR : Transient ticket cannot be retrieved ");
            // A missing ticket does not prevent the launch, so its failure is dropped after the
            // trace line.
            hr = S_OK;
        }
        else if (trialMode)
        {
            ZALDbgDump("   --> Transient ticket correctly retrieved ");
        }
        if (!trialMode)
            ZALDbgDump("   -> oUrlToValidateTransientCASTGC ");

        // The texts as the steps left them go into InitialData.txt; the values passed on keep
        // their default when a step failed.
        VEMUnicodeString cookieText;
        VEMString cookie("?");
        // Success can come with an empty text, when the store has no session cookie or no jar
        // text. The cookie is then empty rather than "?", and normal mode passes it as a bare pair
        // of quotes.
        if (SUCCEEDED(GetConnectionCookie(cookieText)))
            cookie = ToVEMString(cookieText);
        else
            TraceFailure(trialMode, "   --> ERROR: Unable to get the connection cookie");
        if (!trialMode)
            ZALDbgDump("   -> sCookieAsString ");

        VEMUnicodeString userNameText;
        VEMString userName("?");
        if (SUCCEEDED(GetPLMUserName(userNameText)))
            userName = ToVEMString(userNameText);
        else
            TraceFailure(trialMode, "   --> ERROR: Unable to get the PLM User name");

        VEMUnicodeString securityContextText;
        VEMString securityContext("?");
        if (SUCCEEDED(GetSecurityContext(securityContextText)))
        {
            // Quoted here, not in the argument list, so the "?" default goes out without quotes.
            securityContext = Quoted(ToVEMString(securityContextText));
        }
        else
        {
            TraceFailure(trialMode, "   --> ERROR: Unable to get the Security Context");
            // Cleared by hand because GetSecurityContext passes on whatever its query wrote, even
            // on failure. GetConnectionCookie empties its text at the start, so the cookie branch
            // above needs no such line.
            securityContextText = "";
        }
        if (!trialMode)
            ZALDbgDump(VEMUnicodeString("   -> sSecurityContext ") +
                       securityContext.CastToCharPtr());

        VEMString startExe, dirEnv, envFile;
        if (trialMode)
        {
            // The tool reads the credentials from this file rather than from its command line.
            // Without a temp folder there is no output root: the path would name a folder at
            // the root of the disk, so the file is not written.
            VEMListValVEMUnicodeString initialData;
            // Names and values alternate in this list: a name entry is followed directly by its
            // value, which may be empty.
            initialData.Append("SecurityContext");
            initialData.Append(securityContextText);
            initialData.Append("Cookie");
            initialData.Append(cookieText);
            if (!tempFolder.IsEmpty())
                ZALDTNCommonBasicServices::WriteInFile(
                    tempFolder + "\\DiagnostronInformation\\InitialData.txt", initialData);
            else
                ZALDbgDumpError("   --> ERROR: The temp folder is unknown: InitialData.txt is not "
                                "written");

            ZALDbgDump("POC DTN Activated");
            startExe = VEMGetEnv("cPocDTNStartExe");
            dirEnv = VEMGetEnv("cPocDTNDirenv");
            envFile = VEMGetEnv("cPocDTNEnvFile");
            ZALDbgDump(VEMUnicodeString("--- sVEMStartExe ") + startExe.CastToCharPtr());
            ZALDbgDump(VEMUnicodeString("--- sDirEnvValue ") + dirEnv.CastToCharPtr());
            ZALDbgDump(VEMUnicodeString("--- sEnvValue ") + envFile.CastToCharPtr());

            // The real texts went into the file list from cookieText and securityContextText; only
            // the command-line copies are replaced. The word keeps both places in the object text
            // filled, and it removes the inner quotes of the security context, which would
            // otherwise sit inside the quotes put around the whole object text.
            cookie = "Dummy";
            securityContext = "Dummy";
        }

        VEMString batchFlag("0"), configurationFile, cloudFlag("0");
        const auto readBatch = [&]()
        {
            // The custom configuration file is looked up in batch mode alone. Without one the text
            // stays empty, which shifts no other value because it comes last in both argument
            // lists.
            if (ZALDTNCommonBasicServices::GetIsZALCapturonBatch())
            {
                batchFlag = "1";
                VEMUnicodeString customFile;
                ZALDTNCommonConfigurationServices::GetCustomCapturonConfigurationFilePath(
                    customFile);
                if (!customFile.IsEmpty())
                    configurationFile = ToVEMString(customFile);
            }
        };
        const auto readCloud = [&]()
        {
            // The result is not examined; the flag decides. IsServerInCloud sets it to 1 before
            // its first query, so a connection that cannot be reached is passed on as "1", while a
            // failed tenant query gives "0".
            unsigned char inCloud = 0;
            ZALDTNRichClientSessionServices::IsServerInCloud(inCloud);
            cloudFlag = inCloud != 0 ? "1" : "0";
        };
        // Both modes fill the same flags. The order differs, and with it the order in which the
        // steps' trace lines appear.
        if (trialMode)
        {
            readBatch();
            readCloud();
        }
        else
        {
            readCloud();
            ZALDbgDump(VEMUnicodeString("   -> sIsServerInCloud ") + cloudFlag.CastToCharPtr());
            readBatch();
        }

        const VEMString ticketText = ToVEMString(ticket);
        // Zero means started. The initial 1 counts as a failure until the start call replaces it.
        int started = 1;
        int startedId = 0;
        int startedCode = 0;
        if (trialMode)
        {
            // Trial mode packs twelve values into a single argument, separated by blanks. They
            // stand in the same order as entries 1 to 12 of the normal list below, so a value
            // added or moved in one has to be added or moved in the other.
            const VEMString objectText =
                Quoted(processId + " " + protocol + " " + serverName + " " + port + " " + uri +
                       " " + cookie + " " + userName + " " + ticketText + " " + securityContext +
                       " " + batchFlag + " " + cloudFlag + " " + configurationFile);
            // args owns the texts and argv merely points into them, so args must stay alive and
            // unchanged until the start call has returned.
            const VEMString args[kTrialArgumentCount] = {
                startExe, "-run", "Diagnostron.exe", "-object",  objectText, "-direnv",
                dirEnv,   "-env", envFile,           "-nowindow"};
            // The extra element is never filled by the loop and stays null, which marks the end of
            // the list: entries 0 to 9 are arguments, entry 10 is the end.
            const char* argv[kTrialArgumentCount + 1] = {};
            // The loop hides an entry by its position. If the list is reordered, the 4 below has
            // to follow objectText, or the ticket would appear in the trace.
            for (int i = 0; i < kTrialArgumentCount; ++i)
            {
                argv[i] = args[i].CastToCharPtr();
                // The object text carries the ticket.
                const char* shown = i == 4 ? "" : argv[i];
                ZALDbgDump(
                    VEMUnicodeString(
                        " ZALDTNRichClientStartProcessServices::StartParallelProcess  args : ") +
                    shown);
            }
            started = VEMStartProcess(startExe.CastToCharPtr(), argv, 0, &startedId, &startedCode);
        }
        else
        {
            // The cookie is quoted here, while the security context already carries its quotes
            // from the step that read it. Entry 0 is the program's own name, so the values start
            // at entry 1.
            const VEMString args[kNormalArgumentCount] = {
                "Diagnostron.exe", processId, protocol,   serverName,      port,      uri,
                Quoted(cookie),    userName,  ticketText, securityContext, batchFlag, cloudFlag,
                configurationFile};
            const char* argv[kNormalArgumentCount + 1] = {};
            // The hidden positions 6 and 8 are tied to the order of the list above and must move
            // with the cookie and the ticket.
            for (int i = 0; i < kNormalArgumentCount; ++i)
            {
                argv[i] = args[i].CastToCharPtr();
                // Entry 6 is the cookie and entry 8 the ticket.
                const char* shown = i == 6 || i == 8 ? "" : argv[i];
                ZALDbgDump(VEMUnicodeString("   args : ") + shown);
            }
            started = VEMStartProcess("Diagnostron.exe", argv, 0, &startedId, &startedCode);
        }

        if (started == 0)
        {
            ZALDbgDump("   --> Parallel process started");
        }
        else
        {
            ZALDbgDump("   --> ERROR: Unable to launch the parallel process");
            // The one place where the steps above turn the result into a failure.
            hr = E_FAIL;
        }
    }

    ZALDbgOutWithHRESULT(serviceName, hr);
    return hr;
}
catch (...)
{
    return ZALDTNCaughtResult("ZALDTNRichClientStartProcessServices::StartParallelProcess");
}

// Works in two lookups: the session cookie of the server URL shows that a session exists, then the
// cookie jar of a deeper URL supplies the text that is returned. The result is that of the
// connection query or, once that succeeded, of the session cookie lookup. A jar that is missing or
// cannot be converted therefore gives success with an empty text.
HRESULT ZALDTNRichClientStartProcessServices::GetConnectionCookie(VEMUnicodeString& oCookie)
try
{
    const VEMUnicodeString serviceName("ZALDTNRichClientStartProcessServices::GetConnectionCookie");
    ZALDbgIn(serviceName);
    // Emptied first, so that each path that stops early returns an empty text rather than the
    // caller's old one.
    oCookie = "";

    VEMUnicodeString protocol, serverName, port, uri;
    HRESULT hr =
        ZALDTNRichClientSessionServices::GetConnectionParameters(protocol, serverName, port, uri);
    if (FAILED(hr))
    {
        ZALDbgDump("   --> ERROR: Unable to get the connection information");
    }
    else
    {
        const VEMString serverUrl = BuildServerUrl(ToVEMString(protocol), ToVEMString(serverName),
                                                   ToVEMString(port), ToVEMString(uri));
        // Only the presence of the session cookie matters; its text is not used. The store
        // keeps owning the texts it hands out.
        char* sessionCookie = nullptr;
        hr = VEMSysGetCookie(serverUrl.CastToCharPtr(), "JSESSIONID", &sessionCookie,
                             VEMCookieByName);
        // A null cookie under a success code also ends here. hr is left alone, so the caller then
        // sees success and an empty text.
        if (FAILED(hr) || sessionCookie == nullptr)
        {
            ZALDbgDump("   --> ERROR: Unable to get the cookie information");
        }
        else
        {
            // The jar is asked for at the server URL followed by
            // "/resources/support/level/jar/json". The server URL already ends in the URI, so this
            // path comes after it.
            const VEMString jarUrl = serverUrl + "/" + "resources" + "/" + "support" + "/" +
                                     "level" + "/" + "jar" + "/" + "json";
            char* jarText = nullptr;
            // No cookie name is passed in this form. The result is not kept: the pointer, null
            // until the call sets it, tells whether there is a text.
            VEMSysGetCookie(jarUrl.CastToCharPtr(), nullptr, &jarText, VEMCookieJar);
            if (jarText != nullptr)
            {
                // Converted into a local text first, so a failed conversion cannot leave part of a
                // cookie in oCookie. A non-zero return counts as the failure.
                VEMUnicodeString converted;
                if (converted.BuildFromUTF8(jarText, std::strlen(jarText)) != 0)
                    ZALDbgDump("   --> ERROR: Unable to build the cookie information");
                else
                    oCookie = converted;
            }
        }
    }

    ZALDbgOutWithHRESULT(serviceName, hr);
    return hr;
}
catch (...)
{
    return ZALDTNCaughtResult("ZALDTNRichClientStartProcessServices::GetConnectionCookie");
}

// Hands the user query and its trace texts to ReadConnectionText, which has no handler of its own:
// an exception from the query is caught here and reported under this method's name.
HRESULT ZALDTNRichClientStartProcessServices::GetPLMUserName(VEMUnicodeString& oUserName)
try
{
    return ReadConnectionText("ZALDTNRichClientStartProcessServices::GetPLMUserName",
                              VEMNXDNavConnectionServices::GetCurrentUserId,
                              "PLM User Name : ", "   --> ERROR: Cannot find the PLM User Name",
                              oUserName);
}
catch (...)
{
    return ZALDTNCaughtResult("ZALDTNRichClientStartProcessServices::GetPLMUserName");
}

// Differs from GetPLMUserName in the query and the texts alone. The security context is returned
// without quotes; StartParallelProcess adds them for the command line and writes the plain text to
// the file.
HRESULT ZALDTNRichClientStartProcessServices::GetSecurityContext(VEMUnicodeString& oSecurityContext)
try
{
    return ReadConnectionText(
        "ZALDTNRichClientStartProcessServices::GetSecurityContext",
        VEMNXDNavConnectionServices::GetCurrentSecurityContext,
        "Security Context : ", "   --> ERROR: Cannot find the Security Context", oSecurityContext);
}
catch (...)
{
    return ZALDTNCaughtResult("ZALDTNRichClientStartProcessServices::GetSecurityContext");
}
