// The support services library, on the profile and the operating system.
#include "ControlEscapes.h"
#include "HostProfile.h"
#include "OSBatch.h"
#include "OSEnvironment.h"
#include "OSFailures.h"
#include "OSFiles.h"
#include "OSMailslots.h"
#include "OSProcesses.h"
#include "StandIn.h"
#include "StandInRecords.h"
#include "ZALDTNCommonBasicServices.h"
#include "ZALDTNCommonConfigurationServices.h"
#include "ZALDTNCommonFileMgtServices.h"
#include "ZALDTNCommonOptionServices.h"
#include "ZALDTNDebugTool.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace
{

using dtn::standin::ForcedCall;
using dtn::standin::Profile;
using dtn::standin::ProfilePath;

// A configuration text: E_FAIL when the profile does not define it.
HRESULT ConfigurationText(const char* iOperation, const std::optional<std::string>& iValue,
                          bool iIsPath, VEMUnicodeString& oText)
{
    const ForcedCall call(iOperation);
    if (const std::optional<HRESULT> failure = call.Failure())
        return *failure;
    if (!iValue)
        return E_FAIL;
    oText = (iIsPath ? ProfilePath(*iValue) : *iValue).c_str();
    return call.Success();
}

HRESULT ConfigurationFlag(const char* iOperation, bool iValue, VEMBoolean& oFlag)
{
    const ForcedCall call(iOperation);
    if (const std::optional<HRESULT> failure = call.Failure())
        return *failure;
    oFlag = iValue ? 1 : 0;
    return call.Success();
}

std::mutex copiedFileSinkLock;
dtn::standin::CopiedFileSink copiedFileSink;

// The copy's records handed to the host's sink, when it set one.
dtn::os::CopyRecordSink CopiedFileRecord()
{
    std::lock_guard<std::mutex> guard(copiedFileSinkLock);
    if (!copiedFileSink)
        return nullptr;
    return copiedFileSink;
}

std::string DefaultTempFolder()
{
    return dtn::os::NativePath(dtn::os::SystemTempFolder() + "/dtn-support-" +
                               dtn::os::CurrentUserTag());
}

bool HoldsUnsafeCharacter(const std::string& iText)
{
    return std::any_of(iText.begin(), iText.end(),
                       [](char c)
                       {
                           const unsigned char u = static_cast<unsigned char>(c);
                           return c == '"' || u < 0x20 || u == 0x7f;
                       });
}

// The text with its control characters shown as escapes, so that a trace line stays one line;
// these lines have always shown the code in lower case ("\x1b").
std::string Escaped(const std::string& iText)
{
    dtn::text::ControlEscapes escapes;
    escapes.upperHex = false;
    return dtn::text::ShowControls(iText, escapes);
}

// Traces why an OS operation failed, as one error line of the operation.
HRESULT Failed(const char* iOperation)
{
    ZALDbgDumpError((std::string(iOperation) + ": " + dtn::os::LastFailure()).c_str());
    return E_FAIL;
}

// Writes the lines; a batch file's lines as the command interpreter can read them.
bool WriteLines(const std::string& iPath, const std::vector<std::string>& iLines)
{
    std::vector<std::string> lines;
    return dtn::os::SpellForBatch(iPath, iLines, lines) && dtn::os::WriteTextLines(iPath, lines);
}

// The copy's report on the trace: a warning for each entry skipped on purpose, an error for
// each entry that could not be copied. The copy fails when it had an error.
HRESULT Copied(const char* iOperation, bool iCopied, bool iReported)
{
    if (iCopied)
        return S_OK;
    return iReported ? E_FAIL : Failed(iOperation);
}

// The Windows error code of a failed mailslot write's condition, as a Windows write reports it
// (the host's write hands it up as its HRESULT), the same on both systems.
unsigned MailslotWriteCode(dtn::os::Condition iCondition)
{
    using dtn::os::Condition;
    switch (iCondition)
    {
    case Condition::NoReader:
        return 2; // ERROR_FILE_NOT_FOUND
    case Condition::AccessDenied:
        return 5; // ERROR_ACCESS_DENIED
    case Condition::NoMemory:
        return 8; // ERROR_NOT_ENOUGH_MEMORY
    case Condition::TooLarge:
        return 87; // ERROR_INVALID_PARAMETER: the message is too long
    case Condition::BadName:
        return 123; // ERROR_INVALID_NAME
    case Condition::QueueFull:
        return 1460; // ERROR_TIMEOUT: no room came in the reader's queue
    default:
        return 31; // ERROR_GEN_FAILURE
    }
}

dtn::os::CopyReport TraceReport(const char* iOperation, bool& oFailureReported)
{
    oFailureReported = false;
    return [iOperation, &oFailureReported](bool iFailed, const std::string& iText)
    {
        const std::string operation = std::string(iOperation) + ": ";
        if (iFailed)
        {
            oFailureReported = true;
            ZALDbgDumpError((operation + iText).c_str());
        }
        else
            ZALDbgDumpWarning((operation + "skipped " + iText).c_str());
    };
}

} // namespace

