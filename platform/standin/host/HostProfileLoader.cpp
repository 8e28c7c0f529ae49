// Loads the host profile (TOML). An unknown table or key, a value of the wrong type and a bad
// result code are refused with a message naming the file, the line and the key.
//
// The parser never sees a text it mishandles: a text that is not UTF-8, holds a control
// character (a NUL among them) or a non-ASCII character outside a string or a comment is refused
// before parsing (all of them invalid TOML anyway); the parser's assertions and its unreachable
// points are reached by such texts only. Its assertions, when compiled in, fail as a refusal
// rather than abort.
#include <stdexcept>
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#define TOML_ASSERT(expr) ((expr) ? static_cast<void>(0) : dtn::ProfileParserDefect())
namespace dtn
{
// The message on one line, whatever the file's name holds.
std::string OneLine(std::string message)
{
    for (char& c : message)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return message;
}

[[noreturn]] void ProfileParserDefect();
} // namespace dtn
#include <toml++/toml.h>

#include "ControlEscapes.h"
#include "HostProfile.h"
#include "OSFiles.h"
#include "OSSystemCalls.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

namespace dtn
{
namespace
{

// Reads one key's value into the profile; false when the value has the wrong type.
using Reader = std::function<bool(const toml::node&, std::string& oExpected)>;
using TableSchema = std::map<std::string, Reader>;

// A value of exactly the type T, into a T or an optional T.
template <typename T, typename Target> Reader Exact(Target& target, const char* expected)
{
    return [&target, expected](const toml::node& node, std::string& oExpected)
    {
        oExpected = expected;
        const auto value = node.value_exact<T>();
        if (!value)
            return false;
        target = *value;
        return true;
    };
}

Reader String(std::string& target)
{
    return Exact<std::string>(target, "a string");
}

Reader String(std::optional<std::string>& target)
{
    return Exact<std::string>(target, "a string");
}

Reader Boolean(bool& target)
{
    return Exact<bool>(target, "a boolean");
}

// A 32-bit integer; a size or a limit (least 0) is never negative.
bool ToInt(const toml::node& node, int& oValue, int64_t least = INT32_MIN)
{
    const auto value = node.value_exact<int64_t>();
    if (!value || *value < least || *value > INT32_MAX)
        return false;
    oValue = static_cast<int>(*value);
    return true;
}

Reader Integer(int& target)
{
    return [&target](const toml::node& node, std::string& oExpected)
    {
        oExpected = "a 32-bit integer";
        return ToInt(node, target);
    };
}

// A size or a limit: a 32-bit integer of 0 or more.
Reader Size(std::optional<int>& target)
{
    return [&target](const toml::node& node, std::string& oExpected)
    {
        oExpected = "a 32-bit integer of 0 or more";
        int value = 0;
        if (!ToInt(node, value, 0))
            return false;
        target = value;
        return true;
    };
}

// An integer from 1 to 64: a number of threads.
Reader ThreadCount(std::optional<int>& target)
{
    return [&target](const toml::node& node, std::string& oExpected)
    {
        oExpected = "an integer from 1 to 64";
        int value = 0;
        if (!ToInt(node, value) || value < 1 || value > 64)
            return false;
        target = value;
        return true;
    };
}

// A size, or a non-empty array of them: the first into `first`, an array whole into `all`.
Reader SizeOrSizes(std::optional<int>& first, std::vector<int>& all)
{
    return [&first, &all](const toml::node& node, std::string& oExpected)
    {
        oExpected = "a 32-bit integer of 0 or more, or a non-empty array of them";
        int value = 0;
        if (ToInt(node, value, 0))
        {
            first = value;
            all.clear();
            return true;
        }
        const toml::array* array = node.as_array();
        if (array == nullptr || array->empty())
            return false;
        std::vector<int> values;
        for (const toml::node& item : *array)
        {
            if (!ToInt(item, value, 0))
                return false;
            values.push_back(value);
        }
        first = values.front();
        all = values;
        return true;
    };
}

Reader Strings(std::vector<std::string>& target)
{
    return [&target](const toml::node& node, std::string& oExpected)
    {
        oExpected = "an array of strings";
        const toml::array* array = node.as_array();
        if (array == nullptr)
            return false;
        std::vector<std::string> values;
        for (const toml::node& item : *array)
        {
            const auto value = item.value_exact<std::string>();
            if (!value)
                return false;
            values.push_back(*value);
        }
        target = values;
        return true;
    };
}

Reader Strings(std::optional<std::vector<std::string>>& target)
{
    return [&target](const toml::node& node, std::string& oExpected)
    {
        std::vector<std::string> values;
        if (!Strings(values)(node, oExpected))
            return false;
        target = values;
        return true;
    };
}

Reader StringTable(std::map<std::string, std::string>& target)
{
    return [&target](const toml::node& node, std::string& oExpected)
    {
        oExpected = "a table of strings";
        const toml::table* table = node.as_table();
        if (table == nullptr)
            return false;
        for (const auto& [key, value] : *table)
        {
            const auto text = value.value_exact<std::string>();
            if (!text)
                return false;
            target[std::string(key.str())] = *text;
        }
        return true;
    };
}

Reader DialogAnswer(HostProfile::Dialogs::Answer& target)
{
    return [&target](const toml::node& node, std::string& oExpected)
    {
        oExpected = "\"auto\" or \"prompt\"";
        const auto value = node.value_exact<std::string>();
        if (!value)
            return false;
        if (*value == "auto")
            target = HostProfile::Dialogs::Answer::Auto;
        else if (*value == "prompt")
            target = HostProfile::Dialogs::Answer::Prompt;
        else
            return false;
        return true;
    };
}

bool ParseResultCode(const toml::node& node, HRESULT& oCode)
{
    if (const auto number = node.value_exact<int64_t>())
    {
        if (*number < INT32_MIN || *number > static_cast<int64_t>(UINT32_MAX))
            return false;
        oCode = static_cast<HRESULT>(static_cast<uint32_t>(*number));
        return true;
    }
    const auto text = node.value_exact<std::string>();
    if (!text)
        return false;
    // The codes by name that the documentation uses.
    static const struct
    {
        const char* name;
        uint32_t code;
    } kNamed[] = {{"S_OK", 0},
                  {"S_FALSE", 1},
                  {"E_FAIL", 0x80004005u},
                  {"E_UNEXPECTED", 0x8000FFFFu},
                  {"E_ACCESSDENIED", 0x80070005u},
                  {"E_OUTOFMEMORY", 0x8007000Eu}};
    const auto named = std::find_if(std::begin(kNamed), std::end(kNamed),
                                    [&](const auto& entry) { return *text == entry.name; });
    if (named != std::end(kNamed))
        oCode = static_cast<HRESULT>(named->code);
    else
    {
        // A number written as text, decimal or 0x-hexadecimal.
        char* end = nullptr;
        const long long value = std::strtoll(text->c_str(), &end, 0);
        if (text->empty() || *end != '\0' || value < INT32_MIN ||
            value > static_cast<long long>(UINT32_MAX))
            return false;
        oCode = static_cast<HRESULT>(static_cast<uint32_t>(value));
    }
    return true;
}

class Loader
{
public:
    Loader(const std::string& name, HostProfile& profile) : _name(name), _profile(profile) {}

