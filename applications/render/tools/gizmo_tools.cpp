#include "applications/render/tools/gizmo_tools.h"

#include "applications/render/tools/drag_handlers.h"
#include "applications/render/tools/selection_frame_source.h"
#include "applications/render/tools/tool_geometry.h"
#include "applications/render/tools/tool_switch_handler.h"

namespace vm {

namespace {

using ViewInputModifier::LeftButton;
using ViewInputModifier::RightButton;
using ViewInputModifier::Shift;

// The arrows move along their axis with the left button and in the plane
// across it with the right.
constexpr std::uint32_t kArrowPlaneMask = RightButton;
constexpr std::uint32_t kArrowAxisMask = LeftButton;
// The rings turn with the left button; the trackball wants Shift as well.
constexpr std::uint32_t kRingButtons = LeftButton;
constexpr std::uint32_t kTrackballButtons = LeftButton | Shift;
// The "Navigation" bands turn about the pivot's default frame, the rings
// about the world's axes through the pivot.
constexpr std::uint32_t kBandFrameQuery = 0;
constexpr std::uint32_t kRingFrameQuery = SelectionFrameType::PivotWorldAxes;

struct Binding {
    std::int32_t part;
    std::uint32_t parameter;
};

// The three arrows, each driving its own axis.
constexpr Binding kArrowBindings[] = {{0, 0}, {1, 1}, {2, 2}};
// Band 3 turns about z, band 4 about x, band 5 about y.
constexpr Binding kBandBindings[] = {{3, 2}, {4, 0}, {5, 1}};
// Ring 0 turns about z, ring 1 about y, ring 2 about x.
constexpr Binding kRingBindings[] = {{0, 2}, {1, 1}, {2, 0}};
constexpr Binding kTrackballBinding = {kBackgroundPart, kRotateTrackball | kRotateScreenMode};

// A binding that fails leaves the part without that handler; the tool is
// still of use.
template <std::size_t N>
void bindAll(IWidget* widget, IViewInputHandler* handler, const Binding (&bindings)[N])
{
    if (!handler)
        return;
    for (const Binding& b : bindings)
        (void)widget->addHandler(b.part, b.parameter, handler);
}

HRESULT arrowHandler(Holder<IViewInputHandler>& out)
{
    return createTranslateHandler(out.put(), kArrowPlaneMask, kArrowAxisMask);
}

} // namespace

HRESULT createNavigationController(IWidget** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IWidget> widget;
    VM_RETURN_IF_FAILED(createInteractionToolWithOverlay(widget.put(), &navigationGeometryDescriptor()));
    Holder<IViewInputHandler> translate;
    (void)arrowHandler(translate);
    bindAll(widget.get(), translate.get(), kArrowBindings);
    Holder<IViewInputHandler> rotate;
    (void)createRotateHandler(rotate.put(), kRingButtons, kBandFrameQuery);
    bindAll(widget.get(), rotate.get(), kBandBindings);
    *out = widget.detach();
    return S_OK;
}

HRESULT createGroundPositionTool(IWidget** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IWidget> widget;
    VM_RETURN_IF_FAILED(createInteractionToolWithOverlay(widget.put(), &groundPositionGeometryDescriptor()));
    Holder<IViewInputHandler> translate;
    (void)arrowHandler(translate);
    bindAll(widget.get(), translate.get(), kArrowBindings);
    *out = widget.detach();
    return S_OK;
}

HRESULT createRotationRingTool(IWidget** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IWidget> widget;
    VM_RETURN_IF_FAILED(createInteractionToolWithOverlay(widget.put(), &rotationRingGeometryDescriptor()));
    Holder<IViewInputHandler> rings;
    (void)createRotateHandler(rings.put(), kRingButtons, kRingFrameQuery);
    bindAll(widget.get(), rings.get(), kRingBindings);
    Holder<IViewInputHandler> trackball;
    (void)createRotateHandler(trackball.put(), kTrackballButtons, kRingFrameQuery);
    if (trackball)
        (void)widget->addHandler(kTrackballBinding.part, kTrackballBinding.parameter, trackball.get());
    *out = widget.detach();
    return S_OK;
}

HRESULT createBackgroundTool(IWidget** out, const char16_t* name, IViewInputHandler* handler)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IWidget> widget;
    VM_RETURN_IF_FAILED(createInteractionToolNamed(widget.put(), name, nullptr));
    Holder<IViewInputHandler> toolSwitch;
    if (SUCCEEDED(createToolSwitchHandler(toolSwitch.put())))
        (void)widget->addHandler(kBackgroundPart, 0, toolSwitch.get());
    if (handler)
        (void)widget->addHandler(kBackgroundPart, 0, handler);
    *out = widget.detach();
    return S_OK;
}

} // namespace vm
