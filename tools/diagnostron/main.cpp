// Diagnostron.exe: the parallel-process stand-in. It plays the troubleshooting tool:
//   - records the arguments it received in the file named by DIAGNOSTRON_ARGS_FILE, one per
//     line, its own name first;
//   - creates the mailslot "ZALCapturonParallelProcessMailSlot" for the client's answers;
//   - plays a script of messages to the client's mailslot, waiting after each model dump
//     request for "DumpCurrentModelDone";
//   - writes what it sent and received to DIAGNOSTRON_REPORT_FILE, ending with its verdict, and
//     exits non-zero when an expected answer did not come.
// Settings, all from the environment:
//   DIAGNOSTRON_SCRIPT             the steps separated by ";" (replaces the default script)
//   DIAGNOSTRON_SCRIPT_FILE        the steps, one per line (replaces the default script)
//   DIAGNOSTRON_CLIENT_MAILSLOT    the client's mailslot (default "ZALDTNRichClientMailSlot")
//   DIAGNOSTRON_ANSWER_TIMEOUT_MS  how long to wait for an answer (default 10000)
//   DIAGNOSTRON_CONNECT_TIMEOUT_MS how long to wait for the client's mailslot (default 2000)
//   DTN_MAILSLOT_FOLDER            the mailslot folder the starting session decided (POSIX)
//   DTN_SUPPORT_FOLDER             the support folder the starting session decided: the report
//                                  goes to DiagnostronStartReport.txt there when no file is named
// A step is a message to send, or "sleep MS" to pause. A setting or pause that is not a number
// in range is an error (exit 2), never a silent default. "Diagnostron.exe --help" and
// "--version", as the only argument, print the help and the version.
#include "OSEnvironment.h"
#include "OSFailures.h"
#include "OSFiles.h"
#include "OSMailslots.h"
#include "OSProcesses.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

const char* const kOwnMailslot = "ZALCapturonParallelProcessMailSlot";
const char* const kAnswer = "DumpCurrentModelDone";

std::string Setting(const char* name, const char* fallback)
{
    std::string value;
    return dtn::os::GetVariable(name, value) && !value.empty() ? value : fallback;
}

const char* const kHelp =
    "Diagnostron.exe: plays the troubleshooting tool for the demo host.\n"
    "It records the arguments it was started with, creates the mailslot\n"
    "ZALCapturonParallelProcessMailSlot for the client's answers, sends a script of messages to\n"
    "the client's mailslot, waiting after each model dump request for DumpCurrentModelDone,\n"
    "and writes what it sent and received, then its verdict, to its report file.\n"
    "\n"
    "Settings (environment variables):\n"
    "  DIAGNOSTRON_ARGS_FILE           FILE: the arguments, one a line, its own name first\n"
    "  DIAGNOSTRON_REPORT_FILE         FILE: the report (appended; default: none, or\n"
    "                                  DiagnostronStartReport.txt in DTN_SUPPORT_FOLDER)\n"
    "  DIAGNOSTRON_SCRIPT              the steps separated by ';' (replaces the default script)\n"
    "  DIAGNOSTRON_SCRIPT_FILE         FILE: the steps, one a line (replaces the default script)\n"
    "  DIAGNOSTRON_CLIENT_MAILSLOT     the client's mailslot (default ZALDTNRichClientMailSlot)\n"
    "  DIAGNOSTRON_ANSWER_TIMEOUT_MS   how long to wait for an answer (0-3600000, default 10000)\n"
    "  DIAGNOSTRON_CONNECT_TIMEOUT_MS  how long to wait for the client's mailslot (0-3600000,\n"
    "                                  default 2000)\n"
    "  DTN_MAILSLOT_FOLDER             the folder of the mailslots, as the starting session\n"
    "                                  decided it (POSIX; set by the host)\n"
    "  DTN_SUPPORT_FOLDER              the support folder, as the starting session decided it\n"
    "                                  (set by the host)\n"
    "A step is a message to send, or 'sleep MS' to pause (MS from 0 to 3600000). The default\n"
    "script: DumpCurrentModelBefore, DumpCurrentModelAfter, MaxPeriodReached,\n"
    "RemainingSpaceTooLowWarning, RemainingSpaceTooLowStop.\n"
    "\n"
    "Exit codes: 0 every expected answer came; 1 an answer did not come or the client's\n"
    "mailslot has no reader; 2 a bad setting or step, or the own mailslot cannot be created.\n";

// Milliseconds from 0 to one hour, in decimal; false when the text is anything else.
bool ParseMilliseconds(const std::string& text, int& oValue)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 7)
        return false;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > 3600000)
        return false;
    oValue = static_cast<int>(value);
    return true;
}

// The setting's value, the fallback when it is unset or empty; false when it is not a number.
bool Milliseconds(const char* name, int fallback, int& oValue, std::string& oError)
{
    oValue = fallback;
    const std::string text = Setting(name, "");
    if (text.empty() || ParseMilliseconds(text, oValue))
        return true;
    oError =
        std::string(name) + " is not a number of milliseconds from 0 to 3600000: '" + text + "'";
    return false;
}

