/*
 * Runs the feature detector on synthetic photographs and checks what it stores. One helper wraps
 * the pixels in a bitmap source, starts the detection and, on success, gathers the four parallel
 * arrays into one record per feature, so that tests can compare whole detections. An unlimited
 * detection usually serves as the reference for limits, reduction and allocation failures. The
 * remaining tests cover the settings hash, sensitivity clamping, small images and failing sources,
 * including that a failed detection leaves no arrays behind.
 */
#include "applications/alignment/features/feature_detector.h"

#include "applications/alignment/features/testing/synthetic_photo.h"
#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace vm {
namespace {

using testing::photoSource;
using testing::syntheticPhoto;

// The members fill 64 bytes without padding, so two records can be compared with memcmp. x and y
// must stay adjacent because they are copied as one 8-byte element.
struct Feature {
    float x, y;
    std::uint32_t colour;
    float scale;
    std::uint8_t descriptor[48];
};

// Features are filled only when the detection succeeded; the keypoint count is read in either
// case.
struct Detection {
    HRESULT result = E_FAIL;
    std::uint32_t keypoints = 0;
    std::vector<Feature> features;
};

Holder<IFeatureDetector> makeDetector(DetectorSettings settings)
{
    Holder<IFeatureDetector> detector;
    EXPECT_EQ(S_OK, createFeatureDetector(detector.put(), &settings));
    return detector;
}

// The four arrays of the last detection, checked for shape.
std::vector<Feature> readArrays(IFeatureDetector* detector)
{
    // The holders are indexed by kind, not by position, so kind 4 needs a fifth holder and number
    // 3 stays empty.
    Holder<IFeatureArray> arrays[5];
    const std::uint32_t kinds[] = {0, 1, 2, 4};
    const std::uint32_t sizes[] = {8, 4, 4, 48};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(S_OK, detector->getFeatureArray(kinds[i], arrays[kinds[i]].put()));
        // EXPECT_EQ does not stop the test, so this return keeps a missing array from being
        // dereferenced.
        if (!arrays[kinds[i]])
            return {};
        EXPECT_EQ(kinds[i], arrays[kinds[i]]->getKind());
        EXPECT_EQ(sizes[i], arrays[kinds[i]]->getElementSize());
        // Kind 0 is fetched first, so its count is there to compare the other arrays with.
        EXPECT_EQ(arrays[0]->getCount(), arrays[kinds[i]]->getCount());
    }
    std::vector<Feature> out(arrays[0]->getCount());
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Eight bytes fill x and y together.
        std::memcpy(&out[i].x, static_cast<std::uint8_t*>(arrays[0]->getData()) + 8 * i, 8);
        std::memcpy(&out[i].colour, static_cast<std::uint8_t*>(arrays[1]->getData()) + 4 * i, 4);
        std::memcpy(&out[i].scale, static_cast<std::uint8_t*>(arrays[2]->getData()) + 4 * i, 4);
        std::memcpy(out[i].descriptor, static_cast<std::uint8_t*>(arrays[4]->getData()) + 48 * i, 48);
    }
    return out;
}

Detection detect(IFeatureDetector* detector, std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> rgba)
{
    Detection d;
    Holder<IWICBitmapSource> source = photoSource(w, h, std::move(rgba));
    d.result = detector->detectFeatures(source.get());
    d.keypoints = detector->getKeypointCount();
    if (SUCCEEDED(d.result))
        d.features = readArrays(detector);
    return d;
}

// Zero in the first two fields switches off the limits per megapixel and per image. The others are
// downscale 1 and sensitivity 100.
constexpr DetectorSettings kNoLimits{0, 0, 1, 100.0f};

