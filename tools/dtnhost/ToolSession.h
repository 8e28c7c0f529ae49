// The parallel process a command started, from its start to its end: a small record of its
// process id in the user's private folder, so that a session killed before it could stop its
// tool does not leave that tool behind for the next one; the wait for its verdict while its
// messages are served.
#pragma once

#include "Host.h"
#include "SlotReader.h"

#include <chrono>
#include <string>

namespace dtnhost
{

// Stops the tool a killed session left running: the one of the record in the private folder,
// and the one of an earlier report at `reportPath`, each only when the process still runs the
// tool's program file (binFolder/Diagnostron.exe; a reused process id, or a record naming
// another program, is left alone), and waits for its end.
// Run only by the owner of the client's mailslot, so that a live session's tool is never
// touched; run again just before a new tool starts, as a tool started by a session killed a
// moment after may report its id late. Returns the number of processes stopped.
int StopLeftoverTool(const std::string& binFolder, const std::string& reportPath);

// Records the tool's process id (and its program file), and kills it when this host is asked
// to end. Forget clears both once the tool has ended or been stopped.
void RememberTool(int processId);
void ForgetTool();
// From now on, each program the platform starts is remembered at once, as it starts.
void RememberStartedTools();

struct ToolWait
{
    bool ended = false;   // the tool gave its verdict or ended
    bool stopped = false; // it was stopped at the time limit
    ToolReport report;
};

// Waits until the tool has given its verdict or has ended, then until every message it sent
// has been served (found, in order, among the served ones), or until the deadline; a tool still
// running at the deadline is stopped. The tool's id is remembered as soon as its report gives
// it.
ToolWait WaitForTheToolServing(const std::string& reportPath, const SlotReader* reader,
                               std::chrono::steady_clock::time_point deadline);

} // namespace dtnhost
