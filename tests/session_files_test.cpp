// What a support engineer receives of a session: the archive beside the manifest, checked with
// tools the project did not write (unzip, sha256sum), and the page, rendered by a real browser.
#include "Archive.h"
#include "Page.h"
#include "Sha256.h"

#include "TestSupport.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <regex>
#include <set>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace
{

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The digest by the system's own tool.
std::string SystemSha256(const std::string& path)
{
    int code = -1;
    const std::string out = dtntest::RunCommand("sha256sum < " + Quoted(path), code);
    return code == 0 ? out.substr(0, 64) : "sha256sum failed";
}

TEST(Sha256Test, AgreesWithTheSystemsToolAcrossBlockBoundaries)
{
    dtntest::TempFolder temp;
    // Each length around the 55/56/64-byte edges of the padding, and several blocks.
    for (const std::size_t length : {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 70000})
    {
        std::string data;
        for (std::size_t i = 0; i < length; ++i)
            data += static_cast<char>((i * 131 + 7) % 256);
        const std::string path = temp.Path() + "/data";
        dtntest::WriteFile(path, data);
        std::string hex;
        ASSERT_TRUE(dtnhost::Sha256OfFile(path, hex));
        EXPECT_EQ(hex, SystemSha256(path)) << length << " bytes";
        // Fed in uneven pieces, the same digest.
        dtnhost::Sha256 pieces;
        for (std::size_t at = 0; at < data.size(); at += 37)
            pieces.Update(data.data() + at, std::min<std::size_t>(37, data.size() - at));
        EXPECT_EQ(pieces.HexDigest(), hex) << length << " bytes";
    }
    std::string none;
    EXPECT_FALSE(dtnhost::Sha256OfFile(temp.Path() + "/missing", none));
}

// A name from the machine, as the archive stores it and as the page shows it.
TEST(MachineTextTest, NamesAndTextsAreStoredAndShownSafely)
{
    struct Case
    {
        std::string machine, member, html;
    };
    const Case cases[] = {
        {"Main.layout", "Main.layout", "Main.layout"},
        {"a/b c/patch[2].log", "a/b c/patch[2].log", "a/b c/patch[2].log"},
        {"<script>x='1'", "%3Cscript%3Ex='1'", "&lt;script&gt;x=&#39;1&#39;"},
        {"line\nbreak.log", "line%0Abreak.log", "line\\nbreak.log"},
        {"a&b \"q\"", "a&b %22q%22", "a&amp;b &quot;q&quot;"},
        {"50%\\x:y*?|", "50%25%5Cx%3Ay%2A%3F%7C", "50%\\x:y*?|"},
        {"\x1b[31mred\x7f", "%1B[31mred%7F", "\\x1B[31mred\\x7F"},
        // UTF-8 is kept; a byte that is not UTF-8 (Latin-1, an overlong form, a surrogate, a
        // cut sequence) is escaped.
        {"\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\x81",
         "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\x81",
         "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\x81"},
        {"caf\xE9", "caf%E9", "caf\\xE9"},
        {"\xC0\xAF", "%C0%AF", "\\xC0\\xAF"},
        {"\xED\xA0\x80", "%ED%A0%80", "\\xED\\xA0\\x80"},
        {"end\xE6\x97", "end%E6%97", "end\\xE6\\x97"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(dtnhost::ArchiveMemberName(c.machine), c.member) << c.machine;
        EXPECT_EQ(dtnhost::HtmlText(c.machine), c.html) << c.machine;
    }
}

// The page of a manifest with missing and mistyped fields: rendered, never thrown.
TEST(SessionPageTest, AManifestOfTheWrongShapeStillGivesAPage)
{
    for (const char* text :
         {"null", "[]", "{}", R"({"verdict": 3, "services": {"a": 1}, "outputTree": [1, "x",
            {"path": 5, "size": "big"}, {"path": "a/b", "depth": "deep", "size": -4}],
            "messages": [null, {"text": ["x"]}], "earlierFiles": [2], "parallelProcess": 1})"})
    {
        const std::string page = dtnhost::RenderSessionPage(json::parse(text));
        EXPECT_THAT(page, HasSubstr("<h1>The session failed</h1>")) << text;
        EXPECT_THAT(page, HasSubstr("</html>")) << text;
    }
}

class SessionFilesTest : public dtntest::HostSessionTest
{
protected:
    // A session that went wrong: the connection service fails, and the output tree holds
    // names that are markup and a line break, left there before the session began.
    void WriteHostileSession()
    {
        WriteProfile("[results]\nGetConnectionService = \"E_FAIL\"\n");
        dtntest::WriteFile(Support() + "/DiagnostronInformation/" + kScriptName, "script\n");
        dtntest::WriteFile(Support() + "/DiagnostronInformation/" + kImageName, "image\n");
        dtntest::WriteFile(Support() + "/DiagnostronInformation/line\nbreak.log", "two\nlines\n");
    }

    std::string HostCommand(const std::string& options, const char* command = "record 20",
                            const char* redirections = "</dev/null 2>&1") const
    {
        return TracedCommandLine(options + " " + command + " " + redirections);
    }

    int Host(std::string& oOutput, const std::string& options = "",
             const char* command = "record 20")
    {
        int code = -1;
        oOutput = dtntest::RunCommand(HostCommand(options, command), code);
        return code;
    }

    std::vector<std::string> Archives() const
    {
        std::vector<std::string> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(Support(), error))
            if (entry.path().extension() == ".zip")
                found.push_back(entry.path().string());
        return found;
    }

    // What unzip finds wrong with the archive: empty when `unzip -t` is clean.
    static std::string UnzipProblems(const std::string& archive)
    {
        int code = -1;
        const std::string out = dtntest::RunCommand("unzip -t " + Quoted(archive), code);
        return code == 0 && out.find("No errors detected") != std::string::npos ? "" : out;
    }

    const std::string kScriptName = "<script>document.title='PWNED'";
    const std::string kImageName = "<img src=x onerror=\"document.title='PWNED'\">";
};

