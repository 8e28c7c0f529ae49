// Loads the host profile (TOML). An unknown table or key, a value of the wrong type and a bad
// result code are refused with a message naming the file, the line and the key.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include "HostProfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

bool ToInt(const toml::node& node, int& oValue)
{
    const auto value = node.value_exact<int64_t>();
    if (!value || *value < INT32_MIN || *value > INT32_MAX)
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

Reader Integer(std::optional<int>& target)
{
    return [&target](const toml::node& node, std::string& oExpected)
    {
        oExpected = "a 32-bit integer";
        int value = 0;
        if (!ToInt(node, value))
            return false;
        target = value;
        return true;
    };
}

// An integer, or a non-empty array of them: the first into `first`, an array whole into `all`.
Reader IntegerOrIntegers(std::optional<int>& first, std::vector<int>& all)
{
    return [&first, &all](const toml::node& node, std::string& oExpected)
    {
        oExpected = "a 32-bit integer or a non-empty array of them";
        int value = 0;
        if (ToInt(node, value))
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
            if (!ToInt(item, value))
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
    if (*text == "E_FAIL")
        oCode = E_FAIL;
    else if (*text == "E_UNEXPECTED")
        oCode = E_UNEXPECTED;
    else if (*text == "S_OK")
        oCode = S_OK;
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
            {"batch_mode", Boolean(p.support.batch_mode)},
            {"remaining_space_on_disk", IntegerOrIntegers(p.support.remaining_space_on_disk,
                                                          p.support.remaining_space_readings)}};
        tables["options"] = {
            {"client_execution_traces", Boolean(p.options.client_execution_traces)},
            {"connection_parameters", Boolean(p.options.connection_parameters)},
            {"client_software", Boolean(p.options.client_software)},
            {"client_settings", Boolean(p.options.client_settings)}};
        tables["configuration"] = {
            {"installation_folder", String(p.configuration.installation_folder)},
            {"environment_name", String(p.configuration.environment_name)},
            {"limit_space_on_disk_before_stop",
             Integer(p.configuration.limit_space_on_disk_before_stop)},
            {"dump_model", Boolean(p.configuration.dump_model)},
            {"dump_model_with_attributes", Boolean(p.configuration.dump_model_with_attributes)},
            {"custom_configuration_file", String(p.configuration.custom_configuration_file)}};
        tables["connection"] = {};
        tables["cookies"] = {{"session", Boolean(p.cookies.session)},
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
            p.connection.emplace();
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
            p.level.emplace();
            HostProfile::Level& l = *p.level;
            tables["level"] = {{"version", Integer(l.version)},
                               {"release", Integer(l.release)},
                               {"service_pack", Integer(l.service_pack)},
                               {"build_date", String(l.build_date)}};
        }
        if (root.contains("frame") && root.get("frame")->is_table())
        {
            p.frame.emplace();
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
            const auto text = value.value_exact<std::string>();
            if (!text)
                return Fail(value.source().begin.line, "environment." + std::string(name.str()),
                            "must be a string");
            _profile.environment[std::string(name.str())] = *text;
        }
        return true;
    }

    bool ReadResults(const toml::key& key, const toml::node& node)
    {
        const toml::table* entries = node.as_table();
        if (entries == nullptr)
            return Fail(key.source().begin.line, "results", "must be a table");
        const std::vector<std::string>& known = ForcibleOperations();
        for (const auto& [name, value] : *entries)
        {
            const std::string operation(name.str());
            const std::string full = "results." + operation;
            if (std::find(known.begin(), known.end(), operation) == known.end())
                return Fail(name.source().begin.line, full, "unknown operation");
            HRESULT code = 0;
            if (!ParseResultCode(value, code))
                return Fail(value.source().begin.line, full,
                            "bad result code (\"E_FAIL\", \"E_UNEXPECTED\" or a number)");
            _profile.results[operation] = code;
        }
        return true;
    }

    bool Fail(uint32_t line, const std::string& key, const std::string& what)
    {
        std::ostringstream message;
        message << _name << ":" << line << ": " << key << ": " << what;
        _error = message.str();
        return false;
    }

    std::string _name;
    HostProfile& _profile;
    std::string _error;
};

} // namespace

bool LoadHostProfileText(const std::string& text, const std::string& name,
                         const std::string& folder, HostProfile& oProfile, std::string& oError)
{
    HostProfile profile;
    profile.file = name;
    profile.folder = folder;
    toml::parse_result parsed = toml::parse(text, name);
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

bool LoadHostProfile(const std::string& path, HostProfile& oProfile, std::string& oError)
{
    // A folder opens as an empty stream on some systems: refuse it rather than load nothing.
    std::error_code kindError;
    if (std::filesystem::is_directory(path, kindError))
    {
        oError = path + ":0: cannot read the profile file: it is a folder";
        return false;
    }
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        const int reason = errno;
        oError = path + ":0: cannot read the profile file" +
                 (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string());
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        absolute = path;
    const std::string folder = absolute.lexically_normal().parent_path().string();
    return LoadHostProfileText(text.str(), path, folder, oProfile, oError);
}

} // namespace dtn
