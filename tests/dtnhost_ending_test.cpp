// A session asked to end still gives its account: record and collect, started as child
// processes, each signalled at a few moments, stop the tool and write the table, the verdict
// "interrupted", the document, the page and the archive, then exit with 128 + the signal.
#include "SchemaCheck.h"
#include "TestSupport.h"

#include "OSProcesses.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class EndingTest : public dtntest::HostSessionTest
{
protected:
    // The host through sh, its document (--json) and its text in files of their own; its id.
    pid_t Start(const std::string& command)
    {
        const std::string line = "exec " + TracedCommandLine("--json " + command) +
                                 " </dev/null >'" + DocumentFile() + "' 2>'" + TextFile() + "'";
        const pid_t child = ::fork();
        if (child == 0)
        {
            ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return child;
    }

    // The exit code, -1 when it did not exit by itself (a signal ended it).
    static int Wait(pid_t child)
    {
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

    std::string DocumentFile() const { return temp.Path() + "/document.json"; }
    std::string TextFile() const { return temp.Path() + "/text.txt"; }

    // The archives beside the tree, and the member names of the one written.
    std::vector<std::string> Archives() const
    {
        std::vector<std::string> archives;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(Support(), error))
            if (entry.path().extension() == ".zip")
                archives.push_back(entry.path().string());
        return archives;
    }
    static std::vector<std::string> Members(const std::string& archive)
    {
        int exitCode = -1;
        const std::string names = dtntest::RunCommand("unzip -Z1 '" + archive + "'", exitCode);
        std::vector<std::string> members;
        for (size_t from = 0, at; (at = names.find('\n', from)) != std::string::npos; from = at + 1)
            members.push_back(names.substr(from, at - from));
        return members;
    }

    // A settings tree large enough for the collection to take a while.
    std::string LargeSettings()
    {
        const std::string root = temp.Path() + "/large-settings";
        for (int folder = 0; folder < 40; ++folder)
            for (int file = 0; file < 100; ++file)
                dtntest::WriteFile(root + "/f" + std::to_string(folder) + "/s" +
                                       std::to_string(file) + ".txt",
                                   std::string(2048, 'x'));
        return root;
    }
};

std::string SignalName(int signal)
{
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
}

// The moments: as the collection begins (a large tree to copy), while the output tree grows,
// and while the tool runs (record only: its script waits for ever). The collection may be whole
// or not at the first two; the account must say which, and the same everywhere.
TEST_F(EndingTest, AnInterruptedSessionWritesItsWholeAccount)
{
    DTN_SKIP_WITHOUT_SH();
    WriteProfile("", LargeSettings());
    setenv("DIAGNOSTRON_SCRIPT", "sleep 600000", 1);
    enum class When
    {
        CollectionBegins,
        TreeGrows,
        ToolRuns
    };
    const struct
    {
        const char* command;
        int signal;
        When when;
    } cases[] = {
        {"record", SIGINT, When::CollectionBegins},   {"record", SIGTERM, When::TreeGrows},
        {"record", SIGHUP, When::ToolRuns},           {"record", SIGINT, When::ToolRuns},
        {"record", SIGTERM, When::ToolRuns},          {"collect", SIGINT, When::TreeGrows},
        {"collect", SIGTERM, When::CollectionBegins}, {"collect", SIGHUP, When::TreeGrows},
    };
    const std::string entry = "[in] ZALDTNRichClientInformation::GetClientEnvironmentInformation";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.command) + " " + SignalName(c.signal) + " at moment " +
                     std::to_string(static_cast<int>(c.when)));
        std::filesystem::remove_all(Support());
        std::filesystem::remove(TraceFile());
        const pid_t host = Start(c.command);
        ASSERT_GT(host, 0);
        const bool reached = dtntest::WaitFor(
            [&]
            {
                switch (c.when)
                {
                case When::CollectionBegins:
                    return dtntest::ReadFile(TraceFile()).find(entry) != std::string::npos;
                case When::TreeGrows:
                    return std::filesystem::exists(Support() +
                                                   "/DiagnostronInformation/Environment");
                case When::ToolRuns:
                    return ToolProcessId() > 0;
                }
                return false;
            },
            60);
        ASSERT_TRUE(reached);
        ASSERT_EQ(::kill(host, c.signal), 0);
        const int exitCode = Wait(host);
        const std::string text = dtntest::ReadFile(TextFile());
        ASSERT_EQ(exitCode, 128 + c.signal) << text;

        // The document on standard output, and for record the manifest beside the tree: the
        // same verdict, exit code and interruption.
        const nlohmann::json document =
            nlohmann::json::parse(dtntest::ReadFile(DocumentFile()), nullptr, false);
        ASSERT_TRUE(document.is_object()) << text;
        const std::string verdict = document.value("verdict", "");
        EXPECT_THAT(verdict, StartsWith("interrupted by " + SignalName(c.signal) + ": "));
        EXPECT_EQ(document.value("exitCode", 0), 128 + c.signal);
        ASSERT_TRUE(document.contains("interruption"));
        const bool whole = document["interruption"].value("collectedWhole", false);
        EXPECT_EQ(document["interruption"].value("signal", ""), SignalName(c.signal));
        EXPECT_EQ(verdict.find("is whole") != std::string::npos, whole) << verdict;
        if (c.when == When::ToolRuns)
        {
            EXPECT_TRUE(whole);
        }
        EXPECT_THAT(text, HasSubstr("verdict: " + verdict + "\n"));
        EXPECT_THAT(text, HasSubstr("(interrupted)"));

        if (std::string(c.command) == "record")
        {
            const nlohmann::json manifest = Manifest();
            ASSERT_TRUE(manifest.is_object());
            EXPECT_THAT(dtntest::SchemaFaults("DiagnostronSession", manifest),
                        ::testing::IsEmpty());
            EXPECT_EQ(manifest.value("verdict", ""), verdict);
            EXPECT_EQ(manifest["interruption"], document["interruption"]);
            EXPECT_TRUE(std::filesystem::is_regular_file(Support() + "/DiagnostronSession.html"));
        }
        // The archive holds the document and its page.
        const std::vector<std::string> archives = Archives();
        ASSERT_EQ(archives.size(), 1u) << text;
        const std::vector<std::string> members = Members(archives[0]);
        const std::string top = std::filesystem::path(archives[0]).stem().string() + "/";
        const std::string kind =
            std::string(c.command) == "record" ? "DiagnostronSession" : "DiagnostronCollection";
        EXPECT_THAT(members, Contains(top + kind + ".json"));
        EXPECT_THAT(members, Contains(top + kind + ".html"));
        EXPECT_THAT(dtntest::SchemaFaults(kind, document), ::testing::IsEmpty());

        // No tool left running.
        const int tool = ToolProcessId();
        if (tool > 0)
        {
            EXPECT_TRUE(dtntest::WaitFor([&] { return !dtn::os::ProcessIsRunning(tool); }, 10));
        }
    }
}

} // namespace
