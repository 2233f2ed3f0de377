/*
 * Runs a 3-D distance drag as a small state machine around dragging_: a left press stores start_,
 * moves refresh end_ and hoveredId_, and the release submits both ends before everything is reset.
 * getPriority is more than a query, because it also binds the view under the cursor and refreshes
 * the cursor marker, so both work while no drag runs. The line node must exist before a drag can
 * start, since its world transform defines the space start_ and end_ are kept in. A w of 0 in
 * either array means that end is not set. The leave timer, a right click and detach drop a drag
 * without submitting.
 */
#include "applications/ui/define_distance_scene_tool.h"

#include "applications/core/math/matrix.h"
#include "applications/render/tools/scene_node_kind_filter.h"
#include "applications/ui/alignment_analysis_commands.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string_view>

namespace vm {

namespace {

// The hover pick looks into groups and geometry batches only, so that the
// control-point markers answer before the surfaces behind them.
class HoverNodeFilter final : public ComObject<HoverNodeFilter, INodeFilter> {
public:
    bool accept(ISceneNode* node) override
    {
        if (!node)
            return false;
        GUID kind{};
        node->getKind(&kind);
        return kind == kGroupNodeKind || kind == kGeometryBatchKind;
    }
};

// Divides by w, so (2, 4, 6, 2) gives (1, 2, 3). A w of zero or a non-finite one is refused first;
// the last test catches quotients that overflow or coordinates that were not finite already. `out`
// may have been written even when the answer is false.
bool homogeneousPoint(const double position[4], double out[3])
{
    if (position[3] == 0.0 || !std::isfinite(position[3]))
        return false;
    for (int k = 0; k < 3; ++k)
        out[k] = position[k] / position[3];
    return std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]);
}

// Compares the text of the name, not its address. A null node, as in a record that hit nothing,
// and a node without a name both answer false.
bool namedControlPointMarkers(ISceneNode* node)
{
    const char16_t* name = node ? node->getName() : nullptr;
    return name && std::u16string_view(name) == kControlPointMarkerNodeName;
}

// The batch seen as a scene node, with a reference the holder gives back at the end of the
// caller's scope. The holder stays empty for a null batch or a missing interface, so callers test
// it before use.
Holder<ISceneNode> nodeOf(IGeometryBatch* batch)
{
    Holder<ISceneNode> node;
    if (batch)
        (void)batch->QueryInterface(iidOf<ISceneNode>(), reinterpret_cast<void**>(node.put()));
    return node;
}

} // namespace

bool controlPointDragPosition(const ControlPoint& point, double out[3])
{
    // A triangulated point whose position cannot be divided by w falls through to the suggested
    // position, which then overwrites whatever the first try left in `out`.
    if (point.triangulated && point.measurements && homogeneousPoint(point.measurements->position, out))
        return true;
    return point.suggested && homogeneousPoint(point.suggested->position, out);
}

DefineDistanceSceneTool::DefineDistanceSceneTool() : leaveTicks_(this) {}

// Covers a tool released while its node still hangs in the scene; after a detach there is nothing
// left to remove.
DefineDistanceSceneTool::~DefineDistanceSceneTool() { removeLineNode(); }

HRESULT DefineDistanceSceneTool::init(DefineDistanceScenePort port)
{
    // The port has to be stored first, as the tracker below is built from its timer host and input
    // state.
    port_ = std::move(port);
    leaveTimer_.reset(new (std::nothrow) HoverTracker(port_.timers, port_.input));
    if (!leaveTimer_)
        return E_OUTOFMEMORY;
    // The timer keeps the address of leaveTicks_. That member is declared before leaveTimer_ and
    // is therefore destroyed after it, so the handler outlives the timer.
    VM_RETURN_IF_FAILED(leaveTimer_->createTimerWindow(&leaveTicks_));
    // The extra parentheses keep the comma of the template arguments from splitting the macro's
    // argument.
    VM_RETURN_IF_FAILED((createObject<INodeFilter, HoverNodeFilter>(hoverFilter_.put())));
    return createSceneNodeKindFilter(pickFilter_.put());
}

