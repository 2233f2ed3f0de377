/*
 * Checks the GPU image operations (batch downscaling, image comparison and smoothing of float
 * images) against the same arithmetic written out on the host. Inputs are generated from seeds or
 * formulas, so a failure repeats exactly. Downscaling has two references: one in double, met to
 * within one level, and one in float in the kernel's order, met bit for bit. The fixture creates
 * the processing object on one fake device and asks after each test that nothing is left live
 * there, which also covers the tests that inject failures.
 */
#include "applications/mvs/depthmaps/gpu_image_processing.h"

#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "applications/mvs/gpu/tests/gpu_test_support.h"
#include "platform/cuda/cuda_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace vm {
namespace {

using cuda::Float4;

Holder<IRasterImage> image(std::uint32_t w, std::uint32_t h, std::uint32_t seed)
{
    Holder<IRasterImage> raster;
    // EXPECT is used because the ASSERT macros return without a value and so compile only in
    // functions returning void.
    EXPECT_EQ(S_OK, makeRgba8Image(raster.put(), w, h));
    auto* p = static_cast<std::uint8_t*>(raster->getPixels());
    std::uint32_t s = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < std::size_t(w) * h * 4; ++i) {
        s = s * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator modulo 2^32 repeat after
        // short periods. The seed is scrambled first, so neighbouring seeds give unlike images.
        p[i] = std::uint8_t(s >> 24);
    }
    return raster;
}

// The clipped 21-tap window of the downscaling on the host.
std::vector<std::uint8_t> downscaled(IRasterImage* in, std::uint32_t ow, std::uint32_t oh, int f)
{
    const int w = int(in->getWidth()), h = int(in->getHeight());
    const auto* p = static_cast<const std::uint8_t*>(in->getPixels());
    std::vector<std::uint8_t> out(std::size_t(ow) * oh * 4);
    for (int y = 0; y < int(oh); ++y)
        for (int x = 0; x < int(ow); ++x)
            for (int c = 0; c < 4; ++c) {
                double sum = 0, weights = 0;
                // The window reaches 10 pixels to each side of f * y and is cut at the image
                // border. For f = 2 and y = 0 it covers rows 0 to 10, which use the weights 10 to
                // 20 only.
                for (int v = std::max(0, f * y - 10); v <= std::min(h - 1, f * y + 10); ++v)
                    for (int u = std::max(0, f * x - 10); u <= std::min(w - 1, f * x + 10); ++u) {
                        const double wt = double(kDownscaleWeights[u - f * x + 10]) * kDownscaleWeights[v - f * y + 10];
                        sum += wt * p[(std::size_t(v) * w + u) * 4 + c];
                        weights += wt;
                    }
                // Dividing by the weights actually used keeps the brightness at the border, where
                // the window is cut. The conversion drops the fraction, so a tiny difference from
                // the kernel's float sum can move the byte by one level.
                out[(std::size_t(y) * ow + x) * 4 + c] = std::uint8_t(std::min(255.0, sum / weights));
            }
    return out;
}

// The downscaling kernel's arithmetic on the host, in its order and in
// float: output bytes equal to these bit for bit.
std::vector<std::uint8_t> downscaledInFloat(IRasterImage* in, std::uint32_t ow, std::uint32_t oh, int f)
{
    const int w = int(in->getWidth()), h = int(in->getHeight());
    const auto* p = static_cast<const std::uint8_t*>(in->getPixels());
    std::vector<std::uint8_t> out(std::size_t(ow) * oh * 4);
    for (int y = 0; y < int(oh); ++y)
        for (int x = 0; x < int(ow); ++x) {
            // Sums and weights are float and are added row by row. Another order or double
            // precision would round differently and break the exact comparison.
            float sum[4] = {0, 0, 0, 0}, weights = 0.0f;
            for (int v = std::max(0, f * y - 10); v <= std::min(h - 1, f * y + 10); ++v)
                for (int u = std::max(0, f * x - 10); u <= std::min(w - 1, f * x + 10); ++u) {
                    // The two weights are multiplied first and the product is then applied to each
                    // channel, since grouping the factors differently could change the last bit.
                    const float wt = kDownscaleWeights[u - f * x + 10] * kDownscaleWeights[v - f * y + 10];
                    for (int c = 0; c < 4; ++c)
                        sum[c] += wt * float(p[(std::size_t(v) * w + u) * 4 + c]);
                    weights += wt;
                }
            for (int c = 0; c < 4; ++c) {
                // The division by 255 and the later multiplication look redundant but both round.
                // As the result is truncated, leaving the pair out could change a byte by one.
                float t = sum[c] / weights / 255.0f;
                t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
                out[(std::size_t(y) * ow + x) * 4 + c] = std::uint8_t(t * 255.0f);
            }
        }
    return out;
}

