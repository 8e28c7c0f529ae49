// Mailslots for the stand-in platform. On POSIX a mailslot is a Unix-domain datagram socket in a
// folder only the user can enter. A message is the UTF-16 text's bytes, as on Windows. On
// Windows these are real mailslots, \\.\mailslot\NAME, read synchronously with a read timeout.
// Nothing here throws.
//
// Error rule (OSFailures.h): a call that fails leaves one record in LastFailure() naming the
// action, the mailslot (or its folder) and the condition: the folder cannot be used (its own
// condition: read-only file system, full disk, other users can enter it, another user's), the
// mailslot is taken (Busy: another client reads it), nobody reads it, the reader's queue is full.
//
// The folder (POSIX) is decided once per process, for the environment that decides it, and held
// open; every socket file, lock file and socket address is reached through that descriptor, so
// that a folder path of any length works and a later change on disk (another user releasing or
// taking the default name) changes nothing for the running session:
// - DTN_MAILSLOT_FOLDER, when set: exactly that folder, which must be the user's own and 0700
//   (a program started by a session uses the session's folder and never decides again);
// - else $XDG_RUNTIME_DIR/dtn-mailslots when that variable is absolute and names a folder of
//   the user;
// - else dtn-mailslots-UID in the system temp folder (the temp-folder rule the files use,
//   TempFolderOf), or, when another user holds that name, the same name in the user's private
//   fallback folder (PrivateFallbackFolder).
// Windows: mailslot names are global to the machine; there is no folder and the variable is not
// read.
#pragma once

#include "DTNExport.h"

#include <string>
#include <vector>

namespace dtn::os
{

// The environment variable that hands the mailslot folder on to the programs a process starts.
constexpr const char* kMailslotFolderVariable = "DTN_MAILSLOT_FOLDER";

// Puts the folder this process decided into DTN_MAILSLOT_FOLDER, so that every program it starts
// from now on (the tool of a session) uses exactly that folder. False, with the reason in
// LastFailure(), when no folder can be used. Windows: nothing to hand on; true.
ExportedByZALDTNPlatform bool HandOnMailslotFolder();

// The NAME of a mailslot given as "\\.\mailslot\NAME" (any case) or as the bare NAME. Empty when
// the name is empty or holds a separator or a NUL.
std::string MailslotBareName(const std::string& name);

// The socket path of a mailslot, in its decided folder. The name may be given in the Windows
// form "\\.\mailslot\NAME" or as the bare NAME; both give the same mailslot. The path may be
// longer than a socket address holds: the OS layer binds and sends through the held folder.
// Empty when the folder cannot be used (wrong owner or mode) or the name is no mailslot's.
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

// The datagram's bytes of a message: its UTF-16 units, little-endian, as a Windows mailslot
// carries them (the size is checked by the writer).
ExportedByZALDTNPlatform std::vector<unsigned char>
EncodeMailslotDatagram(const std::u16string& iMessage);

// Writes one message into the mailslot. A reader whose queue stays full makes it fail after a
// short wait, as a Windows mailslot write does not wait. False on failure, recorded with its
// condition: NoReader (nobody reads the mailslot), QueueFull, TooLarge (a message over the
// limit), BadName (no mailslot's name), or the system's.
// Windows: writers open the mailslot sharing it for reading and writing, so that writers in
// several threads or processes do not refuse each other.
ExportedByZALDTNPlatform bool WriteMailslot(const std::string& name, const std::u16string& message);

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
    // POSIX: the lock file holds the owner's process id. While the lock is held by a process
    // that has ended but is not yet gone (a host killed outright, whose other threads still
    // end), Create waits for it a few seconds; a live owner makes it fail at once (Busy).
    bool Create(const std::string& name);
    // Waits at most timeoutMs for the next message. False on timeout or error (recorded; a
    // timeout leaves no record). A datagram that is no message (over the limit, an odd number
    // of bytes) is refused, never handed on: with oRefusal, Receive then returns false with the
    // reason there; without, it waits on.
    // oSender: the process id of the datagram's sender (also for a refused one), as the kernel
    // gives it (SO_PASSCRED): a process cannot claim another's id unless it is privileged.
    // Windows: 0, always: a mailslot cannot tell who wrote a message.
    bool Receive(std::u16string& oMessage, int timeoutMs, std::string* oRefusal = nullptr,
                 int* oSender = nullptr);
    void Close();

private:
    int _socket = -1;
    // The POSIX twin's alone, unused by the Windows one.
    [[maybe_unused]] int _lock = -1;   // POSIX: the owner's lock file
    [[maybe_unused]] int _folder = -1; // POSIX: the held folder of the socket file
    std::string _path;
};

} // namespace dtn::os
