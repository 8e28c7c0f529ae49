// The platform's byte text: catalog names and keys, command names, launch arguments.
#pragma once

#include "VEMTypes.h"

#include <string>

class ExportedByZALDTNPlatform VEMString
{
public:
    VEMString() = default;
    // Null gives the empty text.
    VEMString(const char* iText);
    VEMString(const VEMString&) = default;
    VEMString(VEMString&&) = default;
    VEMString& operator=(const VEMString&) = default;
    VEMString& operator=(VEMString&&) = default;
    VEMString& operator=(const char* iText);
    ~VEMString() = default;

    VEMString& operator+=(const VEMString& iText);
    VEMString& operator+=(const char* iText);
    // Appends the text of a byte string (null appends nothing) or of an integer in decimal.
    VEMString& Append(const char* iText);
    VEMString& Append(int iValue);
    VEMString& Append(unsigned int iValue);

    bool operator==(const char* iText) const;
    bool operator!=(const char* iText) const { return !(*this == iText); }
    bool operator==(const VEMString& iText) const { return _text == iText._text; }
    bool operator!=(const VEMString& iText) const { return _text != iText._text; }

    bool IsEmpty() const { return _text.empty(); }
    int GetLength() const { return static_cast<int>(_text.size()); }
    // The null-terminated text; valid until the string is next changed or destroyed.
    const char* CastToCharPtr() const { return _text.c_str(); }

private:
    std::string _text;
};

ExportedByZALDTNPlatform VEMString operator+(const VEMString& iLeft, const VEMString& iRight);
ExportedByZALDTNPlatform VEMString operator+(const VEMString& iLeft, const char* iRight);
ExportedByZALDTNPlatform VEMString operator+(const char* iLeft, const VEMString& iRight);
