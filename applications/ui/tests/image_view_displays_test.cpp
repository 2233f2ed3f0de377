#include "applications/ui/image_view_displays.h"

#include "applications/ui/views2d/match_overlay.h"

#include <gtest/gtest.h>

#include <memory>

namespace vm {
namespace {

struct ImageViewDisplaysTest : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(S_OK, createImageViewRegistry(registry.put()));
        host = std::make_unique<ImageViewToolHost>(registry.get());
    }

    HRESULT set(std::uint32_t flags) { return setImageViewDisplayFlags(*host, flags, {}); }
    // Whether the registry still draws a matches overlay; takes it away.
    bool takeMatches() { return registry->removeRegistryListener(IMatchOverlay::IID_); }

    Holder<IImageViewRegistry> registry;
    std::unique_ptr<ImageViewToolHost> host;
};

// Either match list keeps the one overlay: it goes only when both are off.
TEST_F(ImageViewDisplaysTest, TheMatchesOverlayStaysWhileEitherListIsShown)
{
    EXPECT_EQ(set(ImageViewDisplay::Matches), S_OK);
    EXPECT_EQ(set(ImageViewDisplay::Matches | ImageViewDisplay::SharedPoints), S_OK);
    EXPECT_EQ(set(ImageViewDisplay::SharedPoints), S_OK);
    EXPECT_EQ(registry->getViewDisplayFlags(), ImageViewDisplay::SharedPoints) << "the registry holds the word";
    EXPECT_TRUE(takeMatches()) << "still drawn with the second list on";
    EXPECT_FALSE(takeMatches()) << "one overlay, not two";

    EXPECT_EQ(set(ImageViewDisplay::Matches), S_OK);
    EXPECT_EQ(set(0), S_OK);
    EXPECT_FALSE(takeMatches());
    ImageViewToolHost alone;
    EXPECT_EQ(setImageViewDisplayFlags(alone, 0, {}), E_POINTER);
}

TEST_F(ImageViewDisplaysTest, ThePivotBitPushesAndStopsThePivotOverlay)
{
    EXPECT_EQ(set(ImageViewDisplay::Pivot), S_OK);
    EXPECT_EQ(host->toolCount(), 1u);
    // Another bit leaves the pivot alone.
    EXPECT_EQ(set(ImageViewDisplay::Pivot | ImageViewDisplay::Matches), S_OK);
    EXPECT_EQ(host->toolCount(), 1u);
    EXPECT_EQ(set(ImageViewDisplay::Matches), S_OK);
    EXPECT_EQ(host->toolCount(), 0u);
    EXPECT_EQ(set(0), S_OK);
}

} // namespace
} // namespace vm
