// The session archive: what goes in, under which names. Writing the zip file is WholeFiles'.
#include "Archive.h"

#include "Document.h"
#include "Page.h"
#include "Report.h"
#include "Secrets.h"
#include "WholeFiles.h"

#include "ControlEscapes.h"
#include "OSCopyPool.h"
#include "OSFiles.h"
#include "OSHash.h"
#include "OSMemory.h"
#include "StandInRecords.h"
#include "Trace.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace dtnhost
{
namespace
{

using nlohmann::json;

std::string NativeFile(const std::string& iTempFolder, const std::string& iRelative)
{
    return (std::filesystem::u8path(iTempFolder) / std::filesystem::u8path(iRelative)).u8string();
}

// The largest file of the output tree read to be masked; the largest trace.
constexpr std::size_t kMaxMaskedTreeFile = 1024 * 1024;
constexpr std::size_t kMaxMaskedTrace = 256 * 1024 * 1024;

// For a file of the tree the library writes secrets into: its content with them masked, true
// when one was (or when it cannot be read whole: then it holds the mask alone, as nothing of it
// may go out unread).
bool MaskedContent(const std::string& iTempFolder, const std::string& iRelative,
                   std::string& oMasked)
{
    if (!MayHoldSecrets(iRelative))
        return false;
    std::string text;
    if (!dtn::os::ReadRegularFile(NativeFile(iTempFolder, iRelative), kMaxMaskedTreeFile, text))
    {
        oMasked = kMask;
        return true;
    }
    bool masked = false;
    oMasked = MaskSecrets(text, SecretValues(), masked);
    return masked;
}

} // namespace

struct CopyRecords::Shared
{
    std::mutex lock;
    KnownFiles files;
    bool open = true;
};

CopyRecords::CopyRecords() : _shared(std::make_shared<Shared>())
{
    const std::shared_ptr<Shared> shared = _shared;
    dtn::standin::SetCopiedFileSink(
        [shared](const std::string& path, unsigned long long size,
                 std::chrono::system_clock::time_point modified, const std::string& sha256)
        {
            // A record without a time (Windows) would only stand in the listing's way.
            if (modified == std::chrono::system_clock::time_point())
                return;
            // By folder: a record costs its name and its facts, not its full path.
            const std::size_t slash = path.rfind(dtn::os::NativePath("/").front());
            if (slash == std::string::npos)
                return;
            KnownFile file;
            file.name = path.substr(slash + 1);
            file.size = size;
            file.modified = modified;
            file.hasSha256 = DigestOfHex(sha256, file.sha256);
            std::lock_guard<std::mutex> guard(shared->lock);
            if (shared->open)
                shared->files[path.substr(0, slash)].push_back(std::move(file));
        });
    dtn::standin::SetRenamedEntrySink(
        [shared](const std::string& from, const std::string& to)
        {
            std::lock_guard<std::mutex> guard(shared->lock);
            if (shared->open)
                FollowRename(shared->files, from, to);
        });
}

void CopyRecords::Stop()
{
    dtn::standin::SetCopiedFileSink(nullptr);
    dtn::standin::SetRenamedEntrySink(nullptr);
}

KnownFiles CopyRecords::Take()
{
    std::lock_guard<std::mutex> guard(_shared->lock);
    _shared->open = false;
    KnownFiles files = std::move(_shared->files);
    dtn::os::SortKnownFiles(files);
    return files;
}

void FollowRename(KnownFiles& ioCopied, const std::string& iFrom, const std::string& iTo)
{
    const char separator = dtn::os::NativePath("/").front();
    // The folder itself and the folders below it: their records move with their keys.
    std::vector<std::pair<std::string, KnownFolder>> moved;
    for (auto at = ioCopied.lower_bound(iFrom);
         at != ioCopied.end() && at->first.compare(0, iFrom.size(), iFrom) == 0;)
    {
        if (at->first.size() == iFrom.size() || at->first[iFrom.size()] == separator)
        {
            moved.emplace_back(iTo + at->first.substr(iFrom.size()), std::move(at->second));
            at = ioCopied.erase(at);
        }
        else
            ++at;
    }
    for (auto& [folder, files] : moved)
    {
        KnownFolder& into = ioCopied[folder];
        for (KnownFile& file : files)
            into.push_back(std::move(file));
    }
    // A file renamed itself: its record, in its folder's, takes the new name.
    const std::size_t fromSlash = iFrom.rfind(separator);
    const std::size_t toSlash = iTo.rfind(separator);
    if (fromSlash == std::string::npos || toSlash == std::string::npos)
        return;
    const auto folder = ioCopied.find(iFrom.substr(0, fromSlash));
    if (folder == ioCopied.end())
        return;
    const std::string name = iFrom.substr(fromSlash + 1);
    for (auto file = folder->second.begin(); file != folder->second.end(); ++file)
        if (file->name == name)
        {
            KnownFile known = std::move(*file);
            folder->second.erase(file);
            known.name = iTo.substr(toSlash + 1);
            ioCopied[iTo.substr(0, toSlash)].push_back(std::move(known));
            break;
        }
}

namespace
{

// The bytes of ASCII a member name escapes.
bool EscapedAscii(unsigned char iByte)
{
    switch (iByte)
    {
    case '%':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
    case 0x7F:
        return true;
    default:
        return iByte < 0x20;
    }
}

} // namespace

std::string ArchiveMemberName(const std::string& iPath)
{
    // Most names are plain ASCII, taken as they are.
    bool plain = true;
    for (const char c : iPath)
        plain = plain && static_cast<unsigned char>(c) < 0x80 &&
                !EscapedAscii(static_cast<unsigned char>(c));
    if (plain)
        return iPath;
    std::string name;
    for (std::size_t i = 0; i < iPath.size();)
    {
        const unsigned char c = static_cast<unsigned char>(iPath[i]);
        char32_t code = 0;
        const std::size_t length = dtn::text::DecodeUtf8(iPath, i, code);
        const bool escape = length == 0 || EscapedAscii(c);
        if (escape)
        {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            name += hex;
            ++i;
            continue;
        }
        name.append(iPath, i, length);
        i += length;
    }
    return name;
}

std::string ArchiveBaseName(std::chrono::system_clock::time_point iTime)
{
    // "2026-12-24T15:23:01.123Z" without its separators and milliseconds: a name every file
    // system takes.
    std::string name = "DiagnostronSession-";
    for (const char c : dtn::trace::FormatTime(iTime))
    {
        if (c == '.')
            break;
        if (c != '-' && c != ':')
            name += c;
    }
    // The loop stops at the point, before the final "Z", so it is put back here. Times within the
    // same second give the same name.
    return name + "Z";
}

void AddChecksums(TreeListing& ioTree, const std::string& iTempFolder)
{
    ForEachListed(ioTree,
                  [&](ListedEntry& entry, const std::string& path)
                  {
                      if (!entry.isFile)
                          return;
                      std::string masked;
                      if (MaskedContent(iTempFolder, path, masked))
                      {
                          // Stored masked: the checksum and the stored size are those of the member
                          // as the archive holds it, never the copy's record of the file as
                          // written.
                          dtn::os::Sha256 digest;
                          digest.Update(masked.data(), masked.size());
                          entry.hasSha256 = DigestOfHex(digest.HexDigest(), entry.sha256);
                          entry.storedSize = masked.size();
                          entry.masked = true;
                          return;
                      }
                      if (entry.hasSha256)
                          return;
                      std::string hex;
                      if (dtn::os::Sha256OfFile(NativeFile(iTempFolder, path), hex))
                          entry.hasSha256 = DigestOfHex(hex, entry.sha256);
                  });
}

namespace
{

// Members are read and compressed in pieces of this size, each piece a job of the pool: a large
// file is compressed on every worker, and what waits to be written stays a few pieces.
constexpr std::size_t kPieceBytes = 512 * 1024;
// Pieces waiting or being compressed, per worker.
constexpr std::size_t kPiecesPerWorker = 4;

// Formats that are compressed already: stored as they are, never deflated again.
bool IsCompressedFormat(const std::string& iName)
{
    static const char* const kExtensions[] = {"zip",  "gz",  "tgz", "bz2", "xz",   "zst",  "7z",
                                              "rar",  "jar", "cab", "jpg", "jpeg", "png",  "gif",
                                              "webp", "mp3", "mp4", "mkv", "docx", "xlsx", "pptx"};
    const std::size_t dot = iName.rfind('.');
    if (dot == std::string::npos || iName.find('/', dot) != std::string::npos)
        return false;
    std::string extension = iName.substr(dot + 1);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* known : kExtensions)
        if (extension == known)
            return true;
    return false;
}

// One piece of a member, ready to be written: raw deflate, or the bytes themselves.
struct Piece
{
    std::vector<unsigned char> bytes;
    unsigned long crc = 0;  // of the uncompressed bytes
    std::size_t length = 0; // uncompressed
    bool deflated = false;
    std::string error; // set when the piece could not be made
};

// What a thread needs to make pieces, made on its first piece and kept for the next ones: its
// two compressors and a scratch buffer. Owned by the writer, one for each thread that packs (the
// pool's workers, and the writer's own thread, where jobs run when the pool has no worker or no
// memory to queue them), never a thread_local object with a destructor: glibc registers such an
// object on the thread's first use and aborts the process when that registration finds no
// memory.
struct PackState
{
    z_stream large{};
    z_stream little{};
    bool largeReady = false;
    bool littleReady = false;
    std::vector<unsigned char> scratch; // what deflate writes; the probe of a later piece
    PackState() = default;
    PackState(const PackState&) = delete;
    PackState& operator=(const PackState&) = delete;
    ~PackState()
    {
        if (largeReady)
            deflateEnd(&large);
        if (littleReady)
            deflateEnd(&little);
    }
};

// Deflates `iLength` bytes into oOut with the thread's compressor, reset for each use, ending the
// stream (iFinish) or on a byte boundary (a sync flush), so that pieces deflated one by one
// follow each other as one stream. False when zlib failed.
bool Deflate(PackState& ioState, const unsigned char* iData, std::size_t iLength, bool iFinish,
             std::vector<unsigned char>& oOut)
{
    // Each reset clears the compressor's hash table: a small table for small inputs, so that
    // a small file does not pay for clearing a large one.
    const bool small = iLength <= 16 * 1024;
    z_stream& stream = small ? ioState.little : ioState.large;
    bool& ready = small ? ioState.littleReady : ioState.largeReady;
    const int started =
        ready ? deflateReset(&stream)
              : deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, small ? 4 : 8, Z_DEFAULT_STRATEGY);
    if (started != Z_OK)
        return false;
    ready = true;
    oOut.resize(deflateBound(&stream, static_cast<uLong>(iLength)) + 64);
    stream.next_in = const_cast<unsigned char*>(iData);
    stream.avail_in = static_cast<uInt>(iLength);
    stream.next_out = oOut.data();
    stream.avail_out = static_cast<uInt>(oOut.size());
    const int done = deflate(&stream, iFinish ? Z_FINISH : Z_SYNC_FLUSH);
    if (done != (iFinish ? Z_STREAM_END : Z_OK) || stream.avail_in != 0)
        return false;
    oOut.resize(oOut.size() - stream.avail_out);
    return true;
}

