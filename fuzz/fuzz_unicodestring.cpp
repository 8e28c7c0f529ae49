// VEMUnicodeString's operations against a plain reference on std::u16string: the input is a
// program of operations with their arguments; after each, the string and the reference agree.
#include "VEMUnicodeString.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// Reads the fuzz bytes front to back, one cursor shared by all the readers. Past the end Byte()
// gives 0, so an operation cut short still gets a full set of arguments and every input is a
// runnable program.
class Input
{
public:
    // The bytes are borrowed, not copied: the buffer must outlive this object.
    Input(const uint8_t* data, size_t size) : _data(data), _size(size) {}
    bool Empty() const { return _at >= _size; }
    uint8_t Byte() { return _at < _size ? _data[_at++] : 0; }
    // A position or length, a little outside the text at times.
    int Small() { return static_cast<int>(Byte() % 40) - 4; }
    // Gives 0 to 7 units. A pick of 100 gives 'b' (100 % 3 is 1); a pick of 200 or more spends two
    // further bytes on a unit that may be a NUL or a lone surrogate.
    std::u16string Units()
    {
        std::u16string units(Byte() % 8, u'\0');
        for (char16_t& unit : units)
        {
            // Mostly a few letters, so that searches find things; at times any unit.
            const uint8_t pick = Byte();
            unit = pick < 200 ? static_cast<char16_t>(u'a' + pick % 3)
                              : static_cast<char16_t>(Byte() | (Byte() << 8));
        }
        return units;
    }
    std::string Bytes()
    {
        std::string bytes(Byte() % 12, '\0');
        for (char& c : bytes)
            c = static_cast<char>(Byte());
        return bytes;
    }

private:
    const uint8_t* _data;
    size_t _size;
    size_t _at = 0;
};

// Strict UTF-8 to UTF-16, written apart from the one under test.
bool ReferenceDecode(const std::string& bytes, std::u16string& oUnits)
{
    std::u16string units;
    for (size_t i = 0; i < bytes.size();)
    {
        const unsigned char b0 = static_cast<unsigned char>(bytes[i]);
        // The lead byte sets the length. 0x80 to 0xC1 and 0xF5 to 0xFF get 0 and are refused:
        // continuation bytes, leads that could only be overlong, and leads beyond U+10FFFF.
        size_t length = b0 < 0x80                  ? 1
                        : b0 >= 0xC2 && b0 <= 0xDF ? 2
                        : b0 >= 0xE0 && b0 <= 0xEF ? 3
                        : b0 >= 0xF0 && b0 <= 0xF4 ? 4
                                                   : 0;
        if (length == 0 || i + length > bytes.size())
            return false;
        // The mask keeps the payload bits of the lead: 0x1F for length 2, 0x0F for 3, 0x07 for 4.
        uint32_t code = length == 1 ? b0 : b0 & (0x7F >> length);
        for (size_t k = 1; k < length; ++k)
        {
            const unsigned char b = static_cast<unsigned char>(bytes[i + k]);
            if (b < 0x80 || b > 0xBF)
                return false;
            code = (code << 6) | (b & 0x3F);
        }
        // Indexed by length, the smallest code that needs that many bytes. E0 80 80 decodes to 0,
        // below 0x800, so it is refused as overlong.
        static const uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        if (code >= 0x10000)
        {
            // U+1F600 leaves 0xF600 after the subtraction: its top bits 0x3D give 0xD83D, its low
            // ten bits 0x200 give 0xDC00 + 0x200 = 0xDE00.
            units += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        }
        else
            units += static_cast<char16_t>(code);
        i += length;
    }
    // Written only on success, so a refusal leaves the caller's units untouched.
    oUnits = units;
    return true;
}

