// Allocation failures inside the services: the allocation functions fail on demand, at every
// allocation a service call makes in turn (sampled for the long ones), for each call the
// single-fault matrix runs. Both levels count in one sequence, on every thread: a replaced global
// operator new (which throws std::bad_alloc), and, below it, malloc, calloc, realloc and the
// aligned forms (which return null), as the C library, the C++ runtime and the OS calls take
// memory there. Whatever allocation fails, the service returns (nothing is thrown across the
// library's boundary, nothing aborts), with E_OUTOFMEMORY and its exit trace, or with its usual
// result when the failure was absorbed; no component and no pop-up is left alive; and a dump
// request is still answered. A program of its own, so that no other test runs with the replaced
// allocation functions.
#include "ZALDTNRichClientDumpModelServices.h"
#include "ZALDTNRichClientInformation.h"
#include "ZALDTNRichClientSessionServices.h"
#include "ZALDTNRichClientSlotReadingAction.h"
#include "ZALDTNRichClientStartProcessServices.h"

#include "Archive.h"
#include "Host.h"
#include "Manifest.h"

#include "OSMailslots.h"
#include "StandInCommands.h"
#include "StandInRecords.h"
#include "TestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <pthread.h>

// The C library's allocation functions are replaced too where the program's own definitions
// take the place of the C library's for every module (glibc, which exports its own under
// __libc_* names to call on). Not under AddressSanitizer, whose allocator must see every block.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#define DTN_OOM_BELOW_NEW 1
extern "C"
{
    void* __libc_malloc(std::size_t size);
    void* __libc_calloc(std::size_t count, std::size_t size);
    void* __libc_realloc(void* block, std::size_t size);
    void* __libc_memalign(std::size_t alignment, std::size_t size);
}
#endif

namespace
{

// The number of allocations left before the one that fails; negative: none fails.
std::atomic<long> gAllocationsBeforeFailure{-1};
// The allocations made while counting, at both levels.
std::atomic<long> gAllocations{0};

// Whether the allocations below operator new count (and fail) in this run.
std::atomic<bool> gBelowNew{false};

// The test's own thread, and whether a failed allocation fell on another one (a copy worker):
// the proof that the failures reach the workers too. pthread_self, as it takes no memory.
pthread_t gTestThread;
std::atomic<bool> gFailedOnWorker{false};

// Counts one allocation; true when it is the one to fail (only one fails a run).
bool FailsNow()
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (gAllocationsBeforeFailure.load(std::memory_order_relaxed) < 0 ||
        gAllocationsBeforeFailure.fetch_sub(1, std::memory_order_relaxed) != 0)
        return false;
    if (!pthread_equal(pthread_self(), gTestThread))
        gFailedOnWorker = true;
    return true;
}

void* TakeMemory(std::size_t size)
{
#if defined(DTN_OOM_BELOW_NEW)
    return __libc_malloc(size);
#else
    return std::malloc(size);
#endif
}

} // namespace

#if defined(DTN_OOM_BELOW_NEW)
extern "C"
{

    void* malloc(std::size_t size)
    {
        if (!gBelowNew.load(std::memory_order_relaxed))
            return __libc_malloc(size);
        if (FailsNow())
        {
            errno = ENOMEM;
            return nullptr;
        }
        return __libc_malloc(size);
    }

    void* calloc(std::size_t count, std::size_t size)
    {
        if (!gBelowNew.load(std::memory_order_relaxed))
            return __libc_calloc(count, size);
        if (FailsNow())
        {
            errno = ENOMEM;
            return nullptr;
        }
        return __libc_calloc(count, size);
    }

    // A realloc to size 0 frees the block: that is no allocation, and never fails.
    void* realloc(void* block, std::size_t size)
    {
        if (size != 0 && gBelowNew.load(std::memory_order_relaxed) && FailsNow())
        {
            errno = ENOMEM;
            return nullptr;
        }
        return __libc_realloc(block, size);
    }

    void* aligned_alloc(std::size_t alignment, std::size_t size)
    {
        if (!gBelowNew.load(std::memory_order_relaxed))
            return __libc_memalign(alignment, size);
        if (FailsNow())
        {
            errno = ENOMEM;
            return nullptr;
        }
        return __libc_memalign(alignment, size);
    }

    void* memalign(std::size_t alignment, std::size_t size)
    {
        return aligned_alloc(alignment, size);
    }

    int posix_memalign(void** block, std::size_t alignment, std::size_t size)
    {
        if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
            return EINVAL;
        if (gBelowNew.load(std::memory_order_relaxed) && FailsNow())
            return ENOMEM;
        void* taken = __libc_memalign(alignment, size);
        if (taken == nullptr)
            return ENOMEM;
        *block = taken;
        return 0;
    }

} // extern "C"
#endif

void* operator new(std::size_t size)
{
    if (FailsNow())
        throw std::bad_alloc();
    if (void* block = TakeMemory(size != 0 ? size : 1))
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
    // Allocations below operator new fail too (malloc and its kin, on every thread).
    bool belowNew = true;
    // The call copies on the pool's workers: some of its failures fall there.
    bool onWorkers = false;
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
     [] { return ZALDTNRichClientInformation::GetClientEnvironmentInformation(); }, true, true},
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

