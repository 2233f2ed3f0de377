/*
 * Checks the box downsampler against integer and double-precision references built in the tests.
 * Images go in row by row through one reused row buffer, and the means are read from an output
 * block whose address is fetched before the first push. The shared helper does this and returns
 * packed pixels, which the tests compare with cell means or feed to the reference sampler. Other
 * tests cover the order of calls, failed initialisation and the caller's rounding mode.
 */
#include "applications/alignment/features/box_downsampler.h"

#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <random>
#include <vector>

namespace vm {
namespace {

// Mean with ties to even, in integers.
std::uint32_t referenceMean(std::uint64_t sum, std::uint64_t count)
{
    // For 255 / 2 the quotient is 127 with remainder 1, a tie on an odd quotient, so the result is
    // 128. For 253 / 2 the quotient 126 is even and stays.
    std::uint64_t q = sum / count;
    const std::uint64_t r = sum % count;
    if (2 * r > count || (2 * r == count && (q & 1)))
        ++q;
    return std::uint32_t(q);
}

// The stride is that of the downsampler's own output and is kept only to be checked; the pixels
// here have no padding, so index them with width.
struct Reduced {
    std::uint32_t width = 0, height = 0, strideBytes = 0;
    std::vector<std::uint8_t> pixels; // width x height x 4, packed
};

// Pushes `image` (w x h RGBA) through a downsampler; records after which
// push each output row appeared.
Reduced reduce(IBoxDownsampler* d, const std::vector<std::uint8_t>& image, std::uint32_t w, std::uint32_t h,
               std::uint32_t f, std::vector<std::uint32_t>* emittedAfter = nullptr)
{
    Reduced out;
    EXPECT_EQ(S_OK, d->Init(w, h, f));
    std::uint8_t* row = nullptr;
    std::uint32_t width = 0;
    EXPECT_EQ(S_OK, d->GetRowBuffer(&row, &width));
    EXPECT_EQ(width, w);
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(row) % 16);
    const std::uint32_t* pixels = nullptr;
    EXPECT_EQ(S_OK, d->GetOutput(&out.strideBytes, &pixels));
    // Rounding up gives a partial cell its own output pixel: 10 columns at factor 4 make 3 cells,
    // the last one 2 columns wide.
    out.width = (w + f - 1) / f;
    out.height = (h + f - 1) / f;
    // Watch the first pixel of each output row for its first write.
    std::vector<std::uint8_t> before(std::size_t(out.strideBytes) * out.height, 0xAB);
    // The output is filled with 0xAB through the const pointer so that the first write to a row
    // shows. This relies on the block staying at the same address during the pushes.
    std::memcpy(const_cast<std::uint32_t*>(pixels), before.data(), before.size());
    for (std::uint32_t y = 0; y < h; ++y) {
        // The same row buffer is filled again for each push, so the downsampler must have taken in
        // the row by the time PushRow returns.
        std::memcpy(row, image.data() + std::size_t(y) * w * 4, std::size_t(w) * 4);
        EXPECT_EQ(S_OK, d->PushRow());
        if (emittedAfter) {
            // The number of rows already seen is also the index of the next one to watch. At most
            // one row is recorded per push, as the 1-based number of that push.
            const std::uint32_t next = std::uint32_t(emittedAfter->size());
            if (next < out.height &&
                std::memcmp(reinterpret_cast<const std::uint8_t*>(pixels) + std::size_t(next) * out.strideBytes,
                            before.data(), 4 * out.width) != 0)
                emittedAfter->push_back(y + 1);
        }
    }
    // Copying 4 x width bytes from each stride leaves the padding out of the packed result.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pixels);
    for (std::uint32_t y = 0; y < out.height; ++y)
        out.pixels.insert(out.pixels.end(), bytes + std::size_t(y) * out.strideBytes,
                          bytes + std::size_t(y) * out.strideBytes + 4 * out.width);
    return out;
}

std::vector<std::uint8_t> randomImage(std::uint32_t w, std::uint32_t h, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> image(std::size_t(w) * h * 4);
    for (auto& b : image)
        b = std::uint8_t(random());
    return image;
}

TEST(BoxDownsampler, CellMeansMatchIntegerReferenceWithNarrowEdgeCells)
{
    struct Case {
        std::uint32_t w, h, f;
    };
    // 10 x 7 at 4 has a last column 2 wide and a last row 3 high, factor 1 must return the image
    // itself, and 3 x 2 at 5 is one cell smaller than the factor both ways.
    const Case cases[] = {{10, 7, 4}, {1, 1, 1}, {5, 3, 1}, {33, 17, 16}, {64, 48, 16}, {7, 9, 2}, {3, 2, 5}};
    Holder<IBoxDownsampler> d;
    ASSERT_EQ(S_OK, createBoxDownsampler(d.put()));
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " / " << c.f);
        const auto image = randomImage(c.w, c.h, c.w * 31 + c.h);
        const Reduced r = reduce(d.get(), image, c.w, c.h, c.f);
        // Each output row has room for three more pixels than it holds: 3 pixels give a stride of
        // 24 bytes.
        EXPECT_EQ(r.strideBytes, 4 * (r.width + 3));
        for (std::uint32_t oy = 0; oy < r.height; ++oy)
            for (std::uint32_t ox = 0; ox < r.width; ++ox)
                for (int ch = 0; ch < 4; ++ch) {
                    // The divisor counts the pixels really inside the cell. In the bottom right
                    // cell of 10 x 7 at 4 that is 2 x 3 = 6, not 16.
                    std::uint64_t sum = 0, n = 0;
                    for (std::uint32_t y = oy * c.f; y < std::min(c.h, (oy + 1) * c.f); ++y)
                        for (std::uint32_t x = ox * c.f; x < std::min(c.w, (ox + 1) * c.f); ++x, ++n)
                            sum += image[(std::size_t(y) * c.w + x) * 4 + ch];
                    ASSERT_EQ(r.pixels[(std::size_t(oy) * r.width + ox) * 4 + ch], referenceMean(sum, n))
                        << ox << "," << oy << " channel " << ch;
                }
    }
}