// Deflating pays when it saves at least a tenth.
bool Pays(std::size_t iDeflated, std::size_t iLength)
{
    return iDeflated * 10 <= iLength * 9;
}

// What decides whether a member is deflated: its first bytes. Every piece of a member looks at
// the same bytes, so that all of them agree without waiting for each other.
constexpr std::size_t kProbeBytes = 4 * 1024;

// Whether bytes look compressed already (or random): their order-0 entropy is near 8 bits a
// byte, where deflate saves nothing; text is near 5, program files near 6. Measured in one pass
// over at most kProbeBytes, a fraction of what deflating them would cost (level 1 deflates
// random bytes at some 50 MB/s). Below 512 bytes the estimate says little: such bytes are
// deflated and judged by the result.
bool LooksCompressed(const unsigned char* iData, std::size_t iLength)
{
    if (iLength < 512)
        return false;
    unsigned counts[256] = {};
    for (std::size_t i = 0; i < iLength; ++i)
        ++counts[iData[i]];
    double bits = 0;
    for (const unsigned count : counts)
        if (count > 0)
        {
            const double p = static_cast<double>(count) / static_cast<double>(iLength);
            bits -= p * std::log2(p);
        }
    return bits >= 7.5;
}

// Where a member's bytes come from: a file read from its open folder, or a text held whole.
struct Source
{
    dtn::os::OpenFolder folder;
    std::string name;                        // in the folder
    std::string base;                        // the folder `shown` is relative to, if any
    std::string shown;                       // the file's path, for messages
    std::shared_ptr<const std::string> data; // the member's bytes, when held