class GpuImageOperations : public testing::GpuTest {
protected:
    void SetUp() override
    {
        useDevices({{"Device", 7, 5, 1ull << 30}});
        ASSERT_EQ(S_OK, createGpuImageProcessing(processing.put()));
    }
    void TearDown() override
    {
        // Runs while the processing object is still alive, since the fixture's members are
        // destroyed after TearDown. The object therefore may not keep device memory or streams
        // between calls.
        EXPECT_EQ(0, liveCount(0));
        EXPECT_EQ(0, liveStreams(0));
        testing::GpuTest::TearDown();
    }
    Holder<IGpuImageProcessing> processing;
};

TEST_F(GpuImageOperations, DownscalesABatchThroughThePipeline)
{
    // Sizes differ, so uploads cover the largest input and windows clip.
    std::vector<Holder<IRasterImage>> ins{image(37, 29, 1), image(20, 33, 2), image(9, 5, 3)};
    const int factors[] = {2, 3};
    for (const int f : factors) {
        std::vector<Holder<IRasterImage>> outs;
        for (auto& in : ins) {
            Holder<IRasterImage> out;
            // Integer division: for factor 3 the 9 x 5 image becomes 3 x 1.
            ASSERT_EQ(S_OK, makeRgba8Image(out.put(), in->getWidth() / f, in->getHeight() / f));
            outs.push_back(std::move(out));
        }
        // A single image first and then the whole batch, into the same outputs, so a result that
        // depends on the other images in the batch shows up.
        for (std::size_t count : {std::size_t(1), ins.size()}) {
            std::vector<IRasterImage*> a, b;
            for (std::size_t i = 0; i < count; ++i) {
                a.push_back(ins[i].get());
                b.push_back(outs[i].get());
            }
            // The lists hold plain pointers. The holders in ins and outs keep the images alive
            // during the call.
            const GpuImageList inputs{std::uint32_t(count), a.data()}, outputs{std::uint32_t(count), b.data()};
            ASSERT_EQ(S_OK, processing->downscaleImages(0, f, &inputs, &outputs));
            for (std::size_t i = 0; i < count; ++i) {
                const std::vector<std::uint8_t> expected =
                    downscaled(ins[i].get(), outs[i]->getWidth(), outs[i]->getHeight(), f);
                const auto* got = static_cast<const std::uint8_t*>(outs[i]->getPixels());
                // One level of tolerance, because the reference sums in double and the kernel in
                // float.
                for (std::size_t k = 0; k < expected.size(); ++k)
                    ASSERT_NEAR(int(expected[k]), int(got[k]), 1) << "factor " << f << " image " << i << " byte " << k;
            }
        }
    }
}

