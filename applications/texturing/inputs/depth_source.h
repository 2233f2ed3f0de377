// The depth grids of the texturing visibility stage served to the depth
// block cache as camera images: a DepthSourceProvider answers the camera
// image interface with every camera's depth grid (kind 5) at the image
// size divided by the depth downscale, each grid handed out as a
// DepthGridPixelSource whose pixels are the grid's cells.
//
// Threads: both adapters keep nothing but their references; their
// operations may run on several threads as far as the wrapped objects
// allow it.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/image/image_source.h"
#include "applications/imaging/camera/camera_image_provider.h"

#include <cstdint>

namespace vm {

// One cell of a depth grid: the depth, then a word of the visibility
// stage's own.
struct DepthGridCell {
    float depth;
    std::uint32_t word;
};
static_assert(sizeof(DepthGridCell) == 8);

inline constexpr std::uint32_t kDepthGridFormatCode = 5;

// One camera's depth grid: width x height cells, row after row.
struct IDepthGrid : IUnknown {
    static constexpr IID IID_ = makeGuid("6A1F0C3E-2B7D-4E58-9C41-D3E5A7B29F60");
    virtual std::uint32_t getWidth() = 0;
    virtual std::uint32_t getHeight() = 0;
    virtual HRESULT getCells(std::uint32_t* width, std::uint32_t* height, const DepthGridCell** cells) = 0;
};

// What the depth source needs of the visibility stage.
struct IDepthGridSet : IUnknown {
    static constexpr IID IID_ = makeGuid("2E9B7D14-5C3A-4F86-B0E2-81D6C4A93F57");
    // Image pixels per depth cell.
    virtual std::uint32_t getDepthDownscale() = 0;
    virtual HRESULT getDepthGrid(std::int32_t camera, IDepthGrid** out) = 0;
};

// The provider over the visibility stage's grids and the camera images
// they belong to. `depthGrids` is taken over: released and cleared on
// every path. E_POINTER for a null out, E_INVALIDARG for a null input.
HRESULT createDepthSourceProvider(ICameraImageProvider** out, IDepthGridSet*& depthGrids,
                                  ICameraImageProvider* cameraImages);

// A pixel source over one grid, which is taken over as above. Copies
// require the rectangle (inclusive; null: the whole grid) to lie in the
// grid and the buffer to hold (rows - 1) x stride + row bytes;
// E_INVALIDARG otherwise. An empty rectangle copies nothing.
HRESULT createDepthGridPixelSource(IImageSource** out, IDepthGrid*& grid);

} // namespace vm