// A high surrogate directly followed by a low one is stepped over as a pair; any other surrogate
// counts as lone.
bool HasLoneSurrogate(const std::u16string& units)
{
    for (size_t i = 0; i < units.size(); ++i)
    {
        if (units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < units.size() &&
            units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
            ++i;
        else if (units[i] >= 0xD800 && units[i] <= 0xDFFF)
            return true;
    }
    return false;
}

// Aborts instead of using assert, so the checks also hold in builds with NDEBUG.
void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    VEMUnicodeString text;
    std::u16string model;
    // Replacements may double the text at each step: a bound keeps each run short.
    for (int step = 0; step < 64 && !in.Empty() && model.size() <= 4096; ++step)
    {
        // The first byte of a step picks the operation, the next ones its arguments. The size is
        // tested only between steps, so one step may pass 4096: replacing single units by seven
        // can reach 28672.
        switch (in.Byte() % 9)
        {
        case 0:
        {
            const std::u16string more = in.Units();
            text += VEMUnicodeString::FromUTF16(more);
            model += more;
            break;
        }
        case 1:
        {
            const std::u16string needle = in.Units();
            const int start = in.Small();
            const int mode = in.Byte() % 4;
            size_t found = std::u16string::npos;
            // An empty needle, a negative start or a start at or past the end expects -1, as does
            // a mode that is neither first nor last.
            if (!needle.empty() && start >= 0 && static_cast<size_t>(start) < model.size())
            {
                if (mode == VEMUnicodeString::VEMSearchFirst)
                    found = model.find(needle, static_cast<size_t>(start));
                else if (mode == VEMUnicodeString::VEMSearchLast)
                {
                    // The last match in the whole text counts only if it begins at or after start:
                    // "ab" in "abab" gives 2 from start 1, but -1 from start 3.
                    found = model.rfind(needle);
                    if (found != std::u16string::npos && found < static_cast<size_t>(start))
                        found = std::u16string::npos;
                }
            }
            const int expected = found == std::u16string::npos ? -1 : static_cast<int>(found);
            Check(text.SearchSubString(VEMUnicodeString::FromUTF16(needle), start, mode) ==
                  expected);
            break;
        }
        case 2:
        {
            const int start = in.Small();
            const int length = in.Small();
            std::u16string expected;
            // A start equal to the size is allowed and gives an empty text; beyond it substr would
            // throw. A length past the end is clamped: "abc" from 2 for 5 gives "c".
            if (start >= 0 && length >= 0 && static_cast<size_t>(start) <= model.size())
                expected = model.substr(static_cast<size_t>(start), static_cast<size_t>(length));
            Check(text.SubString(start, length).GetUTF16() == expected);
            break;
        }
        case 3:
        {
            const std::u16string needle = in.Units();
            const std::u16string replacement = in.Units();
            int count = 0;
            if (!needle.empty())
            {
                std::u16string result;
                size_t from = 0;
                // The search resumes behind each match in the old text, so matches never overlap
                // and replacements are not searched again: "aa" to "b" turns "aaa" into "ba",
                // count 1.
                for (size_t at; (at = model.find(needle, from)) != std::u16string::npos;)
                {
                    result += model.substr(from, at - from) + replacement;
                    from = at + needle.size();
                    ++count;
                }
                model = result + model.substr(from);
            }
            Check(text.ReplaceAll(VEMUnicodeString::FromUTF16(needle),
                                  VEMUnicodeString::FromUTF16(replacement)) == count);
            break;
        }
        case 4:
        {
            const std::u16string needle = in.Units();
            const std::u16string replacement = in.Units();
            const size_t at = needle.empty() ? std::u16string::npos : model.find(needle);
            if (at != std::u16string::npos)
                model.replace(at, needle.size(), replacement);
            // The expected result is the index of the first match, taken before the replacement.
            const int expected = at == std::u16string::npos ? -1 : static_cast<int>(at);
            Check(text.ReplaceSubString(VEMUnicodeString::FromUTF16(needle),
                                        VEMUnicodeString::FromUTF16(replacement)) == expected);
            break;
        }
        case 5:
        {
            // Twice on the unchanged string: the same text, and the first stays readable.
            const char* first = text.ConvertToChar();
            const std::string copy = first;
            const char* second = text.ConvertToChar();
            Check(std::strcmp(first, second) == 0 && copy == second);
            // The round trip needs text that UTF-8 can carry, hence no lone surrogate, and no NUL,
            // since copy ends at the first one.
            if (!HasLoneSurrogate(model) && model.find(u'\0') == std::u16string::npos)
            {
                VEMUnicodeString back;
                Check(back.BuildFromUTF8(copy.data(), copy.size()) == 0);
                Check(back.GetUTF16() == model);
            }
            break;
        }
        case 6:
        {
            const std::string bytes = in.Bytes();
            std::u16string decoded;
            const bool valid = ReferenceDecode(bytes, decoded);
            Check((text.BuildFromUTF8(bytes.data(), bytes.size()) == 0) == valid);
            // On refused bytes the model stays as it was, so the checks after the switch require
            // the string to be unchanged too.
            if (valid)
                model = decoded;
            break;
        }
        case 7:
        {
            const std::u16string other = in.Units();
            const VEMUnicodeString otherText = VEMUnicodeString::FromUTF16(other);
            // Compare is nonzero for equal texts, the opposite of strcmp.
            Check((text.Compare(otherText) != 0) == (model == other));
            Check((text == otherText) == (model == other));
            break;
        }
        case 8:
        {
            // Four bytes reach the whole int range, negatives included. The top one is shifted as
            // unsigned because 0x80 or more shifted by 24 does not fit an int.
            const int value = static_cast<int>(in.Byte() | (in.Byte() << 8) | (in.Byte() << 16) |
                                               (static_cast<unsigned>(in.Byte()) << 24));
            Check(text.BuildFromNum(value, "%d") == 0);
            const std::string decimal = std::to_string(value);
            model = std::u16string(decimal.begin(), decimal.end());
            break;
        }
        }
        // Runs after every operation, so a search or comparison that altered the string is caught
        // as well.
        Check(text.GetUTF16() == model);
        // The length counts UTF-16 units, so a surrogate pair counts as 2.
        Check(text.GetLengthInChar() == static_cast<int>(model.size()));
        Check(text.IsEmpty() == model.empty());
    }
    return 0;
}