// ---------------------------------------------------------------------------
// Input.

HRESULT DefineDistanceSceneTool::getPriority(const ViewInputEvent* event, std::uint32_t* priority)
{
    if (!priority)
        return E_POINTER;
    *priority = ViewInputPriority::NotInterested;
    if (!event)
        return E_POINTER;
    // Done for every event, whatever the bid turns out to be: this is what restarts the leave
    // timer and moves the marker when the cursor enters a view with no drag running.
    bindView(event->host);
    refreshCursorMarker(*event);
    // With the right button held the bid is 4000, otherwise 1000. Moves are claimed only during a
    // drag and presses only outside one, so an idle hover or a second press during a drag stays
    // NotInterested.
    const std::uint32_t bid = (event->modifiers & ViewInputModifier::RightButton) ? kSceneDistanceRightPriority
                                                                                  : kSceneDistancePriority;
    switch (event->kind) {
    case ViewInputKind::Move:
        if (dragging_)
            *priority = bid;
        break;
    case ViewInputKind::Press:
        if (!dragging_)
            *priority = bid;
        break;
    case ViewInputKind::Click:
        if (event->modifiers & ViewInputModifier::RightButton)
            *priority = kSceneDistanceRightPriority;
        break;
    default:
        break;
    }
    return S_OK;
}

HRESULT DefineDistanceSceneTool::begin(const ViewInputEvent* event)
{
    if (!event)
        return E_POINTER;
    // An idle begin changes nothing; the drag itself starts when `process` receives the press.
    if (dragging_)
        bindView(event->host);
    return S_OK;
}

HRESULT DefineDistanceSceneTool::process(const ViewInputEvent* event)
{
    if (!event)
        return E_POINTER;
    HRESULT hr = S_OK;
    switch (event->kind) {
    case ViewInputKind::Move:
        if (dragging_)
            hr = onSceneMove(*event);
        break;
    case ViewInputKind::Press:
        if (!dragging_)
            hr = onSceneDragStart(*event);
        break;
    case ViewInputKind::Click:
        if (dragging_) {
            // A click with the right button cancels the drag. Another click leaves it running as
            // long as the cursor is in the view.
            hr = finishSceneDrag(*event);
        } else if (event->modifiers == ViewInputModifier::RightButton) {
            // Needs the right button alone: the modifiers are compared whole, so a right click
            // with a further modifier set does not stop the tools.
            if (port_.stopDistanceTools)
                (void)port_.stopDistanceTools();
            redraw();
        }
        break;
    default:
        break;
    }
    if (FAILED(hr))
        return hr;
    // The handlers' own S_FALSE is not passed on; only failures are. A press that found no start
    // therefore answers S_FALSE because dragging_ is still false.
    return dragging_ ? S_OK : S_FALSE;
}

HRESULT DefineDistanceSceneTool::attach(IUnknown*)
{
    const HRESULT hr = line_ ? S_OK : createLineNode();
    // The listener is added even when the node could not be made, so that a later components event
    // can try createLineNode again. listening_ prevents a second registration on a repeated
    // attach.
    if (!listening_ && port_.addListener && SUCCEEDED(port_.addListener(this)))
        listening_ = true;
    return hr;
}

HRESULT DefineDistanceSceneTool::detach(IUnknown*)
{
    dragging_ = false;
    // Must come before removeLineNode, since the reset hides the node through line_.
    resetSceneTool();
    removeLineNode();
    if (listening_ && port_.removeListener)
        (void)port_.removeListener(this);
    listening_ = false;
    return S_OK;
}

HRESULT DefineDistanceSceneTool::getCursor(IUnknown*, std::uint32_t* cursor, std::uint32_t* priority)
{
    if (!cursor || !priority)
        return E_POINTER;
    *cursor = 0;
    *priority = 0;
    return S_OK;
}

