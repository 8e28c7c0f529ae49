// A test on Windows that starts the tool stand-in (Diagnostron.exe) in a temp folder of its own:
// the tool writes the arguments it received and a report of what it did into that folder.
#pragma once

#include "OSEnvironment.h"
#include "OSProcesses.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dtntest
{

class ToolStandInTest : public ::testing::Test
{
protected:
    // Starts the tool stand-in with the arguments and its settings; its process id.
    int RunTool(const std::vector<std::string>& args, const std::string& script,
                const std::string& clientMailslot = "ZALDTNRichClientMailSlot")
    {
        dtn::os::SetVariable("DIAGNOSTRON_ARGS_FILE", argsFile);
        dtn::os::SetVariable("DIAGNOSTRON_REPORT_FILE", reportFile);
        dtn::os::SetVariable("DIAGNOSTRON_SCRIPT", script);
        dtn::os::SetVariable("DIAGNOSTRON_CLIENT_MAILSLOT", clientMailslot);
        return dtn::os::StartProgram(kTool, args);
    }

    static bool Ended(int processId)
    {
        return WaitFor([&] { return !dtn::os::ProcessIsRunning(processId); }, 30);
    }

    const std::string kTool = std::string(DTN_BIN_DIR) + "/Diagnostron.exe";
    TempFolder temp;
    const std::string argsFile = temp.Path() + "/args.txt";
    const std::string reportFile = temp.Path() + "/report.txt";
    EnvironmentGuard argsGuard{"DIAGNOSTRON_ARGS_FILE"};
    EnvironmentGuard reportGuard{"DIAGNOSTRON_REPORT_FILE"};
    EnvironmentGuard scriptGuard{"DIAGNOSTRON_SCRIPT"};
    EnvironmentGuard slotGuard{"DIAGNOSTRON_CLIENT_MAILSLOT"};
};

} // namespace dtntest
