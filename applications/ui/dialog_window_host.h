// A dialog run as a visible child window of another window (a page inside
// a wizard or a panel) rather than on its own: the host holds the dialog's
// window object, makes its window a child named "modalchild" with control
// identifier 1000 over a rectangle of the parent, and hides and destroys it
// again. The window object is the seam: its Qt form makes the dialog a
// plain child widget of the parent.
//
// Threads: the user-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/ui/screen_areas.h"

#include <cstdint>
#include <memory>

namespace vm {

inline constexpr char16_t kHostedDialogName[] = u"modalchild";
inline constexpr std::uint32_t kHostedDialogId = 1000;

// A dialog's window object, which a host owns.
class HostedDialog {
public:
    virtual ~HostedDialog() = default;
    // Makes the window: a visible child of `parent` (a window of the
    // toolkit) over `rect` in the parent's client coordinates, clipping its
    // siblings, with the given name and control identifier. False when it
    // cannot be made.
    virtual bool createChild(void* parent, const ScreenRect& rect, const char16_t* name, std::uint32_t id) = 0;
    // The dialog's own initialisation, run once its window exists (a dialog
    // of the class library fills its controls here).
    virtual void initialiseDialog() {}
    virtual bool hasWindow() const = 0;
    // Hides the window, then destroys it; the object stays.
    virtual void hideAndDestroy() = 0;
};

struct IDialogWindowHost : IUnknown {
    static constexpr IID IID_ = makeGuid("BC428799-D753-40BD-817C-4B23BDC26133");
    // The window object (borrowed), or null once it was destroyed.
    virtual HostedDialog* hostedWindow() = 0;
    // Creates the dialog's window as a child of `parent` and initialises
    // the dialog. S_OK; E_FAIL without a window object, while its window
    // exists already or when the window cannot be made.
    virtual HRESULT createAsChild(void* parent, const ScreenRect& rect) = 0;
    // Hides and destroys the window and deletes the window object: S_OK;
    // S_FALSE when there was no window object.
    virtual HRESULT destroyHosted() = 0;
};

// A host owning `dialog`; releasing the last reference deletes a window
// object still held. E_POINTER for a null out, E_OUTOFMEMORY (the dialog
// deleted in both cases).
HRESULT createChildWindowHost(IDialogWindowHost** out, std::unique_ptr<HostedDialog> dialog);

} // namespace vm