TEST(FeatureDetector, ArraysAreOrderedByScaleInsideTheImageAndSlotsAnswerAsStated)
{
    Holder<IFeatureDetector> detector = makeDetector(kNoLimits);
    const Detection d = detect(detector.get(), 240, 160, syntheticPhoto(240, 160));
    ASSERT_EQ(S_OK, d.result);
    ASSERT_GT(d.features.size(), 50u);
    EXPECT_EQ(d.keypoints, d.features.size());
    for (std::size_t i = 0; i < d.features.size(); ++i) {
        const Feature& f = d.features[i];
        // Scales may be equal but must not grow from one feature to the next; the limits rely on
        // this order to keep the largest.
        if (i > 0) {
            EXPECT_LE(f.scale, d.features[i - 1].scale);
        }
        // Normalised by the larger side (240) around the centre.
        EXPECT_LE(std::fabs(f.x), 0.5f);
        // Both axes are divided by the larger side, so half the height of 160 gives at most 80 /
        // 240, about 0.333, and not 0.5.
        EXPECT_LE(std::fabs(f.y), 80.0f / 240.0f);
        // The photo is opaque, so the top byte of the packed colour must be 255.
        EXPECT_EQ(0xFF000000u, f.colour & 0xFF000000u);
    }
    // 0x17 has bits 0, 1, 2 and 4 set, one for each kind that has an array.
    EXPECT_EQ(0x17u, detector->getFeatureKinds());
    Holder<IFeatureArray> array;
    // Kind 3 is a valid number without an array and gives E_FAIL, while 8 is no valid kind and
    // gives E_INVALIDARG.
    EXPECT_EQ(E_FAIL, detector->getFeatureArray(3, array.put()));
    EXPECT_EQ(E_INVALIDARG, detector->getFeatureArray(8, array.put()));
    EXPECT_EQ(E_POINTER, detector->getFeatureArray(0, nullptr));
    EXPECT_EQ(E_INVALIDARG, detector->detectFeatures(nullptr));
    EXPECT_EQ(E_FAIL, detector->getFeatureArray(0, array.put())) << "a failed call leaves no arrays";
}

TEST(FeatureDetector, LimitsKeepTheLargestScalesAndScaleWithTheFeatureScale)
{
    Holder<IFeatureDetector> all = makeDetector(kNoLimits);
    const Detection full = detect(all.get(), 256, 256, syntheticPhoto(256, 256, 3));
    ASSERT_EQ(S_OK, full.result);
    const std::uint32_t k = std::uint32_t(full.features.size());
    // The largest limit expected below, 196, only bites if there are more keypoints than that;
    // otherwise std::min would lower the expectation to k.
    ASSERT_GT(k, 150u);
    struct Case {
        std::int32_t perMpx, perImage;
        float featureScale;
        std::uint32_t expected;
    };
    // 256 x 256 is 0.065536 megapixels.
    const Case cases[] = {
        {1000, 0, 1.0f, 65},  {1000, 0, 3.0f, 196}, {0, 50, 1.0f, 50},   {0, 50, 3.0f, 150},
        {1000, 30, 1.0f, 30}, {0, 0, 1.0f, k},      {1000000, 0, 1.0f, k}, {0, 40, 0.5f, 20},
    };
    // The limit is cut to an integer only after the feature scale: 1000 x 0.065536 x 3 = 196.6
    // gives 196, where cutting first would give 65 x 3 = 195. With both limits set the smaller one
    // counts, so 1000 per megapixel and 30 per image leave 30.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.perMpx << " " << c.perImage << " " << c.featureScale);
        Holder<IFeatureDetector> detector = makeDetector({c.perMpx, c.perImage, 1, 100.0f});
        ASSERT_EQ(S_OK, detector->setFeatureScale(c.featureScale));
        const Detection d = detect(detector.get(), 256, 256, syntheticPhoto(256, 256, 3));
        ASSERT_EQ(S_OK, d.result);
        EXPECT_EQ(k, d.keypoints) << "the count is taken before the limits";
        ASSERT_EQ(std::min(k, c.expected), d.features.size());
        // A limited detection must equal the head of the full one byte for byte, so limits may
        // only cut the tail and not reorder or change features.
        for (std::size_t i = 0; i < d.features.size(); ++i)
            ASSERT_EQ(0, std::memcmp(&d.features[i], &full.features[i], sizeof(Feature))) << i;
    }
}

