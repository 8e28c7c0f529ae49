// The system calls the OS layer makes, in one named table per OS twin, so that a test (or the
// single-fault matrix) can make one of them fail below the OS API by its name and an error, as
// the host-level operations are forced by a name and a result: the copy's fallbacks, a failed
// rename into place, a full disk, a process that cannot start are reached without file-system
// tricks. A call that must do more than fail (return short, be interrupted once) is replaced by
// a function of the test's, of the call's own type. Nothing here is for production callers.
//
// The names are the calls' own: "openat", "write", "posix_spawnp" (POSIX); "CreateFileW",
// "MoveFileExW", "CreateProcessW" (Windows); SystemCallNames() lists them all.
#pragma once

#include "DTNExport.h"

#include <string>
#include <typeinfo>
#include <vector>

namespace dtn::os
{

// The names of the table, in its order.
ExportedByZALDTNPlatform std::vector<std::string> SystemCallNames();

// Makes the call fail with the system's error code (an errno value on POSIX, a Windows error
// code on Windows; 0 removes the failure): "name" every call, "name#N" its Nth call alone (from
// 1, counted since the failures were last cleared), which comes first. The call then returns
// what it returns on that failure, its error set as the system sets it. False for an unknown
// name or a bad number.
ExportedByZALDTNPlatform bool FailSystemCall(const std::string& call, long error);
// Removes every forced failure; the counts start again from 0 (a call is counted from the first
// failure set on it).
ExportedByZALDTNPlatform void ClearSystemCallFailures();
// Removes every forced failure and puts the system's own function back in every entry.
ExportedByZALDTNPlatform void RestoreSystemCalls();

// Replaces the call of that name by a function of its type (noexcept aside); null puts the
// system's own back. False for an unknown name or another type. Not thread-safe: set it before
// the calls run.
template <typename Function> bool ReplaceSystemCall(const std::string& name, Function* replacement);
// The system's own function of that name, for a replacement that passes calls on. Null for an
// unknown name or another type.
template <typename Function> Function* OriginalSystemCall(const std::string& name);

namespace calls
{
// The result and the plain type (without noexcept) of a function pointer type; C's variadic
// calls (openat, fcntl) have their form.
template <typename F> struct Traits;
template <typename R, typename... A> struct Traits<R (*)(A...)>
{
    using Result = R;
    using Plain = R (*)(A...);
};
template <typename R, typename... A> struct Traits<R (*)(A...) noexcept>
{
    using Result = R;
    using Plain = R (*)(A...);
};
template <typename R, typename... A> struct Traits<R (*)(A..., ...)>
{
    using Result = R;
    using Plain = R (*)(A..., ...);
};
template <typename R, typename... A> struct Traits<R (*)(A..., ...) noexcept>
{
    using Result = R;
    using Plain = R (*)(A..., ...);
};
} // namespace calls

// The checked forms the templates call.
ExportedByZALDTNPlatform bool
ReplaceSystemCallOfType(const std::string& name, const std::type_info& type, void (*replacement)());
ExportedByZALDTNPlatform void (*OriginalSystemCallOfType(const std::string& name,
                                                         const std::type_info& type))();

template <typename Function> bool ReplaceSystemCall(const std::string& name, Function* replacement)
{
    return ReplaceSystemCallOfType(name, typeid(typename calls::Traits<Function*>::Plain),
                                   reinterpret_cast<void (*)()>(replacement));
}

template <typename Function> Function* OriginalSystemCall(const std::string& name)
{
    return reinterpret_cast<Function*>(
        OriginalSystemCallOfType(name, typeid(typename calls::Traits<Function*>::Plain)));
}

} // namespace dtn::os
