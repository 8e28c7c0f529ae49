// Control characters written as escapes: no OS calls here.
#include "ControlEscapes.h"

namespace dtn::text
{
namespace
{

// The C1 controls and the bidirectional embeddings, overrides and isolates: a terminal acts on
// them (or shows the text after them reordered), so they are written as escapes.
bool IsShownAsEscape(char32_t code)
{
    return (code >= 0x80 && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

void AppendHex(std::string& oShown, unsigned value, int digitCount, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (int shift = 4 * (digitCount - 1); shift >= 0; shift -= 4)
        oShown += digits[(value >> shift) & 15];
}

} // namespace

std::size_t DecodeUtf8(const std::string& text, std::size_t at, char32_t& oCode)
{
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x80)
    {
        oCode = c;
        return 1;
    }
    if (c < 0xC2 || c > 0xF4)
        return 0;
    const std::size_t length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (at + length > text.size())
        return 0;
    const unsigned char c1 = static_cast<unsigned char>(text[at + 1]);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 >= 0x90))
        return 0;
    char32_t code = c & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < length; ++k)
    {
        const unsigned char next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    oCode = code;
    return length;
}

bool AppendEscapedControl(std::string& oShown, char c, const ControlEscapes& how)
{
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 0x20 && u != 0x7F) || (c == '\t' && how.keepTab))
        return false;
    if (how.named && (c == '\n' || c == '\r' || c == '\t'))
    {
        oShown += '\\';
        oShown += c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
        return true;
    }
    oShown += "\\x";
    AppendHex(oShown, u, 2, how.upperHex);
    return true;
}

std::string ShowControls(const std::string& text, const ControlEscapes& how)
{
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();)
    {
        char32_t code = 0;
        const std::size_t length = DecodeUtf8(text, at, code);
        if (length == 0)
        {
            // A byte that begins no well-formed sequence: shown as the byte it is.
            shown += "\\x";
            AppendHex(shown, static_cast<unsigned char>(text[at]), 2, how.upperHex);
            ++at;
            continue;
        }
        if (length == 1)
        {
            if (!AppendEscapedControl(shown, text[at], how))
                shown += text[at];
        }
        else if (IsShownAsEscape(code))
        {
            shown += "\\u";
            AppendHex(shown, static_cast<unsigned>(code), 4, how.upperHex);
        }
        else
            shown.append(text, at, length);
        at += length;
    }
    return shown;
}

} // namespace dtn::text
