// The platform's strings and paths: bounds and malformed input; control characters shown.
#include "VEMLists.h"
#include "VEMPath.h"
#include "VEMString.h"
#include "VEMUnicodeString.h"

#include "ControlEscapes.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// One call and its outcome. A refused call and a clip that leaves nothing both give an empty text,
// so a row cannot tell the two apart.
struct SubStringCase
{
    const char* text;
    int start;
    int length;
    const char* expected;
};

TEST(UnicodeString, SubStringClipsOrRefusesOutOfRangeArguments)
{
    // A length past the end is clipped: start 4 with length 100 leaves "ef". The rows with
    // 2147483647 matter because start + length would overflow an int, so the bound has to be
    // worked out without that sum.
    const SubStringCase cases[] = {
        {"abcdef", 1, 3, "bcd"},      {"abcdef", 0, 6, "abcdef"}, {"abcdef", 4, 100, "ef"},
        {"abcdef", 6, 1, ""},         {"abcdef", 7, 1, ""},       {"abcdef", -1, 2, ""},
        {"abcdef", 2, -1, ""},        {"abcdef", 0, -5, ""},      {"", 0, 0, ""},
        {"abc", 1, 2147483647, "bc"}, {"abc", 2147483647, 1, ""},
    };
    for (const SubStringCase& c : cases)
    {
        const VEMUnicodeString text(c.text);
        // The string returned by SubString is a temporary, so its char pointer is used only within
        // this comparison and not stored.
        EXPECT_STREQ(text.SubString(c.start, c.length).ConvertToChar(), c.expected)
            << c.text << " from " << c.start << " length " << c.length;
    }
}

// Mode 1 asks for the first match and mode 2 for the last. The result is an index from zero into
// the whole text, not relative to start, or -1.
struct SearchCase
{
    const char* text;
    const char* find;
    int start;
    int mode;
    int expected;
};

TEST(UnicodeString, SearchSubStringFindsFirstOrLastAndRefusesBadArguments)
{
    // The start bounds both modes: in "a.b" from 2, mode 2 gives -1 although a dot stands at 1. An
    // empty search text, an unknown mode such as 7 and a start outside the text also give -1.
    const SearchCase cases[] = {
        {"a.b.c", ".", 0, 1, 1}, {"a.b.c", ".", 0, 2, 3}, {"a.b.c", ".", 2, 1, 3},
        {"abc", ".", 0, 1, -1},  {"abc", ".", 0, 2, -1},  {"a.b", ".", 3, 1, -1},
        {"a.b", ".", 99, 1, -1}, {"a.b", ".", -1, 1, -1}, {"a.b", "", 0, 1, -1},
        {"a.b", ".", 0, 7, -1},  {"", ".", 0, 1, -1},     {"a.b.c", ".", 2, 2, 3},
        {"a.b", ".", 2, 2, -1},
    };
    for (const SearchCase& c : cases)
        EXPECT_EQ(VEMUnicodeString(c.text).SearchSubString(c.find, c.start, c.mode), c.expected)
            << c.text << " / " << c.find << " from " << c.start << " mode " << c.mode;
}

TEST(UnicodeString, CountsUTF16UnitsAndRoundTripsUTF8)
{
    const VEMUnicodeString text("Zoë \xF0\x9F\x94\xA7"); // a character outside the BMP
    // Three letters and a space take one unit each and the last character a surrogate pair, so 4 +
    // 2 = 6, although the UTF-8 form has 9 bytes.
    EXPECT_EQ(text.GetLengthInChar(), 6);
    EXPECT_STREQ(text.ConvertToChar(), "Zoë \xF0\x9F\x94\xA7");
    EXPECT_TRUE(VEMUnicodeString(nullptr).IsEmpty());
}

TEST(UnicodeString, ConvertToCharStaysValidUntilTheStringChanges)
{
    VEMUnicodeString text("Gearbox.1 ü");
    const char* first = text.ConvertToChar();
    const char* second = text.ConvertToChar();
    // Both still readable (a freed first buffer shows under AddressSanitizer).
    EXPECT_STREQ(first, "Gearbox.1 ü");
    EXPECT_STREQ(second, "Gearbox.1 ü");
    const VEMUnicodeString copy(text);
    EXPECT_STREQ(copy.ConvertToChar(), "Gearbox.1 ü");
    EXPECT_STREQ(first, "Gearbox.1 ü");
    // From here on the earlier pointers are not read again, since changing the string ends their
    // validity; the text is converted anew.
    text += "-2";
    EXPECT_STREQ(text.ConvertToChar(), "Gearbox.1 ü-2");
}

