// What a support engineer receives of a session: the archive beside the manifest, checked with
// tools the project did not write (unzip, sha256sum), and the page, rendered by a real browser.
#include "Archive.h"
#include "Document.h"
#include "Host.h"
#include "OSFiles.h"
#include "OSHash.h"
#include "Page.h"

#include "SchemaCheck.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace
{

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// The digest by the system's own tool.
std::string SystemSha256(const std::string& path)
{
    int code = -1;
    const std::string out = dtntest::RunCommand("sha256sum < " + dtntest::ShellQuoted(path), code);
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
        ASSERT_TRUE(dtn::os::Sha256OfFile(path, hex));
        EXPECT_EQ(hex, SystemSha256(path)) << length << " bytes";
        // Fed in uneven pieces, the same digest.
        dtn::os::Sha256 pieces;
        for (std::size_t at = 0; at < data.size(); at += 37)
            pieces.Update(data.data() + at, std::min<std::size_t>(37, data.size() - at));
        EXPECT_EQ(pieces.HexDigest(), hex) << length << " bytes";
    }
    std::string none;
    EXPECT_FALSE(dtn::os::Sha256OfFile(temp.Path() + "/missing", none));
    EXPECT_TRUE(none.empty());
}

// A folder renamed after its copy takes its files' records along, and only its own: not those
// of a sibling whose name begins the same way.
TEST(CopyRecordsTest, ARenamedFolderKeepsItsRecords)
{
    const std::string sep = dtn::os::NativePath("/");
    auto path = [&](std::initializer_list<const char*> names)
    {
        std::string joined = "/t";
        for (const char* name : names)
            joined += sep + name;
        return dtn::os::NativePath(joined);
    };
    // The records by folder, each one told by its size.
    dtnhost::KnownFiles copied;
    copied[path({"a;b"})].push_back({"x.log", 1});
    copied[path({"a;b", "deep"})].push_back({"y.log", 2});
    copied[path({"a;bc"})].push_back({"z.log", 3});
    copied[path({})].push_back({"f;g.txt", 4});
    dtnhost::FollowRename(copied, path({"a;b"}), path({"a_b"}));
    dtnhost::FollowRename(copied, path({"f;g.txt"}), path({"f_g.txt"}));
    std::map<std::string, unsigned long long> found;
    for (const auto& [folder, files] : copied)
        for (const dtnhost::KnownFile& file : files)
            found[folder + sep + file.name] = file.size;
    EXPECT_EQ(found, (std::map<std::string, unsigned long long>{{path({"a_b", "x.log"}), 1},
                                                                {path({"a_b", "deep", "y.log"}), 2},
                                                                {path({"a;bc", "z.log"}), 3},
                                                                {path({"f_g.txt"}), 4}}));
}

