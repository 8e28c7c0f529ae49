// The client's slot reader: receives the parallel process's messages on the client's mailslot,
// on a thread of its own, and hands each one to the library's slot reading action, as the host
// platform's reader does.
//
// Receiving and serving are apart: one thread drains the mailslot into a bounded queue, so that
// senders never wait behind a message being served (a pop-up, a dump, an answer to a tool that
// stopped reading); another serves the queue in arrival order. What arrives while the queue is
// full is dropped and counted; a datagram that is no message is refused and traced.
#pragma once

#include "OSMailslots.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dtnhost
{

// The client's mailslot, shared with the parallel-process stand-in.
constexpr const char* kClientMailslot = "ZALDTNRichClientMailSlot";

// One message served: its text, when it arrived, and when its handling began and ended (an
// answer, when one is due, is written before the handling ends).
struct ServedMessage
{
    std::string text;
    std::chrono::system_clock::time_point arrived, served, done;
};

class SlotReader
{
public:
    // The messages received and not yet served, at most.
    static constexpr std::size_t kQueueLimit = 64;

    SlotReader() = default;
    ~SlotReader();
    SlotReader(const SlotReader&) = delete;
    SlotReader& operator=(const SlotReader&) = delete;

    // Creates the mailslot and starts the reader threads.
    // `held`: messages are received and queued, not handed on, until Serve. A session owns
    // the mailslot first, then makes sure no tool of an earlier session is left sending to it,
    // and sets aside what such a tool sent meanwhile.
    bool Start(const std::string& mailslot, bool held = false);
    void Serve(bool setAsideQueued);
    // The messages set aside so far.
    std::size_t SetAside() const;
    // Stops once the message in hand, if any, has been handled; what is still queued is not
    // served (it does not show in Messages).
    void Stop();
    // The messages handled so far, in order.
    std::vector<std::string> Messages() const;
    // The same, with their times; a message being handled has no end time yet.
    std::vector<ServedMessage> Served() const;
    // The messages received and not yet handled: queued, or in hand.
    std::size_t Pending() const;
    // The messages dropped because the queue was full, and the datagrams refused.
    std::size_t Dropped() const;
    std::size_t Refused() const;

private:
    void Receive();
    void ServeQueue();
    // Queues one received message, or drops it when the queue is full.
    void Queue(std::u16string&& message);

    struct Received
    {
        std::u16string text;
        std::chrono::system_clock::time_point arrived;
    };

    dtn::os::MailslotReader _mailslot;
    std::thread _receiver;
    std::thread _server;
    std::atomic<bool> _stop{false};
    mutable std::mutex _mutex;
    std::condition_variable _queued;
    std::deque<Received> _queue;
    bool _receiving = false; // the receiver still adds to the queue
    bool _serving = false;   // a message is in hand
    bool _held = false;      // received messages stay queued
    std::size_t _setAside = 0;
    std::vector<ServedMessage> _messages;
    std::size_t _dropped = 0;
    std::size_t _refused = 0;
};

} // namespace dtnhost
