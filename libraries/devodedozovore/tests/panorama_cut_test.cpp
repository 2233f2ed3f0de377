#include "libraries/devodedozovore/panorama_cut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <vector>

namespace vm::panorama {
namespace {

// A source whose 4-byte pixels hold their own coordinates: x | y << 16.
std::vector<std::uint32_t> codedSource(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] = x | (y << 16);
    return pixels;
}

struct SourcePixel {
    std::uint32_t x;
    std::uint32_t y;
};

// Cuts one view with nearest sampling and gives the source pixel that view
// pixel (row, column) came from.
class CodedCut {
public:
    CodedCut(std::uint32_t type, std::uint32_t width, std::uint32_t height, std::uint32_t view)
        : face_(faceSizeOf(type, width, height)), padded_(paddedWidthOf(face_)),
          pixels_(static_cast<std::size_t>(face_) * padded_)
    {
        const auto source = codedSource(width, height);
        cutView(type, kNearest, 4, width, height, source.data(), face_, face_, pixels_.data(), view);
    }
    SourcePixel at(std::uint32_t row, std::uint32_t column) const
    {
        const std::uint32_t value = pixels_[static_cast<std::size_t>(row) * padded_ + column];
        return {value & 0xFFFF, value >> 16};
    }
    std::uint32_t face() const { return face_; }

private:
    std::uint32_t face_;
    std::uint32_t padded_;
    std::vector<std::uint32_t> pixels_;
};

TEST(PanoramaSizes, NormalizeAndFaceSizeFollowTheLayoutRules)
{
    struct Case {
        std::uint32_t type, width, height, normalWidth, normalHeight;
    };
    const Case cases[] = {
        {7, 8000, 4000, 8000, 4000},
        {7, 8000, 3000, 8000, 4000},
        {7, 6000, 4000, 8000, 4000},
        {0, 4000, 3000, 4000, 3000},
        {0, 4000, 2000, 4000, 3000},
        {0, 3000, 3000, 4000, 3000},
        {8, 3000, 2000, 3000, 3000},
        {4, 1000, 1000, 6000, 1000},
        {5, 1000, 1000, 1000, 6000},
        // A zero side comes back unchanged instead of dividing by zero.
        {7, 0, 500, 0, 500},
        {0, 400, 0, 400, 0},
    };
    for (const Case& c : cases) {
        std::uint32_t w = 1, h = 1;
        normalizeSourceSize(c.type, c.width, c.height, &w, &h);
        EXPECT_EQ(w, c.normalWidth) << c.type << " " << c.width << "x" << c.height;
        EXPECT_EQ(h, c.normalHeight) << c.type << " " << c.width << "x" << c.height;
    }
    struct FaceCase {
        std::uint32_t type, width, height, face;
    };
    const FaceCase faces[] = {{0, 4000, 3000, 1000}, {0, 4001, 3001, 1001}, {6, 3000, 2001, 1001},
                              {4, 6000, 1000, 1000}, {7, 8002, 4001, 2000}, {7, 3, 1, 0}};
    for (const FaceCase& c : faces)
        EXPECT_EQ(faceSizeOf(c.type, c.width, c.height), c.face) << c.type << " " << c.width;
    EXPECT_EQ(paddedWidthOf(1001), 1004u);
    EXPECT_EQ(paddedWidthOf(1024), 1024u);
}

TEST(PanoramaArcTangent, SignedZerosAndSpecialValues)
{
    const float pi = 3.14159274f;
    EXPECT_EQ(vectorArcTan2(+0.0f, -0.0f), pi);
    EXPECT_EQ(vectorArcTan2(-0.0f, -1.0f), -pi);
    const float negativeZero = vectorArcTan2(-0.0f, +0.0f);
    EXPECT_EQ(negativeZero, 0.0f);
    EXPECT_TRUE(std::signbit(negativeZero));
    EXPECT_EQ(vectorArcTan2(2.0f, 0.0f), 1.57079637f);
    EXPECT_EQ(vectorArcTan2(INFINITY, -INFINITY), 2.3561945f);
    EXPECT_EQ(
        vectorArcTan(2.0f), 1.57079637f - 0.5f * [] {
            float q = 0.0028662257f;
            for (float c : {-0.0161657367f, 0.0429096138f, -0.0752896400f, 0.1065626393f, -0.1420889944f, 0.1999355085f,
                            -0.3333314528f, 1.0f})
                q = q * 0.25f + c;
            return q;
        }());
    for (float x : {-5.0f, -1.0f, -0.3f, 0.7f, 3.0f})
        EXPECT_NEAR(vectorArcTan(x), std::atan(x), 2e-7f * 8) << x;
}

TEST(PanoramaCubeLayouts, ViewsComeFromTheirCellsTurnedIntoTheCommonOrientation)
{
    struct Expect {
        std::uint32_t type, width, height, view;
        // Source pixel of view pixel (i, j): x = ax + bx * i + cx * j, y likewise.
        int ax, bx, cx, ay, by, cy;
    };
    const Expect cases[] = {
        {0, 256, 192, 2, 0, 0, 1, 64, 1, 0}, // front as stored
        {0, 256, 192, 4, 192, 0, 1, 64, 1, 0}, // left as stored
        {0, 256, 192, 0, 127, -1, 0, 0, 0, 1}, // top, quarter turn counter-clockwise
        {0, 256, 192, 1, 64, 1, 0, 191, 0, -1}, // bottom, quarter turn clockwise
        {1, 192, 256, 4, 127, 0, -1, 255, -1, 0}, // left, half turn
        {2, 256, 192, 1, 0, 0, 1, 128, 1, 0},
        {3, 192, 256, 0, 64, 0, 1, 192, 1, 0},
        {3, 192, 256, 5, 128, 0, 1, 0, 1, 0},
        // The back of the vertical T lies below the bottom, half turned.
        {3, 192, 256, 3, 127, 0, -1, 191, -1, 0},
        {4, 384, 64, 5, 0, 0, 1, 0, 1, 0},
        {5, 64, 384, 3, 0, 0, 1, 320, 1, 0},
        {6, 192, 128, 0, 64, 0, 1, 64, 1, 0},
    };
    for (const Expect& c : cases) {
        const CodedCut cut(c.type, c.width, c.height, c.view);
        ASSERT_EQ(cut.face(), 64u);
        int wrong = 0;
        for (int i = 0; i < 64; ++i)
            for (int j = 0; j < 64; ++j) {
                const SourcePixel p = cut.at(i, j);
                wrong += p.x != std::uint32_t(c.ax + c.bx * i + c.cx * j) ||
                         p.y != std::uint32_t(c.ay + c.by * i + c.cy * j);
            }
        EXPECT_EQ(wrong, 0) << "type " << c.type << " view " << c.view;
    }
}

TEST(PanoramaStripLayout, SinglePrecisionRoundingPicksTheNeighbouringColumn)
{
    const ViewMapping mapping(kCubicStripHorizontal, 4);
    const float rcp = 1.0f / 1000.0f;
    const float s[4] = {564.0f * rcp, 565.0f * rcp, 566.0f * rcp, 567.0f * rcp};
    float x[4], y[4];
    mapping.map(s, 0.0f, x, y);
    EXPECT_EQ(static_cast<std::uint32_t>(x[1] * 6000.0f), 1564u);
}

TEST(PanoramaSphericalLayouts, CentresOfTheViewsReadTheDocumentedSourcePixels)
{
    struct Case {
        std::uint32_t view, row, column, x, y;
    };
    // A 1024 x 512 equirectangular source gives 256-pixel views.
    const Case cases[] = {{2, 0, 128, 511, 0}, {1, 128, 128, 1023, 511}, {0, 128, 128, 511, 0}};
    for (const Case& c : cases) {
        const CodedCut cut(kEquirectangular, 1024, 512, c.view);
        const SourcePixel p = cut.at(c.row, c.column);
        EXPECT_EQ(p.x, c.x) << "view " << c.view;
        if (c.view != 2) {
            EXPECT_EQ(p.y, c.y) << "view " << c.view;
        }
    }
    // The cylindrical band leaves the poles to source pixel (0, 0).
    const CodedCut top(kCylindrical, 1024, 1024, 0);
    EXPECT_EQ(top.at(128, 128).x, 0u);
    EXPECT_EQ(top.at(128, 128).y, 0u);
    const CodedCut front(kCylindrical, 1024, 1024, 2);
    EXPECT_EQ(front.at(128, 5).y, 511u);
}

TEST(PanoramaBilinear, NeighboursClampAtTheSeamInsteadOfWrapping)
{
    // Float grey source: the last column is 7, column 0 is 1000. The nadir's
    // centre reads the last column, and its right neighbour is clamped.
    const std::uint32_t width = 1024, height = 512;
    std::vector<float> source(static_cast<std::size_t>(width) * height, 1000.0f);
    for (std::uint32_t y = 0; y < height; ++y)
        source[static_cast<std::size_t>(y) * width + width - 1] = 7.0f;
    std::vector<float> view(256 * 256);
    cutView(kEquirectangular, kBilinear, 4, width, height, source.data(), 256, 256, view.data(), 1);
    EXPECT_EQ(view[128 * 256 + 128], 7.0f);
}

TEST(PanoramaBilinear, EightBitChannelsTruncateEachStep)
{
    // A 3 x 2 grid source in which every byte is 200: truncation of
    // 200 * (1 - w) + 200 * w may give 199 but never more than 200.
    std::vector<std::uint8_t> source(192 * 128, 200);
    std::vector<std::uint8_t> view(64 * 64);
    cutView(kCubic3x2, kBilinear, 3, 192, 128, source.data(), 64, 64, view.data(), 0);
    for (std::uint8_t value : view)
        EXPECT_TRUE(value == 200 || value == 199);
    EXPECT_EQ(view[0], 200); // whole-pixel position returns the pixel
}

TEST(PanoramaKernels, OffsetsBeyondThirtyOneBitsReachTheLastPixel)
{
    // 16384 x 8193 float RGBA pixels: the last row starts past 2^31 bytes.
    const std::uint32_t width = 16384, height = 8193;
    const std::size_t bytes = std::size_t(width) * height * 16;
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED)
        GTEST_SKIP() << "no address space for the large source";
    const float marker[4] = {1.5f, 2.5f, 3.5f, 4.5f};
    std::memcpy(static_cast<char*>(mapped) + bytes - 16, marker, 16);
    alignas(16) float view[4 * 4 * 4] = {};
    // The centre of a 4-pixel nadir view reads the last column and row.
    cutView(kEquirectangular, kNearest, 2, width, height, mapped, 4, 4, view, 1);
    EXPECT_EQ(std::memcmp(&view[(2 * 4 + 2) * 4], marker, 16), 0);
    cutView(kEquirectangular, kBilinear, 2, width, height, mapped, 4, 4, view, 1);
    EXPECT_EQ(std::memcmp(&view[(2 * 4 + 2) * 4], marker, 16), 0);
    munmap(mapped, bytes);
}

} // namespace
} // namespace vm::panorama
