// An opened measurement in a pane's panel view over the jobs' headless
// context and a real store: the image's panels with "Measurement" after
// them (gone while the current component did not register the image), its
// rows and edits, the events that make it stale and the contexts it takes.
#include "applications/ui/panels/measurement_selection_panel.h"

#include "applications/app/jobs/common/view_contexts.h"
#include "applications/app/jobs/controlpoints/measurement_commands.h"
#include "applications/app/jobs/testing/jobs_test_fixture.h"
#include "applications/ui/panels/measurement_panel.h"
#include "applications/ui/panels/panel_stack.h"
#include "applications/ui/panels/testing/fixed_stack_hosts.h"
#include "applications/ui/scrollable_view.h"
#include "platform/ui/timer_host.h"

#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace jobs_testing {
namespace {

using Titles = std::vector<std::u16string>;

// Every test drives one PanelView over one PanelStack, and the content under test reaches that
// view through the image content registration made in SetUp. That registration outlives a single
// test, so the factories found beforehand are saved and put back.
class MeasurementSelectionTest : public ControlPointStoreTest {
protected:
    void SetUp() override
    {
        // The images come before the store.
        JobsTest::SetUp();
        // The list is double-null terminated. Images are numbered in the order added, so image 1
        // is b.jpg and image 2 is c.jpg, which the header checks rely on.
        ASSERT_EQ(S_OK, addList(block(u"a.jpg\0b.jpg\0c.jpg\0\0"), u"/g/"));
        // An ASSERT inside a helper returns from that helper alone, so the wrapper is what stops
        // SetUp when the store fails to open.
        ASSERT_NO_FATAL_FAILURE(openControlPointStore());
        // Must be read before the registration on the next line, otherwise TearDown would restore
        // a set that already contains the measurement content.
        before_ = imageContentFactories();
        registerMeasurementSelectionContent(AppServices(context_));
        scrolling_ = std::make_unique<ScrollableView>(scrollHost_, timers_);
        // The stack is built on the scrolling view and the panel view on the stack, so TearDown
        // releases them in the opposite order.
        stack_ = std::make_unique<PanelStack>(host_, *scrolling_, timers_);
        stack_->onWindowCreated();
        view_ = std::make_unique<PanelView>(*stack_);
    }
    void TearDown() override
    {
        // The view is told of its end while the stack is still alive, and the stack's panels are
        // cleared before the stack itself goes.
        view_->viewDestroyed();
        view_.reset();
        stack_->clearPanelStack();
        stack_.reset();
        scrolling_.reset();
        unregisterMeasurementSelectionContent();
        setImageContentFactories(before_);
        JobsTest::TearDown();
    }

    // Builds the context of a single measurement. The default id 40 is the one the tests later
    // look for in the id set and send in the moved event. EXPECT is used because a function
    // returning a value cannot contain ASSERT.
    Holder<IViewContext> contextOf(std::uint32_t image, std::int32_t point, std::uint32_t id = 40)
    {
        Holder<IViewContext> context;
        EXPECT_EQ(S_OK, createMeasurementViewContext(context.put(), image, static_cast<std::uint32_t>(point), id));
        return context;
    }
    // Gives null when the view has no content or content of another type, so a test learns here
    // whether the registration was picked up.
    MeasurementSelectionPanel* shown() const { return dynamic_cast<MeasurementSelectionPanel*>(view_->content()); }
    Titles titles() const { return testing::panelTitles(*stack_); }
    // Each call adds a further component and makes it the current one; earlier components stay in
    // the context. Callers wrap it so that a failed ASSERT ends the test too.
    void makeCurrentComponent(const std::vector<std::uint32_t>& inputs)
    {
        Holder<CameraEntry> entry(new CameraEntry(inputs));
        ASSERT_EQ(S_OK, context_->addComponent(entry.get(), -1));
        ASSERT_EQ(S_OK, context_->setCurrentComponent(entry.get()));
    }

