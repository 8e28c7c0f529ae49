// VEMString: a plain byte text.
#include "VEMString.h"

#include <string>

// Holds a byte text in a std::string and accepts null C strings throughout: construction,
// assignment and comparison take null as empty, and appending null changes nothing. The appending
// members change the object and return it for chaining, while the + operators work on a copy of
// the left side.
VEMString::VEMString(const char* iText) : _text(iText != nullptr ? iText : "") {}

VEMString& VEMString::operator=(const char* iText)
{
    _text = iText != nullptr ? iText : "";
    return *this;
}

VEMString& VEMString::operator+=(const VEMString& iText)
{
    _text += iText._text;
    return *this;
}

VEMString& VEMString::operator+=(const char* iText)
{
    return Append(iText);
}

VEMString& VEMString::Append(const char* iText)
{
    if (iText != nullptr)
        _text += iText;
    return *this;
}

VEMString& VEMString::Append(int iValue)
{
    // Decimal digits, not a character code: 65 adds "65", not "A".
    _text += std::to_string(iValue);
    return *this;
}

VEMString& VEMString::Append(unsigned int iValue)
{
    _text += std::to_string(iValue);
    return *this;
}

bool VEMString::operator==(const char* iText) const
{
    return _text == (iText != nullptr ? iText : "");
}

VEMString operator+(const VEMString& iLeft, const VEMString& iRight)
{
    VEMString result(iLeft);
    result += iRight;
    return result;
}

VEMString operator+(const VEMString& iLeft, const char* iRight)
{
    VEMString result(iLeft);
    result += iRight;
    return result;
}

VEMString operator+(const char* iLeft, const VEMString& iRight)
{
    VEMString result(iLeft);
    result += iRight;
    return result;
}
