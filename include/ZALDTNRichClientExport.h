// Export of the library's service classes.
#pragma once

#include "DTNExport.h"
