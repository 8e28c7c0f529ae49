// The entries of the Win32 system-call table (Win32Calls.h): a forced failure sets the last
// error. No POSIX code here.
#include "Win32.h"

#define DTN_SET_ERROR(error) ::SetLastError(static_cast<DWORD>(error))

DTN_BEGIN_CALLS
namespace dtn::os::sys
{
DTN_SYSTEM_CALLS(DTN_DEFINE_CALL)
} // namespace dtn::os::sys
DTN_END_CALLS

namespace dtn::os::calls
{

EntryBase* const gTable[] = {DTN_SYSTEM_CALLS(DTN_LIST_CALL)};
const std::size_t gTableSize = sizeof(gTable) / sizeof(gTable[0]);

} // namespace dtn::os::calls