TEST_F(GpuImageOperations, DownscaledBytesAreTheFloatWindowSumsExactly)
{
    // Batches longer than the two input buffers, sizes that clip the window
    // on every side, one-pixel images and outputs smaller than the factor
    // asks for.
    struct Case {
        int factor;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> inputs, outputs;
    };
    // In the first case the 1 x 1 image keeps its single pixel, where 1 / 2 would give none. In
    // the second, 23 / 3 = 7, but the output is only 5 wide, so the right part of the input is
    // sampled less. Factor 1 still applies the full window, so it filters without changing the
    // size.
    const Case cases[] = {
        {2, {{37, 29}, {20, 33}, {9, 5}, {64, 48}, {1, 1}}, {{18, 14}, {10, 16}, {4, 2}, {32, 24}, {1, 1}}},
        {3, {{50, 7}, {7, 50}, {23, 23}}, {{16, 2}, {2, 16}, {5, 7}}},
        {1, {{12, 9}}, {{12, 9}}},
    };
    std::uint32_t seed = 10;
    for (const Case& c : cases) {
        std::vector<Holder<IRasterImage>> ins, outs;
        std::vector<IRasterImage*> a, b;
        for (std::size_t i = 0; i < c.inputs.size(); ++i) {
            // The seed moves on with each image, so outputs swapped within a batch cannot compare
            // equal by chance of equal inputs.
            ins.push_back(image(c.inputs[i].first, c.inputs[i].second, seed++));
            Holder<IRasterImage> out;
            ASSERT_EQ(S_OK, makeRgba8Image(out.put(), c.outputs[i].first, c.outputs[i].second));
            outs.push_back(std::move(out));
            a.push_back(ins.back().get());
            b.push_back(outs.back().get());
        }
        const GpuImageList inputs{std::uint32_t(a.size()), a.data()}, outputs{std::uint32_t(b.size()), b.data()};
        ASSERT_EQ(S_OK, processing->downscaleImages(0, c.factor, &inputs, &outputs));
        for (std::size_t i = 0; i < a.size(); ++i) {
            const std::vector<std::uint8_t> expected =
                downscaledInFloat(a[i], b[i]->getWidth(), b[i]->getHeight(), c.factor);
            const auto* got = static_cast<const std::uint8_t*>(b[i]->getPixels());
            for (std::size_t k = 0; k < expected.size(); ++k)
                ASSERT_EQ(int(expected[k]), int(got[k])) << "factor " << c.factor << " image " << i << " byte " << k;
        }
    }
}

TEST_F(GpuImageOperations, DownscaleRefusesBadListsAndReleasesAfterFailures)
{
    Holder<IRasterImage> in = image(16, 16, 4), big, out;
    // One pixel wider than the 16-pixel input, although its height would fit.
    ASSERT_EQ(S_OK, makeRgba8Image(big.put(), 17, 8));
    ASSERT_EQ(S_OK, makeRgba8Image(out.put(), 8, 8));
    IRasterImage* a[] = {in.get()};
    IRasterImage* b[] = {big.get()};
    IRasterImage* none[] = {nullptr};
    const GpuImageList inputs{1, a}, tooBig{1, b}, missing{1, none}, empty{0, nullptr};
    EXPECT_EQ(E_INVALIDARG, processing->downscaleImages(0, 2, &inputs, &tooBig));
    EXPECT_EQ(E_INVALIDARG, processing->downscaleImages(0, 2, &inputs, &missing));
    // Lists of different length are refused, while two empty lists are accepted as nothing to do.
    EXPECT_EQ(E_INVALIDARG, processing->downscaleImages(0, 2, &inputs, &empty));
    EXPECT_EQ(S_OK, processing->downscaleImages(0, 2, &empty, &empty));
    IRasterImage* c[] = {out.get()};
    const GpuImageList outputs{1, c};
    // Each injected failure is set right before the call that is to meet it. The runtime error
    // must come back translated by gpuRuntimeResult, and the null host allocation has a result
    // code of its own.
    cuda::testing::failNext(cuda::testing::FailPoint::Synchronisation, cuda::kErrorIllegalAddress);
    EXPECT_EQ(gpuRuntimeResult(cuda::kErrorIllegalAddress), processing->downscaleImages(0, 2, &inputs, &outputs));
    cuda::testing::nextHostAllocationGivesNull();
    EXPECT_EQ(kGpuHostAllocationFailed, processing->downscaleImages(0, 2, &inputs, &outputs));
    // Only device 0 was set up, so index 5 does not exist.
    EXPECT_EQ(gpuRuntimeResult(cuda::kErrorInvalidDevice), processing->downscaleImages(5, 2, &inputs, &outputs));
}

std::vector<std::uint8_t> compare(IGpuImageProcessing* p, IRasterImage* a, IRasterImage* b)
{
    Holder<IRasterImage> out;
    EXPECT_EQ(S_OK, makeRgba8Image(out.put(), a->getWidth(), a->getHeight()));
    EXPECT_EQ(S_OK, p->compareImages(0, a, b, out.get()));
    const auto* bytes = static_cast<const std::uint8_t*>(out->getPixels());
    // The bytes are copied out because the image is released when this function returns.
    return std::vector<std::uint8_t>(bytes, bytes + std::size_t(a->getWidth()) * a->getHeight() * 4);
}

