// The panel view over a real stack and real settings panels: which objects
// make a content and which empty the view, the content kept while it takes
// new objects, fills that fail, keys, events, painting and the view's
// fixed answers.
#include "applications/ui/panels/panel_view.h"

#include "applications/app/settings/tests/panel_test_support.h"
#include "applications/ui/context_view.h"
#include "applications/ui/panels/testing/fixed_stack_hosts.h"
#include "applications/ui/panels/testing/scripted_panel_content.h"
#include "applications/ui/scrollable_view.h"
#include "applications/ui/tree/paint_context.h"
#include "platform/ui/timer_host.h"

#include <gtest/gtest.h>

#include <memory>

namespace vm {
namespace {

using testing::PanelContentScript;
using testing::ScriptedViewContext;

const SettingsRow kRows[] = {
    {u"Alpha", u"ViewAlpha", 1, kRowSignedInteger, 0, {}, {}, u"1", {}},
    {u"Beta", u"ViewBeta", 2, kRowText, 0, {}, {}, u"b", {}},
};
// The count 2 has to agree with the number of entries in kRows. The table has static storage, so
// the address that onePanel hands to a settings panel stays valid for the whole run.
const SettingsRowTable kTable{{}, 2, kRows};

// Counts the panels that leave the stack.
class StackHost final : public testing::FixedStackHost {
public:
    // Counts first and then forwards to PanelStackHost, so the panel still goes through the
    // regular close and a test can check the count and the stack together.
    void closePanel(IStackPanel& panel) override
    {
        ++closes;
        PanelStackHost::closePanel(panel);
    }
    int closes = 0;
};

// Stands in for the pane that receives an object after a handled key. It stores bare pointers and
// takes no reference, so they are good for identity checks while the test still holds the object.
class RecordingPane final : public ClientPane {
public:
    HRESULT setContextViewSource(IUnknown* object, bool explicitChoice) override
    {
        // The two vectors grow in step: index i in both describes the same call.
        shown.push_back(object);
        explicitChoices.push_back(explicitChoice);
        return S_OK;
    }
    std::int32_t followedCursor() const override { return cursor; }
    // Differs from the -1 that a content is given when no pane is set, so a test can tell where
    // the cursor came from.
    std::int32_t cursor = 2;
    std::vector<IUnknown*> shown;
    std::vector<bool> explicitChoices;
};

class PanelViewTest : public testing::PanelContextTest {
protected:
    // Builds from the bottom up, because each object is constructed over the ones before it: the
    // scroll view, then the stack on it, then the view on the stack. No source is set, so each
    // test starts without a content.
    void SetUp() override
    {
        PanelContextTest::SetUp();
        scrolling_ = std::make_unique<ScrollableView>(scrollHost_, timers_);
        stack_ = std::make_unique<PanelStack>(host_, *scrolling_, timers_);
        stack_->onWindowCreated();
        view_ = std::make_unique<PanelView>(*stack_);
        view_->setInvalidate([this] { ++repaints_; });
    }
    // Takes things down in the reverse order of SetUp. The view is told of its destruction while
    // the stack and scroll view still exist, and the base fixture goes last. The null check covers
    // a SetUp that ended before the view was made.
    void TearDown() override
    {
        if (view_)
            view_->viewDestroyed();
        view_.reset();
        stack_.reset();
        scrolling_.reset();
        PanelContextTest::TearDown();
    }

    // A content that fills the stack with one settings panel over kTable
    // (again on every fill, as a refresh would).
    PanelContentScript onePanel()
    {
        PanelContentScript script;
        // The lambda captures the fixture and reads its store and services when the fill runs, not
        // when the script is made, so a script must not be run after the fixture is gone.
        script.fill = [this](PanelView& view) {
            // Keeps a repeated fill from adding a second panel: whether or not the stack was
            // emptied beforehand, the count ends at 1.
            if (view.stack().panelCount() > 0)
                return S_OK;
            return view.stack().createAndAddSettingsPanel(appServices, u"View Rows", kPanelNoNameId, kPanelStyleClose,
                                                          &kTable, panelStore.get(), nullptr, GUID{}, false);
        };
        return script;
    }
    Holder<ScriptedViewContext> contextWith(std::uint32_t capabilities, PanelContentScript script,
                                            ScriptedViewContext::Makes makes = ScriptedViewContext::Makes::PanelContent)
    {
        return Holder<ScriptedViewContext>(new ScriptedViewContext(capabilities, std::move(script), makes));
    }

