// The slot reading action on any UTF-16 text, as a datagram of the parallel process brings it:
// it never crashes, and its trace stays one line a call.
#include "HostProfile.h"
#include "StandIn.h"
#include "Trace.h"
#include "VEMUnicodeString.h"
#include "ZALDTNRichClientSlotReadingAction.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{

// A client whose messages all take their path: options on, dump on, no frame (so that no pop-up
// waits), the answers going to a mailslot nobody reads.
// The client's temp folder, under TMPDIR (else /tmp), removed when the run ends.
std::string gFolder;

void RemoveFolder()
{
    std::error_code error;
    std::filesystem::remove_all(gFolder, error);
}

void SetUpOnce()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/dtn-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    gFolder = pattern;
    std::atexit(RemoveFolder);
    dtn::HostProfile profile;
    profile.support.temp_folder = gFolder;
    profile.support.remaining_space_on_disk = 42;
    profile.options.client_execution_traces = true;
    profile.configuration.dump_model = false;
    profile.configuration.limit_space_on_disk_before_stop = 10;
    dtn::standin::SetProfile(profile);
    ::setenv("XDG_RUNTIME_DIR", profile.support.temp_folder->c_str(), 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SetUpOnce();
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    VEMUnicodeString message = VEMUnicodeString::FromUTF16(units);
    dtn::trace::Clear();
    ZALDTNRichClientSlotReadingAction::SlotReadingAction(message);
    for (const dtn::trace::Line& line : dtn::trace::Lines())
        if (line.Format().find_first_of("\r\n") != std::string::npos)
            std::abort();
    return 0;
}
