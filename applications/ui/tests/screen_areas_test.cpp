/*
 * Checks which rectangle a window is taken to cover and how the display scale is worked out. A
 * fake screen supplies fixed rectangles and a pixel size, and its flags make single queries fail.
 */
#include "applications/ui/screen_areas.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// A 2560 x 1440 panel that the program sees as 1280 x 960 at (1920, 0),
// its work area without a 40-pixel panel at the bottom.
class FakeScreen final : public IScreenQueries {
public:
    bool monitorWorkArea(Window, ScreenRect* out) override
    {
        *out = {1920, 0, 3200, 920};
        return readable;
    }
    bool monitorRect(Window, ScreenRect* out) override
    {
        *out = monitor;
        return readable;
    }
    bool monitorPixelSize(Window, std::int32_t* width, std::int32_t* height) override
    {
        *width = pixelsAcross;
        *height = 1440;
        return modeReadable;
    }
    bool windowRect(Window, ScreenRect* out) override
    {
        *out = {1900, -8, 3220, 940};
        return true;
    }
    bool isMaximised(Window) override { return maximised; }

    ScreenRect monitor{1920, 0, 3200, 960};
    std::int32_t pixelsAcross = 2560;
    bool readable = true;
    bool modeReadable = true;
    // The window rectangle reaches past the monitor on every side, so the window and work area
    // answers cannot be mistaken for each other.
    bool maximised = false;
};

// Compares all four edges, so a rectangle shifted by its origin does not pass for one of equal
// size.
bool operator==(const ScreenRect& a, const ScreenRect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(ScreenAreas, AMaximisedWindowCoversItsMonitorsWorkArea)
{
    FakeScreen screen;
    ScreenRect area;
    ASSERT_TRUE(getWindowOrWorkArea(screen, &area, nullptr));
    EXPECT_TRUE(area == (ScreenRect{1900, -8, 3220, 940}));
    screen.maximised = true;
    ASSERT_TRUE(getWindowOrWorkArea(screen, &area, nullptr));
    EXPECT_TRUE(area == (ScreenRect{1920, 0, 3200, 920}));
    screen.readable = false;
    EXPECT_FALSE(getWindowOrWorkArea(screen, &area, nullptr));
    EXPECT_FALSE(getMonitorWorkArea(screen, &area, nullptr));
}

TEST(ScreenAreas, TheDisplayScaleIsPhysicalOverLogicalPixels)
{
    FakeScreen screen;
    float x = 0.0f;
    float y = 0.0f;
    ASSERT_EQ(getDisplayScale(screen, &x, &y), S_OK);
    // The logical size is 3200 - 1920 = 1280 by 960, so 2560 / 1280 gives 2 and 1440 / 960 gives
    // 1.5.
    EXPECT_FLOAT_EQ(x, 2.0f);
    EXPECT_FLOAT_EQ(y, 1.5f);

    // Both edges at 100 would make the division one by zero. Zero physical pixels below are
    // refused too, as they would give a scale of 0.
    screen.monitor = {100, 0, 100, 960}; // no width
    EXPECT_EQ(getDisplayScale(screen, &x, &y), E_UNEXPECTED);
    screen.monitor = {1920, 0, 3200, 960};
    screen.pixelsAcross = 0;
    EXPECT_EQ(getDisplayScale(screen, &x, &y), E_UNEXPECTED);
    screen.pixelsAcross = 2560;
    screen.modeReadable = false;
    EXPECT_EQ(getDisplayScale(screen, &x, &y), E_UNEXPECTED);
    // The mode is still unreadable here, so the null pointer must be noticed ahead of that
    // failure.
    EXPECT_EQ(getDisplayScale(screen, nullptr, &y), E_POINTER);
}

} // namespace
} // namespace vm
