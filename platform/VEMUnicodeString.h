// The platform's Unicode text: UTF-16 code units inside. Byte texts in and out are UTF-8.
// Every operation is safe on any argument: positions and lengths outside the text are
// clipped or refused, never read past.
#pragma once

#include "VEMTypes.h"

#include <string>

class ExportedByZALDTNPlatform VEMUnicodeString
{
public:
    // SearchSubString modes.
    static constexpr int VEMSearchFirst = 1;
    static constexpr int VEMSearchLast = 2;

    VEMUnicodeString() = default;
    // From a UTF-8 byte text; null gives the empty text, bytes that are not UTF-8 become U+FFFD.
    VEMUnicodeString(const char* iText);
    VEMUnicodeString(const VEMUnicodeString&) = default;
    VEMUnicodeString(VEMUnicodeString&&) = default;
    VEMUnicodeString& operator=(const VEMUnicodeString&) = default;
    VEMUnicodeString& operator=(VEMUnicodeString&&) = default;
    VEMUnicodeString& operator=(const char* iText);
    ~VEMUnicodeString() = default;

    VEMUnicodeString& operator+=(const VEMUnicodeString& iText);
    VEMUnicodeString& operator+=(const char* iText);

    bool operator==(const char* iText) const;
    bool operator!=(const char* iText) const { return !(*this == iText); }
    bool operator==(const VEMUnicodeString& iText) const { return _text == iText._text; }
    bool operator!=(const VEMUnicodeString& iText) const { return _text != iText._text; }

    bool IsEmpty() const { return _text.empty(); }
    // Non-zero when both texts are equal.
    int Compare(const VEMUnicodeString& iText) const { return _text == iText._text ? 1 : 0; }
    // The number of UTF-16 code units.
    int GetLengthInChar() const;

    // Position (from 0) of iText at or after iStart: the first occurrence with VEMSearchFirst,
    // the last with VEMSearchLast. -1 when it does not occur, when iText is empty, or when
    // iStart or iMode is out of range.
    int SearchSubString(const VEMUnicodeString& iText, int iStart = 0,
                        int iMode = VEMSearchFirst) const;
    // iLength units from iStart, clipped to the text's end. Empty when iStart is outside the
    // text or iLength is negative.
    VEMUnicodeString SubString(int iStart, int iLength) const;

    // Replaces every occurrence of iText by iReplacement; the number of replacements.
    int ReplaceAll(const VEMUnicodeString& iText, const VEMUnicodeString& iReplacement);
    // Replaces the first occurrence of iText by iReplacement; its position, or -1 when iText
    // is empty or does not occur (the text is then unchanged).
    int ReplaceSubString(const VEMUnicodeString& iText, const VEMUnicodeString& iReplacement);

    // The UTF-8 byte text; valid until the string is next changed or destroyed.
    const char* ConvertToChar() const;

    // Writes the value with a printf-like format: "%d" and "%i" (signed decimal), "%u",
    // "%x", "%X". 0 on success; any other format fails and leaves the text unchanged.
    int BuildFromNum(int iValue, const char* iFormat = "%d");
    // Takes the UTF-8 text of iLength bytes. 0 on success; non-zero, with the text unchanged,
    // for a null text or invalid UTF-8 (overlong forms, surrogates, values above U+10FFFF,
    // truncated or stray sequences).
    int BuildFromUTF8(const char* iText, size_t iLength);

    // The UTF-16 code units, for the platform's 16-bit interfaces.
    const std::u16string& GetUTF16() const { return _text; }
    static VEMUnicodeString FromUTF16(const std::u16string& iText);

private:
    std::u16string _text;
    mutable std::string _bytes;
};

ExportedByZALDTNPlatform VEMUnicodeString operator+(const VEMUnicodeString& iLeft,
                                                    const VEMUnicodeString& iRight);
ExportedByZALDTNPlatform VEMUnicodeString operator+(const VEMUnicodeString& iLeft,
                                                    const char* iRight);
ExportedByZALDTNPlatform VEMUnicodeString operator+(const char* iLeft,
                                                    const VEMUnicodeString& iRight);
