/*
 * Carries datagrams from a mailslot through two bounded queues to the slot reading action, one
 * thread receiving and another serving. _mutex guards the queues, counts, flags and served
 * messages, and _queued wakes the server when a message arrives, a hold ends or receiving ends. A
 * reader goes through Start, Serve if it was started held, and Stop, which ends the receiver first
 * and through it the server. The tool's process id is shared by all readers of the process, so
 * each one re-sorts its own queues when it next notices a change.
 */
#include "SlotReader.h"

#include "OSFailures.h"
#include "VEMUnicodeString.h"
#include "ZALDTNDebugTool.h"
#include "ZALDTNRichClientSlotReadingAction.h"

namespace dtnhost
{
namespace
{

// The tool's process id, for every reader of the process.
std::atomic<int> gToolProcess{0};

// The senders counted one by one while no tool is known.
constexpr std::size_t kSendersKept = 256;

} // namespace

void SlotReader::ToolStarted(int processId)
{
    // Only the id is stored here; a reader acts on it at its next Queue or ServeQueue step,
    // through SortByTool.
    gToolProcess = processId;
}

SlotReader::~SlotReader()
{
    // Destroying a std::thread that is still joinable terminates the program, so both are joined
    // first.
    Stop();
}

bool SlotReader::Start(const std::string& mailslot, bool held)
{
    if (!_mailslot.Create(mailslot))
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _failure = dtn::os::LastFailure();
        return false;
    }
    // The session's mailslot folder is decided now, once: the tool it starts uses exactly it.
    dtn::os::HandOnMailslotFolder();
    _stop = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Set before the threads exist: a server that found _receiving false would return at once,
        // and a hold set later could let a first message through.
        _receiving = true;
        _held = held;
        _failure.clear();
    }
    _server = std::thread(&SlotReader::ServeQueue, this);
    _receiver = std::thread(&SlotReader::Receive, this);
    return true;
}

void SlotReader::Stop()
{
    // The receiver notices this after its current wait of at most about 100 ms, clears _receiving
    // on its way out, and so releases the server. The mailslot is closed only after the joins, as
    // the receiver reads from it.
    _stop = true;
    if (_receiver.joinable())
        _receiver.join();
    if (_server.joinable())
        _server.join();
    _mailslot.Close();
    // Strays takes _mutex itself, and a std::mutex cannot be locked twice by one thread, so it is
    // called before the lock.
    const std::size_t strays = Strays();
    std::lock_guard<std::mutex> lock(_mutex);
    if (_dropped > 0)
        ZALDbgDumpWarning(("SlotReader: " + std::to_string(_dropped) +
                           " messages were dropped because the queue was full")
                              .c_str());
    if (strays > 0)
        ZALDbgDump(("SlotReader: " + std::to_string(strays) +
                    " datagrams came from processes other than the tool's")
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
    // Told now: the tool may have spoken before its id reached this reader (its start is
    // reported once the platform's start call returns).
    std::vector<ServedMessage> served = _messages;
    const int tool = gToolProcess;
    // The test for 0 keeps unknown senders from matching when no tool is known and both ids are 0.
    for (ServedMessage& message : served)
        message.fromTool = message.sender != 0 && message.sender == tool;
    return served;
}

std::size_t SlotReader::Pending() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _queue.size() + _toolQueue.size() + (_serving ? 1 : 0);
}

std::size_t SlotReader::Dropped() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _dropped;
}

std::size_t SlotReader::DroppedFromTool() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _droppedFromTool;
}

std::size_t SlotReader::Refused() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _refused;
}

std::size_t SlotReader::Strays() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const int tool = gToolProcess;
    // Computed without changing the counts. With tool 42, one stray already counted, and three
    // datagrams from 42 and two from 7 on the list, the answer is 1 + 2 = 3.
    std::size_t strays = _strays;
    // What came before the tool was known: strays once it is.
    if (tool != 0)
        for (const auto& sender : _bySender)
            strays += sender.first != tool ? sender.second : 0;
    return strays;
}

std::string SlotReader::Failure() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _failure;
}

void SlotReader::SortByTool()
{
    const int tool = gToolProcess;
    // Makes the call cheap enough to repeat for each message: the queues are gone through only
    // when the id has changed.
    if (tool == _sortedFor)
        return;
    _sortedFor = tool;
    if (tool == 0)
        return;
    // The tool's own early datagrams drop out of the count and the others become strays for good.
    // Clearing the list then keeps Strays from adding them a second time.
    for (const auto& sender : _bySender)
        _strays += sender.first != tool ? sender.second : 0;
    _bySender.clear();
    // The tool may speak before its id is known here: what it sent keeps its order, first.
    std::deque<Received> others;
    std::deque<Received> fromTool;
    for (Received& received : _queue)
        (received.sender == tool ? fromTool : others).push_back(std::move(received));
    _queue = std::move(others);
    // The tool's queue may hold messages of a previous tool; under the new id these are ordinary
    // ones.
    for (Received& received : _toolQueue)
        if (received.sender == tool)
            fromTool.push_back(std::move(received));
        else
            _queue.push_back(std::move(received));
    // The tool's messages may come from both queues, so joining them does not by itself give
    // arrival order.
    std::sort(fromTool.begin(), fromTool.end(),
              [](const Received& a, const Received& b) { return a.arrived < b.arrived; });
    _toolQueue = std::move(fromTool);
}

