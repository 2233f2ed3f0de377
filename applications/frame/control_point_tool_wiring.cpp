/*
 * Builds the set of callbacks, the port, through which the control point tool of the image views
 * reaches the store, the selection, the view registry and the panes, and then creates the tool on
 * it. An edit runs through one shared state: collecting targets records the point and its slots,
 * magnifying and panning change them, and a commit reads them. The order of the filling steps
 * matters, because later ones wrap or replace members set by earlier ones. The store is looked up
 * again in each call, not kept. Key stepping is attached last, since it reads the finished tool's
 * state.
 */
#include "applications/frame/control_point_tool_wiring.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/shell_utilities.h"
#include "applications/app/jobs/common/editor_cursor_command.h"
#include "applications/app/jobs/common/view_contexts.h"
#include "applications/app/jobs/controlpoints/measurement_commands.h"
#include "applications/app/jobs/suggestions/suggestion_commands.h"
#include "applications/core/selection/selection_posting.h"
#include "applications/render/tools/view_host.h"
#include "applications/ui/command_posters.h"
#include "applications/ui/control_point_overlay_sources.h"
#include "applications/ui/control_point_pick_mode.h"
#include "applications/ui/control_point_tool_events.h"
#include "applications/ui/image_view_2d.h"
#include "applications/ui/input_image_page.h"
#include "applications/ui/qt/qt_interface_resources.h"
#include "applications/ui/qt/view_text_painter.h"
#include "applications/ui/view_hosts_2d.h"
#include "applications/ui/view_selection_2d.h"
#include "applications/ui/views2d/source_view_state.h"

#include <cstring>
#include <memory>

namespace vm {

namespace {

// Must differ from ControlPointViewKind::Photograph: imagePanesOf keeps the views of kind 0, so an
// equal value would let a map or dashboard take part in an edit.
constexpr std::int32_t kOtherViewKind = 4;

// What one edit of the tool works on, shared by the port's members.
struct EditState {
    // Holds the slots and `current`, the index of the slot where the edit began. An index at or
    // past the end of the list means that there is no such slot.
    EditingSlots slots;
    // The id of the edited point, not its store index. With -1 measurementPosition finds nothing
    // in any image, so the slots fall back to the cursor position.
    std::int32_t point = -1;
};

// Null when the services have no stores, so callers test the result before they use it. The
// pointer is borrowed and is not released here.
IControlPointStore* storeOf(const AppServices& services)
{
    return services.stores ? services.stores->controlPointStore() : nullptr;
}

// The point's measurement position in the image, defined first.
bool measurementPosition(const AppServices& services, std::int32_t pointId, std::int32_t image, float* x, float* y)
{
    // Measurements name their point by its index in the store, not by its id, so the id is
    // translated first. If point 40 sits at index 3, the entries to look for have controlPoint 3.
    IControlPointStore* store = storeOf(services);
    const std::int32_t index = store && pointId >= 0 ? store->findControlPointById(pointId) : -1;
    // The test on the image also protects the cast below: -1 as an unsigned number would ask for
    // image 4294967295.
    if (index < 0 || image < 0)
        return false;
    // The first pass reads the defined measurements and the second the suggested ones, so a
    // suggestion is used only where the point has no defined measurement in this image.
    for (const bool suggested : {false, true}) {
        std::uint32_t count = 0;
        const ImageMeasurement* list = store->getImageMeasurements(static_cast<std::uint32_t>(image), &count,
                                                                   suggested);
        for (std::uint32_t i = 0; list && i < count; ++i)
            if (list[i].controlPoint == index) {
                *x = list[i].x;
                *y = list[i].y;
                return true;
            }
    }
    // On false, x and y keep what the caller put there.
    return false;
}

// COM promises a stable address only for an object's IUnknown; two other interfaces of one object
// may have different addresses. Both sides are therefore asked for IUnknown before comparing. Null
// equals nothing, not even another null.
bool sameObject(IUnknown* a, IUnknown* b)
{
    Holder<IUnknown> ia;
    Holder<IUnknown> ib;
    return a && b && SUCCEEDED(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ia.put()))) &&
           SUCCEEDED(b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ib.put()))) && ia.get() == ib.get();
}

// The tool and the overlay know a photograph as kind 0; the views' other
// kinds (the map's, the dashboard's) are not their business yet.
ImageViewContext asToolView(ImageViewContext view)
{
    // Expects an entry with the views' own kind numbers. The result is in the tool's numbering, so
    // a second pass would read it in the wrong one.
    view.viewKind = view.viewKind == static_cast<std::int32_t>(kItemViewImageView) ? ControlPointViewKind::Photograph
                                                                                   : kOtherViewKind;
    return view;
}

