// The lookup of the system-call table by name and its forced failures, shared by both OS twins:
// no OS calls here; each twin defines its own table (SystemCallTable.h).
#include "OSSystemCalls.h"
#include "SystemCallTable.h"

#include <map>
#include <mutex>

namespace dtn::os
{
namespace
{

using calls::EntryBase;
using calls::gTable;
using calls::gTableSize;

struct Failures
{
    std::mutex mutex;
    std::map<std::string, long> errors; // "name" or "name#N" -> the error
};

Failures& TheFailures()
{
    static Failures* failures = new Failures; // never destroyed: calls may run until the end
    return *failures;
}

EntryBase* Find(const std::string& name)
{
    for (std::size_t i = 0; i < gTableSize; ++i)
        if (name == gTable[i]->name)
            return gTable[i];
    return nullptr;
}

// Whether a failure is still forced on the entry (the lock held).
bool Named(const std::map<std::string, long>& errors, const std::string& name)
{
    const auto at = errors.lower_bound(name);
    return at != errors.end() && (at->first == name || at->first.rfind(name + "#", 0) == 0);
}

} // namespace

long calls::ForcedError(EntryBase& entry)
{
    const std::size_t number = entry.calls.fetch_add(1) + 1;
    Failures& failures = TheFailures();
    std::lock_guard<std::mutex> lock(failures.mutex);
    auto found = failures.errors.find(std::string(entry.name) + "#" + std::to_string(number));
    if (found == failures.errors.end())
        found = failures.errors.find(entry.name);
    return found != failures.errors.end() ? found->second : 0;
}

std::vector<std::string> SystemCallNames()
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < gTableSize; ++i)
        names.push_back(gTable[i]->name);
    return names;
}

bool FailSystemCall(const std::string& call, long error)
{
    const std::size_t mark = call.find('#');
    const std::string name = call.substr(0, mark);
    if (mark != std::string::npos)
    {
        const std::string number = call.substr(mark + 1);
        if (number.empty() || number.size() > 9 || number[0] == '0' ||
            number.find_first_not_of("0123456789") != std::string::npos)
            return false;
    }
    EntryBase* const entry = Find(name);
    if (entry == nullptr)
        return false;
    Failures& failures = TheFailures();
    std::lock_guard<std::mutex> lock(failures.mutex);
    if (error != 0)
        failures.errors[call] = error;
    else
        failures.errors.erase(call);
    const bool forced = Named(failures.errors, name);
    if (forced && !entry->forced)
        entry->calls = 0;
    entry->forced = forced;
    return true;
}

void ClearSystemCallFailures()
{
    Failures& failures = TheFailures();
    std::lock_guard<std::mutex> lock(failures.mutex);
    failures.errors.clear();
    for (std::size_t i = 0; i < gTableSize; ++i)
    {
        gTable[i]->forced = false;
        gTable[i]->calls = 0;
    }
}

void RestoreSystemCalls()
{
    ClearSystemCallFailures();
    for (std::size_t i = 0; i < gTableSize; ++i)
        gTable[i]->replace(*gTable[i], nullptr);
}

bool ReplaceSystemCallOfType(const std::string& name, const std::type_info& type,
                             void (*replacement)())
{
    EntryBase* const entry = Find(name);
    if (entry == nullptr || (replacement != nullptr && *entry->plainType != type))
        return false;
    entry->replace(*entry, replacement);
    return true;
}

void (*OriginalSystemCallOfType(const std::string& name, const std::type_info& type))()
{
    EntryBase* const entry = Find(name);
    if (entry == nullptr || *entry->plainType != type)
        return nullptr;
    return entry->original(*entry);
}

} // namespace dtn::os
