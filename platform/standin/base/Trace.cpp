// The trace facility: lines kept in memory and, when asked, written to a file or stderr.
#include "Trace.h"

#include "ControlEscapes.h"

#include "OSEnvironment.h"
#include "OSFiles.h"
#include "ZALDTNDebugTool.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace dtn::trace
{
namespace
{

// Keeps a long session's memory bounded; the file gets every line.
constexpr size_t kMaxKeptLines = 200000;

struct Sink
{
    std::mutex mutex;
    std::vector<Line> lines;
    std::FILE* file = nullptr;
    bool ownsFile = false;
    size_t lost = 0;
};

// A program that does not set the trace's file itself (a consumer of the installed library)
// names it in DTN_TRACE: a file, appended to, or "-" for standard error.
Sink* NewSink()
{
    Sink* sink = new Sink;
    std::string target;
    if (dtn::os::GetVariable("DTN_TRACE", target) && !target.empty())
    {
        if (target == "-")
            sink->file = stderr;
        else
        {
            sink->file = dtn::os::OpenFileForAppend(target);
            sink->ownsFile = sink->file != nullptr;
            if (sink->file == nullptr)
                std::fprintf(stderr, "DTN_TRACE: cannot write the trace to %s: %s\n",
                             target.c_str(), dtn::os::LastReason().c_str());
        }
    }
    return sink;
}

Sink& TheSink()
{
    static Sink* sink = NewSink(); // never destroyed: traces may come from late static clean-up
    return *sink;
}

const char* KindName(Kind kind)
{
    switch (kind)
    {
    case Kind::In:
        return "in";
    case Kind::Out:
        return "out";
    case Kind::Info:
        return "info";
    case Kind::Warning:
        return "warning";
    case Kind::Error:
        return "error";
    }
    return "info";
}

// The UTF-8 text whole: a NUL inside (a message of the parallel process may hold one) is kept,
// so that what follows it still shows (escaped) on the line.
std::string WholeText(const VEMUnicodeString& text)
{
    const std::u16string& units = text.GetUTF16();
    std::string out;
    for (size_t from = 0;;)
    {
        const size_t nul = units.find(u'\0', from);
        out += VEMUnicodeString::FromUTF16(units.substr(from, nul - from)).ConvertToChar();
        if (nul == std::u16string::npos)
            return out;
        out.push_back('\0');
        from = nul + 1;
    }
}

unsigned ThreadNumber()
{
    static std::atomic<unsigned> last{0};
    thread_local const unsigned number = ++last;
    return number;
}

void Write(Kind kind, const VEMUnicodeString& text, bool hasResult, HRESULT result)
{
    Line line;
    line.kind = kind;
    line.text = WholeText(text);
    line.hasResult = hasResult;
    line.result = result;
    line.time = std::chrono::system_clock::now();
    line.thread = ThreadNumber();
    const std::string formatted =
        FormatTime(line.time) + " t" + std::to_string(line.thread) + " " + line.Format() + "\n";
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> lock(sink.mutex);
    if (sink.lines.size() < kMaxKeptLines)
        sink.lines.push_back(std::move(line));
    if (sink.file != nullptr)
    {
        // A line that did not reach the file is counted, for the program to report.
        const bool written =
            std::fwrite(formatted.data(), 1, formatted.size(), sink.file) == formatted.size();
        if (std::fflush(sink.file) != 0 || !written)
        {
            ++sink.lost;
            std::clearerr(sink.file);
        }
    }
}

} // namespace

// "YYYY-MM-DDThh:mm:ss.mmmZ", in UTC, computed from the clock alone (the C library's
// broken-down time functions differ between systems).
std::string FormatTime(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const long long millis = duration_cast<milliseconds>(time.time_since_epoch()).count();
    long long days = millis / 86400000;
    long long rest = millis % 86400000;
    if (rest < 0)
    {
        rest += 86400000;
        --days;
    }
    // The civil date of a day count since 1970-01-01.
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long dayOfEra = z - era * 146097;
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    // Room for every field at its widest, so that no compiler sees a possible truncation.
    char text[160];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", year,
                  month, day, rest / 3600000, rest / 60000 % 60, rest / 1000 % 60, rest % 1000);
    return text;
}

std::string Line::Format() const
{
    std::string out = "[";
    out += KindName(kind);
    out += "] ";
    // A text from outside (a message of the parallel process) must not forge further lines:
    // control characters are written escaped (a tab, which forges nothing, is kept).
    dtn::text::ControlEscapes escapes;
    escapes.keepTab = true;
    out += dtn::text::ShowControls(text, escapes);
    if (hasResult)
    {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
        out += " -> ";
        out += code;
    }
    return out;
}

std::vector<Line> Lines()
{
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> lock(sink.mutex);
    return sink.lines;
}

void Clear()
{
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> lock(sink.mutex);
    sink.lines.clear();
}

bool WriteTo(const std::string& iPath, std::string& oReason)
{
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> lock(sink.mutex);
    if (sink.ownsFile && sink.file != nullptr)
        std::fclose(sink.file);
    sink.file = nullptr;
    sink.ownsFile = false;
    sink.lost = 0;
    if (iPath.empty())
        return true;
    if (iPath == "-")
    {
        sink.file = stderr;
        return true;
    }
    // Binary: each line's end is written as given, never turned into a second "\r\n".
    sink.file = dtn::os::OpenFileForAppend(iPath);
    sink.ownsFile = sink.file != nullptr;
    if (sink.file == nullptr)
        oReason = dtn::os::LastReason();
    return sink.file != nullptr;
}

bool WriteTo(const std::string& iPath)
{
    std::string reason;
    return WriteTo(iPath, reason);
}

size_t LostLines()
{
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> lock(sink.mutex);
    return sink.lost;
}

} // namespace dtn::trace

void ZALDbgIn(const VEMUnicodeString& iText)
{
    dtn::trace::Write(dtn::trace::Kind::In, iText, false, 0);
}

void ZALDbgOut(const VEMUnicodeString& iText)
{
    dtn::trace::Write(dtn::trace::Kind::Out, iText, false, 0);
}

void ZALDbgOutWithHRESULT(const VEMUnicodeString& iText, HRESULT iResult)
{
    dtn::trace::Write(dtn::trace::Kind::Out, iText, true, iResult);
}

void ZALDbgDump(const VEMUnicodeString& iText)
{
    dtn::trace::Write(dtn::trace::Kind::Info, iText, false, 0);
}

void ZALDbgDumpWarning(const VEMUnicodeString& iText)
{
    dtn::trace::Write(dtn::trace::Kind::Warning, iText, false, 0);
}

void ZALDbgDumpError(const VEMUnicodeString& iText)
{
    dtn::trace::Write(dtn::trace::Kind::Error, iText, false, 0);
}
