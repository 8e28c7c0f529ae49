// Allocation failures inside the services: a replaced global operator new fails on demand, at
// every allocation a service call makes in turn (sampled for the long ones), for each call the
// single-fault matrix runs. Whatever allocation fails, the service returns (nothing is thrown
// across the library's boundary), with E_OUTOFMEMORY and its exit trace, or with its usual
// result when the failure was absorbed; no component and no pop-up is left alive; and a dump
// request is still answered. A program of its own, so that no other test runs with the
// replaced operator new.
#include "ZALDTNRichClientDumpModelServices.h"
#include "ZALDTNRichClientInformation.h"
#include "ZALDTNRichClientSessionServices.h"
#include "ZALDTNRichClientSlotReadingAction.h"
#include "ZALDTNRichClientStartProcessServices.h"

#include "OSMailslots.h"
#include "StandInCommands.h"
#include "StandInRecords.h"
#include "TestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>

namespace
{

// The number of allocations left before the one that fails; negative: none fails.
std::atomic<long> gAllocationsBeforeFailure{-1};
// The allocations made while counting.
std::atomic<long> gAllocations{0};

} // namespace

void* operator new(std::size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (gAllocationsBeforeFailure.load(std::memory_order_relaxed) >= 0 &&
        gAllocationsBeforeFailure.fetch_sub(1, std::memory_order_relaxed) == 0)
        throw std::bad_alloc();
    if (void* block = std::malloc(size != 0 ? size : 1))
        return block;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return ::operator new(size);
}

// The non-throwing forms too, so that every form takes its memory from the same place.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return ::operator new(size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept
{
    return ::operator new(size, nothrow);
}

// GCC sees free() on what operator new returned; this operator new takes it from malloc.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}

