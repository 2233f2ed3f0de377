#include "applications/texturing/records/texel_output.h"

#include "applications/texturing/records/tests/records_test_fakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vm {
namespace {

TEST(TexelOutputTest, BoxMembershipIsClosedAndCountsNanAsInside)
{
    // The frame swaps x and y.
    const double frame[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1};
    const float lo[4] = {0, 0, 0, 0}, hi[4] = {1, 2, 3, 0};
    const float nan = std::nanf("");
    const struct {
        TexelPoint point;
        std::uint8_t inside;
    } cases[] = {
        {{2, 1, 3, 0}, 1}, // turned (1, 2, 3): on the maximum corner
        {{0, 0, 0, 0}, 1}, // on the minimum corner
        {{1, 2, 3, 0}, 0}, // turned (2, 1, 3): past x
        {{0.5f, 0.5f, -1e-6f, 0}, 0},
        {{nan, 0.5f, 1, 0}, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.inside, pointInBlockBox(c.point, frame, lo, hi)) << c.point.x << " " << c.point.y;
}

TEST(TexelOutputTest, CameraWindowOfABoxIsClampedToTheImage)
{
    const struct {
        float lo[4], hi[4];
        PixelRect window;
    } cases[] = {
        {{10.2f, 20.7f, 0, 0}, {30.5f, 40.0f, 0, 0}, {10, 20, 31, 40}},
        {{-5, -5, 0, 0}, {500, 700, 0, 0}, {0, 0, 99, 49}},
        {{-30, 10, 0, 0}, {-20, 12, 0, 0}, {0, 10, 0, 12}},
    };
    for (const auto& c : cases) {
        const PixelRect r = cameraWindowOfBox(c.lo, c.hi, 100, 50);
        EXPECT_EQ(c.window.x0, r.x0);
        EXPECT_EQ(c.window.y0, r.y0);
        EXPECT_EQ(c.window.x1, r.x1);
        EXPECT_EQ(c.window.y1, r.y1);
    }
    EXPECT_EQ(3u, pagesPerRow(5));
    EXPECT_EQ(3u, pagesPerRow(9));
    EXPECT_EQ(4u, pagesPerRow(10));
    EXPECT_EQ(1u, pagesPerRow(1));
}

TEST(TexelOutputTest, NormalisingSumsTheBandsAndClampsBelowFullWhite)
{
    Float4 a[3] = {{200, 10, 20, 2}, {5, 5, 5, 1e-38f}, {-40, 0, 0, 1}};
    const Float4 b[3] = {{100, 0, 0, 1}, {0, 0, 0, 1e-38f}, {0, 0, 0, 1e-38f}};
    const Float4 c[3] = {{300, 4, 8, 2}, {0, 0, 0, 1e-38f}, {10, 0, 0, 1}};
    normaliseAccumulators(3, a, b, c);
    EXPECT_EQ(254.0f, a[0].x); // 100 + 100 + 150
    EXPECT_EQ(7.0f, a[0].y);
    EXPECT_EQ(14.0f, a[0].z);
    EXPECT_EQ(255.0f, a[0].w);
    EXPECT_EQ(0.0f, a[1].x + a[1].y + a[1].z + a[1].w); // never reached
    EXPECT_EQ(0.0f, a[2].x); // -40 + 10 clamps to 0
}

TEST(TexelOutputTest, TexelsGoToTheirPagesAndTexelsOffThePagesAreSkipped)
{
    Holder<FakePages> pages;
    ASSERT_EQ(S_OK, (createObject<FakePages, FakePages>(pages.put(), 5u, 1u)));
    for (auto& image : pages->images)
        if (image)
            std::memset(image->getPixels(), 0xAB, 64);
    Holder<LayoutSet> set;
    ASSERT_EQ(S_OK, (createObject<LayoutSet, LayoutSet>(set.put())));
    // Block 0 at (4, 4): one row, runs of 2 texels from column 1 and of 1
    // from column 3. Block 1 at (8, 4): page index 5 is past the 5 pages.
    // Block 2 at (4, 0): page 1 has no image. Block 3 at (-4, 0): the
    // negative place wraps far past the pages.
    set->blocks = {{4, 4, 4, 1, 0, 1}, {8, 4, 1, 1, 1, 1}, {4, 0, 1, 1, 2, 1}, {-4, 0, 1, 1, 3, 1}};
    set->rows = {{0, 2}, {2, 1}, {3, 1}, {4, 1}};
    set->runs = {{1, 0, 2}, {3, 2, 1}, {0, 3, 1}, {0, 4, 1}, {0, 5, 1}};
    const std::uint8_t mask[6] = {1, 0, 1, 1, 1, 1};
    const Float4 colours[6] = {{1, 2, 3, 255}, {9, 9, 9, 9}, {300, 0, 0, 255},
                               {7, 7, 7, 7},   {7, 7, 7, 7}, {7, 7, 7, 7}};
    ASSERT_EQ(S_OK, writeTexelsToPages(set.get(), 6, mask, colours, pages.get()));
    // x = S + 1, y = S lies in page 4 (three pages a row) at element 1.
    EXPECT_EQ(0xFF030201u, pages->texel(4, 1));
    EXPECT_EQ(0xABABABABu, pages->texel(4, 2)); // mask 0
    EXPECT_EQ(0xFF00002Cu, pages->texel(4, 3)); // 300 keeps its low 8 bits
    for (std::uint32_t page : {0u, 2u, 3u})
        for (std::uint32_t e = 0; e < 16; ++e)
            EXPECT_EQ(0xABABABABu, pages->texel(page, e)) << page << " " << e;

    // A layout longer than the mask stops at the mask's end.
    EXPECT_EQ(S_OK, writeTexelsToPages(set.get(), 2, mask, colours, pages.get()));
}

} // namespace
} // namespace vm
