/*
 * Moves a selection between images and the points seen in them, in both directions. The two point
 * commands read the current image set when they run, collect matching ids and submit a new
 * selection, while findImagesOfSelection collects during the call and queues only the finished
 * change. The collectors mark cameras or inputs in a vector with one slot each, then gather the
 * ids that hit a mark. Tie points name cameras by index, so they reach inputs through the camera
 * records; control points and measurements name inputs directly.
 */
#include "applications/app/jobs/alignment/selection_finders.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_combine.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/selection/set_selection_command.h"
#include "applications/core/tasks/main_queue.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/imaging/lens/camera_record.h"

#include <vector>

namespace vm {

namespace {

// A flag per input: 0 not found, 1 found, 2 found and a camera of the
// current component.
constexpr std::uint32_t kFound = 1;
// Also non-zero, so it passes the plain tests for a found input; only the choice of the result's
// scope tells the two values apart.
constexpr std::uint32_t kFoundCamera = 2;

// A borrowed view of the component's own array: nothing here frees it, so the component must stay
// held while it is in use.
struct CameraArray {
    const CameraRecord* records = nullptr;
    std::uint32_t count = 0;
};

struct PointArray {
    const TrackPoint* points = nullptr;
    std::uint32_t count = 0;
};

// Resets out first and fills it only after the checks, so a failure leaves an empty view. A
// negative count is refused before the cast to unsigned, and null records can come only with a
// count of 0.
HRESULT camerasOf(IComponent* component, CameraArray& out)
{
    out = {};
    CameraRecord* records = nullptr;
    std::int32_t count = 0;
    VM_RETURN_IF_FAILED(component->getCameras(&records, &count));
    if (count < 0 || (count > 0 && !records))
        return E_UNEXPECTED;
    out.records = records;
    out.count = static_cast<std::uint32_t>(count);
    return S_OK;
}

// Keeps the same rules as camerasOf, for the point array.
HRESULT pointsOf(IComponent* component, PointArray& out)
{
    out = {};
    TrackPoint* points = nullptr;
    std::int32_t count = 0;
    VM_RETURN_IF_FAILED(component->getPoints(&points, &count));
    if (count < 0 || (count > 0 && !points))
        return E_UNEXPECTED;
    out.points = points;
    out.count = static_cast<std::uint32_t>(count);
    return S_OK;
}

// Every slot starts as not found. A count of 0 gives an empty vector, and the range tests then
// reject every index.
HRESULT allocateFlags(std::vector<std::uint32_t>& flags, std::size_t count)
{
    return answerOutOfMemory([&] {
        flags.assign(count, 0);
        return S_OK;
    });
}

// Growing the vector can throw. Getting an HRESULT instead lets the collectors leave through
// VM_RETURN_IF_FAILED, which releases their holders and locks on the way out.
HRESULT append(std::vector<std::uint32_t>& ids, std::uint32_t id)
{
    return answerOutOfMemory([&] {
        ids.push_back(id);
        return S_OK;
    });
}

// Flags the input of every camera that observes one of `selected` (ids
// past the point count and cameras past the camera count skipped).
HRESULT flagPointObservers(IComponent* component, IPointSet* selected, std::vector<std::uint32_t>& flags)
{
    CameraArray cameras;
    PointArray points;
    VM_RETURN_IF_FAILED(camerasOf(component, cameras));
    VM_RETURN_IF_FAILED(pointsOf(component, points));
    IdSetIterator it;
    for (selected->begin(it); it.node; it.table->next(it)) {
        const std::uint32_t id = it.node->key;
        if (id >= points.count)
            continue;
        const TrackPoint& point = points.points[id];
        for (std::uint32_t k = 0; k < point.observationCount && point.observations; ++k) {
            // It takes two steps to get from a point to an input: if the observation names camera
            // 3 and camera record 3 has inputIndex 8, flags[8] is set.
            const std::uint32_t camera = point.observations[k].cameraIndex;
            if (camera >= cameras.count)
                continue;
            const std::uint32_t input = cameras.records[camera].inputIndex;
            if (input < flags.size())
                flags[input] = kFound;
        }
    }
    return S_OK;
}

// A null list adds nothing. An input listed twice is just flagged again, so duplicates need no
// handling.
void flagMeasurementList(const PointMeasurementList* list, std::vector<std::uint32_t>& flags)
{
    if (!list)
        return;
    const PointMeasurementEntry* entries = list->entries();
    for (std::uint32_t k = 0; k < list->count; ++k)
        if (entries[k].inputId < flags.size())
            flags[entries[k].inputId] = kFound;
}

// The selected keys are control point ids, not positions, so each goes through
// findControlPointById, where a negative index means not found. The lock is held for the whole
// walk because the points and their lists are read in place from the store.
void flagControlPointImages(IControlPointStore* store, IControlPointSet* selected, std::vector<std::uint32_t>& flags)
{
    ControlPointStoreLock lock(store);
    IdSetIterator it;
    for (selected->begin(it); it.node; it.table->next(it)) {
        const std::int32_t index = store->findControlPointById(static_cast<std::int32_t>(it.node->key));
        const ControlPoint* point = index >= 0 ? store->controlPointAt(static_cast<std::uint32_t>(index)) : nullptr;
        if (!point)
            continue;
        flagMeasurementList(point->measurements, flags);
        // Suggested images count here as well as measured ones, whereas
        // collectControlPointsOfImages looks at measured ones only.
        flagMeasurementList(point->suggested, flags);
    }
}

// The input is the first part of the node's value. Several measurements in one image flag it once.
void flagMeasurementImages(IMeasurementSet* selected, std::vector<std::uint32_t>& flags)
{
    MeasurementSetIterator it;
    for (selected->begin(it); it.node; it.table->next(it)) {
        const std::uint32_t input = it.node->value.first;
        if (input < flags.size())
            flags[input] = kFound;
    }
}

// Gives null both for an object of another kind and for a failed query, so callers need to test
// only the holder.
template <class Set>
Holder<Set> heldKind(IUnknown* held)
{
    Holder<Set> set;
    if (FAILED(queryHeldObject(held, Set::IID_, reinterpret_cast<void**>(set.put()))))
        set.reset();
    return set;
}

// The current component, or null when there is none.
Holder<IComponent> currentComponentOf(IComponentStore* components)
{
    // Failures are folded into null because findImagesOfSelection can go on without a component;
    // it then skips tie points and tags the result with an empty GUID.
    Holder<IComponentEntry> entry;
    Holder<IComponent> component;
    if (components && SUCCEEDED(components->getCurrentComponent(entry.put())) && entry &&
        FAILED(entry->getComponent(component.put())))
        component.reset();
    return component;
}

// The current selection of the component list's holder (null when there is
// none or no holder), and the holder.
Holder<IUnknown> currentSelectionOf(IComponentStore* components)
{
    // A failing Get counts as no selection, unlike in the expand command, which returns the error.
    Holder<ISelectionHolder> holder;
    Holder<IUnknown> current;
    if (components && SUCCEEDED(components->getSelectionHolder(holder.put())) && holder &&
        FAILED(holder->Get(current.put())))
        current.reset();
    return current;
}

// `held` as a selection: a selection as it is, any other object as its one
// member.
HRESULT asSelection(IUnknown* held, IObjectSelection** out)
{
    // The functions that replace or remove one kind work on a selection object, while the holder
    // may hold a lone set. The caller owns the result in both cases.
    Holder<IObjectSelection> selection;
    if (SUCCEEDED(Holder<IUnknown>(held).queryTo(selection)) && selection) {
        *out = selection.detach();
        return S_OK;
    }
    return createObjectSelection(out, 1, &held);
}

// Success also proves that services.stores is not null, and callers rely on this when they ask it
// for the control point store right afterwards.
HRESULT inputCountOf(const AppServices& services, std::uint32_t& out)
{
    out = 0;
    ISfmPipeline* frontEnd = services.stores ? services.stores->sfmPipeline() : nullptr;
    if (!frontEnd)
        return E_FAIL;
    out = frontEnd->getInputCount();
    return S_OK;
}

// What both commands start from: the current selection's non-empty image
// set and the current component. S_FALSE when there is no such set.
HRESULT readImagesAndComponent(IComponentStore* components, Holder<IUnknown>& current, Holder<ICameraSet>& images,
                               Holder<IComponent>& component)
{
    // A null component list gives a null selection here and returns, so the call on components
    // further down is reached only with a list. Testing the images first also means that an
    // unsuitable selection ends quietly even when there is no current component.
    current = currentSelectionOf(components);
    if (!current)
        return S_FALSE;
    images = heldKind<ICameraSet>(current.get());
    if (!images || images->count() == 0)
        return S_FALSE;
    Holder<IComponentEntry> entry;
    VM_RETURN_IF_FAILED(components->getComponent(-1, entry.put()));
    if (!entry)
        return E_FAIL;
    VM_RETURN_IF_FAILED(entry->getComponent(component.put()));
    return component ? S_OK : E_FAIL;
}

// One class serves both commands, with controlPoints_ choosing the search and the name. Undo and
// Redo do nothing because the selection is changed by a separate command submitted from Invoke.
class FindPointsCommand final : public UndoableCommandObject<FindPointsCommand> {
public:
    HRESULT init(const AppServices& services, bool controlPoints)
    {
        if (!services.components)
            return E_INVALIDARG;
        services_ = services;
        controlPoints_ = controlPoints;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<IUnknown> current;
        Holder<ICameraSet> images;
        Holder<IComponent> component;
        const HRESULT read = readImagesAndComponent(services_.components.get(), current, images, component);
        // S_FALSE is a success code, so a plain FAILED test would let it through and the search
        // would start with null images. It ends the command as done instead.
        if (read != S_OK)
            return FAILED(read) ? read : S_OK;
        return controlPoints_ ? findControlPoints(current.get(), images.get(), component.get())
                              : findPoints(images.get(), component.get());
    }
    HRESULT Undo() override { return S_OK; }
    HRESULT Redo() override { return S_OK; }
    HRESULT GetName(IString** out) override
    {
        return createStaticString(out, controlPoints_ ? u"Find control points" : u"Find points");
    }

private:
    friend class ComObject<FindPointsCommand, IUndoableCommand>;
    ~FindPointsCommand() override = default;

