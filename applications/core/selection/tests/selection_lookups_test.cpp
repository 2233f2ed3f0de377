/*
 * Checks the lookups that find one kind of object in the current selection or in the highlight. A
 * selected kind is found among the members of an object selection, while a hot kind must be the
 * highlighted object itself. Both need a registered application context to reach their holders, so
 * the fixture builds the context and the holders but leaves registering to the test, which first
 * checks the failure without it.
 */
#include "applications/core/selection/selection_lookups.h"

#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/testing/fake_application_context.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

class SelectionLookupsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ((createObject<IApplicationContext, testing::FakeApplicationContext>(context.put())), S_OK);
        fake = static_cast<testing::FakeApplicationContext*>(context.get());
        ASSERT_EQ(createSelectionHolder(selection.put()), S_OK);
        ASSERT_EQ(createHighlightHolder(highlight.put()), S_OK);
        // The fake receives plain pointers here; the fixture's own Holders keep both objects alive
        // for the whole test.
        fake->selectionHolder = selection.get();
        fake->highlightHolder = highlight.get();
    }
    // Leaves no context behind for the next test; the first lookup below depends on finding none.
    void TearDown() override { registerApplicationContext(nullptr); }

    Holder<IApplicationContext> context;
    testing::FakeApplicationContext* fake = nullptr;
    Holder<ISelectionHolder> selection;
    Holder<IHighlightHolder> highlight;
};

TEST_F(SelectionLookupsTest, SelectedKindsAreMembersAndHotKindsTheHighlightItself)
{
    Holder<IControlPointSet> points;
    Holder<IConstraintSet> constraints;
    Holder<IMeasurementSet> measurements;
    EXPECT_EQ(getSelectedControlPoints(points.put()), E_FAIL); // no context
    ASSERT_EQ(registerApplicationContext(context.get()), S_OK);
    EXPECT_EQ(getSelectedControlPoints(points.put()), E_FAIL); // no selection
    EXPECT_EQ(getHotControlPoints(points.put()), E_FAIL);

    ASSERT_EQ(createSingleControlPointSet(points.put(), 4), S_OK);
    ASSERT_EQ(createSingleDistanceConstraintSet(constraints.put(), 9), S_OK);
    EXPECT_TRUE(constraints->containsId(9));
    EXPECT_EQ(constraints->count(), 1u);
    // The constraints come first, so finding the points means passing over a member of another
    // kind.
    IUnknown* members[] = {constraints.get(), points.get()};
    Holder<IObjectSelection> value;
    ASSERT_EQ(createObjectSelection(value.put(), 2, members), S_OK);
    ASSERT_EQ(selection->Set(value.get()), S_OK);
    ASSERT_EQ(highlight->Set(points.get()), S_OK);

    Holder<IControlPointSet> foundPoints;
    Holder<IConstraintSet> foundConstraints;
    ASSERT_EQ(getSelectedControlPoints(foundPoints.put()), S_OK);
    EXPECT_EQ(foundPoints.get(), points.get());
    ASSERT_EQ(getSelectedDistanceConstraints(foundConstraints.put()), S_OK);
    EXPECT_EQ(foundConstraints.get(), constraints.get());
    EXPECT_EQ(getSelectedMeasurements(measurements.put()), E_FAIL);
    ASSERT_EQ(getHotControlPoints(foundPoints.put()), S_OK);
    EXPECT_EQ(foundPoints.get(), points.get());
    // The selection holds constraints but the highlight is a point set: a hot lookup must not fall
    // back to the selection.
    EXPECT_EQ(getHotDistanceConstraints(foundConstraints.put()), E_FAIL);
    EXPECT_EQ(getHotMeasurements(measurements.put()), E_FAIL);
    EXPECT_EQ(getHotMeasurements(nullptr), E_POINTER);
    EXPECT_EQ(createSingleDistanceConstraintSet(nullptr, 1), E_POINTER);
}

} // namespace
} // namespace vm
