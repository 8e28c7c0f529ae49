// Mailslot names, shared by both OS twins: no OS calls here.
#include "OSMailslots.h"

#include <cctype>

namespace dtn::os
{

std::string MailslotBareName(const std::string& name)
{
    // Kept in lower case, since only the name's characters are lowered below: "\\.\MAILSLOT\abc"
    // gives "abc".
    static const std::string windowsPrefix = "\\\\.\\mailslot\\";
    std::string bare = name;
    if (bare.size() >= windowsPrefix.size())
    {
        bool prefixed = true;
        for (size_t i = 0; i < windowsPrefix.size() && prefixed; ++i)
            prefixed = std::tolower(static_cast<unsigned char>(bare[i])) == windowsPrefix[i];
        if (prefixed)
            bare.erase(0, windowsPrefix.size());
    }
    // The length 3 keeps the NUL in the set. An empty result means the name is refused, as when
    // nothing follows the prefix.
    if (bare.empty() || bare.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        return std::string();
    return bare;
}

} // namespace dtn::os
