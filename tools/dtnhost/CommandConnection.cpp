// dtnhost connection: the three connection parameter queries.
#include "Host.h"
#include "Report.h"

#include "ZALDTNRichClientSessionServices.h"

namespace
{

// Runs the queries one after another with no early return: each result goes into the report, and
// the values are shown whether or not the query succeeded.
int RunConnection(dtnhost::Context& context)
{
    dtnhost::Report report(context);
    const auto value = [&](const char* label, const VEMUnicodeString& text)
    { report.Value(label, text.ConvertToChar()); };

    VEMUnicodeString protocol, name, port, uri;
    report.Result(
        "GetConnectionParameters",
        ZALDTNRichClientSessionServices::GetConnectionParameters(protocol, name, port, uri));
    value("protocol:", protocol);
    value("server name:", name);
    value("port:", port);
    value("URI:", uri);

    // Starts at 0, so the line below has a defined value to show even if the query fails without
    // setting it.
    unsigned char inCloud = 0;
    report.Result("IsServerInCloud", ZALDTNRichClientSessionServices::IsServerInCloud(inCloud));
    value("in cloud:", inCloud != 0 ? "1" : "0");

    // Separate strings from the first query's, so a value left unset here shows as empty rather
    // than repeating the earlier answer.
    VEMUnicodeString cProtocol, cName, cPort, cUri, tenant, appAddress;
    report.Result("GetCloudEnvironmentConnectionParameters",
                  ZALDTNRichClientSessionServices::GetCloudEnvironmentConnectionParameters(
                      cProtocol, cName, cPort, cUri, tenant, appAddress));
    value("protocol:", cProtocol);
    value("server name:", cName);
    value("port:", cPort);
    value("URI:", cUri);
    value("tenant:", tenant);
    value("app address:", appAddress);
    return report.Finish();
}

// Initialising this constant registers the command before main needs it; the null pointer means no
// arguments to configure.
const bool registered = dtnhost::RegisterCommand(
    {"connection",
     "The connection parameter queries: protocol, server, port, URI, cloud tenant and app "
     "address",
     nullptr, RunConnection});

} // namespace
