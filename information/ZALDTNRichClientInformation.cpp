// Collection of facts about the client machine, its installation and its server connection
// into the output tree under the support temp folder.
#include "ZALDTNRichClientInformation.h"

#include "VEMEnvironment.h"
#include "VEMLevel.h"
#include "VEMLists.h"
#include "VEMPLMConnection.h"
#include "VEMPath.h"
#include "VEMRename.h"
#include "VEMString.h"
#include "ZALDTNCommonBasicServices.h"
#include "ZALDTNCommonConfigurationServices.h"
#include "ZALDTNCommonFileMgtServices.h"
#include "ZALDTNCommonOptionServices.h"
#include "ZALDTNDebugTool.h"
#include "ZALDTNRichClientGuard.h"
#include "ZALDTNRichClientSessionServices.h"

namespace
{

// Joins the directory and the name into the buffer. A path that does not fit leaves the buffer
// empty: the caller then skips the step that needed it rather than use an empty or cut path.
bool JoinPath(const char* iDirectory, const char* iName, char (&oPath)[VEM_MAX_PATH])
{
    if (VEMMakePath(iDirectory, iName, oPath) == 0)
        return true;
    ZALDbgDumpError(VEMUnicodeString("Cannot build the path from ") + iDirectory + " and " + iName);
    return false;
}

struct ReleaseName
{
    int release;
    const char* name;
};

// Rows are matched on the exact number, so the jump from 216 to 417 does no harm. A release
// without a row here gets the fallback text in its level line.
const ReleaseName kReleaseNames[] = {
    {214, "Alder"}, {215, "Birch"},   {216, "Cedar"}, {417, "Dogwood"}, {418, "Elm"}, {419, "Fir"},
    {420, "Hazel"}, {421, "Juniper"}, {422, "Larch"}, {423, "Maple"},   {424, "Oak"},
};

// Returns the name of the first row with that number: 420 gives Hazel. A number without a row,
// such as 300, gives the fallback and never null, so the caller needs no check.
const char* ReleaseNameOf(int iRelease)
{
    for (const ReleaseName& row : kReleaseNames)
    {
        if (row.release == iRelease)
            return row.name;
    }
    return "????";
}

// GetEnvironmentVariables spells this name out again in its batch lines. The two must stay equal,
// or the file made here and the one the batch appends to would differ.
const char* const kListingFileName = "AllEnvironmentVariableList.txt";

// Whether the folder holds an entry of that name: 1 yes, 0 no, -1 when it cannot be listed
// whole (it cannot be opened, or a read fails before the name was found: the entry may be one
// of those not read).
int FolderHoldsEntry(const VEMUnicodeString& iFolder, const char* iName)
{
    ZALDTNOpenListing listing;
    if (listing.Open(iFolder) == -1)
        return -1;
    int found = 0;
    int endOfListing = 0;
    while (found == 0)
    {
        char entryName[VEM_MAX_PATH];
        if (VEMReadDirectory(listing.Get(), entryName, &endOfListing) == -1)
        {
            found = -1;
            break;
        }
        if (endOfListing == 1)
            break;
        found = VEMUnicodeString(entryName) == iName ? 1 : 0;
    }
    listing.Close();
    return found;
}

// The environment batch appends its listing to a file of the EnvironmentVariables folder, which
// only the environment file copy creates. When that folder is surely missing (a folder on the
// way down from the temp folder lists without the next one), an empty listing file is written
// there, which creates the folder, and the batch appends to it. A folder that is there, or may
// be (a folder on the way cannot be listed), is left as it is: the write would replace the
// listings of earlier runs with an empty file.
HRESULT MakeListingFolder(const VEMUnicodeString& iTempFolder)
{
    // One folder name per level, from the temp folder downwards. Together they must spell the same
    // path as the literal passed to WriteInFile below, since this walk decides whether that path
    // is written.
    const char* const way[] = {"DiagnostronInformation", "Environment", "Client", "Settings",
                               "EnvironmentVariables"};
    VEMUnicodeString folder = iTempFolder;
    for (const char* name : way)
    {
        const int holds = FolderHoldsEntry(folder, name);
        if (holds == 1)
        {
            folder += "\\";
            folder += name;
            continue;
        }
        if (holds == -1)
            return S_OK;
        // Nothing can exist below the first missing level, so the walk ends here and one write
        // covers the full path. Its result is returned, and a failure keeps the batch from being
        // launched.
        VEMListValVEMString noLines;
        return ZALDTNCommonBasicServices::WriteInFile(
            iTempFolder +
                "\\DiagnostronInformation\\Environment\\Client\\Settings\\EnvironmentVariables",
            kListingFileName, noLines);
    }
    return S_OK;
}

} // namespace