void SlotReader::Queue(std::u16string&& message, int sender)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Sorted before the queue is chosen, so that a message from a newly known tool lands behind
    // the ones it sent earlier.
    SortByTool();
    const int tool = gToolProcess;
    const bool fromTool = sender != 0 && sender == tool;
    std::deque<Received>& queue = fromTool ? _toolQueue : _queue;
    // The limit holds for each queue apart: 64 waiting strays leave the tool's queue open.
    if (queue.size() >= kQueueLimit)
    {
        // The first drop is traced; the count goes into the line written at Stop.
        if (_dropped++ == 0)
            ZALDbgDumpWarning("SlotReader: the queue is full, messages are dropped");
        _droppedFromTool += fromTool ? 1 : 0;
        return;
    }
    queue.push_back({std::move(message), std::chrono::system_clock::now(), sender});
    _queued.notify_one();
}

void SlotReader::Receive()
{
    while (!_stop)
    {
        std::u16string received;
        std::string refusal;
        int sender = 0;
        // A short wait, so that Stop is seen soon.
        const bool got = _mailslot.Receive(received, 100, &refusal, &sender);
        // A refused datagram counts for its sender as well; a wait that merely ran out has neither
        // message nor refusal and counts for nobody.
        if (got || !refusal.empty())
        {
            std::lock_guard<std::mutex> lock(_mutex);
            const int tool = gToolProcess;
            if (sender == 0 || (tool != 0 && sender == tool))
                ; // the tool's, or a sender the system cannot tell
            else if (tool != 0)
                ++_strays;
            else
            {
                // While no tool is known a sender cannot be judged, so its datagrams are counted
                // under its id. The cap on the list bounds its memory however many processes send.
                auto known = std::find_if(_bySender.begin(), _bySender.end(),
                                          [&](const auto& entry) { return entry.first == sender; });
                if (known != _bySender.end())
                    ++known->second;
                else if (_bySender.size() < kSendersKept)
                    _bySender.push_back({sender, 1});
                else
                    ++_strays;
            }
        }
        if (got)
        {
            Queue(std::move(received), sender);
            continue;
        }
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
    // Changed under the lock, so that the server cannot test its condition, miss the notification
    // and then sleep for good.
    _receiving = false;
    _queued.notify_one();
}

void SlotReader::Serve(bool setAsideQueued)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (setAsideQueued)
    {
        // Emptying the queues and lifting the hold happen under one lock, so the server cannot
        // take an old message in between.
        _setAside += _queue.size() + _toolQueue.size();
        _queue.clear();
        _toolQueue.clear();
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
            // The end of receiving wakes the server even under a hold or with empty queues;
            // otherwise Stop would wait forever in its join.
            _queued.wait(
                lock, [this]
                { return ((!_queue.empty() || !_toolQueue.empty()) && !_held) || !_receiving; });
            // Once stopped, what is still queued stays unserved (the session lists it).
            if (!_receiving)
                return;
            // The tool's id may have become known since the last message was queued.
            SortByTool();
            // The tool's messages first: strays never hold them up.
            std::deque<Received>& queue = _toolQueue.empty() ? _queue : _toolQueue;
            received = std::move(queue.front());
            queue.pop_front();
            // Set under the same lock as the pop, so that Pending never misses the message on its
            // way from queue to handling.
            _serving = true;
        }
        VEMUnicodeString message = VEMUnicodeString::FromUTF16(received.text);
        std::size_t at = 0;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // The position is kept rather than a reference, so it stays valid even if the vector
            // moves its elements.
            at = _messages.size();
            ServedMessage served{
                message.ConvertToChar(), received.arrived, std::chrono::system_clock::now(), {}};
            served.sender = received.sender;
            _messages.push_back(std::move(served));
        }
        // Called without the lock: handling may take long, and meanwhile the receiver must go on
        // queuing and other threads must get their answers.
        ZALDTNRichClientSlotReadingAction::SlotReadingAction(message);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _messages[at].done = std::chrono::system_clock::now();
            _serving = false;
        }
    }
}

} // namespace dtnhost
