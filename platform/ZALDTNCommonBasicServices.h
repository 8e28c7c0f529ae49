// Support services: temp folder, text files, batches, processes, mailslots, disk space.
#pragma once

#include "VEMLists.h"
#include "VEMTypes.h"
#include "VEMUnicodeString.h"

class ExportedByZALDTNPlatform ZALDTNCommonBasicServices
{
public:
    // The support temp folder, without a trailing separator.
    static HRESULT GetTempFolderPath(VEMUnicodeString& oPath);

    // Replaces the file iFileName of iFolder by the lines, creating the missing folders.
    static HRESULT WriteInFile(const VEMUnicodeString& iFolder, const VEMUnicodeString& iFileName,
                               const VEMListValVEMString& iLines);
    // Replaces the file at iFullPath by the lines, creating the missing folders.
    static HRESULT WriteInFile(const VEMUnicodeString& iFullPath,
                               const VEMListValVEMUnicodeString& iLines);
    // Appends the line to the list.
    static void StoreLine(VEMListValVEMString& ioLines, const VEMString& iLine);

    // Starts the batch file: iWait 1 runs it to its end, 0 starts it detached so that it
    // outlives the caller.
    static HRESULT LaunchBatch(const VEMUnicodeString& iPath, VEMBoolean iWait);

    // Ends the process at once.
    static HRESULT KillProcessFromID(int iProcessId);
    // The identifiers of the user's running processes of that executable name; fails when none
    // runs.
    static HRESULT GetProcessIDsFromName(const VEMUnicodeString& iExecutableName,
                                         VEMListValVEMULONG32& oProcessIds);

    // Whether the recording runs in batch mode.
    static VEMBoolean GetIsZALCapturonBatch();
    // The free space on the support temp folder's disk, in MB.
    static HRESULT GetRemainingSpaceOnDisk(int& oSpace);

    // Writes the message into the mailslot (Windows form "\\.\mailslot\NAME").
    static HRESULT WriteSlotMessage(const VEMUnicodeString& iMailslot,
                                    const VEMUnicodeString& iMessage);

private:
    ZALDTNCommonBasicServices();
    virtual ~ZALDTNCommonBasicServices();
};
