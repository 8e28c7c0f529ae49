// VEMMakePath and VEMSplitPath on any texts, the interesting ones around the 260-byte buffers:
// a result either fits with its null and is the expected path, or fails and leaves the buffers
// empty; never a cut path. The path rules of both styles on the same texts: walking up from a
// path by its parents ends at its root, in fewer steps than the path has characters.
#include "OSPaths.h"
#include "VEMPath.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// The join as the contract says: one separator between a non-empty directory and the name.
bool ExpectedJoin(const std::string& directory, const std::string& name, std::string& oPath)
{
    if (directory.empty())
        return false;
    oPath = directory;
    const bool ends = IsSeparator(directory.back());
    const bool begins = !name.empty() && IsSeparator(name[0]);
    if (ends && begins)
        oPath.pop_back();
    else if (!ends && !begins && !name.empty())
        oPath += '\\';
    oPath += name;
    return oPath.size() < static_cast<size_t>(VEM_MAX_PATH);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The input: directory, a NUL, the name (texts end at their first NUL, as C strings do).
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    const std::string directory = input.substr(0, cut);
    const std::string name =
        cut == std::string::npos ? std::string() : std::string(input.c_str() + cut + 1);

    char path[VEM_MAX_PATH];
    std::memset(path, 'x', sizeof path);
    const int made = VEMMakePath(directory.c_str(), name.c_str(), path);
    std::string expected;
    const bool fits = ExpectedJoin(directory, name, expected);
    if ((made == 0) != fits)
        std::abort();
    if (made == 0 ? std::string(path) != expected : path[0] != '\0')
        std::abort();

    char folder[VEM_MAX_PATH];
    char file[VEM_MAX_PATH];
    const int split = VEMSplitPath(directory.c_str(), folder, file);
    const size_t at = directory.find_last_of("\\/");
    const std::string expectedFolder = at == std::string::npos ? "" : directory.substr(0, at);
    const std::string expectedFile = at == std::string::npos ? directory : directory.substr(at + 1);
    const bool splitFits = expectedFolder.size() < static_cast<size_t>(VEM_MAX_PATH) &&
                           expectedFile.size() < static_cast<size_t>(VEM_MAX_PATH);
    if ((split == 0) != splitFits)
        std::abort();
    if (split == 0 && (folder != expectedFolder || file != expectedFile))
        std::abort();
    if (split != 0 && (folder[0] != '\0' || file[0] != '\0'))
        std::abort();

    for (const dtn::os::PathStyle style : {dtn::os::PathStyle::Windows, dtn::os::PathStyle::Posix})
    {
        const std::string root = dtn::os::RootOf(directory, style);
        if (dtn::os::RootOf(root, style) != root)
            std::abort();
        std::string walked = directory;
        size_t steps = 0;
        for (std::string up = dtn::os::ParentIn(walked, style); up != walked;
             up = dtn::os::ParentIn(walked, style))
        {
            walked = up;
            if (++steps > directory.size() + 2)
                std::abort();
        }
        if (walked != root)
            std::abort();
    }
    return 0;
}