HRESULT DefineDistanceSceneTool::onAppEvent(std::uint32_t code, void*)
{
    switch (code) {
    case SceneDistanceEvent::ComponentsReplaced:
    case SceneDistanceEvent::ComponentsRemoved:
        // The geometry group was rebuilt: the old node went with it.
        if (!listening_)
            return S_OK;
        // dragging_ and start_ are left alone, so a running drag carries on: the next
        // updateDistanceLine fills the new node, and its bindView shows it.
        removeLineNode();
        return createLineNode();
    case SceneDistanceEvent::LeaveTimer:
        onLeaveTimer();
        return S_OK;
    default:
        return S_OK;
    }
}

HRESULT DefineDistanceSceneTool::getToolIdentifier(GUID* identifier)
{
    if (!identifier)
        return E_POINTER;
    *identifier = kSceneDistanceToolId;
    return S_OK;
}

// ---------------------------------------------------------------------------
// The drag.

HRESULT DefineDistanceSceneTool::onSceneDragStart(const ViewInputEvent& event)
{
    if (event.modifiers != ViewInputModifier::LeftButton)
        return S_FALSE;
    // The start counts as a control point only when exactly one is highlighted. With none or
    // several, startId_ stays -1 and the start comes from the surface pick.
    startId_ = -1;
    if (port_.highlightedControlPoints) {
        const std::vector<std::int32_t> hovered = port_.highlightedControlPoints();
        if (hovered.size() == 1)
            startId_ = hovered[0];
    }
    const Holder<ISceneNode> node = nodeOf(line_.get());
    if (!node)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(node->updateWorldTransform());
    float at[4] = {0, 0, 0, 0};
    // A control point without a usable position is replaced by the surface point under the cursor,
    // but startId_ is kept, so the submission still names that control point.
    if (startId_ < 0 || !startPosition(startId_, at)) {
        const HRESULT picked = pickScenePoint(event, at);
        // Nothing under the cursor gives the drag no start.
        if (picked != S_OK)
            return picked;
    }
    // Both ends begin at the same place, so both have w = 1 and updateDistanceLine draws a line of
    // zero length until the first move.
    std::memcpy(end_, at, sizeof end_);
    std::memcpy(start_, at, sizeof start_);
    // Runs while dragging_ is still false: if the line cannot be built, no drag has begun and the
    // node stays hidden.
    VM_RETURN_IF_FAILED(updateDistanceLine(event.host));
    dragging_ = true;
    // The line shows from the first bind of the drag on.
    bindView(event.host);
    return S_OK;
}

HRESULT DefineDistanceSceneTool::onSceneMove(const ViewInputEvent& event)
{
    // Comes before the release test so that hoveredId_ names the control point under the pixel of
    // the release. end_ is not picked again there and keeps the value of the last dragging move.
    updateHover(event);
    if (event.modifiers != ViewInputModifier::LeftButton)
        return finishSceneDrag(event);
    float at[4];
    const HRESULT picked = pickScenePoint(event, at);
    if (FAILED(picked))
        return picked;
    // A pick that hits nothing leaves the previous end.
    if (picked == S_OK)
        std::memcpy(end_, at, sizeof end_);
    return updateDistanceLine(event.host);
}

void DefineDistanceSceneTool::updateHover(const ViewInputEvent& event)
{
    std::int32_t id = -1;
    PickRecord record{};
    // The id is taken only from a hit in the marker batch. A hit on another batch, a failed pick
    // or no pick service leaves -1, which empties the highlight.
    if (port_.hoverPick && SUCCEEDED(port_.hoverPick(event, hoverFilter_.get(), &record)) &&
        namedControlPointMarkers(record.hitNode))
        id = record.hitItem;
    // The highlight is put only when the id changes, not on every mouse move.
    if (id == hoveredId_)
        return;
    hoveredId_ = id;
    if (port_.highlightControlPoint)
        (void)port_.highlightControlPoint(id);
}

