// Mailslots for the stand-in platform. On POSIX a mailslot is a Unix-domain datagram socket in a
// folder only the user can enter ($XDG_RUNTIME_DIR, else a per-user folder of mode 0700 under
// the system temp). A message is the UTF-16 text's bytes, as on Windows. On Windows these are
// real mailslots, \\.\mailslot\NAME, read synchronously with a read timeout. Nothing here
// throws.
#pragma once

#include "DTNExport.h"

#include <string>

namespace dtn::os
{

// The NAME of a mailslot given as "\\.\mailslot\NAME" (any case) or as the bare NAME. Empty when
// the name is empty or holds a separator or a NUL.
std::string MailslotBareName(const std::string& name);

// The socket path of a mailslot. The name may be given in the Windows form
// "\\.\mailslot\NAME" or as the bare NAME; both give the same mailslot. Empty when the
// per-user folder cannot be made safe (wrong owner or mode) or the path would not fit.
ExportedByZALDTNPlatform std::string MailslotSocketPath(const std::string& name);

// The user's private folder beside the mailslots, created when missing and checked to be the
// user's own and closed to others, for the small records a client keeps between sessions.
// Empty when it cannot be made safe. POSIX: the folder of the sockets. Windows: "dtn-private"
// in the user's temp folder, owner-only.
ExportedByZALDTNPlatform std::string PrivateFolder();

// The message of a datagram's bytes: little-endian UTF-16 units, at most 65,536 bytes. False,
// with the reason in oRefusal, for a datagram over the limit or of an odd number of bytes.
ExportedByZALDTNPlatform bool DecodeMailslotDatagram(const unsigned char* iBytes, size_t iSize,
                                                     std::u16string& oMessage,
                                                     std::string& oRefusal);

// Writes one message into the mailslot. A reader whose queue stays full makes it fail after a
// short wait (EAGAIN), as a Windows mailslot write does not wait. Returns 0 on success, else the
// system's error code: an errno value on POSIX (ENOENT or ECONNREFUSED when nobody reads the
// mailslot), a Windows error code on Windows (ERROR_FILE_NOT_FOUND when nobody reads it).
// A failed write leaves its reason in LastFailure() ("nobody reads it").
// Windows: writers open the mailslot sharing it for reading and writing, so that writers in
// several threads or processes do not refuse each other.
ExportedByZALDTNPlatform int WriteMailslot(const std::string& name, const std::u16string& message);

// The Windows error code that a WriteMailslot result stands for, as the host's write reports it:
// POSIX maps its errno values onto the Windows codes of the same conditions (nobody reads the
// mailslot: ERROR_FILE_NOT_FOUND; a message too long: ERROR_INVALID_PARAMETER; ...), so that no
// errno value is passed on as a Windows code. Windows: the code itself. 0 for 0.
ExportedByZALDTNPlatform unsigned MailslotWindowsError(int error);

// The reading side: owns the mailslot while it lives.
class ExportedByZALDTNPlatform MailslotReader
{
public:
    MailslotReader() = default;
    ~MailslotReader();
    MailslotReader(const MailslotReader&) = delete;
    MailslotReader& operator=(const MailslotReader&) = delete;

    // Creates the mailslot; fails when another live reader owns it.
    // POSIX: the reader holds a lock (flock on NAME.lock beside the socket file) for its
    // lifetime; a socket file left by a reader that ended is taken over only under that lock,
    // so that of readers created at once exactly one owns the mailslot.
    bool Create(const std::string& name);
    // Waits at most timeoutMs for the next message. False on timeout or error. A datagram that is
    // no message (over the limit, an odd number of bytes) is refused, never handed on: with
    // oRefusal, Receive then returns false with the reason there; without, it waits on.
    bool Receive(std::u16string& oMessage, int timeoutMs, std::string* oRefusal = nullptr);
    void Close();

private:
    int _socket = -1;
    int _lock = -1; // POSIX: the owner's lock file
    std::string _path;
};

} // namespace dtn::os
