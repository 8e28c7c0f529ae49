// dtnhost connection: the three connection parameter queries.
#include "Host.h"

#include "ZALDTNRichClientSessionServices.h"

namespace
{

int RunConnection(dtnhost::Context& context)
{
    using dtnhost::PrintResult;
    using dtnhost::PrintValue;

    VEMUnicodeString protocol, name, port, uri;
    const HRESULT parameters =
        ZALDTNRichClientSessionServices::GetConnectionParameters(protocol, name, port, uri);
    PrintResult("GetConnectionParameters", parameters);
    PrintValue("protocol:", protocol);
    PrintValue("server name:", name);
    PrintValue("port:", port);
    PrintValue("URI:", uri);

    unsigned char inCloud = 0;
    const HRESULT cloud = ZALDTNRichClientSessionServices::IsServerInCloud(inCloud);
    PrintResult("IsServerInCloud", cloud);
    PrintValue("in cloud:", inCloud != 0 ? "1" : "0");

    VEMUnicodeString cProtocol, cName, cPort, cUri, tenant, appAddress;
    const HRESULT environment =
        ZALDTNRichClientSessionServices::GetCloudEnvironmentConnectionParameters(
            cProtocol, cName, cPort, cUri, tenant, appAddress);
    PrintResult("GetCloudEnvironmentConnectionParameters", environment);
    PrintValue("protocol:", cProtocol);
    PrintValue("server name:", cName);
    PrintValue("port:", cPort);
    PrintValue("URI:", cUri);
    PrintValue("tenant:", tenant);
    PrintValue("app address:", appAddress);

    dtnhost::PrintStatusOf(context);
    // The command fails when any of the services failed.
    return FAILED(parameters) || FAILED(cloud) || FAILED(environment) ? 1 : 0;
}

const bool registered = dtnhost::RegisterCommand(
    {"connection",
     "The connection parameter queries: protocol, server, port, URI, cloud tenant and app "
     "address",
     nullptr, RunConnection});

} // namespace
