// The zip files of the archive (ZipStream, the host's own member writer of both systems),
// written member by member as the archive writes them and read back by tools the project did
// not write: `unzip -t` and Python's zipfile, where they are (Linux); the Windows build runs the
// cases that need no reader, and its archive is read by them in tests/win32/archive-check.sh.
#include "OSHash.h"
#include "WholeFiles.h"

#include "TestSupport.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{

using nlohmann::json;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Raw deflate of the data in pieces, each flushed to a byte boundary, as the archive's workers
// make them.
std::string Deflated(const std::string& data, std::size_t piece)
{
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out;
    std::size_t at = 0;
    do
    {
        const std::size_t length = std::min(piece, data.size() - at);
        const bool last = at + length == data.size();
        std::string buffer(deflateBound(&stream, static_cast<uLong>(length)) + 64, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
        stream.avail_in = static_cast<uInt>(length);
        stream.next_out = reinterpret_cast<Bytef*>(&buffer[0]);
        stream.avail_out = static_cast<uInt>(buffer.size());
        EXPECT_EQ(deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH), last ? Z_STREAM_END : Z_OK);
        out.append(buffer.data(), buffer.size() - stream.avail_out);
        at += length;
    } while (at < data.size());
    deflateEnd(&stream);
    return out;
}

unsigned long Crc(const std::string& data)
{
    return crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
}

// The cases that read an archive back skip where the readers are not: on Windows, whose
// archive tests/win32/archive-check.sh reads on Linux.
#if defined(_WIN32)
const char* const kNoReaders =
    "unzip and Python's zipfile are Linux's (archive-check.sh reads this build's archive)";
#else
const char* const kNoReaders = "unzip or python3 is missing (make test installs unzip)";
#endif

class ZipStreamTest : public ::testing::Test
{
protected:
    static bool HaveReaders()
    {
#if defined(_WIN32)
        return false;
#else
        int code = -1;
        dtntest::RunCommand("unzip -v >/dev/null && python3 -c 'import zipfile'", code);
        return code == 0;
#endif
    }

    // What unzip finds wrong with the archive: empty when `unzip -t` is clean.
    static std::string UnzipProblems(const std::string& archive)
    {
        int code = -1;
        const std::string out =
            dtntest::RunCommand("out=$(unzip -tq " + dtntest::ShellQuoted(archive) +
                                    " 2>&1); s=$?; echo \"$out\" | tail -c 2000; exit $s",
                                code);
        return code == 0 && out.find("No errors detected") != std::string::npos ? "" : out;
    }

    // What Python's zipfile finds different from the members expected, in their order: each
    // {"name", "stored", "size", "sha256" (null: read whole, its CRC checked, not compared)};
    // empty when nothing. Every member is read to its end, where zipfile checks its CRC-32.
    std::string PythonProblems(const std::string& archive, const json& members)
    {
        const std::string expected = temp.Path() + "/expected.json";
        const std::string check = temp.Path() + "/check.py";
        dtntest::WriteFile(expected, members.dump());
        dtntest::WriteFile(check, R"(import datetime, hashlib, json, sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
expected = json.load(open(sys.argv[2], encoding="utf-8"))
infos = archive.infolist()
assert [i.filename for i in infos] == [e["name"] for e in expected], "the names differ"
now = datetime.datetime.now()
for info, member in zip(infos, expected):
    name = info.filename
    folder = name.endswith("/")
    assert info.compress_type == (zipfile.ZIP_STORED if member["stored"] else zipfile.ZIP_DEFLATED), name
    assert info.file_size == member["size"], (name, info.file_size)
    assert bool(info.flag_bits & 0x800) == (not name.isascii()), (name, info.flag_bits)
    assert info.external_attr >> 16 == (0o40700 if folder else 0o100600), (name, oct(info.external_attr))
    assert abs((datetime.datetime(*info.date_time) - now).total_seconds()) < 600, info.date_time
    digest = hashlib.sha256()
    size = 0
    with archive.open(info) as data:
        while True:
            block = data.read(1 << 20)
            if not block:
                break
            size += len(block)
            if member["sha256"] is not None:
                digest.update(block)
    assert size == member["size"], (name, size)
    assert member["sha256"] is None or digest.hexdigest() == member["sha256"], name
print("members", len(infos))
)");
        int code = -1;
        const std::string out = dtntest::RunCommand("python3 " + dtntest::ShellQuoted(check) + " " +
                                                        dtntest::ShellQuoted(archive) + " " +
                                                        dtntest::ShellQuoted(expected) + " 2>&1",
                                                    code);
        return code == 0 && out.find("members ") == 0 ? "" : out.substr(0, 2000);
    }