    // The file's native path, for a message.
    std::string Shown() const { return base.empty() ? shown : NativeFile(base, shown); }
};

// The file at a full path beside the tree (the manifest, the page), read from its folder.
Source SourceAt(const std::string& iFile)
{
    const std::size_t slash = iFile.find_last_of("/\\");
    Source source;
    source.folder =
        dtn::os::OpenFolder::AtPath(slash == std::string::npos ? "." : iFile.substr(0, slash));
    source.name = slash == std::string::npos ? iFile : iFile.substr(slash + 1);
    source.shown = iFile;
    return source;
}

// Reads `iLength` bytes at `iOffset` of the member's source into oBytes.
bool ReadPart(const Source& iSource, unsigned long long iOffset, std::size_t iLength,
              std::vector<unsigned char>& oBytes)
{
    const std::string* const iData = iSource.data.get();
    oBytes.resize(iLength);
    if (iData != nullptr)
    {
        std::copy(iData->begin() + static_cast<std::ptrdiff_t>(iOffset),
                  iData->begin() + static_cast<std::ptrdiff_t>(iOffset + iLength), oBytes.begin());
        return true;
    }
    if (iLength == 0)
        return true;
    return iSource.folder.ReadFile(iSource.name, iOffset, iLength, oBytes);
}

