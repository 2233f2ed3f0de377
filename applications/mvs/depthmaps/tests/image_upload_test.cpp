/*
 * Checks the image upload for depth maps at two levels. The first half calls the per-pixel kernel
 * functions directly on small host images and compares them with hand-worked values, with a
 * variance computed independently in double, and with the table-driven and eight-wide forms of the
 * same work. The second half runs the whole upload through a fixture with two devices, two
 * synthetic images and a recording sink, then reads the layered array back and rebuilds the
 * expected texels with the host functions the first half has tested. One pixel generator feeds
 * both the uploaded images and the expectations, so a wrong window offset, layer or row shows up
 * as a mismatch. The upload tests release the context before they expect the live count of a
 * device to be zero.
 */
#include "applications/mvs/depthmaps/image_upload.h"

#include "applications/imaging/image/raster_image.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "applications/mvs/gpu/tests/gpu_test_support.h"
#include "applications/mvs/depthmaps/image_upload_kernels.h"
#include "applications/mvs/depthmaps/tests/depth_test_cameras.h"
#include "applications/mvs/depthmaps/tests/depth_test_scene.h"
#include "applications/mvs/depthmaps/tests/recording_sink.h"
#include "platform/cuda/cuda_runtime.h"
#include "platform/cuda/kernel_launch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::GpuTest;
using testing::makeImageCamera;
using testing::RecordingSink;

// ---------------------------------------------------------------------------
// Per-pixel work

// A host image read as the kernels read theirs: clamped, byte units.
struct HostImage {
    int width;
    int height;
    std::vector<cuda::Uchar4> texels;

    // The product is formed in std::size_t, so it is not computed in int. All texels start equal
    // to fill, including the fourth channel, which the kernels read as the pixel's mark.
    HostImage(int w, int h, cuda::Uchar4 fill) : width(w), height(h), texels(std::size_t(w) * h, fill) {}
    cuda::Uchar4& at(int x, int y) { return texels[std::size_t(y) * width + x]; }
    // Out-of-range coordinates repeat the edge texel: on a 5 x 3 image (-4, 7) reads (0, 2).
    // Values stay in 0..255 and are not normalised to 0..1. at() above does not clamp, so it needs
    // coordinates inside the image.
    cuda::Float4 operator()(int x, int y) const
    {
        x = x < 0 ? 0 : (x >= width ? width - 1 : x);
        y = y < 0 ? 0 : (y >= height ? height - 1 : y);
        const cuda::Uchar4 t = texels[std::size_t(y) * width + x];
        return {float(t.x), float(t.y), float(t.z), float(t.w)};
    }
};

// The weighted luma variance about (x, y), in double, from the weights'
// own definition.
double weightedVariance(const HostImage& image, int x, int y)
{
    // The window is 17 x 17 samples two pixels apart, so it reaches 16 pixels each way. The colour
    // distance d uses three channels, but the variance is of channel x alone.
    const cuda::Float4 c = image(x, y);
    double w = 0, s = 0, q = 0;
    for (int j = -8; j <= 8; ++j)
        for (int i = -8; i <= 8; ++i) {
            const cuda::Float4 t = image(x + 2 * i, y + 2 * j);
            const double d = std::sqrt(double(c.x - t.x) * (c.x - t.x) + double(c.y - t.y) * (c.y - t.y) +
                                       double(c.z - t.z) * (c.z - t.z));
            // Rings are square. Outer ones weigh more: at equal colour, ring 8 gets exp(0) = 1 and
            // the centre exp(-8 / 8.5), about 0.39.
            const int ring = std::max(std::abs(i), std::abs(j));
            const double weight = std::exp(-(d / 10.0 + (8 - ring) / 8.5));
            w += weight;
            s += weight * t.x;
            q += weight * t.x * t.x;
        }
    // Mean of squares minus square of the mean, both divided by the weight sum. That sum cannot be
    // zero, since the centre has d = 0 and contributes about 0.39.
    return q / w - (s / w) * (s / w);
}

// The colours expose truncation: green gives 0.587 * 255 = 149.685 and must become 149, not 150.
// Alpha counts as zero or non-zero, so 1 is as valid as 255, and the source alpha itself is
// replaced by a mark.
TEST(ImageUploadKernels, ConversionIsBt601OnBgraWithTruncationAndAlphaMarks)
{
    struct Case {
        cuda::Uchar4 in;
        cuda::Uchar4 out;
    } cases[] = {
        {{0, 0, 255, 200}, {76, 84, 255, kValidAlpha}},    // pure red (channel 2)
        {{255, 0, 0, 1}, {29, 255, 107, kValidAlpha}},     // pure blue
        {{0, 255, 0, 255}, {149, 43, 21, kValidAlpha}},    // pure green
        {{255, 255, 255, 255}, {255, 128, 128, kValidAlpha}},
        {{0, 0, 0, 0}, {0, 128, 128, kUnusablePixel}},     // transparent
        {{90, 120, 150, 0}, {125, 107, 145, kUnusablePixel}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.in.x) << ' ' << int(c.in.y) << ' ' << int(c.in.z));
        const cuda::Uchar4 out = lumaChromaTexel(c.in, kValidAlpha);
        // Channel 2 is red and channel 0 is blue. Luma is recomputed here so that the table of
        // expected values and the formula check each other; swapping the channels would turn the
        // 76 of pure red into 29.
        const float r = c.in.z, g = c.in.y, b = c.in.x;
        EXPECT_EQ(int(0.299f * r + 0.587f * g + 0.114f * b), out.x);
        EXPECT_EQ(c.out.x, out.x);
        EXPECT_EQ(c.out.y, out.y);
        EXPECT_EQ(c.out.z, out.z);
        EXPECT_EQ(c.out.w, out.w);
    }
}

