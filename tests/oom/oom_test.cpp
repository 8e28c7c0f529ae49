// Allocation failures inside the services: a replaced global operator new fails on demand, at
// every allocation a service makes in turn (sampled for the long ones). Whatever allocation
// fails, the service returns (nothing is thrown across the library's boundary), with
// E_OUTOFMEMORY and its exit trace, or with its usual result when the failure was absorbed.
// A program of its own, so that no other test runs with the replaced operator new.
#include "ZALDTNRichClientDumpModelServices.h"
#include "ZALDTNRichClientInformation.h"
#include "ZALDTNRichClientSessionServices.h"
#include "ZALDTNRichClientSlotReadingAction.h"

#include "StandInRecords.h"
#include "TestSupport.h"

#include <gmock/gmock.h>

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

// A service that fails between taking a platform component and releasing it leaves that
// component behind: this program proves that nothing is thrown, not that nothing leaks, so the
// leak check of the sanitizer build is off here (the fault matrix checks leaks).
extern "C" const char* __lsan_default_options()
{
    return "detect_leaks=0";
}

namespace
{

const std::string kSource = DTN_SOURCE_DIR;

struct OomCase
{
    const char* name;
    const char* traced; // the qualified name of its exit trace; null for the dispatch
    std::function<HRESULT()> run;
};

// The test's own texts are made before the failures start: only the service's allocations fail.
HRESULT Dispatch(VEMUnicodeString& message)
{
    ZALDTNRichClientSlotReadingAction::SlotReadingAction(message);
    return S_OK;
}

const OomCase kCases[] = {
    {"GetConnectionParameters", "ZALDTNRichClientSessionServices::GetConnectionParameters",
     []
     {
         VEMUnicodeString protocol, server, port, uri;
         return ZALDTNRichClientSessionServices::GetConnectionParameters(protocol, server, port,
                                                                         uri);
     }},
    {"DumpCurrentSessionModel", "ZALDTNRichClientDumpModelServices::DumpCurrentSessionModel",
     []
     {
         static VEMUnicodeString name("_Before");
         return ZALDTNRichClientDumpModelServices::DumpCurrentSessionModel(name);
     }},
    {"GetClientEnvironmentInformation",
     "ZALDTNRichClientInformation::GetClientEnvironmentInformation",
     [] { return ZALDTNRichClientInformation::GetClientEnvironmentInformation(); }},
    {"RemainingSpaceTooLowStop", nullptr,
     []
     {
         static VEMUnicodeString message("RemainingSpaceTooLowStop");
         return Dispatch(message);
     }},
};

// At most this many failure points per service, spread over all its allocations.
constexpr long kMaxPoints = 400;

class OutOfMemoryTest : public dtntest::StandInTest, public ::testing::WithParamInterface<int>
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        setenv("VEMUserSettingPath", (kSource + "/examples/client/settings/user").c_str(), 1);
        setenv("VEMEnvName", (kSource + "/examples/client/env/HarboDefaultEnvironment.txt").c_str(),
               1);
        Use("[support]\ntemp_folder = \"{temp}/support\"\nremaining_space_on_disk = 50\n"
            "[options]\nclient_execution_traces = true\nconnection_parameters = true\n"
            "client_software = true\nclient_settings = true\n"
            "[configuration]\ninstallation_folder = \"" +
            kSource +
            "/examples/client/install\"\nenvironment_name = \"Env\"\n"
            "limit_space_on_disk_before_stop = 300\ndump_model = true\n"
            "[connection]\nuser = \"jdoe\"\nserver_name = \"plm-eu1-space\"\nprotocol = \"https\"\n"
            "port = \"443\"\nuri = \"plm\"\n[level]\nversion = 5\nrelease = 421\n"
            "[frame]\nmain_window = true\n[dialogs]\nanswer = \"auto\"\n");
    }

    void TearDown() override
    {
        gAllocationsBeforeFailure = -1;
        unsetenv("VEMUserSettingPath");
        unsetenv("VEMEnvName");
        StandInTest::TearDown();
    }

    // Runs the service with the allocation `failAt` (from 0) failing; -1: none.
    HRESULT RunFailingAt(const OomCase& c, long failAt)
    {
        std::error_code error;
        std::filesystem::remove_all(temp.Path() + "/support", error);
        dtn::trace::Clear();
        dtn::standin::ClearRecords();
        gAllocations = 0;
        gAllocationsBeforeFailure = failAt;
        const HRESULT result = c.run();
        gAllocationsBeforeFailure = -1;
        dtn::standin::FlushDialogs();
        dtn::standin::CloseFrame();
        return result;
    }
};

TEST_P(OutOfMemoryTest, EveryFailedAllocationEndsInAResultNeverAThrow)
{
    const OomCase& c = kCases[GetParam()];
    const HRESULT usual = RunFailingAt(c, -1);
    const long allocations = gAllocations;
    ASSERT_GT(allocations, 0);
    const long step = std::max(1L, allocations / kMaxPoints);

    long outOfMemory = 0;
    for (long failAt = 0; failAt < allocations; failAt += step)
    {
        const HRESULT result = RunFailingAt(c, failAt);
        const std::vector<std::string> trace = dtntest::TraceLines();
        SCOPED_TRACE("allocation " + std::to_string(failAt) + " of " + std::to_string(allocations));
        if (c.traced == nullptr)
        {
            // The dispatch has no result: a dropped message costs one error line.
            for (const std::string& line : trace)
                outOfMemory += line.find("Out of memory") != std::string::npos ? 1 : 0;
            continue;
        }
        if (result == E_OUTOFMEMORY)
        {
            ++outOfMemory;
            ASSERT_FALSE(trace.empty());
            EXPECT_EQ(trace.back(), std::string("[out] ") + c.traced + " -> 0x8007000E");
        }
        else
        {
            // A failure the platform absorbed (a step whose result is not read).
            EXPECT_TRUE(result == usual || FAILED(result)) << result;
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
