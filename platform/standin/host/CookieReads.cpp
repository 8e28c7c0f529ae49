// The record of the cookie store's reads.
#include "StandInCookies.h"

#include <cstddef>
#include <mutex>

namespace dtn::standin
{
namespace
{

// Keeps a long-running host's memory bounded: reads past this many are counted, not kept.
constexpr std::size_t kMaxKeptReads = 4096;

// Keeps the recorded cookie reads in their order of arrival in one process-wide Record, whose
// mutex is held while the list is copied, cleared or extended, so several threads may do so at
// once.
struct Record
{
    std::mutex mutex;
    std::vector<CookieRead> reads;
};

Record& TheRecord()
{
    static Record* record = new Record; // never destroyed: used until the process ends
    return *record;
}

} // namespace

std::vector<CookieRead> CookieReads()
{
    Record& record = TheRecord();
    std::lock_guard<std::mutex> lock(record.mutex);
    return record.reads;
}

void ClearCookieReads()
{
    Record& record = TheRecord();
    std::lock_guard<std::mutex> lock(record.mutex);
    record.reads.clear();
}

void RecordCookieRead(const char* iUrl, const char* iName, unsigned int iMode)
{
    CookieRead read;
    read.url = iUrl != nullptr ? iUrl : "";
    if (iName != nullptr)
        read.name = iName;
    read.mode = iMode;
    Record& record = TheRecord();
    std::lock_guard<std::mutex> lock(record.mutex);
    if (record.reads.size() < kMaxKeptReads)
        record.reads.push_back(read);
}

} // namespace dtn::standin
