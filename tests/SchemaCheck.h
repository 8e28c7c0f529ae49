// The demo host's documents checked by a validator the project did not write: Debian's
// python3-jsonschema, through tests/validate_documents.py, against the schemas of
// tools/dtnhost/ (NAME.schema.json for a document whose format is "NAME/version").
#pragma once

#include "TestSupport.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace dtntest
{

// The documents to validate, each with the name of its schema ("DiagnostronSession").
class SchemaCheck
{
public:
    void Add(const std::string& schema, const std::string& text)
    {
        _documents.emplace_back(schema, text);
    }
    void Add(const std::string& schema, const nlohmann::json& document)
    {
        Add(schema, document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    std::size_t Size() const { return _documents.size(); }

    // The validator's faults, one line each ("FILE: /path: what"); empty when every document
    // passes. A validator that cannot run is a fault too: it must not pass unseen.
    std::vector<std::string> Faults() const
    {
        std::vector<std::string> faults;
        if (_documents.empty())
            return faults;
#if defined(_WIN32)
        // Wine runs no Linux interpreter: the Linux suite validates the same documents' code.
        return faults;
#else
        TempFolder folder;
        std::string command = std::string(DTN_PYTHON) + " '" + DTN_SOURCE_DIR +
                              "/tests/validate_documents.py' '" + DTN_SOURCE_DIR +
                              "/tools/dtnhost'";
        for (std::size_t i = 0; i < _documents.size(); ++i)
        {
            const std::string path = folder.Path() + "/document-" + std::to_string(i) + "-" +
                                     _documents[i].first + ".json";
            WriteFile(path, _documents[i].second);
            command += " '" + _documents[i].first + "=" + path + "'";
        }
        int exitCode = -1;
        const std::string output = RunCommand(command + " 2>&1", exitCode);
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);)
            faults.push_back(line);
        if (exitCode != 0 && faults.empty())
            faults.push_back("the validator failed with exit code " + std::to_string(exitCode));
        return faults;
#endif
    }

private:
    std::vector<std::pair<std::string, std::string>> _documents;
};

// One document's faults.
inline std::vector<std::string> SchemaFaults(const std::string& schema,
                                             const nlohmann::json& document)
{
    SchemaCheck check;
    check.Add(schema, document);
    return check.Faults();
}

} // namespace dtntest