// A smooth texture: neighbouring colours are close, so windows carry
// weight beyond their centre.
Holder<IRasterImage> smoothImage(std::uint32_t w, std::uint32_t h)
{
    Holder<IRasterImage> raster;
    EXPECT_EQ(S_OK, makeRgba8Image(raster.put(), w, h));
    auto* p = static_cast<std::uint8_t*>(raster->getPixels());
    // The two waves add at most 60 + 30 to 128, so values stay between 38 and 218 and the
    // conversion to a byte neither wraps nor clips.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                p[(std::size_t(y) * w + x) * 4 + c] =
                    std::uint8_t(128 + 60 * std::sin(0.35 * x + 0.2 * y + c) + 30 * std::cos(0.27 * y - 0.1 * x));
    return raster;
}

TEST_F(GpuImageOperations, ComparisonOfAnImageWithItselfAndItsNegative)
{
    Holder<IRasterImage> a = smoothImage(23, 17), negative, flat;
    ASSERT_EQ(S_OK, makeRgba8Image(negative.put(), 23, 17));
    ASSERT_EQ(S_OK, makeRgba8Image(flat.put(), 23, 17));
    const auto* pa = static_cast<const std::uint8_t*>(a->getPixels());
    auto* pn = static_cast<std::uint8_t*>(negative->getPixels());
    auto* pf = static_cast<std::uint8_t*>(flat->getPixels());
    // All four channels are negated, the alpha channel included.
    for (std::size_t i = 0; i < 23 * 17 * 4; ++i) {
        pn[i] = std::uint8_t(255 - pa[i]);
        pf[i] = 77;
    }
    // Byte 0 of each result pixel must be 0 for equal images. Bytes 1 and 2 come from the two
    // inputs, so here they must agree.
    const std::vector<std::uint8_t> same = compare(processing.get(), a.get(), a.get());
    for (std::size_t p = 0; p < 23 * 17; ++p) {
        EXPECT_EQ(0, same[4 * p]) << p;
        EXPECT_EQ(same[4 * p + 1], same[4 * p + 2]) << "the same variance twice";
    }
    const std::vector<std::uint8_t> opposite = compare(processing.get(), a.get(), negative.get());
    // The expectation holds for all pixels, including those at the border whose windows are cut.
    for (std::size_t p = 0; p < 23 * 17; ++p)
        EXPECT_EQ(10, opposite[4 * p]) << p;
    // Constant images have no variance in any window, the degenerate case for a comparison based
    // on it.
    const std::vector<std::uint8_t> none = compare(processing.get(), flat.get(), flat.get());
    for (std::size_t p = 0; p < 23 * 17; ++p) {
        EXPECT_EQ(0, none[4 * p + 1]) << "no variance";
        EXPECT_EQ(0, none[4 * p + 3]);
    }
}

TEST_F(GpuImageOperations, ComparisonRefusesMismatchedOrMissingImages)
{
    Holder<IRasterImage> a = image(8, 8, 6), b = image(8, 9, 7), out;
    ASSERT_EQ(S_OK, makeRgba8Image(out.put(), 8, 8));
    EXPECT_EQ(E_INVALIDARG, processing->compareImages(0, a.get(), b.get(), out.get()));
    EXPECT_EQ(E_INVALIDARG, processing->compareImages(0, a.get(), nullptr, out.get()));
    // Here the inputs match and the output is the one with the wrong height, 9 instead of 8.
    EXPECT_EQ(E_INVALIDARG, processing->compareImages(0, a.get(), a.get(), b.get()));
    // Pixels of another size than four bytes are not 8-bit images.
    Holder<IRasterImage> floats;
    ASSERT_EQ(S_OK, makeRgba8Image(floats.put(), 8, 8));
    // Replaces the pixels with float ones of the same 8 x 8 size, so the pixel type is the only
    // thing left to refuse. For the same reason the downscaling below uses factor 1, where the
    // sizes agree.
    ASSERT_EQ(S_OK, allocPixelsOfType(floats.get(), kPixelRgbaFloat, 8, 8));
    EXPECT_EQ(E_INVALIDARG, processing->compareImages(0, a.get(), floats.get(), out.get()));
    IRasterImage* in[] = {floats.get()};
    IRasterImage* downscaled[] = {out.get()};
    const GpuImageList inputs{1, in}, outputs{1, downscaled};
    EXPECT_EQ(E_INVALIDARG, processing->downscaleImages(0, 1, &inputs, &outputs));
}

