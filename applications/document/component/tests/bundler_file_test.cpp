#include "applications/document/component/bundler_file.h"

#include "applications/document/component/alignment_component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

BundlerText textOf(const std::string& s) { return BundlerText(s.data(), s.size()); }

TEST(BundlerFile, HeaderVariants)
{
    const struct {
        const char* text;
        HRESULT result;
        BundlerVariant variant;
    } cases[] = {
        {"# Bundle file v0.3\n1 0\n", S_OK, BundlerVariant::Bundle},
        {"# Veldmark Bundle v0.3 export\r\n", S_OK, BundlerVariant::Veldmark},
        {"zerim 1.0", S_OK, BundlerVariant::Zerim},
        {"# Bundle file v0.2\n", E_NOTIMPL, BundlerVariant::Bundle},
        {"", E_NOTIMPL, BundlerVariant::Bundle},
    };
    for (const auto& c : cases) {
        const std::string s = c.text;
        BundlerText text = textOf(s);
        BundlerVariant variant = BundlerVariant::Zerim;
        EXPECT_EQ(text.readHeader(&variant), c.result) << c.text;
        if (c.result == S_OK) {
            EXPECT_EQ(variant, c.variant) << c.text;
        }
    }
    // A header line that does not end within 511 bytes.
    const std::string longLine = "# Bundle file v0.3" + std::string(600, 'x') + "\n";
    BundlerText text = textOf(longLine);
    BundlerVariant variant{};
    EXPECT_EQ(text.readHeader(&variant), E_UNEXPECTED);
}

TEST(BundlerFile, CountsAreCheckedAgainstTheBytesLeft)
{
    const struct {
        std::string text;
        HRESULT result;
    } cases[] = {
        // One camera of 15 one-digit tokens and one point of 7.
        {"1 1\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0 0 0 0 0", S_OK},
        {"2000000000 2000000000\n0 0 0\n", E_UNEXPECTED},
        {"2000000000 0\n", E_UNEXPECTED},
        {"0 2000000000\n", E_UNEXPECTED},
        {"-1 0\n", E_UNEXPECTED},
        {"0 -5\n", E_UNEXPECTED},
        {"3", E_UNEXPECTED},
    };
    for (const auto& c : cases) {
        BundlerText text = textOf(c.text);
        std::int32_t cameras = 0, points = 0;
        EXPECT_EQ(readBundlerCounts(text, &cameras, &points), c.result) << c.text;
    }
}

TEST(BundlerFile, OverlongTokensAndTheEndOfTheDataFail)
{
    const std::string longToken = std::string(128, '1') + " 2";
    BundlerText text = textOf(longToken);
    std::int32_t value = 0;
    EXPECT_EQ(text.readInt(&value), E_UNEXPECTED);
    const std::string words = "abc  7";
    BundlerText other = textOf(words);
    double number = 1;
    EXPECT_EQ(other.readDouble(&number), S_OK);
    EXPECT_EQ(number, 0.0); // no number reads as 0
    EXPECT_EQ(other.readInt(&value), S_OK);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(other.readInt(&value), E_UNEXPECTED);
}

TEST(BundlerFile, ImageNames)
{
    EXPECT_EQ(bundlerImageName(0, 3, u"jpg"), u"00003.jpg");
    EXPECT_EQ(bundlerImageName(1, 12, u"png"), u"12.png");
    EXPECT_EQ(bundlerImageName(2, 0, u"jpg"), u"00001.jpg");
    EXPECT_EQ(bundlerImageName(3, 9, u"JPG"), u"10.JPG");
    EXPECT_EQ(zerimImageName(u"/data/bundle_0007.out", 3), u"undistorted_0007_0003.jpg");
    EXPECT_EQ(zerimImageName(u"/data/bundle.out", 3), u"undistorted_0000_0003.jpg");
    EXPECT_EQ(zerimImageName(u"/data/my_set/bundle", 1), u"undistorted_0000_0001.jpg");
    EXPECT_EQ(zerimImageName(u"/data/b_.out", 1), u"undistorted_0000_0001.jpg");
    EXPECT_EQ(zerimImageName(u"/data/b_12x.out", 2), u"undistorted_0012_0002.jpg");
    EXPECT_EQ(zerimImageName(u"/data/b_" + std::u16string(64, u'5') + u".out", 2), u"undistorted_0000_0002.jpg");
}

// Three cameras, the middle one not registered (focal 0), one image each;
// the third image is smaller than the first.
const char kThreeCameras[] = "800 0.1 -0.05\n"
                             "1 0 0\n0 1 0\n0 0 1\n"
                             "1 2 3\n"
                             "0 0 0\n"
                             "1 0 0\n0 1 0\n0 0 1\n"
                             "0 0 0\n"
                             "320 0 0\n"
                             "0 1 0\n1 0 0\n0 0 -1\n"
                             "4 5 6\n";