TEST(BoxDownsampler, RowsAppearWithTheirBandAndExtraRowsAreRefused)
{
    Holder<IBoxDownsampler> d;
    ASSERT_EQ(S_OK, createBoxDownsampler(d.put()));
    std::vector<std::uint32_t> emitted;
    const auto image = randomImage(10, 7, 3);
    const Reduced r = reduce(d.get(), image, 10, 7, 4, &emitted);
    EXPECT_EQ(r.width, 3u);
    EXPECT_EQ(r.height, 2u);
    EXPECT_EQ(r.strideBytes, 24u);
    // The first band is complete after row 4; the second has only three rows and must appear with
    // the last image row, 7.
    EXPECT_EQ(emitted, (std::vector<std::uint32_t>{4, 7}));
    // An eighth row is refused and changes nothing.
    EXPECT_EQ(E_FAIL, d->PushRow());
    std::uint32_t stride = 0;
    const std::uint32_t* pixels = nullptr;
    ASSERT_EQ(S_OK, d->GetOutput(&stride, &pixels));
    // Twelve bytes are the three pixels of the first output row, which lies at the start of the
    // block in both layouts.
    EXPECT_EQ(0, std::memcmp(pixels, r.pixels.data(), 12));
}

TEST(BoxDownsampler, TiesRoundToEven)
{
    // Cells of two pixels: 127/128 → 127.5 → 128, 126/127 → 126.5 → 126,
    // 0/1 → 0, 254/255 → 254.
    const std::vector<std::uint8_t> image = {127, 126, 0, 254, 128, 127, 1, 255};
    Holder<IBoxDownsampler> d;
    ASSERT_EQ(S_OK, createBoxDownsampler(d.put()));
    const Reduced r = reduce(d.get(), image, 2, 1, 2);
    EXPECT_EQ(r.pixels, (std::vector<std::uint8_t>{128, 126, 0, 254}));
}

TEST(BoxDownsampler, StateErrorsAndAllocationFailure)
{
    Holder<IBoxDownsampler> d;
    ASSERT_EQ(S_OK, createBoxDownsampler(d.put()));
    std::uint8_t* row = nullptr;
    std::uint32_t width = 0, stride = 0;
    EXPECT_EQ(E_UNEXPECTED, d->GetRowBuffer(&row, &width));
    EXPECT_EQ(E_UNEXPECTED, d->PushRow());
    EXPECT_EQ(0u, d->SampleBilinear(0.5f, 0.5f));
    EXPECT_EQ(E_INVALIDARG, d->Init(10, 10, 0));
    // No Init has succeeded yet, so E_POINTER here shows that null arguments are tested before the
    // state.
    EXPECT_EQ(E_POINTER, d->GetRowBuffer(nullptr, &width));
    EXPECT_EQ(E_POINTER, d->GetOutput(&stride, nullptr));
    {
        // The block ends the forced failure, so the later Init calls can allocate again.
        testing::FailAllocations fail(1);
        EXPECT_EQ(E_OUTOFMEMORY, d->Init(100, 100, 4));
    }
    // A failed Init leaves the object uninitialised, yet a later valid Init on the same object
    // must work.
    EXPECT_EQ(E_UNEXPECTED, d->PushRow());
    // Sizes whose blocks cannot be had are refused before anything is used.
    EXPECT_EQ(E_OUTOFMEMORY, d->Init(0xFFFFFFFFu, 0xFFFFFFFFu, 1));
    EXPECT_EQ(S_OK, d->Init(4, 4, 2));
    EXPECT_EQ(S_OK, d->PushRow());
}

