/*
 * Moves messages from a mailslot to the library's slot reading action through two threads and a
 * queue. Receive fills the queue and ServeQueue empties it one message at a time; _mutex guards
 * the queue, the flags, the counts and the records. Shutdown runs down the same path: _stop ends
 * Receive, which clears _receiving, which ends ServeQueue.
 */
#include "SlotReader.h"

#include "VEMUnicodeString.h"
#include "ZALDTNDebugTool.h"
#include "ZALDTNRichClientSlotReadingAction.h"

namespace dtnhost
{

SlotReader::~SlotReader()
{
    // Destroying a std::thread that is still joinable ends the program, so both are joined here
    // even if nobody called Stop.
    Stop();
}

bool SlotReader::Start(const std::string& mailslot, bool held)
{
    if (!_mailslot.Create(mailslot))
        return false;
    _stop = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Set before the threads start: ServeQueue would otherwise find _receiving false and
        // return at once.
        _receiving = true;
        _held = held;
    }
    _server = std::thread(&SlotReader::ServeQueue, this);
    _receiver = std::thread(&SlotReader::Receive, this);
    return true;
}

void SlotReader::Stop()
{
    _stop = true;
    if (_receiver.joinable())
        _receiver.join();
    if (_server.joinable())
        _server.join();
    // Closed after the join, because Receive reads from the mailslot until it ends.
    _mailslot.Close();
    // Locked only after the joins: both threads take _mutex on their way out, so holding it
    // earlier would deadlock.
    std::lock_guard<std::mutex> lock(_mutex);
    if (_dropped > 0)
        ZALDbgDumpWarning(("SlotReader: " + std::to_string(_dropped) +
                           " messages were dropped because the queue was full")
                              .c_str());
}

std::vector<std::string> SlotReader::Messages() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::string> texts;
    texts.reserve(_messages.size());
    for (const ServedMessage& message : _messages)
        texts.push_back(message.text);
    return texts;
}

std::vector<ServedMessage> SlotReader::Served() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _messages;
}

std::size_t SlotReader::Pending() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    // The message in hand has left the queue, so it is added back; 0 means nothing is queued or
    // being handled.
    return _queue.size() + (_serving ? 1 : 0);
}

std::size_t SlotReader::Dropped() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _dropped;
}

std::size_t SlotReader::Refused() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _refused;
}

void SlotReader::Queue(std::u16string&& message)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // The message in hand does not count here, so 64 can wait while one more is served.
    if (_queue.size() >= kQueueLimit)
    {
        // The first drop is traced; the count goes into the line written at Stop.
        if (_dropped++ == 0)
            ZALDbgDumpWarning("SlotReader: the queue is full, messages are dropped");
        return;
    }
    _queue.push_back({std::move(message), std::chrono::system_clock::now()});
    _queued.notify_one();
}

void SlotReader::Receive()
{
    while (!_stop)
    {
        std::u16string received;
        std::string refusal;
        // A short wait, so that Stop is seen soon.
        if (_mailslot.Receive(received, 100, &refusal))
        {
            Queue(std::move(received));
            continue;
        }
        // Without a refusal text nothing needs reporting, and the loop goes back to check _stop.
        if (!refusal.empty())
        {
            {
                std::lock_guard<std::mutex> lock(_mutex);
                ++_refused;
            }
            ZALDbgDumpError(("SlotReader: refused " + refusal).c_str());
        }
    }
    std::lock_guard<std::mutex> lock(_mutex);
    // Changed under the lock, so that ServeQueue cannot miss it between testing its condition and
    // going to sleep.
    _receiving = false;
    _queued.notify_one();
}

void SlotReader::Serve(bool setAsideQueued)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (setAsideQueued)
    {
        // Counting, clearing and lifting the hold share one lock, so no message can slip in
        // between and be served by mistake.
        _setAside += _queue.size();
        _queue.clear();
    }
    _held = false;
    _queued.notify_one();
}

std::size_t SlotReader::SetAside() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _setAside;
}

void SlotReader::ServeQueue()
{
    while (true)
    {
        Received received;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            // A hold keeps messages back but does not delay the end, since a cleared _receiving
            // wakes the thread either way.
            _queued.wait(lock, [this] { return (!_queue.empty() && !_held) || !_receiving; });
            // Once stopped, what is still queued stays unserved (the session lists it).
            if (!_receiving)
                return;
            received = std::move(_queue.front());
            _queue.pop_front();
            _serving = true;
        }
        VEMUnicodeString message = VEMUnicodeString::FromUTF16(received.text);
        std::size_t at = 0;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // The index stays valid because _messages only grows.
            at = _messages.size();
            _messages.push_back(
                {message.ConvertToChar(), received.arrived, std::chrono::system_clock::now(), {}});
        }
        // Called without the lock, so that Receive can go on queueing and callers can read the
        // counts however long the handling takes.
        ZALDTNRichClientSlotReadingAction::SlotReadingAction(message);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _messages[at].done = std::chrono::system_clock::now();
            _serving = false;
        }
    }
}

} // namespace dtnhost
