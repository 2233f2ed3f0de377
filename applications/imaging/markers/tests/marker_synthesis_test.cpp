/*
 * Checks the parts that make synthetic marker images, from the random generators and the blur up
 * to distorted views, and finally runs the detector on generated samples. Seeds are fixed, so a
 * run can be repeated, but the expected results hold only while the order of draws stays the same.
 * Exact values are compared where a reference sequence exists, and ranges or pixel colours
 * elsewhere. The last test joins both sides: a sampler draws an image with a known code, and the
 * detector may report that code or nothing.
 */
#include "applications/imaging/markers/marker_synthesis.h"

#include "applications/imaging/camera/testing/memory_bitmap_source.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/markers/marker_detector.h"
#include "applications/imaging/markers/tests/marker_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace vm {
namespace {

TEST(MarkerRandom, TwisterAndLehmerReferenceSequences)
{
    std::mt19937 twister(5489);
    const std::uint32_t first[] = {3499211612u, 581869302u, 3890346734u, 3586334585u, 545404204u};
    for (std::uint32_t v : first)
        EXPECT_EQ(twister(), v);
    // Five values are already drawn and 9994 are skipped, so the next one is the 10000th, the
    // value the C++ standard gives for checking mt19937.
    twister.discard(10000 - 6);
    EXPECT_EQ(twister(), 4123659995u);

    LehmerUniform one(1);
    for (int i = 1; i < 10000; ++i)
        one.next();
    EXPECT_EQ(one.next(), 399268537u);
    // Both seeds are 0 modulo 2147483647, and a purely multiplicative generator would stay at 0
    // from there. Starting from 1 makes the first value the multiplier, 48271.
    LehmerUniform zero(0), also(2147483647u);
    EXPECT_EQ(zero.next(), 48271u); // seeded 0 starts from 1
    EXPECT_EQ(also.next(), 48271u);
}

TEST(MarkerRandom, UniformDrawsStayInRangeAndCoverIt)
{
    LehmerUniform random(17);
    struct Range {
        std::uint32_t lo, hi;
    };
    // The ranges cover the edge cases: a single value, the full 32 bits, whose count of 2^32 wraps
    // to 0 in 32 bits, and 1 to 0x7FFFFFFF, which has one value more than a single Lehmer draw can
    // produce.
    for (const Range& r : {Range{0, 511}, Range{17, 511}, Range{257, 131071}, Range{5, 5}, Range{0, 0xFFFFFFFFu},
                           Range{1, 0x7FFFFFFFu}}) {
        std::set<std::uint32_t> seen;
        for (int i = 0; i < 4000; ++i) {
            const std::uint32_t v = random.uniform(r.lo, r.hi);
            ASSERT_GE(v, r.lo);
            ASSERT_LE(v, r.hi);
            seen.insert(v);
        }
        if (r.hi - r.lo == 511) {
            // Only the range 0 to 511 gets here. Its 4000 draws give each value about 7.8 hits on
            // average, so full coverage also depends on the seed 17 and on this range being drawn
            // first.
            EXPECT_EQ(seen.size(), 512u); // every value of a small range comes up
        }
    }
    for (std::int32_t type = 0; type < 4; ++type) {
        std::uint32_t bits = 0, first = 0, last = 0;
        ASSERT_EQ(markerCodeBits(type, &bits), S_OK);
        ASSERT_EQ(markerIdRange(bits, type, &first, &last), S_OK);
        for (int i = 0; i < 200; ++i) {
            std::uint32_t code = 0;
            ASSERT_EQ(randomMarkerCode(type, random, &code), S_OK);
            // A code is four times an id plus low bits from 1 to 3; 71, for example, is 4 * 17 +
            // 3.
            EXPECT_GE(code, 4 * first + 1);
            EXPECT_LE(code, 4 * last + 3);
            if (type == 3) {
                EXPECT_EQ(code & 3u, 1u);
            } else {
                EXPECT_EQ(codeParity(code), 0u);
                // A code has to be its own minimal rotation, so that one ring stands for one
                // number whichever sector is read first.
                EXPECT_EQ(minimalRotation(code, bits), code);
            }
        }
    }
    std::uint32_t code = 0;
    EXPECT_EQ(randomMarkerCode(4, random, &code), E_NOTIMPL);
}

TEST(GaussianBlur, KernelSizesAndImagesNarrowerThanTheKernel)
{
    EXPECT_EQ(gaussianKernelSize(0.5f), 3u);
    EXPECT_EQ(gaussianKernelSize(2.0f), 7u);
    EXPECT_EQ(gaussianKernelSize(2.5f), 9u);
    // Seven taps over images of one to three pixels: every tap reads inside
    // the image, so a flat image stays flat (to the truncation).
    struct Case {
        std::int32_t w, h;
    };
    for (const Case& c : {Case{1, 1}, Case{2, 1}, Case{1, 3}, Case{3, 2}}) {
        // Black guard bytes after the image show any read past its end.
        std::vector<std::uint8_t> image(std::size_t(c.w * c.h) + 64, 0);
        // With normalised Gaussian weights for 2.0 the outermost of seven taps weighs about 0.07,
        // so a single black guard byte would lower a pixel by about 14, far below the accepted
        // 198.
        std::fill(image.begin(), image.begin() + c.w * c.h, 200);
        ASSERT_EQ(gaussianBlur(2.0f, c.w, c.h, image.data()), S_OK);
        for (std::int32_t i = 0; i < c.w * c.h; ++i)
            EXPECT_GE(image[std::size_t(i)], 198) << c.w << "x" << c.h;
    }
    // A step: mirrored before the first pixel, the last one after the end.
    std::vector<std::uint8_t> line = {0, 0, 0, 0, 255, 255, 255, 255};
    ASSERT_EQ(gaussianBlur(0.5f, 8, 1, line.data()), S_OK);
    // Pixel 0 has only black neighbours once the row is mirrored, so nothing of the step may reach
    // it.
    EXPECT_EQ(line[0], 0);
    EXPECT_GE(line[7], 254); // 255 times weights summing to about 1
    EXPECT_LT(line[3], line[4]);
    EXPECT_EQ(gaussianBlur(1.0f, -1, 4, line.data()), E_INVALIDARG);
}

TEST(RandomView, ViewRangesAndTheOutsideOfTheTarget)
{
    Holder<IRandomViewDistorter> distorter;
    ASSERT_EQ(createRandomViewDistorter(distorter.put(), 99), S_OK);
    const std::uint32_t size = 64;
    const std::vector<std::uint8_t> source(size * size, 0);
    std::vector<std::uint8_t> clean(size * size), spoilt(size * size);
    for (int i = 0; i < 30; ++i) {
        Matrix3 m;
        ViewParams view;
        ASSERT_EQ(
            distorter->renderRandomViewWithClean(size, size, source.data(), clean.data(), spoilt.data(), &m, &view),
            S_OK);
        // The tilt is in radians; the upper bound is 80 degrees. For a size of 64 the focal length
        // lies between 6.4 and 25.6.
        EXPECT_GE(view.tilt, 1.7e-5);
        EXPECT_LE(view.tilt, 1.3963);
        EXPECT_GE(view.distance, 2.5);
        EXPECT_LE(view.distance, 20.0);
        EXPECT_GE(view.focal, 0.1 * size);
        EXPECT_LE(view.focal, 0.4 * size);
        // A black source: what maps inside it is black, the rest white.
        for (std::uint32_t j = 0; j < size; ++j)
            for (std::uint32_t k = 0; k < size; ++k) {
                // The matrix maps from the output back to the source and works on pixel centres,
                // hence the half added before and taken off after the division by w.
                const double px = k + 0.5, py = j + 0.5;
                const double w = m.m[6] * px + m.m[7] * py + m.m[8];
                const double sx = (m.m[0] * px + m.m[1] * py + m.m[2]) / w - 0.5;
                const double sy = (m.m[3] * px + m.m[4] * py + m.m[5]) / w - 0.5;
                // Inside means 0.01 to 62.99 and outside means below -1.01 or above 63.01. The
                // band between them can mix black and white and is left unchecked.
                const bool inside = sx > 0.01 && sy > 0.01 && sx < size - 1.01 && sy < size - 1.01;
                const bool outside = sx < -1.01 || sy < -1.01 || sx > size - 0.99 || sy > size - 0.99;
                if (inside) {
                    ASSERT_EQ(clean[j * size + k], 0);
                } else if (outside) {
                    ASSERT_EQ(clean[j * size + k], 255);
                }
            }
    }
}

class CodeSink final : public ComObject<CodeSink, IMarkerDetectionSink> {
public:
    HRESULT onMarkerDetected(const MarkerDetection& d) override
    {
        codes.push_back(d.code);
        return S_OK;
    }
    std::vector<std::int32_t> codes;
};

TEST(SyntheticMarkers, DetectionReadsSamplesAndNeverAnotherCode)
{
    const std::uint32_t size = 384;
    std::vector<std::uint8_t> image(size * size);
    for (std::int32_t type = 0; type < 4; ++type) {
        SyntheticMarkerSampler sampler(type);
        ASSERT_EQ(sampler.initSampler(7 + std::uint32_t(type)), S_OK);
        int read = 0;
        std::uint32_t previous = 0;
        for (int i = 0; i < 24; ++i) {
            SyntheticSample sample{};
            ASSERT_EQ(sampler.nextSample(size, image.data(), &sample), S_OK);
            // Samples 0, 4, 8 and so on may bring a new code; the three after each of them have to
            // repeat it.
            if (i % 4) {
                EXPECT_EQ(sample.code, previous) << "the code holds for four samples";
            }
            previous = sample.code;
            Holder<IWICBitmapSource> source;
            ASSERT_EQ((createObject<IWICBitmapSource, testing::MemoryBitmapSource>(
                          source.put(), GUID_WICPixelFormat8bppGray, size, size, 1u, image)),
                      S_OK);
            Holder<CodeSink> sink;
            // The extra parentheses keep the comma between the template arguments from splitting
            // the macro's arguments.
            ASSERT_EQ((createObject<CodeSink, CodeSink>(sink.put())), S_OK);
            ASSERT_EQ(detectMarkersInSource(source.get(), type, sink.get()), S_OK);
            for (std::int32_t code : sink->codes)
                EXPECT_EQ(code, std::int32_t(sample.code)) << "type " << type << " sample " << i;
            // A sample the detector misses is accepted, as the distortion can be strong, but each
            // type has to be read at least once in 24 samples.
            read += sink->codes.empty() ? 0 : 1;
        }
        EXPECT_GT(read, 0) << "type " << type;
    }
}

} // namespace
} // namespace vm