TEST(UnicodeString, BuildFromUTF8RefusesInvalidInputAndKeepsTheText)
{
    const std::string invalid[] = {
        "\xC0\xAF",         // overlong "/"
        "\xE0\x80\xAF",     // overlong, three bytes
        "\xED\xA0\x80",     // a surrogate
        "\xF4\x90\x80\x80", // above U+10FFFF
        "ab\xE2\x82",       // truncated at the end
        "\x80",             // a stray continuation byte
        "\xFF",             // never valid
    };
    for (const std::string& bytes : invalid)
    {
        VEMUnicodeString text("kept");
        // Non-zero means failure. The row that starts with "ab" shows that input must be checked
        // to its end before the old text is replaced, or "ab" would be left behind.
        EXPECT_NE(text.BuildFromUTF8(bytes.data(), bytes.size()), 0) << bytes;
        EXPECT_TRUE(text == "kept");
    }
    VEMUnicodeString text;
    EXPECT_NE(text.BuildFromUTF8(nullptr, 3), 0);
    const std::string valid = "{\"k\":\"\xE2\x82\xAC\"}";
    EXPECT_EQ(text.BuildFromUTF8(valid.data(), valid.size()), 0);
    EXPECT_EQ(text, VEMUnicodeString(valid.c_str()));
    // The length bounds the read: bytes after it are not taken.
    EXPECT_EQ(text.BuildFromUTF8("abcdef", 3), 0);
    EXPECT_TRUE(text == "abc");
}

TEST(UnicodeString, BuildFromNumTakesOnlyItsFormats)
{
    VEMUnicodeString text;
    EXPECT_EQ(text.BuildFromNum(-120, "%d"), 0);
    EXPECT_TRUE(text == "-120");
    EXPECT_EQ(text.BuildFromNum(2147483647), 0);
    EXPECT_TRUE(text == "2147483647");
    // The accepted formats are narrower than those of printf: even "%08d" and "%ld" are refused.
    // "%s" and "%n" would make printf treat the number as a pointer, and "%ld" expects a long
    // where an int is passed.
    for (const char* format : {"%s", "%n", "%d%n", "%08d", "%", "", "d", "%ld"})
    {
        VEMUnicodeString kept("kept");
        EXPECT_NE(kept.BuildFromNum(42, format), 0) << format;
        EXPECT_TRUE(kept == "kept");
    }
    EXPECT_NE(text.BuildFromNum(1, nullptr), 0);
}

TEST(UnicodeString, ReplaceAllAndReplaceSubString)
{
    VEMUnicodeString name("a+b;c[1]+");
    // The result is the number of replacements, so 0 means the text is unchanged; an empty search
    // text counts as no match.
    EXPECT_EQ(name.ReplaceAll("+", "_"), 2);
    EXPECT_TRUE(name == "a_b;c[1]_");
    EXPECT_EQ(name.ReplaceAll("", "x"), 0);

    VEMUnicodeString address("beta-space-space");
    // Unlike ReplaceAll, this changes the first match only and returns its index: "beta-" is 5
    // characters long. No match has to be negative, because 0 is itself an index.
    EXPECT_EQ(address.ReplaceSubString("space", "apps"), 5);
    EXPECT_TRUE(address == "beta-apps-space");
    VEMUnicodeString unchanged("beta");
    EXPECT_LT(unchanged.ReplaceSubString("space", "apps"), 0);
    EXPECT_TRUE(unchanged == "beta");
}

TEST(UnicodeString, CompareAndConcatenation)
{
    const VEMUnicodeString left("Dump");
    // Compare returns non-zero for equal texts, the opposite of strcmp, and it is case-sensitive.
    EXPECT_NE(left.Compare("Dump"), 0);
    EXPECT_EQ(left.Compare("dump"), 0);
    EXPECT_EQ(left.Compare(""), 0);
    EXPECT_TRUE(("<" + left + ">") == "<Dump>");
    VEMUnicodeString text(left);
    text += "Model";
    EXPECT_TRUE(text != "Dump");
    EXPECT_TRUE(text == "DumpModel");
}