// Makes the piece [iOffset, iOffset + iLength) of a member of iSize bytes: deflated at the fast
// level 1 unless iDeflate is false or the member's first bytes do not compress; a member of one
// piece is also stored when deflating the whole of it does not pay. The bytes are read into the
// piece itself: a stored piece is written from there, a deflated one trades its buffer with the
// scratch buffer, so that no piece is copied once more. Throws std::bad_alloc (caught by the
// writer's job).
void Pack(PackState& ioState, const Source& iSource, unsigned long long iSize,
          unsigned long long iOffset, std::size_t iLength, bool iDeflate, Piece& oPiece)
{
    oPiece.length = iLength;
    if (!ReadPart(iSource, iOffset, iLength, oPiece.bytes))
    {
        oPiece.error = "cannot read " + iSource.Shown() + " as listed";
        return;
    }
    const unsigned char* const raw = oPiece.bytes.data();
    oPiece.crc = crc32(0, nullptr, 0);
    for (std::size_t at = 0; at < iLength;)
    {
        const uInt part = static_cast<uInt>(std::min<std::size_t>(iLength - at, 1u << 30));
        oPiece.crc = crc32(oPiece.crc, raw + at, part);
        at += part;
    }
    const bool whole = iOffset == 0 && iLength == iSize;
    const bool last = iOffset + iLength == iSize;
    bool deflate = iDeflate;
    if (deflate)
    {
        const std::size_t probe =
            static_cast<std::size_t>(std::min<unsigned long long>(kProbeBytes, iSize));
        if (iOffset != 0 && !ReadPart(iSource, 0, probe, ioState.scratch))
        {
            oPiece.error = "cannot read " + iSource.Shown() + " as listed";
            return;
        }
        deflate = !LooksCompressed(iOffset != 0 ? ioState.scratch.data() : raw, probe);
    }
    oPiece.deflated = false;
    if (!deflate)
        return;
    if (!Deflate(ioState, raw, iLength, last, ioState.scratch))
    {
        oPiece.error = "cannot compress " + iSource.Shown();
        return;
    }
    oPiece.deflated = !whole || Pays(ioState.scratch.size(), iLength);
    if (oPiece.deflated)
        oPiece.bytes.swap(ioState.scratch);
}

// Runs steps one after the other, in the order given, on a thread of its own, so that the
// thread that hands them on goes on meanwhile; at most kPending, holding at most kPendingBytes,
// wait, so that what they hold stays bounded. Without a thread (none could be started) each step
// runs at once.
class SerialSteps
{
public:
    SerialSteps()
    {
        try
        {
            _thread = std::thread([this] { RunSteps(); });
            _threaded = true;
        }
        catch (...)
        {
            // No thread: the steps run on the caller's.
        }
    }

    ~SerialSteps() { Finish(); }
    SerialSteps(const SerialSteps&) = delete;
    SerialSteps& operator=(const SerialSteps&) = delete;

    // Queues the step, which holds `iBytes`; waits while the queue is full. Throws std::bad_alloc.
    void Run(std::function<void()> iStep, std::size_t iBytes)
    {
        if (!_threaded)
            return iStep();
        std::unique_lock<std::mutex> lock(_lock);
        _room.wait(lock,
                   [this] {
                       return _steps.empty() ||
                              (_steps.size() < kPending && _pendingBytes < kPendingBytes);
                   });
        _steps.push_back({std::move(iStep), iBytes});
        _pendingBytes += iBytes;
        const bool wake = _idle;
        lock.unlock();
        if (wake)
            _work.notify_one();
    }

    // Runs what is queued, then ends the thread. False when a step threw (it ran out of memory).
    bool Finish()
    {
        if (!_threaded)
            return !_threw;
        {
            std::lock_guard<std::mutex> guard(_lock);
            _stopping = true;
        }
        _work.notify_one();
        _thread.join();
        _threaded = false;
        return !_threw;
    }

private:
    static constexpr std::size_t kPending = 256;
    static constexpr std::size_t kPendingBytes = 1024 * 1024;

    void RunSteps()
    {
        std::unique_lock<std::mutex> lock(_lock);
        for (;;)
        {
            _idle = true;
            _work.wait(lock, [this] { return !_steps.empty() || _stopping; });
            _idle = false;
            if (_steps.empty())
                return;
            Step step = std::move(_steps.front());
            _steps.pop_front();
            lock.unlock();
            bool threw = false;
            try
            {
                step.run();
            }
            catch (...)
            {
                threw = true; // no memory on the way: the steps' work is not whole
            }
            step.run = nullptr;
            lock.lock();
            _threw = _threw || threw;
            // What the step held is let go only now.
            _pendingBytes -= step.bytes;
            _room.notify_one();
        }
    }

    std::mutex _lock;
    std::condition_variable _work; // a step was queued, or the steps end
    std::condition_variable _room; // a step was taken
    struct Step
    {
        std::function<void()> run;
        std::size_t bytes;
    };
    std::deque<Step> _steps;
    std::size_t _pendingBytes = 0; // held by the steps queued or running
    bool _idle = false;
    bool _stopping = false;
    bool _threw = false;
    bool _threaded = false;
    std::thread _thread;
};

