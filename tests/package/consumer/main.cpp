// A consumer of the installed library: names the stand-in's host profile (the argument, through
// the control API; else DTN_PROFILE), then prints what one service read from it.
#include "ZALDTNRichClientSessionServices.h"
#include "standin/HostProfile.h"
#include "standin/StandIn.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc > 1)
    {
        dtn::HostProfile profile;
        std::string error;
        if (!dtn::LoadHostProfile(argv[1], profile, error))
        {
            std::fprintf(stderr, "consumer: %s\n", error.c_str());
            return 2;
        }
        dtn::standin::SetProfile(profile);
    }
    VEMUnicodeString protocol, name, port, uri;
    const HRESULT result =
        ZALDTNRichClientSessionServices::GetConnectionParameters(protocol, name, port, uri);
    std::printf("GetConnectionParameters -> 0x%08X: %s://%s:%s/%s\n", static_cast<unsigned>(result),
                protocol.ConvertToChar(), name.ConvertToChar(), port.ConvertToChar(),
                uri.ConvertToChar());
    return SUCCEEDED(result) ? 0 : 1;
}