// Each caller keeps the escapes it has always written: the demo host's output (the defaults),
// the support services' trace texts (lower-case codes), the trace line (a tab kept) and the
// message catalog (codes only, a tab kept). A UTF-8 sequence is never touched.
TEST(ControlEscapes, EachStyleWritesItsOwnEscapes)
{
    using dtn::text::ControlEscapes;
    // Each style starts from the defaults and changes only what differs. The first row shows them:
    // named escapes, upper-case hex and an escaped tab.
    ControlEscapes lower;
    lower.upperHex = false;
    ControlEscapes trace;
    trace.keepTab = true;
    ControlEscapes catalog;
    catalog.named = false;
    catalog.keepTab = true;
    const struct
    {
        ControlEscapes how;
        const char* shown;
    } cases[] = {
        {ControlEscapes(), "a\\tb\\nc\\rd\\x1B[e\\x7F\xC3\xA9\\x00."},
        {lower, "a\\tb\\nc\\rd\\x1b[e\\x7f\xC3\xA9\\x00."},
        {trace, "a\tb\\nc\\rd\\x1B[e\\x7F\xC3\xA9\\x00."},
        {catalog, "a\tb\\x0Ac\\x0Dd\\x1B[e\\x7F\xC3\xA9\\x00."},
    };
    // The explicit length of 15 is needed because the text holds a null near its end; without it
    // the string would stop there and lose the null and the final dot.
    const std::string text("a\tb\nc\rd\x1B[e\x7F\xC3\xA9\0.", 15);
    for (const auto& c : cases)
        EXPECT_EQ(dtn::text::ShowControls(text, c.how), c.shown);
}

