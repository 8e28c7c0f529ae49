// Where the trace facility's lines go. Every line is also kept in memory for the tests and the
// demo host's summary.
#pragma once

#include "VEMTypes.h"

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

    // "[kind] text", and " -> 0x%08X" for an exit with a result. Control characters of the text
    // are escaped ("\n", "\r", "\xNN"), so that a line is always one line.
    std::string Format() const;
};

// The lines written since the last Clear().
ExportedByZALDTNPlatform std::vector<Line> Lines();
ExportedByZALDTNPlatform void Clear();

// Also writes each line to the file (appending), or to standard error for "-"; "" stops that.
ExportedByZALDTNPlatform bool WriteTo(const std::string& iPath);

} // namespace dtn::trace