// ---- ZALDTNCommonBasicServices

HRESULT ZALDTNCommonBasicServices::GetTempFolderPath(VEMUnicodeString& oPath)
{
    const ForcedCall call("GetTempFolderPath");
    if (const std::optional<HRESULT> failure = call.Failure())
        return *failure;
    if (Profile().support.temp_folder_unknown)
    {
        oPath = "";
        return call.Success();
    }
    const std::optional<std::string>& configured = Profile().support.temp_folder;
    std::string path = configured ? ProfilePath(*configured) : DefaultTempFolder();
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    path = dtn::os::AbsolutePath(path);
    // The folder's path goes into batch lines between quotes: a quote or a line break would
    // end the line's text and make the rest a command. A Windows path cannot hold them anyway.
    if (HoldsUnsafeCharacter(path))
    {
        ZALDbgDumpError(("GetTempFolderPath: cannot use the folder " + Escaped(path) +
                         ": its name holds a quote or a control character")
                            .c_str());
        return E_FAIL;
    }
    // Every write, copy and batch is reached from here: the folder and the whole way to it
    // must be the user's own (or the system's) before anyone uses it, and it stays open so that
    // nothing renamed on the way afterwards can redirect them. A configured folder is created
    // when missing; one that is there already is used only when it is private already.
    const dtn::os::FolderRule rule =
        configured ? dtn::os::FolderRule::Accept : dtn::os::FolderRule::Narrow;
    // Which folder serves is decided once per process for the folder asked for: another user
    // squatting or releasing the default name later changes nothing for the running session.
    // The decided folder is held again on each call (made again when it was removed).
    static std::mutex decisionLock;
    static std::map<std::string, std::pair<std::string, dtn::os::FolderRule>>* const decisions =
        new std::map<std::string, std::pair<std::string, dtn::os::FolderRule>>;
    {
        std::lock_guard<std::mutex> guard(decisionLock);
        const auto decided = decisions->find(path);
        if (decided != decisions->end())
        {
            if (!dtn::os::HoldSupportRoot(decided->second.first, decided->second.second))
                return Failed("GetTempFolderPath");
            oPath = decided->second.first.c_str();
            return call.Success();
        }
    }
    const std::string asked = path;
    dtn::os::FolderRule heldRule = rule;
    bool taken = false;
    if (!dtn::os::HoldSupportRoot(path, rule, &taken))
    {
        const std::string fallback = dtn::os::PrivateFallbackFolder();
        // Another user holding the default name in the shared temp folder would turn the
        // feature off for this user: the user's own private folder serves instead.
        if (configured || !taken || fallback.empty())
            return Failed("GetTempFolderPath");
        const std::string refusal = dtn::os::LastFailure();
        const std::string own =
            dtn::os::NativePath(fallback + "/dtn-support-" + dtn::os::CurrentUserTag());
        if (!dtn::os::HoldSupportRoot(own, dtn::os::FolderRule::Narrow))
        {
            ZALDbgDumpError(("GetTempFolderPath: " + refusal).c_str());
            return Failed("GetTempFolderPath");
        }
        ZALDbgDumpWarning(
            ("GetTempFolderPath: " + refusal + "; using " + own + " instead").c_str());
        path = own;
        heldRule = dtn::os::FolderRule::Narrow;
    }
    {
        std::lock_guard<std::mutex> guard(decisionLock);
        decisions->emplace(asked, std::make_pair(path, heldRule));
    }
    oPath = path.c_str();
    return call.Success();
}

HRESULT ZALDTNCommonBasicServices::WriteInFile(const VEMUnicodeString& iFolder,
                                               const VEMUnicodeString& iFileName,
                                               const VEMListValVEMString& iLines)
{
    const ForcedCall call("WriteInFile");
    if (const std::optional<HRESULT> failure = call.Failure())
        return *failure;
    if (iFolder.IsEmpty() || iFileName.IsEmpty())
        return E_FAIL;
    std::vector<std::string> lines;
    for (int i = 1; i <= iLines.Size(); ++i)
        lines.emplace_back(iLines[i].CastToCharPtr());
    const std::string path =
        std::string(iFolder.ConvertToChar()) + "\\" + iFileName.ConvertToChar();
    return call.Success(WriteLines(path, lines) ? S_OK : Failed("WriteInFile"));
}

