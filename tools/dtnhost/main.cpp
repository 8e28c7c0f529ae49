// dtnhost: plays the rich client. Loads a host profile, calls the library's services and shows
// what they did: their results, a status table of every service and step that ran, and the
// command's own summary.
#include "Context.h"
#include "Ending.h"
#include "Host.h"
#include "Report.h"

#include "OSEnvironment.h"
#include "OSFiles.h"
#include "OSTerminal.h"
#include "StandIn.h"
#include "Trace.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

namespace dtnhost
{
namespace
{

const char* const kExitCodes =
    "Exit codes:\n"
    "  0    no row of the status table FAILED and nothing was lost (verdict: ok)\n"
    "  1    a row of the status table FAILED or something was lost, trace lines included (the\n"
    "       verdict names them)\n"
    "  2    a bad command line or profile (one line on standard error)\n"
    "  129  record, collect: asked to end by SIGHUP (Windows: the console was closed)\n"
    "  130  record, collect: asked to end by SIGINT (Ctrl-C)\n"
    "  143  record, collect: asked to end by SIGTERM\n"
    "       (the tool was stopped, then the table, the verdict \"interrupted\", the document,\n"
    "       the page and the archive were written; any other command ends by the signal\n"
    "       itself, with the same code in a shell)\n"
    "  137  close, relaunch: the session control ended the host by a kill, as it does when it\n"
    "       succeeds (SIGKILL; Windows: the kill's code 1)\n";

// A text of the command line as a refusal quotes it: at most `bytes` of it (cut before a UTF-8
// sequence), then an ellipsis, with its control characters escaped.
std::string Quoted(const std::string& text, std::size_t bytes = 80)
{
    std::string shown = text;
    if (shown.size() > bytes)
    {
        std::size_t end = bytes;
        while (end > 0 && (static_cast<unsigned char>(shown[end]) & 0xC0) == 0x80)
            --end;
        shown = shown.substr(0, end) + "\xE2\x80\xA6";
    }
    return Printable(shown);
}

std::map<std::string, Command>& Commands()
{
    static std::map<std::string, Command> commands;
    return commands;
}

std::string OwnFolder()
{
    const std::string path = dtn::os::OwnProgramPath();
    if (path.empty())
        return ".";
    return FromPath(ToPath(path).parent_path());
}

// The installed examples beside the program; for the program of the build tree itself, those
// of the source tree it was built from. An installed program never looks in the build tree.
std::string DefaultProfile(const std::string& binFolder)
{
    std::error_code error;
    const std::filesystem::path installed =
        dtnhost::ToPath(binFolder) / DTN_BIN_TO_DATA / "examples" / "default.toml";
    if (std::filesystem::is_regular_file(installed, error))
        return dtnhost::FromPath(installed.lexically_normal());
    if (std::filesystem::equivalent(dtnhost::ToPath(binFolder), dtnhost::ToPath(DTN_BUILD_BIN_DIR),
                                    error))
        return std::string(DTN_SOURCE_DIR) + "/examples/default.toml";
    return dtnhost::FromPath(installed.lexically_normal());
}

// Sets the profile's environment variables, "{profile}" standing for the profile's folder.
void ApplyEnvironment(const dtn::HostProfile& profile)
{
    for (const auto& [name, value] : profile.environment)
    {
        std::string text = value;
        for (size_t at = text.find("{profile}"); at != std::string::npos;
             at = text.find("{profile}", at + profile.folder.size()))
            text.replace(at, 9, profile.folder);
        dtn::os::SetVariable(name, text);
    }
}

int Fail(const std::string& message)
{
    std::fprintf(stderr, "dtnhost: %s\n", message.c_str());
    return 2;
}

// Opens the trace file, creating its folder when missing: owner-only, and never through a link
// another user planted on the way (the OS layer's walk).
bool OpenTrace(const std::string& target, std::string& oError)
{
    if (target != "-")
    {
        const std::string parent = dtn::os::ParentFolder(dtn::os::AbsolutePath(target));
        if (!parent.empty() && !dtn::os::CreateFolders(parent))
        {
            oError = "cannot create the trace folder " + parent + ": " +
                     dtn::os::ConditionWords(dtn::os::LastCondition());
            return false;
        }
    }
    std::string reason;
    if (!dtn::trace::WriteTo(target, reason))
    {
        oError = "cannot write the trace to " + target + ": " + reason;
        return false;
    }
    return true;
}

} // namespace

bool RegisterCommand(const Command& command)
{
    Commands()[command.name] = command;
    return true;
}

} // namespace dtnhost

