// Pull-push hole filling over 8-bit RGBA pixels. Built with
// -frounding-math: the up pass runs with rounding toward minus infinity,
// which the position and weight conversions rely on, and the mode is put
// back on every path out.

#include "applications/core/math/rounding_mode_scope.h"
#include "applications/imaging/image/raster_image.h"

#include <cfenv>
#include <cmath>
#include <cstring>

namespace vm {

namespace {

// One RGBA level stored as tightly packed rows, so pixel (x, y) starts at byte (y * width + x) *
// 4. It owns nothing: level 0 points at the caller's image, the coarser ones into the caller's
// level buffer.
struct Level {
    std::uint8_t* pixels;
    std::uint32_t width;
    std::uint32_t height;
};

// Halves a side and makes it even: 8 gives 4, 6 gives 4 and 3 gives 2. From 3 upwards the result
// is smaller than the side and at least 2, which ends the halving loops and leaves fillFromCoarser
// two pixels to blend along each axis.
std::uint32_t coarserSide(std::uint32_t side) { return ((side / 2) + 1) & ~1u; }

// Walks the down pass's sizes without touching pixels; `levels` receives
// the count and the return value the bytes.
std::uint64_t plannedBytes(std::uint32_t width, std::uint32_t height, std::uint32_t maxLevels, std::uint32_t* levels)
{
    std::uint64_t bytes = 0;
    std::uint32_t count = 0;
    // The stop rule and sizes must match the build loop, or the size check would pass a buffer
    // that is too small. An 8 x 8 image plans 4 x 4 and 2 x 2, so 64 + 16 = 80 bytes in 2 levels.
    while (width >= 3 && height >= 3) {
        width = coarserSide(width);
        height = coarserSide(height);
        bytes += std::uint64_t(width) * height * 4;
        ++count;
        if (maxLevels != 0 && count == maxLevels)
            break;
    }
    if (levels)
        *levels = count;
    return bytes;
}

// Stricter than the alpha test in buildCoarser: a pixel with zero alpha but some colour is left
// out of the averages, yet the fill does not overwrite it.
bool isHole(const std::uint8_t* p) { return (p[0] | p[1] | p[2] | p[3]) == 0; }

// One coarser level from `fine`; true when it has holes. Block pixels
// outside the finer level count as holes.
bool buildCoarser(const Level& fine, const Level& coarse)
{
    bool holes = false;
    for (std::uint32_t y = 0; y < coarse.height; ++y) {
        for (std::uint32_t x = 0; x < coarse.width; ++x) {
            std::uint32_t sum[4] = {0, 0, 0, 0};
            std::uint32_t count = 0;
            for (std::uint32_t dy = 0; dy < 2; ++dy) {
                const std::uint32_t fy = 2 * y + dy;
                if (fy >= fine.height)
                    continue;
                for (std::uint32_t dx = 0; dx < 2; ++dx) {
                    const std::uint32_t fx = 2 * x + dx;
                    if (fx >= fine.width)
                        continue;
                    const std::uint8_t* p = fine.pixels + (std::size_t(fy) * fine.width + fx) * 4;
                    if (p[3] != 0) {
                        ++count;
                        for (int c = 0; c < 4; ++c)
                            sum[c] += p[c];
                    }
                }
            }
            std::uint8_t* out = coarse.pixels + (std::size_t(y) * coarse.width + x) * 4;
            if (count == 0) {
                std::memset(out, 0, 4);
                holes = true;
                continue;
            }
            // Dividing by the counted pixels alone keeps holes from darkening the mean. Each
            // counted alpha is at least 1, so the mean is too, and a measured block cannot round
            // down into a hole. A sum of 5 over 2 pixels is 2.5 and stores 2.
            for (int c = 0; c < 4; ++c)
                out[c] = std::uint8_t(std::lrint(float(sum[c]) / float(count))); // ties to even
        }
    }
    return holes;
}

void fillFromCoarser(const Level& fine, const Level& coarse)
{
    // Stopping just under side - 1 keeps the right and lower neighbours inside the level: with
    // width 4, px ends near 2.999, ix is 2 and c10 is column 3.
    const float maxX = float(coarse.width) - 1.001f;
    const float maxY = float(coarse.height) - 1.001f;
    for (std::uint32_t y = 0; y < fine.height; ++y) {
        for (std::uint32_t x = 0; x < fine.width; ++x) {
            std::uint8_t* out = fine.pixels + (std::size_t(y) * fine.width + x) * 4;
            if (!isHole(out))
                continue;
            // Maps pixel centres to the coarser level: x = 3 gives 1.25, so ix is 1 and fx is 64,
            // which blends three quarters of column 1 with one quarter of column 2.
            float px = (float(x) - 0.5f) * 0.5f;
            float py = (float(y) - 0.5f) * 0.5f;
            px = px < 0.0f ? 0.0f : (px > maxX ? maxX : px);
            py = py < 0.0f ? 0.0f : (py > maxY ? maxY : py);
            // lrint follows the current mode, here toward minus infinity.
            const long ix = std::lrint(px);
            const long iy = std::lrint(py);
            const std::int32_t fx = std::int32_t(std::lrint((px - float(ix)) * 256.0f));
            const std::int32_t fy = std::int32_t(std::lrint((py - float(iy)) * 256.0f));
            const std::uint8_t* c00 = coarse.pixels + (std::size_t(iy) * coarse.width + std::size_t(ix)) * 4;
            const std::uint8_t* c10 = c00 + 4;
            const std::uint8_t* c01 = c00 + std::size_t(coarse.width) * 4;
            const std::uint8_t* c11 = c01 + 4;
            for (int c = 0; c < 3; ++c) {
                const std::int32_t left = (c00[c] * (256 - fy) + c01[c] * fy) >> 8;
                const std::int32_t right = (c10[c] * (256 - fy) + c11[c] * fy) >> 8;
                out[c] = std::uint8_t((left * (256 - fx) + right * fx) >> 8);
            }
            out[3] = 0; // coloured, but still not measured
        }
    }
}

} // namespace

std::uint64_t maskedPyramidBufferBytes(std::uint32_t width, std::uint32_t height, std::uint32_t maxLevels)
{
    return plannedBytes(width, height, maxLevels, nullptr);
}

HRESULT buildMaskedRgbaPyramid(std::uint32_t width, std::uint32_t height, std::uint32_t maxLevels, void* pixels,
                               void* levelBuffer, std::uint64_t levelBufferSize)
{
    if (!pixels)
        return E_INVALIDARG;
    std::uint32_t planned = 0;
    const std::uint64_t needed = plannedBytes(width, height, maxLevels, &planned);
    if (planned == 0)
        return S_OK;
    if (!levelBuffer || levelBufferSize < needed)
        return E_INVALIDARG;

    // At most 32 levels: each halves the side.
    Level levels[33];
    levels[0] = {static_cast<std::uint8_t*>(pixels), width, height};
    std::uint32_t built = 0;
    RoundingModeScope nearest(FE_TONEAREST);
    std::uint8_t* next = static_cast<std::uint8_t*>(levelBuffer);
    while (built < planned && built < 32) {
        const Level& fine = levels[built];
        Level coarse{next, coarserSide(fine.width), coarserSide(fine.height)};
        next += std::size_t(coarse.width) * coarse.height * 4;
        const bool holes = buildCoarser(fine, coarse);
        levels[++built] = coarse;
        // Once a level has no holes, coarser ones could add nothing, so fewer levels than planned
        // may be built.
        if (!holes || coarse.width < 3 || coarse.height < 3)
            break;
    }

    RoundingModeScope downward(FE_DOWNWARD);
    // Runs from the coarsest pair to the finest, so that a level has its own holes coloured before
    // it becomes the source for the next. The last step changes the caller's image in place.
    for (std::uint32_t i = built; i-- > 0;)
        fillFromCoarser(levels[i], levels[i + 1]);
    return S_OK;
}

} // namespace vm
