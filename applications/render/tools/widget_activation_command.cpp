// "ActivateDeactivateWidget": the undoable swap of widgets in the widget
// manager (widget_manager.h declares the factories).
#include "applications/core/base/string_object.h"
#include "applications/core/containers/growable_array.h"
#include "applications/render/tools/interaction_tool.h"
#include "applications/render/tools/widget_manager.h"

namespace vm {

namespace {

// The level travels with the widget so that undo can put it back where it was, not at the level of
// the command.
struct WidgetEntry {
    IWidget* widget;
    std::uint32_t level;
};

// Entries own one reference each.
class WidgetEntries {
public:
    WidgetEntries() = default;
    WidgetEntries(const WidgetEntries&) = delete;
    WidgetEntries& operator=(const WidgetEntries&) = delete;
    ~WidgetEntries()
    {
        for (std::uint64_t i = entries_.size(); i-- > 0;)
            entries_[i].widget->Release();
    }

    // Caps the count so that the list's size in bytes stays within 32 bits; with 16-byte entries
    // that allows 268435455 of them.
    HRESULT reserve(std::uint64_t count)
    {
        if (count > kMaxEntries)
            return E_INVALIDARG;
        return entries_.reserve(count);
    }
    HRESULT push(IWidget* widget, std::uint32_t level)
    {
        // The reference is taken only after the entry is stored, so a failed push leaves nothing
        // to release.
        VM_RETURN_IF_FAILED(entries_.push({widget, level}));
        widget->AddRef();
        return S_OK;
    }
    std::uint64_t size() const { return entries_.size(); }
    const WidgetEntry& operator[](std::uint64_t i) const { return entries_[i]; }

private:
    static constexpr std::uint64_t kMaxEntries = 0xFFFFFFFFu / sizeof(WidgetEntry);
    GrowableArray<WidgetEntry> entries_;
};

// Holds two lists and one operation: executing takes out toRemove_ and puts in toAdd_, undoing
// runs the same swap with the lists exchanged. The remove list is a snapshot from creation, so a
// widget activated between creation and execution is not in it.
class WidgetActivationCommand final : public UndoableCommandObject<WidgetActivationCommand> {
public:
    HRESULT init(IWidgetManager* manager, std::uint32_t level)
    {
        manager_.retain(manager);
        return takeRemoveList(level);
    }

    WidgetEntries& toAdd() { return toAdd_; }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return Redo(); }
    HRESULT Redo() override
    {
        const HRESULT hr = swap(toRemove_, toAdd_);
        applied_ = SUCCEEDED(hr);
        return hr;
    }
    // A command whose execute failed changed nothing, and the queue may
    // still keep it in its history: there is nothing to revert then.
    HRESULT Undo() override
    {
        if (!applied_)
            return S_OK;
        const HRESULT hr = swap(toAdd_, toRemove_);
        // A failed undo has been rolled back by swap, so the command still counts as applied and
        // can be undone later.
        applied_ = FAILED(hr);
        return hr;
    }

    HRESULT GetName(IString** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return createStaticString(out, kActivateWidgetCommandName);
    }

private:
    friend class ComObject<WidgetActivationCommand, IUndoableCommand>;
    ~WidgetActivationCommand() override = default;

    // Every active widget at `level` or above, in the manager's order; a
    // level of 0 leaves the permanent widgets alone.
    HRESULT takeRemoveList(std::uint32_t level)
    {
        // Without this test level 0 would match every widget, as no unsigned level is below 0.
        if (level == kPermanentWidgetLevel)
            return S_OK;
        const std::uint32_t count = manager_->getActiveWidgetCount();
        // The first pass only counts, so that room is reserved once, before an entry is pushed.
        std::uint64_t matching = 0;
        std::uint32_t at = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            Holder<IWidget> widget;
            if (SUCCEEDED(manager_->getActiveWidgetAt(i, widget.put(), &at)) && at >= level)
                ++matching;
        }
        VM_RETURN_IF_FAILED(toRemove_.reserve(matching));
        for (std::uint32_t i = 0; i < count; ++i) {
            Holder<IWidget> widget;
            // Stores the widget's own level, not the requested one: leaving level 5 keeps a widget
            // of level 10 as 10.
            if (SUCCEEDED(manager_->getActiveWidgetAt(i, widget.put(), &at)) && at >= level)
                VM_RETURN_IF_FAILED(toRemove_.push(widget.get(), at));
        }
        return S_OK;
    }

