// Basic types and result codes of the host platform. On Windows they are the system's own.
#pragma once

#include "DTNExport.h"

#include <cstdint>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
typedef int32_t HRESULT;

#define S_OK ((HRESULT)0)
#define E_FAIL ((HRESULT)0x80004005)
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#endif

typedef unsigned char VEMBoolean;
typedef uint32_t VEMULONG32;
typedef int VEMLibStatus;

// The Windows MAX_PATH: the size of the platform's path buffers, terminating null included.
constexpr int VEM_MAX_PATH = 260;
