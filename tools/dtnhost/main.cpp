// dtnhost: plays the rich client. Loads a host profile, calls the library's services and shows
// what they did.
#include "Host.h"

#include "OSEnvironment.h"
#include "StandIn.h"
#include "Trace.h"

#include <CLI/CLI.hpp>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace dtnhost
{
namespace
{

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
    return std::filesystem::u8path(path).parent_path().u8string();
}

std::string DefaultProfile(const std::string& binFolder)
{
    std::error_code error;
    const std::filesystem::path beside =
        std::filesystem::u8path(binFolder) / ".." / ".." / "examples" / "default.toml";
    if (std::filesystem::exists(beside, error))
        return beside.lexically_normal().u8string();
    return std::string(DTN_SOURCE_DIR) + "/examples/default.toml";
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

} // namespace

bool RegisterCommand(const Command& command)
{
    Commands()[command.name] = command;
    return true;
}

void PrintResult(const char* service, HRESULT result)
{
    std::printf("%s -> 0x%08X\n", service, static_cast<unsigned>(result));
}

void PrintValue(const char* label, const VEMUnicodeString& value)
{
    std::printf("  %-18s %s\n", label, value.ConvertToChar());
}

int ExitCode(HRESULT result)
{
    return SUCCEEDED(result) ? 0 : 1;
}

} // namespace dtnhost

int main(int argc, char** argv)
{
    using namespace dtnhost;
    Context context;
    context.binFolder = OwnFolder();

    std::string profilePath;
    std::vector<std::string> words;
    CLI::App app{"dtnhost: a demo rich client for the troubleshooting support library"};
    app.add_option("--profile", profilePath, "host profile (TOML); default examples/default.toml");
    app.add_option("--trace", context.traceTarget, "write the trace to FILE, or - for stderr");
    std::string commandList;
    for (const auto& [name, command] : Commands())
        commandList +=
            std::string("\n  ") + name +
            (command.argumentName ? std::string(" [") + command.argumentName + "]" : "") + "  " +
            command.help;
    app.add_option("command", words, "COMMAND [ARG]; commands:" + commandList)->required();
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
    catch (const CLI::ParseError& e)
    {
        return Fail(e.what());
    }

    const auto found = Commands().find(words[0]);
    if (found == Commands().end())
        return Fail("unknown command '" + words[0] + "'");
    const Command& command = found->second;
    if (words.size() > (command.argumentName != nullptr ? 2u : 1u))
        return Fail("too many arguments for '" + words[0] + "'");
    if (words.size() == 2)
    {
        context.argument = words[1];
        context.hasArgument = true;
    }

    if (profilePath.empty())
        profilePath = DefaultProfile(context.binFolder);
    std::string error;
    if (!dtn::LoadHostProfile(profilePath, context.profile, error))
        return Fail(error);
    ApplyEnvironment(context.profile);
    dtn::standin::SetProfile(context.profile);

    // The stand-in programs lie beside the host.
    std::string path;
    if (!dtn::os::GetVariable("PATH", path))
        path = "/usr/bin:/bin";
    dtn::os::SetVariable("PATH", context.binFolder + dtn::os::PathListSeparator() + path);

    if (!context.traceTarget.empty() && !dtn::trace::WriteTo(context.traceTarget))
        return Fail("cannot write the trace to " + context.traceTarget);

    const int code = command.run(context);
    std::fflush(stdout);
    return code;
}
