/*
 * Checks that a depth result read back from a stored block grid has the pieces, window, keys and
 * camera rows of the synthetic view it was made from. The tests start from smallView, and
 * storedGrid turns a view into a rewound stream for readDepthResult. One test damages a single
 * property at a time and expects a refusal, and another checks which sample grids a result
 * accepts.
 */
#include "applications/mvs/samples/depth_result.h"

#include "applications/core/streams/memory_stream.h"
#include "applications/mvs/samples/testing/synthetic_results.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace vm {
namespace {

// A 200 x 100 window at (40, 30) in a 300 x 200 image. uniformView cuts it into (200 + 63) / 64 =
// 4 by (100 + 63) / 64 = 2 pieces, each 50 x 50. Piece 1 is empty and piece 2 has a depth range of
// its own, so a mix-up in piece order shows.
testing::SyntheticView smallView()
{
    testing::SyntheticView v = testing::uniformView(200, 100, {1000.0, -20.0, 5.0}, 2.0f, 3.0f, 10, 7);
    v.left = 40;
    v.top = 30;
    v.imageWidth = 300;
    v.imageHeight = 200;
    v.pieces[1] = {0.0f, 0.0f, 0};
    v.pieces[2] = {1.5f, 9.0f, 123};
    v.cameraIndex = 3;
    v.key = 11;
    v.scale = 0.5f;
    v.weight = 2.0f;
    return v;
}

// Uses EXPECT because the ASSERT macros need a function returning void. The grid has to be made
// and written even for damaged views, so that the refusal comes from readDepthResult.
Holder<IStream> storedGrid(const testing::SyntheticView& v)
{
    Holder<IPointGrid> grid;
    EXPECT_EQ(S_OK, testing::makePointGrid(v, grid.put()));
    Holder<IStream> stream;
    EXPECT_EQ(S_OK, createPagedMemoryStream(stream.put()));
    EXPECT_EQ(S_OK, grid->writePointGrid(stream.get()));
    // Writing leaves the position at the end, so the reader would find nothing without this.
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    return stream;
}

TEST(DepthResult, ReadsTheStoredBlockGridAsPiecesRowsWindowAndKeys)
{
    const testing::SyntheticView v = smallView();
    Holder<IDepthResult> result;
    ASSERT_EQ(S_OK, readDepthResult(result.put(), storedGrid(v).get()));

    std::uint32_t w = 0, h = 0;
    const DepthPiece* pieces = nullptr;
    ASSERT_EQ(S_OK, result->getPieceGrid(&w, &h, &pieces));
    ASSERT_EQ(4u, w);
    ASSERT_EQ(2u, h);
    EXPECT_EQ(0u, pieces[1].count);
    EXPECT_EQ(123u, pieces[2].count);
    EXPECT_EQ(1.5f, pieces[2].minDepth);
    // The largest maxDepth of the pieces: piece 2 has 9, the others 3 or 0.
    EXPECT_EQ(9.0f, result->getDepthLimit());
    float pw = 0, ph = 0;
    result->getPieceSize(&pw, &ph);
    EXPECT_EQ(50.0f, pw);
    EXPECT_EQ(50.0f, ph);
    const DepthResultWindow window = result->getWindow();
    EXPECT_EQ(40, window.left);
    EXPECT_EQ(30, window.top);
    EXPECT_EQ(300, window.imageWidth);
    EXPECT_EQ(200, window.imageHeight);
    EXPECT_EQ(3u, result->getImageIndex());
    EXPECT_EQ(11u, result->getKey());
    EXPECT_EQ(0.5f, result->getScale());
    EXPECT_EQ(0.5f, result->getSizeFactor(nullptr));
    EXPECT_EQ(2.0f, result->getWeight());

    // The centre is the fourth row; a pixel at a depth goes back to the ray
    // of the true camera.
    const Vector3 c = result->getCentre();
    EXPECT_EQ(1000.0, c.x);
    EXPECT_EQ(-20.0, c.y);
    const Vector3 origin{990.0, -20.0, 0.0};
    Matrix4f rows;
    ASSERT_EQ(S_OK, result->getCameraRows(&origin, &rows));
    const double x = 120.0, y = 35.0, d = 2.5;
    // With centre (100, 50) and focal length 160, the pixel lies at (20 / 160, -15 / 160) on the
    // unit-depth plane. At depth 2.5 and relative to origin this gives (10.3125, -0.234375, 7.5).
    // The tolerance below covers the float rows.
    const double expected[3] = {1000.0 + (x - v.cx) / v.focal * d - 990.0, -20.0 + (y - v.cy) / v.focal * d + 20.0,
                                5.0 + d};
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(expected[i], (x * rows.m[i] + y * rows.m[4 + i] + rows.m[8 + i]) * d + rows.m[12 + i], 1e-4);

    result->setScale(4.0f);
    result->setImageIndex(9);
    // A key with its top bit set must come back unchanged.
    result->setKey(0x80000005u);
    EXPECT_EQ(4.0f, result->getScale());
    EXPECT_EQ(9u, result->getImageIndex());
    EXPECT_EQ(0x80000005u, result->getKey());
}

TEST(DepthResult, DamagedResultsAreRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each change breaks one thing in an otherwise valid view. The NaN cases matter because a NaN
    // compares false with everything, so a plain range comparison alone can let it through.
    const std::vector<std::function<void(testing::SyntheticView&)>> damage = {
        [&](testing::SyntheticView& v) { v.focal = 0.0; },                 // infinite rows
        [&](testing::SyntheticView& v) { v.pieces[0].maxDepth = nan; },
        [&](testing::SyntheticView& v) { v.pieces[3].minDepth = -inf; },
        [&](testing::SyntheticView& v) { v.pieces[5] = {4.0f, 3.0f, 1}; }, // min above max
        [&](testing::SyntheticView& v) { v.left = -1; },
        [&](testing::SyntheticView& v) { v.left = 101; },                  // past the image's right edge
        [&](testing::SyntheticView& v) { v.top = 130; },
        [&](testing::SyntheticView& v) { v.imageHeight = 0; },
        [&](testing::SyntheticView& v) { v.pieceWidth = 0.0f; },
        [&](testing::SyntheticView& v) { v.pieceHeight = nan; },
    };
    for (std::size_t i = 0; i < damage.size(); ++i) {
        testing::SyntheticView v = smallView();
        v.imageWidth = 300;
        // 100 + 200 = 300 touches the right edge exactly, so the case with left 101 is too far by
        // a single pixel.
        v.left = 100;
        damage[i](v);
        Holder<IDepthResult> result;
        EXPECT_EQ(E_INVALIDARG, readDepthResult(result.put(), storedGrid(v).get())) << i;
        EXPECT_EQ(nullptr, result.get());
    }
    // A window that just fits is fine.
    testing::SyntheticView v = smallView();
    // 100 + 200 = 300 and 100 + 100 = 200, so the window ends on both image edges.
    v.left = 100;
    v.top = 100;
    Holder<IDepthResult> result;
    EXPECT_EQ(S_OK, readDepthResult(result.put(), storedGrid(v).get()));
    EXPECT_EQ(E_INVALIDARG, readDepthResult(result.put(), nullptr));
    EXPECT_EQ(E_POINTER, readDepthResult(nullptr, storedGrid(v).get()));
}

TEST(DepthResult, SampleGridNeedsOneTilePerPiece)
{
    Holder<IDepthResult> result;
    ASSERT_EQ(S_OK, testing::makeDepthResult(smallView(), result.put()));
    Holder<IRasterGrid> grid;
    EXPECT_EQ(E_FAIL, result->getSampleGrid(grid.put()));
    Holder<IRasterGrid> wrong, right;
    // Both grids cover the 200 x 100 window and differ only in the tile width. 64 does not match
    // the 50 wide pieces, which is enough for a refusal.
    ASSERT_EQ(S_OK, createRasterGrid(wrong.put(), 200, 100, 64.0f, 50.0f, RangeDescriptor{}));
    ASSERT_EQ(S_OK, createRasterGrid(right.put(), 200, 100, 50.0f, 50.0f, RangeDescriptor{}));
    EXPECT_EQ(E_INVALIDARG, result->setSampleGrid(wrong.get()));
    EXPECT_EQ(S_OK, result->setSampleGrid(right.get()));
    ASSERT_EQ(S_OK, result->getSampleGrid(grid.put()));
    // The result hands back the same grid object, not a copy.
    EXPECT_EQ(right.get(), grid.get());
}

} // namespace
} // namespace vm
