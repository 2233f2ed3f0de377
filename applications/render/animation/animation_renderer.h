// The animation frame renderer: renders the frames of a camera path over a
// model stored as parts in batches of consecutive frames. For each part it
// finds the frames of the batch that see its box, loads it once and
// rasterises it into all of them side by side, producing per frame a depth
// buffer (camera-space z) and up to three layers, numbered in the order
// shaded, vertex-coloured, textured, shaded points. Each layer of a part is
// drawn against the depth of the parts drawn before it; the frame's depth
// takes the part last.
//
// The camera record's parameter vectors are the rows of the projection for
// row vectors; row 2, lanes 0 and 1, hold the principal point's offset from
// the image centre in pixels (0 puts it at the centre). Row 3 lane 2 is the
// negated near distance, so that the depth the rasteriser writes is the
// camera-space z.
//
// A renderer is used by one thread; its batches run on the parallel layer.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/render/animation/clips.h"
#include "applications/render/animation/frame_targets.h"
#include "applications/render/animation/part_mesh_loader.h"

#include <cstdint>

namespace vm {

struct IAnimationRenderer : IUnknown {
    static constexpr IID IID_ = makeGuid("34A01E95-3001-4893-B1A6-8E651AD3BC70");
    virtual std::uint32_t GetWidth() = 0;
    virtual std::uint32_t GetHeight() = 0;
    virtual std::uint32_t GetLayerCount() = 0;
    // Layer indices, -1 when absent.
    virtual std::int32_t GetShadedLayer() = 0;
    virtual std::int32_t GetTexturedLayer() = 0;
    virtual std::int32_t GetVertexColourLayer() = 0;
    virtual std::int32_t GetPointLayer() = 0;
    // The frame of time t in the current batch: E_UNEXPECTED outside it.
    virtual HRESULT GetDepthAt(float t, float** out) = 0;
    virtual HRESULT GetLayerAt(std::uint32_t layer, float t, std::uint32_t** out) = 0;
    // Renders the batch that starts at t unless t lies in the current one;
    // the argument's first word must be 1 (else E_INVALIDARG).
    virtual HRESULT PrepareFrame(float t, const std::uint32_t* argument) = 0;
    // How many part loads the batches so far needed.
    virtual std::uint32_t GetPartLoads() = 0;
};

// Layers asked but unavailable are corrected from the model's parts (no
// coloured part: no vertex-coloured layer; no textured part: no textured
// layer, the vertex-coloured one instead when some part has colours). More
// than three layers left: E_INVALIDARG. The textured layer reads the
// model's texture pages. `progress` may be null.
HRESULT createAnimationRenderer(IAnimationRenderer** out, IReconstruction* model, const AnimationOptions& options,
                                IClip* cameraPath, IProgressReportCallback* progress);

// Copies layer `layer` of the renderer's frame at t into output image
// `slot`, scaled linearly to the image's size without keeping the aspect
// ratio. Class 2.
HRESULT createLayerClip(IClip** out, std::uint32_t slot, float duration, std::uint32_t layer,
                        IAnimationRenderer* renderer);

// The projection of a camera record for a width x height frame: the
// record's rows with the principal point moved by the image centre.
Matrix4f cameraProjection(const ViewCameraRecord& camera, std::uint32_t width, std::uint32_t height);

} // namespace vm
