// PivotImageOverlay: the scene's pivot drawn into every image view whose
// photograph belongs to a camera of the current component, as three short
// axes projected through that camera. One overlay serves all image views;
// it keeps the projected axes of the last sixteen windows it drew in.
//
// The pivot frame is the "Pivot" node under the scene's "reconstruction"
// group, taken into that group's coordinates (those of the component's
// cameras) with row vectors: M = W_pivot · W_reconstruction⁻¹. A singular
// or non-finite reconstruction transform has no such frame: draw answers
// E_FAIL and draws nothing.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/context_interfaces.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/render/scene/view_input.h"
#include "applications/ui/views2d/image_overlay_drawing.h"

#include <array>
#include <cstdint>
#include <functional>

namespace vm {

// The tool identifier by which the tool host stops the overlay.
inline constexpr GUID kPivotOverlayToolId = makeGuid("E2F78BE8-986B-446F-A79F-33ADFED2E881");
// The image-view display flag that shows the pivot.
inline constexpr std::uint32_t kShowPivotDisplayFlag = 0x8;

// Axis colours x, y, z (device values 0x00BBGGRR) and their pen width.
inline constexpr std::uint32_t kPivotAxisColours[3] = {0xE68C3Cu, 0x64E63Cu, 0x4646E6u};
inline constexpr int kPivotPenWidth = 2;
inline constexpr int kPivotAxisSamples = 10;

// The pivot's origin and axes in the reconstruction group's coordinates.
struct PivotFrame {
    double origin[3];
    double axes[3][3];
};

// The frame from the scene: the lookups' failure when the scene has no
// "reconstruction" group or it has no "Pivot", E_FAIL for a singular or
// non-finite group transform or a pivot whose origin is at infinity.
HRESULT pivotInComponentFrame(IRenderScene* scene, PivotFrame* out);
// The same from the two world transforms (row vectors, translation in row
// 3).
HRESULT pivotFrameFromTransforms(const float pivotWorld[16], const float reconstructionWorld[16], PivotFrame* out);

struct PivotOverlaySources {
    std::function<HRESULT(IRenderScene** out)> scene;
    std::function<HRESULT(IComponentEntry** out)> currentComponent;
};

class PivotImageOverlay final : public ComObject<PivotImageOverlay, IImageViewTool, IToolIdentity> {
public:
    static constexpr int kCacheSize = 16;

    explicit PivotImageOverlay(PivotOverlaySources sources) : sources_(std::move(sources)) {}

    // S_FALSE for a view that shows no input photograph; the failure of
    // the pivot frame or of the component lookups; S_OK otherwise, with
    // the axes drawn when the pivot and all its samples lie before the
    // camera.
    HRESULT draw(const ImageViewDrawState& state, const ImageOverlayDrawing& drawing) override;
    HRESULT getToolIdentifier(GUID* identifier) override;

    // The cache slot a window holds, or -1; for the tests of the cache.
    int slotOf(IUnknown* window) const;
    bool slotVisible(int slot) const { return slot >= 0 && slot < kCacheSize && cache_[slot].visible; }

private:
    struct Projected {
        double x = 0.0;
        double y = 0.0;
        double depth = 0.0;
    };
    struct CacheEntry {
        IUnknown* window = nullptr; // identity only
        std::uint32_t stamp = 0;
        bool visible = false;
        Projected origin;
        std::array<std::array<Projected, kPivotAxisSamples>, 3> axes;
    };

    CacheEntry& entryFor(IUnknown* window);
    HRESULT project(CacheEntry& entry, const PivotFrame& frame, std::uint32_t inputKey);
    static void drawAxes(const CacheEntry& entry, const ImageViewDrawState& state, OverlayPainter& painter);

    PivotOverlaySources sources_;
    CacheEntry cache_[kCacheSize];
    std::uint32_t useCounter_ = 0;
};

HRESULT createPivotImageOverlay(PivotOverlaySources sources, IImageViewTool** out);

// What the image-view display flags do to the tool host: flag 0x8 set
// pushes a new overlay, cleared stops it by its identifier.
struct ImageViewToolStack {
    std::function<HRESULT(IImageViewTool* tool)> push;
    std::function<HRESULT(const GUID& identifier)> stop;
};
HRESULT applyPivotDisplayFlag(std::uint32_t displayFlags, const ImageViewToolStack& host,
                              const PivotOverlaySources& sources);

} // namespace vm
