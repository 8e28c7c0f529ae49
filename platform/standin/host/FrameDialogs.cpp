// The application frame, its main window and the dialog library, driven by the profile's
// [frame] and [dialogs]. Pop-ups are shown on the terminal. A dialog whose destruction is
// requested is destroyed later: at the next dialog operation, at FlushDialogs, or when the
// process ends.
#include "HostProfile.h"
#include "OSTerminal.h"
#include "StandIn.h"
#include "StandInRecords.h"
#include "VEMApplicationFrame.h"
#include "VEMDialog.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <vector>

// The frame, its main window, the dialogs awaiting destruction and the pop-up records live in one
// process-wide DialogState behind a mutex. Frame and main window are made on first request, if the
// profile has them, and go with CloseFrame. RequestDelayedDestruction only queues a dialog;
// FlushDialogs releases the queue. DisplayBlocked adds a record for a pop-up, and the pop-up's
// destructor completes it. Dialog destructors take the mutex, so a dialog must not be released
// while it is held.
struct VEMApplicationFrameAccess
{
    static VEMApplicationFrame* Create() { return new (std::nothrow) VEMApplicationFrame; }
    static void Destroy(VEMApplicationFrame* iFrame) { delete iFrame; }
};

namespace dtn::standin
{
namespace
{

struct DialogState
{
    std::mutex mutex;
    VEMApplicationFrame* frame = nullptr;
    VEMDlgWindow* mainWindow = nullptr; // owned by the frame
    std::vector<VEMDialog*> doomed;     // destruction requested, not done yet
    std::vector<PopUpRecord> popUps;
    // The value is an index into popUps, not a pointer, because push_back may move the records.
    std::map<const VEMDialog*, size_t> shown; // live pop-up -> its record
};

DialogState& TheDialogState()
{
    static DialogState* state = new DialogState; // never destroyed: used until the process ends
    return *state;
}

// Nothing is left behind when the process ends.
struct ExitCleanup
{
    ExitCleanup() = default;
    ExitCleanup(const ExitCleanup&) = delete;
    ExitCleanup& operator=(const ExitCleanup&) = delete;
    ~ExitCleanup()
    {
        FlushDialogs();
        CloseFrame();
    }
};
// Exists for its destructor, which runs at normal process exit; std::abort or std::_Exit would
// skip it.
const ExitCleanup gExitCleanup;

bool ClosesAtOnce()
{
    switch (Profile().dialogs.answer)
    {
    case HostProfile::Dialogs::Answer::Auto:
        return true;
    case HostProfile::Dialogs::Answer::Prompt:
        return false;
    case HostProfile::Dialogs::Answer::Default:
        break;
    }
    // Without a terminal on standard input the pop-up closes at once, so an unattended run does
    // not wait for a key.
    return !dtn::os::StandardInputIsTerminal();
}

void WaitForEnter()
{
    std::fputs("Press Enter to close the pop-up.\n", stdout);
    std::fflush(stdout);
    // Consumes the whole line, so that extra characters typed before Enter do not close the next
    // pop-up. Testing for EOF keeps a closed input from looping forever.
    for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar())
    {
    }
}

} // namespace

std::vector<PopUpRecord> PopUps()
{
    DialogState& state = TheDialogState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.popUps;
}

void ClearPopUps()
{
    DialogState& state = TheDialogState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.popUps.clear();
    // Has to go together with popUps: a pop-up destroyed later would otherwise write to its record
    // through a stale index.
    state.shown.clear();
}

std::size_t FlushDialogs()
{
    DialogState& state = TheDialogState();
    std::vector<VEMDialog*> doomed;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // Taking the queue out keeps the destructors, which erase from state.doomed, from changing
        // the vector being walked. A request made during the loop waits for the next flush.
        doomed.swap(state.doomed);
    }
    // Outside the lock: the destructors take it.
    for (VEMDialog* dialog : doomed)
        dialog->Release();
    return doomed.size();
}

void CloseFrame()
{
    DialogState& state = TheDialogState();
    VEMApplicationFrame* frame = nullptr;
    VEMDlgWindow* mainWindow = nullptr;
    {
        // Both pointers are taken out under the lock, so a second call finds null and does
        // nothing, and a later GetFrame makes a new frame.
        std::lock_guard<std::mutex> lock(state.mutex);
        std::swap(frame, state.frame);
        std::swap(mainWindow, state.mainWindow);
    }
    if (mainWindow != nullptr)
        mainWindow->Release();
    VEMApplicationFrameAccess::Destroy(frame);
}

} // namespace dtn::standin

