// VEMUnicodeString: UTF-16 inside, UTF-8 outside.
#include "VEMUnicodeString.h"

#include "ControlEscapes.h"

#include <cstdio>
#include <cstring>

namespace
{

// Converts between the UTF-8 that callers pass and the UTF-16 units the string stores, and
// searches, cuts, replaces and formats on those units. Text given as a char pointer goes through
// the lenient decoder, which turns undecodable bytes into lone surrogates; ConvertToChar turns
// them back into the same bytes through EncodeUTF8. BuildFromUTF8 is the strict way in and refuses
// such bytes. Positions and lengths count UTF-16 units, so a character above U+FFFF counts as two.
constexpr char16_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at text[i] by the base library's one decoder; on success
// advances i and yields the code point.
bool DecodeOne(const std::string& text, size_t& i, char32_t& oCode)
{
    // A size of 0 means no valid sequence and leaves i where it was: the strict caller then gives
    // up, the lenient one steps over the byte itself.
    const size_t size = dtn::text::DecodeUtf8(text, i, oCode);
    i += size;
    return size != 0;
}

void AppendUTF16(std::u16string& out, char32_t code)
{
    if (code < 0x10000)
        out.push_back(static_cast<char16_t>(code));
    else
    {
        // Above U+FFFF the code is split into two halves of ten bits: U+1F600 leaves 0xF600, whose
        // high bits 0x3D give 0xD83D and low bits 0x200 give 0xDE00.
        code -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    }
}

// Strict: false on any invalid sequence.
bool DecodeUTF8(const char* text, size_t length, std::u16string& out)
{
    // Copied by length, so a NUL inside the text is decoded like any other character. On failure
    // out keeps the units decoded so far, so the caller must pass a scratch string.
    const std::string whole(text, length);
    size_t i = 0;
    while (i < length)
    {
        char32_t code = 0;
        if (!DecodeOne(whole, i, code))
            return false;
        AppendUTF16(out, code);
    }
    return true;
}

// The UTF-16 stand-ins of bytes that are not UTF-8: U+DC80 to U+DCFF, lone surrogates that no
// valid text holds, so that a name read from the file system comes back out as the same bytes.
constexpr char16_t kEscapedByteFirst = 0xDC80;
constexpr char16_t kEscapedByteLast = 0xDCFF;

// Lenient: each byte that is not part of a valid sequence is kept as its stand-in.
std::u16string DecodeUTF8Lenient(const char* text)
{
    std::u16string out;
    if (text == nullptr)
        return out;
    const std::string whole(text);
    size_t i = 0;
    while (i < whole.size())
    {
        char32_t code = 0;
        if (DecodeOne(whole, i, code))
            AppendUTF16(out, code);
        else
        {
            // A lone byte 0xE9 becomes U+DCE9. Only one byte is passed over, so valid text right
            // after a broken sequence is still decoded.
            out.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(whole[i])));
            ++i;
        }
    }
    return out;
}