TEST(ImageUploadKernels, SmoothingIsABinomialThatKeepsTheCentreScale)
{
    // With a background of 100, the 200 at (2, 2) adds 100 * 4/16 = 25 at its own place and 100 *
    // 2/16 = 12.5 one row up, truncated to 112. At (1, 1) both odd texels are diagonal neighbours:
    // 100 + 100/16 - 84/16 = 101. One level of tolerance is left there, as the exact result is a
    // whole number that truncation may drop by one.
    HostImage image(5, 4, {100, 128, 128, 10});
    image.at(2, 2) = {200, 128, 128, 255};
    image.at(0, 0) = {16, 128, 128, 10};
    // The impulse spreads 4/16, 2/16, 1/16; its own fourth channel stays.
    EXPECT_EQ(125, smoothedTexel(image, 2, 2).x);
    EXPECT_EQ(255, smoothedTexel(image, 2, 2).w);
    EXPECT_EQ(112, smoothedTexel(image, 2, 1).x);
    EXPECT_NEAR(101, smoothedTexel(image, 1, 1).x, 1);
    EXPECT_EQ(10, smoothedTexel(image, 1, 1).w);
    // Clamped at the border: the corner counts 9/16 there.
    EXPECT_EQ(int((9 * 16 + 7 * 100) / 16.0f), smoothedTexel(image, 0, 0).x);
    // The 9/16 comes from clamping on both axes: along one axis the corner takes 1/4 + 2/4 = 3/4,
    // and 3/4 squared is 9/16. That makes 844 / 16 = 52.75, so 52. Chroma is constant and must
    // come through unchanged.
    EXPECT_EQ(128, smoothedTexel(image, 0, 0).y);
}

