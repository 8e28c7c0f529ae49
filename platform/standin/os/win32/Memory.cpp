// The heap on Win32: no POSIX code here; shared logic lives beside the header.
#include "OSMemory.h"
#include "Win32.h"

namespace dtn::os
{

void ReturnFreedMemory()
{
    ::HeapCompact(::GetProcessHeap(), 0);
}

} // namespace dtn::os
