// A view's depth result as the depth-sample tree and the sample collector
// read it: a coarse grid of pieces (each a pixel block of the depth map with
// its depth range and valid-sample count), the camera rows that turn a pixel
// and a depth into a point, the view's window in its image, and the view's
// keys. It is a view over the block grid that the depth-map stage stores
// beside each depth map (kind 0x2004, a "TBTH" point grid):
//
// - pieces: the grid's points, each (minimum depth, maximum depth, sample
//   count as the bits of a u32); piece size: the grid's cell size;
// - camera rows c0..c3: floats 0-3, 4-7, 8-11 and 12-15 of the grid's
//   matrix moved to an origin; a point is (x c0 + y c1 + c2) d + c3, so c3
//   is the camera centre;
// - window: words 4 to 7 of the grid's descriptor (left, top, image width,
//   image height);
// - camera index, key, scale and weight: the grid's source index, source
//   group, parameter A and parameter B; the raw sample size factor is the
//   scale; the depth limit is the largest piece maximum.
//
// A piece's samples are the tile of the same index of the view's raster
// grid (the depth map), attached by whoever loads them.
//
// Threads: read-only once set up; the setters are for the creating thread.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/math/matrix.h"
#include "applications/imaging/scans/point_grid.h"
#include "applications/imaging/scans/raster_grid.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

struct DepthPiece {
    float minDepth;
    float maxDepth;
    std::uint32_t count;
};
static_assert(sizeof(DepthPiece) == 12);

struct DepthResultWindow {
    std::int32_t left;
    std::int32_t top;
    std::int32_t imageWidth;
    std::int32_t imageHeight;
};

struct IDepthResult : IUnknown {
    static constexpr IID IID_ = makeGuid("5B0E6C1A-7D43-4F5E-9A2B-3C8D1E6F4A70");

    virtual std::uint32_t getImageIndex() = 0;
    virtual void setImageIndex(std::uint32_t index) = 0;
    virtual std::uint32_t getKey() = 0;
    virtual void setKey(std::uint32_t key) = 0;
    virtual float getScale() = 0;
    virtual void setScale(float scale) = 0;
    virtual float getWeight() = 0;
    // The depth limit reported in the camera record.
    virtual float getDepthLimit() = 0;
    // Pieces row by row; E_POINTER for a null output.
    virtual HRESULT getPieceGrid(std::uint32_t* width, std::uint32_t* height, const DepthPiece** pieces) = 0;
    virtual void getPieceSize(float* width, float* height) = 0;
    // The camera centre in world coordinates.
    virtual Vector3 getCentre() = 0;
    // c0..c3 as the four rows of `out`, relative to `origin`. E_INVALIDARG
    // for a null origin, E_POINTER for a null out.
    virtual HRESULT getCameraRows(const Vector3* origin, Matrix4f* out) = 0;
    // The raw sample size factor at a point of the view.
    virtual float getSizeFactor(const Vector4f* point) = 0;
    virtual DepthResultWindow getWindow() = 0;
    // Attaches the view's depth map; E_INVALIDARG unless it has one tile per
    // piece.
    virtual HRESULT setSampleGrid(IRasterGrid* grid) = 0;
    // E_FAIL while none is attached.
    virtual HRESULT getSampleGrid(IRasterGrid** out) = 0;
};

// Reads the stored block grid at the stream's position and checks it: a
// finite matrix, finite pieces with minimum <= maximum, a positive finite
// piece size and a window that lies inside a non-empty image. E_INVALIDARG
// for anything else (and for a null stream), the grid reader's failures
// unchanged, E_OUTOFMEMORY.
HRESULT readDepthResult(IDepthResult** out, IStream* stream);

// The same view over a grid already in memory (checked alike).
HRESULT createDepthResult(IDepthResult** out, IPointGrid* grid);

} // namespace vm