int main(int argc, char** argv)
{
    using namespace dtnhost;
    Context context;
    context.binFolder = OwnFolder();

    CLI::App app{"dtnhost " DTN_VERSION ": a demo rich client for the troubleshooting support "
                 "library. It loads a host profile, runs the command's services and prints "
                 "their results, then a status table of every service and step that ran.",
                 "dtnhost"};
    app.set_version_flag("--version", "dtnhost " DTN_VERSION, "Print the version and exit");
    app.add_option("--profile", context.profilePath,
                   "The host profile (TOML) describing the simulated client; default: " +
                       DefaultProfile(context.binFolder))
        ->type_name("FILE");
    app.add_option("--trace", context.traceTarget,
                   "Also write every trace line, with its time and thread, to FILE (appended; its "
                   "folder is created), or to standard error for -")
        ->type_name("FILE|-");
    app.add_flag("--no-archive", context.noArchive,
                 "record and collect: write no session archive (DiagnostronSession-TIME.zip) "
                 "beside the manifest");
    app.add_flag("--json", context.json,
                 "Print the command's data, status table and verdict as one JSON document on "
                 "standard output (record: the session manifest); the text goes to standard "
                 "error");
    app.add_flag("--quiet", context.quiet, "No progress lines on a terminal");
    app.fallthrough();
    // Unknown words are left over rather than thrown, to be named in one plain line below.
    app.allow_extras();
    app.require_subcommand(0, 1);
    app.footer(kExitCodes);

    std::map<const CLI::App*, const Command*> chosen;
    for (const auto& [name, command] : Commands())
    {
        CLI::App* sub = app.add_subcommand(name, command.help);
        sub->footer(kExitCodes);
        if (command.configure != nullptr)
            command.configure(*sub, context);
        chosen[sub] = &command;
    }

    if (argc <= 1)
    {
        std::fprintf(stderr,
                     "usage: dtnhost [--profile FILE] [--trace FILE|-] COMMAND [ARGUMENTS]\n"
                     "commands: ");
        const char* separator = "";
        for (const auto& [name, command] : Commands())
        {
            std::fprintf(stderr, "%s%s", separator, name.c_str());
            separator = ", ";
        }
        std::fprintf(stderr, "\nRun 'dtnhost --help' for the commands and their arguments, "
                             "'dtnhost COMMAND --help' for one command.\n");
        return 2;
    }

    try
    {
        // UTF-8 arguments on every system (on Windows argv is in the ANSI code page).
        const std::vector<std::string> arguments = dtn::os::ProgramArguments(argc, argv);
        std::vector<char*> pointers;
        for (const std::string& argument : arguments)
            pointers.push_back(const_cast<char*>(argument.c_str()));
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    }
    catch (const CLI::CallForHelp& e)
    {
        return app.exit(e);
    }
    catch (const CLI::CallForAllHelp& e)
    {
        return app.exit(e);
    }
    catch (const CLI::CallForVersion& e)
    {
        return app.exit(e);
    }
    catch (const CLI::ParseError& e)
    {
        // The parser's message quotes the argument it refused: a long one is cut.
        return Fail(Quoted(e.what(), 160));
    }
    const std::vector<std::string> extras = app.remaining(true);
    if (!extras.empty() && extras[0].rfind("-", 0) == 0 && extras[0] != "-")
        return Fail("unknown option '" + Quoted(extras[0]) + "' (see dtnhost --help)");
    if (app.get_subcommands().empty())
        return extras.empty()
                   ? Fail("no command given (see dtnhost --help)")
                   : Fail("unknown command '" + Quoted(extras[0]) + "' (see dtnhost --help)");
    if (!extras.empty())
        return Fail("too many arguments for '" + app.get_subcommands()[0]->get_name() + "'");
    const Command& command = *chosen[app.get_subcommands()[0]];
    context.command = command.name;
    // record and collect give an account of a request to end from here on (their own start
    // says so again), the profile's loading included.
    if (context.command == "record" || context.command == "collect")
        dtnhost::DeferEnding();

    if (context.profilePath.empty())
        context.profilePath = DefaultProfile(context.binFolder);
    std::string error;
    if (!dtn::LoadHostProfile(context.profilePath, context.profile, error))
        return Fail(error);
    ApplyEnvironment(context.profile);
    dtn::standin::SetProfile(context.profile);

    // The stand-in programs lie beside the host.
    std::string path;
    if (!dtn::os::GetVariable("PATH", path))
        path = "/usr/bin:/bin";
    dtn::os::SetVariable("PATH", context.binFolder + dtn::os::PathListSeparator() + path);

    if (!context.traceTarget.empty() && !OpenTrace(context.traceTarget, error))
        return Fail(error);

    // With --json, standard output holds the document alone: every other line, the library's
    // and the stand-in's included, goes to standard error.
    if (context.json)
    {
        context.jsonOut = dtn::os::SetStandardOutputAside();
        if (context.jsonOut == nullptr)
            return Fail("cannot set standard output aside for --json");
    }

    context.firstTraceLine = dtn::trace::Lines().size();
    int code = command.run(context);
    std::fflush(stdout);
    // Trace lines that did not reach the trace are lost to whoever reads it: said, and the
    // command fails.
    const size_t lost = dtn::trace::LostLines();
    if (lost > 0)
    {
        std::fprintf(stderr, "dtnhost: %zu trace lines could not be written to %s\n", lost,
                     context.traceTarget == "-" ? "standard error" : context.traceTarget.c_str());
        if (code == 0)
            code = 1;
    }
    // Asked to end: the command has written its account; a service it left running must not
    // meet the destructors of the process.
    if (dtnhost::EndingSignal() != 0)
        dtnhost::EndNow(code);
    return code;
}
