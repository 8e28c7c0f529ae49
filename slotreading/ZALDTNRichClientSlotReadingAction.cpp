// The client's answers to the messages of the parallel process: model dumps with their
// acknowledgement, and the blocking pop-ups about the recording time and the disk space.
#include "ZALDTNRichClientSlotReadingAction.h"

#include "VEMApplicationFrame.h"
#include "VEMDialog.h"
#include "VEMMsgCatalog.h"
#include "VEMString.h"
#include "ZALDTNCommonBasicServices.h"
#include "ZALDTNCommonConfigurationServices.h"
#include "ZALDTNDebugTool.h"
#include "ZALDTNRichClientDumpModelServices.h"
#include "ZALDTNRichClientGuard.h"

namespace
{

// The catalog's text for the key; an empty default when the catalog lacks it.
VEMUnicodeString CatalogText(const char* iKey)
{
    const VEMString catalogName("ZALDTNRichClientMessages");
    const VEMString key(iKey);
    const VEMUnicodeString defaultText;
    return VEMMsgCatalog::BuildMessage(catalogName, key, nullptr, 0, defaultText, nullptr);
}

// Shows the text in a blocking pop-up over the main window, then hands the pop-up back to the
// dialog library. Without a frame or a main window nothing is shown.
void ShowPopUp(const VEMUnicodeString& iText)
{
    VEMApplicationFrame* pFrame = VEMApplicationFrame::GetFrame();
    if (pFrame == nullptr)
        return;
    VEMDlgWindow* pMainWindow = pFrame->GetMainWindow();
    if (pMainWindow == nullptr)
        return;

    const VEMUnicodeString title("Message");
    // Handed back to the dialog library also when showing it fails.
    ZALDTNPopUp<VEMDlgNotify> pPopUp(
        new VEMDlgNotify(pMainWindow, VEMString("PopUp"), 0x100000ULL));
    if (pPopUp.Get() == nullptr)
        return;

    pPopUp->DisplayBlocked(iText, title);
    pPopUp->SetVisibility(4);
    // The dialog library destroys the pop-up; it is not touched again here.
    pPopUp.End();
}

// The disk-space text without the stop step's folder reference: first part, free space,
// second part, limit, third part. A value that cannot be read costs its error line and
// stays 0.
VEMUnicodeString RemainingSpaceText(const VEMUnicodeString& iStepName, const char* iKeyPrefix)
{
    int limit = 0;
    if (FAILED(ZALDTNCommonConfigurationServices::GetLimitSpaceOnDiskBeforeStopValue(limit)))
        ZALDbgDumpError(" " + iStepName + " >>> LimitSpaceOnDiskBeforeStop not defined -> STOP");

    int remainingSpace = 0;
    if (FAILED(ZALDTNCommonBasicServices::GetRemainingSpaceOnDisk(remainingSpace)))
        ZALDbgDumpError(" " + iStepName + " >>> Issue with GetRemainingSpaceDisk");

    const VEMString prefix(iKeyPrefix);
    const VEMUnicodeString part1 = CatalogText((prefix + ".Part1").CastToCharPtr());
    const VEMUnicodeString part2 = CatalogText((prefix + ".Part2").CastToCharPtr());
    const VEMUnicodeString part3 = CatalogText((prefix + ".Part3").CastToCharPtr());

    VEMUnicodeString remainingSpaceText;
    remainingSpaceText.BuildFromNum(remainingSpace, "%d");
    VEMUnicodeString limitText;
    limitText.BuildFromNum(limit, "%d");

    return part1 + remainingSpaceText + part2 + limitText + part3;
}

} // namespace