struct ThreeCameras : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(createBundlerInputRecordTable(table.put()), S_OK);
        images = {{10, 2000}, {11, 1000}, {12, 640}};
        BundlerText text = textOf(cameraText);
        ASSERT_EQ(readBundlerCameras(text, BundlerVariant::Bundle, 3, images, table.get(), cameras), S_OK);
    }
    std::string cameraText = kThreeCameras;
    Holder<IInputRecordTable> table;
    std::vector<BundlerImage> images;
    BundlerCameras cameras;
};

TEST_F(ThreeCameras, AnUnregisteredCameraIsLeftOutWithoutFailing)
{
    ASSERT_EQ(cameras.records.size(), 2u);
    EXPECT_EQ(cameras.map, (std::vector<std::int32_t>{0, -1, 1}));
    EXPECT_EQ(cameras.images, (std::vector<std::uint32_t>{0, 2}));
    EXPECT_EQ(table->getEntryCount(), 2u);
    const CameraRecord& first = cameras.records[0];
    EXPECT_DOUBLE_EQ(first.intrinsics.focal, 800.0 / 2000);
    EXPECT_EQ(first.intrinsics.aspect, 1.0);
    EXPECT_EQ(first.inputIndex, 10u);
    const double flipped[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(first.rotation.m[i], flipped[i]) << i;
    EXPECT_EQ(first.translation.x, 1);
    EXPECT_EQ(first.translation.y, -2);
    EXPECT_EQ(first.translation.z, -3);
    const CameraRecord& second = cameras.records[1];
    EXPECT_DOUBLE_EQ(second.intrinsics.focal, 0.5);
    EXPECT_EQ(second.inputIndex, 12u);
    EXPECT_EQ(second.translation.z, -6);
    EXPECT_EQ(table->getRecord()[0], 1);
}

TEST_F(ThreeCameras, ARegisteredCameraWithoutAnImageFails)
{
    BundlerText text = textOf(cameraText);
    const std::vector<BundlerImage> one = {{10, 2000}};
    BundlerCameras out;
    EXPECT_EQ(readBundlerCameras(text, BundlerVariant::Bundle, 3, one, table.get(), out), E_FAIL);
}

TEST_F(ThreeCameras, ViewsAreCheckedAndNormalisedByTheirOwnImage)
{
    const struct {
        const char* text;
        HRESULT result;
    } refused[] = {
        {"0 0 0 255 0 0 1 -1 0 1 1\n", E_UNEXPECTED}, {"0 0 0 255 0 0 1 3 0 1 1\n", E_UNEXPECTED},
        {"0 0 0 255 0 0 1 99 0 1 1\n", E_UNEXPECTED}, {"0 0 0 255 0 0 20000 0 0 1 1\n", E_UNEXPECTED},
        {"0 0 0 255 0 0 -1\n", E_UNEXPECTED},         {"0 0 0 255 0 0 2 0 0 1 1\n", E_UNEXPECTED}, // truncated
    };
    for (const auto& c : refused) {
        const std::string s = c.text;
        BundlerText text = textOf(s);
        BundlerPoints points;
        EXPECT_EQ(readBundlerPoints(text, BundlerVariant::Bundle, 1, images, cameras, nullptr, points), c.result)
            << c.text;
    }
    // Seen by all three cameras: the view of the unregistered camera is
    // dropped, the third camera's view is divided by its own image's 640.
    const std::string s = "1.5 2.5 3.5 10 20 30 3 0 7 100 50 1 8 5 5 2 9 64 -32\n";
    BundlerText text = textOf(s);
    BundlerPoints points;
    ASSERT_EQ(readBundlerPoints(text, BundlerVariant::Bundle, 1, images, cameras, nullptr, points), S_OK);
    ASSERT_EQ(points.points.size(), 1u);
    const TrackPoint& p = points.points[0];
    EXPECT_EQ(p.position[0], 1.5);
    EXPECT_EQ(p.position[3], 1.0);
    EXPECT_EQ(p.colour, 10u | 20u << 8 | 30u << 16);
    EXPECT_EQ(p.pointFlags, 1u);
    EXPECT_EQ(p.referenceIndex, -1);
    ASSERT_EQ(p.observationCount, 2u);
    ASSERT_EQ(points.observations.size(), 2u);
    EXPECT_EQ(points.observations[0].cameraIndex, 0u);
    EXPECT_EQ(points.observations[0].featureIndex, 7u);
    EXPECT_FLOAT_EQ(points.observations[0].x, 0.05f);
    EXPECT_FLOAT_EQ(points.observations[0].y, -0.025f);
    EXPECT_EQ(points.observations[1].cameraIndex, 1u);
    EXPECT_FLOAT_EQ(points.observations[1].x, 0.1f);
    EXPECT_FLOAT_EQ(points.observations[1].y, 0.05f);
}

TEST_F(ThreeCameras, TheComponentHoldsTheRegisteredCamerasAndPoints)
{
    const std::string s = "1 2 3 1 2 3 2 0 0 10 10 2 1 -20 20\n4 5 6 0 0 0 0\n";
    BundlerText text = textOf(s);
    BundlerPoints points;
    ASSERT_EQ(readBundlerPoints(text, BundlerVariant::Bundle, 2, images, cameras, nullptr, points), S_OK);
    const std::vector<std::u16string> paths = {u"/a/00000.jpg", u"/a/00002.jpg"};
    Holder<IComponent> component;
    ASSERT_EQ(buildBundlerComponent(GUID{}, cameras, points, paths, table.get(), component.put()), S_OK);
    EXPECT_EQ(component->getCameraCount(), 2u);
    EXPECT_EQ(component->getCameraModelCode(), 0u);
    CameraRecord second{};
    ASSERT_EQ(component->getCamera(1, &second), S_OK);
    EXPECT_EQ(second.inputIndex, 12u);
    TrackPoint* stored = nullptr;
    std::int32_t count = 0;
    ASSERT_EQ(component->getPoints(&stored, &count), S_OK);
    ASSERT_EQ(count, 2);
    ASSERT_EQ(stored[0].observationCount, 2u);
    EXPECT_EQ(stored[0].observations[1].cameraIndex, 1u);
    EXPECT_FLOAT_EQ(stored[0].observations[1].x, -20.0f / 640);
    EXPECT_EQ(stored[1].observationCount, 0u);
    const SimilarityTransform* similarity = component->getSimilarity();
    const double upright[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(similarity->rotation.m[i], upright[i]) << i;
    EXPECT_EQ(similarity->scale, 1.0);
    Holder<IAlignmentComponent> run;
    ASSERT_EQ(component.queryTo(run), S_OK);
    EXPECT_EQ(std::u16string(run->getRunText(1)), u"/a/00002.jpg");
}

// Mutated copies of a small file: whatever reads must refer only to the
// cameras read, and nothing may read past the text.
TEST(BundlerFile, MutatedFilesReadOnlyWhatTheyHold)
{
    const std::string seed = "# Bundle file v0.3\n3 2\n800 0 0\n1 0 0\n0 1 0\n0 0 1\n0 0 -5\n0 0 0\n1 0 0\n0 1 0\n"
                             "0 0 1\n0 0 0\n640 0 0\n1 0 0\n0 1 0\n0 0 1\n1 2 3\n0.5 0.25 1\n255 128 0\n"
                             "3 0 3 10.5 -4.25 1 7 -3 2 2 1 5 5\n1 2 3\n10 20 30\n1 2 0 1 1\n";
    std::uint32_t state = 132;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const char alphabet[] = "0123456789 -.\n\te+x";
    ICameraModelProjector* projector = nullptr;
    ASSERT_EQ(S_OK, sharedCameraModelObject(0, &projector));
    for (int round = 0; round < 3000; ++round) {
        std::string text = seed;
        const int edits = 1 + static_cast<int>(next() % 6);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = next() % text.size();
            switch (next() % 3) {
            case 0:
                text[at] = alphabet[next() % (sizeof alphabet - 1)];
                break;
            case 1:
                text.erase(at, 1 + next() % 4);
                break;
            default:
                text.insert(at, 1, alphabet[next() % (sizeof alphabet - 1)]);
            }
            if (text.empty())
                text = "#";
        }
        // A copy of exactly the text's bytes, so that a read past it shows.
        std::vector<char> bytes(text.begin(), text.end());
        BundlerText reader(bytes.data(), bytes.size());
        BundlerVariant variant{};
        std::int32_t cameraCount = 0, pointCount = 0;
        if (FAILED(reader.readHeader(&variant)) || FAILED(readBundlerCounts(reader, &cameraCount, &pointCount)))
            continue;
        const std::vector<BundlerImage> images = {{0, 100}, {1, 200}, {2, 300}};
        Holder<IInputRecordTable> table;
        ASSERT_EQ(S_OK, createBundlerInputRecordTable(table.put()));
        BundlerCameras cameras;
        if (FAILED(readBundlerCameras(reader, variant, cameraCount, images, table.get(), cameras)))
            continue;
        ASSERT_EQ(static_cast<std::size_t>(cameraCount), cameras.map.size());
        ASSERT_LE(cameras.records.size(), images.size());
        BundlerPoints points;
        if (FAILED(readBundlerPoints(reader, variant, pointCount, images, cameras, projector, points)))
            continue;
        std::uint64_t total = 0;
        for (const TrackPoint& p : points.points)
            total += p.observationCount;
        ASSERT_EQ(total, points.observations.size());
        for (const PointObservation& o : points.observations)
            ASSERT_LT(o.cameraIndex, cameras.records.size());
    }
}

} // namespace
} // namespace vm
