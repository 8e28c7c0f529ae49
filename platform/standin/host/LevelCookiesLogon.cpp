// The software level record, the cookie store and the web logon panel, from the profile.
#include "HostProfile.h"
#include "StandIn.h"
#include "StandInCookies.h"
#include "VEMCookie.h"
#include "VEMLevel.h"
#include "WebLogonPanel.h"

#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace
{

// Texts handed out by the cookie store; it keeps owning them until the process ends, so the
// pointers stay valid. Equal texts are stored once.
const char* KeepText(const std::string& iText)
{
    static std::mutex mutex;
    static std::set<std::string>* texts = new std::set<std::string>;
    std::lock_guard<std::mutex> lock(mutex);
    return texts->insert(iText).first->c_str();
}

} // namespace

int VEMGetVEMARLevelInfo(VEMARLevelInfo* oInfo)
{
    const dtn::standin::ForcedCall call("VEMGetVEMARLevelInfo");
    if (oInfo == nullptr)
        return 1;
    if (const std::optional<int> forced = call.Status())
        return *forced;
    const std::optional<dtn::HostProfile::Level>& level = dtn::standin::Profile().level;
    if (!level)
        return 1;
    oInfo->version = level->version;
    oInfo->release = level->release;
    oInfo->servicePack = level->service_pack;
    oInfo->buildDate = KeepText(level->build_date);
    return 0;
}

int VEMSysGetCookie(const char* iUrl, const char* iName, char** oText, unsigned int iMode)
{
    const dtn::standin::ForcedCall call("VEMSysGetCookie");
    if (oText == nullptr || iUrl == nullptr)
        return -1;
    *oText = nullptr;
    dtn::standin::RecordCookieRead(iUrl, iName, iMode);
    if (const std::optional<HRESULT> failure = call.Failure())
        return *failure;
    const dtn::HostProfile::Cookies& cookies = dtn::standin::Profile().cookies;
    if (iMode == VEMCookieByName && iName != nullptr && std::strcmp(iName, "JSESSIONID") == 0)
    {
        // The session cookie's value itself is of no use to the callers. A store may report
        // the read done without handing out a text.
        if (cookies.session_without_text)
            return 0;
        if (!cookies.session)
            return -1;
        *oText = const_cast<char*>(KeepText("session"));
        return 0;
    }
    if (iMode == VEMCookieJar && iName == nullptr)
    {
        if (!cookies.jar)
            return -1;
        *oText = const_cast<char*>(KeepText(*cookies.jar));
        return 0;
    }
    return -1;
}

WebLogonPanel::WebLogonPanel(bool iSilent) : _silent(iSilent) {}

WebLogonPanel::~WebLogonPanel() = default;

HRESULT WebLogonPanel::GetTransientCASTGC(const VEMUnicodeString& iServiceUrl,
                                          VEMUnicodeString& ioTicket, const VEMUnicodeString&)
{
    const dtn::standin::ForcedCall call("GetTransientCASTGC");
    if (const std::optional<HRESULT> failure = call.Failure())
        return *failure;
    const std::optional<std::string>& ticket = dtn::standin::Profile().logon.ticket;
    if (!ticket || iServiceUrl.IsEmpty())
        return E_FAIL;
    ioTicket = ticket->c_str();
    return call.Success();
}
