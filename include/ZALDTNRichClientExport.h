// Export of the library's service classes.
#pragma once

#if defined(_WIN32)
#define ExportedByZALDTNRichClient __declspec(dllexport)
#else
#define ExportedByZALDTNRichClient __attribute__((visibility("default")))
#endif