TEST(ImageUploadKernels, TextureScaleFollowsTheWeightedVariance)
{
    // A middle value maps to itself, while variance 0 gives the top of the scale, 48, and 400 the
    // bottom, 10.
    EXPECT_EQ(30.0f, colourScaleForVariance(30.0f));
    EXPECT_EQ(48.0f, colourScaleForVariance(0.0f));
    EXPECT_NEAR(10.0f, colourScaleForVariance(400.0f), 1e-5f);

    // A gentle ramp: small, alike quadrant variances give the top scale.
    HostImage ramp(40, 40, {0, 128, 128, 10});
    // The step is integer division, so luma rises one level every four pixels. The window about
    // (20, 20) covers 4..36 on both axes, which stays inside the 40 x 40 image, so clamping plays
    // no part in these cases.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            ramp.at(x, y).x = std::uint8_t(100 + x / 4);
    EXPECT_LT(weightedVariance(ramp, 20, 20), 12.0);
    EXPECT_EQ(48.0f, textureScaleValue(ramp, 20, 20));
    EXPECT_EQ(48, textureScaledTexel(ramp, 20, 20).w);

    // Every sample but the centre 20 levels above or below it, alike in all
    // quadrants: a weighted variance of several hundred gives 10.
    HostImage noisy(40, 40, {0, 128, 128, 10});
    // Samples lie two pixels apart, so halving the coordinates makes neighbouring samples
    // alternate between 100 and 140.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            noisy.at(x, y).x = (x / 2 + y / 2) % 2 ? 140 : 100;
    // Written after the loop, which would overwrite it. At 120 the centre is 20 levels from both
    // values, so the two groups get the same colour weight and neither dominates the variance.
    noisy.at(20, 20).x = 120;
    const double noisyVar = weightedVariance(noisy, 20, 20);
    EXPECT_GT(noisyVar, 300.0);
    EXPECT_NEAR(10.0f, textureScaleValue(noisy, 20, 20), 1e-4f);
    EXPECT_EQ(10, textureScaledTexel(noisy, 20, 20).w);

    // A third of the samples at the centre's luma, the rest 8 above or
    // below: a weighted variance of about 30, and the scale of it.
    HostImage mixed(40, 40, {0, 128, 128, 10});
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const int i = x / 2, j = y / 2;
            // With the centre at 120, samples 8 levels away weigh exp(-0.8) = 0.449 against 1 for
            // equal ones. Leaving the ring weights aside, two thirds of the former and one third
            // of the latter give 64 * 0.299 / 0.633, about 30.
            mixed.at(x, y).x = (i + j) % 3 == 0 ? 120 : (i % 2 ? 128 : 112);
        }
    mixed.at(20, 20).x = 120;
    const double mixedVar = weightedVariance(mixed, 20, 20);
    EXPECT_NEAR(30.0, mixedVar, 0.5);
    const float mixedScale = textureScaleValue(mixed, 20, 20);
    // The scale comes from the kernel's own float sums and the variance from the double sums
    // above, so they agree closely but not exactly. The texel below stores the scale truncated to
    // a whole number.
    EXPECT_NEAR(colourScaleForVariance(float(mixedVar)), mixedScale, 2e-3f);
    EXPECT_NEAR(30.0f, mixedScale, 0.5f);
    EXPECT_EQ(int(mixedScale), textureScaledTexel(mixed, 20, 20).w);
    HostImage thirty(1, 1, {0, 0, 0, 30});
    EXPECT_EQ(30, smoothedTexel(thirty, 0, 0).w); // 30 survives the 8-bit conversion

    // The ramp with one quadrant much more varied: the low-variance pixel
    // is unusable.
    HostImage corner = ramp;
    // Starting at 21 leaves the centre's row and column as they were, so the extra variation falls
    // in one quadrant. The overall variance stays below 20, which shows that the 255 comes from
    // comparing quadrants and not from the total. The largest luma is 109 + 12 = 121, so the byte
    // does not wrap.
    for (int y = 21; y < 40; ++y)
        for (int x = 21; x < 40; ++x)
            if ((x / 2 + y / 2) % 2)
                corner.at(x, y).x += 12;
    EXPECT_LT(weightedVariance(corner, 20, 20), 20.0);
    EXPECT_EQ(255.0f, textureScaleValue(corner, 20, 20));
    EXPECT_EQ(255, textureScaledTexel(corner, 20, 20).w);

    // An unusable pixel stays unusable and unchanged.
    HostImage marked = ramp;
    // The ramp around this pixel would earn 48, so a 255 here can come only from the mark being
    // respected. The odd colours show that the texel is passed through whole.
    marked.at(20, 20) = {7, 8, 9, 255};
    const cuda::Uchar4 kept = textureScaledTexel(marked, 20, 20);
    EXPECT_EQ(7, kept.x);
    EXPECT_EQ(9, kept.z);
    EXPECT_EQ(255, kept.w);
}

// The weight table as the upload fills it, on the host.
std::vector<float> hostWeightTable()
{
    // One row per ring, indexed by the squared colour distance as a whole number: entry ring *
    // kTextureScaleTableDistances + s. The kernel functions get the row length through
    // TextureScaleWeightTable, so both must use the same stride.
    std::vector<float> table(std::size_t(kTextureScaleRings) * kTextureScaleTableDistances);
    for (int ring = 0; ring < kTextureScaleRings; ++ring)
        for (int s = 0; s < kTextureScaleTableDistances; ++s)
            table[std::size_t(ring) * kTextureScaleTableDistances + s] = textureScaleSampleWeight(float(s), ring);
    return table;
}

std::uint32_t floatBits(float v)
{
    // Copies the representation without breaking aliasing rules. Comparing bits is stricter than
    // ==, which takes +0 and -0 as equal, and it also lets identical NaNs match.
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits;
}