// ---- driver and user information

HRESULT ZALDTNRichClientInformation::GetClientEnvironmentInformation()
try
{
    const VEMUnicodeString serviceName(
        "ZALDTNRichClientInformation::GetClientEnvironmentInformation");
    ZALDbgIn(serviceName);

    VEMUnicodeString tempFolder;
    HRESULT hr = ZALDTNCommonBasicServices::GetTempFolderPath(tempFolder);
    // An empty temp folder would put the output tree at the root of the disk. A failed one
    // shows in the exit trace's code alone.
    if (SUCCEEDED(hr) && tempFolder.IsEmpty())
    {
        ZALDbgDumpError(serviceName + " >>> The temp folder is unknown: nothing is collected");
        hr = E_FAIL;
    }
    if (SUCCEEDED(hr))
    {
        // A failing collector never stops the ones after it. The environment file copy comes
        // before the environment batch, which writes beside that copy.
        GetUserInformation(tempFolder);
        GetClientBrenholtSoftwareConfiguration(tempFolder);
        GetVEMARLevel(tempFolder);
        GetSettingFiles(tempFolder);
        GetEnvironmentFile(tempFolder);
        GetEnvironmentVariables(tempFolder);
    }

    ZALDbgOutWithHRESULT(serviceName, hr);
    // Tells only whether the temp folder was found, because the collectors' results are dropped.
    // Each collector reads its own option and collects nothing when that option is off.
    return hr;
}
catch (...)
{
    // The handler of a function-level try cannot see the function's locals, so the name is written
    // out again instead of using serviceName. The same holds for the other handlers of this class.
    return ZALDTNCaughtResult("ZALDTNRichClientInformation::GetClientEnvironmentInformation");
}

