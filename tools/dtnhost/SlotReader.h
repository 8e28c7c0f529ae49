// The client's slot reader: receives the parallel process's messages on the client's mailslot,
// on a thread of its own, and hands each one to the library's slot reading action, as the host
// platform's reader does.
//
// Receiving and serving are apart: one thread drains the mailslot into bounded queues, so that
// senders never wait behind a message being served (a pop-up, a dump, an answer to a tool that
// stopped reading); another serves the queues in arrival order. What arrives while a queue is
// full is dropped and counted; a datagram that is no message is refused and traced.
//
// The tool's own messages: on POSIX every datagram carries its sender's process id, and what the
// tool's process sent (ToolStarted) goes to a queue of its own, served first, so that strays
// (datagrams of any other process) are counted and never take the place of the tool's messages.
// Windows: a mailslot cannot tell who wrote a message; every message shares the one queue.
#pragma once

#include "OSMailslots.h"

#include <algorithm>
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
    int sender = 0;        // the sender's process id; 0 when the system cannot tell (Windows)
    bool fromTool = false; // sent by the tool's process (known only where the sender is), as
                           // Served tells it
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

    // The process id of the tool a session started, for every reader of this process: its
    // datagrams are the tool's. 0 forgets it. Called as the tool starts; what it sent before is
    // moved to the tool's queue.
    static void ToolStarted(int processId);

    // Creates the mailslot, hands its folder on to the programs this process starts, and starts
    // the reader threads. On failure, Failure() says why (the folder's condition, or that
    // another client reads the mailslot).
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
    // Of the dropped ones, those the tool's process sent.
    std::size_t DroppedFromTool() const;
    // The datagrams received from processes other than the tool's (served, queued, dropped or
    // refused); 0 where the sender cannot be told (Windows) or no tool was started.
    std::size_t Strays() const;
    // Why Start failed: the mailslot's failure record.
    std::string Failure() const;

private:
    void Receive();
    void ServeQueue();
    // Queues one received message, or drops it when its queue is full.
    void Queue(std::u16string&& message, int sender);
    // Moves what the tool sent before it was known to the tool's queue. Under _mutex.
    void SortByTool();

    struct Received
    {
        std::u16string text;
        std::chrono::system_clock::time_point arrived;
        int sender = 0;
    };

    dtn::os::MailslotReader _mailslot;
    std::thread _receiver;
    std::thread _server;
    std::atomic<bool> _stop{false};
    mutable std::mutex _mutex;
    std::condition_variable _queued;
    std::deque<Received> _queue;     // from any process
    std::deque<Received> _toolQueue; // from the tool's process, served first
    int _sortedFor = 0;              // the tool's id the queues were sorted for
    bool _receiving = false;         // the receiver still adds to the queue
    bool _serving = false;           // a message is in hand
    bool _held = false;              // received messages stay queued
    std::size_t _setAside = 0;
    std::vector<ServedMessage> _messages;
    std::size_t _dropped = 0;
    std::size_t _refused = 0;
    std::size_t _droppedFromTool = 0;
    // The datagrams from other processes than the tool's; those that came while no tool was
    // known wait in _bySender (a few senders: beyond kSendersKept they count as strays).
    std::size_t _strays = 0;
    std::vector<std::pair<int, std::size_t>> _bySender;
    std::string _failure;
};

} // namespace dtnhost
