// Dump of the current session model into the model description folder of the output tree.
#include "ZALDTNRichClientDumpModelServices.h"

#include "VEMPLMIsUnderODT.h"
#include "ZALDTNCommonBasicServices.h"
#include "ZALDTNCommonConfigurationServices.h"
#include "ZALDTNCommonOptionServices.h"
#include "ZALDTNDebugTool.h"

HRESULT ZALDTNRichClientDumpModelServices::DumpCurrentSessionModel(VEMUnicodeString& iDumpName)
{
    const VEMUnicodeString serviceName(
        "ZALDTNRichClientDumpModelServices::DumpCurrentSessionModel");
    ZALDbgIn(serviceName);

    // The model dump belongs to the client execution traces.
    if (ZALDTNCommonOptionServices::ClientExecutionTraces())
    {
        VEMBoolean dumpModel = 0;
        ZALDTNCommonConfigurationServices::GetDumpModelMode(dumpModel);
        if (dumpModel)
        {
            VEMBoolean withAttributes = 0;
            ZALDTNCommonConfigurationServices::GetDumpModelWithAttributesMode(withAttributes);

            VEMUnicodeString modelFolder;
            ZALDTNCommonBasicServices::GetTempFolderPath(modelFolder);
            modelFolder += "\\DiagnostronInformation\\Scenario\\Traces\\Client\\Model_Description";

            const unsigned int mode =
                withAttributes ? (VEMDumpPlain | VEMDumpAttributes) : VEMDumpPlain;
            VEMPLMIsUnderODT::DumpRegisters(iDumpName.ConvertToChar(), mode, modelFolder);
        }
    }

    ZALDbgOutWithHRESULT(serviceName, S_OK);
    return S_OK;
}
