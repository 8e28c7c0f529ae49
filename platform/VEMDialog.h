// The platform's dialog library.
#pragma once

#include "VEMBaseUnknown.h"
#include "VEMString.h"
#include "VEMUnicodeString.h"

class ExportedByZALDTNPlatform VEMDialog : public VEMBaseUnknown
{
public:
    void SetVisibility(unsigned int iVisibility);
    unsigned int GetVisibility() const { return _visibility; }
    // The dialog library destroys the dialog later; the caller does not touch it again.
    virtual void RequestDelayedDestruction();
    const VEMString& GetName() const { return _name; }
    VEMDialog* GetParent() const { return _parent; }

protected:
    VEMDialog(VEMDialog* iParent, const VEMString& iName);
    ~VEMDialog() override;

private:
    VEMDialog* _parent;
    VEMString _name;
    unsigned int _visibility = 0;
};

// A top-level window, such as the client's main window.
class ExportedByZALDTNPlatform VEMDlgWindow : public VEMDialog
{
public:
    VEMDlgWindow(VEMDialog* iParent, const VEMString& iName);

protected:
    ~VEMDlgWindow() override;
};

// A notification pop-up.
class ExportedByZALDTNPlatform VEMDlgNotify : public VEMDialog
{
public:
    VEMDlgNotify(VEMDialog* iParent, const VEMString& iName, unsigned long long iStyle);
    // Shows the pop-up and returns once the user has closed it.
    int DisplayBlocked(const VEMUnicodeString& iText, const VEMUnicodeString& iTitle);

protected:
    ~VEMDlgNotify() override;

private:
    unsigned long long _style;
};