std::string EncodeUTF8(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        char32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
        {
            // Undoes AppendUTF16: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra step of i skips the low half.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        else if (code >= kEscapedByteFirst && code <= kEscapedByteLast)
        {
            out.push_back(static_cast<char>(code - 0xDC00)); // the byte it stands for
            continue;
        }
        else if (code >= 0xD800 && code <= 0xDFFF)
            code = kReplacement; // another lone surrogate has no UTF-8 form
        if (code < 0x80)
            out.push_back(static_cast<char>(code));
        else if (code < 0x800)
        {
            // Two bytes carry 5 and 6 bits: U+00E9 becomes C3 A9.
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
        else if (code < 0x10000)
        {
            // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
        else
        {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

} // namespace

// A null pointer gives an empty string, here and wherever else the lenient decoder is used.
VEMUnicodeString::VEMUnicodeString(const char* iText) : _text(DecodeUTF8Lenient(iText)) {}

VEMUnicodeString& VEMUnicodeString::operator=(const char* iText)
{
    _text = DecodeUTF8Lenient(iText);
    return *this;
}

VEMUnicodeString& VEMUnicodeString::operator+=(const VEMUnicodeString& iText)
{
    _text += iText._text;
    return *this;
}

VEMUnicodeString& VEMUnicodeString::operator+=(const char* iText)
{
    _text += DecodeUTF8Lenient(iText);
    return *this;
}

bool VEMUnicodeString::operator==(const char* iText) const
{
    // The argument is decoded first, so the comparison is between units; a null pointer equals an
    // empty string.
    return _text == DecodeUTF8Lenient(iText);
}

int VEMUnicodeString::GetLengthInChar() const
{
    return static_cast<int>(_text.size());
}

// The result counts from the start of the whole text, not from iStart. An empty iText, a start
// outside the text and an unknown mode all give -1.
int VEMUnicodeString::SearchSubString(const VEMUnicodeString& iText, int iStart, int iMode) const
{
    if (iText._text.empty() || iStart < 0 || static_cast<size_t>(iStart) >= _text.size())
        return -1;
    size_t found = std::u16string::npos;
    if (iMode == VEMSearchFirst)
        found = _text.find(iText._text, static_cast<size_t>(iStart));
    else if (iMode == VEMSearchLast)
    {
        // The last match is sought in the whole text and then dropped if it begins before iStart:
        // "ab" in "abcab" is found at 3 for a start of 1, and not at all for a start of 4.
        found = _text.rfind(iText._text);
        if (found != std::u16string::npos && found < static_cast<size_t>(iStart))
            found = std::u16string::npos;
    }
    return found == std::u16string::npos ? -1 : static_cast<int>(found);
}

VEMUnicodeString VEMUnicodeString::SubString(int iStart, int iLength) const
{
    VEMUnicodeString result;
    // A start equal to the length is allowed and gives an empty result; beyond it substr would
    // throw. Too great a length is cut to what is left.
    if (iStart < 0 || iLength < 0 || static_cast<size_t>(iStart) > _text.size())
        return result;
    result._text = _text.substr(static_cast<size_t>(iStart), static_cast<size_t>(iLength));
    return result;
}

// Returns the number of replacements. The result is built apart from the text being searched, so
// inserted text is not searched again: "a" replaced by "aa" in "aba" gives "aabaa" and 2.
int VEMUnicodeString::ReplaceAll(const VEMUnicodeString& iText,
                                 const VEMUnicodeString& iReplacement)
{
    if (iText._text.empty())
        return 0;
    int count = 0;
    std::u16string result;
    size_t from = 0;
    for (size_t at = _text.find(iText._text); at != std::u16string::npos;
         at = _text.find(iText._text, from))
    {
        result.append(_text, from, at - from);
        result += iReplacement._text;
        // The search goes on after the whole match, so overlapping matches count once: "aa" occurs
        // once in "aaa".
        from = at + iText._text.size();
        ++count;
    }
    result.append(_text, from, std::u16string::npos);
    _text.swap(result);
    return count;
}

// Replaces the first match only and returns its position, or -1 with the text unchanged.
int VEMUnicodeString::ReplaceSubString(const VEMUnicodeString& iText,
                                       const VEMUnicodeString& iReplacement)
{
    if (iText._text.empty())
        return -1;
    const size_t at = _text.find(iText._text);
    if (at == std::u16string::npos)
        return -1;
    _text.replace(at, iText._text.size(), iReplacement._text);
    return static_cast<int>(at);
}

const char* VEMUnicodeString::ConvertToChar() const
{
    // The text handed out before stays valid while the string is unchanged: the buffer is only
    // replaced when the text differs from what it holds.
    std::string bytes = EncodeUTF8(_text);
    if (bytes != _bytes)
        _bytes.swap(bytes);
    // A caller that reads up to the NUL misses what follows a NUL inside the text; the trace's
    // WholeText converts piece by piece for that reason.
    return _bytes.c_str();
}

int VEMUnicodeString::BuildFromNum(int iValue, const char* iFormat)
{
    if (iFormat == nullptr)
        return 1;
    char buffer[32];
    // Stays -1 for a format not listed below, which then fails with 1 and leaves the text as it
    // was.
    int written = -1;
    // Only these exact formats reach snprintf: a caller's format is never interpreted.
    if (std::strcmp(iFormat, "%d") == 0 || std::strcmp(iFormat, "%i") == 0)
        written = std::snprintf(buffer, sizeof buffer, "%d", iValue);
    else if (std::strcmp(iFormat, "%u") == 0)
        written = std::snprintf(buffer, sizeof buffer, "%u", static_cast<unsigned>(iValue));
    else if (std::strcmp(iFormat, "%x") == 0)
        written = std::snprintf(buffer, sizeof buffer, "%x", static_cast<unsigned>(iValue));
    else if (std::strcmp(iFormat, "%X") == 0)
        written = std::snprintf(buffer, sizeof buffer, "%X", static_cast<unsigned>(iValue));
    if (written < 0 || static_cast<size_t>(written) >= sizeof buffer)
        return 1;
    _text = DecodeUTF8Lenient(buffer);
    return 0;
}

// Returns 0 on success and 1 on failure. The text is replaced only once all the bytes have
// decoded, so a failure leaves the old one in place.
int VEMUnicodeString::BuildFromUTF8(const char* iText, size_t iLength)
{
    if (iText == nullptr)
        return 1;
    std::u16string decoded;
    if (!DecodeUTF8(iText, iLength, decoded))
        return 1;
    _text.swap(decoded);
    return 0;
}

// The units are taken as they are, lone surrogates included; those are dealt with when the text is
// encoded.
VEMUnicodeString VEMUnicodeString::FromUTF16(const std::u16string& iText)
{
    VEMUnicodeString result;
    result._text = iText;
    return result;
}

VEMUnicodeString operator+(const VEMUnicodeString& iLeft, const VEMUnicodeString& iRight)
{
    VEMUnicodeString result(iLeft);
    result += iRight;
    return result;
}

VEMUnicodeString operator+(const VEMUnicodeString& iLeft, const char* iRight)
{
    VEMUnicodeString result(iLeft);
    result += iRight;
    return result;
}

VEMUnicodeString operator+(const char* iLeft, const VEMUnicodeString& iRight)
{
    VEMUnicodeString result(iLeft);
    result += iRight;
    return result;
}
