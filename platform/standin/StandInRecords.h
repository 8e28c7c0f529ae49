// What the simulated model dump service and dialog library did, for the demo host and the
// tests, and the control of the dialogs' delayed destruction.
#pragma once

#include "StandInCookies.h"
#include "VEMTypes.h"
#include "base/BaseControl.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace dtn::standin
{

// One call of VEMPLMIsUnderODT::DumpRegisters.
struct ModelDumpRecord
{
    std::string name; // the dump's name as given
    unsigned int mode = 0;
    std::string folder; // the target folder as given (Windows form)
    std::string file;   // the file written, in the OS's form; empty when nothing was written
    HRESULT result = S_OK;
};

// One pop-up shown by VEMDlgNotify::DisplayBlocked.
struct PopUpRecord
{
    std::string title;
    std::string text;
    std::string name;
    std::string parentName;       // empty without a parent
    const void* parent = nullptr; // the parent dialog, for identity only
    unsigned long long style = 0;
    bool destroyed = false; // the dialog library has destroyed the pop-up
    unsigned int visibilityAtDestruction = 0;
};

ExportedByZALDTNPlatform std::vector<ModelDumpRecord> ModelDumps();
ExportedByZALDTNPlatform void ClearModelDumps();
ExportedByZALDTNPlatform std::vector<PopUpRecord> PopUps();
ExportedByZALDTNPlatform void ClearPopUps();
// Forgets the model dumps, pop-ups and cookie reads recorded so far.
inline void ClearRecords()
{
    ClearModelDumps();
    ClearPopUps();
    ClearCookieReads();
}

// Told of every file CopyDirectory copies, as it is copied: the target's path in the OS's form,
// its size and its modification time as written (on Windows the clock's epoch: unknown), one
// call a file on the caller's thread. Lets a host list what a collection wrote without a look-up
// per file. An empty function stops it.
using CopiedFileSink = std::function<void(const std::string& path, unsigned long long size,
                                          std::chrono::system_clock::time_point modified)>;
ExportedByZALDTNPlatform void SetCopiedFileSink(CopiedFileSink sink);

// Destroys the dialogs whose destruction was requested; the number destroyed. The dialog
// library also does this at its next dialog operation and when the process ends.
ExportedByZALDTNPlatform std::size_t FlushDialogs();

// Destroys the application frame and its main window (the next GetFrame makes new ones).
// Only while no notification runs; also done when the process ends.
ExportedByZALDTNPlatform void CloseFrame();

} // namespace dtn::standin