// A terminal acts on C1 controls and reorders text after a bidirectional control, and a byte
// that is not UTF-8 may begin either: each is written as an escape, in every style; any other
// UTF-8 sequence (the neighbours of those ranges included) is kept.
TEST(ControlEscapes, C1BidiAndInvalidUtf8AreEscaped)
{
    using dtn::text::ControlEscapes;
    ControlEscapes lower;
    lower.upperHex = false;
    const struct
    {
        std::string text;
        const char* shown;
        const char* shownLower;
    } cases[] = {
        {"a\xC2\x85"
         "b",
         "a\\u0085b", "a\\u0085b"}, // NEL, a C1 control
        {"\xC2\x80\xC2\x9F\xC2\xA0", "\\u0080\\u009F\xC2\xA0", "\\u0080\\u009f\xC2\xA0"},
        {"x\xE2\x80\xAEy", "x\\u202Ey", "x\\u202ey"}, // right-to-left override
        {"\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9", "\\u202A\\u2066\\u2069", "\\u202a\\u2066\\u2069"},
        {"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xAA", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xAA",
         "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xAA"}, // U+2029, U+202F, U+206A kept
        {"a\x85"
         "b",
         "a\\x85b", "a\\x85b"},                                 // a lone continuation byte
        {"\xC3", "\\xC3", "\\xc3"},                             // a sequence cut short
        {"\xC0\xAF", "\\xC0\\xAF", "\\xc0\\xaf"},               // an overlong form
        {"\xED\xA0\x80", "\\xED\\xA0\\x80", "\\xed\\xa0\\x80"}, // a surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80"}, // above U+10FFFF
        {"\xFF\n", "\\xFF\\n", "\\xff\\n"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, // four bytes kept
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(dtn::text::ShowControls(c.text), c.shown);
        EXPECT_EQ(dtn::text::ShowControls(c.text, lower), c.shownLower);
    }
}

TEST(ByteString, AppendsTextsAndNumbers)
{
    VEMString text(nullptr);
    EXPECT_TRUE(text.IsEmpty());
    // Append returns the string, so calls can be chained. 4000000000 does not fit a signed 32-bit
    // int and would come out as -294967296 if it were taken as one. A null text adds nothing.
    text.Append("pid ").Append(-5).Append(" ").Append(4000000000u).Append(nullptr);
    EXPECT_STREQ(text.CastToCharPtr(), "pid -5 4000000000");
    EXPECT_TRUE((VEMString("a") + "b" + VEMString("c")) == "abc");
}

TEST(Lists, IndexFromOneAndNeverOutside)
{
    VEMListValVEMULONG32 ids;
    EXPECT_EQ(ids[1], 0u);
    ids.Append(42);
    ids.Append(7);
    EXPECT_EQ(ids.Size(), 2);
    EXPECT_EQ(ids[1], 42u);
    EXPECT_EQ(ids[2], 7u);
    // An index outside 1 to Size() reads as 0, which looks the same as a stored 0, so a caller
    // that must know the difference has to check Size().
    EXPECT_EQ(ids[0], 0u);
    EXPECT_EQ(ids[3], 0u);
}

TEST(Paths, MakePathJoinsWithOneSeparator)
{
    // A backslash is added unless the directory already ends in a separator of either kind, so
    // "/tmp/x" gets a mixed path. A leading backslash of the name is dropped, and an empty name
    // adds no separator.
    const struct
    {
        const char* directory;
        const char* name;
        const char* expected;
    } cases[] = {
        {"C:\\tmp", "a\\b.txt", "C:\\tmp\\a\\b.txt"},
        {"C:\\tmp", "\\a\\b.txt", "C:\\tmp\\a\\b.txt"},
        {"C:\\tmp\\", "\\a.txt", "C:\\tmp\\a.txt"},
        {"/tmp/x", "a.txt", "/tmp/x\\a.txt"},
        {"/tmp/x/", "a.txt", "/tmp/x/a.txt"},
        {"/tmp/x", "", "/tmp/x"},
    };
    for (const auto& c : cases)
    {
        char path[VEM_MAX_PATH];
        EXPECT_EQ(VEMMakePath(c.directory, c.name, path), 0);
        EXPECT_STREQ(path, c.expected);
    }
}

TEST(Paths, MakePathFailsEmptyRatherThanCutting)
{
    char path[VEM_MAX_PATH];
    const std::string directory(250, 'd');
    // 250 + 1 + 10 = 261 characters, over the limit of 259.
    EXPECT_NE(VEMMakePath(directory.c_str(), "0123456789", path), 0);
    EXPECT_STREQ(path, "");
    // 258 + separator = 259 characters and the null: just fits.
    const std::string fits(254, 'd');
    EXPECT_EQ(VEMMakePath(fits.c_str(), "1234", path), 0);
    EXPECT_EQ(std::string(path).size(), 259u);
    // One character more than the call above, 260 without the null, is refused. The buffer still
    // holds that call's path, so the next check proves that a failure clears it.
    EXPECT_NE(VEMMakePath(fits.c_str(), "12345", path), 0);
    EXPECT_STREQ(path, "");
    // An empty directory is an error, while an empty name is accepted.
    EXPECT_NE(VEMMakePath("", "name", path), 0);
    EXPECT_NE(VEMMakePath(nullptr, "name", path), 0);
    EXPECT_NE(VEMMakePath("dir", nullptr, path), 0);
}

TEST(Paths, SplitPathAtTheLastSeparatorOfEitherKind)
{
    // The separator at the split belongs to neither part. Without one the whole text is the name,
    // and after a trailing one the name is empty.
    const struct
    {
        const char* path;
        const char* directory;
        const char* name;
    } cases[] = {
        {"C:\\env\\Harbo.txt", "C:\\env", "Harbo.txt"},
        {"/home/u/env/file.env", "/home/u/env", "file.env"},
        {"C:\\env/mixed\\name", "C:\\env/mixed", "name"},
        {"plain.txt", "", "plain.txt"},
        {"", "", ""},
        {"C:\\dir\\", "C:\\dir", ""},
    };
    for (const auto& c : cases)
    {
        char directory[VEM_MAX_PATH];
        char name[VEM_MAX_PATH];
        EXPECT_EQ(VEMSplitPath(c.path, directory, name), 0) << c.path;
        EXPECT_STREQ(directory, c.directory);
        EXPECT_STREQ(name, c.name);
    }
    char directory[VEM_MAX_PATH];
    char name[VEM_MAX_PATH];
    // The directory part is short here; the name of 300 characters is what does not fit. Both
    // buffers start uninitialised, so the checks below show that a failure still writes an empty
    // text to each.
    const std::string tooLong = "/" + std::string(300, 'x');
    EXPECT_NE(VEMSplitPath(tooLong.c_str(), directory, name), 0);
    EXPECT_STREQ(directory, "");
    EXPECT_STREQ(name, "");
}

} // namespace
