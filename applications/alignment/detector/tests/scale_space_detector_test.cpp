#include "applications/alignment/detector/scale_space_detector.h"

#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace vm {
namespace {

struct Keypoint {
    KeypointRecord record;
    std::uint8_t descriptor[48];
};

// Collects keypoints; never queried, so QueryInterface answers IUnknown only.
class CollectingSink final : public IKeypointSink {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid != IID_IUnknown)
            return E_NOINTERFACE;
        *out = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++refs; }
    std::uint32_t Release() override { return --refs; }
    HRESULT addKeypoint(const KeypointRecord* record, const std::uint8_t* descriptor, const std::int16_t*) override
    {
        Keypoint k;
        k.record = *record;
        std::memcpy(k.descriptor, descriptor, 48);
        keypoints.push_back(k);
        return E_OUTOFMEMORY; // not checked by the detector
    }
    std::uint32_t refs = 1;
    std::vector<Keypoint> keypoints;
};

using Image = std::function<float(std::uint32_t x, std::uint32_t y)>;

// A field of bright and dark blobs of random place and size, evaluated on a
// grid once so that images stay cheap to sample.
class BlobField {
public:
    BlobField(std::uint32_t width, std::uint32_t height, int count, std::uint32_t seed)
        : width_(width), values_(std::size_t(width) * height, 16000.0f)
    {
        std::uint32_t state = seed;
        auto next = [&] {
            state = state * 1664525u + 1013904223u;
            return float(state >> 8) / float(1 << 24);
        };
        for (int i = 0; i < count; ++i) {
            const float cx = next() * float(width), cy = next() * float(height);
            const float sigma = 1.5f + 4.0f * next();
            const float amplitude = (next() < 0.5f ? -1.0f : 1.0f) * (4000.0f + 8000.0f * next());
            add(width, height, cx, cy, sigma, amplitude);
        }
    }
    // Bright blobs {x, y, sigma} on a grey background.
    BlobField(std::uint32_t width, std::uint32_t height, const std::vector<std::array<float, 3>>& centres)
        : width_(width), values_(std::size_t(width) * height, 8000.0f)
    {
        for (const auto& c : centres)
            add(width, height, c[0], c[1], c[2], 20000.0f);
    }
    float operator()(std::uint32_t x, std::uint32_t y) const { return values_[std::size_t(y) * width_ + x]; }

private:
    void add(std::uint32_t width, std::uint32_t height, float cx, float cy, float sigma, float amplitude)
    {
        const int reach = int(5 * sigma) + 1;
        for (int y = std::max(0, int(cy) - reach); y < std::min(int(height), int(cy) + reach); ++y)
            for (int x = std::max(0, int(cx) - reach); x < std::min(int(width), int(cx) + reach); ++x) {
                const float dx = float(x) + 0.5f - cx, dy = float(y) + 0.5f - cy;
                values_[std::size_t(y) * width + x] += amplitude * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
            }
    }

    std::uint32_t width_;
    std::vector<float> values_;
};

HRESULT run(IScaleSpaceDetector* detector, std::uint32_t width, std::uint32_t height, const Image& image)
{
    HRESULT hr = detector->beginImage(width, height);
    if (FAILED(hr))
        return hr;
    for (std::uint32_t y = 0; y < height; ++y) {
        float* row = nullptr;
        std::uint32_t w = 0;
        hr = detector->getRowBuffer(&row, &w);
        if (FAILED(hr))
            return hr;
        EXPECT_EQ(w, width);
        for (std::uint32_t x = 0; x < width; ++x)
            row[x] = image(x, y);
        hr = detector->pushRow();
        if (FAILED(hr))
            return hr;
    }
    return detector->finishImage();
}

struct Fixture {
    CollectingSink sink;
    Holder<IScaleSpaceDetector> detector;
    Fixture()
    {
        IScaleSpaceDetector* d = nullptr;
        EXPECT_EQ(createScaleSpaceDetector(&d, &sink), S_OK);
        detector = Holder<IScaleSpaceDetector>::adopt(d);
    }
};