// Gathers the lines first and writes ConnectionParameters.txt once at the end. The result codes of
// the queries are not examined, so each label is added even when its query failed.
HRESULT ZALDTNRichClientInformation::GetUserInformation(VEMUnicodeString& iTempFolder)
try
{
    const VEMUnicodeString serviceName("ZALDTNRichClientInformation::GetUserInformation");
    ZALDbgIn(serviceName);

    if (ZALDTNCommonOptionServices::ConnectionParameters())
    {
        char filePath[VEM_MAX_PATH];
        const bool pathBuilt =
            JoinPath(iTempFolder.ConvertToChar(),
                     "\\DiagnostronInformation\\User\\ConnectionParameters.txt", filePath);
        const VEMUnicodeString path(filePath);

        VEMListValVEMUnicodeString lines;

        VEMUnicodeString user;
        VEMNXDNavConnectionServices::GetCurrentUserId(user);
        lines.Append(VEMUnicodeString("Name: ") + user);

        // The company is the text strictly between the first and the last ".".
        VEMUnicodeString securityContext;
        VEMNXDNavConnectionServices::GetCurrentSecurityContext(securityContext);
        // For "Role.Org1.Space" the first dot is at 4 and the last at 9, so the piece starts at 5
        // and has 9 - 4 - 1 = 4 characters: "Org1". Dots inside the company name are kept, as
        // "Role.A.B.Space" gives "A.B".
        const int first = securityContext.SearchSubString(".", 0, VEMUnicodeString::VEMSearchFirst);
        const int last = securityContext.SearchSubString(".", 0, VEMUnicodeString::VEMSearchLast);
        const VEMUnicodeString company = securityContext.SubString(first + 1, last - first - 1);
        lines.Append(VEMUnicodeString("Company: ") + company);

        VEMUnicodeString protocol, serverName, port, uri;
        ZALDTNRichClientSessionServices::GetConnectionParameters(protocol, serverName, port, uri);
        lines.Append(VEMUnicodeString("Server Protocol: ") + protocol);
        lines.Append(VEMUnicodeString("Server Name: ") + serverName);
        lines.Append(VEMUnicodeString("Server Port: ") + port);
        lines.Append(VEMUnicodeString("Server URI: ") + uri);

        lines.Append(VEMUnicodeString("Security Context: ") + securityContext);

        ZALDTNComponent<VEMIPLMCompConnectionService> pConnectionService;
        VEMPLMComponentServices::GetConnectionService(pConnectionService.Out());

        ZALDTNComponent<VEMIPLMCompConnectionInstance> pCompConnectionInstance;
        const VEMPLMRepositoryName repositoryName("PLM1");
        const VEMString selection;
        // When the service or the instance is not obtained, the steps that need it are skipped;
        // the Connection Type line is still added, from the text as constructed.
        if (pConnectionService.Get() != nullptr)
        {
            pConnectionService->GetConnectionInstance(repositoryName, selection,
                                                      pCompConnectionInstance.Out());
            pConnectionService.End();
        }

        VEMPLMRepositoryName connectionType;
        if (pCompConnectionInstance.Get() != nullptr)
            pCompConnectionInstance->GetConnectionType(connectionType);
        const VEMUnicodeString typeText(connectionType.ConvertToChar());
        lines.Append(VEMUnicodeString("Connection Type: ") + typeText);
        pCompConnectionInstance.End();

        // Without a built path the target is empty, so the gathered lines are dropped rather than
        // written to an unknown place.
        if (pathBuilt)
            ZALDTNCommonBasicServices::WriteInFile(path, lines);
    }

    ZALDbgOutWithHRESULT(serviceName, S_OK);
    return S_OK;
}
catch (...)
{
    return ZALDTNCaughtResult("ZALDTNRichClientInformation::GetUserInformation");
}

// ---- software configuration

HRESULT
ZALDTNRichClientInformation::GetClientBrenholtSoftwareConfiguration(VEMUnicodeString& iTempFolder)
try
{
    const VEMUnicodeString serviceName(
        "ZALDTNRichClientInformation::GetClientBrenholtSoftwareConfiguration");
    ZALDbgIn(serviceName);

    HRESULT hr = S_OK;
    // Copies the installation's log folder into the output tree, then adjusts the names in the
    // copy. The result is that of the folder lookup; a failed copy or rename does not show in it.
    if (ZALDTNCommonOptionServices::ClientSoftware())
    {
        VEMUnicodeString installationFolder;
        hr = ZALDTNCommonConfigurationServices::GetVEMARInstallationFolderPath(installationFolder);

        char sourcePath[VEM_MAX_PATH];
        const bool sourceBuilt =
            JoinPath(installationFolder.ConvertToChar(), "InstallData\\log", sourcePath);
        ZALDbgDump(VEMUnicodeString("Installation data source path :") + sourcePath);

        char targetPath[VEM_MAX_PATH];
        const bool targetBuilt = JoinPath(
            iTempFolder.ConvertToChar(),
            "DiagnostronInformation\\Environment\\Client\\Software\\Brenholt\\InstalledMedia",
            targetPath);
        ZALDbgDump(VEMUnicodeString("Installation data target path :") + targetPath);

        if (sourceBuilt && targetBuilt)
            ZALDTNCommonFileMgtServices::CopyDirectory(sourcePath, targetPath);

        if (SUCCEEDED(hr))
        {
            // The renaming works on the copy, so the installation keeps its own names. A named
            // variable is needed because RenameInvalidFolders takes a non-const reference, which
            // in standard C++ cannot bind to a temporary.
            VEMUnicodeString copyFolder =
                iTempFolder +
                "\\DiagnostronInformation\\Environment\\Client\\Software\\Brenholt\\InstalledMedia";
            RenameInvalidFolders(copyFolder);
        }
    }

    ZALDbgOutWithHRESULT(serviceName, hr);
    return hr;
}
catch (...)
{
    return ZALDTNCaughtResult(
        "ZALDTNRichClientInformation::GetClientBrenholtSoftwareConfiguration");
}