std::u16string ToUTF16(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

std::string ToText(const std::u16string& message)
{
    std::string text;
    for (char16_t unit : message)
        text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    return text;
}

std::vector<std::string> Script()
{
    std::vector<std::string> steps;
    const std::string file = Setting("DIAGNOSTRON_SCRIPT_FILE", "");
    std::string inlineScript;
    const bool hasInline = dtn::os::GetVariable("DIAGNOSTRON_SCRIPT", inlineScript);
    if (!file.empty())
    {
        std::ifstream in(std::filesystem::u8path(file));
        for (std::string line; std::getline(in, line);)
        {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                steps.push_back(line);
        }
    }
    else if (hasInline)
    {
        std::string text = inlineScript;
        for (size_t from = 0; from <= text.size();)
        {
            const size_t at = std::min(text.find(';', from), text.size());
            if (at > from)
                steps.push_back(text.substr(from, at - from));
            from = at + 1;
        }
    }
    else
        steps = {"DumpCurrentModelBefore", "DumpCurrentModelAfter", "MaxPeriodReached",
                 "RemainingSpaceTooLowWarning", "RemainingSpaceTooLowStop"};
    return steps;
}

class Report
{
public:
    // Without a report file the lines go nowhere. The report names the session's messages: it
    // is made owner-only, and only a regular file of this user is appended to.
    Report()
    {
        // None given: the support folder of the session that started the tool, as it decided.
        std::string path = Setting("DIAGNOSTRON_REPORT_FILE", "");
        const std::string support = Setting(dtn::os::kSupportFolderVariable, "");
        if (path.empty() && !support.empty())
            path = dtn::os::NativePath(support + "/DiagnostronStartReport.txt");
        if (!path.empty())
        {
            _out = dtn::os::OpenFileForAppend(path);
            if (_out == nullptr)
                std::fprintf(stderr, "Diagnostron.exe: cannot write the report %s: %s\n",
                             path.c_str(), dtn::os::LastReason().c_str());
        }
    }
    ~Report()
    {
        if (_out != nullptr)
            std::fclose(_out);
    }
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;
    void Line(const std::string& line)
    {
        if (_out == nullptr)
            return;
        std::fprintf(_out, "%s\n", line.c_str());
        std::fflush(_out);
    }

private:
    std::FILE* _out = nullptr;
};

// The arguments as the program received them, in UTF-8 (on Windows from the UTF-16 command
// line). Binary: one "\n" ends each argument on every system.
void RecordArguments(const std::vector<std::string>& arguments)
{
    const std::string argsFile = Setting("DIAGNOSTRON_ARGS_FILE", "");
    if (argsFile.empty())
        return;
    std::ofstream out(std::filesystem::u8path(argsFile), std::ios::trunc | std::ios::binary);
    for (const std::string& argument : arguments)
        out << argument << '\n';
}

// Sends the message, waiting for the client's mailslot to have a reader.
bool Send(const std::string& clientMailslot, const std::string& message, int connectTimeoutMs)
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(connectTimeoutMs);
    while (!dtn::os::WriteMailslot(clientMailslot, ToUTF16(message)))
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
    {
        std::printf("Diagnostron.exe %s\n", DTN_VERSION);
        return 0;
    }
    const std::vector<std::string> arguments = dtn::os::ProgramArguments(argc, argv);
    RecordArguments(arguments);
    Report report;
    report.Line("pid " + std::to_string(dtn::os::CurrentProcessId()));
    report.Line("arguments " + std::to_string(arguments.empty() ? 0 : arguments.size() - 1));

    const std::string clientMailslot =
        Setting("DIAGNOSTRON_CLIENT_MAILSLOT", "ZALDTNRichClientMailSlot");
    int answerTimeoutMs = 0;
    int connectTimeoutMs = 0;
    std::string settingError;
    const std::vector<std::string> steps = Script();
    for (const std::string& step : steps)
    {
        int pause = 0;
        if (step.rfind("sleep ", 0) == 0 && !ParseMilliseconds(step.substr(6), pause))
            settingError = "the step '" + step + "' does not pause 0 to 3600000 ms";
    }
    if (!Milliseconds("DIAGNOSTRON_ANSWER_TIMEOUT_MS", 10000, answerTimeoutMs, settingError) ||
        !Milliseconds("DIAGNOSTRON_CONNECT_TIMEOUT_MS", 2000, connectTimeoutMs, settingError) ||
        !settingError.empty())
    {
        std::fprintf(stderr, "Diagnostron.exe: %s\n", settingError.c_str());
        report.Line("verdict failed: " + settingError);
        return 2;
    }

    // The session that started the tool hands it the folder of its mailslots
    // (DTN_MAILSLOT_FOLDER): the OS layer uses exactly that folder, checked private, and never
    // decides another; a folder that cannot be used fails here, with its reason.
    dtn::os::MailslotReader answers;
    if (!answers.Create(kOwnMailslot))
    {
        const std::string why = dtn::os::LastFailure();
        std::fprintf(stderr, "Diagnostron.exe: %s\n", why.c_str());
        report.Line("verdict failed: cannot create the mailslot " + std::string(kOwnMailslot) +
                    ": " + why);
        return 2;
    }

    std::string failure;
    for (const std::string& step : steps)
    {
        int pause = 0;
        if (step.rfind("sleep ", 0) == 0 && ParseMilliseconds(step.substr(6), pause))
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            continue;
        }
        if (!Send(clientMailslot, step, connectTimeoutMs))
        {
            failure = "the client's mailslot " + clientMailslot + " has no reader";
            break;
        }
        report.Line("sent " + step);
        if (step != "DumpCurrentModelBefore" && step != "DumpCurrentModelAfter")
            continue;
        std::u16string answer;
        bool answered = false;
        while (answers.Receive(answer, answerTimeoutMs))
        {
            report.Line("received " + ToText(answer));
            if (answer == ToUTF16(kAnswer))
            {
                answered = true;
                break;
            }
        }
        if (!answered)
        {
            failure = "no " + std::string(kAnswer) + " after " + step;
            break;
        }
    }
    report.Line(failure.empty() ? "verdict ok" : "verdict failed: " + failure);
    return failure.empty() ? 0 : 1;
}
