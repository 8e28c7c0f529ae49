// Where the trace facility's lines go. Every line is also kept in memory for the tests and the
// demo host's summary.
#pragma once

#include "VEMTypes.h"

#include <chrono>
#include <string>
#include <vector>

namespace dtn::trace
{

enum class Kind
{
    In,
    Out,
    Info,
    Warning,
    Error
};

struct ExportedByZALDTNPlatform Line
{
    Kind kind = Kind::Info;
    std::string text;
    bool hasResult = false;
    HRESULT result = 0;
    // When and on which thread it was written (threads numbered from 1 in their order of first
    // trace); not part of Format(), written in front of it in the trace file.
    std::chrono::system_clock::time_point time;
    unsigned thread = 0;

    // "[kind] text", and " -> 0x%08X" for an exit with a result. Control characters of the text
    // are escaped ("\n", "\r", "\xNN"), so that a line is always one line.
    std::string Format() const;
};

// "YYYY-MM-DDThh:mm:ss.mmmZ", in UTC.
ExportedByZALDTNPlatform std::string FormatTime(std::chrono::system_clock::time_point time);

// The lines written since the last Clear().
ExportedByZALDTNPlatform std::vector<Line> Lines();
ExportedByZALDTNPlatform void Clear();

// Also writes each line to the file (appending), or to standard error for "-"; "" stops that.
// There each line reads "YYYY-MM-DDThh:mm:ss.mmmZ tN " then Format(). The file is opened as
// OpenFileForAppend opens it (created 0600, a regular file of the user, no link, no waiting);
// false, with the reason in oReason, when it cannot be.
ExportedByZALDTNPlatform bool WriteTo(const std::string& iPath, std::string& oReason);
ExportedByZALDTNPlatform bool WriteTo(const std::string& iPath);

// The lines that could not be written to the file (or standard error) since the last WriteTo:
// a full disk, a closed stream. They are still kept in memory.
ExportedByZALDTNPlatform size_t LostLines();

} // namespace dtn::trace
