#include "applications/ui/image_view_displays.h"

#include "applications/ui/views2d/match_overlay.h"
#include "applications/ui/views2d/pivot_image_overlay.h"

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

// The overlays one at a time, the flag word left to the caller: the
// matches overlay lives in the registry, the pivot on the host, and each
// stop finds only its own.
TEST_F(ImageViewDisplaysTest, EachOverlayIsPushedAndStoppedOnItsOwn)
{
    EXPECT_EQ(S_OK, pushMatchesOverlay(*host, {}));
    EXPECT_EQ(S_OK, pushPivotOverlay(*host, {}));
    EXPECT_EQ(0u, host->flags());
    EXPECT_EQ(1u, host->toolCount()) << "the matches overlay is not a host tool";
    EXPECT_EQ(S_OK, stopImageViewOverlay(*host, IMatchOverlay::IID_));
    EXPECT_EQ(S_FALSE, stopImageViewOverlay(*host, IMatchOverlay::IID_));
    EXPECT_EQ(1u, host->toolCount());
    EXPECT_EQ(S_OK, stopImageViewOverlay(*host, kPivotOverlayToolId));
    EXPECT_EQ(0u, host->toolCount());
    EXPECT_EQ(S_FALSE, stopImageViewOverlay(*host, kPivotOverlayToolId));

    ImageViewToolHost alone;
    EXPECT_EQ(E_POINTER, pushMatchesOverlay(alone, {}));
    EXPECT_EQ(S_FALSE, stopImageViewOverlay(alone, IMatchOverlay::IID_));
}

} // namespace
} // namespace vm
