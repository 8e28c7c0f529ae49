// The library's own file on Win32: no POSIX code here; shared logic lives beside the header.
#include "OSModule.h"
#include "Win32.h"

namespace dtn::os
{

std::string StandInLibraryFolder()
{
    // Any address inside this library names its module.
    HMODULE module = nullptr;
    if (!sys::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                     GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(&StandInLibraryFolder), &module))
        return std::string();
    std::wstring path(MAX_PATH, L'\0');
    for (;;)
    {
        const DWORD got =
            sys::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (got == 0)
            return std::string();
        if (got < path.size())
        {
            path.resize(got);
            break;
        }
        if (path.size() >= 32768)
            return std::string();
        path.resize(path.size() * 2);
    }
    const std::wstring::size_type slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos)
        return std::string();
    return win32::Narrow(path.substr(0, slash == 2 ? 3 : slash));
}

} // namespace dtn::os