// Finds the registry entry of the view behind a host and returns it in the tool's terms. Without a
// registry, a host or a matching entry it answers E_FAIL and leaves `out` untouched.
HRESULT viewContextOf(IImageViewRegistry* registry, IUnknown* host, ImageViewContext* out)
{
    if (!registry || !host)
        return E_FAIL;
    // The views hand their input host; the registry knows their window.
    IUnknown* window = host;
    // A host that does not know its window is itself compared with the registered windows.
    if (IViewHostWindow* hostWindow = borrowInterface<IViewHostWindow>(host))
        window = hostWindow->getWindow();
    for (std::int32_t i = 0; i < registry->getImageViewCount(); ++i) {
        ImageViewContext entry;
        // An entry that cannot be read is passed over and the search goes on with the next one.
        if (SUCCEEDED(registry->getImageViewEntry(i, &entry)) && sameObject(entry.window, window)) {
            // The provider answers in client coordinates: the matrix is
            // composed again from them, so that markers and events agree.
            if (entry.provider && SUCCEEDED(entry.provider->getImageViewState(&entry))) {
                // The matrix comes first because the inverse is computed from it. When the
                // provider gives no state, the entry keeps the matrices from the registry and the
                // view still counts as found.
                composeSimilarity2D(entry.affine, entry.scale, entry.translateX, entry.translateY, entry.matrix);
                (void)invertAffine2D(entry.matrix, entry.inverse);
            }
            *out = asToolView(entry);
            // Success means that the view was found. It does not tell whether the provider
            // answered or whether the matrix could be inverted.
            return S_OK;
        }
    }
    return E_FAIL;
}

// The image panes of the window that show a photograph, with the images
// their registry entries give.
std::vector<ImagePaneView> imagePanesOf(IImageViewRegistry* registry, const ControlPointToolWindow& window)
{
    // Gathers the panes an edit can work on. A null view, a view whose host has no 2-D navigation,
    // and a view the registry does not know are left out without an error, so the list may be
    // empty.
    std::vector<ImagePaneView> panes;
    // The window may leave this callback empty; there are then no panes.
    const std::vector<ImageView2D*> views = window.imageViews ? window.imageViews() : std::vector<ImageView2D*>{};
    for (ImageView2D* view : views) {
        IViewHost* host = view ? view->interactionHost() : nullptr;
        IViewNavigation2D* navigation = host ? borrowInterface<IViewNavigation2D>(host) : nullptr;
        ImageViewContext entry;
        if (navigation && SUCCEEDED(viewContextOf(registry, host, &entry)) && entry.viewKind == 0)
            panes.push_back({Holder<IViewNavigation2D>(navigation), entry.imageIndex});
    }
    return panes;
}

// A slot for every image pane: the edited point's measurement there, else
// the cursor's image position in the event's view.
HRESULT collectEventSlot(const AppServices& services, EditState& edit, const ViewInputEvent& event,
                         const ImageViewContext& view, float zoom, const std::vector<ImagePaneView>& panes)
{
    // Below, S_FALSE means that no edit can begin at this event, while a failure code comes from
    // collecting the slots. Callers need to keep the two apart.
    IViewNavigation2D* navigation = event.host ? borrowInterface<IViewNavigation2D>(event.host) : nullptr;
    NavigatorViewState state;
    // Written as a negated comparison so that a NaN scale is refused along with zero and negative
    // ones. The two divisions below rely on a positive scale.
    if (!navigation || FAILED(navigation->getViewState(&state)) || !(state.scale > 0.0))
        return S_FALSE;
    // Undoes the view's transform. With event.x 500, centreX 300 and scale 2, the cursor is at
    // image position (500 - 300) / 2 = 100. A cursor exactly at the centre gives 0.
    const auto cursorX = static_cast<float>((event.x - state.centreX) / state.scale);
    const auto cursorY = static_cast<float>((event.y - state.centreY) / state.scale);
    // Copied so that the callback works with a plain value while `edit` is being filled through
    // the last argument.
    const std::int32_t point = edit.point;
    VM_RETURN_IF_FAILED(collectEditingSlots(
        editSlotPanes(panes, navigation, view.imageIndex, cursorX, cursorY), zoom,
        [&services, point](std::int32_t input, float* px, float* py) {
            return measurementPosition(services, point, input, px, py);
        },
        &edit.slots));
    // Slots may have been collected and the answer still be S_FALSE, when none of them is the one
    // under the event.
    return edit.slots.current < edit.slots.slots.size() ? S_OK : S_FALSE;
}