TEST_F(SessionFilesTest, TheArchiveHoldsTheTreeTheManifestThePageAndTheTrace)
{
    int code = -1;
    dtntest::RunCommand("unzip -v", code);
    if (code != 0)
        GTEST_SKIP() << "unzip is not installed (make test installs it)";
    WriteHostileSession();
    std::string output;
    Host(output);
    const std::vector<std::string> archives = Archives();
    ASSERT_EQ(archives.size(), 1u) << output;
    EXPECT_THAT(output, HasSubstr("session archive: " + archives[0] + "\n"));
    EXPECT_THAT(fs::path(archives[0]).filename().string(),
                ::testing::MatchesRegex("DiagnostronSession-[0-9]{8}T[0-9]{6}Z\\.zip"));
    EXPECT_EQ(UnzipProblems(archives[0]), "");
    EXPECT_EQ(fs::status(archives[0]).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    const std::string unpacked = temp.Path() + "/unpacked";
    dtntest::RunCommand("unzip -q " + Quoted(archives[0]) + " -d " + Quoted(unpacked), code);
    ASSERT_EQ(code, 0);
    const std::string top = unpacked + "/" + fs::path(archives[0]).stem().string();
    // The manifest, the page and the trace as they are beside the tree.
    for (const char* name : {"DiagnostronSession.json", "DiagnostronSession.html"})
        EXPECT_EQ(dtntest::ReadFile(top + "/" + name), dtntest::ReadFile(Support() + "/" + name))
            << name;
    EXPECT_THAT(dtntest::ReadFile(top + "/DiagnostronTrace.txt"),
                HasSubstr("ZALDTNRichClientInformation::GetClientEnvironmentInformation"));

    // Every file of the manifest: its content and its checksum equal to the tree's, under its
    // own name or the safe one given; every folder there; nothing else in the archive.
    const json manifest = Manifest();
    ASSERT_TRUE(manifest.is_object());
    std::set<std::string> expected = {"DiagnostronSession.json", "DiagnostronSession.html",
                                      "DiagnostronTrace.txt"};
    std::size_t files = 0;
    for (const json& entry : manifest["outputTree"])
    {
        const std::string path = entry["path"];
        const std::string stored = entry.value("archiveName", path);
        expected.insert(stored);
        if (entry["folder"].get<bool>())
        {
            EXPECT_TRUE(fs::is_directory(top + "/" + stored)) << path;
            continue;
        }
        ++files;
        ASSERT_TRUE(entry.contains("sha256")) << path;
        EXPECT_EQ(entry["sha256"], SystemSha256(Support() + "/" + path)) << path;
        EXPECT_EQ(dtntest::ReadFile(top + "/" + stored), dtntest::ReadFile(Support() + "/" + path))
            << path;
    }
    EXPECT_GT(files, 15u);
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(top))
        found.insert(fs::relative(entry.path(), top).string());
    EXPECT_EQ(found, expected);
    // The hostile names under their safe form, which unpacks on every system.
    EXPECT_EQ(expected.count("DiagnostronInformation/line%0Abreak.log"), 1u);
    EXPECT_EQ(expected.count("DiagnostronInformation/%3Cscript%3Edocument.title='PWNED'"), 1u);
}

