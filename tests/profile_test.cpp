// The host profile loader: what it accepts and how it names what it refuses.
#include "HostProfile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

namespace
{

// A dotted key of that many parts ("a.a.a..."): 150,000 of them make 300 KB, under the size cap.
std::string DottedKey(size_t parts)
{
    // One part gives "a", and each further part adds two characters, so n parts take 2n - 1 bytes:
    // 150,000 parts make 299,999. Zero parts also give "a".
    std::string key = "a";
    for (size_t i = 1; i < parts; ++i)
        key += ".a";
    return key;
}

// An array nested to the given depth, the innermost one empty: a depth of 2 gives "v = [[]]" and a
// newline.
std::string Nested(size_t depth)
{
    return "v = " + std::string(depth, '[') + std::string(depth, ']') + "\n";
}

// One profile text that parses as TOML but breaks a rule of the profile, with the refusal it must
// get.
struct RefusedCase
{
    const char* toml;
    const char* expected; // the whole message after the file name
};

TEST(HostProfile, RefusesWithFileLineAndKey)
{
    const RefusedCase cases[] = {
        {"[support]\nbatch_mode = true\ntemp_foldr = \"/x\"\n",
         "test.toml:3: support.temp_foldr: unknown key"},
        {"[options]\n\nclient_software = \"yes\"\n",
         "test.toml:3: options.client_software: must be a boolean"},
        {"[configuration]\nlimit_space_on_disk_before_stop = 1.5\n",
         "test.toml:2: configuration.limit_space_on_disk_before_stop: must be a 32-bit integer "
         "of 0 or more"},
        {"[configuration]\nlimit_space_on_disk_before_stop = 4294967296\n",
         "test.toml:2: configuration.limit_space_on_disk_before_stop: must be a 32-bit integer "
         "of 0 or more"},
        {"[connection]\nport = 443\n", "test.toml:2: connection.port: must be a string"},
        {"[results]\nGetConnectionService = \"E_BOGUS\"\n",
         "test.toml:2: results.GetConnectionService: bad result code (S_OK, S_FALSE, E_FAIL, "
         "E_UNEXPECTED, E_ACCESSDENIED, E_OUTOFMEMORY or a number)"},
        {"[results]\nNoSuchOperation = \"E_FAIL\"\n",
         "test.toml:2: results.NoSuchOperation: unknown operation"},
        {"[results]\n\"NoSuchOperation#2\" = \"E_FAIL\"\n",
         "test.toml:2: results.NoSuchOperation#2: unknown operation"},
        {"[results]\n\"WriteInFile#0\" = \"E_FAIL\"\n",
         "test.toml:2: results.WriteInFile#0: the call number must be a whole number from 1 to "
         "999999"},
        {"[results]\n\"WriteInFile#\" = \"E_FAIL\"\n",
         "test.toml:2: results.WriteInFile#: the call number must be a whole number from 1 to "
         "999999"},
        {"[results]\n\"WriteInFile#1000000\" = \"E_FAIL\"\n",
         "test.toml:2: results.WriteInFile#1000000: the call number must be a whole number from 1 "
         "to 999999"},
        {"[results]\n[results.WriteInFile]\n2 = \"E_FAIL\"\nlast = \"E_FAIL\"\n",
         "test.toml:4: results.WriteInFile.last: the call number must be a whole number from 1 to "
         "999999"},
        {"[results]\nWriteInFile = { 02 = \"E_FAIL\" }\n",
         "test.toml:2: results.WriteInFile.02: the call number must be a whole number from 1 to "
         "999999"},
        {"[results]\nWriteInFile = { 2 = \"E_BOGUS\" }\n",
         "test.toml:2: results.WriteInFile.2: bad result code (S_OK, S_FALSE, E_FAIL, "
         "E_UNEXPECTED, E_ACCESSDENIED, E_OUTOFMEMORY or a number)"},
        {"[server]\nname = \"x\"\n", "test.toml:1: server: unknown table"},
        {"[dialogs]\nanswer = \"never\"\n",
         "test.toml:2: dialogs.answer: must be \"auto\" or \"prompt\""},
        {"[commands]\nregistered = [\"FileExit\", 3]\n",
         "test.toml:2: commands.registered: must be an array of strings"},
        {"[support]\ncopy_workers = 0\n",
         "test.toml:2: support.copy_workers: must be an integer from 1 to 64"},
        {"[support]\ncopy_workers = 65\n",
         "test.toml:2: support.copy_workers: must be an integer from 1 to 64"},
        {"[support]\nremaining_space_on_disk = []\n",
         "test.toml:2: support.remaining_space_on_disk: must be a 32-bit integer of 0 or more, "
         "or a non-empty array of them"},
        {"[support]\nremaining_space_on_disk = [340, \"280\"]\n",
         "test.toml:2: support.remaining_space_on_disk: must be a 32-bit integer of 0 or more, "
         "or a non-empty array of them"},
        // Sizes and limits are never negative.
        {"[support]\nremaining_space_on_disk = -1\n",
         "test.toml:2: support.remaining_space_on_disk: must be a 32-bit integer of 0 or more, "
         "or a non-empty array of them"},
        {"[support]\nremaining_space_on_disk = [340, -2147483648]\n",
         "test.toml:2: support.remaining_space_on_disk: must be a 32-bit integer of 0 or more, "
         "or a non-empty array of them"},
        {"[configuration]\nlimit_space_on_disk_before_stop = -300\n",
         "test.toml:2: configuration.limit_space_on_disk_before_stop: must be a 32-bit integer "
         "of 0 or more"},
    };
    for (const RefusedCase& c : cases)
    {
        dtn::HostProfile profile;
        std::string error;
        EXPECT_FALSE(dtn::LoadHostProfileText(c.toml, "test.toml", "/p", profile, error));
        EXPECT_EQ(error, c.expected);
    }
}

// Texts the parser itself mishandles (an assertion, an unreachable point) never reach it, and
// environment entries that setenv would refuse or cut are refused here.
TEST(HostProfile, RefusesTextsThatAreNotTomlBeforeParsing)
{
    // The text is a std::string here because some rows hold a NUL byte, at which a plain C string
    // would end, and others are built at run time.
    struct TextCase
    {
        std::string toml;
        const char* expected;
    };
    const TextCase cases[] = {
        {std::string("[\0]\n", 4), "test.toml:1: a control character"},
        {"\xC3\xA9\n", "test.toml:1: a non-ASCII character outside a string or a comment"},
        {"[support]\n\xC3\xA9 = 1\n",
         "test.toml:2: a non-ASCII character outside a string or a comment"},
        {"[model]\nroot = \"x\"\n\xFF\n", "test.toml:3: the profile is not UTF-8 text"},
        {"a = \"\xED\xA0\x80\"\n", "test.toml:1: the profile is not UTF-8 text"},
        {"[model]\nroot = \"a\x01b\"\n", "test.toml:2: a control character"},
        {"[model]\nroot = 'caf\xC3\xA9'\n",
         "test.toml:2: a character a literal string cannot carry here; write it in a \"...\" "
         "string"},
        {"[model]\nroot = 2e5C'\xC3\xA9'\n",
         "test.toml:2: a non-ASCII character outside a string or a comment"},
        {"[environment]\n\"\" = \"x\"\n",
         "test.toml:2: environment.: not a valid environment variable name"},
        {"[environment]\n\"A=B\" = \"x\"\n",
         "test.toml:2: environment.A=B: not a valid environment variable name"},
        {"[environment]\nA = \"x\\u0000y\"\n",
         "test.toml:2: environment.A: a value may not hold a NUL"},
        // The parser would recurse once per part or level, past the stack's end.
        {DottedKey(150000) + " = 1\n", "test.toml:1: a dotted key of more than 64 parts"},
        {"# a table\n[" + DottedKey(150000) + "]\n",
         "test.toml:2: a table header of more than 64 parts"},
        {"[[" + DottedKey(65) + "]]\n", "test.toml:1: a table header of more than 64 parts"},
        {"[model]\nattributes = { " + DottedKey(65) + " = \"x\" }\n",
         "test.toml:2: a dotted key of more than 64 parts"},
        {Nested(65), "test.toml:1: values nested more than 64 deep"},
    };
    for (const TextCase& c : cases)
    {
        dtn::HostProfile profile;
        std::string error;
        // The failure message shows the expected text rather than the TOML, which may hold a NUL
        // or run to 300 KB.
        EXPECT_FALSE(dtn::LoadHostProfileText(c.toml, "test.toml", "/tmp", profile, error))
            << c.expected;
        EXPECT_EQ(error, c.expected);
    }
    // Non-ASCII text where TOML allows it: strings and comments.
    dtn::HostProfile profile;
    std::string error;
    // The euro sign stands in a triple-quoted literal string, which is accepted, while the same
    // kind of text in a single-quoted one is refused above.
    EXPECT_TRUE(dtn::LoadHostProfileText("# Zo\xC3\xAB\n[model]\nroot = \"Getriebe \xC3\xBC\"\n"
                                         "objects = [\'\'\'\xE2\x82\xAC\'\'\']\n",
                                         "test.toml", "/tmp", profile, error))
        << error;
    // The value must keep its UTF-8 bytes unchanged.
    EXPECT_EQ(profile.model.root, "Getriebe \xC3\xBC");
    // At the bounds, and with dots in strings and values, the parser has its say.
    for (const std::string& toml :
         {DottedKey(64) + " = 1\n", "[" + DottedKey(64) + "]\n", Nested(64),
          "\"" + DottedKey(100) + "\" = 1.5\n", "x = \"" + DottedKey(100) + "\"\n"})
    {
        EXPECT_FALSE(dtn::LoadHostProfileText(toml, "test.toml", "/tmp", profile, error));
        // "unknown table" shows that the text passed the early checks and was refused only for its
        // name. 64 parts or levels are still allowed, a quoted key with 99 dots counts as one
        // part, and the dots in 1.5 or in a string value separate nothing.
        EXPECT_NE(error.find("unknown table"), std::string::npos) << error;
    }
}

#if !defined(_WIN32) // a FIFO, /dev/zero and /proc: POSIX entries
// Only a regular file of at most 1 MiB is read; nothing blocks, nothing is taken as empty.
TEST(HostProfile, ReadsOnlyARegularFileOfBoundedSize)
{
    const dtntest::TempFolder temp;
    const std::string fifo = temp.Path() + "/fifo.toml";
    // No process writes to this FIFO, so a loader that opened it in the ordinary blocking way
    // would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = temp.Path() + "/big.toml";
    // One byte over the limit: 1,048,577 newlines.
    dtntest::WriteFile(big, std::string(1024 * 1024 + 1, '\n'));
    const std::string limit = temp.Path() + "/limit.toml";
    // Exactly 1,048,576 bytes. Blank lines are valid TOML, so the size alone decides between this
    // file and the one above.
    dtntest::WriteFile(limit, std::string(1024 * 1024, '\n'));
    struct Case
    {
        std::string path;
        std::string expected;
    };
    // The line is 0 because the refusal concerns the file and not a line in it. /proc/self/mem
    // passes for a regular file, but reading it from the start fails, so this row checks that a
    // read error is reported and not taken for the end of an empty profile.
    const Case cases[] = {
        {"/dev/zero", "/dev/zero:0: cannot read the profile file: it is not a regular file"},
        {fifo, fifo + ":0: cannot read the profile file: it is not a regular file"},
        {temp.Path(), temp.Path() + ":0: cannot read the profile file: it is a folder"},
        {"/proc/self/mem", "/proc/self/mem:0: cannot read the profile file: the device reports an "
                           "input/output error (errno 5)"},
        {big, big + ":0: cannot read the profile file: it is too large (more than 1048576 bytes)"},
    };
    for (const Case& c : cases)
    {
        dtn::HostProfile profile;
        std::string error;
        EXPECT_FALSE(dtn::LoadHostProfile(c.path, profile, error)) << c.path;
        EXPECT_EQ(error, c.expected);
    }
    dtn::HostProfile profile;
    std::string error;
    // The limit is inclusive, so a file of exactly that size loads.
    EXPECT_TRUE(dtn::LoadHostProfile(limit, profile, error)) << error;
}
#endif

TEST(HostProfile, ReportsTomlSyntaxErrorsWithTheirLine)
{
    dtn::HostProfile profile;
    std::string error;
    EXPECT_FALSE(
        dtn::LoadHostProfileText("[support]\nbatch_mode = \n", "x.toml", "/p", profile, error));
    // rfind with position 0 matches only at the start of the text. What follows the file and line
    // is left open, as it describes the syntax error in wording this test does not fix.
    EXPECT_EQ(error.rfind("x.toml:2: ", 0), 0u) << error;
}

TEST(HostProfile, MissingFileIsNamed)
{
    dtn::HostProfile profile;
    std::string error;
    EXPECT_FALSE(dtn::LoadHostProfile("/nonexistent/dir/p.toml", profile, error));
    // Only the path is required in the message; the reason beside it may vary.
    EXPECT_NE(error.find("/nonexistent/dir/p.toml"), std::string::npos);
}

// A refusal is one line a person reads: a huge key is quoted by its first 80 bytes, cut before a
// UTF-8 sequence, then an ellipsis.
TEST(HostProfile, ARefusalQuotesALongKeyShortened)
{
    // The dotted name is quoted: "support." and the key, 8 bytes and then the key's.
    const struct
    {
        std::string key;
        std::string quoted;
    } cases[] = {
        {std::string(200000, 'k'), "support." + std::string(72, 'k') + "\xE2\x80\xA6"},
        {std::string(71, 'a') + "\xC3\xA9" + std::string(50, 'b'),
         "support." + std::string(71, 'a') + "\xE2\x80\xA6"},
        {std::string(72, 'x'), "support." + std::string(72, 'x')},
    };
    for (const auto& c : cases)
    {
        dtn::HostProfile profile;
        std::string error;
        EXPECT_FALSE(dtn::LoadHostProfileText("[support]\n\"" + c.key + "\" = 1\n", "test.toml",
                                              "/p", profile, error));
        EXPECT_EQ(error, "test.toml:2: " + c.quoted + ": unknown key");
    }
}

TEST(HostProfile, ReadsResultCodesInEveryForm)
{
    dtn::HostProfile profile;
    std::string error;
    ASSERT_TRUE(dtn::LoadHostProfileText("[results]\n"
                                         "GetConnectionService = \"E_FAIL\"\n"
                                         "GetParameters = \"E_UNEXPECTED\"\n"
                                         "GetCurrentUserId = 0x80070005\n"
                                         "GetTransientCASTGC = -2147467259\n"
                                         "WriteInFile = \"0x8000FFFF\"\n"
                                         "\"GetParameterValue#3\" = \"E_FAIL\"\n"
                                         "CopyFileW = { 2 = 1, 17 = \"E_UNEXPECTED\" }\n"
                                         "CopyDirectory = \"S_FALSE\"\n"
                                         "VEMRename = \"E_ACCESSDENIED\"\n"
                                         "LaunchBatch = \"E_OUTOFMEMORY\"\n"
                                         "VEMOpenDirectory = \"S_OK\"\n",
                                         "test.toml", "/p", profile, error))
        << error;
    EXPECT_EQ(profile.results["CopyDirectory"], 1);
    EXPECT_EQ(profile.results["VEMRename"], static_cast<HRESULT>(0x80070005u));
    EXPECT_EQ(profile.results["LaunchBatch"], static_cast<HRESULT>(0x8007000Eu));
    EXPECT_EQ(profile.results["VEMOpenDirectory"], 0);
    // One call alone: the operation's name, "#" and the call's number.
    EXPECT_EQ(profile.results["GetParameterValue#3"], E_FAIL);
    EXPECT_EQ(profile.results["CopyFileW#2"], 1);
    EXPECT_EQ(profile.results["CopyFileW#17"], E_UNEXPECTED);
    EXPECT_EQ(profile.results.count("CopyFileW"), 0u);
    EXPECT_EQ(profile.results["GetConnectionService"], E_FAIL);
    EXPECT_EQ(profile.results["GetParameters"], E_UNEXPECTED);
    EXPECT_EQ(profile.results["GetCurrentUserId"], static_cast<HRESULT>(0x80070005u));
    EXPECT_EQ(profile.results["GetTransientCASTGC"], E_FAIL);
    EXPECT_EQ(profile.results["WriteInFile"], E_UNEXPECTED);
}

TEST(HostProfile, AbsentTablesMeanNotAvailable)
{
    dtn::HostProfile profile;
    std::string error;
    // An empty text is a valid profile: it loads without an error and leaves the optional tables
    // unset.
    ASSERT_TRUE(dtn::LoadHostProfileText("", "empty.toml", "/p", profile, error)) << error;
    EXPECT_FALSE(profile.connection.has_value());
    EXPECT_FALSE(profile.level.has_value());
    EXPECT_FALSE(profile.frame.has_value());
    EXPECT_FALSE(profile.commands.registered.has_value());
    // A bare table header is enough to make its table present, even with no keys under it.
    ASSERT_TRUE(
        dtn::LoadHostProfileText("[connection]\n[frame]\n", "t.toml", "/p", profile, error));
    ASSERT_TRUE(profile.connection.has_value());
    // Presence does not spread to the keys: the connection exists, but its tenant stays unset.
    EXPECT_FALSE(profile.connection->tenant.has_value());
    ASSERT_TRUE(profile.frame.has_value());
    // A key missing from a table that is present takes its default, which is true here.
    EXPECT_TRUE(profile.frame->main_window);
}

TEST(HostProfile, ExamplesLoad)
{
    // Another example file is covered by adding its name to this list.
    for (const char* name : {"default.toml"})
    {
        dtn::HostProfile profile;
        std::string error;
        EXPECT_TRUE(
            dtn::LoadHostProfile(std::string(DTN_SOURCE_DIR) + "/examples/" + name, profile, error))
            << error;
        // The same folder, in the OS's own spelling ("Z:\\..." on Windows).
        std::error_code same;
        // equivalent asks whether both paths lead to the same folder, so their spelling may
        // differ. With the error code argument, a folder that does not exist gives false and a
        // failed check instead of an exception.
        EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::u8path(profile.folder),
                                                std::string(DTN_SOURCE_DIR) + "/examples", same))
            << profile.folder;
    }
}

} // namespace

