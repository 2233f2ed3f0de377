/*
 * Starts drags of a selection by packing it with its view context into a COM drag object, then
 * handing that object, an icon and an optional tile to the host. The image and control-point
 * starts first build a one-id set and wrap it in a selection, and the tree control's entry point
 * does the same for a bare set; they all end in the free beginSelectionDrag. Holders own the
 * references along the way, so an early return on a failed HRESULT releases what was built so far.
 */
#include "applications/ui/selection_drag_object.h"

#include "applications/app/jobs/common/view_contexts.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"

namespace vm {

namespace {

// After a successful init the selection is held, but the view context can still be empty if the
// host succeeds without supplying one. The getters then answer E_FAIL for the empty member.
class DragObject final : public ComObject<DragObject, IDragObjectHandle, IDragObject> {
public:
    DragObject() = default;

    HRESULT init(IObjectSelection* selection, IViewContext* viewContext, SelectionDragHost& host)
    {
        if (!selection)
            return E_INVALIDARG;
        selection_ = Holder<IObjectSelection>(selection);
        if (viewContext) {
            viewContext_ = Holder<IViewContext>(viewContext);
            return S_OK;
        }
        return host.viewContextOf(selection, viewContext_.put());
    }

    HRESULT getDraggedViewContext(IViewContext** out) override { return handOut(viewContext_, out); }
    HRESULT getDraggedSelection(IObjectSelection** out) override { return handOut(selection_, out); }

private:
    template <class I>
    static HRESULT handOut(const Holder<I>& member, I** out)
    {
        // The out pointer is cleared before the member is looked at, so a caller that gets E_FAIL
        // also sees null rather than an old pointer.
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return member ? member.copyTo(out) : E_FAIL;
    }

    Holder<IViewContext> viewContext_;
    Holder<IObjectSelection> selection_;
};

template <class Set>
Holder<Set> memberOf(IObjectSelection* selection)
{
    Holder<Set> set;
    // A failed query is reset to an empty holder, which lets callers use the result directly as an
    // if condition.
    if (FAILED(selection->QueryMember(Set::IID_, reinterpret_cast<void**>(set.put()))))
        set.reset();
    return set;
}

// The address of the parameter serves as an array of one member, matching the count of 1.
HRESULT wrapSet(IUnknown* set, IObjectSelection** out) { return createObjectSelection(out, 1, &set); }

} // namespace

HRESULT createDragObject(IDragObjectHandle** out, IObjectSelection* selection, IViewContext* viewContext,
                         SelectionDragHost& host)
{
    return createObject<IDragObjectHandle, DragObject>(out, selection, viewContext, host);
}

HRESULT chooseDragIcon(IObjectSelection* selection, SelectionDragHost& host, IUnknown** tile, std::uint32_t* icon)
{
    if (!selection || !tile || !icon)
        return E_POINTER;
    *tile = nullptr;
    // The order of these tests decides the icon when a selection answers to more than one set
    // kind. An empty set counts as several here, because only a count of exactly 1 takes the
    // single-image path.
    if (Holder<ICameraSet> images = memberOf<ICameraSet>(selection)) {
        if (images->count() != 1) {
            *icon = kDragIconImages;
            return S_OK;
        }
        *icon = kDragIconImage;
        IdSetIterator it;
        return images->begin(it).node ? host.loadInputTile(it.node->key, tile) : S_OK;
    }
    // Control points load no tile, so the icon alone stands for them.
    if (Holder<IControlPointSet> points = memberOf<IControlPointSet>(selection)) {
        *icon = points->count() == 1 ? kDragIconControlPoint : kDragIconDefault;
        return S_OK;
    }
    if (Holder<IMeasurementSet> measurements = memberOf<IMeasurementSet>(selection)) {
        if (measurements->count() != 1) {
            *icon = kDragIconDefault;
            return S_OK;
        }
        *icon = kDragIconMeasurement;
        MeasurementSetIterator it;
        // The first half of the measurement's value is the image id, so the tile shown is that of
        // the image it was measured in.
        return measurements->begin(it).node ? host.loadInputTile(it.node->value.first, tile) : S_OK;
    }
    // For any other kind the icon keeps the caller's value, so the caller must set a default
    // first.
    if (Holder<IDocumentSet> projections = memberOf<IDocumentSet>(selection))
        *icon = projections->count() == 1 ? kDragIconOrtho : kDragIconImages;
    return S_OK;
}

HRESULT beginSelectionDrag(SelectionDragHost& host, void* sourceWindow, IObjectSelection* selection,
                           IViewContext* viewContext)
{
    Holder<IDragObjectHandle> drag;
    // This must come before the Count call below: a null selection fails here with E_INVALIDARG
    // and is never dereferenced.
    VM_RETURN_IF_FAILED(createDragObject(drag.put(), selection, viewContext, host));
    std::uint32_t icon = kDragIconDefault;
    Holder<IUnknown> tile;
    // Count is the number of members in the selection, not of ids: one set of five images gets the
    // images icon, while an image set plus a point set keeps the default. A failed tile load
    // cancels the drag, but a null tile with a success code does not.
    if (selection->Count() == 1)
        VM_RETURN_IF_FAILED(chooseDragIcon(selection, host, tile.put(), &icon));
    return host.beginDrag(sourceWindow, drag.get(), tile.get(), icon);
}

HRESULT beginImageDrag(SelectionDragHost& host, void* sourceWindow, std::uint32_t image)
{
    Holder<ICameraSet> set;
    VM_RETURN_IF_FAILED(createSingleIdSet(set.put(), image));
    Holder<IObjectSelection> selection;
    VM_RETURN_IF_FAILED(wrapSet(set.get(), selection.put()));
    return beginSelectionDrag(host, sourceWindow, selection.get(), nullptr);
}

HRESULT beginControlPointDrag(SelectionDragHost& host, void* sourceWindow, std::uint32_t controlPoint)
{
    Holder<IControlPointSet> set;
    VM_RETURN_IF_FAILED(createSingleControlPointSet(set.put(), controlPoint));
    Holder<IObjectSelection> selection;
    VM_RETURN_IF_FAILED(wrapSet(set.get(), selection.put()));
    return beginSelectionDrag(host, sourceWindow, selection.get(), nullptr);
}

HRESULT viewContextOfSelection(IObjectSelection* selection, IViewContext** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!selection)
        return E_INVALIDARG;
    // The view contexts take over the reference they are handed.
    if (Holder<ICameraSet> images = memberOf<ICameraSet>(selection))
        return createImageViewContextForSet(out, images.detach());
    if (Holder<IMeasurementSet> measurements = memberOf<IMeasurementSet>(selection))
        return createMeasurementViewContextForSet(out, measurements.detach());
    return S_OK;
}

HRESULT HostSelectionDrags::beginSelectionDrag(IUnknown* set)
{
    if (!set)
        return E_INVALIDARG;
    Holder<IObjectSelection> selection;
    // An object that is already a selection is dragged unchanged; wrapping it again would hide its
    // sets one level down from the member queries.
    if (FAILED(Holder<IUnknown>(set).queryTo(selection)) || !selection)
        VM_RETURN_IF_FAILED(wrapSet(set, selection.put()));
    return vm::beginSelectionDrag(host_, window_, selection.get(), nullptr);
}

} // namespace vm