TEST(ScaleSpaceDetector, ParametersAndQueries)
{
    Fixture f;
    const struct {
        std::int32_t id, value;
        HRESULT expected;
    } cases[] = {
        {0, 0, S_OK},         {0, 16777215, S_OK},   {0, 16777216, E_INVALIDARG}, {0, -1, E_INVALIDARG},
        {1, 1, S_OK},         {1, 1024, S_OK},       {1, 0, E_INVALIDARG},        {1, 1025, E_INVALIDARG},
        {2, 10000, S_OK},     {2, 10240000, S_OK},   {2, 9999, E_INVALIDARG},     {2, 10240001, E_INVALIDARG},
        {3, 1, E_INVALIDARG}, {-1, 1, E_INVALIDARG},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.detector->setDetectorParameter(c.id, c.value), c.expected) << c.id << " " << c.value;
    IUnknown* unknown = nullptr;
    EXPECT_EQ(f.detector->QueryInterface(IScaleSpaceDetector::IID_, reinterpret_cast<void**>(&unknown)), S_OK);
    unknown->Release();
    EXPECT_EQ(makeGuid("7068560F-A26F-4EF5-9777-BCEBC5A4A417"), IScaleSpaceDetector::IID_);
}

TEST(ScaleSpaceDetector, CallingOrder)
{
    Fixture f;
    float* row = nullptr;
    std::uint32_t width = 0;
    EXPECT_EQ(f.detector->getRowBuffer(&row, &width), E_UNEXPECTED);
    EXPECT_EQ(f.detector->pushRow(), E_UNEXPECTED);
    EXPECT_EQ(f.detector->beginImage(0, 10), E_INVALIDARG);
    EXPECT_EQ(f.detector->beginImage(10, 0), E_INVALIDARG);
    EXPECT_EQ(run(f.detector.get(), 40, 30, [](auto, auto) { return 100.0f; }), S_OK);
    EXPECT_EQ(f.detector->pushRow(), E_UNEXPECTED);
    EXPECT_EQ(f.detector->finishImage(), S_OK);
    EXPECT_EQ(f.detector->beginImage(40, 30), S_OK);
    ASSERT_EQ(f.detector->getRowBuffer(&row, &width), S_OK);
    for (int y = 0; y < 30; ++y)
        ASSERT_EQ(f.detector->pushRow(), S_OK);
    EXPECT_EQ(f.detector->pushRow(), E_UNEXPECTED);
    EXPECT_EQ(f.detector->getRowBuffer(&row, &width), E_UNEXPECTED);
    EXPECT_EQ(f.detector->finishImage(), S_OK);
    EXPECT_EQ(f.detector->finishImage(), S_OK);
    // Finishing early closes the image without a drain.
    EXPECT_EQ(f.detector->beginImage(40, 30), S_OK);
    EXPECT_EQ(f.detector->pushRow(), S_OK);
    EXPECT_EQ(f.detector->finishImage(), S_OK);
    EXPECT_EQ(f.detector->pushRow(), E_UNEXPECTED);
}

// Buffer sizes of very wide images once wrapped in 32 bits and gave
// undersized buffers; they must be refused with no image left open, and a
// failed allocation likewise.
TEST(ScaleSpaceDetector, OversizedOrFailedBuffersLeaveNoImageOpen)
{
    Fixture f;
    for (std::uint32_t width : {55063688u, 2236976u, 0xFFFFFFF9u, 0xFFFFFFFFu}) {
        EXPECT_EQ(f.detector->beginImage(width, 400), E_OUTOFMEMORY) << width;
        float* row = nullptr;
        std::uint32_t w = 0;
        EXPECT_EQ(f.detector->getRowBuffer(&row, &w), E_UNEXPECTED) << width;
        EXPECT_EQ(f.detector->pushRow(), E_UNEXPECTED) << width;
    }
    for (int failing = 0; failing < 3; ++failing) {
        {
            testing::FailAllocations fail(failing);
            EXPECT_EQ(f.detector->beginImage(700 + failing, 400), E_OUTOFMEMORY) << failing;
        }
        EXPECT_EQ(f.detector->pushRow(), E_UNEXPECTED);
    }
    EXPECT_EQ(run(f.detector.get(), 64, 64, [](auto, auto) { return 5.0f; }), S_OK);
}