// The computed weights are the reference. The table lookup, the pitched read and the eight-wide
// runs must each reproduce it exactly, so a reordered sum in one of them fails here even when the
// difference is a single rounding step.
TEST(ImageUploadKernels, TextureScaleOfTheKernelIsTheComputedOneBitForBit)
{
    const std::vector<float> table = hostWeightTable();
    // Holds a pointer into the vector, so table must outlive it and must not be resized.
    const TextureScaleWeightTable fromTable{table.data(), std::size_t(kTextureScaleTableDistances)};
    // A fetch whose values are not whole numbers, which the table does not
    // hold.
    struct Shifted {
        const HostImage& image;
        cuda::Float4 operator()(int x, int y) const
        {
            cuda::Float4 t = image(x, y);
            t.x += 0.25f;
            t.z += 0.5f;
            return t;
        }
    };
    // A fixed seed makes the images the same on each run, and the sequence carries on from one
    // case to the next, so adding or reordering cases changes the later images. Unsigned overflow
    // wraps by definition, and the top byte is taken because the low bits of such a generator
    // repeat quickly.
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return std::uint8_t(seed >> 24);
    };
    struct Case {
        const char* name;
        int width, height;
        int spread; // luma and chroma around 128 within +-spread
    } cases[] = {
        {"gentle noise", 48, 40, 6},    // distances within the table
        {"strong noise", 48, 40, 128},  // many beyond it (up to 3 x 255^2)
        {"smaller than the window", 5, 3, 40}, // every sample clamped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostImage image(c.width, c.height, {0, 0, 0, kValidAlpha});
        for (cuda::Uchar4& t : image.texels) {
            // The upper end is exclusive: spread 6 gives 122..133, and spread 128 gives 0 + r %
            // 256, the full byte range.
            const auto around = [&](std::uint8_t r) { return std::uint8_t(128 - c.spread + r % (2 * c.spread)); };
            // A braced list evaluates its elements left to right, so the calls to next() have a
            // fixed order. About one pixel in nine is marked unusable, which puts the pass-through
            // case among the ordinary ones.
            t = {around(next()), around(next()), around(next()), next() % 9 == 0 ? kUnusablePixel : kValidAlpha};
        }
        // A usable pixel far from its surroundings: against neighbours near 128 the squared
        // distance is about 128^2 + 127^2 + 128^2 = 48897, even in the gentle image.
        image.at(c.width / 2, c.height / 2) = {0, 255, 0, kValidAlpha};
        const Shifted shifted{image};
        // The kernel's read of a pitched copy, rows padded by three texels.
        const std::size_t pitch = std::size_t(c.width) + 3;
        std::vector<cuda::Uchar4> pitched(pitch * c.height, cuda::Uchar4{1, 2, 3, 4});
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                pitched[y * pitch + x] = image.at(x, y);
        // Counts pixels whose sample two to the right lies outside the table. The check after the
        // loops uses it to prove that the strong noise really reaches distances the table does not
        // hold.
        int beyond = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                ASSERT_EQ(floatBits(textureScaleValue(image, x, y)),
                          floatBits(textureScaleValue(image, x, y, fromTable)))
                    << x << " " << y;
                ASSERT_EQ(floatBits(textureScaleValue(shifted, x, y)),
                          floatBits(textureScaleValue(shifted, x, y, fromTable)))
                    << x << " " << y;
                const cuda::Uchar4 a = textureScaledTexel(image, x, y);
                const cuda::Uchar4 b = textureScaledTexel(image, x, y, fromTable);
                ASSERT_EQ(0, std::memcmp(&a, &b, 4)) << x << " " << y;
                const cuda::Uchar4 k =
                    pitchedTextureScaledTexel(pitched.data(), pitch, c.width, c.height, x, y, fromTable);
                ASSERT_EQ(0, std::memcmp(&a, &k, 4)) << x << " " << y;
                const cuda::Float4 p = image(x, y), q = image(x + 2, y);
                beyond += (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z) >=
                          kTextureScaleTableDistances;
            }
        if (c.spread > 100) {
            EXPECT_GT(beyond, 0);
        }
        // The kernel's runs of eight from every start, side by side where
        // their windows are inside and pixel by pixel elsewhere; nothing
        // written past the row's end.
        using Instructions = TextureScaleInstructions;
        for (const Instructions set : {Instructions::Baseline, Instructions::Avx2}) {
            // Skipped rather than failed, since the processor running the test may lack the
            // instruction set.
            if (!textureScaleInstructionsAvailable(set))
                continue;
            SCOPED_TRACE(set == Instructions::Avx2 ? "avx2" : "baseline");
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    // One texel more than a run writes, filled with 0xAB, so a write past the run
                    // is caught as well as one past the row. With width 48 and x = 45, lanes 0 to
                    // 2 must hold pixels 45 to 47 and the remaining lanes must still be 0xAB.
                    cuda::Uchar4 run[kTextureScaleRun + 1];
                    std::memset(run, 0xAB, sizeof run);
                    textureScaledRun(pitched.data(), pitch, c.width, c.height, x, y, fromTable, run, set);
                    for (int l = 0; l <= kTextureScaleRun; ++l) {
                        const cuda::Uchar4 expected =
                            l < kTextureScaleRun && x + l < c.width
                                ? pitchedTextureScaledTexel(pitched.data(), pitch, c.width, c.height, x + l, y,
                                                            fromTable)
                                : cuda::Uchar4{0xAB, 0xAB, 0xAB, 0xAB};
                        ASSERT_EQ(0, std::memcmp(&expected, &run[l], 4)) << x << " " << y << " lane " << l;
                    }
                }
        }
    }
}

// ---------------------------------------------------------------------------
// The upload

using FakePipeline = testing::SceneImages;

// A BGRA pixel that tells image, x and y apart; every 7th transparent.
cuda::Uchar4 sourcePixel(std::uint32_t image, int x, int y)
{
    // The casts wrap modulo 256. For image 3 at (5, 4) the result is {165, 27, 113, 200}: 15 +
    // 150, 20 + 7, 20 + 93, and 5 + 8 = 13 is not a multiple of 7. This is the first texel of the
    // fixture's reference window.
    return {std::uint8_t(x * 3 + image * 50), std::uint8_t(y * 5 + 7), std::uint8_t((x * y + image * 31) & 0xFF),
            std::uint8_t((x + 2 * y) % 7 == 0 ? 0 : 200)};
}