// Writes the members into the stream in the order given, their pieces compressed on the copy
// pool's workers and written, as their turn comes, on a thread of the stream's own: the caller's
// thread only reads the tree and hands the pieces on.
class MemberWriter
{
public:
    explicit MemberWriter(ZipStream& ioZip)
        : _zip(ioZip), _id(NextWriterId()), _workers(dtn::os::DefaultCopyWorkers()),
          _states(new (std::nothrow) PackState[_workers + 1]),
          _pool(_workers, nullptr, nullptr, kPiecesPerWorker)
    {
        if (!_states)
            Fail("no memory to compress the archive");
    }

    void Folder(const std::string& iName)
    {
        Gather(
            [this, iName](dtn::os::CopyPool::Output& output)
            {
                output.Then(
                    [this, iName]
                    {
                        Write(
                            [this, iName]
                            {
                                if (Ok() && !_zip.AddFolder(iName))
                                    Fail(_zip.Error());
                            },
                            0);
                    });
                return true;
            },
            0);
    }

    // A member from its source, of the size listed.
    void File(const std::string& iName, const Source& iSource, unsigned long long iSize)
    {
        const auto member = std::make_shared<Member>(Member{iName, iSize});
        const auto source = std::make_shared<const Source>(iSource);
        const bool deflate = !IsCompressedFormat(iName);
        const unsigned long long pieces = iSize == 0 ? 1 : (iSize + kPieceBytes - 1) / kPieceBytes;
        for (unsigned long long k = 0; k < pieces && Ok(); ++k)
        {
            const unsigned long long offset = k * kPieceBytes;
            const std::size_t length =
                static_cast<std::size_t>(std::min<unsigned long long>(kPieceBytes, iSize - offset));
            const bool last = k + 1 == pieces;
            Gather(
                [this, member, source, iSize, offset, length, deflate,
                 last](dtn::os::CopyPool::Output& output)
                {
                    PackState* const state = ThreadState();
                    if (state == nullptr)
                        return false;
                    auto piece = std::make_shared<Piece>();
                    Pack(*state, *source, iSize, offset, length, deflate, *piece);
                    output.Then(
                        [this, member, piece, offset, last]
                        {
                            Write([this, member, piece, offset, last]
                                  { Put(*member, *piece, offset == 0, last); },
                                  piece->bytes.size());
                        });
                    return true;
                },
                length);
        }
    }

    // Waits for every piece to be written; false and why when one failed.
    bool Finish(std::string& oError)
    {
        Hand();
        // A job that ran out of memory left its members unwritten: the archive is not whole.
        const bool packed = _pool.Finish();
        const bool written = _writes.Finish();
        if (!packed || !written)
            Fail("no memory to compress the archive");
        std::lock_guard<std::mutex> guard(_lock);
        oError = _error;
        return _ok;
    }

private:
    struct Member
    {
        std::string name;
        unsigned long long size;
        unsigned long crc = 0;
    };
    // False when the task could not be done (no memory): the archive is then not whole.
    using Task = std::function<bool(dtn::os::CopyPool::Output& output)>;

    // Which writer a thread's state belongs to, so that a thread that packs for one writer after
    // another (the caller's) never takes the state of a writer that is gone.
    static unsigned long long NextWriterId()
    {
        static std::atomic<unsigned long long> last{0};
        return ++last;
    }

    // The calling thread's state, claimed on its first piece; null when every state is taken
    // (never: there is one for each worker and one for the writer's thread).
    PackState* ThreadState()
    {
        // Trivially destructible: nothing registered at the thread's end.
        struct Claim
        {
            unsigned long long writer;
            PackState* state;
        };
        thread_local Claim tClaim{0, nullptr};
        if (tClaim.writer == _id)
            return tClaim.state;
        const unsigned index = _claimed.fetch_add(1);
        if (!_states || index > _workers)
            return nullptr;
        tClaim = {_id, &_states[index]};
        return tClaim.state;
    }

    // Small members and folders go to the pool a few at a time, in one job: a job a member
    // would cost the pool a hand-over and a wake-up for every small file.
    static constexpr std::size_t kTasksPerJob = 32;
    static constexpr std::size_t kBytesPerJob = 256 * 1024;

    void Gather(Task iTask, std::size_t iBytes)
    {
        if (_gathered + iBytes > kBytesPerJob)
            Hand();
        _tasks.push_back(std::move(iTask));
        _gathered += iBytes;
        if (_tasks.size() == kTasksPerJob || _gathered >= kBytesPerJob)
            Hand();
    }

