// The command registry of the simulated client: the host registers its commands with their
// actions, the profile's [commands] table chooses which are found and which start.
#include "HostProfile.h"
#include "StandIn.h"
#include "StandInCommands.h"
#include "VEMApplicationFrame.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

// A started command: one per header, yielded by each successful launch. The registry owns it.
class VEMCommand
{
public:
    explicit VEMCommand(const VEMCommandHeader& iHeader) : _header(iHeader) {}
    const VEMCommandHeader& Header() const { return _header; }

private:
    const VEMCommandHeader& _header;
};

namespace
{

// Set when the registry has been destroyed at exit; a trivial global, valid to the very end.
bool gRegistryGone = false;

bool Contains(const std::vector<std::string>& iNames, const std::string& iName)
{
    return std::find(iNames.begin(), iNames.end(), iName) != iNames.end();
}

} // namespace

struct VEMCommandRegistry
{
    struct Entry
    {
        VEMCommandHeader* header = nullptr;
        VEMCommand* started = nullptr;
        std::function<void()> action; // empty once the host removed the command
    };

    std::mutex mutex;
    std::map<std::string, Entry> entries;

    VEMCommandRegistry() = default;
    VEMCommandRegistry(const VEMCommandRegistry&) = delete;
    VEMCommandRegistry& operator=(const VEMCommandRegistry&) = delete;

    // Headers live until the registry goes: a header handed out stays valid after its command
    // was removed.
    ~VEMCommandRegistry()
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& [name, entry] : entries)
        {
            delete entry.started;
            delete entry.header;
        }
        entries.clear();
        gRegistryGone = true;
    }

    // The registry, or null once it has been destroyed at exit.
    static VEMCommandRegistry* Instance()
    {
        if (gRegistryGone)
            return nullptr;
        static VEMCommandRegistry registry;
        return &registry;
    }

    bool Register(const std::string& iName, std::function<void()>&& iAction)
    {
        std::lock_guard<std::mutex> lock(mutex);
        Entry& entry = entries[iName];
        if (entry.header == nullptr)
            entry.header = new (std::nothrow) VEMCommandHeader(VEMString(iName.c_str()));
        if (entry.started == nullptr && entry.header != nullptr)
            entry.started = new (std::nothrow) VEMCommand(*entry.header);
        if (entry.header == nullptr || entry.started == nullptr)
            return false;
        entry.action = std::move(iAction);
        return true;
    }

    void Unregister(const std::string& iName)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = entries.find(iName);
        if (found != entries.end())
            found->second.action = nullptr;
    }

    std::vector<std::string> Names()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> names;
        for (const auto& [name, entry] : entries)
            if (entry.action)
                names.push_back(name);
        return names;
    }

    // The header of a command the host registered, or null.
    VEMCommandHeader* Find(const std::string& iName)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = entries.find(iName);
        if (found == entries.end() || !found->second.action)
            return nullptr;
        return found->second.header;
    }

    // The action and the started command of the header, when the host still registers it.
    bool ActionOf(const VEMCommandHeader& iHeader, std::function<void()>& oAction,
                  VEMCommand*& oStarted)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = entries.find(iHeader.GetName().CastToCharPtr());
        if (found == entries.end() || found->second.header != &iHeader || !found->second.action)
            return false;
        oAction = found->second.action;
        oStarted = found->second.started;
        return true;
    }
};

VEMCommandHeader::VEMCommandHeader(const VEMString& iName) : _name(iName) {}

VEMCommandHeader::~VEMCommandHeader() = default;

// The flag is accepted with any value: the stand-in has a single list of headers.
VEMCommandHeader* VEMCommandHeader::GetHeaderFromList(const VEMString& iName, unsigned char)
{
    try
    {
        const dtn::standin::ForcedCall call("GetHeaderFromList");
        if (call.Failure())
            return nullptr;
        VEMCommandRegistry* registry = VEMCommandRegistry::Instance();
        if (registry == nullptr)
            return nullptr;
        const std::string name(iName.CastToCharPtr());
        // The profile's list, when present, narrows the host's commands.
        const std::optional<std::vector<std::string>>& listed =
            dtn::standin::Profile().commands.registered;
        if (listed && !Contains(*listed, name))
            return nullptr;
        return registry->Find(name);
    }
    catch (...)
    {
        return nullptr;
    }
}

VEMCommand* VEMCommandHeader::LaunchCommand()
{
    try
    {
        const dtn::standin::ForcedCall call("LaunchCommand");
        if (call.Failure())
            return nullptr;
        VEMCommandRegistry* registry = VEMCommandRegistry::Instance();
        if (registry == nullptr)
            return nullptr;
        if (Contains(dtn::standin::Profile().commands.not_starting, _name.CastToCharPtr()))
            return nullptr;
        std::function<void()> action;
        VEMCommand* started = nullptr;
        if (!registry->ActionOf(*this, action, started))
            return nullptr;
        // Run outside the registry's lock: an action may use the registry itself.
        action();
        return started;
    }
    catch (...)
    {
        // A command whose action failed has not started.
        return nullptr;
    }
}

namespace dtn::standin
{

bool RegisterHostCommand(const std::string& iName, std::function<void()> iAction)
{
    try
    {
        if (iName.empty() || !iAction)
            return false;
        VEMCommandRegistry* registry = VEMCommandRegistry::Instance();
        return registry != nullptr && registry->Register(iName, std::move(iAction));
    }
    catch (...)
    {
        return false;
    }
}

void UnregisterHostCommand(const std::string& iName)
{
    try
    {
        if (VEMCommandRegistry* registry = VEMCommandRegistry::Instance())
            registry->Unregister(iName);
    }
    catch (...)
    {
    }
}

std::vector<std::string> HostCommands()
{
    try
    {
        if (VEMCommandRegistry* registry = VEMCommandRegistry::Instance())
            return registry->Names();
    }
    catch (...)
    {
    }
    return {};
}

} // namespace dtn::standin
