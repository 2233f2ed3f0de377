/*
 * Keeps the camera and normalised image point under the pointer and turns them into dotted lines
 * over the image views. Pointer events end in mouseMove, which stores the point and asks the
 * registry for a redraw; draw later reads it back, looks the cameras up again and calls drawPair
 * once per line. drawPair finds the line in the undistorted plane of the camera being drawn and
 * applies lens and view transform last. The cursor members are the only link between events and
 * drawing, and a negative cursorCamera_ makes draw do nothing.
 */
#include "applications/ui/views2d/ray_sight_tool.h"

#include "applications/document/component/component.h"
#include "applications/ui/views2d/image_view_tool_host.h"
#include "applications/ui/views2d/lens_distortion_overlay.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace vm {
namespace {

RaySightPose poseOf(const CameraRecord& record) { return {record.rotation, record.translation}; }

// The ray comes back unscaled, so a caller that needs a point on the plane z = 1 must divide by z
// itself.
Vector3 rayOf(ICameraModelProjector* projector, const CameraIntrinsics& intrinsics, double x, double y)
{
    const float point[2] = {static_cast<float>(x), static_cast<float>(y)};
    double ray[3] = {};
    projector->ImagePointToRay(intrinsics, point, ray);
    return {ray[0], ray[1], ray[2]};
}

} // namespace

RaySightTool::RaySightTool(RaySightSources sources, IImageViewRegistry* registry)
    : sources_(std::move(sources)), registry_(registry)
{
}

HRESULT RaySightTool::mouseMove(std::uint32_t flags, std::int32_t x, std::int32_t y, IUnknown* view)
{
    if (!(flags & kRaySightPointerFlag))
        return S_FALSE;
    RaySightViewImage image;
    if (!sources_.viewImage || !sources_.viewImage(view, &image) || image.noImage || image.input < 0)
        return S_FALSE;
    // A failed lookup is no error here: camera.index keeps its default -1, which is stored below
    // as "no camera" and stops the drawing.
    Holder<IComponentEntry> entry;
    Camera camera;
    if (sources_.currentComponent && SUCCEEDED(sources_.currentComponent(entry.put())) && entry)
        (void)cameraOfInput(entry.get(), image.input, &camera);
    // With m = {0.001, 0, -0.5, 0, 0.001, -0.375}, pixel (500, 375) gives (0, 0), the image
    // centre.
    const double* m = image.toNormalised;
    const double px = m[0] * x + m[1] * y + m[2];
    const double py = m[3] * x + m[4] * y + m[5];
    // A stored NaN would differ from itself in the test below and force a redraw on every move.
    if (!std::isfinite(px) || !std::isfinite(py))
        return S_FALSE;
    if (camera.index != cursorCamera_ || px != cursorPoint_[0] || py != cursorPoint_[1]) {
        cursorCamera_ = camera.index;
        cursorInput_ = camera.index < 0 ? -1 : image.input;
        cursorPoint_[0] = px;
        cursorPoint_[1] = py;
        if (registry_)
            registry_->invalidateImageViews();
    }
    return S_OK;
}

HRESULT RaySightTool::mouseButton(std::uint32_t flags, std::int32_t x, std::int32_t y, IUnknown* view)
{
    (void)mouseMove(flags, x, y, view);
    return S_FALSE;
}

void RaySightTool::mouseEnter()
{
    if (registry_)
        registry_->setViewDisplayFlags(registry_->getViewDisplayFlags() | ImageViewDisplay::RayOfSight);
}

// cursorPoint_ keeps its old value. The next move over a camera still differs from -1 and so
// redraws, even at the same point.
void RaySightTool::mouseLeave()
{
    cursorCamera_ = -1;
    cursorInput_ = -1;
    if (registry_)
        registry_->setViewDisplayFlags(registry_->getViewDisplayFlags() & ~ImageViewDisplay::RayOfSight);
}

bool RaySightTool::cameraOfInput(IComponentEntry* entry, std::int32_t input, Camera* out) const
{
    if (input < 0)
        return false;
    const auto key = static_cast<std::uint32_t>(input);
    const std::uint32_t index = entry->getCameraIndexByInput(key);
    // An index above the signed range would turn negative in the cast and read as "no camera".
    // out->index is written only on success, so callers can rely on its default after a failure.
    if (index == 0xFFFFFFFFu || index > 0x7FFFFFFFu || FAILED(entry->getCameraByInput(key, &out->record)))
        return false;
    out->index = static_cast<std::int32_t>(index);
    return true;
}

