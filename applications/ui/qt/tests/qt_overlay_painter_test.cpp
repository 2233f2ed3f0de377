#include "applications/ui/qt/qt_overlay_painter.h"

#include "applications/ui/qt/testing/qt_test_application.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

TEST(QtOverlayPainter, PolylinesLandOpaqueInTheDeviceColourAndBadInputDrawsNothing)
{
    qtTestApplication();
    constexpr int kWidth = 40;
    constexpr int kHeight = 30;
    std::vector<std::uint32_t> pixels(kWidth * kHeight, 0);
    QtOverlayPainter painter({pixels.data(), kWidth, kHeight});
    // An L from (5, 5) right to (30, 5), then down to (30, 20); red as a
    // device colour is 0x0000FF.
    const OverlayPoint line[] = {{5, 5}, {30, 5}, {30, 20}};
    painter.drawPolyline(line, 3, 0x0000FFu, 1);
    EXPECT_EQ(pixels[5 * kWidth + 5], 0xFFFF0000u);
    EXPECT_EQ(pixels[5 * kWidth + 17], 0xFFFF0000u);
    EXPECT_EQ(pixels[12 * kWidth + 30], 0xFFFF0000u);
    EXPECT_EQ(pixels[12 * kWidth + 12], 0u) << "nothing off the line";
    // A wider pen covers the rows beside the line.
    painter.drawPolyline(line, 2, 0x00FF00u, 3);
    EXPECT_EQ(pixels[6 * kWidth + 17], 0xFF00FF00u);

    const std::vector<std::uint32_t> before = pixels;
    painter.drawPolyline(line, 1, 0xFFFFFFu, 1);
    painter.drawPolyline(nullptr, 3, 0xFFFFFFu, 1);
    QtOverlayPainter({nullptr, kWidth, kHeight}).drawPolyline(line, 3, 0xFFFFFFu, 1);
    QtOverlayPainter({pixels.data(), 0, kHeight}).drawPolyline(line, 3, 0xFFFFFFu, 1);
    EXPECT_EQ(pixels, before);
}

} // namespace
} // namespace vm
