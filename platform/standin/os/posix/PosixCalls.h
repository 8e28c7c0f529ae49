// The system calls of the POSIX twin that a test may make fail or replace, each with what it
// returns on failure (errno then holds the error; the calls that return their error code, as
// posix_spawnp does, return it). The list makes the entries, their accessors in namespace
// dtn::os::sys (`sys::openat(...)`) and the table of names (SystemCallTable.h): a call joins
// them all by its one line here. POSIX code only, internal to the OS layer.
#pragma once

#include "SystemCallTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

// X(call, what it returns on failure)
#define DTN_SYSTEM_CALLS(X)                                                                        \
    /* files: the walk, the private folder, whole-file writes, temporaries, free space */          \
    X(open, -1)                                                                                    \
    X(openat, -1)                                                                                  \
    X(syscall, -1) /* openat2 and pidfd_open, which older kernels lack (ENOSYS) */                 \
    X(mkdirat, -1)                                                                                 \
    X(renameat, -1)                                                                                \
    X(renameat2, -1)                                                                               \
    X(unlinkat, -1)                                                                                \
    X(linkat, -1)                                                                                  \
    X(fstat, -1)                                                                                   \
    X(fstatat, -1)                                                                                 \
    X(stat, -1)                                                                                    \
    X(lstat, -1)                                                                                   \
    X(statx, -1)                                                                                   \
    X(fstatfs, -1)                                                                                 \
    X(fstatvfs, -1)                                                                                \
    X(fcntl, -1)                                                                                   \
    X(chmod, -1)                                                                                   \
    X(access, -1)                                                                                  \
    X(readlink, -1)                                                                                \
    X(readlinkat, -1)                                                                              \
    X(getcwd, nullptr)                                                                             \
    X(getpwuid, nullptr)                                                                           \
    X(getrandom, -1)                                                                               \
    X(read, -1)                                                                                    \
    X(write, -1)                                                                                   \
    X(pread, -1)                                                                                   \
    X(pwrite, -1)                                                                                  \
    X(lseek, -1)                                                                                   \
    X(ftruncate, -1)                                                                               \
    X(fsync, -1)                                                                                   \
    X(flock, -1)                                                                                   \
    X(fdopen, nullptr)                                                                             \
    X(dladdr, 0)                                                                                   \
    /* the copy and the copy of a tree */                                                          \
    X(copy_file_range, -1)                                                                         \
    X(sendfile, -1)                                                                                \
    X(posix_fadvise, error)                                                                        \
    X(pthread_setspecific, error)                                                                  \
    /* folder entries */                                                                           \
    X(opendir, nullptr)                                                                            \
    X(fdopendir, nullptr)                                                                          \
    X(readdir, nullptr)                                                                            \
    X(getdents64, -1)                                                                              \
    /* mailslots */                                                                                \
    X(socket, -1)                                                                                  \
    X(bind, -1)                                                                                    \
    X(connect, -1)                                                                                 \
    X(setsockopt, -1)                                                                              \
    X(sendto, -1)                                                                                  \
    X(recvmsg, -1)                                                                                 \
    X(poll, -1)                                                                                    \
    /* processes */                                                                                \
    X(posix_spawnp, error)                                                                         \
    X(posix_spawn_file_actions_init, error)                                                        \
    X(posix_spawn_file_actions_addopen, error)                                                     \
    X(posix_spawnattr_init, error)                                                                 \
    X(pthread_create, error)                                                                       \
    X(waitpid, -1)                                                                                 \
    X(waitid, -1)                                                                                  \
    X(kill, -1)                                                                                    \
    X(eventfd, -1)                                                                                 \
    X(epoll_create1, -1)                                                                           \
    X(epoll_ctl, -1)                                                                               \
    X(epoll_wait, -1)                                                                              \
    /* environment */                                                                              \
    X(setenv, -1)                                                                                  \
    X(unsetenv, -1)                                                                                \
    /* hash */                                                                                     \
    X(EVP_MD_CTX_new, nullptr)                                                                     \
    X(EVP_DigestInit_ex, 0)                                                                        \
    X(EVP_DigestUpdate, 0)                                                                         \
    X(EVP_DigestFinal_ex, 0)

DTN_BEGIN_CALLS
namespace dtn::os::sys
{
DTN_SYSTEM_CALLS(DTN_DECLARE_CALL)
} // namespace dtn::os::sys
DTN_END_CALLS