HRESULT ZALDTNCommonBasicServices::WriteInFile(const VEMUnicodeString& iFullPath,
                                               const VEMListValVEMUnicodeString& iLines)
{
    const ForcedCall call("WriteInFile");
    if (const std::optional<HRESULT> failure = call.Failure())
        return *failure;
    std::vector<std::string> lines;
    for (int i = 1; i <= iLines.Size(); ++i)
        lines.emplace_back(iLines[i].ConvertToChar());
    // These files may carry credentials for the parallel process: only the user reads them,
    // and they appear whole under their name (written aside, then renamed into place).
    return call.Success(WriteLines(iFullPath.ConvertToChar(), lines) ? S_OK
                                                                     : Failed("WriteInFile"));
}

void ZALDTNCommonBasicServices::StoreLine(VEMListValVEMString& ioLines, const VEMString& iLine)
{
    ioLines.Append(iLine);
}

HRESULT ZALDTNCommonBasicServices::LaunchBatch(const VEMUnicodeString& iPath, VEMBoolean iWait)
{
    const ForcedCall call("LaunchBatch");
    if (const std::optional<HRESULT> failure = call.Failure())
        return *failure;
    int exitCode = 0;
    // A batch whose output could not be written fails too: what it was to record is lost. A
    // batch that does not exist fails without a line: the relaunch batch is often absent.
    const std::string path = iPath.ConvertToChar();
    if (dtn::os::RunBatch(path, iWait != 0, exitCode))
        return call.Success();
    return dtn::os::LastCondition() == dtn::os::Condition::NotFound && !dtn::os::FileExists(path)
               ? E_FAIL
               : Failed("LaunchBatch");
}

HRESULT ZALDTNCommonBasicServices::KillProcessFromID(int iProcessId)
{
    const ForcedCall call("KillProcessFromID");
    if (const std::optional<HRESULT> failure = call.Failure())
        return *failure;
    return call.Success(dtn::os::KillProcess(iProcessId) ? S_OK : E_FAIL);
}

HRESULT ZALDTNCommonBasicServices::GetProcessIDsFromName(const VEMUnicodeString& iExecutableName,
                                                         VEMListValVEMULONG32& oProcessIds)
{
    const ForcedCall call("GetProcessIDsFromName");
    if (const std::optional<HRESULT> failure = call.Failure())
        return *failure;
    const std::vector<unsigned> found =
        dtn::os::FindProcessesByName(iExecutableName.ConvertToChar());
    for (unsigned id : found)
        oProcessIds.Append(id);
    // A search that finds no process of that name fails.
    return call.Success(found.empty() ? E_FAIL : S_OK);
}

VEMBoolean ZALDTNCommonBasicServices::GetIsZALCapturonBatch()
{
    return Profile().support.batch_mode ? 1 : 0;
}

HRESULT ZALDTNCommonBasicServices::GetRemainingSpaceOnDisk(int& oSpace)
{
    const ForcedCall call("GetRemainingSpaceOnDisk");
    if (const std::optional<HRESULT> failure = call.Failure())
        return *failure;
    const std::vector<int>& readings = Profile().support.remaining_space_readings;
    if (!readings.empty())
    {
        // The disk fills up as the recording goes on: one reading per query, the last repeats.
        const std::size_t taken = dtn::standin::TakeCount("GetRemainingSpaceOnDisk");
        oSpace = readings[std::min(taken, readings.size() - 1)];
        return call.Success();
    }
    if (Profile().support.remaining_space_on_disk)
    {
        oSpace = *Profile().support.remaining_space_on_disk;
        return call.Success();
    }
    VEMUnicodeString temp;
    if (FAILED(GetTempFolderPath(temp)))
        return E_FAIL;
    // Measured on the nearest existing folder: the temp folder may not exist yet.
    const std::string native = dtn::os::NativePath(temp.ConvertToChar());
    std::string folder = native;
    while (!folder.empty() && !dtn::os::FolderExists(folder))
    {
        const std::string parent = dtn::os::ParentFolder(folder);
        if (parent == folder)
            break; // the root itself: measured as it is
        folder = parent;
    }
    if (folder.empty())
        folder = ".";
    long long megabytes = 0;
    if (!dtn::os::FreeSpaceMB(folder, megabytes))
        return E_FAIL;
    oSpace = megabytes > INT32_MAX ? INT32_MAX : static_cast<int>(megabytes);
    return call.Success();
}