// Gives a commit its access to the store and the commands. It is built anew for each commit and
// holds the point by value, so a later change of the edit state does not reach it.
SlotCommitPort commitPortOf(const AppServices& services, std::int32_t point)
{
    SlotCommitPort port;
    // Answers with the point of the edit, not with what is highlighted at the moment, so that the
    // commit does not depend on where the pointer hovers.
    port.hoveredPoints = [point] { return std::vector<std::int32_t>{point}; };
    port.pointExists = [services](std::int32_t id) {
        IControlPointStore* store = storeOf(services);
        return store && store->findControlPointById(id) >= 0;
    };
    // Looks at defined measurements alone. A point that has just a suggestion in the image answers
    // false here, although measurementPosition does find a position for it.
    port.hasDefined = [services](std::int32_t id, std::int32_t input) {
        IControlPointStore* store = storeOf(services);
        const std::int32_t index = store ? store->findControlPointById(id) : -1;
        std::uint32_t count = 0;
        const ImageMeasurement* list = index >= 0 && input >= 0 ? store->getImageMeasurements(
                                                                      static_cast<std::uint32_t>(input), &count, false)
                                                                : nullptr;
        for (std::uint32_t i = 0; list && i < count; ++i)
            if (list[i].controlPoint == index)
                return true;
        return false;
    };
    port.moveMeasurement = [services](std::int32_t input, std::int32_t id, float x, float y) {
        return submitMoveMeasurement(services, static_cast<std::uint32_t>(input), id, x, y);
    };
    port.validateSuggestionAt = [services](std::int32_t id, std::int32_t input, float x, float y) {
        return submitValidateSuggestionCommand(services, id, static_cast<std::uint32_t>(input), 0xFFFFFFFFu, x, y);
    };
    port.addMeasurement = [services](std::int32_t input, float x, float y, std::int32_t target) {
        // The braces set all fields to zero, so those not assigned below hold zero and not
        // leftover memory.
        ImageMeasurement record{};
        record.x = x;
        record.y = y;
        record.extra[0] = 1.0f;
        record.extra[1] = 0.0f;
        const float weight = 1.0f;
        static_assert(sizeof(weight) == sizeof(record.extraWord));
        // Copies the bit pattern of 1.0f into the word. An assignment to an integer field would
        // convert the number and store 1 instead. The static_assert stops the build if the sizes
        // ever differ.
        std::memcpy(&record.extraWord, &weight, sizeof(weight));
        // The record itself names neither a point nor an id; the point it is meant for travels
        // separately as `target`.
        record.controlPoint = -1;
        record.id = -1;
        return postAddMeasurement(services, static_cast<std::uint32_t>(input), &record, target);
    };
    return port;
}

// Fills the members that carry one edit from its start to its commit. They share `edit` by shared
// pointer, so the state lives as long as any of them does, and they hold copies of the services
// and the window's callbacks.
void fillEditMembers(ControlPointToolPort& port, const AppServices& services, std::shared_ptr<EditState> edit,
                     Holder<IImageViewRegistry> registry, ControlPointToolWindow window)
{
    port.collectTargets = [services, edit, registry, window](const ViewInputEvent& event, const ImageViewContext& view,
                                                             float zoom) {
        // The edited point is chosen anew when targets are collected. Exactly one selected point
        // is taken; with none, or with two or more, the edit has no point and its slots stand at
        // the cursor.
        const std::vector<std::int32_t> selected = selectedControlPointIds(services);
        edit->point = selected.size() == 1 ? selected[0] : -1;
        return collectEventSlot(services, *edit, event, view, zoom, imagePanesOf(registry.get(), window));
    };
    // fillEditTargetMembers wraps this member later, so it has to be set before that function
    // runs.
    port.magnify = [edit](float zoom) { return magnifyEditingSlots(edit->slots, zoom, 1.0); };
    port.panEdit = [edit](IUnknown*, std::int32_t dx, std::int32_t dy) { return panEditingSlot(edit->slots, dx, dy); };
    // The point is read when the commit happens, not when the port is filled, so a point set by
    // refreshTargets in between is the one committed.
    port.commitDrag = [services, edit] { return commitSlotPosition(edit->slots, commitPortOf(services, edit->point)); };
    port.commitPlace = [services, edit] {
        return addMeasurementAtSlot(edit->slots, commitPortOf(services, edit->point), edit->point);
    };
    // Empties the slots but leaves edit->point as it is; the next collectTargets or refreshTargets
    // sets it again.
    port.clearTargets = [edit] { edit->slots = EditingSlots{}; };
    // Writes the setting that createWindowControlPointTool reads, so the zoom carries over to the
    // next tool made. Without user settings it is not kept, and a failed write is ignored.
    port.storeZoom = [services](float zoom) {
        if (IPropertySet* store = services.settings ? services.settings->userSettings() : nullptr)
            (void)store->SetFloat(u"PointEditZoom", zoom);
    };
}

// --- Edit targets: frames and the refresh on another image ---

// The window of a slot's view: its host knows it.
IUnknown* windowOfSlot(const ViewFocusSlot& slot)
{
    // Falls back to the host itself when it does not know its window, as viewContextOf does, so
    // both name a view by the same object. A slot without a view gives null.
    IUnknown* host = slot.view.get();
    IViewHostWindow* hostWindow = host ? borrowInterface<IViewHostWindow>(host) : nullptr;
    return hostWindow ? hostWindow->getWindow() : host;
}

