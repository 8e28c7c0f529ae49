// The entries of the POSIX system-call table (PosixCalls.h): a forced failure sets errno.
#include "PosixCalls.h"

#include <cerrno>

#define DTN_SET_ERROR(error) (errno = static_cast<int>(error))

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