    // The hosts and timers are declared ahead of the objects built on them. Members are destroyed
    // in reverse order, so they outlive those objects even without TearDown.
    StackHost host_;
    testing::FixedScrollHost scrollHost_;
    ManualTimerHost timers_;
    std::unique_ptr<ScrollableView> scrolling_;
    std::unique_ptr<PanelStack> stack_;
    std::unique_ptr<PanelView> view_;
    int repaints_ = 0;
};

TEST_F(PanelViewTest, AViewContentFillsTheStackAndNamesItsObject)
{
    Holder<ScriptedViewContext> object = contextWith(kViewContextHasViewContent, onePanel());
    EXPECT_EQ(S_OK, view_->setSource(object.get(), true));
    ASSERT_NE(nullptr, view_->content());
    EXPECT_EQ(1, object->made);
    ASSERT_EQ(1, stack_->panelCount());
    EXPECT_EQ(std::u16string(u"View Rows"), stack_->getPanelAt(0)->getNameText());
    // The first panel sits under the top margin, clear of the view switch.
    EXPECT_EQ(kPanelViewTopMargin, stack_->panelRect(0).top);

    Holder<IUnknown> source;
    EXPECT_EQ(S_OK, view_->getSource(source.put()));
    // The cast goes through IViewContext to name one particular IUnknown base, since the check
    // compares pointer values.
    EXPECT_EQ(static_cast<IUnknown*>(static_cast<IViewContext*>(object.get())), source.get());
}

// S_FALSE from the content's show request means it took the object itself. setSource passes that
// value on, the second object's factory is never run (made stays 0), and the panel stays the same
// instance with no close. Only the source and the repaint count change.
TEST_F(PanelViewTest, AContentThatTakesTheNextObjectIsKeptAndOnlyRepaints)
{
    PanelContentScript script = onePanel();
    script.showResult = S_FALSE;
    Holder<ScriptedViewContext> first = contextWith(kViewContextHasViewContent, script);
    ASSERT_EQ(S_OK, view_->setSource(first.get(), false));
    IPanelPageContent* content = view_->content();
    IStackPanel* panel = stack_->getPanelAt(0);
    const int repaintsBefore = repaints_;

    Holder<ScriptedViewContext> second = contextWith(kViewContextHasViewContent, onePanel());
    EXPECT_EQ(S_FALSE, view_->setSource(second.get(), false));
    EXPECT_EQ(content, view_->content());
    EXPECT_EQ(0, second->made);
    EXPECT_EQ(panel, stack_->getPanelAt(0));
    EXPECT_EQ(0, host_.closes);
    EXPECT_EQ(repaintsBefore + 1, repaints_);
    Holder<IUnknown> source;
    ASSERT_EQ(S_OK, view_->getSource(source.put()));
    EXPECT_EQ(static_cast<IUnknown*>(static_cast<IViewContext*>(second.get())), source.get());
}

// The default script does not take a further object, so the old content is asked once and then
// replaced. One close for the old panel and a count of 1 afterwards show that the stack was
// emptied before the new fill.
TEST_F(PanelViewTest, AContentThatRefusesIsReplacedAndItsPanelsClosed)
{
    Holder<ScriptedViewContext> first = contextWith(kViewContextHasViewContent, onePanel());
    ASSERT_EQ(S_OK, view_->setSource(first.get(), false));
    // Holding a reference keeps the old content readable after the view lets go of it, and
    // prevents its address from being reused, which would make the pointer comparison below
    // meaningless.
    const Holder<testing::ScriptedPanelContent> old(first->lastContent);

    Holder<ScriptedViewContext> second = contextWith(kViewContextHasViewContent, onePanel());
    EXPECT_EQ(S_OK, view_->setSource(second.get(), false));
    EXPECT_EQ(1, old->showRequests);
    EXPECT_NE(static_cast<IPanelPageContent*>(old.get()), view_->content());
    EXPECT_EQ(1, second->made);
    EXPECT_EQ(1, host_.closes);
    EXPECT_EQ(1, stack_->panelCount());
}

TEST_F(PanelViewTest, ObjectsWithoutAViewContentEmptyTheView)
{
    Holder<ScriptedViewContext> shown = contextWith(kViewContextHasViewContent, onePanel());
    Holder<ScriptedViewContext> panelOnly = contextWith(0x2, onePanel());
    Holder<testing::PlainListContent> noContext(new testing::PlainListContent);
    // Three ways to have no view content: a context whose capabilities lack that flag, an object
    // that is no view context, and null. Each pass first shows a good object again, so there is
    // something to empty.
    for (IUnknown* object : {static_cast<IUnknown*>(static_cast<IViewContext*>(panelOnly.get())),
                             static_cast<IUnknown*>(noContext.get()), static_cast<IUnknown*>(nullptr)}) {
        ASSERT_EQ(S_OK, view_->setSource(shown.get(), false));
        ASSERT_EQ(1, stack_->panelCount());
        // The error does not mean that nothing happened: the previous content, its panels and the
        // source are all dropped.
        EXPECT_EQ(E_INVALIDARG, view_->setSource(object, false));
        EXPECT_EQ(nullptr, view_->content());
        EXPECT_EQ(0, stack_->panelCount());
        Holder<IUnknown> source;
        EXPECT_EQ(E_FAIL, view_->getSource(source.put()));
    }
    // The capabilities are consulted before the factory, so a context without the flag is never
    // asked to make anything.
    EXPECT_EQ(0, panelOnly->made);
}

// A factory's own failure code comes back unchanged, while an object that was made but is no panel
// content gives E_FAIL. In both cases the earlier content is already gone.
TEST_F(PanelViewTest, FactoriesThatMakeNoPanelContentLeaveNone)
{
    struct Case {
        ScriptedViewContext::Makes makes;
        HRESULT expected;
    };
    for (const Case& c : {Case{ScriptedViewContext::Makes::Failure, E_OUTOFMEMORY},
                          Case{ScriptedViewContext::Makes::PlainContent, E_FAIL}}) {
        Holder<ScriptedViewContext> shown = contextWith(kViewContextHasViewContent, onePanel());
        ASSERT_EQ(S_OK, view_->setSource(shown.get(), false));
        Holder<ScriptedViewContext> object = contextWith(kViewContextHasViewContent, {}, c.makes);
        EXPECT_EQ(c.expected, view_->setSource(object.get(), false));
        EXPECT_EQ(nullptr, view_->content());
        EXPECT_EQ(0, stack_->panelCount());
    }
}

TEST_F(PanelViewTest, AFailingFillLeavesAnEmptyStack)
{
    PanelContentScript script = onePanel();
    script.fillResult = E_UNEXPECTED;
    Holder<ScriptedViewContext> object = contextWith(kViewContextHasViewContent, script);
    // The content is kept; only what it has to show is nothing.
    EXPECT_EQ(S_OK, view_->setSource(object.get(), false));
    EXPECT_NE(nullptr, view_->content());
    EXPECT_EQ(0, stack_->panelCount());
    // The one close shows that the fill had added its panel before it reported failure, and that
    // the panel was then removed again.
    EXPECT_EQ(1, host_.closes);
    // Unlike setSource, which answers S_OK for the same failed fill, refresh returns the fill's
    // error.
    EXPECT_EQ(E_UNEXPECTED, view_->refresh());
    EXPECT_EQ(0, stack_->panelCount());
}

TEST_F(PanelViewTest, RefreshWithoutContentAnswersOne)
{
    // The value 1 is S_FALSE, a success code, so a caller testing with FAILED would not see an
    // error here.
    EXPECT_EQ(1, view_->refresh());
    Holder<ScriptedViewContext> object = contextWith(kViewContextHasViewContent, onePanel());
    ASSERT_EQ(S_OK, view_->setSource(object.get(), false));
    EXPECT_EQ(S_OK, view_->refresh());
    // One fill comes from setSource and one from refresh.
    EXPECT_EQ(2, object->lastContent->fills);
    EXPECT_EQ(1, stack_->panelCount());
}

TEST_F(PanelViewTest, HandledKeysHandTheObjectToThePaneAndOthersGoOn)
{
    PanelContentScript script = onePanel();
    script.handledKeys = {0x28};
    Holder<ScriptedViewContext> object = contextWith(kViewContextHasViewContent, script);
    // Without content and without a pane nothing takes a key.
    EXPECT_FALSE(view_->keyDown(0x28, 1, 0));
    ASSERT_EQ(S_OK, view_->setSource(object.get(), false));
    testing::ScriptedPanelContent* content = object->lastContent;
    // Handled even without a pane to hand the object to.
    EXPECT_TRUE(view_->keyDown(0x28, 1, 0));
    RecordingPane pane;
    view_->setPane(&pane, nullptr);
    const int repaintsBefore = repaints_;
    EXPECT_FALSE(view_->keyDown(0x41, 1, 0));
    EXPECT_TRUE(pane.shown.empty());
    EXPECT_EQ(repaintsBefore, repaints_);
    EXPECT_TRUE(view_->keyDown(0x28, 1, 0));
    ASSERT_EQ(1u, pane.shown.size());
    EXPECT_EQ(static_cast<IUnknown*>(static_cast<IViewContext*>(object.get())), pane.shown[0]);
    EXPECT_FALSE(pane.explicitChoices[0]);
    EXPECT_EQ(repaintsBefore + 1, repaints_);
    // The key sent before setSource reached no content and left no entry. The first entry is 0x28
    // without a pane, hence -1; then 0x41 and 0x28 with the pane's cursor 2. The unhandled key is
    // listed too, because the content is asked before the outcome is known.
    EXPECT_EQ((std::vector<std::int32_t>{-1, 2, 2}), content->keyCursors);
    // The pane is a local, while the view lives until TearDown, so the pointer is cleared before
    // it dangles.
    view_->setPane(nullptr, nullptr);
}

TEST_F(PanelViewTest, EventsReachTheContentAndThePanels)
{
    Holder<ScriptedViewContext> object = contextWith(kViewContextHasViewContent, onePanel());
    view_->onAppEvent(0x5001, nullptr);
    ASSERT_EQ(S_OK, view_->setSource(object.get(), false));
    view_->onAppEvent(0x5001, nullptr);
    // The single entry is the second event; the one sent before setSource had no content to reach
    // and is not replayed.
    EXPECT_EQ((std::vector<std::uint32_t>{0x5001}), object->lastContent->events);
}

TEST_F(PanelViewTest, TheContentPaintsWithTheScrollState)
{
    RecordingPaintContext paint;
    const PaintRect client{0, 0, 300, 400};
    EXPECT_FALSE(view_->paintContent(paint, client, {}));

    PanelContentScript script = onePanel();
    script.paintResult = S_OK;
    Holder<ScriptedViewContext> drawing = contextWith(kViewContextHasViewContent, script);
    ASSERT_EQ(S_OK, view_->setSource(drawing.get(), false));
    // Four different numbers make a swapped field visible: x is 3, y is 7, maximumX is 11 and
    // maximumY is 13.
    EXPECT_TRUE(view_->paintContent(paint, client, {3, 7, 11, 13}));
    const testing::ScriptedPanelContent& content = *drawing->lastContent;
    EXPECT_EQ(client, content.paintedClient);
    EXPECT_EQ(7, content.paintedScroll.y);
    EXPECT_EQ(13, content.paintedScroll.maximumY);
    EXPECT_EQ(3, content.paintedScroll.x);
    EXPECT_EQ(11, content.paintedScroll.maximumX);

    Holder<ScriptedViewContext> silent = contextWith(kViewContextHasViewContent, onePanel());
    ASSERT_EQ(S_OK, view_->setSource(silent.get(), false));
    // Having a content is not enough for true: with the script's default paint result the view
    // reports that nothing was painted.
    EXPECT_FALSE(view_->paintContent(paint, client, {}));
}

TEST_F(PanelViewTest, FixedAnswers)
{
    // Only 1 and 2 have a companion; the neighbours 0 and 3 on either side answer 0.
    EXPECT_EQ(0u, view_->companionViewType(0));
    EXPECT_EQ(5u, view_->companionViewType(1));
    EXPECT_EQ(10u, view_->companionViewType(2));
    EXPECT_EQ(0u, view_->companionViewType(3));
    EXPECT_EQ(8u, view_->defaultCompanionViewType());
    EXPECT_EQ(kRibbonView1dDefault, view_->ribbonContextId());
    // The request is ignored, so the view still reports itself inactive.
    view_->setActive(true);
    EXPECT_FALSE(view_->isActive());
    const PanelStackMetrics metrics = stack_->metrics();
    EXPECT_EQ(2, metrics.horizontalGap);
    EXPECT_EQ(2, metrics.verticalGap);
    EXPECT_EQ(30, metrics.topMargin);
    EXPECT_EQ(0, metrics.sideMargin);
    EXPECT_EQ(150, metrics.columnWidthLimit);
}

} // namespace
} // namespace vm
