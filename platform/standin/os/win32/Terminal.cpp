// The terminal on Win32: no POSIX code here; shared logic lives beside the header.
#include "OSTerminal.h"
#include "Win32.h"

#include <io.h>

namespace dtn::os
{

bool StandardInputIsTerminal()
{
    // A console input handle is a terminal; files, pipes and the null device are not.
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    return input != nullptr && input != INVALID_HANDLE_VALUE &&
           ::GetFileType(input) == FILE_TYPE_CHAR && ::GetConsoleMode(input, &mode);
}

bool StandardErrorIsTerminal()
{
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return error != nullptr && error != INVALID_HANDLE_VALUE &&
           ::GetFileType(error) == FILE_TYPE_CHAR && ::GetConsoleMode(error, &mode);
}

std::FILE* SetStandardOutputAside()
{
    std::fflush(stdout);
    const int document = ::_dup(1);
    if (document < 0)
        return nullptr;
    if (::_dup2(2, 1) < 0)
    {
        ::_close(document);
        return nullptr;
    }
    // Programs started from now on inherit standard error as their standard output too.
    ::SetStdHandle(STD_OUTPUT_HANDLE, ::GetStdHandle(STD_ERROR_HANDLE));
    std::FILE* const stream = ::_fdopen(document, "w");
    if (stream == nullptr)
        ::_close(document);
    return stream;
}

} // namespace dtn::os
