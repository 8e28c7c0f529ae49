// The documents written as they are made: a command's document (DiagnostronSession.json,
// DiagnostronCollection.json, --json) and its page go to their file, the archive or standard
// output piece by piece, from the document's small fields and the listing of the output tree,
// never held whole. Memory grows with the listing, not with the text.
#pragma once

#include "Host.h"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace dtnhost
{

// Where a text goes, through a buffer of a few pages: Emit takes each full buffer.
class TextSink
{
public:
    virtual ~TextSink() = default;
    void Put(const char* iData, std::size_t iSize);
    void Put(const std::string& iText) { Put(iText.data(), iText.size()); }
    // Hands on what is buffered; false once an Emit failed.
    bool Flush();
    bool Ok() const { return _ok; }

protected:
    virtual bool Emit(const char* iData, std::size_t iSize) = 0;

private:
    std::string _buffer;
    bool _ok = true;
};

class StringSink : public TextSink
{
public:
    // What was written, flushed.
    const std::string& Text();

protected:
    bool Emit(const char* iData, std::size_t iSize) override;

private:
    std::string _text;
};

class StreamSink : public TextSink
{
public:
    explicit StreamSink(std::FILE* iOut) : _out(iOut) {}

protected:
    bool Emit(const char* iData, std::size_t iSize) override;

private:
    std::FILE* _out;
};

// A new owner-only file of a folder (dtn::os::NewWholeFile), named only once it is whole.
class WholeFileSink : public TextSink
{
public:
    WholeFileSink();
    ~WholeFileSink() override;
    bool Create(const std::string& iFolder, const std::string& iHint, std::string& oError);
    // Flushes, puts the file on disk and gives it the name, replacing the user's file there.
    bool Replace(const std::string& iName, std::string& oError);

protected:
    bool Emit(const char* iData, std::size_t iSize) override;

private:
    struct State;
    std::unique_ptr<State> _state;
};

// A text as a JSON string, quoted, escaped as nlohmann::json writes it (bytes that are not
// UTF-8 replaced by U+FFFD), appended to oOut.
void AppendJsonString(std::string& oOut, const std::string& iText);

// The 32 bytes of a digest of its 64 hex digits; false when they are not.
bool DigestOfHex(const std::string& iHex, std::array<unsigned char, 32>& oDigest);
// The 64 lower-case hex digits of a digest.
std::string HexOfDigest(const std::array<unsigned char, 32>& iDigest);

// A file of the output tree that was there before the command began.
struct EarlierFile
{
    std::string path;
    unsigned long long size = 0;
    std::chrono::system_clock::time_point modified{};
    bool rewritten = false;
    bool gone = false;
};

// The output tree's part of a document: the listing and the files that were there before.
struct TreePart
{
    const TreeListing* tree = nullptr;
    const std::vector<EarlierFile>* earlier = nullptr;
    // Whether the entries carry their checksums and archive names (the archive's copy).
    bool checksums = false;
};

// The document: the fields of `iHead` (an object) and, when `iTree` is given, "outputTree",
// "earlierFiles" and "treeTotals" made from it, in the order and layout of nlohmann::json's
// dump(2), with a line end. A head that is not an object is written as it is.
void WriteDocument(TextSink& ioOut, const nlohmann::json& iHead, const TreePart* iTree);

// The totals of each part of the tree (each top folder and each folder in it), in the walk's
// order.
struct PartTotals
{
    std::string path;
    unsigned long long files = 0, bytes = 0, filesWritten = 0, bytesWritten = 0;
};
std::vector<PartTotals> TreeTotals(const TreeListing& iTree);

} // namespace dtnhost