HRESULT RaySightTool::draw(const ImageViewDrawState& state, const ImageOverlayDrawing& drawing)
{
    // This test comes first, so without a cursor even a wrong item kind gets S_FALSE, not E_FAIL.
    if (cursorCamera_ < 0 || state.requestKind != 0)
        return S_FALSE;
    if (state.itemKind != kInputImageItemKind)
        return E_FAIL;
    if (state.viewMode != kInputImageViewMode)
        return S_FALSE;
    Holder<IComponentEntry> entry;
    if (!sources_.currentComponent || FAILED(sources_.currentComponent(entry.put())) || !entry)
        return E_FAIL;
    Holder<IComponent> component;
    ICameraModelProjector* projector = nullptr;
    if (SUCCEEDED(entry->getComponent(component.put())) && component)
        projector = component->getCameraModelObject();
    Camera here;
    Camera cursor;
    if (!projector || !cameraOfInput(entry.get(), static_cast<std::int32_t>(state.inputKey), &here) ||
        !cameraOfInput(entry.get(), cursorInput_, &cursor))
        return S_FALSE;
    if (!registry_)
        return S_FALSE;
    const std::int32_t count = registry_->getImageViewCount();
    // The match is by camera, not window: a second view of the cursor's camera also takes this
    // branch. Views of that same camera are skipped in the loop, since a camera has no line of
    // sight towards itself.
    if (here.index == cursorCamera_) {
        // Counting down draws the lowest registry position last, so its line lies on top where
        // lines cross. Colours follow the other view's position and repeat after eight: positions
        // 1 and 9 look alike.
        for (std::int32_t i = count - 1; i >= 0; --i) {
            ImageViewContext view;
            Camera other;
            if (FAILED(registry_->getImageViewEntry(i, &view)) || !view.window || view.window == state.window ||
                !cameraOfInput(entry.get(), view.imageIndex, &other) || other.index == here.index)
                continue;
            drawPair(state, drawing, projector, here, other, raySightColours(i));
        }
        return S_OK;
    }
    // Another camera's view gets one line, the cursor's ray. The loop only finds this window's
    // registry position for its colours; an unregistered window draws nothing.
    for (std::int32_t i = 0; i < count; ++i) {
        ImageViewContext view;
        if (SUCCEEDED(registry_->getImageViewEntry(i, &view)) && view.window && view.window == state.window) {
            drawPair(state, drawing, projector, here, cursor, raySightColours(i));
            return S_OK;
        }
    }
    return S_FALSE;
}

