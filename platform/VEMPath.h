// Paths and directory listings of the host platform. The path buffers hold VEM_MAX_PATH bytes,
// terminating null included; they are never overrun: a result that does not fit fails and
// leaves the buffer empty, rather than being cut into a path that names something else.
#pragma once

#include "VEMTypes.h"
#include "VEMUnicodeString.h"

// Joins the directory and the name with one separator ("\" unless the directory already ends
// with "\" or "/", or the name begins with one). 0 on success; non-zero, with an empty buffer,
// when an argument is null, the directory is empty, or the result does not fit.
ExportedByZALDTNPlatform int VEMMakePath(const char* iDirectory, const char* iName,
                                         char (&oPath)[VEM_MAX_PATH]);

// Splits the path at its last separator ("\" or "/"): the directory part without the
// separator, and the file name. A path without separator is all file name. 0 on success;
// non-zero, with both buffers empty, when the path is null or a part does not fit.
ExportedByZALDTNPlatform int VEMSplitPath(const char* iPath, char (&oDirectory)[VEM_MAX_PATH],
                                          char (&oFileName)[VEM_MAX_PATH]);

// A directory listing in progress; its content belongs to the platform.
struct _VEMDirectory
{
    void* _listing = nullptr;
};

// Opens the listing of the folder. -1 on failure.
ExportedByZALDTNPlatform VEMLibStatus VEMOpenDirectory(const VEMUnicodeString& iFolder,
                                                       _VEMDirectory* ioDirectory);
// Puts the next entry's name into the buffer, or sets the end flag to 1 when no entry is left.
// A failed read (an unreadable listing, a name that does not fit the buffer) also ends the
// listing: the end flag is then 1 and the result -1. The entries "." and ".." are not listed.
ExportedByZALDTNPlatform VEMLibStatus VEMReadDirectory(_VEMDirectory* ioDirectory,
                                                       char (&oName)[VEM_MAX_PATH],
                                                       int* oEndOfListing);
// Closes the listing. -1 on failure.
ExportedByZALDTNPlatform VEMLibStatus VEMCloseDirectory(_VEMDirectory* ioDirectory);
