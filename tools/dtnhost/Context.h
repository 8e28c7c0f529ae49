// The demo host: what a command runs with, the loaded profile and the command line.
#pragma once

#include "HostProfile.h"

#include <cstddef>
#include <cstdio>
#include <string>

namespace dtnhost
{

struct Context
{
    dtn::HostProfile profile;
    std::string profilePath;
    std::string binFolder;   // the folder of dtnhost and the stand-in programs
    std::string traceTarget; // --trace, empty when none
    bool noArchive = false;  // --no-archive
    std::string command;     // the command run
    // The commands' own arguments.
    std::string text;               // start NAME, message TEXT
    int timeLimitSeconds = 30;      // record SECONDS
    int waitSeconds = 10;           // start --wait SECONDS
    std::size_t firstTraceLine = 0; // where the command's own trace lines begin
    bool json = false;           // --json: one JSON document on standard output, the text on stderr
    bool quiet = false;          // --quiet: no progress lines
    std::FILE* jsonOut = stdout; // where the JSON document goes
};

} // namespace dtnhost