    // The new selection has two members, the searched images and their points. It is posted even
    // when no point was found, with an empty point set as the second member; findControlPoints
    // treats that case differently.
    static HRESULT findPoints(ICameraSet* images, IComponent* component)
    {
        Holder<IPointSet> points;
        VM_RETURN_IF_FAILED(collectPointsOfImages(component, images, points.put()));
        IUnknown* members[] = {images, points.get()};
        return postSetSelection(2, members);
    }

    HRESULT findControlPoints(IUnknown* current, ICameraSet* images, IComponent* component)
    {
        std::uint32_t inputCount = 0;
        VM_RETURN_IF_FAILED(inputCountOf(services_, inputCount));
        IControlPointStore* store = services_.stores->controlPointStore();
        if (!store)
            return E_FAIL;
        Holder<IControlPointSet> points;
        VM_RETURN_IF_FAILED(collectControlPointsOfImages(component, images, store, inputCount, points.put()));
        // With a hit, the new selection is built from the images and control points alone. Without
        // one, the code below starts from the current selection, so its other kinds stay.
        if (points->count() != 0) {
            IUnknown* members[] = {images, points.get()};
            return postSetSelection(2, members);
        }
        // Nothing found: only the control points leave the selection.
        Holder<IObjectSelection> selection;
        VM_RETURN_IF_FAILED(asSelection(current, selection.put()));
        Holder<IObjectSelection> remaining;
        VM_RETURN_IF_FAILED(removeKindFromSelection(selection.get(), IControlPointSet::IID_, remaining.put()));
        Holder<IUndoableCommand> command;
        VM_RETURN_IF_FAILED(createSetSelectionCommandChecked(command.put(), remaining.get()));
        return submitTask(command.get());
    }

