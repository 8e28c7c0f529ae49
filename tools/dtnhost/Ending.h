// A command asked to end (SIGINT, SIGTERM, SIGHUP; Ctrl-C or a closed console on Windows) still
// gives its account: record and collect defer the request, stop what they run, write their
// table, document, page and archive with the verdict "interrupted", and the host then ends with
// 128 + the signal's number (130, 143, 129).
#pragma once

#include "Report.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace dtnhost
{

// From now on a request to end is kept rather than ending the host (a second one ends it at
// once); the tool is still killed at the first.
void DeferEnding();
// The signal of the request to end, 0 when none came.
int EndingSignal();
// The ending the command's account tells: EndingSignal at the first call, the same ever after.
int AccountedEnding();
// "SIGINT", "SIGTERM", "SIGHUP".
std::string SignalName(int signal);

// Runs the work (a service of the library) on a thread of its own and waits for it to return,
// with its result, or for a request to end. Left running, the work goes on: the host must end
// without returning from main (EndNow), as nothing can stop a service. After a request to end
// the work is not started.
enum class WorkEnd
{
    Returned,
    LeftRunning,
    NotStarted
};
WorkEnd RunUnlessEnded(const std::function<HRESULT()>& work, HRESULT& oResult);

// Whether what the command collected is whole: false once a collection was left running.
void SetCollectedWhole(bool whole);

// When a request to end came, the verdict becomes "interrupted by SIGNAL: ..." with what was
// collected whole or not and what the judged verdict said, the exit code 128 + the signal, and
// the document gets "interruption": the signal, its exit code and whether what was collected is
// whole (by AccountedEnding). Nothing changes otherwise.
void ApplyEnding(Verdict& ioVerdict, nlohmann::json& ioDocument);

// Ends the host at once with the code, its output flushed, without the destructors of a
// process whose service thread still runs.
[[noreturn]] void EndNow(int code);

} // namespace dtnhost
