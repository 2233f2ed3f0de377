// The ortho direction choice without a widget: the directions a projection
// type moves to, the swap every run of "SetOrthoProjectionSelection"
// makes, and the raster size with its clamps.
#include "applications/ui/panels/ortho_direction.h"

#include "applications/document/ortho/ortho_parameters.h"
#include "applications/document/ortho/ortho_view_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace vm {
namespace {

// Keeps the current pair and logs each call in order, so a test can check both where the choice
// ended up and how often it was set.
class FakeSelection final : public ComObject<FakeSelection, IOrthoDirectionSelection> {
public:
    HRESULT setSelection(std::uint32_t d, std::uint32_t m) override
    {
        applied.push_back({d, m});
        direction = d;
        mode = m;
        return S_OK;
    }
    std::uint32_t getSideCornerIndex() override { return direction; }
    std::uint32_t getSelectionMode() override { return mode; }

    std::uint32_t direction = kDefaultOrthoDirection;
    std::uint32_t mode = kOrthoTypeArbitrary;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> applied;
};

TEST(OrthoDirection, TypesMoveOnlyTheDirectionsTheyExclude)
{
    BoxTables tables;
    initBoxTables(tables);
    // The loop's expectations rest on these two: the default that the top and map types fall back
    // to must be vertical, and the side type's must not be.
    ASSERT_TRUE(isVerticalOrthoDirection(tables, kDefaultOrthoDirection));
    ASSERT_FALSE(isVerticalOrthoDirection(tables, kDefaultSideOrthoDirection));
    std::uint32_t vertical = 0;
    // Types that exclude nothing return d itself. Top and map keep a vertical d and send the
    // others to the default, and side does the reverse, so a direction that already fits never
    // moves.
    for (std::uint32_t d = 0; d < kOrthoDirectionCount; ++d) {
        const bool isVertical = isVerticalOrthoDirection(tables, d);
        vertical += isVertical ? 1 : 0;
        EXPECT_NE(orthoHorizontalAxis(tables, d), orthoVerticalAxis(tables, d)) << d;
        EXPECT_EQ(orthoDirectionForType(tables, d, kOrthoTypeArbitrary), d);
        EXPECT_EQ(orthoDirectionForType(tables, d, kOrthoTypeTop), isVertical ? d : kDefaultOrthoDirection) << d;
        EXPECT_EQ(orthoDirectionForType(tables, d, kOrthoTypeMap), isVertical ? d : kDefaultOrthoDirection) << d;
        EXPECT_EQ(orthoDirectionForType(tables, d, kOrthoTypeSide), isVertical ? kDefaultSideOrthoDirection : d) << d;
        if (isVertical) {
            // Looking along the vertical axis, the image spans the other two.
            EXPECT_NE(orthoHorizontalAxis(tables, d), 2u) << d;
            EXPECT_NE(orthoVerticalAxis(tables, d), 2u) << d;
        }
    }
    // Two of the six box sides face along the vertical axis with four directions each, 2 * 4 = 8.
    // The checks in the loop follow whatever isVertical says, so only this count catches a wrong
    // classification.
    EXPECT_EQ(vertical, 8u);
}

TEST(OrthoDirection, EveryRunOfTheCommandSwapsTheStoredAndTheCurrentChoice)
{
    Holder<FakeSelection> selection(new FakeSelection);
    // Both values differ from the requested 21 and top, so a swap that moved only one of them
    // would show.
    selection->direction = 3;
    selection->mode = kOrthoTypeSide;
    Holder<IUndoableCommand> command;
    ASSERT_EQ(createOrthoSelectionCommandFor(command.put(), selection.get(), 21, kOrthoTypeTop), S_OK);
    Holder<IString> name;
    ASSERT_EQ(command->GetName(name.put()), S_OK);
    const char16_t* chars = nullptr;
    std::uint64_t count = 0;
    ASSERT_EQ(name->GetBuffer(&chars, &count), S_OK);
    EXPECT_EQ(std::u16string(chars), u"SetOrthoProjectionSelection");

    // Execute puts (21, top) in the selection and keeps (3, side). Undo swaps them back, and Redo
    // repeats the first swap.
    ASSERT_EQ(command->Execute(), S_OK);
    EXPECT_EQ(selection->direction, 21u);
    EXPECT_EQ(selection->mode, kOrthoTypeTop);
    ASSERT_EQ(command->Undo(), S_OK);
    EXPECT_EQ(selection->direction, 3u);
    EXPECT_EQ(selection->mode, kOrthoTypeSide);
    ASSERT_EQ(command->Redo(), S_OK);
    EXPECT_EQ(selection->direction, 21u);
    EXPECT_EQ(selection->mode, kOrthoTypeTop);
    // One setSelection per run, so creating the command applied nothing.
    EXPECT_EQ(selection->applied.size(), 3u);

    EXPECT_EQ(createOrthoSelectionCommandFor(command.put(), nullptr, 0, 0), E_INVALIDARG);
    EXPECT_EQ(createOrthoSelectionCommandFor(nullptr, selection.get(), 0, 0), E_POINTER);
}

TEST(OrthoDirection, PixelCountsTruncateInSinglePrecisionWithinTheirRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // 0.05f lies slightly above 0.05, so 50 / 0.05f is about 999.99999. Single precision rounds
    // that to 1000 before truncation, where double would give 999. 50 * 299 / 30 = 498.33
    // truncates to 498, a zero extent is raised to 1, and 1 / 1e-9 is cut to 1000000. A pixel size
    // that is zero, negative or not finite, or an infinite extent, gives 0.
    struct Case {
        float extent, pixelSize;
        std::uint32_t count;
    } cases[] = {
        {50.0f, 0.05f, 1000}, {30.0f, 0.05f, 600},    {50.0f, 0.1f, 500}, {50.0f, 30.0f / 299.0f, 498},
        {0.0f, 0.05f, 1},     {1.0f, 1e-9f, 1000000}, {1.0f, 0.0f, 0},    {1.0f, -0.5f, 0},
        {1.0f, nan, 0},       {1.0f, inf, 0},         {inf, 1.0f, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(orthoPixelCount(c.extent, c.pixelSize), c.count) << c.extent << " / " << c.pixelSize;
}

TEST(OrthoDirection, TheSizeUpdateWritesNothingForAnUnusablePixelSize)
{
    Holder<IPropertySet> store;
    ASSERT_EQ(createPropertySet(store.put()), S_OK);
    // With empty services the returned result is ignored, and the test looks only at what reached
    // the store.
    const AppServices none;
    ASSERT_EQ(store->SetFloat(kOrthoPixelSizeKey, 0.1f), S_OK);
    (void)postOrthoSizeUpdate(none, store.get(), 50.0f, 30.0f);
    EXPECT_EQ(store->GetUInt32(kOrthoWidthKey, 0), 500u);
    EXPECT_EQ(store->GetUInt32(kOrthoHeightKey, 0), 300u);

    // A zero pixel size gives a count of 0. The extents change too, so any write would replace the
    // 500 by 300 left from the first call.
    ASSERT_EQ(store->SetFloat(kOrthoPixelSizeKey, 0.0f), S_OK);
    (void)postOrthoSizeUpdate(none, store.get(), 70.0f, 10.0f);
    EXPECT_EQ(store->GetUInt32(kOrthoWidthKey, 0), 500u);
    EXPECT_EQ(store->GetUInt32(kOrthoHeightKey, 0), 300u);
    EXPECT_EQ(postOrthoSizeUpdate(none, nullptr, 1.0f, 1.0f), E_INVALIDARG);
}

} // namespace
} // namespace vm