    AppServices services_;
    bool controlPoints_ = false;
};

// Only the queues are tested here; a missing component list is refused by the command's init.
HRESULT postCommand(const AppServices& services, bool controlPoints)
{
    if (!services.queues)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED((createObject<IUndoableCommand, FindPointsCommand>(command.put(), services, controlPoints)));
    return services.queues->postMainTask(command.get());
}

} // namespace

// Marks cameras by index so that each observation costs one array lookup instead of a search in
// the set. With images {5} and cameras made from inputs 4 and 5, marked is 0, 1, and a point
// observed by camera 1 is found.
HRESULT collectPointsOfImages(IComponent* component, ICameraSet* images, IPointSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!component || !images)
        return E_INVALIDARG;
    CameraArray cameras;
    PointArray points;
    VM_RETURN_IF_FAILED(camerasOf(component, cameras));
    VM_RETURN_IF_FAILED(pointsOf(component, points));
    std::vector<std::uint32_t> marked;
    std::vector<std::uint32_t> found;
    VM_RETURN_IF_FAILED(allocateFlags(marked, cameras.count));
    for (std::uint32_t c = 0; c < cameras.count; ++c)
        marked[c] = images->containsId(cameras.records[c].inputIndex) ? 1 : 0;
    for (std::uint32_t j = 0; j < points.count; ++j) {
        const TrackPoint& point = points.points[j];
        for (std::uint32_t k = 0; k < point.observationCount && point.observations; ++k) {
            const std::uint32_t camera = point.observations[k].cameraIndex;
            if (camera < cameras.count && marked[camera]) {
                VM_RETURN_IF_FAILED(append(found, j));
                // One marked camera is enough; going on would add the same point again for each
                // further one.
                break;
            }
        }
    }
    GUID id{};
    VM_RETURN_IF_FAILED(component->getId(&id));
    Holder<IPointSet> set;
    // The set is tagged with the component's id because its indices count only there, and it is
    // created even when nothing was found.
    VM_RETURN_IF_FAILED(createEmptyLike(set.put(), id));
    VM_RETURN_IF_FAILED(fillIdSet(set.get(), static_cast<std::uint32_t>(found.size()), found.data(), id));
    *out = set.detach();
    return S_OK;
}