    // The tasks gathered, to the pool as one job.
    void Hand()
    {
        if (_tasks.empty())
            return;
        auto tasks = std::make_shared<std::vector<Task>>(std::move(_tasks));
        _tasks.clear();
        _gathered = 0;
        _pool.Add(
            [tasks](dtn::os::CopyPool::Output& output)
            {
                try
                {
                    for (const Task& task : *tasks)
                        if (!task(output))
                            return false;
                    return true;
                }
                catch (...)
                {
                    // No memory for a piece: the pool counts the job as failed.
                    return false;
                }
            });
    }

    // Runs the write on the stream's thread, in its turn.
    void Write(std::function<void()> iWrite, std::size_t iBytes)
    {
        try
        {
            _writes.Run(std::move(iWrite), iBytes);
        }
        catch (...)
        {
            Fail("no memory to write the archive");
        }
    }

    // On the stream's thread.
    void Put(Member& ioMember, const Piece& iPiece, bool iFirst, bool iLast)
    {
        if (!Ok())
            return;
        if (!iPiece.error.empty())
            return Fail(iPiece.error);
        if (iFirst && !_zip.BeginFile(ioMember.name, iPiece.deflated, ioMember.size))
            return Fail(_zip.Error());
        if (!_zip.Write(iPiece.bytes.data(), iPiece.bytes.size()))
            return Fail(_zip.Error());
        ioMember.crc =
            iFirst ? iPiece.crc
                   : crc32_combine(ioMember.crc, iPiece.crc, static_cast<z_off_t>(iPiece.length));
        if (iLast && !_zip.EndFile(ioMember.crc, ioMember.size))
            Fail(_zip.Error());
    }

    bool Ok()
    {
        std::lock_guard<std::mutex> guard(_lock);
        return _ok;
    }

    // The first failure is the one told.
    void Fail(const std::string& iWhy)
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (_ok)
        {
            try
            {
                _error = iWhy;
            }
            catch (...)
            {
                _error.clear(); // no memory for the reason: the failure stands without it
            }
        }
        _ok = false;
    }

    ZipStream& _zip;
    const unsigned long long _id;
    const unsigned _workers;
    std::unique_ptr<PackState[]> _states; // one for each thread that packs; outlive the workers
    std::atomic<unsigned> _claimed{0};
    std::vector<Task> _tasks; // gathered for the next job
    std::size_t _gathered = 0;
    std::mutex _lock; // _ok and _error, set on any thread
    bool _ok = true;
    std::string _error;
    SerialSteps _writes;     // before the pool: the pool's steps hand writes to it
    dtn::os::CopyPool _pool; // last: its workers end before the rest goes
};

// The size of a file beside the tree (the manifest, the page, the trace), as it is now.
unsigned long long CurrentSize(const std::string& iFile, bool& oOk)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(std::filesystem::u8path(iFile), error);
    oOk = !error;
    return error ? 0 : static_cast<unsigned long long>(size);
}

} // namespace

namespace
{

// A member written as it is made, deflated on the caller's thread: the document and the page,
// which are never held whole. Used once the pool's members are all written.
class MemberSink : public TextSink
{
public:
    MemberSink(ZipStream& ioZip) : _zip(ioZip) {}
    ~MemberSink() override
    {
        if (_ready)
            deflateEnd(&_stream);
    }

    bool Begin(const std::string& iName, unsigned long long iSizeHint)
    {
        _ready = deflateInit2(&_stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        if (!_ready)
            return Fail("cannot compress " + iName);
        _crc = crc32(0, nullptr, 0);
        return _zip.BeginFile(iName, true, iSizeHint) || Fail(_zip.Error());
    }

    // Ends the member; false and why.
    bool End(std::string& oError)
    {
        if (!Flush() || !Deflate(nullptr, 0, Z_FINISH) || !_zip.EndFile(_crc, _size))
        {
            oError = _error.empty() ? _zip.Error() : _error;
            return false;
        }
        return true;
    }

protected:
    bool Emit(const char* iData, std::size_t iSize) override
    {
        _crc = crc32(_crc, reinterpret_cast<const Bytef*>(iData), static_cast<uInt>(iSize));
        _size += iSize;
        return Deflate(iData, iSize, Z_NO_FLUSH);
    }

private:
    bool Deflate(const char* iData, std::size_t iSize, int iFlush)
    {
        _stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(iData));
        _stream.avail_in = static_cast<uInt>(iSize);
        unsigned char out[64 * 1024];
        int done = Z_OK;
        do
        {
            _stream.next_out = out;
            _stream.avail_out = sizeof out;
            done = deflate(&_stream, iFlush);
            if (done == Z_STREAM_ERROR)
                return Fail("cannot compress a member");
            const std::size_t made = sizeof out - _stream.avail_out;
            if (made > 0 && !_zip.Write(out, made))
                return Fail(_zip.Error());
        } while (_stream.avail_out == 0 || (iFlush == Z_FINISH && done != Z_STREAM_END));
        return true;
    }

