/*
 * Integrates a depth raster into volumes and areas in one pass over its pixels.
 * computeOrthoVolumes takes the pixel size from a sampler and the depths from a raster source,
 * both built on the same projection. A pixel adds to the volumes by itself, while a 2 x 2 cell
 * adds to the areas and needs the row above, which is carried from block to block at the front of
 * the buffer. The totals gather in a local value that reaches the caller on success.
 */
#include "applications/ortho/ortho_volumes.h"

#include "applications/core/containers/counted_buffer.h"
#include "applications/document/ortho/ortho_raster_source.h"
#include "applications/document/ortho/ortho_sampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vm {

namespace {

double clampLevel(double z, double a, double b)
{
    // The negated tests also catch a NaN: it is not greater than a, so it becomes a. A plain z <=
    // a would let it through.
    if (!(z > a))
        z = a;
    if (!(z < b))
        z = b;
    return z;
}

bool outsideLevels(double z, double a, double b) { return z < a || z > b; }

} // namespace

double cellSurfaceArea(double z00, double z01, double z10, double z11, double sx, double sy)
{
    const double sx2 = sx * sx, sy2 = sy * sy;
    const double d1 = z10 - z00, d2 = z01 - z00, d3 = z01 - z11, d4 = z10 - z11;
    // Each term is half the length of the cross product of two triangle edges. A flat cell with sx
    // = 2 and sy = 3 gives 0.5 * 6 + 0.5 * 6 = 6, its plan area.
    return 0.5 * std::sqrt(sx2 * sy2 + d1 * d1 * sx2 + d2 * d2 * sy2) +
           0.5 * std::sqrt(d3 * d3 * sx2 + d4 * d4 * sy2 + sx2 * sy2);
}

void orthoVolumeLevels(const OrthoFrame& frame, double lower, double upper, double* a, double* b)
{
    if (lower == upper) {
        lower = -frame.depth / 2;
        upper = frame.depth / 2;
    }
    *a = lower;
    *b = upper;
}

HRESULT computeOrthoVolumes(const std::atomic<bool>* cancel, IOrthoProjection* projection, double a, double b,
                            OrthoVolumeValues* out)
{
    if (!out)
        return E_POINTER;
    if (!projection)
        return E_INVALIDARG;
    OrthoFrame frame{};
    VM_RETURN_IF_FAILED(projection->GetFrame(&frame));
    Holder<IOrthoSampler> sampler;
    VM_RETURN_IF_FAILED(createOrthoSampler(projection, sampler.put()));
    double sx = 0, sy = 0;
    VM_RETURN_IF_FAILED(sampler->GetPixelSize(&sx, &sy));
    Holder<IWICBitmapSource> depth;
    VM_RETURN_IF_FAILED(createOrthoDepthSource(projection, depth.put()));
    std::uint32_t width = 0, height = 0;
    VM_RETURN_IF_FAILED(depth->GetSize(&width, &height));

    // Keeps stride * count, at most width * 4 * 256, within 32 bits; the largest width let through
    // is 4177983.
    if (width > 0xFFFFFFFFu / 4 / (kOrthoVolumeBlockRows + 1))
        return E_OUTOFMEMORY;
    const double pixelArea = sx * sy;
    OrthoVolumeValues sums;
    if (width == 0 || height == 0) {
        *out = sums;
        return S_OK;
    }
    // Row 0 keeps the previous block's last row, rows 1 to 256 the block.
    CountedBuffer<float> rows;
    VM_RETURN_IF_FAILED(rows.reallocate(std::uint64_t(width) * (kOrthoVolumeBlockRows + 1)));
    float* buffer = rows.data();
    const std::uint32_t stride = width * 4;

    for (std::uint32_t top = 0; top < height; top += kOrthoVolumeBlockRows) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return E_ABORT;
        const std::uint32_t count = std::min(kOrthoVolumeBlockRows, height - top);
        const WICRect rect{0, std::int32_t(top), std::int32_t(width), std::int32_t(count)};
        VM_RETURN_IF_FAILED(
            depth->CopyPixels(&rect, stride, stride * count, reinterpret_cast<std::uint8_t*>(buffer + width)));
        for (std::uint32_t r = 1; r <= count; ++r) {
            const float* row = buffer + std::uint64_t(r) * width;
            for (std::uint32_t x = 0; x < width; ++x) {
                const double z = clampLevel(row[x], a, b);
                sums.cut += (z - a) * pixelArea;
                // With a = 0, b = 10 and a pixel area of 0.25, a depth of 4 adds 1 to cut and 1.5
                // to fill. A pixel at or below a holds no material and adds to neither.
                sums.fill += (z > a ? b - z : 0.0) * pixelArea;
            }
            if (top + r < 2)
                continue; // the first image row has no row above it
            const float* above = row - width;
            for (std::uint32_t x = 0; x + 1 < width; ++x) {
                const double z00 = above[x], z01 = above[x + 1], z10 = row[x], z11 = row[x + 1];
                if (outsideLevels(z00, a, b) || outsideLevels(z01, a, b) || outsideLevels(z10, a, b) ||
                    outsideLevels(z11, a, b))
                    continue;
                sums.area2d += pixelArea;
                sums.area3d += cellSurfaceArea(clampLevel(z00, a, b), clampLevel(z01, a, b), clampLevel(z10, a, b),
                                               clampLevel(z11, a, b), sx, sy);
            }
        }
        // Must follow the loop above, which still reads row 0 as the neighbour of the block's
        // first row.
        std::memcpy(buffer, buffer + std::uint64_t(count) * width, stride);
    }
    *out = sums;
    return S_OK;
}

} // namespace vm
