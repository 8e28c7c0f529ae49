// dtnhost connection: the three connection parameter queries.
#include "Context.h"
#include "Host.h"
#include "Report.h"

#include "ZALDTNRichClientSessionServices.h"

namespace
{

// Runs the three queries in turn, each into variables of its own, and hands result and values to
// one report, whose Finish gives the return value. No result is tested here: a failed query does
// not stop the later ones, and its values are still reported as the call left them.
int RunConnection(dtnhost::Context& context)
{
    dtnhost::Report report(context);
    const auto value = [&](const char* key, const char* label, const VEMUnicodeString& text)
    { report.Value(key, label, text.ConvertToChar()); };

    VEMUnicodeString protocol, name, port, uri;
    report.Result(
        "GetConnectionParameters",
        ZALDTNRichClientSessionServices::GetConnectionParameters(protocol, name, port, uri));
    value("protocol", "protocol:", protocol);
    value("serverName", "server name:", name);
    value("port", "port:", port);
    value("uri", "URI:", uri);

    // Starts at 0, so a query that sets nothing reads as not in the cloud; any nonzero value, 1 or
    // 255, reads as true.
    unsigned char inCloud = 0;
    report.Result("IsServerInCloud", ZALDTNRichClientSessionServices::IsServerInCloud(inCloud));
    report.Flag("inCloud", "in cloud:", inCloud != 0);

    // Fresh strings, so that nothing from the first query can show up as a cloud value.
    VEMUnicodeString cProtocol, cName, cPort, cUri, tenant, appAddress;
    report.Result("GetCloudEnvironmentConnectionParameters",
                  ZALDTNRichClientSessionServices::GetCloudEnvironmentConnectionParameters(
                      cProtocol, cName, cPort, cUri, tenant, appAddress));
    value("protocol", "protocol:", cProtocol);
    value("serverName", "server name:", cName);
    value("port", "port:", cPort);
    value("uri", "URI:", cUri);
    value("tenant", "tenant:", tenant);
    value("appAddress", "app address:", appAddress);
    return report.Finish();
}

// Initialising this constant is what registers the command; nullptr stands where other commands
// pass the function that adds their arguments.
const bool registered = dtnhost::RegisterCommand(
    {"connection",
     "The connection parameter queries: protocol, server, port, URI, cloud tenant and app "
     "address",
     nullptr, RunConnection});

} // namespace