void ZALDTNRichClientSlotReadingAction::SlotReadingAction(VEMUnicodeString& iMessage)
try
{
    const VEMUnicodeString before("DumpCurrentModelBefore");
    const VEMUnicodeString after("DumpCurrentModelAfter");

    if (iMessage.Compare(before) || iMessage.Compare(after))
    {
        try
        {
            ZALDbgDump("ZALDTNRichClientSlotReadingAction::SlotReadingAction --> A "
                       "'DumpCurrentModel' message has been received");
            VEMUnicodeString dumpName(iMessage.Compare(before) ? "_Before" : "_After");
            ZALDTNRichClientDumpModelServices::DumpCurrentSessionModel(dumpName);
        }
        catch (...)
        {
            ZALDTNCaughtInDispatch("ZALDTNRichClientSlotReadingAction::SlotReadingAction",
                                   "the model is not dumped");
        }
        // The parallel process waits for the answer, whatever became of the dump.
        SendDumpCurrentModelNotification();
    }
    else if (iMessage.Compare("MaxPeriodReached"))
    {
        ZALDbgDump("ZALDTNRichClientSlotReadingAction::SlotReadingAction --> A "
                   "'MaxPeriodReached' message has been received");
        DisplayMaxPeriodNotification();
    }
    else if (iMessage.Compare("RemainingSpaceTooLowWarning"))
    {
        ZALDbgDump("ZALDTNRichClientSlotReadingAction::SlotReadingAction --> A "
                   "'RemainingSpaceTooLowWarning' message has been received");
        DisplayRemainingSpaceTooLowWarningNotification();
    }
    else if (iMessage.Compare("RemainingSpaceTooLowStop"))
    {
        ZALDbgDump("ZALDTNRichClientSlotReadingAction::SlotReadingAction  --> A "
                   "'RemainingSpaceTooLowStop' message has been received");
        DisplayRemainingSpaceTooLowStopNotification();
    }
    else if (iMessage.GetLengthInChar() > 0)
    {
        ZALDbgDumpError("ZALDTNRichClientSlotReadingAction::SlotReadingAction --> An unknown "
                        "message has been received " +
                        iMessage);
    }
}
catch (...)
{
    ZALDTNCaughtInDispatch("ZALDTNRichClientSlotReadingAction::SlotReadingAction");
}

HRESULT ZALDTNRichClientSlotReadingAction::SendDumpCurrentModelNotification()
try
{
    const VEMUnicodeString serviceName(
        "ZALDTNRichClientSlotReadingAction::SendDumpCurrentModelNotification");
    ZALDbgIn(serviceName);

    const VEMUnicodeString mailslot("\\\\.\\mailslot\\ZALCapturonParallelProcessMailSlot");
    const VEMUnicodeString message("DumpCurrentModelDone");
    const HRESULT hr = ZALDTNCommonBasicServices::WriteSlotMessage(mailslot, message);

    ZALDbgOutWithHRESULT(serviceName, hr);
    return hr;
}
catch (...)
{
    return ZALDTNCaughtResult(
        "ZALDTNRichClientSlotReadingAction::SendDumpCurrentModelNotification");
}

void ZALDTNRichClientSlotReadingAction::DisplayMaxPeriodNotification()
try
{
    const VEMUnicodeString stepName(
        "ZALDTNRichClientSlotReadingAction::DisplayMaxPeriodNotification");
    ZALDbgIn(stepName);

    const VEMUnicodeString text = CatalogText("MaxRecordingTime.Message");
    ShowPopUp(text);

    ZALDbgOut(stepName);
}
catch (...)
{
    ZALDTNCaughtStep("ZALDTNRichClientSlotReadingAction::DisplayMaxPeriodNotification");
}

void ZALDTNRichClientSlotReadingAction::DisplayRemainingSpaceTooLowWarningNotification()
try
{
    const VEMUnicodeString stepName(
        "ZALDTNRichClientSlotReadingAction::DisplayRemainingSpaceTooLowWarningNotification");
    ZALDbgIn(stepName);

    const VEMUnicodeString text = RemainingSpaceText(stepName, "RemainingSpaceChecking.Warning");
    ShowPopUp(text);

    ZALDbgOut(stepName);
}
catch (...)
{
    ZALDTNCaughtStep(
        "ZALDTNRichClientSlotReadingAction::DisplayRemainingSpaceTooLowWarningNotification");
}

void ZALDTNRichClientSlotReadingAction::DisplayRemainingSpaceTooLowStopNotification()
try
{
    const VEMUnicodeString stepName(
        "ZALDTNRichClientSlotReadingAction::DisplayRemainingSpaceTooLowStopNotification");
    ZALDbgIn(stepName);

    VEMUnicodeString text = RemainingSpaceText(stepName, "RemainingSpaceChecking.Stop");

    // The folder reference: the folder "DiagnostronFolder" of the temp folder, which comes
    // without a trailing separator.
    VEMUnicodeString folderReference;
    ZALDTNCommonBasicServices::GetTempFolderPath(folderReference);
    folderReference += "\\DiagnostronFolder";
    text += folderReference;

    ShowPopUp(text);

    ZALDbgOut(stepName);
}
catch (...)
{
    ZALDTNCaughtStep(
        "ZALDTNRichClientSlotReadingAction::DisplayRemainingSpaceTooLowStopNotification");
}
