// The batch interpreter's line reader on any line: it splits or refuses, and what it yields
// holds no quote of the line's quoting.
#include "posix/PosixBatch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> tokens;
    std::vector<std::string> targets;
    if (!dtn::os::SplitBatchLine(line, tokens, targets))
        return 0;
    size_t characters = 0;
    for (const std::string& token : tokens)
    {
        if (token.find('"') != std::string::npos)
            std::abort();
        characters += token.size();
    }
    for (const std::string& target : targets)
        characters += target.size();
    // Nothing is made up: the pieces come from the line's own characters.
    if (characters > line.size())
        std::abort();
    return 0;
}