// Replaces each of + , ; = [ ] by an underscore in the names directly inside the folder: "A+B;1"
// becomes "A_B_1". Files and folders are treated alike, and deeper levels are not visited.
// Different names can end up equal, as "A+B" and "A=B" do.
HRESULT ZALDTNRichClientInformation::RenameInvalidFolders(VEMUnicodeString& iFolder)
try
{
    const VEMUnicodeString serviceName("ZALDTNRichClientInformation::RenameInvalidFolders");
    ZALDbgIn(serviceName);

    HRESULT hr = S_OK;
    ZALDTNOpenListing listing;
    if (listing.Open(iFolder) == -1)
    {
        hr = E_FAIL;
    }
    else
    {
        int endOfListing = 0;
        VEMUnicodeString newName;
        VEMUnicodeString oldName;
        while (endOfListing != 1)
        {
            char entryName[VEM_MAX_PATH];
            VEMReadDirectory(listing.Get(), entryName, &endOfListing);
            if (endOfListing == 1)
                break;

            newName = entryName;
            // Must be taken before the replacements below, since the rename needs the name as it
            // is on the disk.
            oldName = newName;
            newName.ReplaceAll("+", "_");
            newName.ReplaceAll(",", "_");
            newName.ReplaceAll(";", "_");
            newName.ReplaceAll("=", "_");
            newName.ReplaceAll("[", "_");
            newName.ReplaceAll("]", "_");

            // A rename that fails (the new name is taken) leaves the entry under its old name.
            const VEMUnicodeString oldPath = iFolder + "\\" + oldName;
            const VEMUnicodeString newPath = iFolder + "\\" + newName;
            VEMRename(oldPath.ConvertToChar(), newPath.ConvertToChar());
        }
        // A failed close changes the result, though the renames have already been made.
        if (listing.Close() == -1)
            hr = E_UNEXPECTED;
    }

    ZALDbgOutWithHRESULT(serviceName, hr);
    return hr;
}
catch (...)
{
    return ZALDTNCaughtResult("ZALDTNRichClientInformation::RenameInvalidFolders");
}

