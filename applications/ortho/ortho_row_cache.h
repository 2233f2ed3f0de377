// The pixel rows of an ortho projection's colour and depth layers that one
// row of point-cloud parts reads. Parts are laid out on the sample lattice
// in rows of `partsAcross`; a part of row R covers the sample rows
// R (k - 1) to R (k - 1) + k - 1 (neighbouring parts share their border
// samples), cut at the last sample row. The cache holds, for one row of
// parts at a time, every pixel row that those samples interpolate between
// (rows floor(y - 0.5) and the one below, the last row standing in past
// the frame); asking for a part of another row of parts drops them and
// loads that row.
//
// Each layer's rows sit in a hash table by row number, its entries and
// one block of row pixels kept from load to load, so that a reload reuses
// them and allocates only when a row of parts needs more rows than any
// before it.
//
// The rows handed out stay valid only until the next row of parts is
// loaded: callers hold rowLock() across the load and every read.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/document/ortho/ortho_projection.h"

#include <cstdint>
#include <mutex>

namespace vm {

// The sample lattice the parts are laid out on.
struct OrthoPartLayout {
    double spacing = 1; // pixels between neighbouring samples
    double offsetX = 0.5; // the first sample's column and row
    double offsetY = 0.5;
    double realX = 0; // (W - 1) / spacing and (H - 1) / spacing
    double realY = 0;
    std::uint32_t samplesAcross = 1; // floor(real count) + 1 along each axis
    std::uint32_t samplesDown = 1;
    std::uint32_t partSide = 2; // samples along a part side, at least 2
    std::uint32_t partsAcross = 1;
    std::uint32_t partsDown = 1;
};

// The layout of a lattice with `spacing`, the first sample at the offsets,
// floor(realX) + 1 by floor(realY) + 1 samples and parts of at most
// `maxPointsPerPart` points (a side of trunc(sqrt(n)) samples, at least
// 2): max(1, ceil(floor(real) / (k - 1))) parts along each axis.
// E_INVALIDARG for a spacing that is not finite and positive, real counts
// that are negative, not finite or above 2^31, or more than 2^32 - 1 parts.
HRESULT layoutOrthoParts(double spacing, double offsetX, double offsetY, double realX, double realY,
                         std::uint32_t maxPointsPerPart, OrthoPartLayout* out);

// The pixel rows a sample at row position y interpolates between.
void orthoSampleRows(double y, std::uint32_t height, std::uint32_t* upper, std::uint32_t* lower, double* weight);

struct IOrthoRowCache : IUnknown {
    static constexpr IID IID_ = makeGuid("6BCF790A-76F2-4DAA-89CE-E47D3AD6EB39");
    // The row's W pixels for the part: 32-bit BGRA colours or float depths.
    // E_INVALIDARG for a part past the layout, E_FAIL for a row that no
    // sample of the part's row of parts reads. The caller holds rowLock().
    virtual HRESULT GetColorRow(std::uint32_t part, std::uint32_t row, const std::uint32_t** out) = 0;
    virtual HRESULT GetDepthRow(std::uint32_t part, std::uint32_t row, const float** out) = 0;
    virtual std::mutex& rowLock() = 0;
    // How many times a row of parts was loaded.
    virtual std::uint32_t loadCount() = 0;
};

// E_INVALIDARG for a null projection or a layout whose parts do not fit
// the frame; the layers' source failures.
HRESULT createOrthoRowCache(IOrthoRowCache** out, IOrthoProjection* projection, const OrthoPartLayout& layout);

} // namespace vm
