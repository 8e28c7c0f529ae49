// The model dump service: a text description of the session model that the profile's [model]
// describes, written under the dump's name into the given folder.
#include "HostProfile.h"
#include "OSFiles.h"
#include "StandIn.h"
#include "StandInRecords.h"
#include "VEMPLMIsUnderODT.h"
#include "ZALDTNDebugTool.h"

#include <mutex>
#include <string>
#include <vector>

namespace dtn::standin
{
namespace
{

struct DumpState
{
    std::mutex mutex;
    std::vector<ModelDumpRecord> dumps;
};

DumpState& TheDumpState()
{
    static DumpState* state = new DumpState; // never destroyed: used until the process ends
    return *state;
}

void Record(const ModelDumpRecord& iRecord)
{
    DumpState& state = TheDumpState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.dumps.push_back(iRecord);
}

// The description's lines; the attributes only with the attributes bit of the mode.
std::vector<std::string> Description(const std::string& iName, unsigned int iMode)
{
    const HostProfile::Model& model = Profile().model;
    std::vector<std::string> lines;
    lines.push_back("Session model dump " + iName);
    lines.push_back("Mode: " + std::to_string(iMode));
    lines.push_back("Root: " + model.root);
    for (const std::string& object : model.objects)
        lines.push_back("Object: " + object);
    if ((iMode & VEMDumpAttributes) != 0)
    {
        for (const auto& [attribute, value] : model.attributes)
            lines.push_back("Attribute: " + attribute + " = " + value);
    }
    return lines;
}

} // namespace

std::vector<ModelDumpRecord> ModelDumps()
{
    DumpState& state = TheDumpState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.dumps;
}

void ClearModelDumps()
{
    DumpState& state = TheDumpState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.dumps.clear();
}

} // namespace dtn::standin

HRESULT VEMPLMIsUnderODT::DumpRegisters(const char* iName, unsigned int iMode,
                                        VEMUnicodeString iFolder)
{
    const dtn::standin::ForcedCall call("DumpRegisters");
    dtn::standin::ModelDumpRecord record;
    record.name = iName != nullptr ? iName : "";
    record.mode = iMode;
    record.folder = iFolder.ConvertToChar();

    if (const std::optional<HRESULT> failure = call.Failure())
        record.result = *failure;
    // The name becomes part of a file name: a separator would lead out of the folder.
    else if (iName == nullptr || iFolder.IsEmpty() ||
             record.name.find_first_of("/\\") != std::string::npos)
        record.result = E_FAIL;
    else
    {
        const std::string path = record.folder + "\\Model" + record.name + ".txt";
        if (dtn::os::WriteTextLines(path, dtn::standin::Description(record.name, iMode)))
        {
            record.file = dtn::os::NativePath(path);
            record.result = call.Success(); // a forced success code, after the work
        }
        else
        {
            ZALDbgDumpError(("DumpRegisters: " + dtn::os::LastFailure()).c_str());
            record.result = E_FAIL;
        }
    }

    dtn::standin::Record(record);
    return record.result;
}
