// The terminal on Win32: no POSIX code here; shared logic lives beside the header.
#include "OSTerminal.h"
#include "Win32.h"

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

} // namespace dtn::os