Holder<IRasterImage> makeImage(std::uint32_t image, int width, int height)
{
    Holder<IRasterImage> raster;
    // EXPECT and not ASSERT, because the fatal form returns without a value and works only in
    // functions returning void.
    EXPECT_EQ(S_OK, makeRgba8Image(raster.put(), width, height));
    auto* pixels = static_cast<cuda::Uchar4*>(raster->getPixels());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[std::size_t(y) * width + x] = sourcePixel(image, x, y);
    return raster;
}

MvsCamera windowCamera(std::uint32_t image, int width, int height, ViewWindow window)
{
    // The window is cut from a camera for the whole image. The record keeps the image index, by
    // which the tests find the source pixels again.
    const MvsCamera whole = makeImageCamera(width, height, image);
    MvsCamera record;
    EXPECT_EQ(S_OK, cropDepthCamera(&record, window, whole, 1));
    return record;
}

std::vector<cuda::Uchar4> readLayers(const DeviceLayeredArray& images)
{
    // Texel (x, y) of a layer ends up at (layer * height + y) * width + x.
    std::vector<cuda::Uchar4> texels(images.width * images.height * images.layers);
    cuda::Copy3DParams copy;
    copy.srcArray = images.array;
    // The pitch is in bytes, four per texel, while the extent below is in texels because one side
    // of the copy is an array.
    copy.dstPtr = {texels.data(), images.width * 4, images.width * 4, images.height};
    copy.extent = {images.width, images.height, images.layers};
    copy.kind = cuda::CopyKind::DeviceToHost;
    EXPECT_EQ(cuda::kSuccess, cuda::memcpy3D(copy));
    return texels;
}

class ImageUpload : public GpuTest {
protected:
    void SetUp() override
    {
        useDevices({{"Device0", 7, 5, 1ull << 30}, {"Device1", 7, 5, 1ull << 30}});
        params = makeDepthMapParams(DepthMapParamsInput{});
        pipeline = Holder<FakePipeline>(new FakePipeline);
        // The keys are the image indices the cameras carry, not slot numbers: image 3 becomes
        // layer 0 and image 8 layer 1.
        pipeline->images[3] = makeImage(3, 50, 40);
        pipeline->images[8] = makeImage(8, 30, 30);
        // Window bounds are inclusive: 5..36 is 32 wide and 4..27 is 24 high.
        reference = windowCamera(3, 50, 40, {50, 40, 5, 4, 36, 27});  // 32 x 24
        neighbours.push_back(windowCamera(8, 30, 30, {30, 30, 2, 1, 21, 29})); // 20 x 29
        sink = Holder<RecordingSink>(new RecordingSink);
    }

    // Bit n of mask selects device n. The neighbour pointer and count are taken at each call, so
    // tests may change the fixture's records between uploads.
    HRESULT upload(GpuUploadContext& context, std::uint64_t mask, std::uint8_t scale)
    {
        return uploadImagesToGpu(&context, mask, scale, params, reference, neighbours.data(),
                                 std::uint32_t(neighbours.size()), pipeline.get(), sink.get());
    }

    DepthMapParams params;
    Holder<FakePipeline> pipeline;
    MvsCamera reference;
    std::vector<MvsCamera> neighbours;
    Holder<RecordingSink> sink;
};

