// The client's slot reader: receives the parallel process's messages on the client's mailslot,
// on a thread of its own, and hands each one to the library's slot reading action, as the host
// platform's reader does.
#pragma once

#include "OSMailslots.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dtnhost
{

// The client's mailslot, shared with the parallel-process stand-in.
constexpr const char* kClientMailslot = "ZALDTNRichClientMailSlot";

class SlotReader
{
public:
    SlotReader() = default;
    ~SlotReader();
    SlotReader(const SlotReader&) = delete;
    SlotReader& operator=(const SlotReader&) = delete;

    // Creates the mailslot and starts the reader thread.
    bool Start(const std::string& mailslot);
    // Stops the thread once the message in hand, if any, has been handled.
    void Stop();
    // The messages handled so far, in order.
    std::vector<std::string> Messages() const;

private:
    void Run();

    dtn::os::MailslotReader _mailslot;
    std::thread _thread;
    std::atomic<bool> _stop{false};
    mutable std::mutex _mutex;
    std::vector<std::string> _messages;
};

} // namespace dtnhost
