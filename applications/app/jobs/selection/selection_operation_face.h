// What the lasso and rectangle operations of the selection tools share
// towards their tool and tracker: activation, the cursor by combine mode,
// the mode stored when the tool became active or a modifier last changed,
// the keys, and the answer to a selection offered while the tool is up.
//
// `Derived` is the operation, `Main` its tracker's interface
// (IFreeformSelectionOperation or IRectSelectionOperation) and `Setup` what
// the tool was made with: it carries `heldKeys`, the Shift and Control keys
// held now as ViewInputModifier bits (null reads none held).
//
// User-interface thread for the cursor and key questions; the state lock
// guards the flags and the stored mode against the background passes.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/selection/selection_posting.h"
#include "applications/core/tasks/task.h"
#include "applications/render/tools/interaction_tool.h"
#include "applications/render/tools/selection_trackers.h"

#include <cstdint>
#include <mutex>

namespace vm {

template <class Derived, class Main, class Setup>
class SelectionOperationFace : public ComObject<Derived, Main, IToolOperation, ITask> {
public:
    // The tool became active: a pass is due and none is pending, and the
    // mode follows the keys held now.
    HRESULT activate(IUnknown*) override
    {
        std::lock_guard state(stateLock_);
        dirty_ = true;
        pending_ = false;
        mode_ = liveMode();
        return S_OK;
    }
    HRESULT pickQuery(IUnknown* selection) override { return answerSelectionOffer(selection); }

    HRESULT getCursor(IUnknown*, std::uint32_t* cursor, std::uint32_t* priority) override
    {
        if (cursor)
            *cursor = cursors_[liveMode()];
        if (priority)
            *priority = priority_;
        return S_OK;
    }
    // A modifier pressed or released: the stored mode follows, so that the
    // view's next cursor question shows the new one.
    HRESULT onKey(const ViewKeyEvent*) override
    {
        std::lock_guard state(stateLock_);
        mode_ = liveMode();
        return S_OK;
    }
    HRESULT attachTool(IUnknown*) override { return S_OK; }
    HRESULT detachTool(IUnknown*) override { return S_OK; }

    std::uint32_t storedMode()
    {
        std::lock_guard state(stateLock_);
        return mode_;
    }

protected:
    ~SelectionOperationFace() override = default;

    // `cursors` (kept, not copied) by combine mode 0 to 3, shown with
    // `priority`.
    void initFace(const Setup& setup, const std::uint32_t* cursors, std::uint32_t priority)
    {
        setup_ = setup;
        cursors_ = cursors;
        priority_ = priority;
    }

    // The combine mode of the keys held now; 0 for a mode past the four.
    std::uint32_t liveMode() const
    {
        const std::uint32_t mode = selectionModeFromKeys(setup_.heldKeys ? setup_.heldKeys() : 0);
        return mode < 4 ? mode : 0;
    }
    Derived& self() { return *static_cast<Derived*>(this); }

    Setup setup_;
    const std::uint32_t* cursors_ = nullptr;
    std::uint32_t priority_ = 0;
    std::mutex stateLock_;
    // Under the state lock.
    bool dirty_ = false;
    bool pending_ = false;
    std::uint32_t mode_ = 0;
};

} // namespace vm