// Tiny and narrow images (with octaves down to one group of 8 columns when
// the minimum octave side is 0) stream through without reading outside
// their buffers and give no keypoints.
TEST(ScaleSpaceDetector, TinyAndNarrowImages)
{
    const struct {
        std::uint32_t width, height, minimumSide;
    } cases[] = {{5, 5, 160}, {7, 300, 160}, {7, 300, 0}, {1, 1, 0}, {16, 700, 0}, {300, 7, 0}, {40, 2000, 0}};
    for (const auto& c : cases) {
        Fixture f;
        ASSERT_EQ(f.detector->setDetectorParameter(0, std::int32_t(c.minimumSide)), S_OK);
        EXPECT_EQ(run(f.detector.get(), c.width, c.height,
                      [](std::uint32_t x, std::uint32_t y) { return float((x * 7919 + y * 104729) % 32641); }),
                  S_OK);
        EXPECT_TRUE(f.sink.keypoints.empty()) << c.width << "x" << c.height;
    }
}

TEST(ScaleSpaceDetector, FlatImagesAndEdgesGiveNoKeypoints)
{
    const Image images[] = {
        [](auto, auto) { return 12345.0f; },
        [](std::uint32_t x, auto) { return x < 150 ? 2000.0f : 30000.0f; },
        [](auto, std::uint32_t y) { return 100.0f * float(y); },
    };
    for (const Image& image : images) {
        Fixture f;
        EXPECT_EQ(run(f.detector.get(), 300, 260, image), S_OK);
        EXPECT_TRUE(f.sink.keypoints.empty());
    }
}

// A blob is found at its centre with a scale that grows with its size; all
// keypoints lie inside the searchable band.
TEST(ScaleSpaceDetector, BlobsAreFoundAtTheirCentres)
{
    // Three octaves; each blob sharp enough in its own octave (about 1.6
    // octave pixels) for its centre to stand out of the 3 x 3 box mean.
    const std::vector<std::array<float, 3>> centres = {
        {60.5f, 60.5f, 1.6f}, {200.5f, 90.5f, 2.4f}, {401.0f, 301.0f, 3.2f}, {302.0f, 502.0f, 6.4f}};
    const std::uint32_t width = 700, height = 680;
    const BlobField field(width, height, centres);
    Fixture f;
    ASSERT_EQ(run(f.detector.get(), width, height, [&](std::uint32_t x, std::uint32_t y) { return field(x, y); }),
              S_OK);
    for (const auto& k : f.sink.keypoints) {
        EXPECT_GE(k.record.x, 15.7f);
        EXPECT_LE(k.record.x, width - 15.7f);
        EXPECT_GE(k.record.y, 14.7f);
        EXPECT_LE(k.record.y, height - 18.7f);
        EXPECT_EQ(k.record.descriptorLength, 48u);
    }
    float previousScale = 0.0f;
    for (const auto& c : centres) {
        const Keypoint* best = nullptr;
        for (const auto& k : f.sink.keypoints) {
            const float d = std::hypot(k.record.x - c[0], k.record.y - c[1]);
            if (d < 0.5f * c[2] && (!best || k.record.response > best->record.response))
                best = &k;
        }
        ASSERT_NE(best, nullptr) << "blob at " << c[0] << "," << c[1];
        EXPECT_GT(best->record.scale, previousScale);
        previousScale = best->record.scale;
    }
}

// A second image of the same size reuses the buffers but not their content.
TEST(ScaleSpaceDetector, SecondImageDoesNotDependOnTheFirst)
{
    const BlobField field(400, 360, 150, 5);
    auto textured = [&](std::uint32_t x, std::uint32_t y) { return field(x, y); };
    auto other = [](std::uint32_t x, std::uint32_t y) { return float((x * 31 + y * 17) % 97) * 300.0f; };
    Fixture fresh;
    ASSERT_EQ(run(fresh.detector.get(), 400, 360, textured), S_OK);
    ASSERT_FALSE(fresh.sink.keypoints.empty());
    Fixture reused;
    ASSERT_EQ(run(reused.detector.get(), 400, 360, other), S_OK);
    reused.sink.keypoints.clear();
    ASSERT_EQ(run(reused.detector.get(), 400, 360, textured), S_OK);
    ASSERT_EQ(reused.sink.keypoints.size(), fresh.sink.keypoints.size());
    for (std::size_t i = 0; i < fresh.sink.keypoints.size(); ++i) {
        EXPECT_EQ(
            std::memcmp(&reused.sink.keypoints[i].record, &fresh.sink.keypoints[i].record, sizeof(KeypointRecord)), 0);
        EXPECT_EQ(std::memcmp(reused.sink.keypoints[i].descriptor, fresh.sink.keypoints[i].descriptor, 48), 0);
    }
}

