/*
 * Changes the object in an editor slot through a command on the main queue, so that the change can
 * be undone. A toggle first reads the slot and compares its content with the requested element,
 * then posts either null or a newly built set of one element. Both outcomes go through
 * postSetEditorCursorCommand, which creates the command and submits it. The slot is written only
 * when the command runs, and Invoke has to come before Undo because it records what Undo restores.
 */
#include "applications/app/jobs/common/editor_cursor_command.h"

#include "applications/core/selection/id_set.h"

namespace vm {

namespace {

// Holds references to the views, the new object and the former one, so that Undo and Redo can
// still use them after the caller has let go of its own.
class SetEditorCursorCommand final : public UndoableCommandObject<SetEditorCursorCommand> {
public:
    HRESULT init(const AppServices& services, IUnknown* cursor, std::uint32_t slot)
    {
        // Refusing here lets Invoke, Undo and Redo use views_ without a test.
        if (!services.views)
            return E_INVALIDARG;
        views_ = services.views;
        cursor_.retain(cursor);
        slot_ = slot;
        return S_OK;
    }
    // The former object is read here and not in init, because the slot can change between creation
    // and execution. The write itself is left to Redo, so the first run and a repeat take the same
    // path.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // An empty slot answers E_FAIL and leaves the kept object null.
        if (FAILED(views_->getEditorTool(slot_, previous_.put())))
            previous_.reset();
        return Redo();
    }
    HRESULT Undo() override { return views_->setEditorTool(previous_.get(), slot_); }
    HRESULT Redo() override { return views_->setEditorTool(cursor_.get(), slot_); }
    HRESULT GetName(IString** out) override { return createStaticString(out, u"SetEditorCursor"); }

private:
    friend class ComObject<SetEditorCursorCommand, IUndoableCommand>;
    ~SetEditorCursorCommand() override = default;
    Holder<ISceneViews> views_;
    std::uint32_t slot_ = 0;
    Holder<IUnknown> cursor_;
    Holder<IUnknown> previous_;
};

// The slot's object as a set of the kind, when it is one of a single
// element; null otherwise.
template <class Set>
Holder<Set> singleElementSet(const AppServices& services, std::uint32_t slot)
{
    // Without the views nothing can be compared; the toggle goes on to its post, which then
    // answers E_INVALIDARG.
    if (!services.views)
        return {};
    Holder<IUnknown> tool;
    if (FAILED(services.views->getEditorTool(slot, tool.put())) || !tool)
        return {};
    Holder<Set> set;
    // The count of one turns the callers' contains test into a test for equality. With {7, 9} in
    // the slot, toggling 7 finds no match and posts {7} instead of emptying the slot.
    if (FAILED(tool.queryTo(set)) || !set || set->count() != 1)
        return {};
    return set;
}

// Posts the set through its generic id-set interface.
template <class Set>
HRESULT postSet(const AppServices& services, const Holder<Set>& set, std::uint32_t slot)
{
    Holder<ISelectionKind> cursor;
    VM_RETURN_IF_FAILED(set.queryTo(cursor));
    return postSetEditorCursorCommand(services, cursor.get(), slot);
}

} // namespace

HRESULT createSetEditorCursorCommand(IUndoableCommand** out, const AppServices& services, IUnknown* cursor,
                                     std::uint32_t slot)
{
    return createObject<IUndoableCommand, SetEditorCursorCommand>(out, services, cursor, slot);
}

HRESULT postSetEditorCursorCommand(const AppServices& services, IUnknown* cursor, std::uint32_t slot)
{
    if (!services.queues)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createSetEditorCursorCommand(command.put(), services, cursor, slot));
    return services.queues->postMainTask(command.get());
}

HRESULT toggleEditorTool(const AppServices& services, std::uint32_t imageId, std::uint32_t slot, bool toggle)
{
    if (toggle) {
        const Holder<ICameraSet> held = singleElementSet<ICameraSet>(services, slot);
        if (held && held->containsId(imageId))
            return postSetEditorCursorCommand(services, nullptr, slot);
    }
    Holder<ICameraSet> set;
    VM_RETURN_IF_FAILED(createSingleIdSet(set.put(), imageId));
    return postSet(services, set, slot);
}

HRESULT toggleEditorToolTriple(const AppServices& services, std::uint32_t imageId, std::uint32_t pointId,
                               std::uint32_t measurementId, std::uint32_t slot, bool toggle)
{
    if (toggle) {
        const Holder<IMeasurementSet> held = singleElementSet<IMeasurementSet>(services, slot);
        // Null covers both a slot without a comparable set and a set without this measurement.
        // With measurement 5 held for image 2 and point 8, the same three ids empty the slot,
        // while image 3 replaces the set.
        const MeasurementValues* values = held ? held->findValues(measurementId) : nullptr;
        if (values && values->first == imageId && values->second == pointId)
            return postSetEditorCursorCommand(services, nullptr, slot);
    }
    Holder<IMeasurementSet> set;
    VM_RETURN_IF_FAILED(createMeasurementSet(set.put()));
    VM_RETURN_IF_FAILED(set->add(measurementId, MeasurementValues{imageId, pointId}));
    return postSet(services, set, slot);
}

HRESULT toggleEditorToolById(const AppServices& services, const GUID& id, std::uint32_t slot, bool toggle)
{
    if (toggle) {
        const Holder<IDocumentSet> held = singleElementSet<IDocumentSet>(services, slot);
        if (held && held->containsGuid(id))
            return postSetEditorCursorCommand(services, nullptr, slot);
    }
    Holder<IDocumentSet> set;
    VM_RETURN_IF_FAILED(createSingleDocumentSet(set.put(), id));
    return postSet(services, set, slot);
}

} // namespace vm
