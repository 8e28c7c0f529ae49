// The process's heap. Nothing here throws.
#pragma once

#include "DTNExport.h"

namespace dtn::os
{

// Hands the heap's free pages back to the system, those of every thread's heap too: memory a
// pool's threads allocated and another thread let go of stays with the threads' heaps, where
// the thread that goes on allocating never reuses it. POSIX: malloc_trim (glibc, which trims
// every arena). Windows: HeapCompact of the process heap.
ExportedByZALDTNPlatform void ReturnFreedMemory();

} // namespace dtn::os