HRESULT ZALDTNCommonBasicServices::WriteSlotMessage(const VEMUnicodeString& iMailslot,
                                                    const VEMUnicodeString& iMessage)
{
    const ForcedCall call("WriteSlotMessage");
    if (const std::optional<HRESULT> failure = call.Failure())
        return *failure;
    if (dtn::os::WriteMailslot(iMailslot.ConvertToChar(), iMessage.GetUTF16()))
        return call.Success(S_OK);
    // As Windows reports a failed write: the Windows error code as an HRESULT.
    return static_cast<HRESULT>(0x80070000u | MailslotWriteCode(dtn::os::LastCondition()));
}

// ---- ZALDTNCommonConfigurationServices

HRESULT ZALDTNCommonConfigurationServices::GetLimitSpaceOnDiskBeforeStopValue(int& oLimit)
{
    const ForcedCall call("GetLimitSpaceOnDiskBeforeStopValue");
    if (const std::optional<HRESULT> failure = call.Failure())
        return *failure;
    const std::optional<int>& limit = Profile().configuration.limit_space_on_disk_before_stop;
    if (!limit)
        return E_FAIL;
    oLimit = *limit;
    return call.Success();
}

HRESULT ZALDTNCommonConfigurationServices::GetDumpModelMode(VEMBoolean& oDump)
{
    return ConfigurationFlag("GetDumpModelMode", Profile().configuration.dump_model, oDump);
}

HRESULT
ZALDTNCommonConfigurationServices::GetDumpModelWithAttributesMode(VEMBoolean& oWithAttributes)
{
    return ConfigurationFlag("GetDumpModelWithAttributesMode",
                             Profile().configuration.dump_model_with_attributes, oWithAttributes);
}

HRESULT ZALDTNCommonConfigurationServices::GetVEMARInstallationFolderPath(VEMUnicodeString& oPath)
{
    return ConfigurationText("GetVEMARInstallationFolderPath",
                             Profile().configuration.installation_folder, true, oPath);
}

HRESULT ZALDTNCommonConfigurationServices::GetEnvironmentFileName(VEMUnicodeString& oName)
{
    return ConfigurationText("GetEnvironmentFileName", Profile().configuration.environment_name,
                             false, oName);
}

HRESULT
ZALDTNCommonConfigurationServices::GetCustomCapturonConfigurationFilePath(VEMUnicodeString& oPath)
{
    const ForcedCall call("GetCustomCapturonConfigurationFilePath");
    if (const std::optional<HRESULT> failure = call.Failure())
        return *failure;
    const std::optional<std::string>& file = Profile().configuration.custom_configuration_file;
    oPath = file ? ProfilePath(*file).c_str() : "";
    return call.Success();
}

// ---- ZALDTNCommonOptionServices

VEMBoolean ZALDTNCommonOptionServices::ClientExecutionTraces()
{
    return Profile().options.client_execution_traces ? 1 : 0;
}

VEMBoolean ZALDTNCommonOptionServices::ConnectionParameters()
{
    return Profile().options.connection_parameters ? 1 : 0;
}

VEMBoolean ZALDTNCommonOptionServices::ClientSoftware()
{
    return Profile().options.client_software ? 1 : 0;
}

VEMBoolean ZALDTNCommonOptionServices::ClientSettings()
{
    return Profile().options.client_settings ? 1 : 0;
}

// ---- ZALDTNCommonFileMgtServices

namespace dtn::standin
{

void SetCopiedFileSink(CopiedFileSink sink)
{
    std::lock_guard<std::mutex> guard(copiedFileSinkLock);
    copiedFileSink = std::move(sink);
}

} // namespace dtn::standin

HRESULT ZALDTNCommonFileMgtServices::CopyDirectory(const char* iSource, const char* iTarget)
{
    const ForcedCall call("CopyDirectory");
    if (const std::optional<HRESULT> failure = call.Failure())
        return *failure;
    if (iSource == nullptr || iTarget == nullptr)
        return E_FAIL;
    bool reported = false;
    const std::optional<int>& workers = Profile().support.copy_workers;
    const bool copied = dtn::os::CopyFolderContent(
        iSource, iTarget, TraceReport("CopyDirectory", reported),
        workers ? static_cast<unsigned>(*workers) : 0, CopiedFileRecord());
    return call.Success(Copied("CopyDirectory", copied, reported));
}

HRESULT ZALDTNCommonFileMgtServices::CopyFileW(const char* iSource, const char* iTarget)
{
    const ForcedCall call("CopyFileW");
    if (const std::optional<HRESULT> failure = call.Failure())
        return *failure;
    if (iSource == nullptr || iTarget == nullptr)
        return E_FAIL;
    bool reported = false;
    const bool copied = dtn::os::CopyOneFile(iSource, iTarget, TraceReport("CopyFileW", reported));
    return call.Success(Copied("CopyFileW", copied, reported));
}
