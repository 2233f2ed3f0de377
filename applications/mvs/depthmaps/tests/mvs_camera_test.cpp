/*
 * Checks the camera record functions: set-up, cropping with and without a margin, copying, and the
 * growing array that stores records. Most checks compare raw bytes against a value built by hand
 * or by invertCameraMatrices, so a field one bit off fails. Destinations are often filled with a
 * known pattern first, so a byte the function did not write shows up. The tests share no state;
 * the crop and copy tests start from makeImageCamera records.
 */
#include "applications/mvs/depthmaps/mvs_camera.h"

#include "applications/mvs/depthmaps/tests/depth_test_cameras.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace vm {
namespace {

using testing::makeDescription;
using testing::makeImageCamera;

// Compares representations, not values, so padding counts too. Callers therefore pass ranges whose
// bytes are determined on both sides.
bool sameBytes(const void* a, const void* b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

// The 0xA5 fill makes skipped bytes visible: padding left alone would still read 0xA5 instead of
// 0.
TEST(MvsCameraRecord, WholeImageSetUpFillsEveryFieldAndZeroPadding)
{
    const CameraDescription source = makeDescription(6000, 4000);
    MvsCamera record;
    std::memset(&record, 0xA5, sizeof record);
    const ImageSelectionRecord selection{1, 0, 1, 2.0f, 0.5f, 7};
    ASSERT_EQ(S_OK, setupDepthCamera(&record, 12, source, selection, 1));
    EXPECT_TRUE(sameBytes(&record.source, &source, sizeof source));
    EXPECT_TRUE(sameBytes(&record.working, &source, sizeof record.working));
    // The selection's fields as given; the byte no field covers is zero.
    const auto* stored = reinterpret_cast<const std::uint8_t*>(&record.selection);
    // The selection is compared in two pieces around this byte, because the test's own local
    // selection does not guarantee a value for its padding, while the stored record must hold 0
    // there.
    constexpr std::size_t gap = offsetof(ImageSelectionRecord, scanMeshing) + 1;
    constexpr std::size_t weights = offsetof(ImageSelectionRecord, colorsWeight);
    EXPECT_TRUE(sameBytes(stored, &selection, gap));
    EXPECT_EQ(0, stored[gap]);
    EXPECT_TRUE(sameBytes(stored + weights, &selection.colorsWeight, sizeof selection - weights));
    EXPECT_EQ(12u, record.imageIndex);
    EXPECT_EQ(1, record.setUp);
    EXPECT_EQ(1, record.usable);
    // Image size first, then x0, y0, x1, y1 with inclusive ends, so the width is 5999 - 0 + 1 =
    // 6000.
    const std::int32_t window[6] = {6000, 4000, 0, 0, 5999, 3999};
    EXPECT_TRUE(sameBytes(&record.window, window, sizeof window));
    EXPECT_EQ(6000, record.windowWidth);
    EXPECT_EQ(4000, record.windowHeight);
    const std::int32_t inner[4] = {0, 0, 5999, 3999};
    EXPECT_TRUE(sameBytes(record.inner, inner, sizeof inner));
    const std::uint8_t zeros[4] = {};
    EXPECT_TRUE(sameBytes(record.padding0, zeros, 2));
    EXPECT_TRUE(sameBytes(record.padding1, zeros, 4));
    CameraMatrixBlock expected;
    ASSERT_EQ(S_OK, invertCameraMatrices(record.working, expected));
    EXPECT_TRUE(sameBytes(&expected, &record.derived, sizeof expected));

    // A camera that cannot be derived: the other fields are still written.
    CameraDescription flat = source;
    // With this diagonal entry zero the set-up fails, yet the index goes from 12 to 3 and usable
    // from 1 to 0. Callers must go by the result code, not by whether the record changed.
    flat.undistortedMatrix(0, 0) = 0.0;
    EXPECT_EQ(E_INVALIDARG, setupDepthCamera(&record, 3, flat, selection, 0));
    EXPECT_EQ(3u, record.imageIndex);
    EXPECT_EQ(0, record.usable);
}

TEST(MvsCameraRecord, CropsShiftThePrincipalPointAndKeepTheInnerWindow)
{
    const MvsCamera image = makeImageCamera(6000, 4000, 5);

    // A crop to the full image shifts by 0, so even the derived matrices must match bit for bit.
    MvsCamera whole;
    ASSERT_EQ(S_OK, cropDepthCamera(&whole, wholeImageWindow(6000, 4000), image, 1));
    EXPECT_TRUE(sameBytes(&whole.derived, &image.derived, sizeof whole.derived));
    EXPECT_TRUE(sameBytes(&whole.working, &image.working, sizeof whole.working));

    // Columns 100 to 1099 are 1000 columns. The principal point moves by the window's origin, and
    // the inner window is counted from that origin, hence 0 to 999.
    MvsCamera tile;
    ASSERT_EQ(S_OK, cropDepthCamera(&tile, {6000, 4000, 100, 200, 1099, 1199}, image, 0));
    EXPECT_EQ(1000, tile.windowWidth);
    EXPECT_EQ(1000, tile.windowHeight);
    EXPECT_EQ(image.working.intrinsic(0, 2) - 100, tile.working.intrinsic(0, 2));
    EXPECT_EQ(image.working.intrinsic(1, 2) - 200, tile.working.intrinsic(1, 2));
    EXPECT_EQ(5u, tile.imageIndex);
    const std::int32_t inner[4] = {0, 0, 999, 999};
    EXPECT_TRUE(sameBytes(tile.inner, inner, sizeof inner));
    CameraMatrixBlock expected;
    ASSERT_EQ(S_OK, invertCameraMatrices(tile.working, expected));
    EXPECT_TRUE(sameBytes(&expected, &tile.derived, sizeof expected));
    // The source camera stays the whole image's.
    EXPECT_TRUE(sameBytes(&tile.source, &image.source, sizeof tile.source));

    // A window that starts on row 0 of a later column still shifts.
    MvsCamera column;
    // Here x0 is 0 and y0 is 10, so just the row coordinate of the principal point moves. A shift
    // applied only when x0 is nonzero would miss it.
    ASSERT_EQ(S_OK, cropDepthCamera(&column, {6000, 4000, 0, 10, 99, 99}, image, 0));
    EXPECT_EQ(image.working.intrinsic(0, 2), column.working.intrinsic(0, 2));
    EXPECT_EQ(image.working.intrinsic(1, 2) - 10, column.working.intrinsic(1, 2));

    // The window claims an image 5999 wide while the camera's is 6000, which is refused. The
    // record is zeroed first, so a setUp of 1 can only come from the failing call.
    MvsCamera wrong;
    std::memset(&wrong, 0, sizeof wrong);
    EXPECT_EQ(E_FAIL, cropDepthCamera(&wrong, {5999, 4000, 0, 0, 99, 99}, image, 1));
    EXPECT_EQ(1, wrong.setUp) << "partly written; callers discard it";
}

TEST(MvsCameraRecord, MarginIsClampedToTheImageAndTheInnerWindowIsTheRequest)
{
    const MvsCamera image = makeImageCamera(640, 480, 0);
    // The request, the request grown by 32 and clamped, and the request counted from the grown
    // origin. First case: x0 = 10 - 32 clamps to 0 and y0 = 100 - 32 = 68, so the inner window
    // starts at (10 - 0, 100 - 68) = (10, 32).
    struct Case {
        ViewWindow window;
        ViewWindow enlarged;
        std::int32_t inner[4];
    } cases[] = {
        {{640, 480, 10, 100, 109, 199}, {640, 480, 0, 68, 141, 231}, {10, 32, 109, 131}},
        {{640, 480, 200, 5, 630, 470}, {640, 480, 168, 0, 639, 479}, {32, 5, 462, 470}},
        {{640, 480, 300, 300, 301, 301}, {640, 480, 268, 268, 333, 333}, {32, 32, 33, 33}},
    };
    for (const Case& c : cases) {
        MvsCamera record;
        ASSERT_EQ(S_OK, cropDepthCameraWindow(&record, 32, c.window, image, 1));
        EXPECT_TRUE(sameBytes(&record.window, &c.enlarged, sizeof c.enlarged));
        EXPECT_EQ(c.enlarged.x1 - c.enlarged.x0 + 1, record.windowWidth);
        EXPECT_TRUE(sameBytes(record.inner, c.inner, sizeof c.inner));
        // The shift follows the enlarged origin, not the requested one: 168 rather than 200 in the
        // second case.
        EXPECT_EQ(image.working.intrinsic(0, 2) - c.enlarged.x0, record.working.intrinsic(0, 2));
    }
}

TEST(MvsCameraRecord, CopiesCarryEveryFieldAndWorkItemsStoreZeroPadding)
{
    const MvsCamera image = makeImageCamera(800, 600, 9);
    MvsCamera source;
    ASSERT_EQ(S_OK, cropDepthCameraWindow(&source, 32, {800, 600, 100, 100, 199, 199}, image, 1));
    MvsCamera copy;
    std::memset(&copy, 0x5A, sizeof copy);
    EXPECT_EQ(&copy, copyMvsCamera(&copy, source));
    // Everything but the two padding runs.
    EXPECT_TRUE(sameBytes(&copy, &source, offsetof(MvsCamera, padding0)));
    // The comparison above stops at padding0, so inner is checked separately.
    EXPECT_TRUE(sameBytes(copy.inner, source.inner, sizeof copy.inner));

    // Only the derived matrices are copied; the working camera keeps the zeros set here.
    MvsCamera matrices;
    std::memset(&matrices, 0, sizeof matrices);
    copyMvsCameraMatrices(&matrices, source);
    EXPECT_TRUE(sameBytes(&matrices.derived, &source.derived, sizeof source.derived));
    EXPECT_EQ(0, matrices.working.intrinsic(0, 0));

    WorkItem item;
    std::memset(&item, 0xEE, sizeof item);
    // The item must still come out with setUp 1, so the copy sets the flag itself instead of
    // taking the source's.
    source.setUp = 0;
    source.imageIndex = 0x500000009ull;
    copyToWorkItem(&item, source);
    item.index = 4;
    EXPECT_EQ(1, item.camera.setUp);
    EXPECT_EQ(9u, item.camera.imageIndex) << "only the low 32 bits";
    EXPECT_TRUE(sameBytes(&item.camera.derived, &source.derived, sizeof source.derived));
    EXPECT_TRUE(sameBytes(item.camera.inner, source.inner, sizeof source.inner));
    const std::uint8_t zeros[12] = {};
    EXPECT_TRUE(sameBytes(item.camera.padding0, zeros, 2));
    EXPECT_TRUE(sameBytes(item.camera.padding1, zeros, 4));
    EXPECT_TRUE(sameBytes(item.padding, zeros, 12));
}

TEST(MvsCameraRecord, ArraysGrowFromFourByDoublingAndKeepTheirRecords)
{
    MvsCameraArray array;
    ASSERT_EQ(S_OK, growMvsCameraArray(&array));
    EXPECT_EQ(4u, array.capacity);
    EXPECT_EQ(0u, array.count);
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(0, array.records[i].setUp) << "new records are not set up";
    // The fifth append exceeds the capacity of 4 and doubles it to 8. Widths and indices differ
    // per record, so one lost or misplaced during the move is noticed.
    MvsCamera records[5];
    for (std::uint32_t i = 0; i < 5; ++i) {
        records[i] = makeImageCamera(100 + i, 80, i);
        ASSERT_EQ(S_OK, appendMvsCamera(&array, records[i]));
    }
    EXPECT_EQ(8u, array.capacity);
    EXPECT_EQ(5u, array.count);
    for (std::uint32_t i = 0; i < 5; ++i)
        EXPECT_TRUE(sameBytes(&array.records[i], &records[i], offsetof(MvsCamera, padding0)));
    // Slot 5 lies past the count but within the new capacity, and must already be initialised.
    EXPECT_EQ(0, array.records[5].setUp);
    releaseMvsCameraArray(&array);
    EXPECT_EQ(nullptr, array.records);

    // This count times the size of a record exceeds 64 bits; a wrapped product would yield a block
    // far too small.
    EXPECT_EQ(nullptr, allocMvsCameras(UINT64_MAX / 100)) << "an overflowing count gives no memory";
    MvsCamera* some = allocMvsCameras(3);
    ASSERT_NE(nullptr, some);
    EXPECT_EQ(0, some[2].setUp);
    freeMvsCameras(some);
}

} // namespace
} // namespace vm
