/*
 * Exercises the taking over of a window's image panes for camera proposals, the showing of those
 * proposals in them, and the giving back of what the panes had before. The code under test reaches
 * the panes only through a port of callbacks, which a fake window answers from plain records, so
 * the tests can read source, index, view transform and call counts directly. Order matters:
 * collecting fills the slot set, proposals are then written into it and assigned, and releasing
 * empties it. The same set carries the saved state from the first step to the last, so assigning
 * or releasing depends on an earlier collect.
 */
#include "applications/ui/control_point_view_slots.h"

#include "applications/ui/pane_layouts.h"

#include "applications/imaging/lens/camera_model_projector.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vm {
namespace {

// An image view with a fixed 1000 x 500 image in a 400 x 300 client area, whose centre is
// therefore (200, 150). It remembers the last transform set and counts the sets, so a test can
// tell an untouched view from one given the same values again.
class FakeView final : public ComObject<FakeView, IViewNavigation2D> {
public:
    std::int32_t getViewKind() override { return 0; }
    HRESULT getViewState(NavigatorViewState* out) override
    {
        *out = state;
        // The output is filled even when the read fails, so a caller that ignored the result would
        // still see a plausible transform.
        return readable ? S_OK : E_FAIL;
    }
    HRESULT setViewState(const NavigatorViewState& s, std::int32_t) override
    {
        state = s;
        ++sets;
        return S_OK;
    }
    HRESULT getImageSize(std::int32_t* w, std::int32_t* h) override
    {
        *w = 1000;
        *h = 500;
        return S_OK;
    }
    HRESULT getClientSize(std::int32_t* w, std::int32_t* h) override
    {
        *w = 400;
        *h = 300;
        return S_OK;
    }
    HRESULT getCurrentItem(IUnknown** item) override
    {
        *item = nullptr;
        return S_FALSE;
    }
    NavigatorViewState state{100.0, 200.0, 150.0};
    bool readable = true;
    int sets = 0;
};

// A pane's source: what it had before, or a view context of one input.
class FakeSource final : public ComObject<FakeSource, IUnknown> {
public:
    std::int32_t input = -1;
};

// What one pane holds. A pane gets its picture either from an index (-1 for none) or from a source
// object, and the two are separate fields because taking over and giving back must treat each of
// them.
struct FakePane {
    bool visible = true;
    std::uint32_t type = kViewType2d;
    Holder<FakeView> view; // null: the client is no image view
    std::int32_t index = -1;
    Holder<IUnknown> source;
    bool pinned = false;
    int clears = 0;
    int refreshes = 0;
};

// The window's panes in layout order, and the sources made for inputs.
struct FakeWindow {
    // The layout order is kept apart from the map, which sorts by pane number; a window built as
    // 3, 5, 1 is visited in that order.
    std::vector<std::int32_t> order;
    std::map<std::int32_t, FakePane> panes;
    std::vector<std::int32_t> contextsMade;

    // The returned reference stays valid while more panes are added, since a std::map does not
    // move its elements.
    FakePane& add(std::int32_t pane, bool imageView = true)
    {
        order.push_back(pane);
        FakePane& p = panes[pane];
        if (imageView)
            p.view = Holder<FakeView>(new FakeView);
        return p;
    }

    // The input a pane's source shows, -1 for none or another source.
    std::int32_t shownInput(std::int32_t pane)
    {
        // The cast holds because the sources put into panes here are all FakeSource objects. A
        // pane without a source object gives -2, which keeps it apart from a source whose input is
        // still -1.
        auto* source = static_cast<FakeSource*>(panes[pane].source.get());
        return source ? source->input : -2;
    }

