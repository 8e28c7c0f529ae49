// The client's own commands, registered with the platform's command registry at start-up:
// "FileExit" closes the client's windows and "VEMBusTempoSave" saves the session locally. Both
// show on standard output what they do; the local save also leaves a marker file in the support
// temp folder.
#include "OSEnvironment.h"
#include "OSFiles.h"
#include "StandInCommands.h"
#include "ZALDTNCommonBasicServices.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace
{

// Standard output is flushed at once: the session may be ended by a kill right after.
void Say(const char* iText)
{
    std::printf("%s\n", iText);
    std::fflush(stdout);
}

// The local time as "YYYY-MM-DD hh:mm:ss", empty when it cannot be read.
std::string TimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32] = "";
    if (now == static_cast<std::time_t>(-1) || !dtn::os::LocalTime(now, local) ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
        return std::string();
    return text;
}

void FileExit()
{
    Say("FileExit: the client is closing its windows");
}

void LocalSave()
{
    VEMUnicodeString tempFolder;
    if (FAILED(ZALDTNCommonBasicServices::GetTempFolderPath(tempFolder)))
    {
        Say("VEMBusTempoSave: no temp folder, the session is not saved");
        return;
    }
    const std::string marker = std::string(tempFolder.ConvertToChar()) + "\\LocalSave.txt";
    if (!dtn::os::WriteTextLines(marker, {"Local save of the session", "time: " + TimeStamp()}))
    {
        Say(("VEMBusTempoSave: cannot write " + dtn::os::NativePath(marker)).c_str());
        return;
    }
    Say(("VEMBusTempoSave: the session is saved locally in " + dtn::os::NativePath(marker))
            .c_str());
}

const bool registered = dtn::standin::RegisterHostCommand("FileExit", FileExit) &&
                        dtn::standin::RegisterHostCommand("VEMBusTempoSave", LocalSave);

} // namespace
