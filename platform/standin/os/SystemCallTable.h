// The table of system calls a test may make fail or replace (OSSystemCalls.h), as the OS twins
// keep it. Each twin lists its calls once, in an X-macro of its own (posix/PosixCalls.h,
// win32/Win32Calls.h): the list makes, for each call, one typed entry named as the call, in
// namespace dtn::os::sys, which is its accessor too (`sys::openat(folder, name, flags)`), and
// the table of names the lookup walks. An entry declares what the call returns on failure, so
// that a failure forced by name needs no function of the test's. The lookup by name is written
// once, in SystemCalls.cpp. Not part of the OS API: only the OS layer includes this header.
#pragma once

#include "OSSystemCalls.h"

#include <atomic>
#include <cstddef>
#include <typeinfo>

namespace dtn::os::calls
{

// A function pointer of no particular type, as the table hands entries over by name.
using AnyFunction = void (*)();

// What every entry has, whatever its type: its name, its type for a replacement's check, and
// whether a failure is forced on it (then each call is counted and looked up, SystemCalls.cpp).
struct EntryBase
{
    const char* name;
    const std::type_info* plainType;
    // Puts the replacement in place (null: the system's own); its type is already checked.
    void (*replace)(EntryBase& entry, AnyFunction replacement);
    // The system's own function.
    AnyFunction (*original)(const EntryBase& entry);
    std::atomic<bool> forced{false};
    std::atomic<std::size_t> calls{0}; // since the failures were set, while forced
};

// The error forced for this call of the entry, 0 for none; counts the call (SystemCalls.cpp).
long ForcedError(EntryBase& entry);

// One call of the table: the system's own function, the one called now (the same, or a test's),
// and what the call returns, its error set as the system sets it, when a failure is forced.
template <typename F> struct Entry : EntryBase
{
    using Result = typename Traits<F>::Result;

    constexpr Entry(const char* iName, F iSystem, Result (*iFailed)(long))
        : EntryBase{iName, &typeid(typename Traits<F>::Plain), &Replace, &Original},
          system(iSystem), current(iSystem), failed(iFailed)
    {
    }

    template <typename... A> Result operator()(A... args)
    {
        if (forced.load(std::memory_order_relaxed))
            if (const long error = ForcedError(*this))
                return failed(error);
        return current.load(std::memory_order_relaxed)(args...);
    }

    static void Replace(EntryBase& entry, AnyFunction replacement)
    {
        Entry& self = static_cast<Entry&>(entry);
        self.current = replacement != nullptr ? reinterpret_cast<F>(replacement) : self.system;
    }
    static AnyFunction Original(const EntryBase& entry)
    {
        return reinterpret_cast<AnyFunction>(static_cast<const Entry&>(entry).system);
    }

    const F system;
    std::atomic<F> current;
    Result (*const failed)(long);
};

// The twin's table, in the order of its list, and its length, defined by the twin.
extern EntryBase* const gTable[];
extern const std::size_t gTableSize;

} // namespace dtn::os::calls

// Declares the entry of one call of a twin's list (DTN_SYSTEM_CALLS(DTN_DECLARE_CALL)).
#define DTN_DECLARE_CALL(call, failed) extern ::dtn::os::calls::Entry<decltype(&::call)> call;
// Defines it: on a forced failure it sets the error (`DTN_SET_ERROR(error)`, the twin's) and
// returns `failed`, which may name the error (a call that returns its error code).
#define DTN_DEFINE_CALL(call, failed)                                                              \
    ::dtn::os::calls::Entry<decltype(&::call)> call{                                               \
        #call, &::call,                                                                            \
        [](long error) -> ::dtn::os::calls::Traits<decltype(&::call)>::Result                      \
        {                                                                                          \
            DTN_SET_ERROR(error);                                                                  \
            return static_cast<::dtn::os::calls::Traits<decltype(&::call)>::Result>(failed);       \
        }};
// Its place in the table of names.
#define DTN_LIST_CALL(call, failed) &::dtn::os::sys::call,
// Around a twin's list: the attributes of a call's declaration (nonnull, unused result) do not
// carry into the entry's type, which GCC and clang warn of.
#define DTN_BEGIN_CALLS                                                                            \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wignored-attributes\"")
#define DTN_END_CALLS _Pragma("GCC diagnostic pop")
