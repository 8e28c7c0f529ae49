// The client's answers to the messages of the parallel process.
#pragma once

#include "VEMTypes.h"
#include "VEMUnicodeString.h"
#include "ZALDTNRichClientExport.h"

class ExportedByZALDTNRichClient ZALDTNRichClientSlotReadingAction
{
public:
    // Acts on one message received from the parallel process.
    static void SlotReadingAction(VEMUnicodeString& iMessage);

private:
    ZALDTNRichClientSlotReadingAction();
    virtual ~ZALDTNRichClientSlotReadingAction();

    static HRESULT SendDumpCurrentModelNotification();
    static void DisplayMaxPeriodNotification();
    static void DisplayRemainingSpaceTooLowWarningNotification();
    static void DisplayRemainingSpaceTooLowStopNotification();
};