namespace
{

const std::string kSource = DTN_SOURCE_DIR;

// The argument StartParallelProcess takes by value, made before the failures start: its copy
// would be the caller's allocation, not the service's.
VEMUnicodeString gProcessName;

struct OomCase
{
    const char* name;
    const char* traced;  // the qualified name of its exit trace; null for the dispatch
    const char* process; // for StartParallelProcess: the client's process name
    bool answers;        // a dump request: "DumpCurrentModelDone" must follow
    HRESULT (*run)();
};

// The test's own texts are made before the failures start (by the run without one): only the
// service's allocations fail.
template <const char* kText> HRESULT Dispatch()
{
    static VEMUnicodeString message(kText);
    ZALDTNRichClientSlotReadingAction::SlotReadingAction(message);
    return S_OK;
}
constexpr char kBefore[] = "DumpCurrentModelBefore";
constexpr char kAfter[] = "DumpCurrentModelAfter";
constexpr char kMaxPeriod[] = "MaxPeriodReached";
constexpr char kWarning[] = "RemainingSpaceTooLowWarning";
constexpr char kStop[] = "RemainingSpaceTooLowStop";

HRESULT StartProcess()
{
    return ZALDTNRichClientStartProcessServices::StartParallelProcess(std::move(gProcessName));
}

// The calls of the single-fault matrix.
const OomCase kCases[] = {
    {"GetConnectionParameters", "ZALDTNRichClientSessionServices::GetConnectionParameters", nullptr,
     false,
     []
     {
         VEMUnicodeString protocol, server, port, uri;
         return ZALDTNRichClientSessionServices::GetConnectionParameters(protocol, server, port,
                                                                         uri);
     }},
    {"IsServerInCloud", "ZALDTNRichClientSessionServices::IsServerInCloud", nullptr, false,
     []
     {
         VEMBoolean cloud = 0;
         return ZALDTNRichClientSessionServices::IsServerInCloud(cloud);
     }},
    {"GetCloudEnvironmentConnectionParameters",
     "ZALDTNRichClientSessionServices::GetCloudEnvironmentConnectionParameters", nullptr, false,
     []
     {
         VEMUnicodeString protocol, server, port, uri, tenant, address;
         return ZALDTNRichClientSessionServices::GetCloudEnvironmentConnectionParameters(
             protocol, server, port, uri, tenant, address);
     }},
    {"GetClientEnvironmentInformation",
     "ZALDTNRichClientInformation::GetClientEnvironmentInformation", nullptr, false,
     [] { return ZALDTNRichClientInformation::GetClientEnvironmentInformation(); }},
    {"StartParallelProcess", "ZALDTNRichClientStartProcessServices::StartParallelProcess", "",
     false, StartProcess},
    {"StartParallelProcessNamed", "ZALDTNRichClientStartProcessServices::StartParallelProcess",
     "dtn_oom_tests", false, StartProcess},
    {"DumpCurrentSessionModel", "ZALDTNRichClientDumpModelServices::DumpCurrentSessionModel",
     nullptr, false,
     []
     {
         static VEMUnicodeString name("_Before");
         return ZALDTNRichClientDumpModelServices::DumpCurrentSessionModel(name);
     }},
    {"MessageDumpCurrentModelBefore", nullptr, nullptr, true, Dispatch<kBefore>},
    {"MessageDumpCurrentModelAfter", nullptr, nullptr, true, Dispatch<kAfter>},
    {"MessageMaxPeriodReached", nullptr, nullptr, false, Dispatch<kMaxPeriod>},
    {"MessageRemainingSpaceTooLowWarning", nullptr, nullptr, false, Dispatch<kWarning>},
    {"MessageRemainingSpaceTooLowStop", nullptr, nullptr, false, Dispatch<kStop>},
    {"CloseATLANTIXSession", "ZALDTNRichClientSessionServices::CloseATLANTIXSession", nullptr,
     false, [] { return ZALDTNRichClientSessionServices::CloseATLANTIXSession(); }},
    {"RelaunchSession", "ZALDTNRichClientSessionServices::RelaunchSession", nullptr, false,
     [] { return ZALDTNRichClientSessionServices::RelaunchSession(); }},
};

// At most this many failure points per call, spread over all its allocations.
constexpr long kMaxPoints = 400;

const char* const kAnswerMailslot = "ZALCapturonParallelProcessMailSlot";
const std::string kDropped = "[error] ZALDTNRichClientSlotReadingAction::SlotReadingAction --> "
                             "Out of memory: the message is dropped";
const std::string kSendExit =
    "[out] ZALDTNRichClientSlotReadingAction::SendDumpCurrentModelNotification -> ";

class OutOfMemoryTest : public dtntest::StandInTest, public ::testing::WithParamInterface<int>
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        for (const char* name : {"VEMUserSettingPath", "VEMReferenceSettingPath", "VEMEnvName",
                                 "XDG_RUNTIME_DIR", "PATH", "cPocDTNActivated"})
            guards.emplace_back(name);
        setenv("VEMUserSettingPath", (kSource + "/examples/client/settings/user").c_str(), 1);
        setenv("VEMReferenceSettingPath", (kSource + "/examples/client/settings/reference").c_str(),
               1);
        setenv("VEMEnvName", (kSource + "/examples/client/env/HarboDefaultEnvironment.txt").c_str(),
               1);
        unsetenv("cPocDTNActivated");
        // The mailslots of the test's own, and a tool that ends at once.
        setenv("XDG_RUNTIME_DIR", temp.Path().c_str(), 1);
        dtntest::WriteFile(temp.Path() + "/bin/Diagnostron.exe", "#!/bin/sh\nexit 0\n");
        std::filesystem::permissions(temp.Path() + "/bin/Diagnostron.exe",
                                     std::filesystem::perms::owner_all);
        setenv("PATH", (temp.Path() + "/bin:/usr/bin:/bin").c_str(), 1);
        ASSERT_TRUE(answers.Create(kAnswerMailslot));
        dtn::standin::CloseFrame();
        liveBefore = dtn::standin::LiveComponents();
        // The session is closed with the exit command, but the kill is refused: the process
        // goes on to the next failure point.
        ASSERT_TRUE(dtn::standin::RegisterHostCommand("FileExit", [] {}));
        ASSERT_TRUE(dtn::standin::RegisterHostCommand("VEMBusTempoSave", [] {}));
        Use(dtntest::TestProfile("complete-client.toml") +
            "\n[results]\nKillProcessFromID = \"E_FAIL\"\n");
    }

    void TearDown() override
    {
        gAllocationsBeforeFailure = -1;
        dtn::standin::UnregisterHostCommand("FileExit");
        dtn::standin::UnregisterHostCommand("VEMBusTempoSave");
        answers.Close();
        guards.clear();
        StandInTest::TearDown();
    }

    struct Run
    {
        HRESULT result = S_OK;
        bool escaped = false; // an exception came out of the service
        long live = 0;        // components alive once the dialog library and frame are gone
        size_t popUpsAlive = 0;
        bool answered = false;
        std::vector<std::string> trace;
    };

    // Runs the call with the allocation `failAt` (from 0) failing; -1: none.
    Run RunFailingAt(const OomCase& c, long failAt)
    {
        Run run;
        std::error_code error;
        std::filesystem::remove_all(temp.Path() + "/support", error);
        dtn::trace::Clear();
        dtn::standin::ClearRecords();
        if (c.process != nullptr)
            gProcessName = c.process;
        gAllocations = 0;
        gAllocationsBeforeFailure = failAt;
        try
        {
            run.result = c.run();
        }
        catch (...)
        {
            run.escaped = true;
        }
        gAllocationsBeforeFailure = -1;
        dtn::standin::FlushDialogs();
        dtn::standin::CloseFrame();
        run.live = dtn::standin::LiveComponents() - liveBefore;
        for (const dtn::standin::PopUpRecord& popUp : dtn::standin::PopUps())
            run.popUpsAlive += popUp.destroyed ? 0 : 1;
        run.trace = dtntest::TraceLines();
        // A sent answer is there at once; the wait only covers a busy machine.
        const bool sent = std::count(run.trace.begin(), run.trace.end(), kSendExit + "0x00000000");
        std::u16string message;
        while (answers.Receive(message, sent && !run.answered ? 5000 : 0))
            run.answered = run.answered || message == u"DumpCurrentModelDone";
        return run;
    }

    std::vector<dtntest::EnvironmentGuard> guards;
    dtn::os::MailslotReader answers;
    long liveBefore = 0;
};