    // One file member written through the stream, its data in pieces of `piece` bytes; its
    // expected entry added to `expected`.
    static void AddFile(dtnhost::ZipStream& zip, json& expected, const std::string& name,
                        const std::string& data, bool stored, std::size_t piece = 512 << 10)
    {
        const std::string bytes = stored ? data : Deflated(data, piece);
        ASSERT_TRUE(zip.BeginFile(name, !stored, data.size())) << zip.Error();
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            ASSERT_TRUE(zip.Write(bytes.data() + at, std::min(piece, bytes.size() - at)))
                << zip.Error();
        ASSERT_TRUE(zip.EndFile(Crc(data), data.size())) << zip.Error();
        dtn::os::Sha256 sha;
        ASSERT_TRUE(sha.Update(data.data(), data.size()));
        expected.push_back({{"name", name},
                            {"stored", stored},
                            {"size", data.size()},
                            {"sha256", sha.HexDigest()}});
    }

    static void AddFolder(dtnhost::ZipStream& zip, json& expected, const std::string& name)
    {
        ASSERT_TRUE(zip.AddFolder(name)) << zip.Error();
        expected.push_back({{"name", name}, {"stored", true}, {"size", 0}, {"sha256", nullptr}});
    }

    std::vector<std::string> Zips() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(temp.Path()))
            if (entry.path().extension() == ".zip")
                found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    dtntest::TempFolder temp;
};