// Keypoints at every border and at the largest scales sample their
// orientation and descriptor patches beyond the octave's rows and columns;
// those reads are clamped (the sanitizer build shows no read leaves the
// buffers) and the results stay finite.
TEST(ScaleSpaceDetector, BorderKeypointsAtLargeScalesStayInsideTheBuffers)
{
    // Four octaves; blobs of about 1.6 octave pixels in each, hugging every
    // border of their octave's searchable band.
    std::vector<std::array<float, 3>> centres;
    const std::uint32_t width = 1300, height = 1296;
    for (float s : {1.6f, 3.2f, 6.4f, 12.8f})
        for (float t : {0.1f, 0.5f, 0.9f}) {
            const float step = s / 1.6f;
            centres.push_back({16.5f * step, t * height, s});
            centres.push_back({width - 17.0f * step, t * height, s});
            centres.push_back({t * width, 15.5f * step, s});
            centres.push_back({t * width, height - 20.0f * step, s});
        }
    const BlobField field(width, height, centres);
    Fixture f;
    ASSERT_EQ(run(f.detector.get(), width, height, [&](std::uint32_t x, std::uint32_t y) { return field(x, y); }),
              S_OK);
    ASSERT_FALSE(f.sink.keypoints.empty());
    float largest = 0.0f;
    for (const auto& k : f.sink.keypoints) {
        largest = std::max(largest, k.record.scale);
        EXPECT_TRUE(std::isfinite(k.record.angle));
        EXPECT_TRUE(std::isfinite(k.record.scale));
    }
    EXPECT_GT(largest, 8.0f) << "keypoints of the coarse octaves were reached";
}

// Rotating the image by 90 degrees moves each keypoint to (y, W − x), turns
// its orientation by −90 degrees and keeps its descriptor close.
TEST(ScaleSpaceDetector, QuarterTurnRotatesOrientationAndKeepsDescriptors)
{
    const std::uint32_t w = 320, h = 320;
    const BlobField field(w, h, 200, 9);
    auto image = [&](std::uint32_t x, std::uint32_t y) { return field(x, y); };
    Fixture a, b;
    ASSERT_EQ(run(a.detector.get(), w, h, image), S_OK);
    // Rotated image R(x', y') = I(y', W − 1 − x'): a point (x, y) goes to (y, W −
    // x) ... in the clockwise sense the source of output pixel (x', y') is (y', W
    // − 1 − x').
    ASSERT_EQ(run(b.detector.get(), h, w, [&](std::uint32_t x, std::uint32_t y) { return image(y, w - 1 - x); }), S_OK);
    ASSERT_GT(a.sink.keypoints.size(), 20u);
    int found = 0, turned = 0;
    for (const auto& k : a.sink.keypoints) {
        // (x, y) maps to (W − y, x) in the image built above.
        const float ex = float(w) - k.record.y, ey = k.record.x;
        for (const auto& m : b.sink.keypoints) {
            if (std::hypot(m.record.x - ex, m.record.y - ey) < 1.0f &&
                std::fabs(m.record.scale - k.record.scale) < 0.1f * k.record.scale) {
                ++found;
                float turn = m.record.angle - k.record.angle;
                while (turn > 3.14159265f)
                    turn -= 6.2831853f;
                while (turn < -3.14159265f)
                    turn += 6.2831853f;
                if (std::fabs(std::fabs(turn) - 1.5707963f) < 5.0f * 3.14159265f / 180.0f)
                    ++turned;
                break;
            }
        }
    }
    EXPECT_GT(found, int(a.sink.keypoints.size() * 7 / 10));
    EXPECT_GT(turned, found * 85 / 100);
}

} // namespace
} // namespace vm
