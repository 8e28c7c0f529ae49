// The one export rule of the shared libraries: on Windows a library's interface is dllexport
// while the library itself is built and dllimport for its users; elsewhere it is visible.
// CMake defines <target>_EXPORTS while it builds a shared library.
#pragma once

#if defined(DTN_STATIC)
// Static libraries (BUILD_SHARED_LIBS=OFF): linked into the program, nothing to import.
#define DTN_DLL_EXPORT
#define DTN_DLL_IMPORT
#elif defined(_WIN32)
#define DTN_DLL_EXPORT __declspec(dllexport)
#define DTN_DLL_IMPORT __declspec(dllimport)
#else
#define DTN_DLL_EXPORT __attribute__((visibility("default")))
#define DTN_DLL_IMPORT __attribute__((visibility("default")))
#endif

#if defined(ZALDTNPlatform_EXPORTS)
#define ExportedByZALDTNPlatform DTN_DLL_EXPORT
#else
#define ExportedByZALDTNPlatform DTN_DLL_IMPORT
#endif

#if defined(ZALDTNRichClient_EXPORTS)
#define ExportedByZALDTNRichClient DTN_DLL_EXPORT
#else
#define ExportedByZALDTNRichClient DTN_DLL_IMPORT
#endif
