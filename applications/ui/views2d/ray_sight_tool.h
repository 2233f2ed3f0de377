// RaySightTool: while the pointer moves over an image view, the ray of
// sight through the pixel under it is drawn into every other image view as
// a dotted line, and the pointer's own view shows, for each other view, the
// line from the pointer towards that view's camera. Each line takes the
// colours of the view it belongs to (its registry position).
//
// The main frame's command creates the tool and hands it to the image views
// as their tool; the views forward their pointer events to it.
// User-interface thread only.
#pragma once

#include "applications/app/context/context_interfaces.h"
#include "applications/app/context/image_view_registry.h"
#include "applications/imaging/lens/camera_model_projector.h"
#include "applications/imaging/lens/camera_record.h"
#include "applications/render/scene/view_input.h"
#include "applications/ui/views2d/image_overlay_drawing.h"
#include "applications/ui/views2d/ray_sight_geometry.h"

#include <cstdint>
#include <functional>

namespace vm {

// Samples the views ask for along one line.
inline constexpr int kRaySightSamples = 200;
// Pointer events the tool reads: those with bit 0 of their flags.
inline constexpr std::uint32_t kRaySightPointerFlag = 0x1;
// The priority at which the tool takes a hovering move of the views'
// handler group: below every tool that drags, so the others keep theirs.
inline constexpr std::uint32_t kRaySightHoverPriority = 1;

// The tool's identifier, by which the ray-of-sight command stops it again
// (the command's tool id).
inline constexpr GUID kRaySightToolId = makeGuid("99517B3E-9EFB-4422-8898-B081CCAF8CC9");

// What a view tells of its image: the input it shows (negative, or
// `noImage`, for none) and the affine transform from its pixels to
// normalised image coordinates (x' = m[0]·x + m[1]·y + m[2],
// y' = m[3]·x + m[4]·y + m[5]).
struct RaySightViewImage {
    std::int32_t input = -1;
    bool noImage = true;
    double toNormalised[6] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
};

struct RaySightSources {
    std::function<HRESULT(IComponentEntry** out)> currentComponent;
    // The image of a view (the pointer event's view); false when unknown.
    std::function<bool(IUnknown* view, RaySightViewImage* out)> viewImage;
};

class RaySightTool final : public ComObject<RaySightTool, IImageViewTool, IToolIdentity, IViewInputHandler> {
public:
    // `registry` is held; it lists the views, keeps the display flags and
    // redraws the views.
    RaySightTool(RaySightSources sources, IImageViewRegistry* registry);

    // Pointer events of a view. A move with flag bit 0 over an image stores
    // its camera and point and redraws the views when either changed (S_OK);
    // without an image the event is left to others (S_FALSE).
    HRESULT mouseMove(std::uint32_t flags, std::int32_t x, std::int32_t y, IUnknown* view);
    // Buttons are handled as moves and never consumed: always S_FALSE.
    HRESULT mouseButton(std::uint32_t flags, std::int32_t x, std::int32_t y, IUnknown* view);
    // Entering sets the ray-of-sight display flag; leaving clears it and
    // forgets the cursor.
    void mouseEnter();
    void mouseLeave();

    // S_FALSE without a cursor, for another request or a view without a
    // camera; E_FAIL for another kind of item or without a component.
    HRESULT draw(const ImageViewDrawState& state, const ImageOverlayDrawing& drawing) override;
    HRESULT onViewCreated() override { return S_FALSE; }
    HRESULT onAppEvent(std::uint32_t) override { return S_FALSE; }
    HRESULT getToolIdentifier(GUID* identifier) override;

    // As a handler of the image views' group: a move without buttons over
    // an image is taken at kRaySightHoverPriority and handed to mouseMove,
    // one event per run; every other event is left alone.
    HRESULT process(const ViewInputEvent* event) override;
    HRESULT begin(const ViewInputEvent* event) override { return event ? S_OK : E_POINTER; }
    HRESULT end(IUnknown*) override { return S_OK; }
    HRESULT getPriority(const ViewInputEvent* event, std::uint32_t* priority) override;
    HRESULT attach(IUnknown*) override { return S_OK; }
    HRESULT detach(IUnknown*) override { return S_OK; }
    bool wantsCapture() override { return false; }

    // The camera (component index) under the cursor, -1 for none, and the
    // cursor in its normalised image coordinates.
    std::int32_t cursorCamera() const { return cursorCamera_; }
    double cursorX() const { return cursorPoint_[0]; }
    double cursorY() const { return cursorPoint_[1]; }

private:
    struct Camera {
        std::int32_t index = -1;
        CameraRecord record{};
    };
    bool cameraOfInput(IComponentEntry* entry, std::int32_t input, Camera* out) const;
    void drawPair(const ImageViewDrawState& state, const ImageOverlayDrawing& drawing, ICameraModelProjector* projector,
                  const Camera& a, const Camera& b, RaySightColours colours) const;

    RaySightSources sources_;
    Holder<IImageViewRegistry> registry_;
    std::int32_t cursorCamera_ = -1;
    std::int32_t cursorInput_ = -1;
    double cursorPoint_[2] = {0.0, 0.0};
};

HRESULT createRaySightTool(RaySightSources sources, IImageViewRegistry* registry, RaySightTool** out);

class ImageViewToolHost;

// The pointer entered (or left) an image view: the ray-of-sight tools on
// the views' host hear it as mouseEnter (mouseLeave). S_FALSE when the
// host holds none.
HRESULT raySightPointerCrossed(const ImageViewToolHost& tools, bool entered);

} // namespace vm