    bool Load(const toml::table& root)
    {
        HostProfile& p = _profile;
        std::map<std::string, TableSchema> tables;
        tables["support"] = {
            {"temp_folder", String(p.support.temp_folder)},
            {"temp_folder_unknown", Boolean(p.support.temp_folder_unknown)},
            {"batch_mode", Boolean(p.support.batch_mode)},
            {"remaining_space_on_disk",
             SizeOrSizes(p.support.remaining_space_on_disk, p.support.remaining_space_readings)},
            {"copy_workers", ThreadCount(p.support.copy_workers)}};
        tables["options"] = {
            {"client_execution_traces", Boolean(p.options.client_execution_traces)},
            {"connection_parameters", Boolean(p.options.connection_parameters)},
            {"client_software", Boolean(p.options.client_software)},
            {"client_settings", Boolean(p.options.client_settings)}};
        tables["configuration"] = {
            {"installation_folder", String(p.configuration.installation_folder)},
            {"environment_name", String(p.configuration.environment_name)},
            {"limit_space_on_disk_before_stop",
             Size(p.configuration.limit_space_on_disk_before_stop)},
            {"dump_model", Boolean(p.configuration.dump_model)},
            {"dump_model_with_attributes", Boolean(p.configuration.dump_model_with_attributes)},
            {"custom_configuration_file", String(p.configuration.custom_configuration_file)}};
        tables["connection"] = {};
        tables["cookies"] = {{"session", Boolean(p.cookies.session)},
                             {"session_without_text", Boolean(p.cookies.session_without_text)},
                             {"jar", String(p.cookies.jar)}};
        tables["logon"] = {{"ticket", String(p.logon.ticket)}};
        tables["level"] = {};
        tables["commands"] = {{"registered", Strings(p.commands.registered)},
                              {"not_starting", Strings(p.commands.not_starting)}};
        tables["frame"] = {};
        tables["dialogs"] = {{"answer", DialogAnswer(p.dialogs.answer)}};
        tables["model"] = {{"root", String(p.model.root)},
                           {"objects", Strings(p.model.objects)},
                           {"attributes", StringTable(p.model.attributes)}};

        // Tables whose presence itself means something get their record first.
        if (root.contains("connection") && root.get("connection")->is_table())
        {
            p.connection = HostProfile::Connection();
            HostProfile::Connection& c = *p.connection;
            tables["connection"] = {{"user", String(c.user)},
                                    {"security_context", String(c.security_context)},
                                    {"server_name", String(c.server_name)},
                                    {"protocol", String(c.protocol)},
                                    {"port", String(c.port)},
                                    {"uri", String(c.uri)},
                                    {"tenant", String(c.tenant)},
                                    {"type", String(c.type)}};
        }
        if (root.contains("level") && root.get("level")->is_table())
        {
            p.level = HostProfile::Level();
            HostProfile::Level& l = *p.level;
            tables["level"] = {{"version", Integer(l.version)},
                               {"release", Integer(l.release)},
                               {"service_pack", Integer(l.service_pack)},
                               {"build_date", String(l.build_date)}};
        }
        if (root.contains("frame") && root.get("frame")->is_table())
        {
            p.frame = HostProfile::Frame();
            tables["frame"] = {{"main_window", Boolean(p.frame->main_window)}};
        }

        for (const auto& [key, node] : root)
        {
            const std::string table(key.str());
            if (table == "environment")
            {
                if (!ReadEnvironment(key, node))
                    return false;
                continue;
            }
            if (table == "results")
            {
                if (!ReadResults(key, node))
                    return false;
                continue;
            }
            const auto schema = tables.find(table);
            if (schema == tables.end())
                return Fail(key.source().begin.line, table, "unknown table");
            const toml::table* entries = node.as_table();
            if (entries == nullptr)
                return Fail(key.source().begin.line, table, "must be a table");
            for (const auto& [entryKey, value] : *entries)
            {
                const std::string name = table + "." + std::string(entryKey.str());
                const auto reader = schema->second.find(std::string(entryKey.str()));
                if (reader == schema->second.end())
                    return Fail(entryKey.source().begin.line, name, "unknown key");
                std::string expected;
                if (!reader->second(value, expected))
                    return Fail(value.source().begin.line, name, "must be " + expected);
            }
        }
        return true;
    }

