// Basic types and result codes of the host platform.
#pragma once

#include <cstdint>

typedef int32_t HRESULT;
typedef unsigned char VEMBoolean;
typedef uint32_t VEMULONG32;
typedef int VEMLibStatus;

#define S_OK ((HRESULT)0)
#define E_FAIL ((HRESULT)0x80004005)
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

// The Windows MAX_PATH: the size of the platform's path buffers, terminating null included.
constexpr int VEM_MAX_PATH = 260;

#if defined(_WIN32)
#define ExportedByZALDTNPlatform __declspec(dllexport)
#else
#define ExportedByZALDTNPlatform __attribute__((visibility("default")))
#endif