// Every kind of member the archive writes: folders, stored and deflated files (one piece and
// several), empty ones of both kinds, names in UTF-8 beside ASCII ones, and a member larger than
// what the writer holds in memory, whose header is completed on disk.
TEST_F(ZipStreamTest, EveryKindOfMemberReadsBackWhole)
{
    if (!HaveReaders())
        GTEST_SKIP() << kNoReaders;
    std::mt19937 random(11);
    std::string noise(3 << 20, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    std::string text;
    while (text.size() < (1700 << 10))
        text += "line " + std::to_string(text.size() % 9973) + " of a long log\n";

    dtnhost::ZipStream zip;
    ASSERT_TRUE(zip.Open(temp.Path(), "Session")) << zip.Error();
    json expected = json::array();
    AddFolder(zip, expected, "Session/");
    AddFile(zip, expected, "Session/small.txt", "key = value\n", false);
    AddFile(zip, expected, "Session/large.log", text, false);
    AddFile(zip, expected, "Session/noise.bin", noise, true);
    AddFile(zip, expected, "Session/after-noise.txt", text.substr(0, 300), false);
    AddFile(zip, expected, "Session/empty-stored.txt", "", true);
    AddFile(zip, expected, "Session/empty-deflated.txt", "", false);
    AddFolder(zip, expected, "Session/Grüße/");
    AddFile(zip, expected, "Session/Grüße/日本語 ファイル.txt", "Unicode\n", false);
    AddFile(zip, expected, "Session/émigré €.log", "stored, not ASCII", true);
    std::string path;
    ASSERT_TRUE(zip.Commit(path)) << zip.Error();
    EXPECT_EQ(path, temp.Path() + "/Session.zip");
    EXPECT_EQ(UnzipProblems(path), "");
    EXPECT_EQ(PythonProblems(path, expected), "");

    // unzip takes the UTF-8 names as they are.
    const std::string unpacked = temp.Path() + "/unpacked";
    int code = -1;
    dtntest::RunCommand(
        "unzip -q " + dtntest::ShellQuoted(path) + " -d " + dtntest::ShellQuoted(unpacked), code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(dtntest::ReadFile(unpacked + "/Session/Grüße/日本語 ファイル.txt"), "Unicode\n");
    EXPECT_EQ(dtntest::ReadFile(unpacked + "/Session/large.log"), text);
}

// More members than the end record counts (65,535) take the zip64 end records.
TEST_F(ZipStreamTest, SeventyThousandMembersTakeTheZip64EndRecords)
{
    if (!HaveReaders())
        GTEST_SKIP() << kNoReaders;
    dtnhost::ZipStream zip;
    ASSERT_TRUE(zip.Open(temp.Path(), "Many")) << zip.Error();
    json expected = json::array();
    AddFolder(zip, expected, "Many/");
    for (int i = 0; i < 70000; ++i)
    {
        const std::string name = "Many/" + std::to_string(i) + ".txt";
        const bool stored = i % 2 == 0;
        ASSERT_TRUE(zip.BeginFile(name, !stored, 0)) << zip.Error();
        if (!stored)
        {
            ASSERT_TRUE(zip.Write("\x03\x00", 2)); // the empty raw deflate stream
        }
        ASSERT_TRUE(zip.EndFile(0, 0)) << zip.Error();
        expected.push_back({{"name", name}, {"stored", stored}, {"size", 0}, {"sha256", nullptr}});
    }
    std::string path;
    ASSERT_TRUE(zip.Commit(path)) << zip.Error();
    EXPECT_EQ(UnzipProblems(path), "");
    EXPECT_EQ(PythonProblems(path, expected), "");
}

// A member of more than 4 GiB takes zip64 sizes, and the member after it reads as well. Its
// data is zeros, deflated as one chunk of 1 MiB repeated (each chunk ends at a full flush, so
// that it refers to nothing before it): some 19 MB on disk. Level 1, which readers inflate
// faster than level 9's fewer bytes.
TEST_F(ZipStreamTest, AMemberPastFourGiBTakesZip64Sizes)
{
    if (!HaveReaders())
        GTEST_SKIP() << kNoReaders;
    const std::string zeros(1 << 20, '\0');
    z_stream stream{};
    ASSERT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string chunk(deflateBound(&stream, zeros.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(zeros.size());
    stream.next_out = reinterpret_cast<Bytef*>(&chunk[0]);
    stream.avail_out = static_cast<uInt>(chunk.size());
    ASSERT_EQ(deflate(&stream, Z_FULL_FLUSH), Z_OK);
    chunk.resize(chunk.size() - stream.avail_out);
    deflateEnd(&stream);
    const unsigned long long chunks = 4097; // 4 GiB and 1 MiB
    const unsigned long long size = chunks * zeros.size();
    unsigned long crc = 0;
    for (unsigned long long i = 0; i < chunks; ++i)
        crc = crc32_combine(crc, Crc(zeros), static_cast<z_off_t>(zeros.size()));

    dtnhost::ZipStream zip;
    ASSERT_TRUE(zip.Open(temp.Path(), "Large")) << zip.Error();
    json expected = json::array();
    AddFile(zip, expected, "Large/before.txt", "before", false);
    ASSERT_TRUE(zip.BeginFile("Large/zeros.bin", true, size)) << zip.Error();
    for (unsigned long long i = 0; i < chunks; ++i)
        ASSERT_TRUE(zip.Write(chunk.data(), chunk.size())) << zip.Error();
    ASSERT_TRUE(zip.Write("\x03\x00", 2)); // the last block, empty
    ASSERT_TRUE(zip.EndFile(crc, size)) << zip.Error();
    expected.push_back(
        {{"name", "Large/zeros.bin"}, {"stored", false}, {"size", size}, {"sha256", nullptr}});
    AddFile(zip, expected, "Large/after.txt", "after", true);
    std::string path;
    ASSERT_TRUE(zip.Commit(path)) << zip.Error();
    EXPECT_LT(fs::file_size(path), 32u << 20);
    EXPECT_EQ(UnzipProblems(path), "");
    EXPECT_EQ(PythonProblems(path, expected), "");
}

// The file has no name until it is committed, and takes a free one then: a stream dropped
// before leaves nothing, a second archive of the same name becomes "-2".
TEST_F(ZipStreamTest, OnlyACommittedStreamLeavesAFileNeverReplacingOne)
{
    {
        dtnhost::ZipStream dropped;
        ASSERT_TRUE(dropped.Open(temp.Path(), "Session")) << dropped.Error();
        ASSERT_TRUE(dropped.AddFolder("Session/")) << dropped.Error();
    }
    EXPECT_TRUE(Zips().empty());
    dtntest::WriteFile(temp.Path() + "/Session.zip", "an earlier archive");
    dtnhost::ZipStream zip;
    ASSERT_TRUE(zip.Open(temp.Path(), "Session")) << zip.Error();
    ASSERT_TRUE(zip.AddFolder("Session/")) << zip.Error();
    std::string path;
    ASSERT_TRUE(zip.Commit(path)) << zip.Error();
    EXPECT_EQ(path, temp.Path() + "/Session-2.zip");
    EXPECT_EQ(Zips(), (std::vector<std::string>{"Session-2.zip", "Session.zip"}));
    EXPECT_EQ(dtntest::ReadFile(temp.Path() + "/Session.zip"), "an earlier archive");
    if (HaveReaders())
    {
        EXPECT_EQ(UnzipProblems(path), "");
    }
}

// Calls that would leave a member that reads back wrong are refused, with a reason, and no
// archive is left.
TEST_F(ZipStreamTest, CallsThatWouldBreakTheArchiveAreRefused)
{
    const struct
    {
        const char* what;
        std::function<bool(dtnhost::ZipStream&)> calls;
    } cases[] = {
        {"a stored member shorter than its size",
         [](dtnhost::ZipStream& zip)
         {
             return zip.BeginFile("Session/short.txt", false, 5) && zip.Write("abc", 3) &&
                    zip.EndFile(Crc("abc"), 5);
         }},
        {"data outside a member", [](dtnhost::ZipStream& zip) { return zip.Write("abc", 3); }},
        {"an end outside a member", [](dtnhost::ZipStream& zip) { return zip.EndFile(0, 0); }},
        {"a member inside a member", [](dtnhost::ZipStream& zip)
         { return zip.BeginFile("Session/a.txt", false, 0) && zip.AddFolder("Session/b/"); }},
        {"an empty name", [](dtnhost::ZipStream& zip) { return zip.AddFolder(""); }},
        {"a name longer than a zip holds",
         [](dtnhost::ZipStream& zip) { return zip.AddFolder(std::string(70000, 'n') + "/"); }},
    };
    for (const auto& c : cases)
    {
        {
            dtnhost::ZipStream zip;
            ASSERT_TRUE(zip.Open(temp.Path(), "Session")) << zip.Error();
            EXPECT_FALSE(c.calls(zip)) << c.what;
            EXPECT_NE(zip.Error(), "") << c.what;
        }
        EXPECT_TRUE(Zips().empty()) << c.what;
    }
}

} // namespace