// Picks a surface point and converts it from world space to the line node's own space, in which
// the line's vertices are given. S_FALSE and failures of the picker are passed on with `out`
// untouched.
HRESULT DefineDistanceSceneTool::pickScenePoint(const ViewInputEvent& event, float out[4])
{
    if (!port_.pickSurface)
        return S_FALSE;
    const Holder<ISceneNode> node = nodeOf(line_.get());
    if (!node)
        return E_UNEXPECTED;
    ScenePointPick pick;
    const HRESULT hr = port_.pickSurface(event, pickFilter_.get(), &pick);
    if (hr != S_OK)
        return hr;
    Matrix4 world, inverse;
    (void)node->updateWorldTransform();
    const float* w = node->getWorldTransform();
    // Without a world transform the identity is used: i % 5 is 0 for the indices 0, 5, 10 and 15,
    // the diagonal.
    for (int i = 0; i < 16; ++i)
        world.m[i] = w ? w[i] : (i % 5 == 0 ? 1.0 : 0.0);
    if (invertMatrix4(world, inverse) == 0.0)
        return E_FAIL;
    double local[4];
    // The point is multiplied as a row vector with w = 1, so row 3 of the inverse adds the
    // translation. For a node moved by 10 along x, a world x of 12 becomes 12 - 10 = 2.
    for (int c = 0; c < 4; ++c)
        local[c] = pick.point[0] * inverse(0, c) + pick.point[1] * inverse(1, c) + pick.point[2] * inverse(2, c) +
                   inverse(3, c);
    if (local[3] == 0.0 || !std::isfinite(local[3]))
        return E_FAIL;
    for (int k = 0; k < 3; ++k)
        out[k] = static_cast<float>(local[k] / local[3]);
    out[3] = 1.0f;
    return S_OK;
}

HRESULT DefineDistanceSceneTool::updateDistanceLine(IUnknown* view)
{
    // Nothing is redrawn while an end is unset, which is the state of end_ after resetSceneTool.
    if (!line_ || start_[3] == 0.0f || end_[3] == 0.0f)
        return S_OK;
    // The batch is emptied and refilled on each update, as line and label both depend on the
    // moving end. A label that fails is ignored and the line is still drawn.
    VM_RETURN_IF_FAILED(line_->clear());
    // The label first: the line's change notifies the whole edit.
    (void)drawDistanceLabel(view);
    VM_RETURN_IF_FAILED(line_->addLineUniform(start_[0], start_[1], start_[2], end_[0], end_[1], end_[2],
                                              kUnpickableLine, kDistanceLineColour));
    bindView(view);
    redraw();
    return S_OK;
}

// Adds the length text to the line's own batch, so the next clear of that batch takes it along
// with the line. S_FALSE means no glyphs were available.
HRESULT DefineDistanceSceneTool::drawDistanceLabel(IUnknown* view)
{
    Holder<IGlyphSource> glyphs;
    if (!port_.labelGlyphs || FAILED(port_.labelGlyphs(glyphs.put())) || !glyphs)
        return S_FALSE;
    Holder<IControlPointStore> store;
    if (port_.store)
        (void)port_.store(store.put());
    Holder<IComponent> component;
    if (port_.currentComponent)
        (void)port_.currentComponent(component.put());
    char16_t text[kDistanceLabelCapacity];
    // The store and the component may both be null here; the length is still asked for with
    // whatever was obtained.
    VM_RETURN_IF_FAILED(formatDistanceLabel(distanceLabelMetres(store.get(), component.get(), start_, end_), text,
                                            kDistanceLabelCapacity));
    // A failed query may have written part of the projection, so it is replaced by a default one
    // rather than used half filled.
    SceneViewProjection projection;
    if (!port_.viewProjection || FAILED(port_.viewProjection(view, &projection)))
        projection = SceneViewProjection{};
    const Holder<ISceneNode> node = nodeOf(line_.get());
    if (node)
        (void)node->updateWorldTransform();
    const float* world = node ? node->getWorldTransform() : nullptr;
    static constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const DistanceLabelPlacement label = placeDistanceLabel(projection, world ? world : kIdentity, start_, end_);
    VM_RETURN_IF_FAILED(line_->addTextResource(glyphs.get()));
    return line_->addText(label.anchor[0], label.anchor[1], label.anchor[2], label.penX, label.baselineY,
                          kDistanceLabelScale, text, kDistanceLabelColour);
}

