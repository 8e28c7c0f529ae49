// Renaming of files and folders, as the Windows C runtime's rename does it.
#pragma once

#include "VEMTypes.h"

// Renames the entry (file or folder) at the old path to the new path, both byte texts that may
// use the Windows separator "\". 0 on success, non-zero on failure. Fails, and leaves both
// entries as they are, when an entry of the new name already exists: another entry is never
// replaced. On Windows this is the C runtime's rename.
ExportedByZALDTNPlatform int VEMRename(const char* iOldPath, const char* iNewPath);