// Writes VEMARLevel.txt with the level and the build date, or with one error line when the level
// cannot be read. The result is therefore that of the write, not of the level query.
HRESULT ZALDTNRichClientInformation::GetVEMARLevel(VEMUnicodeString& iTempFolder)
try
{
    const VEMUnicodeString serviceName("ZALDTNRichClientInformation::GetVEMARLevel");
    ZALDbgIn(serviceName);

    HRESULT hr = S_OK;
    if (ZALDTNCommonOptionServices::ClientSoftware())
    {
        VEMListValVEMString lines;
        VEMARLevelInfo levelInfo;
        if (VEMGetVEMARLevelInfo(&levelInfo) != 0)
        {
            ZALDTNCommonBasicServices::StoreLine(lines, "Error while getting VEMARLevelInfo");
        }
        else
        {
            VEMUnicodeString version;
            version.BuildFromNum(levelInfo.version, "%d");
            VEMUnicodeString servicePack;
            servicePack.BuildFromNum(levelInfo.servicePack, "%d");
            const VEMUnicodeString releaseName(ReleaseNameOf(levelInfo.release));
            const VEMUnicodeString buildDate(levelInfo.buildDate);

            VEMUnicodeString levelLine;
            // The text has two forms, split at release 215. Release 214 with version 5 and service
            // pack 3 gives "VEMAR Level is: V5RAlder T3"; release 215 with service pack 2 gives
            // "VEMAR Level is: ATLANTIX RBirch HF2". The version number appears in the older form
            // only.
            if (levelInfo.release < 215)
                levelLine = VEMUnicodeString("VEMAR Level is: V") + version + "R" + releaseName +
                            " T" + servicePack;
            else
                levelLine = VEMUnicodeString("VEMAR Level is: ATLANTIX R") + releaseName + " HF" +
                            servicePack;
            const VEMUnicodeString dateLine =
                VEMUnicodeString("BuildDate for VEMAR is: ") + buildDate;

            ZALDTNCommonBasicServices::StoreLine(lines, levelLine.ConvertToChar());
            ZALDTNCommonBasicServices::StoreLine(lines, dateLine.ConvertToChar());
        }

        const VEMUnicodeString folder =
            iTempFolder + "\\DiagnostronInformation\\Environment\\Client\\Software\\Brenholt";
        hr = ZALDTNCommonBasicServices::WriteInFile(folder, "VEMARLevel.txt", lines);
    }

    ZALDbgOutWithHRESULT(serviceName, hr);
    return hr;
}
catch (...)
{
    return ZALDTNCaughtResult("ZALDTNRichClientInformation::GetVEMARLevel");
}

// ---- settings and environment

HRESULT ZALDTNRichClientInformation::GetUserSettingFolderPath(VEMUnicodeString& oPath)
try
{
    const VEMUnicodeString serviceName("ZALDTNRichClientInformation::GetUserSettingFolderPath");
    ZALDbgIn(serviceName);

    HRESULT hr = S_OK;
    // Cleared first, so that a caller's earlier text cannot pass for a result when the variable is
    // not defined.
    oPath = "";
    const char* value = VEMGetEnv("VEMUserSettingPath");
    if (value != nullptr)
        oPath = value;
    else
        hr = E_UNEXPECTED;
    ZALDbgDump(VEMUnicodeString("User Setting Folder Path : ") + oPath);

    ZALDbgOutWithHRESULT(serviceName, hr);
    return hr;
}
catch (...)
{
    return ZALDTNCaughtResult("ZALDTNRichClientInformation::GetUserSettingFolderPath");
}

// Keeps only the last folder of a list. The two failures differ: E_UNEXPECTED means the variable
// is not defined, E_FAIL that its last entry is empty.
HRESULT ZALDTNRichClientInformation::GetReferenceSettingFolderPath(VEMUnicodeString& oPath)
try
{
    const VEMUnicodeString serviceName(
        "ZALDTNRichClientInformation::GetReferenceSettingFolderPath");
    ZALDbgIn(serviceName);

    HRESULT hr = S_OK;
    oPath = "";
    const char* value = VEMGetEnv("VEMReferenceSettingPath");
    if (value == nullptr)
    {
        hr = E_UNEXPECTED;
    }
    else
    {
        const VEMUnicodeString folders(value);
        ZALDbgDump(VEMUnicodeString("VEMReferenceSettingPath : ") + folders);
        // The last of the folders separated by ";", or the whole value without any ";".
        const int last = folders.SearchSubString(";", 0, VEMUnicodeString::VEMSearchLast);
        // For "C:\a;D:\b" the length is 9 and the last ";" is at 4, so the piece starts at 5 and
        // takes 9 - 4 - 1 = 4 characters: "D:\b". Without any ";" the search gives -1, so the
        // piece starts at 0 and takes the full length.
        oPath = folders.SubString(last + 1, folders.GetLengthInChar() - last - 1);
        if (oPath.IsEmpty())
            hr = E_FAIL;
    }
    ZALDbgDump(VEMUnicodeString("Reference Setting Folder Path : ") + oPath);

    ZALDbgOutWithHRESULT(serviceName, hr);
    return hr;
}
catch (...)
{
    return ZALDTNCaughtResult("ZALDTNRichClientInformation::GetReferenceSettingFolderPath");
}