// Decides between cancel, release and neither. A move with left and right held arrives here
// because the modifiers are not the left button alone, yet it is no release, so with the cursor in
// the view the drag goes on. Cancel wins when both apply: letting go outside the view creates
// nothing.
HRESULT DefineDistanceSceneTool::finishSceneDrag(const ViewInputEvent& event)
{
    const bool rightPress = (event.kind & (ViewInputKind::Press | ViewInputKind::Click)) != 0 &&
                            (event.modifiers & ViewInputModifier::RightButton) != 0;
    const bool cancel = !cursorInView() || rightPress;
    const bool release = event.kind == ViewInputKind::Move && !(event.modifiers & ViewInputModifier::LeftButton);
    if (!cancel && !release)
        return S_OK;
    // Has to precede resetSceneTool, which zeroes end_ and would make the submission return early.
    if (!cancel)
        createDistanceConstraintFrom3D();
    dragging_ = false;
    resetSceneTool();
    return S_OK;
}

void DefineDistanceSceneTool::createDistanceConstraintFrom3D()
{
    // startId_ and hoveredId_ go along with the coordinates; an id of -1 leaves its end to be made
    // from the coordinates alone.
    if (start_[3] == 0.0f || end_[3] == 0.0f || !port_.submitDistance)
        return;
    // A command that cannot be built is dropped without a word.
    (void)port_.submitDistance(startId_, hoveredId_, start_, end_);
}

// Brings the view side back to idle. Callers clear dragging_ themselves beforehand. start_ and
// startId_ keep their old values, which the next drag start overwrites.
void DefineDistanceSceneTool::resetSceneTool()
{
    view_.reset();
    viewRectKnown_ = false;
    if (leaveTimer_)
        leaveTimer_->stopTracking();
    std::memset(end_, 0, sizeof end_);
    if (const Holder<ISceneNode> node = nodeOf(line_.get()))
        (void)node->setDisplayFlags(kDistanceLineHidden);
    if (port_.hideCursorMarker)
        port_.hideCursorMarker();
    redraw();
}

// ---------------------------------------------------------------------------
// The view.

void DefineDistanceSceneTool::bindView(IUnknown* view)
{
    if (!view)
        return;
    HoverRect rect;
    const bool known = port_.viewScreenRect && SUCCEEDED(port_.viewScreenRect(view, &rect));
    // Compared before the members are overwritten below. A window moved or resized under the same
    // view also counts, because the timer must test the new rectangle.
    const bool moved = view != view_.get() || known != viewRectKnown_ || !(rect == viewRect_);
    view_.retain(view);
    viewRect_ = rect;
    viewRectKnown_ = known;
    // Tracking also starts when no timer runs, as after a reset; an unchanged view with a running
    // timer is left alone, so frequent calls do not restart it.
    if (known && leaveTimer_ && (moved || leaveTimer_->timerId() < 0))
        (void)leaveTimer_->startTracking(rect);
    if (dragging_)
        if (const Holder<ISceneNode> node = nodeOf(line_.get()))
            (void)node->setDisplayFlags(kDistanceLineShown);
}

bool DefineDistanceSceneTool::cursorInView() const
{
    // With no view bound the cursor counts as outside, so finishing a drag in that state cancels
    // it.
    if (!view_)
        return false;
    // A view whose window gives no rectangle is never left.
    return !viewRectKnown_ || (leaveTimer_ && leaveTimer_->isCursorInRect());
}

