// What the stand-in's rename tells a host (see StandInRecords.h, which includes this header): the
// base library's own hook, so that the rename needs no header of a higher layer.
#pragma once

#include "DTNExport.h"

#include <functional>
#include <string>

namespace dtn::standin
{

// Told of every entry VEMRename renamed, once renamed: the old and the new path in the OS's
// form, on the renaming thread. Lets a host that keeps the copies' records by path follow a
// folder renamed after its copy. An empty function stops it.
using RenamedEntrySink = std::function<void(const std::string& from, const std::string& to)>;
ExportedByZALDTNPlatform void SetRenamedEntrySink(RenamedEntrySink sink);

} // namespace dtn::standin
