// The drags of the transform gizmos: the translate handler moves the
// objects a tool edits along the grabbed part's axis or in the plane
// across it, the rotate handler turns them about an axis or, as a virtual
// trackball, about the centre. Both change the scene nodes' local
// transforms on every event, so that the view follows at once, and hand the
// whole drag to the main task queue as one "Transform" command
// (transform_commands.h) when it ends.
//
// The tool calls `setWidgetPart` after `begin`: that is when a handler
// reads the part's parameter, the tool's frame and target and makes the
// command. Subclasses change what a drag does to the target through
// `apply`.
//
// Button masks are ViewInputModifier bits. User-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/math/matrix.h"
#include "applications/core/selection/object_selection.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/render/scene/view_input.h"
#include "applications/render/tools/interaction_tool.h"
#include "applications/render/tools/transform_commands.h"

#include <cstdint>
#include <memory>

namespace vm {

// The rotate handler's parameter: bits 0-2 the axis (0-2) or kRotateTrackball,
// bit 4 the screen mode (the pointer's travel turns the objects).
inline constexpr std::uint32_t kRotateAxisBits = 0x7;
inline constexpr std::uint32_t kRotateTrackball = 4;
inline constexpr std::uint32_t kRotateScreenMode = 0x10;

// Calls `f` for every member of `target` (an IObjectSelection; other
// objects hold no nodes) that answers ISceneNode, in order; members that
// cannot be had are passed over, and the first failure of `f` stops the
// walk and is returned.
template <class F>
HRESULT forEachTargetNode(IUnknown* target, F&& f)
{
    IObjectSelection* list = borrowInterface<IObjectSelection>(target);
    if (!list)
        return S_OK;
    const std::uint64_t count = list->Count();
    for (std::uint64_t i = 0; i < count; ++i) {
        Holder<IUnknown> item;
        Holder<ISceneNode> node;
        if (FAILED(list->Item(i, item.put())) || !item || FAILED(item.queryTo(node)) || !node)
            continue;
        VM_RETURN_IF_FAILED(f(node.get()));
    }
    return S_OK;
}

// Moves every scene node of `target` (an IObjectSelection; other objects
// hold no nodes) by the world offset `delta` (x, y, z), taken into each
// node's parent frame. The first failing node stops the walk and its
// failure is returned; the nodes before it keep their move.
HRESULT translateTargetNodes(IUnknown* target, const float delta[3]);

// Turns every scene node of `target` by the world matrix `m` (row vectors):
// local = local x (Q m Q^-1), Q the parent's world transform, with the
// product's element [3][3] set to 1, so the node's world becomes world x m.
// Stops at the first failure as above.
HRESULT transformTargetNodes(IUnknown* target, const Matrix4f& m);

// Translate: with the buttons f = held & (plane | axis) equal to the axis
// mask the objects follow the point of the axis line nearest the pointer
// ray; otherwise, with every plane-mask bit held, the ray's point on the
// plane across the axis (else E_UNEXPECTED ends the drag). A ray parallel
// to the line or within about 1.15 degrees of the plane changes nothing
// and the drag goes on. The first event and every change of f only take
// the reference point.
class TranslateHandler : public ComObject<TranslateHandler, IViewInputHandler, IWidgetPartTarget> {
public:
    TranslateHandler();
    HRESULT init(std::uint32_t planeMask, std::uint32_t axisMask);

    HRESULT process(const ViewInputEvent* event) override;
    HRESULT begin(const ViewInputEvent* event) override;
    // Records the final transforms and submits the drag's command.
    HRESULT end(IUnknown* view) override;
    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override;
    HRESULT attach(IUnknown*) override { return S_OK; }
    HRESULT detach(IUnknown*) override { return S_OK; }
    bool wantsCapture() override { return true; }
    HRESULT setWidgetPart(IWidget* widget, std::int32_t part) override;

    struct Drag;

protected:
    friend class ComObject<TranslateHandler, IViewInputHandler, IWidgetPartTarget>;
    ~TranslateHandler() override;

    // Moves the target by the world offset; translateTargetNodes.
    virtual HRESULT apply(const float delta[3]);
    // The drag's target (no reference); null outside a drag.
    IUnknown* dragTarget() const;

private:
    HRESULT pointOnAxis(std::uint32_t buttons, const float origin[4], const float direction[4], float point[4]) const;

    std::unique_ptr<Drag> drag_;
    std::uint32_t planeMask_ = 0;
    std::uint32_t axisMask_ = 0;
};

// Rotate about the frame the pivot object answers for the target with the
// handler's query value (its centre moved onto the axis line nearest the
// tool geometry). The parameter chooses the mode:
// - plane mode: the ray's point on the plane across the axis through the
//   centre turns by the angle it sweeps about the centre;
// - screen mode, axes 0-2: the pointer's travel across the axis' screen
//   direction turns by 0.01 radians a pixel;
// - trackball (axis kRotateTrackball, screen mode): the points the ray
//   meets on the sphere about the centre (radius the length of the tool
//   frame's first row), or on the plane across the view in front of the
//   centre, turn the objects; beyond the sphere's silhouette one radian per
//   radius of travel.
// Every event needs every bit of the button mask, else E_FAIL ends the
// drag; so does a ray parallel to the plane of plane mode.
class RotateHandler : public ComObject<RotateHandler, IViewInputHandler, IWidgetPartTarget> {
public:
    RotateHandler();
    HRESULT init(std::uint32_t buttonMask, std::uint32_t queryValue);

    HRESULT process(const ViewInputEvent* event) override;
    HRESULT begin(const ViewInputEvent* event) override;
    HRESULT end(IUnknown* view) override;
    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override;
    HRESULT attach(IUnknown*) override { return S_OK; }
    HRESULT detach(IUnknown*) override { return S_OK; }
    bool wantsCapture() override { return true; }
    HRESULT setWidgetPart(IWidget* widget, std::int32_t part) override;

    struct Drag;

protected:
    friend class ComObject<RotateHandler, IViewInputHandler, IWidgetPartTarget>;
    ~RotateHandler() override;

    // Turns the target by the world matrix; transformTargetNodes.
    virtual HRESULT apply(const Matrix4f& rotation);
    IUnknown* dragTarget() const;

private:
    HRESULT processPlane(const ViewInputEvent& event);
    HRESULT processScreen(const ViewInputEvent& event);
    HRESULT processTrackball(const ViewInputEvent& event);
    // Rotation about the unit `axis` by `angle` through the drag's centre.
    HRESULT turn(const Vector4f& axis, float angle);

    std::unique_ptr<Drag> drag_;
    std::uint32_t buttonMask_ = 0;
    std::uint32_t queryValue_ = 0;
};

// The handlers as the tool builders take them. E_POINTER for a null out.
HRESULT createTranslateHandler(IViewInputHandler** out, std::uint32_t planeMask, std::uint32_t axisMask);
HRESULT createRotateHandler(IViewInputHandler** out, std::uint32_t buttonMask, std::uint32_t queryValue);

} // namespace vm
