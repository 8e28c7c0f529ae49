// The client's application frame and its command registry.
#pragma once

#include "VEMDialog.h"
#include "VEMString.h"

class ExportedByZALDTNPlatform VEMApplicationFrame
{
public:
    // The application frame, or null.
    static VEMApplicationFrame* GetFrame();
    // The main window, or null.
    VEMDlgWindow* GetMainWindow();

private:
    VEMApplicationFrame();
    virtual ~VEMApplicationFrame();
    friend struct VEMApplicationFrameAccess;
};

// A command that has been started; owned by the platform.
class VEMCommand;

class ExportedByZALDTNPlatform VEMCommandHeader
{
public:
    // The header registered under the name, or null when there is none. The platform owns it.
    static VEMCommandHeader* GetHeaderFromList(const VEMString& iName, unsigned char iFlag);
    // Starts the header's command; non-null when the command was started.
    virtual VEMCommand* LaunchCommand();

    const VEMString& GetName() const { return _name; }

protected:
    explicit VEMCommandHeader(const VEMString& iName);
    virtual ~VEMCommandHeader();

private:
    VEMString _name;
    friend struct VEMCommandRegistry;
};