TEST(FeatureDetector, PixelCountOfTheMegapixelLimitDoesNotWrap)
{
    // 65536 x 65536 is 2^32 pixels: 4294.97 megapixels.
    const DetectorSettings settings{10, 0, 1, 100.0f};
    // 10 x 4294.967 is cut to 42949. A 32-bit pixel count would wrap to 0 here.
    EXPECT_EQ(42949u, limitFeatureCount(100000, 65536, 65536, settings, 1.0f));
    // The limit is far beyond 32 bits, yet the result must stay at the 100000 features there are.
    EXPECT_EQ(100000u, limitFeatureCount(100000, 0xFFFFFFFFu, 0xFFFFFFFFu, {10000, 0, 1, 1.0f}, 1.0f));
    EXPECT_EQ(7u, limitFeatureCount(7, 1000, 1000, {0, 0, 1, 1.0f}, 1.0f));
    // A negative feature scale yields no features, whereas the NaN scale in the next check leaves
    // the count unlimited.
    EXPECT_EQ(0u, limitFeatureCount(7, 1000, 1000, {0, 5, 1, 1.0f}, -1.0f));
    EXPECT_EQ(7u, limitFeatureCount(7, 1000, 1000, {0, 5, 1, 1.0f}, std::nanf("")));
}

TEST(FeatureDetector, SettingsHashFollowsItsFormulaAndTheDoubleToInt32Rule)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        DetectorSettings settings;
        std::uint32_t hash;
    };
    // The hash is (per image x 32 + downscale) xor (sensitivity in thousandths x 7), in wrapping
    // 32-bit arithmetic. Sensitivity 55.5 becomes 55500 and -5 becomes -5000, which is 0xFFFFEC78.
    // NaN and values outside int32 become 0x80000000.
    const Case cases[] = {
        {{10000, 40000, 1, 100.0f}, ((40000u << 5) + 1u) ^ (100000u * 7u)},
        {{1, 40000, 1, 100.0f}, ((40000u << 5) + 1u) ^ (100000u * 7u)}, // per megapixel is not part of it
        {{10000, 40000, 0, 100.0f}, ((40000u << 5) + 1u) ^ (100000u * 7u)}, // 0 is stored as 1
        {{10000, 300, 2, 55.5f}, ((300u << 5) + 2u) ^ (55500u * 7u)},
        {{10000, -1, 1, 100.0f}, ((0xFFFFFFFFu << 5) + 1u) ^ (100000u * 7u)},
        {{10000, 40000, 1, nan}, ((40000u << 5) + 1u) ^ (0x80000000u * 7u)},
        {{10000, 40000, 1, 1e30f}, ((40000u << 5) + 1u) ^ (0x80000000u * 7u)},
        {{10000, 40000, 1, -1e30f}, ((40000u << 5) + 1u) ^ (0x80000000u * 7u)},
        {{10000, 40000, 1, -5.0f}, ((40000u << 5) + 1u) ^ (0xFFFFEC78u * 7u)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings.sensitivity);
        EXPECT_EQ(c.hash, detectorSettingsHash(c.settings));
        Holder<IFeatureDetector> detector = makeDetector(c.settings);
        // The free function and the detector must agree, also for downscale 0, which the detector
        // stores as 1.
        EXPECT_EQ(c.hash, detector->getSettingsHash());
        EXPECT_EQ(c.settings.downscale == 0 ? 1 : c.settings.downscale, detector->getDetectorSettings()->downscale);
    }
    Holder<IFeatureDetector> out;
    EXPECT_EQ(E_POINTER, createFeatureDetector(out.put(), nullptr));
    EXPECT_EQ(E_POINTER, createFeatureDetector(nullptr, &kNoLimits));
}

