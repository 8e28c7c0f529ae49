// The secrets of the simulated client (the session cookie, the logon ticket, the security
// context) kept out of what a session hands on: support archives are sent around. The library
// writes them into a few files of the output tree by contract, and traces the security context;
// those members are stored masked.
#pragma once

#include <string>
#include <vector>

namespace dtnhost
{

// The profile's secret values: the cookie jar's text and each cookie value in it, the ticket,
// the security context. Values shorter than four bytes are left out: masking them would mask
// ordinary text.
std::vector<std::string> SecretValues();

// Whether a file of the output tree (its path relative to the temp folder, "/" separated) is one
// the library writes secrets into: InitialData.txt (trial mode: the security context and the
// cookie) and the connection parameters (the security context).
bool MayHoldSecrets(const std::string& relativePath);

// The text with every occurrence of each secret replaced by kMask; oMasked says whether one was.
constexpr const char* kMask = "********";
std::string MaskSecrets(const std::string& text, const std::vector<std::string>& secrets,
                        bool& oMasked);

} // namespace dtnhost
