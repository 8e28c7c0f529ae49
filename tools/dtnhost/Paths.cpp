// The host's one conversion between UTF-8 paths and std::filesystem paths.
#include "Host.h"

namespace dtnhost
{

std::filesystem::path ToPath(const std::string& utf8)
{
    return std::filesystem::u8path(utf8);
}

std::string FromPath(const std::filesystem::path& path)
{
    return path.u8string();
}

bool RemoveFile(const std::string& path)
{
    std::error_code error;
    std::filesystem::remove(ToPath(path), error);
    return !error;
}

} // namespace dtnhost
