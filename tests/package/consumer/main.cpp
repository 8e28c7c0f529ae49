// Calls one service of the installed library and prints its result.
#include "ZALDTNRichClientSessionServices.h"

#include <cstdio>

int main()
{
    unsigned char inCloud = 0; // the service presets it
    const HRESULT result = ZALDTNRichClientSessionServices::IsServerInCloud(inCloud);
    std::printf("IsServerInCloud -> 0x%08X, in cloud: %d\n", static_cast<unsigned>(result),
                inCloud);
    return SUCCEEDED(result) ? 0 : 1;
}