TEST(FeatureDetector, SensitivityOutsideTheDetectorRangeIsClampedAndNonFiniteKeepsTheDefault)
{
    const auto count = [](float sensitivity) {
        Holder<IFeatureDetector> detector = makeDetector({0, 0, 1, sensitivity});
        const Detection d = detect(detector.get(), 200, 200, syntheticPhoto(200, 200, 5));
        EXPECT_EQ(S_OK, d.result);
        return d.keypoints;
    };
    const std::uint32_t at10 = count(10.0f), at200 = count(200.0f), at10240 = count(10240.0f);
    // The counts must differ at these settings, or the equalities below would hold without any
    // clamping.
    ASSERT_NE(at10, at200);
    ASSERT_NE(at10240, at200);
    EXPECT_EQ(at10, count(5.0f));
    EXPECT_EQ(at10, count(-3.0f));
    // A huge finite value is clamped to the top of the range, but infinity is not: like NaN it
    // gives the count of sensitivity 200.
    EXPECT_EQ(at10240, count(1e9f));
    EXPECT_EQ(at200, count(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(at200, count(std::numeric_limits<float>::infinity()));
}

TEST(FeatureDetector, KeypointThatCannotBeStoredFailsTheDetectionInsteadOfTruncatingIt)
{
    const auto photo = syntheticPhoto(96, 96, 9);
    Holder<IFeatureDetector> reference = makeDetector(kNoLimits);
    const Detection full = detect(reference.get(), 96, 96, photo);
    ASSERT_EQ(S_OK, full.result);
    ASSERT_GT(full.features.size(), 5u);
    int failures = 0;
    bool succeeded = false;
    // Each round uses a fresh detector and moves the forced failure further on, until a detection
    // runs through. The bound of 20000 only keeps the loop finite.
    for (int n = 0; n < 20000 && !succeeded; ++n) {
        Holder<IFeatureDetector> detector = makeDetector(kNoLimits);
        Holder<IWICBitmapSource> source = photoSource(96, 96, photo);
        HRESULT hr;
        {
            // The failure is confined to the detection itself, so reading the arrays and reporting
            // can allocate.
            testing::FailAllocations fail(n);
            hr = detector->detectFeatures(source.get());
        }
        if (SUCCEEDED(hr)) { // only once no allocation of the detection failed any more.
            // A success with fewer features than the reference would mean that a failed allocation
            // had been swallowed.
            ASSERT_EQ(full.features.size(), readArrays(detector.get()).size()) << "failure at " << n;
            succeeded = true;
        } else {
            ++failures;
            EXPECT_EQ(E_OUTOFMEMORY, hr) << n;
            for (std::uint32_t kind : {0u, 1u, 2u, 4u}) {
                Holder<IFeatureArray> array;
                EXPECT_EQ(E_FAIL, detector->getFeatureArray(kind, array.put())) << n;
            }
        }
    }
    EXPECT_TRUE(succeeded);
    // Without at least one failure the loop would have shown nothing about running out of memory.
    EXPECT_GT(failures, 0);
}

// The numpy-free reference of the 2 x 2 reduction: means with ties to even.
std::vector<std::uint8_t> boxReduced(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h)
{
    // Integer halving drops an odd last column and row: 401 x 303 becomes 200 x 151.
    const std::uint32_t ow = w / 2, oh = h / 2;
    std::vector<std::uint8_t> out(std::size_t(ow) * oh * 4);
    for (std::uint32_t y = 0; y < oh; ++y)
        for (std::uint32_t x = 0; x < ow; ++x)
            for (int c = 0; c < 4; ++c) {
                std::uint32_t sum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        sum += rgba[((std::size_t(2 * y + dy)) * w + 2 * x + dx) * 4 + c];
                // A sum of 510 gives 127 remainder 2, a tie on an odd quotient, so 128; a sum of
                // 506 gives 126 remainder 2 and stays 126.
                std::uint32_t q = sum / 4;
                const std::uint32_t r = sum % 4;
                if (r > 2 || (r == 2 && (q & 1)))
                    ++q;
                out[(std::size_t(y) * ow + x) * 4 + c] = std::uint8_t(q);
            }
    return out;
}

TEST(FeatureDetector, DownscaleDetectsOnTheBoxReducedImage)
{
    // Odd sizes: the last column and row of the source fall away.
    const std::uint32_t w = 401, h = 303;
    const auto photo = syntheticPhoto(w, h, 4);
    Holder<IFeatureDetector> reduced = makeDetector({0, 0, 2, 100.0f});
    const Detection a = detect(reduced.get(), w, h, photo);
    Holder<IFeatureDetector> plain = makeDetector(kNoLimits);
    const Detection b = detect(plain.get(), w / 2, h / 2, boxReduced(photo, w, h));
    ASSERT_EQ(S_OK, a.result);
    ASSERT_EQ(S_OK, b.result);
    ASSERT_GT(a.features.size(), 20u);
    ASSERT_EQ(a.features.size(), b.features.size());
    for (std::size_t i = 0; i < a.features.size(); ++i) {
        // Exact equality means the positions are normalised by the reduced size, 200 x 151, and
        // not by the source size.
        EXPECT_EQ(a.features[i].x, b.features[i].x);
        EXPECT_EQ(a.features[i].y, b.features[i].y);
        EXPECT_EQ(a.features[i].scale, b.features[i].scale);
        ASSERT_EQ(0, std::memcmp(a.features[i].descriptor, b.features[i].descriptor, 48)) << i;
    }
}

TEST(FeatureDetector, ImagesOf31PixelsOrLessGiveEmptyArrays)
{
    struct Case {
        std::uint32_t w, h;
        std::int32_t downscale;
        bool empty;
    };
    // The size after reduction decides: 63 / 2 = 31 is too small, 64 / 2 = 32 is enough, and 200 /
    // 7 = 28 is too small again. A downscale of -1 also succeeds with empty arrays.
    const Case cases[] = {
        {31, 200, 1, true}, {200, 31, 1, true}, {1, 1, 1, true}, {63, 200, 2, true}, {200, 200, 7, true},
        {64, 64, 2, false}, {32, 32, 1, false}, {200, 200, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " / " << c.downscale);
        Holder<IFeatureDetector> detector = makeDetector({0, 0, c.downscale, 100.0f});
        const Detection d = detect(detector.get(), c.w, c.h, syntheticPhoto(c.w, c.h, 2));
        ASSERT_EQ(S_OK, d.result);
        // For the larger sizes only success is required, since a 32 x 32 image need not contain
        // any keypoint.
        if (c.empty) {
            EXPECT_EQ(0u, d.features.size());
            EXPECT_EQ(0u, d.keypoints);
        }
    }
}

TEST(FeatureDetector, SourceFailuresAreReturned)
{
    Holder<IFeatureDetector> detector = makeDetector(kNoLimits);
    // The holder has the concrete type, not the interface, because the test sets failRequest on
    // the source.
    Holder<testing::MemoryBitmapSource> source;
    ASSERT_EQ(S_OK, (createObject<testing::MemoryBitmapSource, testing::MemoryBitmapSource>(
                        source.put(), GUID_WICPixelFormat32bppRGBA, 64u, 64u, 4u, syntheticPhoto(64, 64))));
    source->failRequest = 10;
    // The source's own error code must come through, and no array may remain from the rows read
    // before it.
    EXPECT_EQ(E_FAIL, detector->detectFeatures(source.get()));
    Holder<IFeatureArray> array;
    EXPECT_EQ(E_FAIL, detector->getFeatureArray(0, array.put()));
    // The same detector works again afterwards.
    source->failRequest = -1;
    EXPECT_EQ(S_OK, detector->detectFeatures(source.get()));
    EXPECT_EQ(S_OK, detector->getFeatureArray(0, array.put()));
}

} // namespace
} // namespace vm