    const std::string& Error() const { return _error; }

private:
    bool ReadEnvironment(const toml::key& key, const toml::node& node)
    {
        const toml::table* entries = node.as_table();
        if (entries == nullptr)
            return Fail(key.source().begin.line, "environment", "must be a table");
        for (const auto& [name, value] : *entries)
        {
            const std::string variable(name.str());
            const std::string full = "environment." + variable;
            const auto text = value.value_exact<std::string>();
            if (!text)
                return Fail(value.source().begin.line, full, "must be a string");
            // setenv refuses such a name, and a NUL would silently cut the value.
            if (variable.empty() ||
                variable.find_first_of(std::string("=\0", 2)) != std::string::npos)
                return Fail(name.source().begin.line, full,
                            "not a valid environment variable name");
            if (text->find('\0') != std::string::npos)
                return Fail(value.source().begin.line, full, "a value may not hold a NUL");
            _profile.environment[variable] = *text;
        }
        return true;
    }

    // Operation = code forces every call; "Operation#N" = code, or Operation = { N = code },
    // the Nth call alone.
    bool ReadResults(const toml::key& key, const toml::node& node)
    {
        const toml::table* entries = node.as_table();
        if (entries == nullptr)
            return Fail(key.source().begin.line, "results", "must be a table");
        const std::vector<std::string>& known = ForcibleOperations();
        const std::vector<std::string> calls = os::SystemCallNames();
        for (const auto& [name, value] : *entries)
        {
            const std::string entry(name.str());
            const std::string full = "results." + entry;
            const size_t mark = entry.find('#');
            const std::string operation = entry.substr(0, mark);
            if (std::find(known.begin(), known.end(), operation) == known.end() &&
                std::find(calls.begin(), calls.end(), operation) == calls.end())
                return Fail(name.source().begin.line, full, "unknown operation");
            const toml::table* calls = value.as_table();
            if (calls != nullptr && mark == std::string::npos)
            {
                for (const auto& [number, code] : *calls)
                {
                    const std::string call(number.str());
                    if (!CallNumber(call))
                        return Fail(number.source().begin.line, full + "." + call, kBadCall);
                    if (!ReadResult(code, full + "." + call, operation + "#" + call))
                        return false;
                }
            }
            else if (mark != std::string::npos && !CallNumber(entry.substr(mark + 1)))
                return Fail(name.source().begin.line, full, kBadCall);
            else if (!ReadResult(value, full, entry))
                return false;
        }
        return true;
    }

