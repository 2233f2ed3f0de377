/*
 * Draws a grid that is straight in the undistorted plane z = 1 and bent by the photograph's camera
 * model, and lets the user drag it. Painting reads offsetX_, offsetY_ and angle_; the input side
 * changes them. For a drag, getPriority chooses the mode, begin stores the starting point, and
 * process turns each pointer step into a move or a turn and asks the view to repaint. The sources
 * given at construction decide whether the grid is shown and which component is current.
 */
#include "applications/ui/views2d/lens_distortion_overlay.h"

#include "applications/app/members/image_view_navigator.h"
#include "applications/app/services/scene_pick_handler.h"
#include "applications/core/resources/string_resources.h"
#include "applications/document/component/component.h"
#include "applications/render/tools/view_host.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

namespace vm {
namespace {

constexpr std::int32_t kUnknownImageSide = 10;

// Borrowed pointers that travel through the segment drawer's void context; drawGrid keeps this on
// its stack while the lines are drawn.
struct LensProjection {
    const CameraIntrinsics* intrinsics;
    ICameraModelProjector* projector;
};

std::array<float, 2> projectThroughLens(void* context, const double point[3])
{
    const auto* lens = static_cast<const LensProjection*>(context);
    float out[2] = {};
    lens->projector->ProjectCameraPoint(*lens->intrinsics, point, out);
    return {out[0], out[1]};
}

// An image point taken back to the undistorted plane z = 1; false when its
// ray does not cross that plane.
bool undistort(const LensProjection& lens, double x, double y, double out[2])
{
    const float point[2] = {static_cast<float>(x), static_cast<float>(y)};
    double ray[3] = {};
    lens.projector->ImagePointToRay(*lens.intrinsics, point, ray);
    // A NaN passes the zero test, since NaN != 0.0 is true, and is caught by the finite tests on
    // the quotients, as is an overflow from a tiny ray[2].
    if (!(ray[2] != 0.0) || !std::isfinite(ray[0] / ray[2]) || !std::isfinite(ray[1] / ray[2]))
        return false;
    out[0] = ray[0] / ray[2];
    out[1] = ray[1] / ray[2];
    return true;
}

void drawNotice(const ImageOverlayDrawing& drawing, std::uint32_t textId, int x, int y)
{
    const char16_t* text = findStringResource(textId);
    if (!drawing.text || !text)
        return;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // The large bounds serve measuring only. Drawing uses a rectangle of the measured size, so
    // centring leaves the text at (x, y): a 200 x 16 text at (30, 40) gets {30, 40, 230, 56}.
    const ViewRect bounds{x, y, x + 4096, y + 4096};
    if (!drawing.text->measureText(text, ViewTextLayout::SingleLineCentred, bounds, &width, &height))
        return;
    (void)drawing.text->drawText(text, ViewTextLayout::SingleLineCentred, {x, y, x + width, y + height},
                                 kLensNoticeColour);
}

// Relaxed order is enough because no other data is published through the flag.
std::atomic<bool> gLensDistortionShown{false};

} // namespace

bool lensDistortionShown() { return gLensDistortionShown.load(std::memory_order_relaxed); }

void setLensDistortionShown(bool shown) { gLensDistortionShown.store(shown, std::memory_order_relaxed); }

LensDragModifiers lensDragModifiers(std::int32_t navigationStyle)
{
    using namespace ViewInputModifier;
    if (navigationStyle == 0)
        return {LeftButton | Shift, RightButton | Shift};
    return {LeftButton, LeftButton | Shift};
}

// Zoom 1234 gives 123 samples, zoom 50 is raised from 5 to 10, and zoom 30000 is held to 2000.
int lensGridSamples(double zoom) { return std::clamp(truncateToPixel(zoom) / 10, 10, 2000); }

NormalisedRect normalisedImageRect(std::int32_t width, std::int32_t height)
{
    if (width <= 0 || height <= 0) {
        width = kUnknownImageSide;
        height = kUnknownImageSide;
    }
    const double w = width;
    const double h = height;
    // The longer side spans one unit around the centre: 6000 x 4000 gives left -0.5, top -0.333,
    // width 1, height 0.667. A square takes the other branch, with the same result.
    if (w > h)
        return {-0.5, -h / (2.0 * w), 1.0, h / w};
    return {-w / (2.0 * h), -0.5, w / h, 1.0};
}

HRESULT LensDistortionOverlay::draw(const ImageViewDrawState& state, const ImageOverlayDrawing& drawing)
{
    if (state.requestKind != 0 || state.viewMode != kInputImageViewMode || !sources_.distortionShown ||
        !sources_.distortionShown() || !sources_.currentComponent)
        return S_FALSE;
    Holder<IComponentEntry> entry;
    VM_RETURN_IF_FAILED(sources_.currentComponent(entry.put()));
    if (!entry)
        return S_FALSE;
    const NormalisedRect rect = normalisedImageRect(state.imageWidth, state.imageHeight);
    // The image's top left corner in client pixels: left -0.5 at zoom 800 with panX 500 and
    // client.left 20 gives 80. The grid's offset and angle play no part, so dragging the grid does
    // not move the notice.
    const int cornerX = truncateToPixel(rect.left * state.zoom + state.panX) - state.client.left;
    const int cornerY = truncateToPixel(rect.top * state.zoom + state.panY) - state.client.top;

    CameraRecord camera{};
    Holder<IComponent> component;
    ICameraModelProjector* projector = nullptr;
    // A failure in either call leaves projector null, which leads to the notice. The component
    // stays held to the end of the function because the projector is used through a plain pointer.
    if (SUCCEEDED(entry->getCameraByInput(state.inputKey, &camera)) &&
        SUCCEEDED(entry->getComponent(component.put())) && component)
        projector = component->getCameraModelObject();
    if (!projector) {
        drawNotice(drawing, kCameraNotRegisteredText, cornerX, cornerY);
        return S_OK;
    }
    drawGrid(state, drawing, rect, camera.intrinsics, projector);
    drawNotice(drawing, kLensDistortionHintText, cornerX, cornerY);
    return S_OK;
}

void LensDistortionOverlay::drawGrid(const ImageViewDrawState& state, const ImageOverlayDrawing& drawing,
                                     const NormalisedRect& rect, const CameraIntrinsics& intrinsics,
                                     ICameraModelProjector* projector) const
{
    LensProjection lens{&intrinsics, projector};
    const double right = rect.left + rect.width;
    const double bottom = rect.top + rect.height;
    double topLeft[2], topRight[2], bottomLeft[2], bottomRight[2];
    // One corner that cannot be undistorted drops the whole grid; draw still adds its hint
    // afterwards.
    if (!undistort(lens, rect.left, rect.top, topLeft) || !undistort(lens, right, rect.top, topRight) ||
        !undistort(lens, rect.left, bottom, bottomLeft) || !undistort(lens, right, bottom, bottomRight))
        return;
    const int samples = lensGridSamples(state.zoom);
    const double cosA = std::cos(static_cast<double>(angle_));
    const double sinA = std::sin(static_cast<double>(angle_));
    const ViewScreenTransform view{state.a,  state.b,  state.c,           state.d,
                                   state.tx, state.ty, state.client.left, state.client.top};
    // Joins the point at fraction t of the "from" edge to the point at the same fraction of the
    // "to" edge.
    const auto line = [&](const double* from0, const double* from1, const double* to0, const double* to1, double t) {
        double ends[2][2];
        const double* pairs[2][2] = {{from0, from1}, {to0, to1}};
        for (int e = 0; e < 2; ++e) {
            const double x = pairs[e][0][0] + t * (pairs[e][1][0] - pairs[e][0][0]);
            const double y = pairs[e][0][1] + t * (pairs[e][1][1] - pairs[e][0][1]);
            // The turn is about the plane's origin and comes before the shift, so turning leaves
            // the offset as it is: at a quarter turn (1, 0) becomes (0, -1) plus the offset.
            ends[e][0] = x * cosA + y * sinA + offsetX_;
            ends[e][1] = -x * sinA + y * cosA + offsetY_;
        }
        if (sources_.lineDrawn)
            sources_.lineDrawn(ends[0][0], ends[0][1], ends[1][0], ends[1][1], samples);
        if (drawing.overlay.pixels)
            drawProjectedSegment(drawing.overlay.pixels, drawing.overlay.width, drawing.overlay.height, view,
                                 ends[0][0], ends[0][1], ends[1][0], ends[1][1], samples, kLensGridPattern,
                                 projectThroughLens, &lens);
    };
    for (int i = 0; i < kLensGridLinesPerDirection; ++i) {
        // With 17 lines t runs from 0 in steps of 1/16 to 1, so the first and last lines join the
        // corners themselves.
        const double t = static_cast<double>(i) / (kLensGridLinesPerDirection - 1);
        line(topLeft, bottomLeft, topRight, bottomRight, t);
        line(topLeft, topRight, bottomLeft, bottomRight, t);
    }
}

// Besides answering, this sets mode_, which process reads later; an event that matches neither
// combination leaves the mode as it was.
HRESULT LensDistortionOverlay::getPriority(const ViewInputEvent* event, std::uint32_t* priority)
{
    if (!event || !priority)
        return E_POINTER;
    *priority = ViewInputPriority::NotInterested;
    if (!sources_.distortionShown || !sources_.distortionShown() || !event->host)
        return S_OK;
    Holder<IExclusiveModeState> view;
    if (FAILED(event->host->QueryInterface(IExclusiveModeState::IID_, reinterpret_cast<void**>(view.put()))) || !view ||
        view->getModeState() != kNoExclusiveMode)
        return S_OK;
    // The whole modifier word must match, so left button with Shift is not taken for left button
    // alone.
    if (event->modifiers == modifiers_.move) {
        mode_ = Mode::Move;
        *priority = kLensHandlerPriority;
    } else if (event->modifiers == modifiers_.rotate) {
        mode_ = Mode::Rotate;
        *priority = kLensHandlerPriority;
    }
    return S_OK;
}

HRESULT LensDistortionOverlay::begin(const ViewInputEvent* event)
{
    if (!event)
        return E_POINTER;
    // process measures from this point; without it the first step of a drag would include the
    // distance from the last one.
    lastX_ = event->x;
    lastY_ = event->y;
    return S_OK;
}

HRESULT LensDistortionOverlay::process(const ViewInputEvent* event)
{
    if (!event)
        return E_POINTER;
    if (event->kind != ViewInputKind::Move)
        return S_OK;
    LensViewInfo info;
    // The scale is a divisor below, so a zero, negative, infinite or NaN value skips the change.
    if (sources_.viewInfo && sources_.viewInfo(event->host, &info) && info.scale > 0.0 && std::isfinite(info.scale)) {
        const auto s = static_cast<float>(info.scale);
        float dx = static_cast<float>(event->x - lastX_);
        float dy = static_cast<float>(event->y - lastY_);
        if (mode_ == Mode::Move) {
            // Pixels become plane units: 40 pixels at scale 800 shift the grid by 0.05.
            offsetX_ += dx / s;
            offsetY_ += dy / s;
        } else {
            // The signs flip above and to the right of the centre, so that circling the centre one
            // way keeps turning the grid the same way.
            if (event->y < info.centreY)
                dx = -dx;
            if (event->x > info.centreX)
                dy = -dy;
            // The larger of the two movements alone sets the turn, in radians: dx 30 and dy 10
            // below and left of the centre at scale 600 add 0.1.
            angle_ += (dy * dy < dx * dx ? 2.0f * dx : 2.0f * dy) / s;
        }
    }
    // Updated even when the view gave no scale, so the next step does not include the skipped
    // distance.
    lastX_ = event->x;
    lastY_ = event->y;
    // The view's window: the host itself, or the window its host names.
    IViewWindow* window = borrowInterface<IViewWindow>(event->host);
    if (!window)
        if (IViewHostWindow* host = borrowInterface<IViewHostWindow>(event->host))
            window = borrowInterface<IViewWindow>(host->getWindow());
    if (window)
        (void)window->invalidateView(false);
    return S_OK;
}

bool lensViewInfoOfHost(IUnknown* host, LensViewInfo* out)
{
    IViewNavigation2D* view = borrowInterface<IViewNavigation2D>(host);
    NavigatorViewState state;
    std::int32_t width = 0, height = 0;
    // Nothing is written to out until both queries have succeeded.
    if (!out || !view || FAILED(view->getViewState(&state)) || FAILED(view->getClientSize(&width, &height)))
        return false;
    out->scale = state.scale;
    out->centreX = width / 2.0;
    out->centreY = height / 2.0;
    return true;
}

HRESULT createLensDistortionOverlay(LensOverlaySources sources, std::int32_t navigationStyle,
                                    LensDistortionOverlay** out)
{
    if (!out)
        return E_POINTER;
    *out = new (std::nothrow) LensDistortionOverlay(std::move(sources), lensDragModifiers(navigationStyle));
    if (!*out)
        return E_OUTOFMEMORY;
    (*out)->AddRef();
    return S_OK;
}

} // namespace vm