using dtn::standin::TheDialogState;

// ---- VEMApplicationFrame

VEMApplicationFrame::VEMApplicationFrame() = default;

VEMApplicationFrame::~VEMApplicationFrame() = default;

VEMApplicationFrame* VEMApplicationFrame::GetFrame()
{
    if (!dtn::standin::Profile().frame)
        return nullptr;
    auto& state = TheDialogState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.frame == nullptr)
        state.frame = VEMApplicationFrameAccess::Create();
    return state.frame;
}

VEMDlgWindow* VEMApplicationFrame::GetMainWindow()
{
    const auto& frame = dtn::standin::Profile().frame;
    if (!frame || !frame->main_window)
        return nullptr;
    auto& state = TheDialogState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.mainWindow == nullptr)
        state.mainWindow = new VEMDlgWindow(nullptr, VEMString("MainWindow"));
    return state.mainWindow;
}

// ---- VEMDialog

VEMDialog::VEMDialog(VEMDialog* iParent, const VEMString& iName) : _parent(iParent), _name(iName) {}

VEMDialog::~VEMDialog()
{
    // A dialog released by its owner meanwhile must not be destroyed a second time.
    auto& state = TheDialogState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.doomed.erase(std::remove(state.doomed.begin(), state.doomed.end(), this),
                       state.doomed.end());
    // If something other than CloseFrame destroys the main window, GetMainWindow then makes a new
    // one instead of returning a dangling pointer.
    if (state.mainWindow == this)
        state.mainWindow = nullptr;
}

void VEMDialog::SetVisibility(unsigned int iVisibility)
{
    _visibility = iVisibility;
}

void VEMDialog::RequestDelayedDestruction()
{
    auto& state = TheDialogState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // The main window belongs to the frame; a second request changes nothing.
    if (this == state.mainWindow ||
        std::find(state.doomed.begin(), state.doomed.end(), this) != state.doomed.end())
        return;
    // No reference is added here; the Release in FlushDialogs gives up one that already exists.
    state.doomed.push_back(this);
}

// ---- VEMDlgWindow

VEMDlgWindow::VEMDlgWindow(VEMDialog* iParent, const VEMString& iName) : VEMDialog(iParent, iName)
{
}

VEMDlgWindow::~VEMDlgWindow() = default;

// ---- VEMDlgNotify

VEMDlgNotify::VEMDlgNotify(VEMDialog* iParent, const VEMString& iName, unsigned long long iStyle)
    : VEMDialog(iParent, iName), _style(iStyle)
{
    // Creating a pop-up flushes the queue; creating a plain VEMDlgWindow does not.
    dtn::standin::FlushDialogs();
}

VEMDlgNotify::~VEMDlgNotify()
{
    auto& state = TheDialogState();
    // This lock ends with the destructor's body, before the base destructor locks the same
    // non-recursive mutex.
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto shown = state.shown.find(this);
    // No entry means the pop-up was not displayed or its record was cleared, so there is nothing
    // to complete.
    if (shown == state.shown.end())
        return;
    dtn::standin::PopUpRecord& record = state.popUps[shown->second];
    record.destroyed = true;
    record.visibilityAtDestruction = GetVisibility();
    state.shown.erase(shown);
}

int VEMDlgNotify::DisplayBlocked(const VEMUnicodeString& iText, const VEMUnicodeString& iTitle)
{
    // A pop-up whose own destruction was requested must not be displayed afterwards, as this flush
    // releases it too.
    dtn::standin::FlushDialogs();

    dtn::standin::PopUpRecord record;
    record.title = iTitle.ConvertToChar();
    record.text = iText.ConvertToChar();
    record.name = GetName().CastToCharPtr();
    record.parent = GetParent();
    if (GetParent() != nullptr)
        record.parentName = GetParent()->GetName().CastToCharPtr();
    record.style = _style;
    {
        auto& state = TheDialogState();
        std::lock_guard<std::mutex> lock(state.mutex);
        // The size before push_back is the index of the new record, 0 for the first. Displaying
        // the same pop-up again redirects its entry, so its destruction is noted in the latest
        // record.
        state.shown[this] = state.popUps.size();
        state.popUps.push_back(record);
    }

    // The mutex is free again by now, so other threads can use dialogs while this one waits for
    // Enter.
    std::printf("--- %s ---\n%s\n", record.title.c_str(), record.text.c_str());
    if (dtn::standin::ClosesAtOnce())
        std::fputs("--- closed ---\n", stdout);
    else
        dtn::standin::WaitForEnter();
    std::fflush(stdout);
    return 1;
}