// The tool's own targets are the slots of the running edit: each reports
// whether it centres on the point (its frame's flag), and the slot of the
// view where the edit began is the magnified one while the views are
// magnified. Once they have their own transforms back there is none, so
// that no frame stays over a view the edit left. The refresh recomputes
// the slots from the image each view shows now.
void fillEditTargetMembers(ControlPointToolPort& port, const AppServices& services, Holder<IImageViewRegistry> registry,
                           std::shared_ptr<EditState> edit)
{
    // Shared by magnify, which sets it, and editTargets, which reads it. The slots cannot serve as
    // this sign, because they may still be there after the views have their own transforms back.
    auto magnified = std::make_shared<bool>(false);
    // The capture copies the member as it stands before the assignment, so the new function calls
    // the earlier one and not itself. A zoom of 0 or less clears the flag and is still passed on.
    port.magnify = [magnify = port.magnify, magnified](float zoom) {
        *magnified = zoom > 0.0f;
        return magnify ? magnify(zoom) : S_OK;
    };
    port.editTargets = [edit, magnified] {
        std::vector<EditTargetView> targets;
        if (!*magnified)
            return targets;
        for (std::size_t i = 0; i < edit->slots.slots.size(); ++i) {
            const ViewFocusSlot& slot = edit->slots.slots[i];
            // The last value marks the slot where the edit began. If `current` is past the end, no
            // target is marked.
            targets.push_back({windowOfSlot(slot), slot.inputIndex, slot.centre, i == edit->slots.current});
        }
        return targets;
    };
    // Also makes `point` the point of the running edit, so a commit after the refresh applies to
    // it.
    port.refreshTargets = [services, registry, edit](std::int32_t point) {
        edit->point = point;
        const auto shownInput = [&registry](const ViewFocusSlot& slot, std::int32_t* input) {
            ImageViewContext view;
            // A view the registry no longer knows reports false instead of an image, and the
            // refresh is left to deal with that slot.
            if (FAILED(viewContextOf(registry.get(), slot.view.get(), &view)))
                return false;
            *input = view.imageIndex;
            return true;
        };
        return refreshEditingSlots(edit->slots, shownInput, [&services, point](std::int32_t input, float* x, float* y) {
            return measurementPosition(services, point, input, x, y);
        });
    };
    // The image a view shows is asked of its provider, as the events' views
    // are: the registry's copy may trail it until the view repaints its
    // neighbours, and the refresh reads the same answer.
    port.toolView = [](const ImageViewContext& entry) {
        // Just the image and the kind are taken from the provider's answer. The transform stays
        // that of the registry entry, unlike in viewContextOf, which takes the whole answer and
        // composes the matrix again.
        ImageViewContext view = entry;
        ImageViewContext now = entry;
        if (entry.provider && SUCCEEDED(entry.provider->getImageViewState(&now))) {
            view.imageIndex = now.imageIndex;
            view.viewKind = now.viewKind;
        }
        // The kind is mapped last because the provider answers with the views' own numbers.
        // Mapping before the two assignments would let an unmapped kind through.
        return asToolView(view);
    };
    // The run itself ends at the view's next pointer event, which the tool
    // no longer takes; the view lets the pointer go now.
    port.endViewEdit = [](IUnknown* window) {
        // A window without the capture interface is left alone, and a null window does nothing.
        Holder<IViewMouseCapture> capture;
        if (window &&
            SUCCEEDED(window->QueryInterface(IViewMouseCapture::IID_, reinterpret_cast<void**>(capture.put()))) &&
            capture)
            (void)capture->releaseMouse();
    };
}

// --- Hover and selection ---

Holder<IHighlightHolder> highlightOf(const AppServices& services)
{
    // Empty when there is no selection service or it hands out no holder; callers test for that
    // before use.
    Holder<IHighlightHolder> holder;
    if (services.selection)
        (void)services.selection->GetHighlightHolder(holder.put());
    return holder;
}

// The ids of a held set of kind `Set` (control points or constraints).
template <class Set>
std::vector<std::int32_t> heldIdsOf(IUnknown* held)
{
    // An object of another kind gives an empty list, the same as an empty set. This is why a
    // hovered constraint yields no control point ids.
    std::vector<std::int32_t> ids;
    Holder<Set> set;
    if (!held || FAILED(queryHeldObject(held, Set::IID_, reinterpret_cast<void**>(set.put()))) || !set)
        return ids;
    IdSetIterator it;
    // Ids above 0x7FFFFFFF are skipped because they would turn negative as signed numbers, and a
    // negative id means "none" in this code: 0xFFFFFFFF would become -1.
    for (set->begin(it); it.node; it.table->next(it))
        if (it.node->key <= 0x7FFFFFFFu)
            ids.push_back(static_cast<std::int32_t>(it.node->key));
    return ids;
}

std::vector<std::int32_t> idsOf(IUnknown* held) { return heldIdsOf<IControlPointSet>(held); }

// Negative ids are dropped, so {-1, 7} asks for a set of one id and {-1} for a set of none. A null
// result means that the set could not be made, which selectPoints reports as E_OUTOFMEMORY.
Holder<IControlPointSet> pointSetOf(const std::vector<std::int32_t>& points)
{
    std::vector<std::uint32_t> ids;
    for (std::int32_t p : points)
        if (p >= 0)
            ids.push_back(static_cast<std::uint32_t>(p));
    Holder<IControlPointSet> set;
    if (FAILED(createControlPointIdSet(set.put(), static_cast<std::uint32_t>(ids.size()), ids.data())))
        set.reset();
    return set;
}