// Copies only when both lookups succeed: if either variable gives no folder, the other folder is
// not copied either and the failure is returned. The results of the copies are not part of the
// returned value.
HRESULT ZALDTNRichClientInformation::GetSettingFiles(VEMUnicodeString& iTempFolder)
try
{
    const VEMUnicodeString serviceName("ZALDTNRichClientInformation::GetSettingFiles");
    ZALDbgIn(serviceName);

    HRESULT hr = S_OK;
    if (ZALDTNCommonOptionServices::ClientSettings())
    {
        VEMUnicodeString userFolder;
        VEMUnicodeString referenceFolder;
        hr = GetUserSettingFolderPath(userFolder);
        if (SUCCEEDED(hr))
            hr = GetReferenceSettingFolderPath(referenceFolder);
        if (SUCCEEDED(hr))
        {
            char targetPath[VEM_MAX_PATH];
            if (JoinPath(iTempFolder.ConvertToChar(),
                         "DiagnostronInformation\\Environment\\Client\\Settings\\VEMSetting",
                         targetPath))
            {
                // Both land in one folder, the user's first.
                ZALDTNCommonFileMgtServices::CopyDirectory(userFolder.ConvertToChar(), targetPath);
                if (!referenceFolder.IsEmpty())
                    ZALDTNCommonFileMgtServices::CopyDirectory(referenceFolder.ConvertToChar(),
                                                               targetPath);
            }
        }
    }

    ZALDbgOutWithHRESULT(serviceName, hr);
    return hr;
}
catch (...)
{
    return ZALDTNCaughtResult("ZALDTNRichClientInformation::GetSettingFiles");
}

// Copies the file named by VEMEnvName into the output tree under its own file name. A variable set
// to an empty text gives E_FAIL, while an undefined one, a path that cannot be split or a target
// that is too long ends in S_OK without a copy.
HRESULT ZALDTNRichClientInformation::GetEnvironmentFile(VEMUnicodeString& iTempFolder)
try
{
    const VEMUnicodeString serviceName("ZALDTNRichClientInformation::GetEnvironmentFile");
    ZALDbgIn(serviceName);

    HRESULT hr = S_OK;
    if (ZALDTNCommonOptionServices::ClientSettings())
    {
        const char* value = VEMGetEnv("VEMEnvName");
        // Not defined: the steps run on an empty text and copy nothing.
        const char* sourcePath = value != nullptr ? value : "";
        char directoryPart[VEM_MAX_PATH];
        char fileName[VEM_MAX_PATH];
        if (value != nullptr && *value == '\0')
        {
            hr = E_FAIL;
        }
        else if (VEMSplitPath(sourcePath, directoryPart, fileName) != 0)
        {
            ZALDbgDumpError(VEMUnicodeString("Cannot split the path ") + sourcePath);
        }
        else
        {
            ZALDbgDump(VEMUnicodeString("Environment file name :") + fileName);

            char folderPath[VEM_MAX_PATH];
            char targetPath[VEM_MAX_PATH];
            // The folder is joined first, then the file name. The && stops at the first failure,
            // so the second join never starts from an empty folder path.
            if (JoinPath(iTempFolder.ConvertToChar(),
                         "DiagnostronInformation\\Environment\\Client\\Settings\\"
                         "EnvironmentVariables",
                         folderPath) &&
                JoinPath(folderPath, fileName, targetPath))
            {
                ZALDbgDump(VEMUnicodeString("Main env file path target :") + targetPath);
                // Without a file name the target would be the folder itself.
                if (*fileName != '\0')
                    ZALDTNCommonFileMgtServices::CopyFileW(sourcePath, targetPath);
            }
        }
    }

    ZALDbgOutWithHRESULT(serviceName, hr);
    return hr;
}
catch (...)
{
    return ZALDTNCaughtResult("ZALDTNRichClientInformation::GetEnvironmentFile");
}

