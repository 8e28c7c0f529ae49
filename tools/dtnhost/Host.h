// The demo host: shared pieces of its commands.
#pragma once

#include "HostProfile.h"
#include "VEMTypes.h"
#include "VEMUnicodeString.h"

#include <string>

namespace dtnhost
{

struct Context
{
    dtn::HostProfile profile;
    std::string argument; // the command's argument, empty when none
    bool hasArgument = false;
    std::string binFolder;   // the folder of dtnhost and the stand-in programs
    std::string traceTarget; // --trace, empty when none
};

struct Command
{
    const char* name;
    const char* argumentName; // null when the command takes no argument
    const char* help;
    int (*run)(Context& context);
};

// Each command file registers its command at start-up.
bool RegisterCommand(const Command& command);

// "Name -> 0x%08X" on standard output.
void PrintResult(const char* service, HRESULT result);
// "  label: value" on standard output.
void PrintValue(const char* label, const VEMUnicodeString& value);
// The CapturonBatchs and DiagnostronInformation trees of the temp folder: paths and sizes.
void PrintOutputTree(const std::string& tempFolder);
// The pop-ups shown and the model dumps made, as the stand-in recorded them.
void PrintPopUps();
void PrintDumps();
// 0 when the service succeeded, 1 when it failed.
int ExitCode(HRESULT result);

} // namespace dtnhost