void fillSelectionMembers(ControlPointToolPort& port, const AppServices& services)
{
    port.hoveredPoints = [services] { return hoveredControlPointIds(services); };
    // True means that the highlight was set, not that it changed: hovering the same point again
    // sets it again. hoverConstraint differs in this.
    port.hoverPoint = [services](std::int32_t point) {
        Holder<IHighlightHolder> holder = highlightOf(services);
        Holder<IControlPointSet> set = pointSetOf({point});
        return holder && set && SUCCEEDED(holder->Set(set.get()));
    };
    port.clearHover = [services] {
        Holder<IHighlightHolder> holder = highlightOf(services);
        if (!holder || hoveredControlPointIds(services).empty())
            return false;
        return SUCCEEDED(holder->Set(nullptr));
    };
    port.selectPoints = [](const std::vector<std::int32_t>& points, std::uint32_t mode) {
        Holder<IControlPointSet> set = pointSetOf(points);
        return set ? postSelectionByKind(set.get(), mode) : E_OUTOFMEMORY;
    };
    port.deselectPoints = [] { return postDeselectKind(IControlPointSet::IID_); };
    // Finds a defined measurement and ignores suggestions. Both outputs receive the id of the
    // record found; on false neither is written.
    port.findMeasurement = [services](std::int32_t point, std::int32_t image, std::uint32_t* id, std::uint32_t* value) {
        IControlPointStore* store = storeOf(services);
        const std::int32_t index = store && point >= 0 ? store->findControlPointById(point) : -1;
        std::uint32_t count = 0;
        const ImageMeasurement* list = index >= 0 && image >= 0 ? store->getImageMeasurements(
                                                                      static_cast<std::uint32_t>(image), &count, false)
                                                                : nullptr;
        for (std::uint32_t i = 0; list && i < count; ++i)
            if (list[i].controlPoint == index) {
                *id = static_cast<std::uint32_t>(list[i].id);
                *value = *id;
                return true;
            }
        return false;
    };
    // Negative numbers are turned away before the casts, which would make large valid-looking ids
    // of them. S_FALSE tells the caller that nothing was done without reporting an error.
    port.toggleEditorTool = [services](std::int32_t image, std::int32_t point, std::uint32_t value, std::int32_t slot) {
        if (image < 0 || point < 0 || slot < 0)
            return S_FALSE;
        return toggleEditorToolTriple(services, static_cast<std::uint32_t>(image), static_cast<std::uint32_t>(point),
                                      value, static_cast<std::uint32_t>(slot), true);
    };
}

// --- Constraint hover and selection, the events ---

template <class Set>
bool holdsSet(IUnknown* held)
{
    // Tests the kind alone, so an empty set of that kind counts too.
    Holder<Set> set;
    return held && SUCCEEDED(queryHeldObject(held, Set::IID_, reinterpret_cast<void**>(set.put()))) && set;
}

// Hands back what is highlighted, whatever its kind, or an empty holder when nothing can be read.
// The callers find out the kind themselves.
Holder<IUnknown> hoveredObject(const AppServices& services)
{
    Holder<IHighlightHolder> holder = highlightOf(services);
    Holder<IUnknown> held;
    if (!holder || FAILED(holder->Get(held.put())))
        held.reset();
    return held;
}

std::vector<std::int32_t> constraintIdsOf(IUnknown* held) { return heldIdsOf<IConstraintSet>(held); }

// Follows the rules of pointSetOf: negative ids are left out, and null means that the set could
// not be made.
Holder<IConstraintSet> constraintSetOf(const std::vector<std::int32_t>& constraints)
{
    std::vector<std::uint32_t> ids;
    for (std::int32_t c : constraints)
        if (c >= 0)
            ids.push_back(static_cast<std::uint32_t>(c));
    Holder<IConstraintSet> set;
    if (FAILED(createIdSetFromArray(set.put(), static_cast<std::uint32_t>(ids.size()), ids.data())))
        set.reset();
    return set;
}

// The hovered constraints, a constraint made the hovered item, their
// selection by the click's mode, and the clearing of a hovered control
// point, measurement or constraint.
void fillConstraintHoverMembers(ControlPointToolPort& port, const AppServices& services)
{
    port.hoveredConstraints = [services] { return constraintIdsOf(hoveredObject(services).get()); };
    port.hoverConstraint = [services](std::int32_t constraint) {
        // False when this constraint alone is hovered already, so pointer moves along it set no
        // new highlight. If it is one of two hovered constraints, the highlight is narrowed to it.
        const std::vector<std::int32_t> hovered = constraintIdsOf(hoveredObject(services).get());
        if (hovered.size() == 1 && hovered[0] == constraint)
            return false;
        Holder<IHighlightHolder> holder = highlightOf(services);
        Holder<IConstraintSet> set = constraintSetOf({constraint});
        return holder && set && SUCCEEDED(holder->Set(set.get()));
    };
    port.selectConstraints = [](const std::vector<std::int32_t>& constraints, std::uint32_t mode) {
        Holder<IConstraintSet> set = constraintSetOf(constraints);
        return set ? postSelectionByKind(set.get(), mode) : E_OUTOFMEMORY;
    };
    // Replaces the clearHover of fillSelectionMembers, which knows control points alone, so this
    // function has to run after that one. A highlight of any other kind is left in place and the
    // answer is false.
    port.clearHover = [services] {
        Holder<IHighlightHolder> holder = highlightOf(services);
        Holder<IUnknown> held = hoveredObject(services);
        if (!holder || !(holdsSet<IControlPointSet>(held.get()) || holdsSet<IMeasurementSet>(held.get()) ||
                         holdsSet<IConstraintSet>(held.get())))
            return false;
        return SUCCEEDED(holder->Set(nullptr));
    };
}

