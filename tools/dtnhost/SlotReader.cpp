#include "SlotReader.h"

#include "VEMUnicodeString.h"
#include "ZALDTNRichClientSlotReadingAction.h"

namespace dtnhost
{

SlotReader::~SlotReader()
{
    Stop();
}

bool SlotReader::Start(const std::string& mailslot)
{
    if (!_mailslot.Create(mailslot))
        return false;
    _stop = false;
    _thread = std::thread(&SlotReader::Run, this);
    return true;
}

void SlotReader::Stop()
{
    _stop = true;
    if (_thread.joinable())
        _thread.join();
    _mailslot.Close();
}

std::vector<std::string> SlotReader::Messages() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _messages;
}

void SlotReader::Run()
{
    while (!_stop)
    {
        std::u16string received;
        // A short wait, so that Stop is seen soon.
        if (!_mailslot.Receive(received, 100))
            continue;
        VEMUnicodeString message = VEMUnicodeString::FromUTF16(received);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _messages.emplace_back(message.ConvertToChar());
        }
        ZALDTNRichClientSlotReadingAction::SlotReadingAction(message);
    }
}

} // namespace dtnhost