    // Takes out `leaving`, then puts in `coming`. A failed step puts back
    // what the earlier steps changed before it is returned: a failed
    // command enters no history, so whatever it had already removed would
    // be lost for good.
    HRESULT swap(const WidgetEntries& leaving, const WidgetEntries& coming)
    {
        // These count completed steps. If the second of three removals fails, removed is 1 and
        // only the first widget is put back.
        std::uint64_t removed = 0;
        std::uint64_t added = 0;
        HRESULT hr = S_OK;
        for (; removed < leaving.size(); ++removed) {
            hr = manager_->removeWidget(leaving[removed].widget, nullptr);
            if (FAILED(hr))
                break;
        }
        if (SUCCEEDED(hr)) {
            for (; added < coming.size(); ++added) {
                hr = manager_->addWidget(coming[added].widget, coming[added].level);
                if (FAILED(hr))
                    break;
            }
        }
        if (FAILED(hr)) {
            // Unwinds in reverse, the added widgets first. Results are ignored because the caller
            // must get the failure that started it.
            while (added-- > 0)
                (void)manager_->removeWidget(coming[added].widget, nullptr);
            while (removed-- > 0)
                (void)manager_->addWidget(leaving[removed].widget, leaving[removed].level);
            return hr;
        }
        // The widget under the pointer may have changed although the pointer has not moved.
        manager_->nudgePointer();
        return S_OK;
    }

    WidgetEntries toRemove_;
    WidgetEntries toAdd_;
    Holder<IWidgetManager> manager_;
    bool applied_ = false;
};

HRESULT makeCommand(IUndoableCommand** out, IWidgetManager* manager, std::uint32_t level,
                    Holder<WidgetActivationCommand>& made)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!manager)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    // The extra parentheses keep the comma of the template arguments from splitting the macro's
    // argument.
    VM_RETURN_IF_FAILED((createObject<IUndoableCommand, WidgetActivationCommand>(command.put(), manager, level)));
    // The cast is valid because createObject has just made this very type; the factories need it
    // to fill toAdd_ before the command is handed out.
    made.retain(static_cast<WidgetActivationCommand*>(command.get()));
    return S_OK;
}

HRESULT handOut(Holder<WidgetActivationCommand>& made, IUndoableCommand** out)
{
    *out = made.detach();
    return S_OK;
}

} // namespace

HRESULT createActivateWidgetCommand(IUndoableCommand** out, IWidgetManager* manager, IWidget* widget,
                                    std::uint32_t level)
{
    if (out)
        *out = nullptr;
    // A null out is left to makeCommand, which answers E_POINTER, so that error comes before the
    // missing widget.
    if (out && !widget)
        return E_INVALIDARG;
    Holder<WidgetActivationCommand> made;
    VM_RETURN_IF_FAILED(makeCommand(out, manager, level, made));
    // The level does two jobs: unless it is 0, everything at or above it leaves, and the widget
    // enters at it.
    VM_RETURN_IF_FAILED(made->toAdd().push(widget, level));
    return handOut(made, out);
}

HRESULT createDeactivateLevelCommand(IUndoableCommand** out, IWidgetManager* manager, std::uint32_t level)
{
    Holder<WidgetActivationCommand> made;
    VM_RETURN_IF_FAILED(makeCommand(out, manager, level, made));
    return handOut(made, out);
}

HRESULT createActivateToolSetCommand(IUndoableCommand** out, IWidgetManager* manager, IToolSet* set)
{
    if (out)
        *out = nullptr;
    if (out && !set)
        return E_INVALIDARG;
    // A null set gets here only with a null out, and makeCommand returns for that before the set
    // is used.
    const std::uint32_t level = set ? set->getLevel() : 0;
    Holder<WidgetActivationCommand> made;
    VM_RETURN_IF_FAILED(makeCommand(out, manager, level, made));
    const std::uint32_t count = set->getToolCount();
    VM_RETURN_IF_FAILED(made->toAdd().reserve(count));
    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<IWidget> tool;
        VM_RETURN_IF_FAILED(set->getToolAt(i, tool.put()));
        // push would call AddRef on a null tool. Returning early drops the command and with it the
        // references gathered so far.
        if (!tool)
            return E_FAIL;
        VM_RETURN_IF_FAILED(made->toAdd().push(tool.get(), level));
    }
    return handOut(made, out);
}

} // namespace vm
