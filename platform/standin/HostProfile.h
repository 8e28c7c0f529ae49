// The host profile: the description of the simulated client that drives the stand-in platform.
// Every key is optional; an absent value means "not available" where the operation can fail,
// and a neutral default otherwise.
#pragma once

#include "VEMTypes.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dtn
{

struct HostProfile
{
    // The profile file and its folder (relative paths of the profile are resolved against it).
    std::string file;
    std::string folder;

    struct Support
    {
        std::optional<std::string> temp_folder; // absent: a per-user folder under the system temp
        // True: GetTempFolderPath succeeds with an empty path, as a client that cannot tell its
        // temp folder answers; temp_folder is not looked at then.
        bool temp_folder_unknown = false;
        bool batch_mode = false;
        std::optional<int>
            remaining_space_on_disk; // MB; absent: measured on the temp folder's disk
        // Given as an array, the successive readings (the first is remaining_space_on_disk):
        // each query takes the next one, and the last one repeats. Empty for a single value.
        std::vector<int> remaining_space_readings;
        // The threads a folder copy uses, 1 to 64; absent: the smaller of 4 and the cores.
        std::optional<int> copy_workers;
    } support;

    struct Options
    {
        bool client_execution_traces = false;
        bool connection_parameters = false;
        bool client_software = false;
        bool client_settings = false;
    } options;

    struct Configuration
    {
        std::optional<std::string> installation_folder;
        std::optional<std::string> environment_name;
        std::optional<int> limit_space_on_disk_before_stop;
        bool dump_model = false;
        bool dump_model_with_attributes = false;
        std::optional<std::string> custom_configuration_file; // absent: none (empty)
    } configuration;

    struct Connection
    {
        std::optional<std::string> user;
        std::optional<std::string> security_context;
        std::optional<std::string> server_name;
        std::optional<std::string> protocol;
        std::optional<std::string> port;
        std::optional<std::string> uri;
        std::optional<std::string> tenant; // absent: no online instance
        std::optional<std::string> type;
    };
    std::optional<Connection> connection; // absent: no connection service

    struct Cookies
    {
        bool session = false;              // the server's session cookie exists
        bool session_without_text = false; // its read succeeds but gives no text
        std::optional<std::string> jar;    // the text the jar read yields
    } cookies;

    struct Logon
    {
        std::optional<std::string> ticket; // absent: the ticket request fails
    } logon;

    struct Level
    {
        int version = 0;
        int release = 0;
        int service_pack = 0;
        std::string build_date;
    };
    std::optional<Level> level; // absent: the level record cannot be read

    struct Commands
    {
        std::optional<std::vector<std::string>> registered; // absent: every command of the host
        std::vector<std::string> not_starting;
    } commands;

    struct Frame
    {
        bool main_window = true;
    };
    std::optional<Frame> frame; // absent: no application frame

    struct Dialogs
    {
        enum class Answer
        {
            Default, // auto when standard input is not a terminal, else prompt
            Auto,
            Prompt
        } answer = Answer::Default;
    } dialogs;

    struct Model
    {
        std::string root = "Session";
        std::vector<std::string> objects;
        std::map<std::string, std::string> attributes;
    } model;

    // Environment variables the host sets before calling the library ("{profile}" in a value
    // stands for the profile's folder).
    std::map<std::string, std::string> environment;

    // Operation name -> result code, to force a failure: "Name" for every call of the
    // operation, "Name#N" for its Nth call alone (which comes first). A system call's name of
    // the OS layer (dtn::os::SystemCallNames()) takes the system's error code instead.
    std::map<std::string, HRESULT> results;
};

// Loads a profile file. On failure oError names the file, the line and the key.
ExportedByZALDTNPlatform bool LoadHostProfile(const std::string& path, HostProfile& oProfile,
                                              std::string& oError);
// Loads a profile from its text, as if it were the file `name` in `folder` (for tests).
ExportedByZALDTNPlatform bool LoadHostProfileText(const std::string& text, const std::string& name,
                                                  const std::string& folder, HostProfile& oProfile,
                                                  std::string& oError);

// The names of the operations whose result the [results] table may force (beside the system
// calls of the OS layer, dtn::os::SystemCallNames()).
ExportedByZALDTNPlatform const std::vector<std::string>& ForcibleOperations();

} // namespace dtn
