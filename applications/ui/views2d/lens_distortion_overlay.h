// LensDistortionOverlay: while lens distortion is shown, a grid of straight
// lines of the undistorted image, bent by the lens of the shown
// photograph's camera, drawn over every image view of an input. The grid
// moves and turns by dragging with the configured modifiers. A photograph
// whose camera the current component does not hold gets a notice instead.
//
// The overlay is both a tool the image views draw and an input handler of
// their handler group. User-interface thread only.
#pragma once

#include "applications/app/context/context_interfaces.h"
#include "applications/app/context/member_interfaces.h"
#include "applications/imaging/lens/camera_model_projector.h"
#include "applications/render/scene/view_input.h"
#include "applications/ui/views2d/image_overlay_drawing.h"

#include <cstdint>
#include <functional>

namespace vm {

inline constexpr std::uint32_t kLensDistortionHintText = 11006;
inline constexpr std::uint32_t kCameraNotRegisteredText = 11007;
inline constexpr std::uint32_t kLensNoticeColour = 0x404040;
// The line drawer's four-step pattern (premultiplied pixels).
inline constexpr std::uint32_t kLensGridPattern[4] = {0xCCCC9999u, 0xCC660000u, 0xCCCC9999u, 0xCC660000u};
inline constexpr int kLensGridLinesPerDirection = 17;
inline constexpr std::uint32_t kLensHandlerPriority = 1000;

// The image views' switch "Lens Distortion" (off at start), process-wide.
bool lensDistortionShown();
void setLensDistortionShown(bool shown);

// The modifier combinations that move and turn the grid: left button with
// Shift and right button with Shift under the default navigation style (0),
// left button and left button with Shift under the others.
struct LensDragModifiers {
    std::uint32_t move = 0;
    std::uint32_t rotate = 0;
};
LensDragModifiers lensDragModifiers(std::int32_t navigationStyle);

// Samples per grid line at a zoom: zoom / 10, held to 10 … 2000.
int lensGridSamples(double zoom);

// The image's rectangle in normalised coordinates (left, top, width,
// height); 10 x 10 when the size is unknown.
struct NormalisedRect {
    double left;
    double top;
    double width;
    double height;
};
NormalisedRect normalisedImageRect(std::int32_t width, std::int32_t height);

// What the handler learns of the view an event belongs to.
struct LensViewInfo {
    // Pixels per normalised unit.
    double scale = 1.0;
    // The centre of the view's client area.
    double centreX = 0.0;
    double centreY = 0.0;
};

struct LensOverlaySources {
    // Whether lens distortion is shown (the image views' switch).
    std::function<bool()> distortionShown;
    std::function<HRESULT(IComponentEntry** out)> currentComponent;
    // The scale and client centre of an event's view; false when unknown.
    std::function<bool(IUnknown* view, LensViewInfo* out)> viewInfo;
    // Told of every grid line before it is drawn: its ends in the
    // undistorted plane and its sample count (may be empty).
    std::function<void(double x0, double y0, double x1, double y1, int samples)> lineDrawn;
};

class LensDistortionOverlay final
    : public ComObject<LensDistortionOverlay, ILensDistortionOverlay, IImageViewTool, IViewInputHandler> {
public:
    LensDistortionOverlay(LensOverlaySources sources, LensDragModifiers modifiers)
        : sources_(std::move(sources)), modifiers_(modifiers)
    {
    }

    // S_FALSE for another request, a view not showing an input, lens
    // distortion hidden or no current component; the component's failure.
    HRESULT draw(const ImageViewDrawState& state, const ImageOverlayDrawing& drawing) override;
    HRESULT onViewCreated() override { return S_FALSE; }
    HRESULT onAppEvent(std::uint32_t) override { return S_FALSE; }

    HRESULT process(const ViewInputEvent* event) override;
    HRESULT begin(const ViewInputEvent* event) override;
    HRESULT end(IUnknown*) override { return S_OK; }
    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override;
    HRESULT attach(IUnknown*) override { return S_OK; }
    HRESULT detach(IUnknown*) override { return S_OK; }
    bool wantsCapture() override { return true; }

    // A rebuilt handler group hands its overlay the masks of its style.
    void setModifiers(LensDragModifiers modifiers) { modifiers_ = modifiers; }
    float offsetX() const { return offsetX_; }
    float offsetY() const { return offsetY_; }
    float angle() const { return angle_; }

private:
    enum class Mode { Move, Rotate };

    void drawGrid(const ImageViewDrawState& state, const ImageOverlayDrawing& drawing, const NormalisedRect& rect,
                  const CameraIntrinsics& intrinsics, ICameraModelProjector* projector) const;

    LensOverlaySources sources_;
    LensDragModifiers modifiers_;
    float offsetX_ = 0.0f;
    float offsetY_ = 0.0f;
    float angle_ = 0.0f;
    Mode mode_ = Mode::Move;
    std::int32_t lastX_ = 0;
    std::int32_t lastY_ = 0;
};

HRESULT createLensDistortionOverlay(LensOverlaySources sources, std::int32_t navigationStyle,
                                    LensDistortionOverlay** out);

// The scale and client centre of a 2-D view's host (its navigators' face);
// false when the host has none.
bool lensViewInfoOfHost(IUnknown* host, LensViewInfo* out);

} // namespace vm
