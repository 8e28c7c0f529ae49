// What the host's base library tells the stand-in's control: the components alive, and the
// processes it starts. This layer sees nothing of the control.
#pragma once

#include "DTNExport.h"

namespace dtn::standin
{

// The number of platform components (VEMBaseUnknown objects) alive now.
ExportedByZALDTNPlatform long LiveComponents();

// Called with the id of each process VEMStartProcess starts, at once, on the starting thread
// (a host keeps a record of the programs it started); null for none.
ExportedByZALDTNPlatform void OnProcessStarted(void (*hook)(int processId));

} // namespace dtn::standin