TEST_F(GpuImageOperations, SmoothingKeepsTheBorderAndFiltersInside)
{
    const int w = 7, h = 6;
    std::vector<Float4> original(w * h);
    // The first three channels vary in different ways, and the fourth is constant to show that the
    // filter's weights sum to 1.
    for (int i = 0; i < w * h; ++i)
        original[i] = {float(i % 5), float(i * i % 11), -float(i), 3.0f};
    std::vector<Float4> img = original;
    // Zero iterations must leave the buffer untouched to the last bit.
    ASSERT_EQ(S_OK, processing->smoothFloatImage(0, w, h, img.data()));
    EXPECT_EQ(0, std::memcmp(img.data(), original.data(), img.size() * sizeof(Float4)));
    for (const int iterations : {1, 2}) {
        std::vector<Float4> expected = original;
        for (int it = 0; it < iterations; ++it) {
            // Starting from a copy keeps the border pixels, which the loops skip. Reading from
            // expected and writing to next keeps filtered values out of their neighbours' sums
            // within one iteration.
            std::vector<Float4> next = expected;
            for (int y = 1; y < h - 1; ++y)
                for (int x = 1; x < w - 1; ++x) {
                    Float4 s{0, 0, 0, 0};
                    for (int j = -1; j <= 1; ++j)
                        for (int i = -1; i <= 1; ++i) {
                            // Gives 4/16 in the centre, 2/16 beside it and 1/16 in the corners:
                            // 4/16 + 4 * 2/16 + 4 * 1/16 = 1.
                            const float k = float((i ? 1 : 2) * (j ? 1 : 2)) / 16.0f;
                            const Float4& v = expected[(y + j) * w + x + i];
                            s = {s.x + k * v.x, s.y + k * v.y, s.z + k * v.z, s.w + k * v.w};
                        }
                    next[y * w + x] = s;
                }
            expected = next;
        }
        // The image is smoothed in place, so each iteration count starts again from the original.
        img = original;
        ASSERT_EQ(S_OK, processing->smoothFloatImage(iterations, w, h, img.data()));
        for (int i = 0; i < w * h; ++i) {
            EXPECT_NEAR(expected[i].x, img[i].x, 1e-5f) << iterations << " " << i;
            EXPECT_NEAR(expected[i].y, img[i].y, 1e-5f);
            EXPECT_NEAR(expected[i].z, img[i].z, 1e-5f);
            // Exact, because multiples of 3/16 are represented exactly in float and sum to 3
            // without rounding.
            EXPECT_EQ(3.0f, img[i].w);
        }
    }
}

TEST(StatisticByte, KeepsTheLowEightBitsOfNonNegativeValues)
{
    struct Case {
        float value;
        std::uint8_t byte;
    };
    // The fraction is dropped and the value then taken modulo 256: 256.5 becomes 256 and gives 0,
    // 300.7 becomes 300 and gives 300 - 256 = 44. It wraps instead of saturating, while negative
    // values and not-a-numbers give 0.
    for (const Case c : {Case{-5.0f, 0}, Case{0.9f, 0}, Case{255.9f, 255}, Case{256.5f, 0}, Case{300.7f, 44},
                         Case{std::nanf(""), 0}})
        EXPECT_EQ(c.byte, statisticByte(c.value)) << c.value;
}

TEST_F(GpuImageOperations, CreationAnswersItsInterfaceAndResetsTextures)
{
    EXPECT_EQ(E_POINTER, createGpuImageProcessing(nullptr));
    Holder<IUnknown> unknown;
    EXPECT_EQ(S_OK, processing->QueryInterface(IUnknown::IID_, reinterpret_cast<void**>(unknown.put())));
    cuda::TextureSettings settings;
    settings.filter = cuda::FilterMode::Point;
    // Texture settings are shared state outside the processing object. Point filtering is set here
    // so that the Linear read back below can only come from the creation of the second object.
    ASSERT_EQ(cuda::kSuccess, cuda::setTextureSettings(cuda::TextureRef::Kernel079, settings));
    Holder<IGpuImageProcessing> another;
    ASSERT_EQ(S_OK, createGpuImageProcessing(another.put()));
    ASSERT_EQ(cuda::kSuccess, cuda::getTextureSettings(cuda::TextureRef::Kernel079, &settings));
    EXPECT_EQ(cuda::FilterMode::Linear, settings.filter);
}

} // namespace
} // namespace vm