// The current component's scene follows a changed measurement set. The
// suggestions of the point an event names are not refreshed from here: a
// suggestion run is a command of its own, which would come between the
// user's change and its Undo.
void fillEventMembers(ControlPointToolPort& port, ApplicationContext& context)
{
    const AppServices services(context);
    port.rebuildScene = [services] {
        if (services.views)
            (void)services.views->refreshComponentScene();
    };
}

// --- Stepping ---

// The image view behind an event's host; null for the other views.
ImageView2D* imageViewOf(IUnknown* host)
{
    // dynamic_cast inspects the object itself, so no interface is queried and there is no
    // reference to release. A host of another class gives null.
    auto* viewHost = host ? dynamic_cast<ImageViewHost*>(host) : nullptr;
    return viewHost ? dynamic_cast<ImageView2D*>(viewHost->view()) : nullptr;
}

// Reads the image and point from a view source that shows exactly one measurement. A source with
// no set, or with two or more measurements, answers false and leaves both outputs untouched.
bool shownMeasurement(IUnknown* source, std::int32_t* input, std::int32_t* point)
{
    Holder<IIdSetViewContext> context;
    Holder<ISelectionSet> set;
    Holder<IMeasurementSet> measurements;
    MeasurementSetIterator it;
    // The order of the tests is needed: each uses the holder that the one before has filled, and
    // the node is read only once the set is known to have one entry. Values above 0x7FFFFFFF are
    // refused because they would turn negative.
    if (!source || FAILED(Holder<IUnknown>(source).queryTo(context)) || FAILED(context->getIdSet(set.put())) || !set ||
        FAILED(set.queryTo(measurements)) || !measurements || measurements->count() != 1 ||
        !measurements->begin(it).node || it.node->value.first > 0x7FFFFFFFu || it.node->value.second > 0x7FFFFFFFu)
        return false;
    *input = static_cast<std::int32_t>(it.node->value.first);
    *point = static_cast<std::int32_t>(it.node->value.second);
    return true;
}

bool viewInfoOf(IUnknown* host, NavigationViewInfo* out)
{
    // Describes a view for the key stepping. False means that the host is no image view or shows
    // no source, and `out` is then not written.
    ImageView2D* view = imageViewOf(host);
    Holder<IUnknown> source;
    if (!view || FAILED(view->getSource(source.put())) || !source)
        return false;
    *out = NavigationViewInfo{};
    // The measurement is tried first because it names the point as well as the image. Otherwise
    // the source gives the image alone, and the point keeps the default set above.
    if (!shownMeasurement(source.get(), &out->inputId, &out->point))
        out->inputId = inputIndexOfViewObject(source.get());
    // A view without an image is still described, with hasInput false, so callers must test that
    // flag and not just the return value.
    out->hasInput = out->inputId >= 0;
    // The editor-tool slot the pane follows, when it follows one.
    out->editorSlot = view->paneCursorIndex();
    return true;
}

// The list is borrowed from the store's point, so read it at once and do not keep it across a
// change of the store. Null can mean an unknown point or a point without such a list.
const PointMeasurementList* listOf(IControlPointStore* store, std::int32_t pointId, bool suggested)
{
    const std::int32_t index = store && pointId >= 0 ? store->findControlPointById(pointId) : -1;
    ControlPoint* point = index >= 0 ? store->controlPointAt(static_cast<std::uint32_t>(index)) : nullptr;
    return point ? (suggested ? point->suggested : point->measurements) : nullptr;
}

// Appends to `out` without clearing it. It answers true for a null list too, so the && in
// measurementInputs goes on to the second list when the first is missing.
bool inputsOf(const PointMeasurementList* list, std::vector<std::int32_t>* out)
{
    for (std::uint32_t i = 0; list && i < list->count; ++i)
        if (list->entries()[i].inputId <= 0x7FFFFFFFu)
            out->push_back(static_cast<std::int32_t>(list->entries()[i].inputId));
    return true;
}

void fillStoreMembers(ControlPointNavigationPort& port, const AppServices& services)
{
    port.pointCount = [services] {
        IControlPointStore* store = storeOf(services);
        return store ? static_cast<std::int32_t>(store->getControlPointCount()) : 0;
    };
    // Turns an index into an id, the reverse of pointIndexOf. With three points, the indexes 0 to
    // 2 are valid and index 3 gives -1.
    port.pointIdAt = [services](std::int32_t index) {
        IControlPointStore* store = storeOf(services);
        ControlPoint* point = store && index >= 0 && static_cast<std::uint32_t>(index) < store->getControlPointCount()
                                  ? store->controlPointAt(static_cast<std::uint32_t>(index))
                                  : nullptr;
        return point ? point->id : -1;
    };
    port.pointIndexOf = [services](std::int32_t id) {
        IControlPointStore* store = storeOf(services);
        return store && id >= 0 ? store->findControlPointById(id) : -1;
    };
    port.measurementInputs = [services](std::int32_t id, std::vector<std::int32_t>* defined,
                                        std::vector<std::int32_t>* suggested) {
        IControlPointStore* store = storeOf(services);
        // Checked on its own because a missing list looks the same for an unknown point and for a
        // point without measurements. The first answers false, the second true with nothing
        // appended.
        if (!store || id < 0 || store->findControlPointById(id) < 0)
            return false;
        return inputsOf(listOf(store, id, false), defined) && inputsOf(listOf(store, id, true), suggested);
    };
    // Unlike the tool port's member of the same name, this one takes suggestions as well and
    // reports which kind it found. Defined measurements are searched first, so they win when both
    // exist.
    port.findMeasurement = [services](std::int32_t id, std::int32_t input, std::uint32_t* measurement,
                                      bool* suggested) {
        IControlPointStore* store = storeOf(services);
        const std::int32_t index = store && id >= 0 ? store->findControlPointById(id) : -1;
        for (const bool kind : {false, true}) {
            std::uint32_t count = 0;
            const ImageMeasurement* list = index >= 0 && input >= 0
                                               ? store->getImageMeasurements(static_cast<std::uint32_t>(input), &count,
                                                                             kind)
                                               : nullptr;
            for (std::uint32_t i = 0; list && i < count; ++i)
                if (list[i].controlPoint == index) {
                    *measurement = static_cast<std::uint32_t>(list[i].id);
                    *suggested = kind;
                    return true;
                }
        }
        return false;
    };
}