// Draws into camera a's image; b is the other camera of the pair. Two cameras with the same centre
// give a zero essential matrix, hence a zero line in both branches, which raySightClip rejects, so
// nothing is drawn.
void RaySightTool::drawPair(const ImageViewDrawState& state, const ImageOverlayDrawing& drawing,
                            ICameraModelProjector* projector, const Camera& a, const Camera& b,
                            RaySightColours colours) const
{
    if (!drawing.overlay.pixels)
        return;
    const Matrix3 e = raySightEssential(poseOf(a.record), poseOf(b.record));
    const auto cursorX = static_cast<float>(cursorPoint_[0]);
    const auto cursorY = static_cast<float>(cursorPoint_[1]);
    Vector3 line{0.0, 0.0, 0.0};
    if (a.index == cursorCamera_) {
        Vector3 ray = rayOf(projector, a.record.intrinsics, cursorX, cursorY);
        const Vector3 epipole = raySightEpipole(e);
        // Scaling changes the ray's length but not the line. The epipole stays undivided because
        // its z may be 0, when b's centre lies sideways of a; the homogeneous form still gives a
        // line.
        if (ray.z != 0.0)
            ray = {ray.x / ray.z, ray.y / ray.z, 1.0};
        line = raySightLineThrough(ray, epipole);
    } else {
        const Vector3 ray = rayOf(projector, b.record.intrinsics, cursorX, cursorY);
        // With equal rotations and b's centre at (1, 0, 0) in a's frame, the ray (0.1, 0.2, 1)
        // gives (0, -1, 0.2), the horizontal line y = 0.2.
        line = {e(0, 0) * ray.x + e(0, 1) * ray.y + e(0, 2) * ray.z,
                e(1, 0) * ray.x + e(1, 1) * ray.y + e(1, 2) * ray.z,
                e(2, 0) * ray.x + e(2, 1) * ray.y + e(2, 2) * ray.z};
    }
    const NormalisedRect rect = normalisedImageRect(state.imageWidth, state.imageHeight);
    const RaySightRegion rectangle{rect.left, rect.top, rect.left + rect.width, rect.top + rect.height};
    const CameraIntrinsics& lens = a.record.intrinsics;
    // Clipping has to happen in the undistorted plane, where the ray of sight is straight, so the
    // image rectangle is taken there through a's lens.
    const RaySightRegion region = raySightDrawableRegion(
        rectangle, [&](double x, double y) { return rayOf(projector, lens, x, y); });
    const auto segment = raySightClip(line, region);
    if (!segment)
        return;
    // Subtracting the client corner turns window pixels into overlay pixels: with a = 1000, c = 0,
    // tx = 400 and client.left = 100, u = 0.25 lands at 550.
    const auto toScreen = [&](double u, double v, double* px, double* py) {
        *px = state.a * u + state.c * v + state.tx - state.client.left;
        *py = state.b * u + state.d * v + state.ty - state.client.top;
    };
    // The image's rectangle on the screen, for the walk's stop.
    RaySightRegion image{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    // All four corners are needed because the view transform may rotate or mirror the image. The
    // inverted infinite start lets the first corner set every side.
    for (const double u : {rectangle.left, rectangle.right})
        for (const double v : {rectangle.top, rectangle.bottom}) {
            double px = 0.0, py = 0.0;
            toScreen(u, v, &px, &py);
            image = {std::min(image.left, px), std::min(image.top, py), std::max(image.right, px),
                     std::max(image.bottom, py)};
        }
    // One pen serves the whole line, as its counter carries the dot pattern from segment to
    // segment.
    RaySightPen pen(colours);
    raySightWalk(
        *segment, kRaySightSamples, image,
        [&](double x, double y, double* px, double* py) {
            const double point[3] = {x, y, 1.0};
            float out[2] = {};
            projector->ProjectCameraPoint(lens, point, out);
            toScreen(out[0], out[1], px, py);
            // This callback never reports failure, so a direction ends by leaving the grown image,
            // by turning back or at the limit of 400 steps.
            return true;
        },
        [&](double x0, double y0, double x1, double y1) {
            pen.segment(drawing.overlay.pixels, drawing.overlay.width, drawing.overlay.height, truncateToPixel(x0),
                        truncateToPixel(y0), truncateToPixel(x1), truncateToPixel(y1));
        });
}

HRESULT RaySightTool::getToolIdentifier(GUID* identifier)
{
    if (!identifier)
        return E_POINTER;
    *identifier = kRaySightToolId;
    return S_OK;
}

HRESULT RaySightTool::getPriority(const ViewInputEvent* event, std::uint32_t* priority)
{
    if (!event || !priority)
        return E_POINTER;
    *priority = ViewInputPriority::NotInterested;
    constexpr std::uint32_t buttons = ViewInputModifier::LeftButton | ViewInputModifier::RightButton |
                                      ViewInputModifier::MiddleButton;
    RaySightViewImage image;
    // The button test comes before viewImage, so the view is not asked during a drag. Every
    // refusal still returns S_OK, with NotInterested as the priority.
    if (event->kind == ViewInputKind::Move && !(event->modifiers & buttons) && sources_.viewImage &&
        sources_.viewImage(event->host, &image) && !image.noImage && image.input >= 0)
        *priority = kRaySightHoverPriority;
    return S_OK;
}

HRESULT RaySightTool::process(const ViewInputEvent* event)
{
    if (!event)
        return E_POINTER;
    // The flag is supplied here because mouseMove ignores events without it.
    if (event->kind == ViewInputKind::Move)
        (void)mouseMove(kRaySightPointerFlag, event->x, event->y, event->host);
    return S_FALSE;
}

// When allocation fails *out is null; on success the caller owns the reference added here and must
// release it.
HRESULT createRaySightTool(RaySightSources sources, IImageViewRegistry* registry, RaySightTool** out)
{
    if (!out)
        return E_POINTER;
    *out = new (std::nothrow) RaySightTool(std::move(sources), registry);
    if (!*out)
        return E_OUTOFMEMORY;
    (*out)->AddRef();
    return S_OK;
}

HRESULT raySightPointerCrossed(const ImageViewToolHost& tools, bool entered)
{
    HRESULT told = S_FALSE;
    for (std::size_t i = 0; i < tools.toolCount(); ++i) {
        IImageViewTool* tool = tools.toolAt(i);
        Holder<IToolIdentity> identity;
        GUID identifier{};
        if (!tool || FAILED(tool->QueryInterface(IToolIdentity::IID_, reinterpret_cast<void**>(identity.put()))) ||
            !identity || FAILED(identity->getToolIdentifier(&identifier)) || identifier != kRaySightToolId)
            continue;
        // mouseEnter and mouseLeave belong to the class, not to an interface, so a matching
        // identifier alone is not enough to call them.
        auto* raySight = dynamic_cast<RaySightTool*>(tool);
        if (!raySight)
            continue;
        if (entered)
            raySight->mouseEnter();
        else
            raySight->mouseLeave();
        told = S_OK;
    }
    return told;
}

} // namespace vm
