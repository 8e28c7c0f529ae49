// The trace facility: one line a call, written whole even from several threads.
#pragma once

#include "VEMTypes.h"
#include "VEMUnicodeString.h"

ExportedByZALDTNPlatform void ZALDbgIn(const VEMUnicodeString& iText);
ExportedByZALDTNPlatform void ZALDbgOut(const VEMUnicodeString& iText);
ExportedByZALDTNPlatform void ZALDbgOutWithHRESULT(const VEMUnicodeString& iText, HRESULT iResult);
ExportedByZALDTNPlatform void ZALDbgDump(const VEMUnicodeString& iText);
ExportedByZALDTNPlatform void ZALDbgDumpWarning(const VEMUnicodeString& iText);
ExportedByZALDTNPlatform void ZALDbgDumpError(const VEMUnicodeString& iText);
