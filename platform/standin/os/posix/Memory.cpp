// The heap on POSIX (glibc): OS calls only; shared logic lives beside the header.
#include "OSMemory.h"

#include <malloc.h>

namespace dtn::os
{

void ReturnFreedMemory()
{
    ::malloc_trim(0);
}

} // namespace dtn::os