TEST_F(ImageUpload, WindowsShareTheLargestLayerAtTheTopLeftOnEveryListedDevice)
{
    GpuUploadContext context;
    // With conversion alone, each texel depends on one source pixel and can be checked without
    // smoothing or scaling its surroundings.
    context.passes = UploadPasses::Conversion;
    ASSERT_EQ(S_OK, upload(context, 0b11, 1));
    EXPECT_EQ((std::vector<int>{int(kGatherImagesStage), int(kUploadImagesStage)}), sink->stages);
    EXPECT_EQ((std::vector<HRESULT>{S_OK, S_OK}), sink->ends);
    ASSERT_EQ(2u, context.devices.size());
    EXPECT_EQ(kValidAlpha, context.validAlpha);

    for (int device = 0; device < 2; ++device) {
        SCOPED_TRACE(device);
        const DeviceImageInfo& info = context.imageInfo[device];
        EXPECT_EQ(2, info.slotCount);
        EXPECT_EQ(32, info.widths[0]);
        EXPECT_EQ(24, info.heights[0]);
        EXPECT_EQ(20, info.widths[1]);
        EXPECT_EQ(29, info.heights[1]);
        EXPECT_EQ(0, info.widths[2]);
        ASSERT_EQ(cuda::kSuccess, cuda::setDevice(device));
        ASSERT_NE(nullptr, context.images[device]);
        const DeviceLayeredArray& images = *context.images[device];
        // The layer takes the larger side on each axis separately: width 32 from the reference and
        // height 29 from the neighbour. Neither window fills it.
        EXPECT_EQ(32u, images.width);
        EXPECT_EQ(29u, images.height);
        EXPECT_EQ(2u, images.layers);
        const std::vector<cuda::Uchar4> texels = readLayers(images);
        for (std::uint32_t layer = 0; layer < 2; ++layer) {
            const MvsCamera& camera = layer == 0 ? reference : neighbours[0];
            const std::uint32_t image = std::uint32_t(camera.imageIndex);
            for (int y = 0; y < 29; ++y)
                for (int x = 0; x < 32; ++x) {
                    // Outside the window the staged slot is transparent black, which converts to
                    // luma 0, chroma 128 and the unusable mark. Stale memory around a smaller
                    // window would fail here.
                    const bool inside = x < camera.windowWidth && y < camera.windowHeight;
                    const cuda::Uchar4 expected = lumaChromaTexel(
                        inside ? sourcePixel(image, camera.window.x0 + x, camera.window.y0 + y)
                               : cuda::Uchar4{0, 0, 0, 0},
                        kValidAlpha);
                    const cuda::Uchar4 got = texels[(std::size_t(layer) * 29 + y) * 32 + x];
                    ASSERT_EQ(0, std::memcmp(&expected, &got, 4)) << layer << " " << x << " " << y;
                }
        }
    }
    // One call releases both devices, whichever is current, and clears the pointers in the
    // context.
    EXPECT_EQ(S_OK, releaseUploadedImagesOnAllDevices(&context));
    EXPECT_EQ(0, liveCount(0));
    EXPECT_EQ(0, liveCount(1));
    EXPECT_EQ(nullptr, context.images[0]);
    EXPECT_EQ(nullptr, context.images[1]);
}

// The context keeps its default passes here, so conversion, smoothing and scaling all run. A
// sampling window reaches 16 pixels each way and fits nowhere in a 32 x 29 layer; in the 77 x 66
// layer it fits for x in 16..60 and y in 16..49.
TEST_F(ImageUpload, EveryPassOnTheDeviceGivesTheHostTexels)
{
    // The fixture's windows, all within reach of the border, and larger ones
    // whose middle the texture-scale kernel takes eight pixels at a time.
    struct Case {
        const char* name;
        int imageWidth, imageHeight;
        ViewWindow referenceWindow, neighbourWindow;
    } cases[] = {
        {"small windows", 0, 0, {}, {}},
        {"large windows", 90, 70, {90, 70, 3, 2, 76, 61}, {90, 70, 9, 4, 85, 69}}, // 74 x 60, 77 x 66
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Width 0 keeps the images and cameras set up by the fixture.
        if (c.imageWidth > 0) {
            pipeline->images[3] = makeImage(3, c.imageWidth, c.imageHeight);
            pipeline->images[8] = makeImage(8, c.imageWidth, c.imageHeight);
            reference = windowCamera(3, c.imageWidth, c.imageHeight, c.referenceWindow);
            neighbours[0] = windowCamera(8, c.imageWidth, c.imageHeight, c.neighbourWindow);
        }
        const int width = int(std::max(reference.windowWidth, neighbours[0].windowWidth));
        const int height = int(std::max(reference.windowHeight, neighbours[0].windowHeight));
        GpuUploadContext context;
        ASSERT_EQ(S_OK, upload(context, 0b11, 1));
        for (int device = 0; device < 2; ++device) {
            SCOPED_TRACE(device);
            ASSERT_EQ(cuda::kSuccess, cuda::setDevice(device));
            const std::vector<cuda::Uchar4> texels = readLayers(*context.images[device]);
            for (std::uint32_t layer = 0; layer < 2; ++layer) {
                // The slot as staged (the window at the top left, transparent
                // elsewhere), converted, smoothed and texture-scaled here.
                const MvsCamera& camera = layer == 0 ? reference : neighbours[0];
                HostImage converted(width, height, {});
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x) {
                        const bool inside = x < camera.windowWidth && y < camera.windowHeight;
                        converted.at(x, y) = lumaChromaTexel(
                            inside ? sourcePixel(std::uint32_t(camera.imageIndex), camera.window.x0 + x,
                                                 camera.window.y0 + y)
                                   : cuda::Uchar4{0, 0, 0, 0},
                            kValidAlpha);
                    }
                // Smoothing reads converted and writes a second image. Done in place, later pixels
                // would average neighbours that were already smoothed.
                HostImage smoothed = converted;
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        smoothed.at(x, y) = smoothedTexel(converted, x, y);
                int scaled = 0;
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x) {
                        // Compared texel by texel and never written back, so each window sees the
                        // smoothed image and not scaled marks.
                        const cuda::Uchar4 expected = textureScaledTexel(smoothed, x, y);
                        const cuda::Uchar4 got = texels[(std::size_t(layer) * height + y) * width + x];
                        ASSERT_EQ(0, std::memcmp(&expected, &got, 4)) << layer << " " << x << " " << y;
                        scaled += got.w != kUnusablePixel;
                    }
                // Keeps the comparison from passing on a layer where nearly everything is unusable
                // and the scaling was hardly exercised.
                EXPECT_GT(scaled, 100);
            }
        }
        EXPECT_EQ(S_OK, releaseUploadedImagesOnAllDevices(&context));
        EXPECT_EQ(0, liveCount(0));
        EXPECT_EQ(0, liveCount(1));
    }
}