// The sampler's rule written out in doubles; exact for the dyadic
// coordinates used here.
std::uint32_t referenceSample(const Reduced& r, double u, double v)
{
    // The upper clamp keeps i0 + 1 inside the row: for n = 3 the top is 1.999, giving index 1 and
    // weight 255. With n = 1 the neighbour would fall outside, so the reference needs at least 2 x
    // 2 pixels.
    auto split = [](double x, std::uint32_t n, std::uint32_t& i0, std::uint32_t& f) {
        const double top = double(float(n) - 1.001f);
        x = std::max(0.0, std::min(x, top));
        i0 = std::uint32_t(std::floor(x));
        f = std::uint32_t(std::floor((x - i0) * 256));
    };
    std::uint32_t x0, fx, y0, fy;
    // Subtracting 0.5 puts the samples on pixel centres: u = 0.5 at width 3 gives x = 1.0, exactly
    // the middle pixel.
    split(u * r.width - 0.5, r.width, x0, fx);
    split(v * r.height - 0.5, r.height, y0, fy);
    auto p = [&](std::uint32_t x, std::uint32_t y, int c) { return std::uint32_t(r.pixels[(y * r.width + x) * 4 + c]); };
    std::uint32_t packed = 0;
    for (int c = 0; c < 4; ++c) {
        // The two weights add up to 256. A flat 255 gives 65280 >> 4 = 4080 here and 4080 x 256 >>
        // 12 = 255 below, so flat areas keep their value.
        const std::uint32_t t = (p(x0, y0, c) * (256 - fx) + p(x0 + 1, y0, c) * fx) >> 4;
        const std::uint32_t b = (p(x0, y0 + 1, c) * (256 - fx) + p(x0 + 1, y0 + 1, c) * fx) >> 4;
        packed |= std::min(255u, (t * (256 - fy) + b * fy) >> 12) << (8 * c);
    }
    return packed;
}

TEST(BoxDownsampler, BilinearSamplesFollowTheIntegerRuleAndKeepTheCallersRoundingMode)
{
    Holder<IBoxDownsampler> d;
    ASSERT_EQ(S_OK, createBoxDownsampler(d.put()));
    const auto image = randomImage(48, 32, 11);
    const Reduced r = reduce(d.get(), image, 48, 32, 16); // 3 x 2
    std::uint32_t first;
    std::memcpy(&first, r.pixels.data(), 4);
    // At (0, 0) both coordinates clamp from -0.5 to 0 with no weight on the neighbours, so the
    // sample is the first pixel unchanged.
    EXPECT_EQ(first, d->SampleBilinear(0.0f, 0.0f));
    // (1, 1) uses x = 1.999, y = 0.999: corner (1, 0), weights 255.
    EXPECT_EQ(referenceSample(r, 1.0, 1.0), d->SampleBilinear(1.0f, 1.0f));
    // The coordinates run from -0.125 to 1.125, so clamping on all sides is covered. Multiples of
    // 1/64 are exact in float, which lets the double reference agree to the bit.
    for (int i = -8; i <= 72; ++i)
        for (int j = -8; j <= 72; j += 5) {
            const float u = float(i) / 64.0f, v = float(j) / 64.0f;
            ASSERT_EQ(referenceSample(r, u, v), d->SampleBilinear(u, v)) << u << " " << v;
        }
    // Any caller's mode gives the same samples and is left in place.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<std::pair<float, float>> points;
    // Random points are not dyadic, so they are compared with the sampler's own results in the
    // default mode and not with the reference.
    std::vector<std::uint32_t> nearest;
    for (int k = 0; k < 500; ++k) {
        points.emplace_back(unit(random), unit(random));
        nearest.push_back(d->SampleBilinear(points.back().first, points.back().second));
    }
    for (int mode : {FE_UPWARD, FE_TOWARDZERO, FE_DOWNWARD, FE_TONEAREST}) {
        ASSERT_EQ(0, std::fesetround(mode));
        for (std::size_t k = 0; k < points.size(); ++k) {
            const std::uint32_t sample = d->SampleBilinear(points[k].first, points[k].second);
            EXPECT_EQ(mode, std::fegetround());
            ASSERT_EQ(nearest[k], sample);
        }
        // Back to nearest before the next mode and before the checks that follow the loop.
        std::fesetround(FE_TONEAREST);
    }
    // NaN coordinates take the first row and column.
    EXPECT_EQ(first, d->SampleBilinear(std::nanf(""), std::nanf("")));
}

} // namespace
} // namespace vm
