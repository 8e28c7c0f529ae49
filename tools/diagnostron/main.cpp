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
// A step is a message to send, or "sleep MS" to pause.
#include "OSEnvironment.h"
#include "OSMailslots.h"
#include "OSProcesses.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

int Milliseconds(const char* name, int fallback)
{
    const std::string text = Setting(name, "");
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 0 || value > 3600000)
        return fallback;
    return static_cast<int>(value);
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
    // Without a report file the lines go nowhere.
    Report()
    {
        const std::string path = Setting("DIAGNOSTRON_REPORT_FILE", "");
        if (!path.empty())
            _out.open(std::filesystem::u8path(path), std::ios::app | std::ios::binary);
    }
    void Line(const std::string& line)
    {
        _out << line << '\n';
        _out.flush();
    }

private:
    std::ofstream _out;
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
    while (dtn::os::WriteMailslot(clientMailslot, ToUTF16(message)) != 0)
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
    const std::vector<std::string> arguments = dtn::os::ProgramArguments(argc, argv);
    RecordArguments(arguments);
    Report report;
    report.Line("pid " + std::to_string(dtn::os::CurrentProcessId()));
    report.Line("arguments " + std::to_string(arguments.empty() ? 0 : arguments.size() - 1));

    const std::string clientMailslot =
        Setting("DIAGNOSTRON_CLIENT_MAILSLOT", "ZALDTNRichClientMailSlot");
    const int answerTimeoutMs = Milliseconds("DIAGNOSTRON_ANSWER_TIMEOUT_MS", 10000);
    const int connectTimeoutMs = Milliseconds("DIAGNOSTRON_CONNECT_TIMEOUT_MS", 2000);

    dtn::os::MailslotReader answers;
    if (!answers.Create(kOwnMailslot))
    {
        report.Line("verdict failed: cannot create the mailslot " + std::string(kOwnMailslot));
        return 2;
    }

    std::string failure;
    for (const std::string& step : Script())
    {
        if (step.rfind("sleep ", 0) == 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(step.c_str() + 6)));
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