// A copy's digest stands for the file only as the copy left it: a file written again since (a
// tool of the session rewrote it, to the same size) is hashed from what it holds now, so that
// the archive's member still matches its checksum.
TEST(CopyRecordsTest, ACopysDigestServesOnlyTheFileAsTheCopyLeftIt)
{
    dtntest::TempFolder temp;
    const std::string folder = temp.Path() + "/DiagnostronInformation";
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/a.log";
    dtntest::WriteFile(file, "written again");
    // The file's time as the OS lists it.
    std::vector<dtn::os::FolderEntry> entries;
    ASSERT_TRUE(dtn::os::ListFolderEntries(folder, entries));
    ASSERT_EQ(entries.size(), 1u);
    const auto now = entries[0].modified;
    const std::string copyDigest(64, 'c');
    struct Case
    {
        std::chrono::system_clock::time_point copiedAt; // the time the copy left
        std::string digest;
    };
    const Case cases[] = {{now, copyDigest}, {now - std::chrono::seconds(5), SystemSha256(file)}};
    for (const Case& c : cases)
    {
        dtnhost::KnownFiles copied;
        copied[dtn::os::NativePath(folder)].push_back({"a.log", 13, c.copiedAt});
        copied.begin()->second.back().hasSha256 =
            dtnhost::DigestOfHex(copyDigest, copied.begin()->second.back().sha256);
        // Listed as after a session, each file looked at; then the files without one hashed.
        dtnhost::TreeListing tree = dtnhost::ReadOutputTree(temp.Path(), &copied, false);
        dtnhost::AddChecksums(tree, temp.Path());
        ASSERT_EQ(tree.size(), 2u);
        EXPECT_EQ(tree[1].hasSha256 ? dtnhost::HexOfDigest(tree[1].sha256) : "", c.digest);
    }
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

// The document written piece by piece from a listing reads back, in the layout of the JSON
// library's own dump, as the tree it was made from: names with quotes, backslashes, control
// characters and bytes that are not UTF-8 among them; each entry's path from the folders
// above it; the totals of each part.
TEST(StreamedDocumentTest, ReadsBackAsTheListingItWasMadeFrom)
{
    struct Item
    {
        std::string name;
        std::uint32_t depth;
        char kind; // d folder, f file, o other
        unsigned long long size;
    };
    const Item items[] = {
        {"CapturonBatchs", 0, 'd', 0}, {"DiagnostronInformation", 0, 'd', 0},
        {"a \"q\" \\ b", 1, 'd', 0},   {"line\nbreak\t.log", 2, 'f', 10},
        {"caf\xE9.txt", 2, 'f', 20},   {"deeper", 2, 'd', 0},
        {"x.ini", 3, 'f', 1},          {"\xE6\x97\xA5\xE6\x9C\xAC.txt", 1, 'f', 300},
        {"link", 1, 'o', 0},
    };
    dtnhost::TreeListing tree;
    for (const Item& item : items)
    {
        dtnhost::ListedEntry entry;
        entry.name = item.name;
        entry.depth = item.depth;
        entry.isFolder = item.kind == 'd';
        entry.isFile = item.kind == 'f';
        entry.size = item.size;
        entry.written = entry.isFile && item.size != 20;
        entry.earlier = item.size == 20;
        entry.hasSha256 = entry.isFile;
        entry.sha256.fill(static_cast<unsigned char>(item.size));
        tree.push_back(entry);
    }
    const std::vector<dtnhost::EarlierFile> earlier = {
        {"DiagnostronInformation/a \"q\" \\ b/caf\xE9.txt", 20, {}, false, false},
        {"DiagnostronInformation/gone\x01.log", 5, {}, false, true}};
    dtnhost::TreePart part;
    part.tree = &tree;
    part.earlier = &earlier;
    part.checksums = true;
    // A streamed key in the head gives way to the listing's.
    const json head = {{"format", "DiagnostronCollection/1"},
                       {"verdict", "ok"},
                       {"lost", json::array()},
                       {"services", {{{"name", "A::B"}, {"errors", {"e\x02"}}}}},
                       {"outputTree", "stale"}};
    dtnhost::StringSink out;
    dtnhost::WriteDocument(out, head, &part);
    const std::string text = out.Text();
    ASSERT_TRUE(json::accept(text)) << text;
    const json document = json::parse(text);
    EXPECT_EQ(document.dump(2, ' ', false) + "\n", text);
    // A text as the JSON library writes it and reads it back.
    auto stored = [](const std::string& machine)
    { return json::parse(json(machine).dump(-1, ' ', false, json::error_handler_t::replace)); };
    const std::string folder = "DiagnostronInformation/a \"q\" \\ b";
    const std::vector<std::string> paths = {"CapturonBatchs",
                                            "DiagnostronInformation",
                                            folder,
                                            folder + "/line\nbreak\t.log",
                                            folder + "/caf\xE9.txt",
                                            folder + "/deeper",
                                            folder + "/deeper/x.ini",
                                            "DiagnostronInformation/\xE6\x97\xA5\xE6\x9C\xAC.txt",
                                            "DiagnostronInformation/link"};
    ASSERT_EQ(document["outputTree"].size(), paths.size()) << text;
    for (std::size_t i = 0; i < paths.size(); ++i)
    {
        const json& entry = document["outputTree"][i];
        EXPECT_EQ(entry["path"], stored(paths[i])) << i;
        EXPECT_EQ(entry["depth"], items[i].depth) << i;
        EXPECT_EQ(entry.contains("size"), items[i].kind == 'f') << i;
        EXPECT_EQ(entry.value("other", false), items[i].kind == 'o') << i;
        if (items[i].kind != 'f')
            continue;
        const std::string member = dtnhost::ArchiveMemberName(paths[i]);
        EXPECT_EQ(entry.value("archiveName", paths[i]), stored(member)) << i;
        char digits[8];
        std::snprintf(digits, sizeof digits, "%02x%02x", static_cast<unsigned>(items[i].size & 255),
                      static_cast<unsigned>(items[i].size & 255));
        EXPECT_EQ(entry["sha256"].get<std::string>().substr(0, 4), digits) << i;
    }
    EXPECT_EQ(document["earlierFiles"][1]["path"], stored(earlier[1].path));
    EXPECT_TRUE(document["earlierFiles"][1]["gone"].get<bool>());
    // The totals of each top folder and of each folder in it, the written ones apart.
    const json totals = document["treeTotals"];
    ASSERT_EQ(totals.size(), 3u) << totals;
    EXPECT_EQ(totals[1]["path"], "DiagnostronInformation");
    EXPECT_EQ(totals[1]["files"], 4);
    EXPECT_EQ(totals[1]["bytes"], 331);
    EXPECT_EQ(totals[1]["bytesWrittenThisSession"], 311);
    EXPECT_EQ(totals[2]["path"], stored(folder));
    EXPECT_EQ(totals[2]["files"], 3);
    EXPECT_EQ(document["services"][0]["errors"][0], "e\x02");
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

// The banner agrees with the table and with what was lost, in a few short lines; the rows'
// notes are on the page; a collection's page shows only what a collection has.
TEST(SessionPageTest, TheBannerAgreesWithTheTableAndWhatWasLost)
{
    const json okRow = {{"name", "A::Collect"}, {"failed", false}, {"notes", json::array()}};
    const json noted = {{"name", "(output tree)"},
                        {"kind", "check"},
                        {"failed", true},
                        {"notes", {"missing DiagnostronInformation/User: asked for"}}};
    struct Case
    {
        const char* name;
        json document;
        const char* heading;
        std::vector<std::string> shown, absent;
    };
    const std::string longVerdict = "failed: " + std::string(4000, 'x');
    const Case cases[] = {
        {"ok",
         {{"verdict", "ok"}, {"services", {okRow}}, {"lost", json::array()}},
         "<h1>The session went well</h1>",
         {"Every one of the 1 services and steps of the status table succeeded."},
         {"Lost:"}},
        // Every row ok, but messages lost: never said to have succeeded.
        {"lost only",
         {{"verdict", "failed: 2 tool messages not served: A, B"},
          {"services", {okRow}},
          {"lost", {"2 tool messages not served: A, B"}}},
         "<h1>The session failed</h1>",
         {"Lost: 2 tool messages not served: A, B"},
         {"succeeded"}},
        // A verdict that says ok under a failed row: the row wins, and its note is shown.
        {"a failed row",
         {{"verdict", "ok"}, {"services", {okRow, noted}}, {"lost", json::array()}},
         "<h1>The session failed</h1>",
         {"1 of 2 rows",
          "<div class=\"note\">missing DiagnostronInformation/User: asked for</div>"},
         {"succeeded"}},
        {"a screen of verdict",
         {{"verdict", longVerdict}, {"lost", json::array({std::string(3000, 'y')})}},
         "<h1>The session failed</h1>",
         {},
         {std::string(200, 'x'), std::string(200, 'y')}},
    };
    for (const Case& c : cases)
    {
        const std::string page = dtnhost::RenderSessionPage(c.document);
        const std::string banner =
            page.substr(page.find("<header"), page.find("</header>") - page.find("<header"));
        EXPECT_THAT(banner, HasSubstr(c.heading)) << c.name;
        for (const std::string& text : c.shown)
            EXPECT_THAT(page, HasSubstr(text)) << c.name;
        for (const std::string& text : c.absent)
            EXPECT_THAT(banner, Not(HasSubstr(text))) << c.name;
        EXPECT_LT(banner.size(), 1000u) << c.name;
    }
    // A collection: its own words, no messages, no tool, a footer that names what wrote it.
    const std::string page =
        dtnhost::RenderCollectionPage({{"format", "DiagnostronCollection/1"},
                                       {"host", {{"program", "dtnhost"}, {"version", "9.8.7"}}},
                                       {"verdict", "ok"},
                                       {"services", {okRow}},
                                       {"lost", json::array()}});
    EXPECT_THAT(page, HasSubstr("<h1>The collection went well</h1>"));
    EXPECT_THAT(page, HasSubstr("<title>Diagnostron collection: ok</title>"));
    EXPECT_THAT(page, HasSubstr("Written by dtnhost 9.8.7 from DiagnostronCollection/1; the same "
                                "data is in DiagnostronCollection.json."));
    for (const char* absent : {"session", "id=\"messages\"", "id=\"tool\"", "parallel process"})
        EXPECT_THAT(page, Not(HasSubstr(absent))) << absent;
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
        const std::string out =
            dtntest::RunCommand("unzip -t " + dtntest::ShellQuoted(archive), code);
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
    // Deeper than the folders the archive holds open at once, a file of each level after the
    // folder below it: the levels it let go are opened again on the way back.
    std::string deep = Support() + "/DiagnostronInformation/deep";
    for (int level = 0; level < 40; ++level, deep += "/d")
        dtntest::WriteFile(deep + "/z.txt", "level " + std::to_string(level) + "\n");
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
    dtntest::RunCommand("unzip -q " + dtntest::ShellQuoted(archives[0]) + " -d " +
                            dtntest::ShellQuoted(unpacked),
                        code);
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
        // A file the library writes secrets into is stored masked: its checksum is the member's.
        if (entry.value("masked", false))
        {
            EXPECT_EQ(entry["sha256"], SystemSha256(top + "/" + stored)) << path;
            continue;
        }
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

// What collect archives, read back by Python's zipfile and unpacked by unzip: every member
// whole (CRC and size), every file of the document with its size and checksum, deflated when
// that pays and stored when it does not (noise, a format compressed already), a file of several
// pieces in one member, and an unpacked tree that only its owner can enter or read.
TEST_F(SessionFilesTest, TheCollectionsArchiveMatchesItsDocumentAndUnpacksOwnerOnly)
{
    int code = -1;
    dtntest::RunCommand("unzip -v && python3 -c 'import zipfile'", code);
    if (code != 0)
        GTEST_SKIP() << "unzip or python3 is missing (make test installs unzip)";
    const std::string settings = temp.Path() + "/settings";
    std::mt19937 random(7);
    std::string noise(700 << 10, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    std::string text;
    while (text.size() < (1700 << 10)) // several pieces of the archive's compression
        text += "line " + std::to_string(text.size() % 9973) + " of a long log\n";
    dtntest::WriteFile(settings + "/large.log", text);
    dtntest::WriteFile(settings + "/noise.bin", noise);
    dtntest::WriteFile(settings + "/photo.PNG", text.substr(0, 5000));
    dtntest::WriteFile(settings + "/empty.txt", "");
    dtntest::WriteFile(settings + "/a/b/c/deep.ini", "key = value\n");
    WriteProfile("", settings);
    std::string output;
    ASSERT_EQ(Host(output, "", "collect"), 0) << output;
    const std::vector<std::string> archives = Archives();
    ASSERT_EQ(archives.size(), 1u) << output;
    EXPECT_EQ(UnzipProblems(archives[0]), "");

    // The trace was asked for: the archive holds it.
    const std::string checked = dtntest::RunCommand(
        "python3 " +
            dtntest::ShellQuoted(std::string(DTN_SOURCE_DIR) +
                                 "/tests/check_collection_archive.py") +
            " " + dtntest::ShellQuoted(archives[0]) +
            " /large.log=deflated /noise.bin=stored /photo.PNG=stored /empty.txt=stored"
            " /DiagnostronTrace.txt=deflated 2>&1",
        code);
    EXPECT_EQ(code, 0) << checked;
    EXPECT_THAT(checked, HasSubstr("files "));

    // Unpacked with the umask most users have, nothing is open to others.
    const std::string unpacked = temp.Path() + "/unpacked";
    dtntest::RunCommand("umask 022; unzip -q " + dtntest::ShellQuoted(archives[0]) + " -d " +
                            dtntest::ShellQuoted(unpacked),
                        code);
    ASSERT_EQ(code, 0);
    std::size_t folders = 0, files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(unpacked))
    {
        struct stat info;
        ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
        const bool folder = S_ISDIR(info.st_mode);
        ++(folder ? folders : files);
        EXPECT_EQ(info.st_mode & 07777, folder ? 0700u : 0600u) << entry.path();
    }
    EXPECT_GT(folders, 4u);
    EXPECT_GT(files, 5u);
    // The file of several pieces unpacks to its bytes.
    std::string unpackedText;
    for (const auto& entry : fs::recursive_directory_iterator(unpacked))
        if (entry.path().filename() == "large.log")
            unpackedText = dtntest::ReadFile(entry.path().string());
    EXPECT_TRUE(unpackedText == text) << unpackedText.size() << " bytes of " << text.size();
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

// The browser's command line up to its profile folder: a fresh profile, nothing from the
// network, the sandbox off only where it cannot run. Its home, configuration and cache folders
// lie in the test's folder too: the browser writes there (key store, crash reports) whatever the
// profile folder is. Its temp folder is "." in a folder of the test's: the browser binds a
// socket there, whose path must stay short however long the test's temp folder is.
std::string BrowserCommand(const std::string& iChromium, const std::string& iFolder)
{
    const std::string home = iFolder + "/browser-home";
    fs::create_directories(home + "/.config");
    fs::create_directories(home + "/.cache");
    fs::create_directories(iFolder + "/browser-temp");
    return "cd " + dtntest::ShellQuoted(iFolder + "/browser-temp") +
           " && HOME=" + dtntest::ShellQuoted(home) +
           " XDG_CONFIG_HOME=" + dtntest::ShellQuoted(home + "/.config") +
           " XDG_CACHE_HOME=" + dtntest::ShellQuoted(home + "/.cache") + " TMPDIR=. timeout 90 " +
           dtntest::ShellQuoted(iChromium) + (::geteuid() == 0 ? " --no-sandbox" : "") +
           " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
           " --disable-component-update --disable-sync --window-size=1200,2400 --user-data-dir=";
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

    const std::string browser = BrowserCommand(chromium, temp.Path());
    int code = -1;
    const std::string dom = dtntest::RunCommand(
        browser + dtntest::ShellQuoted(temp.Path() + "/browser-dom") + " --dump-dom " +
            dtntest::ShellQuoted("file://" + page) + " 2>/dev/null",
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

    // A picture of the page, for a person to look at where DTN_PAGE_SHOT names a file; else in
    // the test's folder, so that a run writes nothing outside it.
    const char* const shotSetting = std::getenv("DTN_PAGE_SHOT");
    const std::string shot =
        shotSetting != nullptr ? std::string(shotSetting) : temp.Path() + "/session-page.png";
    fs::remove(shot);
    dtntest::RunCommand(browser + dtntest::ShellQuoted(temp.Path() + "/browser-shot") +
                            " --screenshot=" + dtntest::ShellQuoted(shot) + " " +
                            dtntest::ShellQuoted("file://" + page) + " >/dev/null 2>&1",
                        code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(dtntest::ReadFile(shot).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// collect's archive holds the collection's own document and page: the document passes the
// collection's schema; the page, in a browser, shows the missing parts the options asked for
// as a failed row with its notes, and nothing of a session.
TEST_F(SessionFilesTest, TheCollectionsArchiveHoldsItsOwnDocumentAndPage)
{
    int code = -1;
    dtntest::RunCommand("unzip -v", code);
    if (code != 0)
        GTEST_SKIP() << "unzip is not installed (make test installs it)";
    // Every copy fails, and the library ignores that, as its contract has it.
    WriteProfile("[results]\nCopyDirectory = \"E_FAIL\"\n");
    std::string output;
    EXPECT_EQ(Host(output, "", "collect"), 1) << output;
    EXPECT_THAT(output, HasSubstr("  FAILED  check           (output tree)\n"));
    EXPECT_THAT(output, HasSubstr("note: missing DiagnostronInformation/Environment/Client/"
                                  "Settings/VEMSetting: asked for by [options] client_settings"));
    const std::vector<std::string> archives = Archives();
    ASSERT_EQ(archives.size(), 1u) << output;
    const std::string unpacked = temp.Path() + "/unpacked";
    dtntest::RunCommand("unzip -q " + dtntest::ShellQuoted(archives[0]) + " -d " +
                            dtntest::ShellQuoted(unpacked),
                        code);
    ASSERT_EQ(code, 0);
    const std::string top = unpacked + "/" + fs::path(archives[0]).stem().string();
    EXPECT_FALSE(fs::exists(top + "/DiagnostronSession.json"));
    EXPECT_FALSE(fs::exists(top + "/DiagnostronSession.html"));
    const std::string document = dtntest::ReadFile(top + "/DiagnostronCollection.json");
    dtntest::SchemaCheck check;
    check.Add("DiagnostronCollection", document);
    EXPECT_THAT(check.Faults(), ::testing::IsEmpty()) << document;

    const std::string chromium = FindChromium();
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed (make test installs it; DTN_CHROMIUM names "
                        "another)";
    const std::string dom = dtntest::RunCommand(
        BrowserCommand(chromium, temp.Path()) +
            dtntest::ShellQuoted(temp.Path() + "/browser-collection") + " --dump-dom " +
            dtntest::ShellQuoted("file://" + top + "/DiagnostronCollection.html") + " 2>/dev/null",
        code);
    ASSERT_EQ(code, 0) << dom;
    EXPECT_THAT(dom, HasSubstr("<h1>The collection failed</h1>"));
    EXPECT_THAT(dom, HasSubstr("<div class=\"note\">missing DiagnostronInformation/Environment/"
                               "Client/Software/Brenholt/InstalledMedia: asked for by [options] "
                               "client_software</div>"));
    EXPECT_THAT(dom, HasSubstr(" from DiagnostronCollection/1; the same data is in "
                               "DiagnostronCollection.json."));
    for (const char* absent : {"The session", "id=\"messages\"", "id=\"tool\"", "Written by  from"})
        EXPECT_THAT(dom, Not(HasSubstr(absent))) << absent;
}

} // namespace
