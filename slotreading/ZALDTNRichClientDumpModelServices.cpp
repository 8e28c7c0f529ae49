// Dump of the current session model into the model description folder of the output tree.
#include "ZALDTNRichClientDumpModelServices.h"

#include "VEMPLMIsUnderODT.h"
#include "ZALDTNCommonBasicServices.h"
#include "ZALDTNCommonConfigurationServices.h"
#include "ZALDTNCommonOptionServices.h"
#include "ZALDTNDebugTool.h"
#include "ZALDTNRichClientGuard.h"

HRESULT ZALDTNRichClientDumpModelServices::DumpCurrentSessionModel(VEMUnicodeString& iDumpName)
try
{
    const VEMUnicodeString serviceName(
        "ZALDTNRichClientDumpModelServices::DumpCurrentSessionModel");
    ZALDbgIn(serviceName);

    HRESULT hr = S_OK;
    // The model dump belongs to the client execution traces.
    if (ZALDTNCommonOptionServices::ClientExecutionTraces())
    {
        VEMBoolean dumpModel = 0;
        ZALDTNCommonConfigurationServices::GetDumpModelMode(dumpModel);
        if (dumpModel)
        {
            VEMBoolean withAttributes = 0;
            ZALDTNCommonConfigurationServices::GetDumpModelWithAttributesMode(withAttributes);

            // Without the temp folder the model folder would hang from the root of the disk:
            // no dump then, and the temp folder's failure is the result, which the exit trace
            // shows. An empty one costs a line of its own.
            VEMUnicodeString modelFolder;
            hr = ZALDTNCommonBasicServices::GetTempFolderPath(modelFolder);
            if (SUCCEEDED(hr) && modelFolder.IsEmpty())
            {
                ZALDbgDumpError(serviceName + " >>> The temp folder is unknown: no model dump");
                hr = E_FAIL;
            }
            if (SUCCEEDED(hr))
            {
                hr = S_OK;
                modelFolder +=
                    "\\DiagnostronInformation\\Scenario\\Traces\\Client\\Model_Description";
                const unsigned int mode =
                    withAttributes ? (VEMDumpPlain | VEMDumpAttributes) : VEMDumpPlain;
                VEMPLMIsUnderODT::DumpRegisters(iDumpName.ConvertToChar(), mode, modelFolder);
            }
        }
    }

    ZALDbgOutWithHRESULT(serviceName, hr);
    return hr;
}
catch (...)
{
    return ZALDTNCaughtResult("ZALDTNRichClientDumpModelServices::DumpCurrentSessionModel");
}
