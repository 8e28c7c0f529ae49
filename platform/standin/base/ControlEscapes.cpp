// Control characters written as escapes: no OS calls here.
#include "ControlEscapes.h"

namespace dtn::text
{

// Turns control bytes into visible escapes, one byte at a time. ShowControls copies a byte itself
// whenever AppendEscapedControl returns false, so none is lost or written twice.
bool AppendEscapedControl(std::string& oShown, char c, const ControlEscapes& how)
{
    // Without the cast, UTF-8 bytes from 0x80 up could be negative and pass for control
    // characters.
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 0x20 && u != 0x7F) || (c == '\t' && how.keepTab))
        return false;
    if (how.named && (c == '\n' || c == '\r' || c == '\t'))
    {
        oShown += '\\';
        oShown += c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
        return true;
    }
    const char* digits = how.upperHex ? "0123456789ABCDEF" : "0123456789abcdef";
    oShown += "\\x";
    oShown += digits[u >> 4];
    // High four bits, then low four: 0x1B gives 1, then B.
    oShown += digits[u & 15];
    return true;
}

std::string ShowControls(const std::string& text, const ControlEscapes& how)
{
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text)
        if (!AppendEscapedControl(shown, c, how))
            shown += c;
    return shown;
}

} // namespace dtn::text