// Writes a batch with one set command per letter, makes sure the listing has a folder and only
// then launches the batch. A failed step skips the later ones and its code is returned.
HRESULT ZALDTNRichClientInformation::GetEnvironmentVariables(VEMUnicodeString& iTempFolder)
try
{
    const VEMUnicodeString serviceName("ZALDTNRichClientInformation::GetEnvironmentVariables");
    ZALDbgIn(serviceName);

    HRESULT hr = S_OK;
    if (ZALDTNCommonOptionServices::ClientSettings())
    {
        // Read once per process, on the first call that gets here.
        static const bool tracesRequested = VEMGetEnv("ZALTraces") != nullptr;

        VEMListValVEMString lines;
        // Keeps cmd from echoing each command while the batch runs. With ZALTraces defined the
        // echo stays on, so the commands can be followed.
        if (!tracesRequested)
            ZALDTNCommonBasicServices::StoreLine(lines, "@echo off");

        const VEMUnicodeString settingsFolder =
            iTempFolder + "\\DiagnostronInformation\\Environment\\Client\\Settings";
        // In cmd, set followed by a letter lists the variables whose names begin with it in either
        // case, so capitals are enough. A name beginning with another character, such as an
        // underscore, is in none of the 26 listings.
        const char* const letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        for (const char* letter = letters; *letter != '\0'; ++letter)
        {
            const char letterText[2] = {*letter, '\0'};
            // Standard error follows standard output into the listing: cmd's own error text
            // belongs to the listing, never to the client's console.
            VEMUnicodeString line("set ");
            line += letterText;
            // The double > appends, so the 26 commands fill one file instead of each replacing the
            // one before. The quotes keep a temp folder with spaces in its path in one piece.
            line += " >> \"";
            line += iTempFolder;
            line += "\\DiagnostronInformation\\Environment\\Client\\Settings\\EnvironmentVariables"
                    "\\AllEnvironmentVariableList.txt";
            // Must come after the file redirection: cmd handles redirections from left to right,
            // and placed earlier this would send errors to the old standard output.
            line += "\" 2>&1";
            ZALDTNCommonBasicServices::StoreLine(lines, line.ConvertToChar());
        }
        // A set command that finds no variable leaves a nonzero error level, for example when no
        // name begins with Z. The fixed exit code keeps such a letter from making the whole batch
        // look failed.
        ZALDTNCommonBasicServices::StoreLine(lines, "exit 0");

        const VEMUnicodeString batchFolder = iTempFolder + "\\CapturonBatchs";
        hr = ZALDTNCommonBasicServices::WriteInFile(batchFolder, "GetEnvironmentVariables.bat",
                                                    lines);
        // This has to come before the launch, because a redirection in cmd creates a missing file
        // but not a missing folder.
        if (SUCCEEDED(hr))
        {
            // Without its folder the batch's listing would be lost while it reports success.
            hr = MakeListingFolder(iTempFolder);
            if (FAILED(hr))
                ZALDbgDumpError(VEMUnicodeString("Cannot create the folder ") + settingsFolder +
                                "\\EnvironmentVariables");
        }
        if (SUCCEEDED(hr))
        {
            const VEMUnicodeString batchPath =
                iTempFolder + "\\CapturonBatchs\\GetEnvironmentVariables.bat";
            hr = ZALDTNCommonBasicServices::LaunchBatch(batchPath, 1);
        }
    }

    ZALDbgOutWithHRESULT(serviceName, hr);
    return hr;
}
catch (...)
{
    return ZALDTNCaughtResult("ZALDTNRichClientInformation::GetEnvironmentVariables");
}