// Marks inputs, not cameras, because measurements name inputs. An image counts only if the
// component has a camera for it: with cameras for inputs 0 and 2 and images {2, 3}, only input 2
// is marked, and a control point measured in input 3 alone is not found.
HRESULT collectControlPointsOfImages(IComponent* component, ICameraSet* images, IControlPointStore* store,
                                     std::uint32_t inputCount, IControlPointSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!component || !images || !store)
        return E_INVALIDARG;
    CameraArray cameras;
    VM_RETURN_IF_FAILED(camerasOf(component, cameras));
    std::vector<std::uint32_t> flags;
    VM_RETURN_IF_FAILED(allocateFlags(flags, inputCount));
    for (std::uint32_t c = 0; c < cameras.count; ++c) {
        const std::uint32_t input = cameras.records[c].inputIndex;
        if (input < inputCount && images->containsId(input))
            flags[input] = kFound;
    }
    std::vector<std::uint32_t> found;
    {
        // The block limits the lock to reading the store. The set is built afterwards from the
        // copied ids, and an early return from a failed append also releases the lock.
        ControlPointStoreLock lock(store);
        const std::uint32_t count = store->getControlPointCount();
        for (std::uint32_t i = 0; i < count; ++i) {
            const ControlPoint* point = store->controlPointAt(i);
            const PointMeasurementList* list = point ? point->measurements : nullptr;
            const PointMeasurementEntry* entries = list ? list->entries() : nullptr;
            // A missing point or list leaves entries null, and testing list in the condition keeps
            // the loop from reading it.
            for (std::uint32_t k = 0; list && k < list->count; ++k) {
                const std::uint32_t input = entries[k].inputId;
                if (input < inputCount && flags[input]) {
                    // Stores the control point's id and not its position i, which is the form
                    // flagControlPointImages looks up.
                    VM_RETURN_IF_FAILED(append(found, static_cast<std::uint32_t>(point->id)));
                    break;
                }
            }
        }
    }
    GUID id{};
    VM_RETURN_IF_FAILED(component->getId(&id));
    Holder<IControlPointSet> set;
    VM_RETURN_IF_FAILED(createEmptyLike(set.put(), id));
    VM_RETURN_IF_FAILED(fillIdSet(set.get(), static_cast<std::uint32_t>(found.size()), found.data(), id));
    *out = set.detach();
    return S_OK;
}

