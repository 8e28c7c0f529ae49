// What the POSIX batch files share, and the POSIX-only entries of the batch runner: POSIX code
// only, not part of the OS API.
#pragma once

#include "DTNExport.h"

#include <string>
#include <vector>

namespace dtn::os
{

// Runs the batch read from the open file to its end, as RunBatch does when it waits; the
// descriptor is closed. The entry of the batch runner, which gets the batch already open so
// that the file that runs is the one that was started.
ExportedByZALDTNPlatform bool RunOpenBatch(int descriptor, int& oExitCode);

// How the interpreter reads one line: its tokens (quotes removed, redirections taken out) and
// the target of each redirection, in POSIX form (empty for "N>&M"). False on a redirection
// without a target or to a descriptor other than 1 and 2.
ExportedByZALDTNPlatform bool SplitBatchLine(const std::string& iLine,
                                             std::vector<std::string>& oTokens,
                                             std::vector<std::string>& oTargets);

inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

struct Redirection
{
    int fd = 1;          // 1 or 2
    bool append = false; // ">>"
    int follows = 0;     // for "N>&M": M, else 0
    std::string target;  // the file, in POSIX form
};

struct ParsedLine
{
    std::vector<std::string> tokens;       // without quotes and without the redirections
    std::vector<Redirection> redirections; // in the order of the line
    std::string text;                      // the line without its redirections, quotes kept
};

// Splits the line into tokens and redirections. False on a redirection without a target or one
// to a descriptor other than 1 and 2.
bool ParseLine(const std::string& line, ParsedLine& out);

} // namespace dtn::os