TEST_F(SessionFilesTest, NoArchiveWithTheOptionAndTheCollectionHasOneToo)
{
    struct Case
    {
        const char* options;
        const char* command;
        std::size_t archives;
        const char* line;
    };
    const Case cases[] = {
        {"--no-archive", "record 20", 0, "session archive: off (--no-archive)"},
        {"", "collect", 1, "session archive: "},
        {"--no-archive", "collect", 0, "session archive: off (--no-archive)"},
    };
    for (const Case& c : cases)
    {
        dtntest::RemoveTree(Support());
        WriteProfile();
        std::string output;
        EXPECT_EQ(Host(output, c.options, c.command), 0) << output;
        EXPECT_THAT(output, HasSubstr(c.line)) << c.command;
        EXPECT_EQ(Archives().size(), c.archives) << c.options << " " << c.command;
        // collect leaves a session's manifest and page beside the tree alone.
        EXPECT_EQ(fs::is_regular_file(Support() + "/DiagnostronSession.html"),
                  std::string(c.command) != "collect")
            << c.command;
        for (const std::string& archive : Archives())
            EXPECT_EQ(UnzipProblems(archive), "");
    }
}

// Two sessions in the same second: the second archive takes the next name, the first stays.
TEST_F(SessionFilesTest, AnArchiveNeverReplacesAnother)
{
    WriteProfile();
    // The names of the seconds the session may end in are taken already.
    const auto now = std::chrono::system_clock::now();
    std::set<std::string> taken;
    for (int second = 0; second < 10; ++second)
    {
        const std::string path =
            Support() + "/" + dtnhost::ArchiveBaseName(now + std::chrono::seconds(second)) + ".zip";
        dtntest::WriteFile(path, "an earlier archive");
        taken.insert(path);
    }
    std::string output;
    EXPECT_EQ(Host(output), 0) << output;
    for (const std::string& path : taken)
        EXPECT_EQ(dtntest::ReadFile(path), "an earlier archive") << path;
    const std::vector<std::string> archives = Archives();
    ASSERT_EQ(archives.size(), taken.size() + 1);
    for (const std::string& archive : archives)
        if (!taken.count(archive))
        {
            EXPECT_THAT(archive, ::testing::EndsWith("-2.zip"));
            EXPECT_THAT(output, HasSubstr("session archive: " + archive + "\n"));
        }
}

// A session killed with kill -9 at any moment of its archive leaves no temporary file; the
// next session writes a whole archive beside it.
TEST_F(SessionFilesTest, AKilledSessionLeavesNoTemporaryFile)
{
    int code = -1;
    dtntest::RunCommand("unzip -v", code);
    if (code != 0)
        GTEST_SKIP() << "unzip is not installed (make test installs it)";
    WriteProfile();
    // A large file that does not compress keeps the archive step long enough to be hit.
    std::string noise(24 << 20, '\0');
    std::mt19937 random(std::random_device{}());
    for (char& c : noise)
        c = static_cast<char>(random());
    dtntest::WriteFile(Support() + "/DiagnostronInformation/Large.bin", noise);
    const std::set<std::string> before = [&]
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(Support()))
            names.insert(entry.path().filename().string());
        return names;
    }();
    int whole = 0;
    for (int round = 0; round < 4; ++round)
    {
        fs::remove(Support() + "/DiagnostronSession.json");
        const int pid = StartHost(TracedCommandLine("record 20"), "/dev/null");
        ASSERT_GT(pid, 0);
        // The manifest comes just before the archive: kill somewhere in the archive's writing.
        ASSERT_TRUE(dtntest::WaitFor(
            [&] { return fs::exists(Support() + "/DiagnostronSession.json"); }, 30));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
        ::kill(pid, SIGKILL);
        dtntest::WaitFor([&] { return !dtn::os::ProcessIsRunning(pid); }, 10);
        for (const auto& entry : fs::directory_iterator(Support()))
        {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() == ".zip")
            {
                EXPECT_EQ(UnzipProblems(entry.path().string()), "") << "round " << round;
                fs::remove(entry.path());
                ++whole;
            }
            else
                EXPECT_TRUE(before.count(name) || name == "CapturonBatchs" ||
                            name == "DiagnostronSession.json" ||
                            name == "DiagnostronSession.html" || name == "DiagnostronReport.txt")
                    << "round " << round << " left " << name;
        }
    }
    std::printf("killed sessions: %d of 4 had written their archive whole\n", whole);
    std::string output;
    Host(output);
    EXPECT_THAT(output, HasSubstr("session archive: " + Support() + "/DiagnostronSession-"));
    for (const std::string& archive : Archives())
        EXPECT_EQ(UnzipProblems(archive), "") << archive;
}