    static constexpr const char* kBadCall =
        "the call number must be a whole number from 1 to 999999";

    // A call number: 1 to 999999, in decimal without a sign or a leading zero.
    static bool CallNumber(const std::string& text)
    {
        return !text.empty() && text.size() <= 6 && text[0] != '0' &&
               text.find_first_not_of("0123456789") == std::string::npos;
    }

    bool ReadResult(const toml::node& value, const std::string& full, const std::string& forced)
    {
        HRESULT code = 0;
        if (!ParseResultCode(value, code))
            return Fail(value.source().begin.line, full,
                        "bad result code (S_OK, S_FALSE, E_FAIL, E_UNEXPECTED, E_ACCESSDENIED, "
                        "E_OUTOFMEMORY or a number)");
        _profile.results[forced] = code;
        return true;
    }

    // The key as a refusal line quotes it: at most kQuotedBytes of it (cut before a UTF-8
    // sequence), then "\u2026", so that one line names even a key of a megabyte.
    static std::string Quoted(const std::string& key)
    {
        constexpr std::size_t kQuotedBytes = 80;
        if (key.size() <= kQuotedBytes)
            return key;
        std::size_t end = kQuotedBytes;
        while (end > 0 && (static_cast<unsigned char>(key[end]) & 0xC0) == 0x80)
            --end;
        return key.substr(0, end) + "\xE2\x80\xA6";
    }

    bool Fail(uint32_t line, const std::string& key, const std::string& what)
    {
        std::ostringstream message;
        message << _name << ":" << line << ": " << Quoted(key) << ": " << what;
        _error = message.str();
        return false;
    }

    std::string _name;
    HostProfile& _profile;
    std::string _error;
};

bool LoadCheckedText(const std::string& text, const std::string& name, const std::string& folder,
                     HostProfile& oProfile, std::string& oError);

// The largest profile read.
constexpr size_t kMaxProfileBytes = 1024 * 1024;

// Reads the profile: a regular file (not a folder, a device or a FIFO, which is opened without
// waiting for a writer) of at most kMaxProfileBytes.
bool ReadProfileFile(const std::string& path, std::string& oText, std::string& oError)
{
    if (dtn::os::ReadRegularFile(path, kMaxProfileBytes, oText))
        return true;
    oError = path + ":0: cannot read the profile file: " + dtn::os::LastReason();
    return false;
}

// The line (from 1) of the byte at `at`.
uint32_t LineOf(const std::string& text, size_t at)
{
    return 1 + static_cast<uint32_t>(std::count(text.begin(), text.begin() + at, '\n'));
}

// The offset of the first byte that does not start a valid UTF-8 sequence (overlong forms,
// surrogates and values above U+10FFFF are not valid); npos when the text is valid.
size_t FirstInvalidUTF8(const std::string& text)
{
    char32_t code = 0;
    for (size_t i = 0; i < text.size();)
    {
        const size_t length = dtn::text::DecodeUtf8(text, i, code);
        if (length == 0)
            return i;
        i += length;
    }
    return std::string::npos;
}

// The code points the parser's whitespace test mishandles (it reaches an unreachable point for
// them): those of the 0x3FA-wide blocks from U+00A0 to U+FEFF that its table leaves out.
bool ParserMishandles(char32_t code)
{
    if (code < 0xA0 || code > 0xFEFF)
        return false;
    const uint64_t block = (static_cast<uint64_t>(code) - 0xA0) / 0x3FA;
    return ((1ull << block) & 0x7FFFFFFFFFFFF75Eull) == 0;
}

// The code point of the valid UTF-8 sequence at text[i], and its length.
char32_t DecodeAt(const std::string& text, size_t i, size_t& oLength)
{
    char32_t code = 0;
    oLength = dtn::text::DecodeUtf8(text, i, code);
    return code;
}

// The parser builds a table per part of a dotted key or a table header, nested, and walks and
// frees them recursively: a key of a few hundred thousand parts (well under the size cap) would
// overflow the stack. So the plain text (outside strings and comments) is followed far enough to
// bound them: the parts of a key or a header, and the nesting of arrays and inline tables.
constexpr size_t kMaxKeyParts = 64;
constexpr size_t kMaxValueNesting = 64;

class KeyDepth
{
public:
    // Takes a character of the plain text; false (oWhat: why) when a bound is passed.
    // lineStart: only blanks came before it on its line.
    bool Take(char c, bool lineStart, const char*& oWhat)
    {
        switch (c)
        {
        case '[':
            if (_open.empty() && _inKey && lineStart)
                _header = true;
            else if (!_header && !_inKey)
                return Open('[', oWhat);
            break;
        case ']':
            if (_header && _open.empty())
                _header = _inKey = false;
            else if (!_open.empty() && _open.back() == '[')
                _open.pop_back();
            break;
        case '{':
            if (!_inKey)
            {
                if (!Open('{', oWhat))
                    return false;
                _inKey = true;
                _dots = 0;
            }
            break;
        case '}':
            if (!_open.empty() && _open.back() == '{')
            {
                _open.pop_back();
                _inKey = false;
            }
            break;
        case '=':
            if (_inKey && !_header)
                _inKey = false;
            break;
        case ',':
            if (!_open.empty() && _open.back() == '{')
            {
                _inKey = true;
                _dots = 0;
            }
            break;
        case '.':
            if (_inKey && ++_dots >= kMaxKeyParts)
            {
                oWhat = _header ? "a table header of more than 64 parts"
                                : "a dotted key of more than 64 parts";
                return false;
            }
            break;
        default:
            break;
        }
        return true;
    }