TEST_F(ImageUpload, AlphaPlaneIsTheReferenceWindowRowAfterRow)
{
    for (const std::uint8_t scale : {0, 1}) {
        SCOPED_TRACE(int(scale));
        GpuUploadContext context;
        ASSERT_EQ(S_OK, upload(context, 0b1, scale));
        // One byte more than the 32 x 24 plane; it must still be 0xCD after the read.
        std::vector<std::uint8_t> plane(32 * 24 + 1, 0xCD);
        ASSERT_EQ(S_OK, readAlphaPlane(&context, plane.data(), 32, 24));
        EXPECT_EQ(0xCD, plane.back());
        // The bytes are channel 3 of layer 0 (32 x 29 texels), row by row.
        const std::vector<cuda::Uchar4> texels = readLayers(*context.images[0]);
        // The same index serves both sides because the layer is exactly as wide as the reference
        // window. The layer's rows 24 to 28 lie outside the window and are not part of the plane.
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x)
                ASSERT_EQ(texels[std::size_t(y) * 32 + x].w, plane[std::size_t(y) * 32 + x]) << x << " " << y;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x) {
                // The window's offset is added back to find the source pixel. Plane byte 1 belongs
                // to image pixel (6, 4), where 6 + 2 * 4 = 14 is a multiple of 7, so it must be
                // 255. With scaling on, an opaque pixel may also become 255 when its quadrants
                // differ too much.
                const bool transparent = sourcePixel(3, 5 + x, 4 + y).w == 0;
                const std::uint8_t a = plane[std::size_t(y) * 32 + x];
                if (transparent)
                    ASSERT_EQ(255, a) << x << " " << y;
                else if (!scale)
                    ASSERT_EQ(kValidAlpha, a) << x << " " << y;
                else
                    ASSERT_TRUE(a == 255 || (a >= 10 && a <= 48)) << int(a);
            }
        // Bound again for the kernels that follow.
        const cuda::Float4 t = [] {
            // A one-cell kernel samples the centre of texel (0, 0) in layer 0. It writes through a
            // pointer to this local, so the synchronise has to finish before v is returned. The
            // fetch yields 0..1, hence the division by 255 in the check.
            cuda::Float4 v{};
            cuda::launchKernel(cuda::Dim3{1, 1, 1}, cuda::Dim3{1, 1, 1}, cuda::kDefaultStream,
                               [](cuda::Float4* out) {
                                   *out = cuda::tex2DLayered(cuda::TextureRef::Stor01, 0.5f, 0.5f, 0);
                               },
                               &v);
            EXPECT_EQ(cuda::kSuccess, cuda::deviceSynchronize());
            return v;
        }();
        EXPECT_NEAR(plane[0] / 255.0f, t.w, 1e-6f);
        EXPECT_EQ(S_OK, releaseUploadedImagesOnAllDevices(&context));
        EXPECT_EQ(0, liveCount(0));
    }
}

