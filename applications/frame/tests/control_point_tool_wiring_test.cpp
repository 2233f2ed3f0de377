// The window's port of the image views' control-point tool over a real
// application context: a hovered distance line goes to the highlight as a
// constraint set and is cleared again, and the drag-out is the window's.
#include "applications/frame/control_point_tool_wiring.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/shell_utilities.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

class ControlPointToolWiringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(createApplicationContext(holder_.put(), {}), S_OK);
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(context_->startNewProject(), S_OK);
    }

    Holder<IUnknown> hovered()
    {
        Holder<IHighlightHolder> holder;
        Holder<IUnknown> held;
        EXPECT_EQ(S_OK, AppServices(context_).selection->GetHighlightHolder(holder.put()));
        if (holder)
            (void)holder->Get(held.put());
        return held;
    }

    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
};

TEST_F(ControlPointToolWiringTest, AHoveredLineIsTheHighlightsConstraintUntilCleared)
{
    ControlPointToolPort port = windowControlPointPort(*context_, {});
    ASSERT_TRUE(port.hoverConstraint && port.hoveredConstraints && port.clearHover && port.selectConstraints);
    EXPECT_TRUE(port.hoveredConstraints().empty());
    EXPECT_FALSE(port.clearHover());

    EXPECT_TRUE(port.hoverConstraint(5));
    EXPECT_EQ(std::vector<std::int32_t>{5}, port.hoveredConstraints());
    EXPECT_TRUE(idSetContains(hovered().get(), IdSetKind::DistanceConstraints, 5));
    // The same line again changes nothing; another one replaces it.
    EXPECT_FALSE(port.hoverConstraint(5));
    EXPECT_TRUE(port.hoverConstraint(6));
    EXPECT_EQ(std::vector<std::int32_t>{6}, port.hoveredConstraints());
    // A point hovered over a line drops the line.
    ASSERT_TRUE(port.hoverPoint);
    EXPECT_TRUE(port.hoverPoint(2));
    EXPECT_TRUE(port.hoveredConstraints().empty());

    EXPECT_TRUE(port.hoverConstraint(6));
    EXPECT_TRUE(port.clearHover());
    EXPECT_FALSE(hovered());
    EXPECT_TRUE(port.hoveredConstraints().empty());
}

TEST_F(ControlPointToolWiringTest, WithoutTheWindowTheDragOutIsAMissingService)
{
    ControlPointToolPort port = windowControlPointPort(*context_, {});
    EXPECT_TRUE(port.rebuildScene);
    EXPECT_FALSE(port.startDragOut);
    ControlPointToolWindow window;
    std::int32_t dragged = -1;
    window.dragPointOut = [&dragged](std::int32_t point) {
        dragged = point;
        return S_OK;
    };
    port = windowControlPointPort(*context_, window);
    ASSERT_TRUE(port.startDragOut);
    EXPECT_EQ(S_OK, port.startDragOut(4));
    EXPECT_EQ(4, dragged);
}

} // namespace
} // namespace vm