    // A newline outside a string: a comment or an unterminated string ends with it too.
    void NewLine()
    {
        if (_open.empty())
            Statement();
    }

private:
    void Statement()
    {
        _header = false;
        _inKey = true;
        _dots = 0;
    }

    bool Open(char c, const char*& oWhat)
    {
        if (_open.size() >= kMaxValueNesting)
        {
            oWhat = "values nested more than 64 deep";
            return false;
        }
        _open.push_back(c);
        return true;
    }

    bool _header = false; // in a [table] or [[array]] header
    bool _inKey = true;   // before the "=" of a key, or in a header
    size_t _dots = 0;     // the dots of the key or header so far
    std::string _open;    // the arrays and inline tables open around the value
};

// The text the parser is given: what it mishandles never reaches it. Such a character inside a
// "..." string is written as its \uXXXX escape (the same value), inside a comment as '?' (a
// comment says nothing); anywhere else, as a control character or text that is not UTF-8, the
// profile is refused (oBad: where, oWhat: what). All of that is invalid TOML anyway, except the
// characters written in a literal string, which a "..." string can carry instead.
bool GuardText(const std::string& text, std::string& oGuarded, size_t& oBad, std::string& oWhat)
{
    oBad = FirstInvalidUTF8(text);
    if (oBad != std::string::npos)
    {
        oWhat = "the profile is not UTF-8 text";
        return false;
    }
    enum class State
    {
        Plain,
        Comment,
        Basic,
        Literal,
        MultiBasic,
        MultiLiteral
    } state = State::Plain;
    const auto fail = [&](size_t at, const char* what)
    {
        oBad = at;
        oWhat = what;
        return false;
    };
    std::string out;
    out.reserve(text.size());
    char last = '\0'; // the last character of the plain text that was not a blank
    KeyDepth depth;
    bool lineStart = true;
    for (size_t i = 0; i < text.size();)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F)
            return fail(i, "a control character");
        if (c >= 0x80)
        {
            size_t length = 1;
            const char32_t code = DecodeAt(text, i, length);
            if (state == State::Plain)
                return fail(i, "a non-ASCII character outside a string or a comment");
            if (!ParserMishandles(code))
                out.append(text, i, length);
            else if (state == State::Comment)
                out += '?';
            else if (state == State::Basic || state == State::MultiBasic)
            {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(code));
                out += escape;
            }
            else
                return fail(i, "a character a literal string cannot carry here; write it in a "
                               "\"...\" string");
            i += length;
            continue;
        }
        const char before = last;
        const bool startsLine = lineStart;
        if (state == State::Plain && c != ' ' && c != '\t' && c != '\r')
        {
            last = static_cast<char>(c);
            lineStart = false;
        }
        const bool triple = i + 2 < text.size() && text[i + 1] == text[i] && text[i + 2] == text[i];
        size_t taken = 1;
        switch (state)
        {
        case State::Plain:
            if (c != '#' && c != '"' && c != '\'')
            {
                const char* why = nullptr;
                if (!depth.Take(static_cast<char>(c), startsLine, why))
                    return fail(i, why);
            }
            if (c == '#')
                state = State::Comment;
            // A quote opens a string only where a key or a value may begin; inside another
            // token (a bad number, say) the parser does not read it as one.
            else if ((c == '"' || c == '\'') &&
                     (before == '\0' || before == '\n' || before == '=' || before == '[' ||
                      before == ',' || before == '{' || before == '.'))
            {
                taken = triple ? 3 : 1;
                state = c == '"' ? (triple ? State::MultiBasic : State::Basic)
                                 : (triple ? State::MultiLiteral : State::Literal);
            }
            break;
        case State::Comment:
            if (c == '\n')
                state = State::Plain;
            break;
        case State::Basic:
        case State::MultiBasic:
            if (c == '\\' && i + 1 < text.size())
            {
                const unsigned char next = static_cast<unsigned char>(text[i + 1]);
                if (next >= 0x80 || (next < 0x20 && next != '\t' && next != '\n' && next != '\r'))
                    return fail(i + 1, "a bad escape");
                taken = 2;
            }
            else if (c == '"' && (state == State::Basic || triple))
            {
                taken = state == State::MultiBasic ? 3 : 1;
                state = State::Plain;
            }
            else if (c == '\n' && state == State::Basic)
                state = State::Plain; // an unterminated string: the parser reports it
            break;
        case State::Literal:
        case State::MultiLiteral:
            if (c == '\'' && (state == State::Literal || triple))
            {
                taken = state == State::MultiLiteral ? 3 : 1;
                state = State::Plain;
            }
            else if (c == '\n' && state == State::Literal)
                state = State::Plain;
            break;
        }
        if (c == '\n' && state == State::Plain)
        {
            // The newline ended a line of plain text, a comment or an unterminated string.
            depth.NewLine();
            lineStart = true;
        }
        out.append(text, i, taken);
        i += taken;
    }
    oGuarded.swap(out);
    return true;
}

} // namespace

