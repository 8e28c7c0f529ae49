// What a command tells its user, by one rule for every command: the result lines of the
// services it called, the status table of every service, step and check that ran, and the
// verdict, with the exit code that goes with it.
//
// The rule: the exit code is 0 exactly when no row of the table is FAILED and nothing was lost
// (a message not served, a message dropped); 1 otherwise. The verdict is "ok" then, else it
// counts the failed rows, names the first few that fit, and says what was lost, each loss once;
// it fits one line of a terminal. 2, a bad command line or profile, is decided before a command
// runs.
#pragma once

#include "Host.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace dtnhost
{

struct TreePart; // Document.h

struct Verdict
{
    int exitCode = 0;
    std::string text; // "ok", or "failed: ...", at most kVerdictWidth bytes
};

// The longest verdict text: with its label ("session verdict: ") it stays within one line of a
// terminal of 100 columns.
constexpr std::size_t kVerdictWidth = 80;

// The verdict of the rows and of what was lost, written once for every command.
Verdict Judge(const std::vector<ServiceRun>& rows, const std::vector<std::string>& lost);

// What was lost of the tool's messages, as one item of `lost` (empty when nothing was): the
// count of its messages not served with the first names, and the messages the full queue
// dropped. A dropped message of the tool is also one not served, so the drops are given as
// the cause, not counted as a loss of their own, unless no message of the tool was lost.
std::string LostMessages(const std::vector<std::string>& unserved, std::size_t dropped);

class Report
{
public:
    explicit Report(const Context& context);

    // "Service -> 0x%08X". A service that returned success while it or one of its steps failed
    // (it does so by contract) gets a line saying that the code is the one returned and the
    // table shows the failed step; its row of the table says the same.
    void Result(const char* service, HRESULT returned);
    // "  label value", kept for --json under the last result's service as `key` (an
    // identifier: "serverName").
    void Value(const char* key, const char* label, const std::string& value);
    void Flag(const char* key, const char* label, bool value);
    // A row of the host's own check, after the traced rows.
    void Check(const std::string& name, bool failed, const std::vector<std::string>& lines);
    // Something the session lost: it counts as a failure.
    void Lost(const std::string& what);
    // The command's own data for --json (the output tree, the tool's verdict...).
    nlohmann::json& Data() { return _data; }

    // The services traced since the command began, with the notes of their results, and the
    // host's checks.
    std::vector<ServiceRun> Rows() const;
    const std::vector<std::string>& LostItems() const { return _lost; }
    // What was lost so far, with the trace lines that could not be written, as the verdict
    // counts it.
    std::vector<std::string> LostWithTrace() const;
    // The results printed so far, as --json gives them: service, returned, stepFailed, values.
    const nlohmann::json& Results() const { return _results; }

    // Prints the status table and "LABEL: verdict" (or, with --json, the document: the
    // command's data, the results, the rows, what was lost, the verdict and the exit code), and
    // returns the exit code.
    int Finish(const char* label = "verdict");
    // The same for a command that prints its own document (record's manifest): `document` gets
    // the command, the results, the verdict, the exit code, the rows when absent, and is
    // printed with --json.
    // `tree`: the document's output tree, written from its listing.
    int Finish(const std::vector<ServiceRun>& rows, nlohmann::json& document,
               const char* label = "verdict", const TreePart* tree = nullptr);

private:
    struct Returned
    {
        std::string service;
        HRESULT code = S_OK;
        bool stepFailed = false;
    };

    const Context& _context;
    std::vector<Returned> _returned;
    std::vector<ServiceRun> _checks;
    std::vector<std::string> _lost;
    nlohmann::json _data = nlohmann::json::object();
    nlohmann::json _results = nlohmann::json::array();
};

// The format of the --json document of a command ("DtnhostConnection/1"); its schema is
// tools/dtnhost/<name>.schema.json.
std::string OutputFormat(const std::string& command);
// {"program": "dtnhost", "version": ...}: which program wrote a document.
nlohmann::json HostJson();

// The text of a code as the tables show it: "0x80004005".
std::string Hex(HRESULT result);

// Escapes control characters of a text taken from the machine (a file name, a message) as
// \n, \t, \xHH, so that it cannot forge lines of the output. Backslashes stay as they are:
// Windows paths are full of them.
std::string Printable(const std::string& text);

} // namespace dtnhost