namespace
{

#if !defined(_WIN32) // a FIFO, /dev/zero and /proc: POSIX entries
// The demo host refuses each such profile at once: exit 2, one line on standard error.
TEST(HostProfile, TheDemoHostRefusesABadProfileWithOneLine)
{
    const dtntest::TempFolder temp;
    const std::string nul = temp.Path() + "/nul.toml";
    // The explicit length keeps the two bytes after the NUL in the file.
    dtntest::WriteFile(nul, std::string("[\0]\n", 4));
    const std::string letter = temp.Path() + "/letter.toml";
    dtntest::WriteFile(letter, "\xC3\xA9\n");
    const std::string key = temp.Path() + "/key.toml";
    // Inside the process, recursion over this many parts could overflow the stack and end it by a
    // signal, which would not give the exit status expected below.
    dtntest::WriteFile(key, "[support]\n" + DottedKey(150000) + " = 1\n");
    const std::string header = temp.Path() + "/header.toml";
    dtntest::WriteFile(header, "[" + DottedKey(150000) + "]\n");
    const std::string negative = temp.Path() + "/negative.toml";
    dtntest::WriteFile(negative, "[support]\nremaining_space_on_disk = -2147483648\n");
    const std::string fifo = temp.Path() + "/fifo.toml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The same kinds of profile that the loader refuses in the tests above, now passed through the
    // command line: bad text, a bad value, and paths that are not regular files.
    for (const std::string& profile :
         {nul, letter, key, header, negative, fifo, std::string("/dev/zero"), temp.Path()})
    {
        // Starts at a value that cannot be mistaken for the expected 2.
        int exitCode = -1;
        // The order of the redirections matters: standard error is first joined to the captured
        // output, and only then is standard output sent to /dev/null. Reversed, both would be
        // discarded and the output would be empty.
        const std::string output =
            dtntest::RunCommand(std::string(DTN_BIN_DIR) + "/dtnhost --profile '" + profile +
                                    "' connection 2>&1 >/dev/null",
                                exitCode);
        EXPECT_EQ(exitCode, 2) << profile << ": " << output;
        // Exactly one newline, so the refusal is neither silent nor followed by more text such as
        // a usage page.
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        // The line must name the profile, whichever of the reasons caused the refusal.
        EXPECT_NE(output.find(profile), std::string::npos) << output;
    }
}
#endif

} // namespace