// Needs a tool that exists already, and the port may be used only as long as that tool lives.
ControlPointNavigationPort navigationPort(const AppServices& services, ControlPointImageTool* tool)
{
    ControlPointNavigationPort port;
    // The tool owns the port that holds this one: no reference.
    port.toolState = [tool] { return tool->state(); };
    port.viewInfo = &viewInfoOf;
    port.selectedPoints = [services] { return selectedControlPointIds(services); };
    fillStoreMembers(port, services);
    port.showMeasurement = [](IUnknown* host, std::int32_t input, std::int32_t point, std::uint32_t id) {
        ImageView2D* view = imageViewOf(host);
        Holder<IViewContext> context;
        if (!view)
            return E_FAIL;
        // The context is made before the view is touched, so a failure here leaves the view
        // showing what it did.
        VM_RETURN_IF_FAILED(createMeasurementViewContext(context.put(), static_cast<std::uint32_t>(input),
                                                         static_cast<std::uint32_t>(point), id));
        // A view inside a pane is changed through the pane; the view's own source is set directly
        // only when it has none.
        if (ClientPane* pane = view->pane())
            return pane->setContextViewSource(context.get(), false);
        return view->setSource(context.get(), false);
    };
    // Refuses the same negative values as toggleEditorTool, but as an error, and passes false as
    // the last argument where that one passes true.
    port.setEditorSlot = [services](std::int32_t input, std::int32_t point, std::uint32_t id, std::int32_t slot) {
        if (input < 0 || point < 0 || slot < 0)
            return E_INVALIDARG;
        return toggleEditorToolTriple(services, static_cast<std::uint32_t>(input), static_cast<std::uint32_t>(point),
                                      id, static_cast<std::uint32_t>(slot), false);
    };
    port.validateSuggestion = [services](std::int32_t point, std::int32_t input) {
        return submitValidateSuggestion(services, point, static_cast<std::uint32_t>(input), 0xFFFFFFFFu);
    };
    port.banSuggestion = [services](std::int32_t point, std::int32_t input) {
        return postBanSuggestion(services, point, static_cast<std::uint32_t>(input));
    };
    return port;
}

// The overlay of every image view: the tool draws it and hit-tests over
// its lists. The registry hands the views' entries as they stand, so the
// drawing maps their kinds as the events' views are mapped.
void fillOverlayMembers(ControlPointToolPort& port, const AppServices& services)
{
    // The four members share one overlay, so the tool's hit tests and the drawing work from the
    // same object, and clearing the constraint cache reaches both.
    auto overlay = std::make_shared<ControlPointOverlay>(applicationControlPointOverlaySources(services));
    port.collectLists = [overlay](const ImageViewContext& view, MeasurementDisplayLists* out) {
        return overlay->collectMeasurementLists(view, out);
    };
    port.drawOverlay = [overlay](const ImageViewContext& view, ImageDrawContext* paint) {
        // Without pixels or with an empty area there is nothing to paint on; S_FALSE says so
        // without an error.
        if (!paint || !paint->pixels || paint->width <= 0 || paint->height <= 0)
            return S_FALSE;
        // Made for each drawing because it writes into this call's pixel buffer, which is not kept
        // afterwards.
        QtViewTextPainter text(PixelBuffer{paint->pixels, paint->width, paint->height},
                               makeInterfaceFont(interfaceFontSpec(InterfaceFont::ViewText)));
        return overlay->drawOverlay(asToolView(view), paint, &text);
    };
    port.constraintItems = [overlay](const ImageViewContext& view, std::vector<ConstraintDisplayItem>* out) {
        return overlay->constraintDisplayItems(view, out);
    };
    port.clearConstraintCache = [overlay] { overlay->clearConstraintCache(); };
}