// At most this many failure points per call, spread over all its allocations; DTN_OOM_POINTS
// sets another number, 0 every allocation.
long MaxPoints()
{
    const char* setting = std::getenv("DTN_OOM_POINTS");
    const long points = setting != nullptr ? std::atol(setting) : 400;
    return points > 0 ? points : 0;
}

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
        gTestThread = pthread_self();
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
        const char* all = std::getenv("DTN_OOM_BELOW_NEW");
        gBelowNew = c.belowNew || (all != nullptr && std::string(all) == "all");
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
        gBelowNew = false;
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
    const long points = MaxPoints();
    const long step = points == 0 ? 1 : std::max(1L, allocations / points);

    // The dispatch tells a dump request once it has the two texts to compare the message with.
    gAllocations = 0;
    {
        const VEMUnicodeString before(kBefore), after(kAfter);
    }
    const long toldAfter = gAllocations;

    long outOfMemory = 0;
    gFailedOnWorker = false;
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
    // And on the copy workers (a sample may step over theirs). Their memory comes from operator
    // new; below it they take only a failed allocation's exception, after the one failure of
    // the run.
    if (c.onWorkers && step == 1)
    {
        EXPECT_TRUE(gFailedOnWorker) << "no allocation failed on a copy worker";
    }
}

INSTANTIATE_TEST_SUITE_P(Services, OutOfMemoryTest,
                         ::testing::Range(0, static_cast<int>(std::size(kCases))),
                         [](const ::testing::TestParamInfo<int>& info)
                         { return std::string(kCases[info.param].name); });

// The demo host's archive of a collection, written by the copy pool's workers (each member read
// and deflated on one): whatever allocation fails, on whichever thread, the writer returns (or
// throws std::bad_alloc), with its archive or with what failed, and leaves no part of an archive
// behind; the process neither aborts nor crashes. belowNew: malloc and its kin fail too.
void ArchiveWriterReturnsWhateverAllocationFails(const std::string& iFolder, bool iBelowNew)
{
    const std::string& tree = iFolder;
    for (int i = 0; i < 12; ++i)
        dtntest::WriteFile(tree + "/DiagnostronInformation/part" + std::to_string(i % 3) + "/f" +
                               std::to_string(i) + ".txt",
                           std::string(i % 2 == 0 ? 100 : 40000, static_cast<char>('a' + i)));
    // The document's head and the listing are the caller's, made before the failures start.
    const nlohmann::json head = nlohmann::json::object();
    const dtnhost::TreeListing made = dtnhost::ReadOutputTree(tree);
    const std::vector<dtnhost::EarlierFile> earlier;
    dtnhost::TreeListing listing;
    const auto write = [&](bool& oWritten, std::string& oProblem)
    {
        oWritten = dtnhost::WriteCollectionArchive(head, listing, earlier, false, tree, "", true,
                                                   oProblem);
    };
    const auto archives = [&]
    {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(tree))
            if (entry.path().filename().string().rfind("DiagnostronInformation", 0) != 0)
                found.push_back(entry.path().filename().string());
        return found;
    };
    bool written = false;
    std::string problem;
    listing = made;
    gAllocations = 0;
    gBelowNew = iBelowNew;
    write(written, problem);
    gBelowNew = false;
    const long allocations = gAllocations;
    ASSERT_TRUE(written) << problem;
    const long points = MaxPoints();
    const long step = points == 0 ? 1 : std::max(1L, allocations / points);
    gFailedOnWorker = false;
    for (long failAt = 0; failAt < allocations; failAt += step)
    {
        for (const std::string& name : archives())
            std::filesystem::remove(tree + "/" + name);
        SCOPED_TRACE("allocation " + std::to_string(failAt) + " of " + std::to_string(allocations));
        bool escaped = false;
        written = false;
        problem.clear();
        problem.reserve(4096);
        listing = made;
        gBelowNew = iBelowNew;
        gAllocationsBeforeFailure = failAt;
        bool other = false;
        try
        {
            write(written, problem);
        }
        catch (const std::bad_alloc&)
        {
            escaped = true;
        }
        catch (...)
        {
            other = true;
        }
        gAllocationsBeforeFailure = -1;
        gBelowNew = false;
        // The host's code may end by std::bad_alloc (it is not the library), never by another
        // exception; else what the failure cost is said. The archive is a whole one or none (a
        // step after it may fail), never a part of one.
        EXPECT_FALSE(other);
        if (!written && !escaped)
        {
            EXPECT_FALSE(problem.empty());
        }
        const std::vector<std::string> left = archives();
        ASSERT_LE(left.size(), 1u);
        if (written)
        {
            ASSERT_EQ(left.size(), 1u);
        }
        for (const std::string& name : left)
            EXPECT_EQ(std::filesystem::path(name).extension(), ".zip") << name;
    }
    if (step == 1)
    {
        EXPECT_TRUE(gFailedOnWorker) << "no allocation failed on a copy worker";
    }
}

TEST_F(OutOfMemoryTest, TheArchiveWriterReturnsWhateverOperatorNewFails)
{
    ArchiveWriterReturnsWhateverAllocationFails(temp.Path() + "/archived", false);
}

TEST_F(OutOfMemoryTest, TheArchiveWriterReturnsWhateverMallocFails)
{
#if defined(DTN_OOM_BELOW_NEW)
    ArchiveWriterReturnsWhateverAllocationFails(temp.Path() + "/archived", true);
#else
    GTEST_SKIP() << "the C library's allocation functions are not replaced here";
#endif
}

} // namespace