TEST_P(OutOfMemoryTest, EveryFailedAllocationEndsInAResultLeavingNothingAlive)
{
    const OomCase& c = kCases[GetParam()];
    const Run usual = RunFailingAt(c, -1);
    const long allocations = gAllocations;
    ASSERT_GT(allocations, 0);
    ASSERT_FALSE(usual.escaped);
    ASSERT_EQ(usual.live, 0);
    ASSERT_EQ(usual.answered, c.answers);
    const long step = std::max(1L, allocations / kMaxPoints);

    // The dispatch tells a dump request once it has the two texts to compare the message with.
    gAllocations = 0;
    {
        const VEMUnicodeString before(kBefore), after(kAfter);
    }
    const long toldAfter = gAllocations;

    long outOfMemory = 0;
    for (long failAt = 0; failAt < allocations; failAt += step)
    {
        const Run run = RunFailingAt(c, failAt);
        std::string trace;
        for (const std::string& line : run.trace)
            trace += line + "\n";
        SCOPED_TRACE("allocation " + std::to_string(failAt) + " of " + std::to_string(allocations) +
                     "; trace:\n" + trace);
        ASSERT_FALSE(run.escaped) << "an exception came out of the service";
        EXPECT_EQ(run.live, 0) << "components left alive";
        EXPECT_EQ(run.popUpsAlive, 0u) << "pop-ups left alive";
        // Once the dispatch has told a dump request, the tool gets its answer; only a send that
        // itself failed may leave it without. A failure before that drops the message with
        // one line.
        if (c.answers && !run.answered && failAt < toldAfter)
        {
            EXPECT_THAT(run.trace, ::testing::ElementsAre(kDropped));
        }
        else if (c.answers && !run.answered)
        {
            const auto send =
                std::find_if(run.trace.begin(), run.trace.end(),
                             [](const std::string& line) { return line.rfind(kSendExit, 0) == 0; });
            ASSERT_NE(send, run.trace.end()) << "no answer was sent";
            EXPECT_NE(*send, kSendExit + "0x00000000");
        }
        if (c.traced == nullptr)
        {
            // The dispatch has no result: what the failure cost is one error line.
            for (const std::string& line : run.trace)
                outOfMemory += line.find("Out of memory") != std::string::npos ? 1 : 0;
            continue;
        }
        if (run.result == E_OUTOFMEMORY)
        {
            ++outOfMemory;
            ASSERT_FALSE(run.trace.empty());
            EXPECT_EQ(run.trace.back(), std::string("[out] ") + c.traced + " -> 0x8007000E");
        }
        else
        {
            // A failure the platform absorbed (a step whose result is not read).
            EXPECT_TRUE(run.result == usual.result || FAILED(run.result)) << run.result;
        }
    }
    // The forced failures did reach the guard.
    EXPECT_GT(outOfMemory, 0);
}

INSTANTIATE_TEST_SUITE_P(Services, OutOfMemoryTest,
                         ::testing::Range(0, static_cast<int>(std::size(kCases))),
                         [](const ::testing::TestParamInfo<int>& info)
                         { return std::string(kCases[info.param].name); });

} // namespace