    bool Fail(const std::string& iWhy)
    {
        if (_error.empty())
            _error = iWhy;
        return false;
    }

    ZipStream& _zip;
    z_stream _stream{};
    bool _ready = false;
    unsigned long _crc = 0;
    unsigned long long _size = 0;
    std::string _error;
};

} // namespace

namespace
{

// The archive lets go of the listing in runs of this many entries.
constexpr std::size_t kEntriesPerRelease = 4096;

// The document and the page made as they go into the archive, never held whole.
bool StreamMember(ZipStream& ioZip, const std::string& iName,
                  const std::function<void(TextSink&)>& iWrite, std::size_t iEntries,
                  std::string& oError)
{
    MemberSink member(ioZip);
    // Far from the 4 GiB at which a member needs zip64 fields: a few hundred bytes a file.
    const unsigned long long sizeHint = 1024ull * (iEntries + 1024);
    if (!member.Begin(iName, sizeHint))
    {
        member.End(oError);
        return false;
    }
    iWrite(member);
    return member.End(oError);
}

} // namespace

bool WriteSessionArchive(const json& iHead, const ArchiveContent& iContent, TreeListing& ioTree,
                         bool iConsume, const std::string& iTempFolder,
                         std::chrono::system_clock::time_point iTime, std::string& oPath,
                         std::string& oError)
{
    const std::string base = ArchiveBaseName(iTime);
    const std::string top = base + "/";
    ZipStream zip;
    if (!zip.Open(iTempFolder, base))
    {
        oError = zip.Error();
        return false;
    }
    // The top folder too, so that unpacking makes it owner-only like the others; then the
    // members made here, before the pool's.
    if (!zip.AddFolder(top))
    {
        oError = zip.Error();
        return false;
    }
    if ((iContent.writeDocument && !StreamMember(zip, top + iContent.documentName,
                                                 iContent.writeDocument, ioTree.size(), oError)) ||
        (iContent.writePage &&
         !StreamMember(zip, top + iContent.pageName, iContent.writePage, ioTree.size(), oError)))
        return false;
    MemberWriter writer(zip);
    // A text held for the writer until the archive is done.
    auto text = [&](const std::string& iName, std::string iText)
    {
        Source source;
        source.data = std::make_shared<const std::string>(std::move(iText));
        writer.File(iName, source, source.data->size());
    };
    // A file beside the tree.
    auto beside = [&](const std::string& iName, const std::string& iFile)
    {
        if (iFile.empty())
            return true;
        bool found = false;
        const unsigned long long size = CurrentSize(iFile, found);
        if (found)
            writer.File(top + iName, SourceAt(iFile), size);
        return found;
    };
    bool ok = (iContent.writeDocument || beside(iContent.documentName, iContent.manifestFile)) &&
              (iContent.writePage || beside(iContent.pageName, iContent.pageFile));
    if (ok && !iContent.traceFile.empty())
    {
        // The library traces the security context by contract: the trace is stored masked.
        std::string trace;
        if (!dtn::os::ReadRegularFile(iContent.traceFile, kMaxMaskedTrace, trace))
        {
            std::string reason = dtn::os::LastReason();
            writer.Finish(reason);
            oError = "cannot read the trace " + iContent.traceFile + ": " + reason;
            return false;
        }
        bool masked = false;
        text(top + "DiagnostronTrace.txt", MaskSecrets(trace, SecretValues(), masked));
    }
    // A collection left running when the host was asked to end still renames its files and
    // folders into place: its tree is in the document, not in the archive.
    const bool treeStill = !(iHead.is_object() && iHead.contains("interruption") &&
                             iHead["interruption"].is_object() &&
                             iHead["interruption"].value("collectedWhole", true) == false);
    // The listing in its order, each entry with its path; let go of as it goes into the archive
    // when `iConsume`, so that the archive's directory takes the room the listing leaves.
    std::vector<std::size_t> ends;
    std::string path;
    std::size_t at = 0;
    HeldPath held(iTempFolder);
    while (ok && treeStill && at < ioTree.size())
    {
        const ListedEntry& entry = ioTree[at];
        if (ends.size() > entry.depth)
            ends.resize(entry.depth);
        path.resize(ends.empty() ? 0 : ends.back());
        if (!ends.empty())
            path += '/';
        path += entry.name;
        if (entry.isFolder)
        {
            ends.push_back(path.size());
            held.Enter(entry.depth, entry.name);
        }
        // Only files whose content was read: the checksum in the document vouches for it.
        if (entry.isFolder || (entry.isFile && entry.hasSha256))
        {
            const std::string name = top + ArchiveMemberName(path);
            std::string masked;
            if (entry.isFolder)
                writer.Folder(name + "/");
            else if (entry.masked && MaskedContent(iTempFolder, path, masked))
                text(name, std::move(masked));
            else
            {
                Source source;
                source.folder = held.Folder(entry.depth);
                source.name = entry.name;
                source.base = iTempFolder;
                source.shown = path;
                writer.File(name, source, entry.size);
            }
        }
        if (++at == kEntriesPerRelease && iConsume)
        {
            // The archive's directory grows on its writing thread: the pages the listing lets
            // go of go back to the system, where that thread can have them.
            ioTree.erase(ioTree.begin(), ioTree.begin() + static_cast<std::ptrdiff_t>(at));
            dtn::os::ReturnFreedMemory();
            at = 0;
        }
    }
    if (iConsume)
        ioTree.clear();
    std::string error;
    if (!writer.Finish(error) || !ok)
    {
        oError = ok ? error : "cannot read a file beside the tree";
        return false;
    }
    if (!zip.Commit(oPath))
    {
        oError = zip.Error();
        return false;
    }
    return true;
}