    // The callbacks capture this window by address, so it has to outlive the port and stay where
    // it is.
    ViewSlotPanePort port()
    {
        ViewSlotPanePort port;
        port.visitPanes = [this](const std::function<HRESULT(std::int32_t)>& visit) {
            // A window without panes answers S_FALSE, which collecting must still turn into
            // success. Only E_ABORT ends the walk early; another result is overwritten by the next
            // pane's.
            HRESULT last = S_FALSE;
            for (std::int32_t pane : order) {
                last = visit(pane);
                if (last == E_ABORT)
                    return E_ABORT;
            }
            return last;
        };
        port.visible = [this](std::int32_t pane) { return panes[pane].visible; };
        port.viewType = [this](std::int32_t pane) { return panes[pane].type; };
        port.imageView = [this](std::int32_t pane) -> IViewNavigation2D* { return panes[pane].view.get(); };
        port.sourceIndex = [this](std::int32_t pane) { return panes[pane].index; };
        port.setSourceIndex = [this](std::int32_t pane, std::int32_t index) { panes[pane].index = index; };
        port.sourceObject = [this](std::int32_t pane) { return panes[pane].source; };
        port.setSourceObject = [this](std::int32_t pane, IUnknown* source) {
            panes[pane].source = Holder<IUnknown>(source);
            return S_OK;
        };
        // Clearing and refreshing are only counted. Neither touches the source or the index, so a
        // pane ends up empty only if the code under test resets those as well.
        port.clearContent = [this](std::int32_t pane) { ++panes[pane].clears; };
        port.refresh = [this](std::int32_t pane) { ++panes[pane].refreshes; };
        port.pinned = [this](std::int32_t pane) { return panes[pane].pinned; };
        port.createInputViewContext = [this](std::int32_t input, IUnknown** out) {
            Holder<FakeSource> source(new FakeSource);
            source->input = input;
            // Recording each creation shows whether a pane kept its source or was given a new one
            // for the same input.
            contextsMade.push_back(input);
            *out = source.detach();
            return S_OK;
        };
        return port;
    }
};

Holder<IUnknown> newSource(std::int32_t input)
{
    Holder<FakeSource> source(new FakeSource);
    source->input = input;
    return Holder<IUnknown>(static_cast<IUnknown*>(source.get()));
}

TEST(ViewSlots, TakesTheVisibleImagePanesInLayoutOrder)
{
    FakeWindow window;
    FakePane& shown = window.add(3);
    shown.source = newSource(40);
    shown.view->state = {321.0, 10.0, 20.0};
    window.add(5).type = 10; // a 3-D pane
    window.add(1).visible = false;
    window.add(2, false); // a 2-D pane without an image view
    window.add(4).index = 2; // follows editor cursor 2
    ViewSlotSet set;
    ASSERT_EQ(S_OK, collectImageViews(set, window.port()));
    ASSERT_EQ(2u, set.count);

    EXPECT_EQ(3, set.panes[0].pane);
    EXPECT_EQ(-1, set.panes[0].savedIndex);
    EXPECT_EQ(window.panes[3].source.get(), set.panes[0].savedSource.get());
    EXPECT_EQ(static_cast<IViewNavigation2D*>(window.panes[3].view.get()), set.slots[0].view.get());
    EXPECT_DOUBLE_EQ(321.0, set.slots[0].saved.scale);
    // The pane's own source showed input 40, yet the slot starts at -1: a slot's input tells which
    // proposal it shows, and none is assigned yet.
    EXPECT_EQ(-1, set.slots[0].inputIndex);

    EXPECT_EQ(4, set.panes[1].pane);
    EXPECT_EQ(2, set.panes[1].savedIndex);
    EXPECT_FALSE(set.panes[1].savedSource);
    // The index is reset in the pane itself once it is saved, so the pane stops following its
    // cursor while it is held.
    EXPECT_EQ(-1, window.panes[4].index);
    for (std::int32_t pane : {3, 4}) {
        EXPECT_EQ(1, window.panes[pane].clears) << pane;
        EXPECT_EQ(1, window.panes[pane].refreshes) << pane;
    }
    for (std::int32_t pane : {5, 1, 2})
        EXPECT_EQ(0, window.panes[pane].clears) << pane;
    // Held panes are not taken twice.
    EXPECT_EQ(E_UNEXPECTED, collectImageViews(set, window.port()));
}

TEST(ViewSlots, TakesAtMostThirteenPanes)
{
    FakeWindow window;
    for (std::int32_t pane = 0; pane < 15; ++pane)
        window.add(pane);
    ViewSlotSet set;
    ASSERT_EQ(S_OK, collectImageViews(set, window.port()));
    EXPECT_EQ(kMaxTakenImagePanes, set.count);
    // Panes 0 to 12 fill the thirteen places, and pane 13 is left entirely untouched.
    EXPECT_EQ(12, set.panes[12].pane);
    EXPECT_EQ(0, window.panes[13].clears);

    FakeWindow none;
    ViewSlotSet empty;
    EXPECT_EQ(S_OK, collectImageViews(empty, none.port()));
    EXPECT_EQ(0u, empty.count);
    // A port without callbacks is refused with an error, unlike a window that merely has no panes.
    EXPECT_EQ(E_NOTIMPL, collectImageViews(empty, ViewSlotPanePort{}));
}

// The camera sits at (0, 0, 5), homogeneous with a last coordinate of 1. Flipping y and z turns
// its axis down towards the origin, where the tests place the point.
CameraProposal proposalOf(std::int32_t input, float x, float y)
{
    CameraProposal proposal;
    proposal.inputIndex = input;
    proposal.x = x;
    proposal.y = y;
    // Looking down at the point from 5 above it.
    proposal.camera.rotation = Matrix3::identity();
    proposal.camera.rotation(1, 1) = -1.0;
    proposal.camera.rotation(2, 2) = -1.0;
    proposal.camera.intrinsics.focal = 1.0;
    proposal.camera.inputIndex = static_cast<std::uint32_t>(input);
    proposal.centre[2] = 5.0;
    proposal.centre[3] = 1.0;
    return proposal;
}

// Makes every image 1000 x 500, as the fake views report, and fails the size query for one chosen
// input. The default of -1 matches none of the inputs proposed here, so nothing fails.
ProposalAssignment assignment(std::int32_t failingInput = -1)
{
    ProposalAssignment options;
    options.imageSize = [failingInput](std::uint32_t input, std::uint32_t* w, std::uint32_t* h) {
        *w = 1000;
        *h = 500;
        return static_cast<std::int32_t>(input) != failingInput;
    };
    return options;
}

// The eye is 10 above the point, twice the camera's distance, with twice its focal length. These
// two factors cancel in the zoom, which leaves viewport over image size.
SuggestionViewFrame viewFrame()
{
    SuggestionViewFrame view;
    view.eye[2] = 10.0;
    view.focal = 2.0;
    view.viewportSize = 500.0;
    return view;
}

const double kPoint[3] = {0.0, 0.0, 0.0};

// Takes over panes numbered from 1, so slot i holds pane i + 1.
struct HeldPanes {
    FakeWindow window;
    ViewSlotSet set;
    explicit HeldPanes(std::int32_t count)
    {
        for (std::int32_t pane = 0; pane < count; ++pane)
            window.add(pane + 1);
        EXPECT_EQ(S_OK, collectImageViews(set, window.port()));
    }
    void propose(std::vector<std::int32_t> inputs)
    {
        // Each proposal gets its own x, 0.1 times its position, so a test can recognise it after
        // it moved to another slot. Proposals beyond the given inputs keep their values.
        for (std::size_t i = 0; i < inputs.size(); ++i)
            set.proposals[i] = proposalOf(inputs[i], 0.1f * static_cast<float>(i), -0.05f);
    }
    std::vector<std::int32_t> shownInputs()
    {
        std::vector<std::int32_t> shown;
        for (std::uint32_t i = 0; i < set.count; ++i)
            shown.push_back(window.shownInput(set.panes[i].pane));
        return shown;
    }
};

TEST(ProposalAssignment, ShowsEachProposalCentredAndZoomed)
{
    HeldPanes held(4);
    held.propose({5, 3, 5, 3});
    ASSERT_EQ(S_OK, assignProposalsToViews(held.set, held.window.port(), viewFrame(), kPoint, assignment()));
    EXPECT_EQ((std::vector<std::int32_t>{5, 3, 5, 3}), held.shownInputs());
    const ViewFocusSlot& slot = held.set.slots[1];
    EXPECT_EQ(3, slot.inputIndex);
    EXPECT_TRUE(slot.centre);
    EXPECT_FLOAT_EQ(0.1f, slot.focusX);
    // Half the image height in units of its width: 500 / 1000 / 2.
    EXPECT_FLOAT_EQ(0.25f, slot.maxY);
    // (5 / 10) x (2 / 1) x (500 / 1000)
    EXPECT_FLOAT_EQ(0.5f, slot.zoom);
    // The view shows the focus point at its centre: 1000 x 0.5 pixels per
    // image side.
    FakeView& view = *held.window.panes[2].view.get();
    EXPECT_DOUBLE_EQ(500.0, view.state.scale);
    // The centre goes to (150, 175). The focus point lies (50, -25) pixels from it at scale 500,
    // which puts it at (200, 150), the middle of the client area.
    EXPECT_NEAR(200.0 - 0.1 * 500.0, view.state.centreX, 1e-5);
    EXPECT_NEAR(150.0 + 0.05 * 500.0, view.state.centreY, 1e-5);
    // The saved transform is still the one from before.
    EXPECT_DOUBLE_EQ(100.0, slot.saved.scale);
    // Looking down as the view does: no turn.
    EXPECT_DOUBLE_EQ(1.0, slot.rotation[0][0]);
    EXPECT_DOUBLE_EQ(0.0, slot.rotation[0][1]);
}

TEST(ProposalAssignment, APaneKeepsItsImageWhileItStaysProposed)
{
    HeldPanes held(4);
    held.propose({5, 3, 5, 3});
    ASSERT_EQ(S_OK, assignProposalsToViews(held.set, held.window.port(), viewFrame(), kPoint, assignment()));
    ASSERT_EQ(4u, held.window.contextsMade.size());
    // The next hover proposes the same images the other way round, and a
    // new one.
    held.propose({3, 5, 8, 5});
    ASSERT_EQ(S_OK, assignProposalsToViews(held.set, held.window.port(), viewFrame(), kPoint, assignment()));
    // Slots 0 to 2 find their image among the new proposals 3, 5, 8, 5 and keep it. Slot 3 showed
    // the second 3, which is no longer proposed, so it takes the 8 that is left.
    EXPECT_EQ((std::vector<std::int32_t>{5, 3, 5, 8}), held.shownInputs());
    // Only the pane whose image changed got a new source.
    EXPECT_EQ((std::vector<std::int32_t>{5, 3, 5, 3, 8}), held.window.contextsMade);
    // Each proposal moved whole: its projection came with it.
    EXPECT_FLOAT_EQ(0.1f, held.set.slots[0].focusX);
    EXPECT_FLOAT_EQ(0.0f, held.set.slots[1].focusX);
}

TEST(ProposalAssignment, WithoutProposalsEveryPaneIsEmptied)
{
    HeldPanes held(3);
    held.propose({5, 3, 5});
    ASSERT_EQ(S_OK, assignProposalsToViews(held.set, held.window.port(), viewFrame(), kPoint, assignment()));
    for (CameraProposal& proposal : held.set.proposals)
        proposal = CameraProposal{};
    ASSERT_EQ(S_OK, assignProposalsToViews(held.set, held.window.port(), viewFrame(), kPoint, assignment()));
    EXPECT_EQ(3u, held.set.count); // still held
    for (std::uint32_t i = 0; i < 3; ++i) {
        const FakePane& pane = held.window.panes[held.set.panes[i].pane];
        EXPECT_FALSE(pane.source) << i;
        EXPECT_EQ(-1, pane.index) << i;
        // A count of 2 also shows that putting a proposal into a pane does not clear it.
        EXPECT_EQ(2, pane.clears) << i; // taken over, then emptied
        EXPECT_EQ(-1, held.set.slots[i].inputIndex) << i;
        EXPECT_TRUE(held.set.slots[i].view) << i;
    }
    // Empty panes are not cleared again.
    ASSERT_EQ(S_OK, assignProposalsToViews(held.set, held.window.port(), viewFrame(), kPoint, assignment()));
    EXPECT_EQ(2, held.window.panes[1].clears);
}

TEST(ProposalAssignment, AFailureGivesBackTheSlotsFromTheFailingOneOn)
{
    FakeWindow window;
    window.add(1);
    window.add(2);
    window.add(3).source = newSource(40);
    window.add(4).index = 2;
    window.panes[4].pinned = true;
    ViewSlotSet set;
    ASSERT_EQ(S_OK, collectImageViews(set, window.port()));
    const std::int32_t inputs[] = {5, 3, 9, 3};
    for (std::uint32_t i = 0; i < 4; ++i)
        set.proposals[i] = proposalOf(inputs[i], 0.0f, 0.0f);
    EXPECT_EQ(E_FAIL, assignProposalsToViews(set, window.port(), viewFrame(), kPoint, assignment(/*failing*/ 9)));
    // The slots in use are always the first `count` ones. Slot 3 is therefore given back together
    // with the failing slot 2, although its own input 3 would have had a size.
    EXPECT_EQ(2u, set.count);
    EXPECT_EQ(5, window.shownInput(1));
    EXPECT_EQ(3, window.shownInput(2));
    // The panes from the failing one on have what they showed before.
    EXPECT_EQ(40, window.shownInput(3));
    EXPECT_EQ(2, window.panes[4].index);
    EXPECT_EQ(-1, set.panes[2].pane);
    EXPECT_EQ(-1, set.proposals[3].inputIndex);
}

TEST(ViewSlots, GivingBackRestoresWhatThePanesShowed)
{
    FakeWindow window;
    window.add(1).source = newSource(40); // a source of its own
    window.add(2).index = 2; // pinned to cursor 2
    window.panes[2].pinned = true;
    window.add(3).index = 3; // follows cursor 3, not pinned
    window.add(4); // empty
    window.add(5).index = 7; // pinned, an index beyond the cursors
    window.panes[5].pinned = true;
    window.panes[1].view->state = {640.0, 1.0, 2.0};
    // The failed read does not keep the pane from being taken; it only leaves no transform to
    // restore.
    window.panes[4].view->readable = false;
    ViewSlotSet set;
    ASSERT_EQ(S_OK, collectImageViews(set, window.port()));
    ASSERT_EQ(5u, set.count);
    for (std::uint32_t i = 0; i < 5; ++i)
        set.proposals[i] = proposalOf(static_cast<std::int32_t>(i) + 10, 0.0f, 0.0f);
    ASSERT_EQ(S_OK, assignProposalsToViews(set, window.port(), viewFrame(), kPoint, assignment()));
    ASSERT_EQ(S_OK, createCameraModelObject(set.projector.put(), 0x100));
    // Read after the assignment, which may set transforms itself, so that the later comparison
    // covers the release alone.
    const int setsBefore = window.panes[4].view->sets;

    ASSERT_EQ(S_OK, releaseViewSlots(set, window.port()));
    EXPECT_EQ(0u, set.count);
    EXPECT_FALSE(set.projector);
    EXPECT_DOUBLE_EQ(640.0, window.panes[1].view->state.scale);
    EXPECT_EQ(40, window.shownInput(1));
    struct Case {
        std::int32_t pane;
        // Pane 2 is pinned and gets its saved 2 back. Pane 3 is not pinned and comes back with 1
        // instead of its saved 3. Pane 5 is pinned, but 7 is no valid cursor, so it ends at -1.
        // Pane 1 had a source object and pane 4 nothing, so both have no index.
        std::int32_t index;
    } cases[] = {{1, -1}, {2, 2}, {3, 1}, {4, -1}, {5, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.index, window.panes[c.pane].index) << c.pane;
        if (c.pane != 1) {
            EXPECT_FALSE(window.panes[c.pane].source) << c.pane; // the proposal's source is gone
        }
    }
    // A view whose transform could not be read is not given one.
    EXPECT_EQ(setsBefore, window.panes[4].view->sets);
    // The whole capacity is checked, not just the five slots used, so that no view or proposal
    // outlives the release.
    for (std::uint32_t i = 0; i < kViewSlotCapacity; ++i) {
        EXPECT_EQ(-1, set.panes[i].pane);
        EXPECT_FALSE(set.slots[i].view);
        EXPECT_EQ(-1, set.proposals[i].inputIndex);
    }
    // Nothing held: nothing to give back.
    EXPECT_EQ(S_OK, releaseViewSlots(set, window.port()));
}

TEST(ViewSlots, ShownInputsAreThoseOfTheSlotsInUse)
{
    ViewSlotSet set;
    set.slots[0].inputIndex = 4;
    set.slots[1].inputIndex = 6;
    // Slot 1 still carries input 6 but lies beyond the count, so it must not be reported as shown.
    set.count = 1;
    EXPECT_TRUE(isShownInSlots(set, 4));
    EXPECT_FALSE(isShownInSlots(set, 6));
    EXPECT_FALSE(isShownInSlots(set, -1));
}

} // namespace
} // namespace vm