// Builds the whole port for one tool. The callbacks keep their own copies of the registry holder
// and the services, so they do not depend on this function's locals.
ControlPointToolPort windowPort(ApplicationContext& context, const ControlPointToolWindow& window)
{
    const AppServices services(context);
    ControlPointToolPort port;
    Holder<IImageViewRegistry> registry(context.imageViewRegistry());
    port.viewContext = [registry](IUnknown* host, ImageViewContext* out) {
        return viewContextOf(registry.get(), host, out);
    };
    port.invalidateImageViews = [registry] {
        if (registry)
            registry->invalidateImageViews();
    };
    port.displayControlPoints = &controlPointsDisplayed;
    port.selectedPoints = [services] { return selectedControlPointIds(services); };
    fillSelectionMembers(port, services);
    // Switches the pick mode off even when no selection holder can be had; a null one is then
    // passed.
    port.leavePickMode = [services] {
        Holder<ISelectionHolder> holder;
        if (services.selection)
            (void)services.selection->GetSelectionHolder(holder.put());
        (void)setControlPointPickMode(false, holder.get());
    };
    // On success the caller receives a reference of its own and has to release it. With nothing
    // selected the answer is E_FAIL and `out` is not written.
    port.currentSelection = [services](IObjectSelection** out) {
        Holder<ISelectionHolder> holder;
        Holder<IUnknown> held;
        if (!services.selection || FAILED(services.selection->GetSelectionHolder(holder.put())) || !holder ||
            FAILED(holder->Get(held.put())) || !held)
            return E_FAIL;
        return held->QueryInterface(IObjectSelection::IID_, reinterpret_cast<void**>(out));
    };
    // Made once per port, so two tools do not share an edit.
    auto edit = std::make_shared<EditState>();
    fillEditMembers(port, services, edit, registry, window);
    // Must come after fillEditMembers, whose magnify it wraps. Run the other way round, the plain
    // magnify would replace the wrapped one and editTargets would stay empty.
    fillEditTargetMembers(port, services, registry, edit);
    fillOverlayMembers(port, services);
    fillConstraintHoverMembers(port, services);
    fillEventMembers(port, context);
    port.startDragOut = window.dragPointOut;
    // The panes the placement tool shows its proposals in are the targets
    // whose frames the views draw while it offers any.
    port.pickTargets = [slotsOf = window.placementSlots] {
        // The slots are borrowed from the placement tool and copied into the list within this
        // call. A missing callback, a failure or a null array gives no targets.
        std::vector<EditTargetView> targets;
        ViewFocusSlot* slots = nullptr;
        std::uint32_t count = 0;
        if (!slotsOf || FAILED(slotsOf(&slots, &count)) || !slots)
            return targets;
        // Slots without an image are left out. The last value is false because no slot here is the
        // start of an edit.
        for (std::uint32_t i = 0; i < count; ++i)
            if (slots[i].inputIndex >= 0)
                targets.push_back({windowOfSlot(slots[i]), slots[i].inputIndex, slots[i].centre, false});
        return targets;
    };
    return port;
}

} // namespace

// Returns an empty list when there is no selection service, nothing is selected or something other
// than control points is selected; callers cannot tell these cases apart.
std::vector<std::int32_t> selectedControlPointIds(const AppServices& services)
{
    Holder<ISelectionHolder> holder;
    Holder<IUnknown> held;
    if (!services.selection || FAILED(services.selection->GetSelectionHolder(holder.put())) || !holder ||
        FAILED(holder->Get(held.put())))
        return {};
    return idsOf(held.get());
}

// Does for the highlight what selectedControlPointIds does for the selection, with the same empty
// answer in all the cases without points.
std::vector<std::int32_t> hoveredControlPointIds(const AppServices& services)
{
    Holder<IHighlightHolder> holder = highlightOf(services);
    Holder<IUnknown> held;
    if (!holder || FAILED(holder->Get(held.put())))
        return {};
    return idsOf(held.get());
}

// Each call makes a new port with its own edit state and overlay, so an edit begun through one
// port is unknown to another.
ControlPointToolPort windowControlPointPort(ApplicationContext& context, const ControlPointToolWindow& window)
{
    return windowPort(context, window);
}

// Creates the tool in two steps: first with the window port, then with its key operations, which
// need the finished tool. `out` must not be null, since it is read after the creation.
HRESULT createWindowControlPointTool(ApplicationContext& context, ControlPointImageTool** out,
                                     ControlPointToolWindow window)
{
    const AppServices services(context);
    IPropertySet* settings = services.settings ? services.settings->userSettings() : nullptr;
    // The default zoom is used when there are no user settings, and is also what GetFloat is given
    // for a value not stored yet.
    const float zoom = settings ? settings->GetFloat(u"PointEditZoom", kDefaultControlPointEditZoom)
                                : kDefaultControlPointEditZoom;
    // Holds functions instead of values, so the tool can ask for the pick mode as it is at that
    // moment and not as it was at creation.
    ControlPointPickState pick{&isControlPointPickMode, &controlPointPickSuspension};
    // A failure returns here, before `out` is read, so neither the key operations nor the
    // selection filter are set up for a tool that was not made.
    VM_RETURN_IF_FAILED(createControlPointImageTool(windowPort(context, window), std::move(pick), zoom, out));
    ControlPointImageTool* tool = *out;
    tool->setKeyOperations(navigationPort(services, tool));
    registerControlPointSelectionFilter(tool);
    return S_OK;
}

} // namespace vm