    ImageContentFactories before_;
    // The hosts and timers are declared ahead of the objects that refer to them, so they are
    // destroyed later.
    testing::FixedStackHost host_{600};
    testing::FixedScrollHost scrollHost_{600};
    ManualTimerHost timers_;
    std::unique_ptr<ScrollableView> scrolling_;
    std::unique_ptr<PanelStack> stack_;
    std::unique_ptr<PanelView> view_;
};

// No component is made current here, and the Measurement panel is still expected; the next test
// covers a component that leaves the image out.
TEST_F(MeasurementSelectionTest, TheImagesPanelsAndTheMeasurementPanelShowTheOpenedMeasurement)
{
    const std::int32_t a = addMeasuredPoint(1, 0.1f, 0.25f);
    ASSERT_EQ(S_OK, view_->setSource(contextOf(1, a).get(), true));
    MeasurementSelectionPanel* content = shown();
    ASSERT_NE(nullptr, content);
    EXPECT_EQ((Titles{u"Input", u"Editor", u"Priors", u"Measurement"}), titles());
    EXPECT_EQ(1u, content->measurement().image);
    EXPECT_EQ(a, content->measurement().point);
    IPropertySet* values = content->measurementValues();
    // The stored x runs from -0.5 to 0.5 across a width of 640 pixels: (0.1 + 0.5) * 640 = 384.
    // The default of -1 makes a missing value fail the check.
    EXPECT_EQ(384, values->GetInt32(kMeasurementKeyDefinedX, -1));
    EXPECT_EQ(400, values->GetInt32(kMeasurementKeyDefinedY, -1));
    EXPECT_EQ(0, values->GetInt32(kMeasurementKeyAligned, -1));
    EXPECT_FALSE(values->Contains(kMeasurementKeyName));
    IStackPanel* panel = stack_->getPanelAt(stack_->findPanelById(static_cast<std::int32_t>(kMeasurementPanelTitleId)));
    ASSERT_NE(nullptr, panel);
    EXPECT_EQ(&measurementPositionRowTable(), panel->getRowTable());
    // The cast selects the listener base of the content, so the comparison is between pointers to
    // the same interface.
    EXPECT_EQ(static_cast<IPanelListener*>(content), panel->getListener());
    std::u16string header;
    ASSERT_EQ(S_OK, content->inputPanels()->headerText(header));
    EXPECT_EQ(u"Input 'b.jpg'", header);

    // The pane's object is the measurement's view context again.
    Holder<IUnknown> source;
    ASSERT_EQ(S_OK, view_->getSource(source.put()));
    Holder<IIdSetViewContext> ids;
    ASSERT_EQ(S_OK, source.queryTo(ids));
    Holder<ISelectionSet> set;
    ASSERT_EQ(S_OK, ids->getIdSet(set.put()));
    EXPECT_TRUE(set->containsId(40));
}

TEST_F(MeasurementSelectionTest, TheMeasurementPanelNeedsTheImageInTheCurrentComponent)
{
    const std::int32_t a = addMeasuredPoint(1, 0.1f, 0.25f);
    // The inputs 0 and 2 leave out image 1, the one whose measurement is opened.
    ASSERT_NO_FATAL_FAILURE(makeCurrentComponent({0, 2}));
    ASSERT_EQ(S_OK, view_->setSource(contextOf(1, a).get(), true));
    EXPECT_EQ((Titles{u"Input", u"Editor", u"Priors"}), titles());

    ASSERT_NO_FATAL_FAILURE(makeCurrentComponent({0, 1}));
    // refresh() rebuilds what is stale, so the content is invalidated first. With image 1 in the
    // component, the Registration panel appears along with Measurement.
    shown()->invalidate();
    ASSERT_EQ(S_OK, view_->refresh());
    EXPECT_EQ((Titles{u"Input", u"Editor", u"Priors", u"Registration", u"Measurement"}), titles());
}

TEST_F(MeasurementSelectionTest, AnEditMovesTheMeasurementAndTheMoveRefreshesThePanel)
{
    const std::int32_t a = addMeasuredPoint(1, 0.1f, 0.25f);
    ASSERT_EQ(S_OK, view_->setSource(contextOf(1, a).get(), true));
    MeasurementSelectionPanel* content = shown();
    ASSERT_NE(nullptr, content);
    IPropertySet* values = content->measurementValues();
    // An edit has two steps: the new value goes into the property set, then the row change is
    // reported. 5000 lies past the right edge, so the value is limited to 640 and written back to
    // the row at once.
    ASSERT_EQ(S_OK, values->SetUInt32(kMeasurementKeyDefinedX, 5000));
    ASSERT_EQ(S_OK, content->onRowChanged(kMeasurementKeyDefinedX, kMeasurementRowDefinedX));
    EXPECT_EQ(640, values->GetInt32(kMeasurementKeyDefinedX, -1));
    pump();
    ImageMeasurement m{};
    ASSERT_EQ(S_OK, getImageMeasurement(store_.get(), &m, nullptr, a, 1));
    // 640 / 640 - 0.5 = 0.5, the right edge, while y keeps its value because that row was not
    // edited.
    EXPECT_EQ(0.5f, m.x);
    EXPECT_EQ(0.25f, m.y);

    // The move of another point leaves the panels built; one of this
    // point makes them stale, and the next fill reads the store again.
    ASSERT_EQ(S_OK, view_->refresh());
    // The refusals below mean something only if the panels are built and not already stale.
    ASSERT_TRUE(content->built());
    Holder<IMeasurementSet> other;
    ASSERT_EQ(S_OK, createMeasurementSet(other.put()));
    // Same image but the next point, so matching on the image alone would wrongly accept this
    // event.
    ASSERT_EQ(S_OK, other->add(7, MeasurementValues{1, static_cast<std::uint32_t>(a + 1)}));
    EXPECT_FALSE(content->takeEvent(kAppEventMeasurementMoved, other.get()));
    MeasurementEvent removedElsewhere{2, 8, static_cast<std::uint32_t>(a + 1), 1};
    EXPECT_FALSE(content->takeEvent(kAppEventMeasurementRemoved, &removedElsewhere));
    // Moves the measurement to the left edge directly in the store; the event that announces it is
    // then delivered by hand.
    ASSERT_EQ(S_OK, store_->setMeasurementPosition(1, 0, -0.5f, 0.25f, false));
    Holder<IMeasurementSet> moved;
    ASSERT_EQ(S_OK, createMeasurementSet(moved.put()));
    ASSERT_EQ(S_OK, moved->add(40, MeasurementValues{1, static_cast<std::uint32_t>(a)}));
    view_->onAppEvent(kAppEventMeasurementMoved, moved.get());
    // No refresh() follows, so the event itself must lead to the refill: (-0.5 + 0.5) * 640 = 0,
    // distinct from the default of -1.
    EXPECT_EQ(0, values->GetInt32(kMeasurementKeyDefinedX, -1));
    MeasurementEvent added{2, 9, static_cast<std::uint32_t>(a), 1};
    EXPECT_TRUE(content->takeEvent(kAppEventMeasurementAdded, &added));
}

TEST_F(MeasurementSelectionTest, TheContentTakesOneMeasurementAndTheNextOnesContext)
{
    const std::int32_t a = addMeasuredPoint(1, 0.1f, 0.25f);
    const std::int32_t b = addMeasuredPoint(2, -0.25f, 0.0f);
    Holder<IMeasurementSet> two;
    ASSERT_EQ(S_OK, createMeasurementSet(two.put()));
    ASSERT_EQ(S_OK, two->add(1, MeasurementValues{1, static_cast<std::uint32_t>(a)}));
    ASSERT_EQ(S_OK, two->add(2, MeasurementValues{2, static_cast<std::uint32_t>(b)}));
    Holder<MeasurementSelectionPanel> refused;
    // Two measurements are refused just as a null set is, since the content shows exactly one.
    EXPECT_EQ(E_UNEXPECTED, createMeasurementSelectionPanel(refused.put(), AppServices(context_), two.get()));
    EXPECT_EQ(E_UNEXPECTED, createMeasurementSelectionPanel(refused.put(), AppServices(context_), nullptr));

    ASSERT_EQ(S_OK, view_->setSource(contextOf(1, a).get(), true));
    MeasurementSelectionPanel* content = shown();
    ASSERT_EQ(S_OK, view_->setSource(contextOf(2, b, 41).get(), true));
    // The same object takes over the second context instead of being replaced, so the earlier
    // pointer stays usable below.
    EXPECT_EQ(content, shown());
    ASSERT_EQ(S_OK, view_->refresh());
    // The values now come from the second measurement: (-0.25 + 0.5) * 640 = 160.
    EXPECT_EQ(160, content->measurementValues()->GetInt32(kMeasurementKeyDefinedX, -1));
    std::u16string header;
    ASSERT_EQ(S_OK, content->inputPanels()->headerText(header));
    EXPECT_EQ(u"Input 'c.jpg'", header);
}

} // namespace
} // namespace jobs_testing
} // namespace vm
