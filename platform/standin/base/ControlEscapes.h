// Control characters written as escapes, so that a text from outside (a file name, a catalog
// text, a message of the parallel process) stays on its one line and a terminal acts on none
// of them. One helper for the trace, the catalog, the support services and the demo host; each
// keeps the way it has always shown them.
#pragma once

#include "DTNExport.h"

#include <cstddef>
#include <string>

namespace dtn::text
{

// The length of the well-formed UTF-8 sequence at `at` (shortest form, no surrogates, at most
// U+10FFFF) with its code point in oCode, or 0 when the byte there begins none.
ExportedByZALDTNPlatform std::size_t DecodeUtf8(const std::string& text, std::size_t at,
                                                char32_t& oCode);

// How a control character (below 0x20, and DEL) is written.
struct ControlEscapes
{
    // "\n", "\r" and "\t" for those three, rather than "\x0A", "\x0D" and "\x09".
    bool named = true;
    // A tab kept as it is.
    bool keepTab = false;
    // "\x1B" rather than "\x1b".
    bool upperHex = true;
};

// Appends the escape of c to oShown when c is a control character (C0 or DEL) as how sees it,
// and says whether it did; otherwise appends nothing. One byte alone: the bytes of a UTF-8
// sequence are left to ShowControls.
ExportedByZALDTNPlatform bool AppendEscapedControl(std::string& oShown, char c,
                                                   const ControlEscapes& how);

// The text with its control characters written as escapes: C0 and DEL as above; the C1
// controls (U+0080 to U+009F) and the bidirectional controls (U+202A to U+202E, U+2066 to
// U+2069) as "\u202E"; a byte that begins no well-formed UTF-8 sequence as "\xHH". Every other
// UTF-8 sequence is kept as it is.
ExportedByZALDTNPlatform std::string ShowControls(const std::string& text,
                                                  const ControlEscapes& how = ControlEscapes());

} // namespace dtn::text
