/*
 * Turns the three band accumulators of a texture block into finished colours and stores them in
 * atlas pages, and supplies the geometric tests that bound a block's points and its camera window.
 * normaliseAccumulators leaves its result in band 0, in the form writeTexelsToPages accepts as
 * colours. The writer takes the layout lists from the sample set, and the running texel number
 * from that walk indexes both mask and colours, so both must follow layout order.
 */
#include "applications/texturing/records/texel_output.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/imaging/image/raster_image.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vm {

std::uint8_t pointInBlockBox(const TexelPoint& point, const double frame[9], const float boxMin[4],
                             const float boxMax[4])
{
    const double p[3] = {point.x, point.y, point.z};
    for (int axis = 0; axis < 3; ++axis) {
        const float q = static_cast<float>(frame[3 * axis] * p[0] + frame[3 * axis + 1] * p[1] +
                                           frame[3 * axis + 2] * p[2]);
        // Both comparisons are false for NaN, which is what counts it as inside; rewriting this as
        // a negated "in range" test would reject such points.
        if (q < boxMin[axis] || boxMax[axis] < q)
            return 0;
    }
    return 1;
}

PixelRect cameraWindowOfBox(const float boxMin[4], const float boxMax[4], std::uint32_t width, std::uint32_t height)
{
    auto clamped = [](float v, std::uint32_t side) {
        const float hi = static_cast<float>(side) - 1.0f;
        // NaN takes the low end.
        if (!(v > 0.0f))
            return 0;
        // With a width of 640, a box from -3.2 to 700.5 gives columns 0 to 639. A box wholly to
        // the right, say 700 to 710, still gives the one-column window 639 to 639.
        return static_cast<std::int32_t>(v < hi ? v : hi);
    };
    PixelRect r;
    r.x0 = clamped(std::floor(boxMin[0]), width);
    r.x1 = clamped(std::ceil(boxMax[0]), width);
    r.y0 = clamped(std::floor(boxMin[1]), height);
    r.y1 = clamped(std::ceil(boxMax[1]), height);
    return r;
}

std::uint32_t pagesPerRow(std::uint32_t pageCount)
{
    std::uint32_t r = 0;
    // Five pages give 3, since 2 * 2 is below 5 and 3 * 3 is not; no pages give 0. The product is
    // 64-bit so that it cannot wrap.
    while (std::uint64_t(r) * r < pageCount)
        ++r;
    return r;
}

void normaliseAccumulators(std::uint64_t count, Float4* band0, const Float4* band1, const Float4* band2)
{
    auto clamp = [](float v, float hi) { return v < 0.0f ? 0.0f : (v > hi ? hi : v); };
    for (std::uint64_t i = 0; i < count; ++i) {
        const Float4 a = band0[i];
        if (a.w > 1e-38f) {
            const Float4 b = band1[i], c = band2[i];
            // Band 0's weight alone decides coverage, so b.w and c.w must be non-zero wherever a.w
            // passes. Sums 200, -10 and 3 with weights 2, 2 and 1 give 100 - 5 + 3 = 98.
            const float s[3] = {(b.x / b.w + a.x / a.w) + c.x / c.w, (b.y / b.w + a.y / a.w) + c.y / c.w,
                                (b.z / b.w + a.z / a.w) + c.z / c.w};
            band0[i] = Float4{clamp(s[0], 254.0f), clamp(s[1], 254.0f), clamp(s[2], 254.0f), 255.0f};
        } else {
            band0[i] = Float4{0.0f, 0.0f, 0.0f, 0.0f};
        }
    }
}

namespace {

std::uint32_t texelByte(float v)
{
    // Truncation toward zero, low 8 bits; values outside the int range
    // (and NaN) give 0.
    if (!(v > -2147483648.0f && v < 2147483648.0f))
        return 0;
    // 254.9 gives 254, 300 gives 44 and -1.5 gives 255, because the low byte is kept without
    // clamping.
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(v)) & 0xFFu;
}

} // namespace

HRESULT getTexelLayout(ITexelSampleSet* texels, TexelLayout& layout)
{
    if (!texels)
        return E_POINTER;
    TexelRun* runs = nullptr;
    TexelRow* rows = nullptr;
    TexelBlock* blocks = nullptr;
    VM_RETURN_IF_FAILED(texels->GetRuns(&layout.runCount, &runs));
    VM_RETURN_IF_FAILED(texels->GetRows(&layout.rowCount, &rows));
    VM_RETURN_IF_FAILED(texels->GetBlocks(&layout.blockCount, &blocks));
    layout.runs = runs;
    layout.rows = rows;
    layout.blocks = blocks;
    return S_OK;
}

HRESULT writeTexelsToPages(ITexelSampleSet* texels, std::uint64_t count, const std::uint8_t* mask,
                           const Float4* colours, ITexturePageSet* pages)
{
    if (!texels || !pages || (count && (!mask || !colours)))
        return E_POINTER;
    TexelLayout layout;
    VM_RETURN_IF_FAILED(getTexelLayout(texels, layout));
    const std::uint32_t side = pages->textureSide();
    const std::uint32_t pageCount = pages->textureCount();
    // The side divides the texel coordinates below, so zero has to stop here.
    if (side == 0)
        return E_UNEXPECTED;
    const std::uint32_t perRow = pagesPerRow(pageCount);

    std::vector<Holder<IRasterImage>> images;
    std::vector<std::uint32_t*> pixels;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        images.resize(pageCount);
        pixels.assign(pageCount, nullptr);
        return S_OK;
    }));
    for (std::uint32_t i = 0; i < pageCount; ++i) {
        VM_RETURN_IF_FAILED(pages->pageImage(0, i, images[i].put()));
        if (images[i] && images[i]->getWidth() >= side && images[i]->getHeight() >= side)
            pixels[i] = static_cast<std::uint32_t*>(images[i]->getPixels());
    }

    forEachLayoutTexel(layout, [&](std::uint64_t t, std::uint32_t x, std::uint32_t y) {
        if (t >= count || mask[t] != 1)
            return;
        // With side 1024 and five pages, three to a row, texel (1500, 1100) falls in page 1 * 3 +
        // 1 = 4 at element 76 * 1024 + 476 = 78300.
        const std::uint64_t page = std::uint64_t(y / side) * perRow + x / side;
        if (page >= pageCount || !pixels[page])
            return;
        const Float4& c = colours[t];
        pixels[page][std::uint64_t(y % side) * side + x % side] = texelByte(c.x) | texelByte(c.y) << 8 |
                                                                  texelByte(c.z) << 16 | texelByte(c.w) << 24;
    });
    return S_OK;
}

} // namespace vm
