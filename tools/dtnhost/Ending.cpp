#include "Ending.h"

#include "OSProcesses.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace dtnhost
{
namespace
{

std::atomic<bool> gCollectedWhole{true};

} // namespace

void DeferEnding()
{
    dtn::os::DeferTermination();
}

int EndingSignal()
{
    return dtn::os::EndRequested();
}

int AccountedEnding()
{
    // Decided once: the whole account tells the same ending, also when the request comes while
    // it is being written.
    static const int signal = EndingSignal();
    return signal;
}

std::string SignalName(int signal)
{
    switch (signal)
    {
    case 1:
        return "SIGHUP";
    case 2:
        return "SIGINT";
    case 15:
        return "SIGTERM";
    default:
        return "signal " + std::to_string(signal);
    }
}

WorkEnd RunUnlessEnded(const std::function<HRESULT()>& work, HRESULT& oResult)
{
    if (EndingSignal() != 0)
        return WorkEnd::NotStarted;
    // Shared with the thread, which may outlive this call.
    struct State
    {
        std::function<HRESULT()> work;
        std::atomic<bool> done{false};
        HRESULT result = S_OK;
    };
    auto state = std::make_shared<State>();
    state->work = work;
    std::thread thread(
        [state]
        {
            state->result = state->work();
            state->done = true;
        });
    while (!state->done && EndingSignal() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (state->done)
    {
        thread.join();
        oResult = state->result;
        return WorkEnd::Returned;
    }
    thread.detach();
    return WorkEnd::LeftRunning;
}

void SetCollectedWhole(bool whole)
{
    gCollectedWhole = whole;
}

void ApplyEnding(Verdict& ioVerdict, nlohmann::json& ioDocument)
{
    const int signal = AccountedEnding();
    if (signal == 0)
        return;
    const bool whole = gCollectedWhole;
    std::string text = "interrupted by " + SignalName(signal) + ": what was collected is " +
                       (whole ? "whole" : "not whole");
    // What the judged verdict named, after its own word, as far as one line holds it (the
    // rows and the document say the rest).
    const std::string failed = "failed: ";
    if (ioVerdict.text.rfind(failed, 0) == 0)
        text += "; " + ioVerdict.text.substr(failed.size());
    constexpr std::size_t kLine = 100;
    if (text.size() > kLine)
    {
        std::size_t cut = kLine - 3;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text = text.substr(0, cut) + "...";
    }
    ioVerdict.text = text;
    ioVerdict.exitCode = 128 + signal;
    ioDocument["interruption"] = {
        {"signal", SignalName(signal)}, {"exitCode", 128 + signal}, {"collectedWhole", whole}};
}

void EndNow(int code)
{
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace dtnhost
