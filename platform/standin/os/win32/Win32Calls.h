// The system calls of the Win32 twin that a test may make fail or replace, each with what it
// returns on failure (GetLastError() then gives the error; the calls that return their error
// code, as GetSecurityInfo does, return it; the hash calls an NTSTATUS failure). The hash's
// algorithm provider is opened once for the process: a failure forced there would last for
// the process, so it is not in the list. The list makes
// the entries, their accessors in namespace dtn::os::sys (`sys::CreateFileW(...)`) and the
// table of names (SystemCallTable.h): a call joins them all by its one line here. Win32 code
// only, internal to the OS layer; included through Win32.h.
#pragma once

#include "SystemCallTable.h"

#include <windows.h>

#include <aclapi.h>
#include <bcrypt.h>
#include <io.h>
#include <ntsecapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>

namespace dtn::os::win32
{
// What a hash call returns when a failure is forced on it: STATUS_UNSUCCESSFUL.
constexpr LONG kHashFailure = static_cast<LONG>(0xC0000001L);
} // namespace dtn::os::win32

// X(call, what it returns on failure)
#define DTN_SYSTEM_CALLS(X)                                                                        \
    /* files: the walk, the private folder, whole-file writes, temporaries, free space */          \
    X(CreateFileW, INVALID_HANDLE_VALUE)                                                           \
    X(GetFileInformationByHandle, FALSE)                                                           \
    X(GetFileAttributesW, INVALID_FILE_ATTRIBUTES)                                                 \
    X(GetFileType, FILE_TYPE_UNKNOWN)                                                              \
    X(GetFinalPathNameByHandleW, 0)                                                                \
    X(GetFullPathNameW, 0)                                                                         \
    X(GetShortPathNameW, 0)                                                                        \
    X(GetTempPathW, 0)                                                                             \
    X(CreateDirectoryW, FALSE)                                                                     \
    X(DeleteFileW, FALSE)                                                                          \
    X(MoveFileExW, FALSE)                                                                          \
    X(SetFileInformationByHandle, FALSE)                                                           \
    X(SetFilePointerEx, FALSE)                                                                     \
    X(ReadFile, FALSE)                                                                             \
    X(WriteFile, FALSE)                                                                            \
    X(FlushFileBuffers, FALSE)                                                                     \
    X(DeviceIoControl, FALSE)                                                                      \
    X(GetDiskFreeSpaceExW, FALSE)                                                                  \
    X(GetSecurityInfo, error)                                                                      \
    X(GetNamedSecurityInfoW, error)                                                                \
    X(SetNamedSecurityInfoW, error)                                                                \
    X(OpenProcessToken, FALSE)                                                                     \
    X(GetTokenInformation, FALSE)                                                                  \
    X(ConvertStringSidToSidW, FALSE)                                                               \
    X(InitializeAcl, FALSE)                                                                        \
    X(RtlGenRandom, FALSE)                                                                         \
    X(_open_osfhandle, -1)                                                                         \
    X(_fdopen, nullptr)                                                                            \
    /* folder entries */                                                                           \
    X(FindFirstFileExW, INVALID_HANDLE_VALUE)                                                      \
    X(FindNextFileW, FALSE)                                                                        \
    /* mailslots */                                                                                \
    X(CreateMailslotW, INVALID_HANDLE_VALUE)                                                       \
    X(SetMailslotInfo, FALSE)                                                                      \
    /* processes */                                                                                \
    X(CreateProcessW, FALSE)                                                                       \
    X(OpenProcess, nullptr)                                                                        \
    X(TerminateProcess, FALSE)                                                                     \
    X(GetExitCodeProcess, FALSE)                                                                   \
    X(WaitForSingleObject, WAIT_FAILED)                                                            \
    X(CreateToolhelp32Snapshot, INVALID_HANDLE_VALUE)                                              \
    X(Process32FirstW, FALSE)                                                                      \
    X(Process32NextW, FALSE)                                                                       \
    X(GetSystemDirectoryW, 0)                                                                      \
    X(QueryFullProcessImageNameW, FALSE)                                                           \
    X(ProcessIdToSessionId, FALSE)                                                                 \
    /* environment */                                                                              \
    X(GetEnvironmentVariableW, 0)                                                                  \
    X(SetEnvironmentVariableW, FALSE)                                                              \
    X(GetModuleFileNameW, 0)                                                                       \
    X(GetModuleHandleExW, FALSE)                                                                   \
    X(CommandLineToArgvW, nullptr)                                                                 \
    /* hash */                                                                                     \
    X(BCryptCreateHash, ::dtn::os::win32::kHashFailure)                                            \
    X(BCryptHashData, ::dtn::os::win32::kHashFailure)                                              \
    X(BCryptFinishHash, ::dtn::os::win32::kHashFailure)

DTN_BEGIN_CALLS
namespace dtn::os::sys
{
DTN_SYSTEM_CALLS(DTN_DECLARE_CALL)
} // namespace dtn::os::sys
DTN_END_CALLS