void DefineDistanceSceneTool::onLeaveTimer()
{
    // Runs for idle hovering too: once the cursor is outside, the reset hides the marker, lets go
    // of the view and stops the timer until the next bindView.
    if (cursorInView())
        return;
    // Leaving the view ends a drag as a cancel does.
    dragging_ = false;
    resetSceneTool();
}

void DefineDistanceSceneTool::refreshCursorMarker(const ViewInputEvent& event)
{
    ScenePointPick pick;
    // The marker takes the picked point in world space, without the conversion pickScenePoint
    // makes. A miss or a failure removes the marker instead of leaving it at its last place.
    if (port_.pickSurface && port_.pickSurface(event, pickFilter_.get(), &pick) == S_OK) {
        if (port_.showCursorMarker)
            (void)port_.showCursorMarker(event.host, pick.point, pick.modelPart);
    } else if (port_.hideCursorMarker) {
        port_.hideCursorMarker();
    }
}

bool DefineDistanceSceneTool::startPosition(std::int32_t id, float out[4])
{
    Holder<IControlPointStore> store;
    if (!port_.store || FAILED(port_.store(store.put())) || !store)
        return false;
    // Held across the lookup and the read, so that the index and the point behind it stay valid
    // between the two. Being declared after `store`, the lock is released before the store
    // reference.
    ControlPointStoreLock lock(store.get());
    const std::int32_t index = store->findControlPointById(id);
    ControlPoint* point = nullptr;
    double at[3];
    if (index < 0 || FAILED(store->getControlPoint(static_cast<std::uint32_t>(index), &point)) || !point ||
        !controlPointDragPosition(*point, at))
        return false;
    // The stored coordinates are used as they are, as positions in the line node's space; only
    // surface picks are converted.
    for (int k = 0; k < 3; ++k)
        out[k] = static_cast<float>(at[k]);
    out[3] = 1.0f;
    return true;
}

HRESULT DefineDistanceSceneTool::createLineNode()
{
    if (!port_.scene)
        return E_UNEXPECTED;
    Holder<IRenderScene> scene;
    VM_RETURN_IF_FAILED(port_.scene(scene.put()));
    if (!scene)
        return E_UNEXPECTED;
    Holder<ISceneGroup> parent;
    VM_RETURN_IF_FAILED(scene->getNodeByPath(kDistanceLineParentPath, parent.put()));
    if (!parent)
        return E_UNEXPECTED;
    Holder<IGeometryBatch> batch;
    VM_RETURN_IF_FAILED(createRenderNode(batch.put(), kDistanceLineNodeName, nullptr));
    const Holder<ISceneNode> node = nodeOf(batch.get());
    if (!node)
        return E_NOINTERFACE;
    // Hidden before it joins the group, so the empty line is not shown ahead of a drag.
    VM_RETURN_IF_FAILED(node->setDisplayFlags(kDistanceLineHidden));
    VM_RETURN_IF_FAILED(parent->addChild(node.get()));
    // The members are set only after every step has succeeded. A failure on the way leaves them as
    // they were, and the local holders release what was made.
    line_ = std::move(batch);
    lineParent_ = std::move(parent);
    return S_OK;
}

void DefineDistanceSceneTool::removeLineNode()
{
    const Holder<ISceneNode> node = nodeOf(line_.get());
    // The parent was kept from the time of insertion, so the node is taken out of the very group
    // it joined, even if the path now leads to a rebuilt one. Calling this without a node does
    // nothing.
    if (node && lineParent_)
        (void)lineParent_->removeChild(node.get());
    line_.reset();
    lineParent_.reset();
}

void DefineDistanceSceneTool::redraw()
{
    if (port_.redrawViews)
        port_.redrawViews();
}

HRESULT createDefineDistanceSceneTool(DefineDistanceScenePort port, DefineDistanceSceneTool** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The port is moved on rather than copied, and `out` is already null in case creation stops
    // before writing it.
    return createObject<DefineDistanceSceneTool, DefineDistanceSceneTool>(out, std::move(port));
}

} // namespace vm