[[noreturn]] void ProfileParserDefect()
{
    throw std::logic_error("the profile parser met a text it does not handle");
}

bool LoadHostProfileText(const std::string& text, const std::string& name,
                         const std::string& folder, HostProfile& oProfile, std::string& oError)
{
    try
    {
        if (LoadCheckedText(text, name, folder, oProfile, oError))
            return true;
        oError = OneLine(oError);
    }
    catch (const std::exception& e)
    {
        oError = OneLine(name + ":0: the profile cannot be read: " + e.what());
    }
    return false;
}

namespace
{

bool LoadCheckedText(const std::string& text, const std::string& name, const std::string& folder,
                     HostProfile& oProfile, std::string& oError)
{
    std::string what;
    std::string guarded;
    size_t bad = 0;
    if (!GuardText(text, guarded, bad, what))
    {
        oError =
            name + ":" + std::to_string(LineOf(text, std::min(bad, text.size()))) + ": " + what;
        return false;
    }
    HostProfile profile;
    profile.file = name;
    profile.folder = folder;
    toml::parse_result parsed = toml::parse(guarded, name);
    if (!parsed)
    {
        std::ostringstream message;
        message << name << ":" << parsed.error().source().begin.line << ": "
                << parsed.error().description();
        oError = message.str();
        return false;
    }
    Loader loader(name, profile);
    if (!loader.Load(parsed.table()))
    {
        oError = loader.Error();
        return false;
    }
    oProfile = profile;
    return true;
}

} // namespace

bool LoadHostProfile(const std::string& path, HostProfile& oProfile, std::string& oError)
{
    std::string text;
    if (!ReadProfileFile(path, text, oError))
    {
        oError = OneLine(oError);
        return false;
    }
    std::error_code error;
    // The path is UTF-8: u8path keeps it so on Windows, where a narrow path is ANSI.
    std::filesystem::path absolute =
        std::filesystem::absolute(std::filesystem::u8path(path), error);
    if (error)
        absolute = std::filesystem::u8path(path);
    const std::string folder = absolute.lexically_normal().parent_path().u8string();
    return LoadHostProfileText(text, path, folder, oProfile, oError);
}

} // namespace dtn
