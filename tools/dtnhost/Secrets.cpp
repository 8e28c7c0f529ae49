/*
 * Collects the secret values of the active profile and replaces them in text. SecretValues returns
 * them without duplicates and longest first, the order MaskSecrets relies on, since it applies the
 * list as it comes.
 */
#include "Secrets.h"

#include "HostProfile.h"
#include "StandIn.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace dtnhost
{
namespace
{

constexpr std::size_t kShortest = 4;

void Add(std::vector<std::string>& ioSecrets, const std::string& value)
{
    if (value.size() >= kShortest &&
        std::find(ioSecrets.begin(), ioSecrets.end(), value) == ioSecrets.end())
        ioSecrets.push_back(value);
}

// Every string value of the jar's JSON (the cookies' values among them).
void AddStrings(std::vector<std::string>& ioSecrets, const nlohmann::json& value)
{
    // Only a string under the key "value" is taken; names, domains and other strings are passed
    // over. The recursion below reaches such objects at any depth.
    if (value.is_object() && value.contains("value") && value["value"].is_string())
        Add(ioSecrets, value["value"].get<std::string>());
    if (value.is_object() || value.is_array())
        for (const nlohmann::json& item : value)
            AddStrings(ioSecrets, item);
}

} // namespace

std::vector<std::string> SecretValues()
{
    const dtn::HostProfile& profile = dtn::standin::Profile();
    std::vector<std::string> secrets;
    if (profile.cookies.jar)
    {
        Add(secrets, *profile.cookies.jar);
        // Parsing without exceptions: a jar that is not JSON yields a discarded value, neither
        // object nor array, so only its whole text is masked.
        AddStrings(secrets, nlohmann::json::parse(*profile.cookies.jar, nullptr, false));
    }
    if (profile.logon.ticket)
        Add(secrets, *profile.logon.ticket);
    if (profile.connection && profile.connection->security_context)
        Add(secrets, *profile.connection->security_context);
    // The longest first: a value inside another is masked with it.
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return secrets;
}

bool MayHoldSecrets(const std::string& relativePath)
{
    return relativePath == "DiagnostronInformation/InitialData.txt" ||
           relativePath == "DiagnostronInformation/User/ConnectionParameters.txt";
}

std::string MaskSecrets(const std::string& text, const std::vector<std::string>& secrets,
                        bool& oMasked)
{
    oMasked = false;
    std::string masked = text;
    // With "abcd" ahead of "abcdef", the text "abcdef" would keep its "ef". An empty secret would
    // match everywhere without end, so none may be passed.
    for (const std::string& secret : secrets)
        for (std::size_t at = masked.find(secret); at != std::string::npos;
             at = masked.find(secret, at + std::string(kMask).size()))
        {
            masked.replace(at, secret.size(), kMask);
            oMasked = true;
        }
    return masked;
}

} // namespace dtnhost
