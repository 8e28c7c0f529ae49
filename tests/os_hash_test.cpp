// SHA-256 digests of the stand-in platform (OSHash.h), from the system's own library on both
// systems: the published test vectors, a digest fed in pieces, and a file's digest.
#include "OSHash.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

const struct
{
    std::string data;
    const char* digest;
} kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    // Two blocks: the padding goes into a block of its own.
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

// Fed whole, byte by byte, or split anywhere: the same digest; HexDigest starts over.
TEST(HashTest, TheDigestOfTheBytesHoweverTheyAreFed)
{
    dtn::os::Sha256 hash;
    for (const auto& v : kVectors)
    {
        SCOPED_TRACE(v.data);
        ASSERT_TRUE(hash.Update(v.data.data(), v.data.size()));
        EXPECT_EQ(hash.HexDigest(), v.digest);
        for (const char byte : v.data)
            ASSERT_TRUE(hash.Update(&byte, 1));
        EXPECT_EQ(hash.HexDigest(), v.digest);
        const std::size_t half = v.data.size() / 2;
        ASSERT_TRUE(hash.Update(v.data.data(), half));
        ASSERT_TRUE(hash.Update(v.data.data() + half, v.data.size() - half));
        EXPECT_EQ(hash.HexDigest(), v.digest);
    }
}

TEST(HashTest, AFilesDigestIsTheOneOfItsBytesAndAMissingFileHasNone)
{
    const dtntest::TempFolder temp;
    for (const auto& v : kVectors)
    {
        const std::string file = temp.Path() + "/data.bin";
        dtntest::WriteFile(file, v.data);
        std::string digest;
        ASSERT_TRUE(dtn::os::Sha256OfFile(file, digest)) << v.data;
        EXPECT_EQ(digest, v.digest) << v.data;
    }
    std::string digest = "unchanged";
    EXPECT_FALSE(dtn::os::Sha256OfFile(temp.Path() + "/missing.bin", digest));
    EXPECT_FALSE(dtn::os::Sha256OfFile(temp.Path(), digest)) << "a folder";
}

} // namespace