// The browser of the test step: a setting, else chromium on the PATH.
std::string FindChromium()
{
    if (const char* setting = std::getenv("DTN_CHROMIUM"))
        return setting;
    int code = -1;
    for (const char* name : {"chromium", "chromium-browser"})
    {
        const std::string found =
            dtntest::RunCommand(std::string("command -v ") + name + " 2>/dev/null", code);
        if (code == 0 && !found.empty())
            return found.substr(0, found.find('\n'));
    }
    return "";
}

TEST_F(SessionFilesTest, ThePageInABrowserShowsTheFailureAndTheHostileNamesAsText)
{
    const std::string chromium = FindChromium();
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed (make test installs it; DTN_CHROMIUM names "
                        "another)";
    WriteHostileSession();
    std::string output;
    Host(output, "--no-archive");
    const std::string page = Support() + "/DiagnostronSession.html";
    ASSERT_TRUE(fs::is_regular_file(page)) << output;

    // A fresh profile, nothing from the network, the sandbox off only where it cannot run. Its
    // home, configuration and cache folders lie in the test's folder too: the browser writes
    // there (key store, crash reports) whatever the profile folder is. Its temp folder is "."
    // in a folder of the test's: the browser binds a socket there, whose path must stay short
    // however long the test's temp folder is.
    const std::string home = temp.Path() + "/browser-home";
    fs::create_directories(home + "/.config");
    fs::create_directories(home + "/.cache");
    fs::create_directories(temp.Path() + "/browser-temp");
    const std::string browser =
        "cd " + Quoted(temp.Path() + "/browser-temp") + " && HOME=" + Quoted(home) +
        " XDG_CONFIG_HOME=" + Quoted(home + "/.config") +
        " XDG_CACHE_HOME=" + Quoted(home + "/.cache") + " TMPDIR=. timeout 90 " + Quoted(chromium) +
        (::geteuid() == 0 ? " --no-sandbox" : "") +
        " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
        " --disable-component-update --disable-sync --window-size=1200,2400 --user-data-dir=";
    int code = -1;
    const std::string dom =
        dtntest::RunCommand(browser + Quoted(temp.Path() + "/browser-dom") + " --dump-dom " +
                                Quoted("file://" + page) + " 2>/dev/null",
                            code);
    ASSERT_EQ(code, 0) << dom;
    // The verdict in words, the failed rows marked, the hostile names as text.
    EXPECT_THAT(dom, HasSubstr("<h1>The session failed</h1>"));
    EXPECT_TRUE(std::regex_search(
        dom, std::regex("<tr class=\"failed\"><td><span class=\"badge failed\">FAILED</span>"
                        "</td><td class=\"result\">0x80004005</td>[^\n]*GetConnectionParameters")))
        << dom;
    EXPECT_THAT(dom, HasSubstr("&lt;script&gt;document.title='PWNED'"));
    EXPECT_THAT(dom, HasSubstr("&lt;img src=x onerror=\"document.title='PWNED'\"&gt;"));
    EXPECT_THAT(dom, HasSubstr("line\\nbreak.log"));
    // They were there before the session: listed as left by an earlier one.
    const std::size_t earlier = dom.find("<section id=\"earlier\">");
    ASSERT_NE(earlier, std::string::npos);
    EXPECT_THAT(dom.substr(earlier), HasSubstr("DiagnostronInformation/line\\nbreak.log"));
    // No name became an element, and nothing ran: the title is the page's own.
    EXPECT_THAT(dom, Not(HasSubstr("<script")));
    EXPECT_THAT(dom, Not(HasSubstr("<img")));
    EXPECT_THAT(dom, HasSubstr("<title>Diagnostron session: failed"));
    EXPECT_THAT(dom, Not(HasSubstr("<title>PWNED")));

    // A picture of the page in the build folder, for a person to look at.
    const std::string shot = std::string(DTN_BIN_DIR) + "/../session-page.png";
    fs::remove(shot);
    dtntest::RunCommand(browser + Quoted(temp.Path() + "/browser-shot") + " --screenshot=" +
                            Quoted(shot) + " " + Quoted("file://" + page) + " >/dev/null 2>&1",
                        code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(dtntest::ReadFile(shot).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

} // namespace