// Each kind present in held flags its images in the same vector, so the result is a union in
// ascending order without duplicates. Tie points need current and control points need store, and a
// null one skips its kind; measurements need neither.
HRESULT collectImagesOfSelection(IUnknown* held, IComponent* current, IControlPointStore* store,
                                 std::uint32_t inputCount, ICameraSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!held)
        return E_INVALIDARG;
    std::vector<std::uint32_t> flags;
    VM_RETURN_IF_FAILED(allocateFlags(flags, inputCount));
    GUID currentId{};
    if (current)
        VM_RETURN_IF_FAILED(current->getId(&currentId));
    // Points scoped to another component are ignored, as their indices would name different points
    // in this one.
    if (Holder<IPointSet> points = heldKind<IPointSet>(held);
        current && points && points->count() != 0 && points->scope() == currentId)
        VM_RETURN_IF_FAILED(flagPointObservers(current, points.get(), flags));
    if (Holder<IControlPointSet> controlPoints = heldKind<IControlPointSet>(held); store && controlPoints)
        flagControlPointImages(store, controlPoints.get(), flags);
    if (Holder<IMeasurementSet> measurements = heldKind<IMeasurementSet>(held))
        flagMeasurementImages(measurements.get(), flags);
    if (current) {
        CameraArray cameras;
        VM_RETURN_IF_FAILED(camerasOf(current, cameras));
        // Must come after all the flagging above: it raises inputs already found to kFoundCamera
        // when the component has a camera for them and leaves unflagged ones alone.
        for (std::uint32_t c = 0; c < cameras.count; ++c) {
            const std::uint32_t input = cameras.records[c].inputIndex;
            if (input < inputCount && flags[input])
                flags[input] = kFoundCamera;
        }
    }
    std::vector<std::uint32_t> found;
    // The result gets the component's id only if every found input has a camera in it. Flags 0, 2,
    // 2 give images 1 and 2 with that id; flags 2, 1 give images 0 and 1 with an empty GUID. If
    // nothing is found while there is a component, the empty set still carries its id.
    bool allCameras = current != nullptr;
    for (std::uint32_t i = 0; i < inputCount; ++i) {
        if (!flags[i])
            continue;
        allCameras = allCameras && flags[i] == kFoundCamera;
        VM_RETURN_IF_FAILED(append(found, i));
    }
    return createIdSet(out, static_cast<std::uint32_t>(found.size()), found.data(), allCameras ? currentId : GUID{});
}

HRESULT createFindPointsCommand(IUndoableCommand** out, const AppServices& services)
{
    return createObject<IUndoableCommand, FindPointsCommand>(out, services, false);
}

HRESULT createFindControlPointsCommand(IUndoableCommand** out, const AppServices& services)
{
    return createObject<IUndoableCommand, FindPointsCommand>(out, services, true);
}

HRESULT postFindPoints(const AppServices& services) { return postCommand(services, false); }

HRESULT postFindControlPoints(const AppServices& services) { return postCommand(services, true); }

// Searches at once on the caller's side, so the queued command holds a finished selection and is
// not affected by later selection changes. No selection counts as success, but a missing pipeline
// is an error.
HRESULT findImagesOfSelection(const AppServices& services)
{
    if (!services.components || !services.queues)
        return E_INVALIDARG;
    Holder<IUnknown> current = currentSelectionOf(services.components.get());
    if (!current)
        return S_OK;
    std::uint32_t inputCount = 0;
    VM_RETURN_IF_FAILED(inputCountOf(services, inputCount));
    Holder<IComponent> component = currentComponentOf(services.components.get());
    Holder<ICameraSet> images;
    VM_RETURN_IF_FAILED(collectImagesOfSelection(current.get(), component.get(), services.stores->controlPointStore(),
                                                 inputCount, images.put()));
    Holder<IObjectSelection> selection;
    VM_RETURN_IF_FAILED(asSelection(current.get(), selection.put()));
    Holder<IObjectSelection> replaced;
    VM_RETURN_IF_FAILED(replaceKindInSelection(selection.get(), images.get(), replaced.put()));
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createSetSelectionCommandChecked(command.put(), replaced.get()));
    return services.queues->postMainTask(command.get());
}

} // namespace vm
