// The commands of the simulated client: the host registers each command by name with the action
// it runs. The profile's [commands] table then decides which of them the command registry shows
// (registered; absent: all of them) and which do not start (not_starting).
#pragma once

#include "VEMTypes.h"

#include <functional>
#include <string>
#include <vector>

namespace dtn::standin
{

// Registers the command, or replaces the action of one already registered under that name.
// False for an empty name or an empty action. May be called during static initialisation.
ExportedByZALDTNPlatform bool RegisterHostCommand(const std::string& iName,
                                                  std::function<void()> iAction);

// Removes the command: it is no longer found, and a header obtained earlier no longer starts.
ExportedByZALDTNPlatform void UnregisterHostCommand(const std::string& iName);

// The names of the commands the host registered, sorted.
ExportedByZALDTNPlatform std::vector<std::string> HostCommands();

} // namespace dtn::standin
