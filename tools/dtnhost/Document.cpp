// The documents written piece by piece; the file they go to is the OS layer's
// (OSWholeFiles.h): no OS call here.
#include "Document.h"

#include "OSFailures.h"
#include "OSWholeFiles.h"

#include "Archive.h"

namespace dtnhost
{

using nlohmann::json;

namespace
{

// Text gathers in a sink's buffer until it reaches this size, then goes to the derived class's
// Emit: a string, a stdio stream or a new file. WriteDocument feeds such a sink through JsonOut,
// which holds one object or head value at a time, and merges the head's keys with lists made from
// the tree listing. A failed write is remembered by the sink instead of stopping the writer, so
// the caller has to ask for the outcome at the end.
constexpr std::size_t kBufferBytes = 64 * 1024;

} // namespace

// The whole piece is appended before the size is checked, so Emit may get more than kBufferBytes
// at once. A failure is not reported here; it shows in Ok() or the next Flush().
void TextSink::Put(const char* iData, std::size_t iSize)
{
    _buffer.append(iData, iSize);
    if (_buffer.size() >= kBufferBytes)
        Flush();
}

bool TextSink::Flush()
{
    // Once an Emit has failed, _ok stays false and Emit is not called again, so nothing is written
    // after a gap.
    if (!_buffer.empty() && _ok)
        _ok = Emit(_buffer.data(), _buffer.size());
    // Cleared after a failure too: later text is dropped rather than piling up in memory.
    _buffer.clear();
    return _ok;
}

// The reference is to the sink's own string. Text put afterwards shows in it only after another
// flush.
const std::string& StringSink::Text()
{
    Flush();
    return _text;
}

bool StringSink::Emit(const char* iData, std::size_t iSize)
{
    _text.append(iData, iSize);
    return true;
}

bool StreamSink::Emit(const char* iData, std::size_t iSize)
{
    // A short write counts as a failure. The stream is neither flushed nor closed here; that stays
    // with its owner.
    return std::fwrite(iData, 1, iSize, _out) == iSize;
}

// Defined here so that the header needs no OS type. The error is kept because Put returns nothing:
// a write may fail long before Replace can report it.
struct WholeFileSink::State
{
    dtn::os::NewWholeFile file;
    std::string folder;
    std::string error;
};

WholeFileSink::WholeFileSink() : _state(std::make_unique<State>()) {}
// Defaulted here, where State is complete, as the unique_ptr needs to delete it.
WholeFileSink::~WholeFileSink() = default;

// Comes before any text is put, since Emit writes to the file made here.
bool WholeFileSink::Create(const std::string& iFolder, const std::string& iHint,
                           std::string& oError)
{
    if (_state->file.Create(iFolder, iHint))
        return true;
    oError = dtn::os::LastFailure();
    return false;
}

bool WholeFileSink::Emit(const char* iData, std::size_t iSize)
{
    if (_state->file.Write(iData, iSize))
        return true;
    // Taken at once, before another OS call can put its own failure in place of this one.
    _state->error = dtn::os::LastFailure();
    return false;
}

bool WholeFileSink::Replace(const std::string& iName, std::string& oError)
{
    // The last partial buffer is written first. If this or an earlier write failed, the name is
    // never given, and the error told is the one Emit kept.
    if (!Flush())
    {
        oError = _state->error;
        return false;
    }
    // The order matters: the name is given only after Sync succeeded, so a file whose contents did
    // not reach the disk does not replace the one there.
    if (_state->file.Sync() && _state->file.Replace(iName))
        return true;
    oError = dtn::os::LastFailure();
    return false;
}

void AppendJsonString(std::string& oOut, const std::string& iText)
{
    // Most names need no escape: written as they are; any other by nlohmann::json itself, so
    // that every document escapes alike.
    bool plain = true;
    for (const char c : iText)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F ||
            c == '"' || c == '\\')
        {
            plain = false;
            break;
        }
    if (plain)
    {
        oOut += '"';
        oOut += iText;
        oOut += '"';
        return;
    }
    // The arguments ask for one line, UTF-8 left unescaped, and invalid bytes replaced; the
    // default handler would throw on them.
    oOut += json(iText).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Both letter cases are accepted. On a bad digit the bytes before it have already been stored, so
// oDigest is meaningful only when true is returned.
bool DigestOfHex(const std::string& iHex, std::array<unsigned char, 32>& oDigest)
{
    if (iHex.size() != 64)
        return false;
    auto value = [](char c) -> int
    {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    for (std::size_t i = 0; i < 32; ++i)
    {
        const int high = value(iHex[2 * i]);
        const int low = value(iHex[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        // For example "a7" gives 10 * 16 + 7 = 167.
        oDigest[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

std::string HexOfDigest(const std::array<unsigned char, 32>& iDigest)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex(64, '0');
    for (std::size_t i = 0; i < 32; ++i)
    {
        hex[2 * i] = kDigits[iDigest[i] >> 4];
        hex[2 * i + 1] = kDigits[iDigest[i] & 15];
    }
    return hex;
}

// One pass over the listing. Each folder at depth 0 or 1 becomes a part, and a file adds to the
// parts open around it, so a top folder's totals include those of its subfolders. Parts are
// remembered by index, as the vector may move when it grows.
std::vector<PartTotals> TreeTotals(const TreeListing& iTree)
{
    std::vector<PartTotals> parts;
    // The parts holding the entry: the open top folder and the open folder in it.
    std::size_t open[2] = {SIZE_MAX, SIZE_MAX};
    ForEachListed(iTree,
                  [&](const ListedEntry& entry, const std::string& path)
                  {
                      // An entry at depth d ends the folders open at d and below: depth 0 closes
                      // both, depth 1 only the inner one, and deeper entries close none.
                      for (std::size_t depth = entry.depth; depth < 2; ++depth)
                          open[depth] = SIZE_MAX;
                      if (entry.isFolder && entry.depth <= 1)
                      {
                          // The index is taken before the push, so it is that of the part about to
                          // be added.
                          open[entry.depth] = parts.size();
                          parts.push_back(PartTotals{path});
                      }
                      if (!entry.isFile)
                          return;
                      // A file at A/B/f counts in both A and A/B, a file at A/f only in A, and a
                      // file at depth 0 in none.
                      for (const std::size_t at : open)
                          if (at != SIZE_MAX)
                          {
                              PartTotals& totals = parts[at];
                              ++totals.files;
                              totals.bytes += entry.size;
                              totals.filesWritten += entry.written ? 1 : 0;
                              totals.bytesWritten += entry.written ? entry.size : 0;
                          }
                  });
    return parts;
}

namespace
{

// The layout of nlohmann::json's dump(2): each level indented by two spaces.
class JsonOut
{
public:
    explicit JsonOut(TextSink& ioOut) : _out(ioOut) {}

    // A value dumped on its own, indented to `iLevel`.
    void Value(const json& iValue, int iLevel)
    {
        // Line breaks within strings are dumped escaped, so each raw one found below belongs to
        // the layout and can be followed by the extra indent. At level 1, a member that dump
        // indents by 2 spaces ends up at 4.
        const std::string text = iValue.dump(2, ' ', false, json::error_handler_t::replace);
        const std::string indent(static_cast<std::size_t>(2 * iLevel), ' ');
        std::size_t from = 0;
        for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from))
        {
            _line.append(text, from, at + 1 - from);
            _line += indent;
            from = at + 1;
        }
        _line.append(text, from, std::string::npos);
    }

    // "key": at `iLevel`, after a comma unless first.
    void Key(const std::string& iKey, int iLevel, bool& ioFirst)
    {
        // The first member follows the opening brace directly; each later one first ends the
        // member before it with a comma.
        _line += ioFirst ? "\n" : ",\n";
        ioFirst = false;
        _line.append(static_cast<std::size_t>(2 * iLevel), ' ');
        AppendJsonString(_line, iKey);
        _line += ": ";
    }

    void String(const char* iKey, const std::string& iValue, int iLevel, bool& ioFirst)
    {
        Key(iKey, iLevel, ioFirst);
        AppendJsonString(_line, iValue);
    }
    void Number(const char* iKey, unsigned long long iValue, int iLevel, bool& ioFirst)
    {
        Key(iKey, iLevel, ioFirst);
        _line += std::to_string(iValue);
    }
    void Bool(const char* iKey, bool iValue, int iLevel, bool& ioFirst)
    {
        Key(iKey, iLevel, ioFirst);
        _line += iValue ? "true" : "false";
    }
    // Goes out unescaped, so it is for punctuation and layout; texts go through String or Key.
    void Raw(const char* iText) { _line += iText; }
    void Raw(const std::string& iText) { _line += iText; }
    void Indent(int iLevel) { _line.append(static_cast<std::size_t>(2 * iLevel), ' '); }

    // What was made so far, to the sink.
    void Pass()
    {
        _out.Put(_line);
        _line.clear();
    }

private:
    TextSink& _out;
    std::string _line;
};

// A list of objects at the second level, one after the other as they are written: `iEach` calls
// the function it is given once for each object, with a function that writes the object's
// members.
template <typename Each> void ObjectsOf(JsonOut& ioOut, bool iEmpty, Each iEach)
{
    if (iEmpty)
    {
        // An empty array has no line breaks in dump(2), so it needs its own case.
        ioOut.Raw("[]");
        return;
    }
    ioOut.Raw("[");
    bool firstEntry = true;
    iEach(
        [&](const auto& iFields)
        {
            ioOut.Raw(firstEntry ? "\n" : ",\n");
            firstEntry = false;
            ioOut.Indent(2);
            ioOut.Raw("{");
            bool first = true;
            // The callback must write at least one member, because dump(2) would lay out an empty
            // object as {} on one line.
            iFields(first);
            ioOut.Raw("\n");
            ioOut.Indent(2);
            ioOut.Raw("}");
            // Handing over after each object keeps the pending text to about one entry, however
            // long the list.
            ioOut.Pass();
        });
    ioOut.Raw("\n");
    ioOut.Indent(1);
    ioOut.Raw("]");
}

// The same of the items of a vector: `iFields` writes the members of one.
template <typename Item, typename Fields>
void ObjectList(JsonOut& ioOut, const std::vector<Item>& iItems, Fields iFields)
{
    ObjectsOf(ioOut, iItems.empty(),
              [&](const auto& iObject)
              {
                  for (const Item& item : iItems)
                      iObject([&](bool& first) { iFields(item, first); });
              });
}

// The members of one entry of the output tree, in the order of the keys' names, as
// nlohmann::json writes them.
void TreeEntryFields(JsonOut& ioOut, const TreePart& iTree, const ListedEntry& entry,
                     const std::string& path, bool& first)
{
    // Only files carry archive details, and only when the part asks for them. A folder's entry
    // comes down to depth, folder and path.
    const bool checksums = iTree.checksums && entry.isFile;
    if (checksums)
    {
        const std::string member = ArchiveMemberName(path);
        // Written only when it differs, so a reader takes a missing archiveName to mean the member
        // is named as the path.
        if (member != path)
            ioOut.String("archiveName", member, 3, first);
    }
    // The sorted order is kept by hand from here on: a new member has to be placed by its name,
    // not appended at the end.
    ioOut.Number("depth", entry.depth, 3, first);
    if (entry.isFile)
        ioOut.Bool("earlier", entry.earlier, 3, first);
    ioOut.Bool("folder", entry.isFolder, 3, first);
    if (checksums && entry.masked)
        ioOut.Bool("masked", true, 3, first);
    if (entry.isFile)
        ioOut.String("modified", FormatFileTime(entry.modified), 3, first);
    if (!entry.isFile && !entry.isFolder)
        ioOut.Bool("other", true, 3, first);
    ioOut.String("path", path, 3, first);
    if (checksums && entry.hasSha256)
        ioOut.String("sha256", HexOfDigest(entry.sha256), 3, first);
    if (entry.isFile)
        ioOut.Number("size", entry.size, 3, first);
    if (checksums && entry.masked)
        ioOut.Number("storedSize", entry.storedSize, 3, first);
    if (entry.isFile)
        ioOut.Bool("writtenThisSession", entry.written, 3, first);
}

void OutputTree(JsonOut& ioOut, const TreePart& iTree)
{
    // The listing is dereferenced without a check, so a TreePart given to WriteDocument must have
    // its tree set.
    ObjectsOf(ioOut, iTree.tree->empty(),
              [&](const auto& iObject)
              {
                  ForEachListed(*iTree.tree,
                                [&](const ListedEntry& entry, const std::string& path) {
                                    iObject([&](bool& first)
                                            { TreeEntryFields(ioOut, iTree, entry, path, first); });
                                });
              });
}

void EarlierFiles(JsonOut& ioOut, const std::vector<EarlierFile>& iEarlier)
{
    ObjectList(ioOut, iEarlier,
               [&](const EarlierFile& file, bool& first)
               {
                   // Present only when true, unlike rewrittenThisSession, which is written for
                   // each file.
                   if (file.gone)
                       ioOut.Bool("gone", true, 3, first);
                   ioOut.String("modified", FormatFileTime(file.modified), 3, first);
                   ioOut.String("path", file.path, 3, first);
                   ioOut.Bool("rewrittenThisSession", file.rewritten, 3, first);
                   ioOut.Number("size", file.size, 3, first);
               });
}

// Written as it goes, as the entries are: a json value of its own would allocate again when
// destroyed, which a failed allocation unwinding through here cannot afford.
void Totals(JsonOut& ioOut, const TreeListing& iTree)
{
    // The vector of totals is a temporary that lives until ObjectList returns, long enough for the
    // references the callbacks hold.
    ObjectList(ioOut, TreeTotals(iTree),
               [&](const PartTotals& part, bool& first)
               {
                   ioOut.Number("bytes", part.bytes, 3, first);
                   ioOut.Number("bytesWrittenThisSession", part.bytesWritten, 3, first);
                   ioOut.Number("files", part.files, 3, first);
                   ioOut.Number("filesWrittenThisSession", part.filesWritten, 3, first);
                   ioOut.String("path", part.path, 3, first);
               });
}

} // namespace

// A merge of two sorted key sequences: the head's and the three streamed ones. No result is
// returned; the caller learns of a failed write from the sink's Ok().
void WriteDocument(TextSink& ioOut, const json& iHead, const TreePart* iTree)
{
    JsonOut out(ioOut);
    // An empty head without a tree goes this way too, so that it comes out as {} rather than as
    // braces on two lines.
    if (!iHead.is_object() || (iHead.empty() && iTree == nullptr))
    {
        out.Value(iHead, 0);
        out.Raw("\n");
        out.Pass();
        ioOut.Flush();
        return;
    }
    // The streamed keys among the head's, in the order of their names.
    static const std::vector<EarlierFile> kNone;
    // Must stay sorted, and in step with the branches on `next` below.
    const char* const streamed[] = {"earlierFiles", "outputTree", "treeTotals"};
    std::size_t next = 0;
    bool first = true;
    out.Raw("{");
    auto streamTo = [&](const std::string* iBefore)
    {
        // Writes the streamed keys that sort before the given head key, or all that remain when it
        // is null. With head keys "command" and "result", nothing precedes "command",
        // "earlierFiles" and "outputTree" go before "result", and "treeTotals" comes at the end.
        while (iTree != nullptr && next < 3 && (iBefore == nullptr || *iBefore > streamed[next]))
        {
            out.Key(streamed[next], 1, first);
            if (next == 0)
                EarlierFiles(out, iTree->earlier != nullptr ? *iTree->earlier : kNone);
            else if (next == 1)
                OutputTree(out, *iTree);
            else
                Totals(out, *iTree->tree);
            out.Pass();
            ++next;
        }
    };
    // A json object keeps its keys sorted, which the merge relies on.
    for (const auto& [key, value] : iHead.items())
    {
        const std::string name = key;
        // The comparison is strict, so a head key equal to a streamed one does not trigger it
        // here; the head's value is skipped below and the streamed one is written by a later call.
        streamTo(&name);
        // A streamed key in the head gives way to the streamed one.
        if (iTree != nullptr &&
            (name == "earlierFiles" || name == "outputTree" || name == "treeTotals"))
            continue;
        out.Key(name, 1, first);
        out.Value(value, 1);
        out.Pass();
    }
    // Streamed keys that sort after the last head key, or all three when the head is empty.
    streamTo(nullptr);
    out.Raw("\n}\n");
    out.Pass();
    // Without this the tail shorter than a full buffer would stay in the sink.
    ioOut.Flush();
}

} // namespace dtnhost