TEST_F(ImageUpload, RefusalsReportReleaseEverythingAndLeaveNothingLive)
{
    struct Case {
        const char* name;
        // The reference takes a slot too, so 20 neighbours ask for 21, one more than there is room
        // for.
        std::uint32_t neighbours;
        std::uint32_t kind;
        bool failAllocation;
        HRESULT expected;
        bool reported;
        bool pendingError = false; // reported by the error check instead
    } cases[] = {
        {"too many slots", 20, kDepthEntryRgba8, false, kGpuError, true},
        {"float images", 1, kDepthEntryRgbaFloat, false, E_NOTIMPL, true},
        {"unknown kind", 1, 4, false, E_INVALIDARG, false},
        {"device allocation", 1, kDepthEntryRgba8, true, kGpuRuntimeFailureBase | cuda::kErrorMemoryAllocation,
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        neighbours.assign(c.neighbours, neighbours[0]);
        pipeline->kind = c.kind;
        // Rebuilt for each case, as the float case replaces the rasters in the pipeline.
        pipeline->images[3] = makeImage(3, 50, 40);
        pipeline->images[8] = makeImage(8, 30, 30);
        if (c.kind == kDepthEntryRgbaFloat)
            for (auto& [index, raster] : pipeline->images) {
                Holder<IRasterImage> floats;
                ASSERT_EQ(S_OK, createRasterImage(floats.put()));
                ASSERT_EQ(S_OK, allocRgbaFloatPixels(floats.get(), raster->getWidth(), raster->getHeight()));
                // Same size as before, so the pixel format is the one thing that differs from an
                // image that uploads.
                raster = floats;
            }
        // A fresh sink, so the report count below belongs to this case alone.
        sink = Holder<RecordingSink>(new RecordingSink);
        GpuUploadContext context;
        ASSERT_EQ(cuda::kSuccess, cuda::setDevice(0));
        if (c.failAllocation)
            cuda::testing::failNext(cuda::testing::FailPoint::Allocation, cuda::kErrorMemoryAllocation);
        EXPECT_EQ(c.expected, upload(context, 0b11, 1));
        // Disarms a failure that the upload may not have reached, so that it cannot hit a later
        // case.
        cuda::testing::clearFailures();
        EXPECT_EQ(c.reported ? 1u : 0u, sink->codes.size());
        if (c.reported && c.pendingError) {
            // For a failed allocation the sink hears the general GPU code, while the caller gets
            // the runtime's own error number combined with the failure base.
            EXPECT_EQ(kGpuError, sink->codes[0]);
            EXPECT_EQ(u"CUDA error : 2 : out of memory.\n", sink->texts[0]);
        } else if (c.reported) {
            EXPECT_EQ(c.expected, sink->codes[0]);
            EXPECT_EQ(u"Error detected when uploading image $componenImageName#3$  to GPU.\n", sink->texts[0]);
        }
        if (c.neighbours == 20) {
            EXPECT_EQ(0, context.imageInfo[0].slotCount); // nothing recorded
        }
        EXPECT_EQ(nullptr, context.images[0]);
        EXPECT_EQ(nullptr, context.images[1]);
        EXPECT_EQ(0, liveCount(0));
        EXPECT_EQ(0, liveCount(1));
        // The last stage must end with the code the caller receives, including the unknown kind,
        // which sends no message.
        EXPECT_EQ(c.expected, sink->ends.back());
    }

    // Nineteen neighbours fill every slot.
    pipeline->kind = kDepthEntryRgba8;
    neighbours.resize(19, neighbours[0]);
    GpuUploadContext context;
    context.passes = UploadPasses::Conversion;
    EXPECT_EQ(S_OK, upload(context, 0b1, 0));
    // 19 neighbours and the reference.
    EXPECT_EQ(20, context.imageInfo[0].slotCount);
    EXPECT_EQ(S_OK, releaseUploadedImagesOnAllDevices(&context));
    EXPECT_EQ(0, liveCount(0));
}

TEST_F(ImageUpload, GatherRefusalsComeBeforeAnyDeviceWork)
{
    {
        // An inner window side above the largest window side + 2.
        params.maxWindowSide = 20;
        GpuUploadContext context;
        EXPECT_EQ(E_FAIL, upload(context, 0b1, 1));
        EXPECT_EQ((std::vector<int>{int(kGatherImagesStage)}), sink->stages);
        EXPECT_EQ(nullptr, context.images[0]);
        // The limit is now exactly 32, so the reference passes on the boundary.
        params.maxWindowSide = 30; // sides 32 and 29 fit
        GpuUploadContext fits;
        fits.passes = UploadPasses::Conversion;
        EXPECT_EQ(S_OK, upload(fits, 0b1, 0));
        EXPECT_EQ(S_OK, releaseUploadedImagesOnAllDevices(&fits));
    }
    {
        // A record whose size does not match its window would be copied past
        // its layer.
        neighbours[0].windowWidth = 40;
        GpuUploadContext context;
        EXPECT_EQ(E_INVALIDARG, upload(context, 0b1, 1));
        neighbours[0].windowWidth = 20;
    }
    {
        // An image the source does not have.
        neighbours[0].imageIndex = 77;
        GpuUploadContext context;
        EXPECT_EQ(E_INVALIDARG, upload(context, 0b1, 1));
        neighbours[0].imageIndex = 8;
    }
    {
        // Cancellation ends the gathering stage as E_ABORT.
        sink->cancelled = true;
        GpuUploadContext context;
        EXPECT_EQ(E_ABORT, upload(context, 0b1, 1));
        EXPECT_EQ(E_ABORT, sink->ends.back());
        EXPECT_EQ(nullptr, context.images[0]);
    }
    EXPECT_EQ(0, liveCount(0));
}

// On a context that never had an upload, reading is an error but releasing succeeds, so cleanup
// code may call release without checking first.
TEST_F(ImageUpload, WithoutImagesTheAlphaPlaneIsRefused)
{
    GpuUploadContext context;
    std::uint8_t byte = 0;
    EXPECT_EQ(E_UNEXPECTED, readAlphaPlane(&context, &byte, 1, 1));
    EXPECT_EQ(S_OK, releaseUploadedImages(&context));
}

} // namespace
} // namespace vm