namespace
{

// The archive step of a command: "session archive: ..." printed, false and why on a failure.
bool ArchiveStep(const json& iHead, ArchiveContent& ioContent, TreeListing& ioTree, bool iConsume,
                 const std::string& iTempFolder, const std::string& iTraceTarget, bool iArchive,
                 std::string& oProblem)
{
    std::string reason;
    if (!iArchive)
    {
        std::printf("session archive: off (--no-archive)\n");
        return true;
    }
    ioContent.traceFile = iTraceTarget == "-" ? "" : iTraceTarget;
    std::string path;
    if (!WriteSessionArchive(iHead, ioContent, ioTree, iConsume, iTempFolder,
                             std::chrono::system_clock::now(), path, reason))
    {
        oProblem = "session archive not written: " + reason;
        std::printf("session archive: NOT written: %s\n", Printable(reason).c_str());
        return false;
    }
    std::printf("session archive: %s\n", Printable(path).c_str());
    return true;
}

} // namespace

bool WritePageAndArchive(const json& iHead, TreeListing& ioTree,
                         const std::vector<EarlierFile>& iEarlier, bool iConsume,
                         const std::string& iManifestFile, const std::string& iTempFolder,
                         const std::string& iTraceTarget, bool iArchive, std::string& oProblem)
{
    oProblem.clear();
    const std::string pageFile = iTempFolder + "/" + kPageName;
    TreePart tree;
    tree.tree = &ioTree;
    tree.earlier = &iEarlier;
    tree.checksums = true;
    std::string reason;
    WholeFileSink page;
    bool pageWritten = page.Create(iTempFolder, "page.html", reason);
    if (pageWritten)
    {
        WriteSessionPage(page, iHead, tree);
        pageWritten = page.Replace(kPageName, reason);
    }
    std::printf("session page: %s%s\n", Printable(pageFile).c_str(),
                pageWritten ? "" : (" (NOT written: " + Printable(reason) + ")").c_str());
    if (!pageWritten)
        oProblem = "session page not written: " + reason;
    ArchiveContent content;
    content.manifestFile = iManifestFile;
    content.pageFile = pageWritten ? pageFile : "";
    // A page that could not be written beside the tree is still made for the archive.
    if (!pageWritten)
        content.writePage = [&](TextSink& out) { WriteSessionPage(out, iHead, tree); };
    std::string archiveProblem;
    const bool archived = ArchiveStep(iHead, content, ioTree, iConsume, iTempFolder, iTraceTarget,
                                      iArchive, archiveProblem);
    if (!archived)
        oProblem += (oProblem.empty() ? "" : "; ") + archiveProblem;
    return pageWritten && archived;
}

bool WriteCollectionArchive(const json& iHead, TreeListing& ioTree,
                            const std::vector<EarlierFile>& iEarlier, bool iConsume,
                            const std::string& iTempFolder, const std::string& iTraceTarget,
                            bool iArchive, std::string& oProblem)
{
    oProblem.clear();
    ArchiveContent content;
    // Without an archive the checksums and the page would only be thrown away.
    if (!iArchive)
        return ArchiveStep(iHead, content, ioTree, false, iTempFolder, iTraceTarget, iArchive,
                           oProblem);
    AddChecksums(ioTree, iTempFolder);
    TreePart tree;
    tree.tree = &ioTree;
    tree.earlier = &iEarlier;
    tree.checksums = true;
    content.documentName = "DiagnostronCollection.json";
    content.pageName = "DiagnostronCollection.html";
    content.writeDocument = [&](TextSink& out) { WriteDocument(out, iHead, &tree); };
    content.writePage = [&](TextSink& out) { WriteCollectionPage(out, iHead, tree); };
    return ArchiveStep(iHead, content, ioTree, iConsume, iTempFolder, iTraceTarget, iArchive,
                       oProblem);
}

} // namespace dtnhost
