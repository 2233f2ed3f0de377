// The current model selection: the "Set Vertex Selection" command and its
// undo, and how a picked selection combines with the current one.
#include "applications/app/jobs/model/model_selection_tasks.h"
#include "applications/app/jobs/testing/model_context_fixture.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/selection/selection_posting.h"
#include "applications/mesh/selection/model_selection.h"
#include "applications/mesh/selection/model_selection_regions.h"
#include "applications/mesh/selection/tests/selection_model_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// Checks how the current model selection is set, combined, inverted and mirrored into the general
// selection. The current selection is reached without any context and so is shared between tests,
// which is why the fixture resets it before and after each one. Small vertex rows on a four-vertex
// square give results that can be worked out by hand. Selections kept as rows are read back as
// rows, while regions are evaluated against point positions. The mirror tests use a context
// fixture instead, since there the changes travel over the main queue.
class ModelSelectionTasksTest : public testing::SelectionModelTest {
protected:
    void SetUp() override
    {
        SelectionModelTest::SetUp();
        testing::resetCurrentModelSelection();
        testing::SelectionTestPart p;
        // The corners of a unit square, in the order (0,0), (1,0), (0,1), (1,1). Vertices 2 and 3
        // are therefore the ones at y = 1, which the region tests depend on.
        p.positions = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}};
        p.ids = {0, 1, 2, 3};
        p.owned = 4;
        p.triangles = {0, 1, 2, 1, 3, 2};
        makeModel({p});
    }
    void TearDown() override { testing::resetCurrentModelSelection(); }

    // A vertex selection of the model with the listed vertices.
    Holder<ISelectionSet> vertices(std::vector<std::uint8_t> row)
    {
        Holder<ISelectionSet> s;
        EXPECT_EQ(S_OK, createVertexSelectionForModel(s.put(), model_.get()));
        Holder<ISelectionRows> rows;
        EXPECT_EQ(S_OK, s.queryTo(rows));
        // Four bytes are read whatever the size of the vector, so callers must pass a flag for
        // each of the four vertices.
        EXPECT_EQ(S_OK, rows->setRow(0, 4, row.data()));
        return s;
    }
    static std::vector<std::uint8_t> rowOf(ISelectionSet* s)
    {
        // Filled with 9, which is neither flag value, so an entry that getRow left unwritten shows
        // up in the comparison.
        std::vector<std::uint8_t> row(4, 9);
        Holder<IVertexSelectionParts> parts;
        EXPECT_EQ(S_OK, s->QueryInterface(IVertexSelectionParts::IID_, reinterpret_cast<void**>(parts.put())));
        EXPECT_EQ(S_OK, parts->getRow(0, 4, row.data()));
        return row;
    }
};

TEST_F(ModelSelectionTasksTest, TheCommandSwapsTheCurrentSelectionOnUndoAndRedo)
{
    Holder<ISelectionSet> current;
    // With nothing selected the getter fails, so an empty selection is reported by the result code
    // and not by S_OK with a null pointer.
    EXPECT_EQ(getCurrentModelSelection(current.put()), E_FAIL);
    EXPECT_EQ(getCurrentModelSelection(nullptr), E_POINTER);
    const Holder<ISelectionSet> a = vertices({1, 0, 0, 0});
    const Holder<ISelectionSet> b = vertices({0, 1, 0, 0});
    Holder<IUndoableCommand> first, second;
    ASSERT_EQ(S_OK, createSetVertexSelectionCommand(first.put(), a.get()));
    ASSERT_EQ(S_OK, createSetVertexSelectionCommand(second.put(), b.get()));
    // Run in this order, the second command finds a as the selection to go back to, and the first
    // finds none.
    ASSERT_EQ(S_OK, first->Execute());
    ASSERT_EQ(S_OK, second->Execute());
    ASSERT_EQ(S_OK, getCurrentModelSelection(current.put()));
    // Compared by pointer: the command makes the very object it was given current, not a copy with
    // equal rows.
    EXPECT_EQ(current.get(), b.get());
    ASSERT_EQ(S_OK, second->Undo());
    ASSERT_EQ(S_OK, getCurrentModelSelection(current.put()));
    EXPECT_EQ(current.get(), a.get());
    ASSERT_EQ(S_OK, first->Undo());
    // Undoing the first command returns to having no selection, so the getter fails again as it
    // did at the start.
    EXPECT_EQ(getCurrentModelSelection(current.put()), E_FAIL);
    // The redos follow the original order, which ends with b current once more.
    ASSERT_EQ(S_OK, first->Redo());
    ASSERT_EQ(S_OK, second->Redo());
    ASSERT_EQ(S_OK, getCurrentModelSelection(current.put()));
    EXPECT_EQ(current.get(), b.get());
    Holder<IString> name;
    ASSERT_EQ(S_OK, first->GetName(name.put()));
    const char16_t* chars = nullptr;
    std::uint64_t count = 0;
    ASSERT_EQ(S_OK, name->GetBuffer(&chars, &count));
    EXPECT_EQ(std::u16string(chars), u"Set Vertex Selection");
}

// Selecting other objects keeps the model selection in the general
// selection, after them; a selection that holds one is taken as it is.
TEST_F(ModelSelectionTasksTest, TheFilterKeepsTheModelSelectionBesideOtherObjects)
{
    Holder<ISelectionHolder> holder;
    ASSERT_EQ(S_OK, createSelectionHolder(holder.put()));
    EXPECT_EQ(S_OK, ensureModelSelectionFilter(holder.get()));
    // S_FALSE is a success code, so a caller that tests with FAILED can ask for the filter
    // repeatedly.
    EXPECT_EQ(S_FALSE, ensureModelSelectionFilter(holder.get())) << "installed once";
    EXPECT_EQ(E_INVALIDARG, ensureModelSelectionFilter(nullptr));

    Holder<ICameraSet> cameras;
    ASSERT_EQ(S_OK, createCameraSet(cameras.put()));
    IUnknown* camera = cameras.get();
    Holder<IObjectSelection> objects;
    ASSERT_EQ(S_OK, createObjectSelection(objects.put(), 1, &camera));
    // Returns what the holder would store for a candidate, without storing it.
    auto filtered = [&](IUnknown* candidate) {
        Holder<IUnknown> out;
        EXPECT_EQ(S_OK, holder->Filter(candidate, out.put()));
        return out;
    };
    // With no current model selection there is nothing to add, and the filter returns the same
    // object it was given.
    EXPECT_EQ(filtered(objects.get()).get(), objects.get()) << "no model selection yet";

    const Holder<ISelectionSet> a = vertices({1, 0, 0, 0});
    Holder<IUndoableCommand> command;
    ASSERT_EQ(S_OK, createSetVertexSelectionCommand(command.put(), a.get()));
    ASSERT_EQ(S_OK, command->Execute());
    Holder<IUnknown> kept = filtered(objects.get());
    Holder<IObjectSelection> both;
    ASSERT_EQ(S_OK, kept.queryTo(both));
    // The filter has built a new selection of two members, the camera first and the model
    // selection after it.
    ASSERT_EQ(2u, both->Count());
    Holder<IUnknown> first, second;
    ASSERT_EQ(S_OK, both->Item(0, first.put()));
    ASSERT_EQ(S_OK, both->Item(1, second.put()));
    EXPECT_EQ(first.get(), camera);
    EXPECT_EQ(second.get(), static_cast<IUnknown*>(a.get()));

    // Holding a model selection already, the current one or another.
    for (const Holder<ISelectionSet>& member : {a, vertices({0, 1, 0, 0})}) {
        // The loop covers the current selection a and a different one. In both cases the candidate
        // comes back as the same object, so a is neither added twice nor put beside another model
        // selection.
        IUnknown* raw = member.get();
        Holder<IObjectSelection> own;
        ASSERT_EQ(S_OK, createObjectSelection(own.put(), 1, &raw));
        EXPECT_EQ(filtered(own.get()).get(), own.get());
    }
    // An object that is no object selection passes untouched.
    EXPECT_EQ(filtered(camera).get(), camera);
}

// The general selection follows the model selection: a new one becomes its
// member, and clearing takes it out again while the other members stay.
class ModelSelectionMirrorTest : public testing::SquareModelContextTest {
protected:
    // The pointers returned carry no reference, since each item is released at the end of its loop
    // pass. They serve for identity comparison only, while the test itself holds the objects.
    std::vector<IUnknown*> generalMembers()
    {
        Holder<ISelectionHolder> holder;
        EXPECT_EQ(S_OK, context_->getSelectionHolder(holder.put()));
        Holder<IUnknown> value;
        (void)holder->Get(value.put());
        Holder<IObjectSelection> objects;
        std::vector<IUnknown*> out;
        // An empty holder and a value that is no object selection both count as having no members.
        if (!value || FAILED(value.queryTo(objects)))
            return out;
        for (std::uint32_t i = 0; i < objects->Count(); ++i) {
            Holder<IUnknown> item;
            EXPECT_EQ(S_OK, objects->Item(i, item.put()));
            out.push_back(item.get());
        }
        return out;
    }
};

TEST_F(ModelSelectionMirrorTest, ClearingTakesTheModelSelectionOutOfTheGeneralSelection)
{
    // Clearing with nothing selected anywhere is no failure.
    select(nullptr);
    EXPECT_TRUE(generalMembers().empty());

    const Holder<ISelectionSet> picked = vertices({1, 1, 0, 0});
    select(picked.get());
    // The general selection follows through the main queue, so the queue has to run before the
    // members are read.
    runMainQueue();
    EXPECT_EQ(generalMembers(), std::vector<IUnknown*>{picked.get()});

    // Selecting cameras keeps the model selection beside them.
    Holder<ICameraSet> cameras;
    ASSERT_EQ(S_OK, createCameraSet(cameras.put()));
    ASSERT_EQ(S_OK, postSelectionFromObject(cameras.get()));
    runMainQueue();
    // The order matters in this comparison: the newly selected cameras come first and the kept
    // model selection last.
    const std::vector<IUnknown*> both{cameras.get(), picked.get()};
    EXPECT_EQ(generalMembers(), both);

    select(nullptr);
    runMainQueue();
    EXPECT_TRUE(current().empty());
    // Only the model selection is taken out; the cameras stay as the sole member.
    EXPECT_EQ(generalMembers(), std::vector<IUnknown*>{cameras.get()});
}

TEST_F(ModelSelectionTasksTest, APickedSelectionCombinesByMode)
{
    const Holder<ISelectionSet> current = vertices({1, 1, 0, 0});
    const Holder<ISelectionSet> picked = vertices({0, 1, 1, 0});
    struct Case {
        std::uint32_t mode;
        std::vector<std::uint8_t> withCurrent;
        bool keptWithoutCurrent;
    };
    // With current {0, 1} and picked {1, 2} as vertex sets, mode 0 replaces and gives {1, 2}, 1
    // unites to {0, 1, 2}, 2 intersects to {1}, 3 subtracts picked from current and leaves {0},
    // and 4 keeps what is in exactly one of them, {0, 2}.
    const Case cases[] = {
        {0, {0, 1, 1, 0}, true},  {1, {1, 1, 1, 0}, true}, {2, {0, 1, 0, 0}, false},
        {3, {1, 0, 0, 0}, false}, {4, {1, 0, 1, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Holder<ISelectionSet> out;
        ASSERT_EQ(S_OK, combineModelSelection(current.get(), picked.get(), c.mode, out.put()));
        ASSERT_TRUE(out);
        EXPECT_EQ(rowOf(out.get()), c.withCurrent);
        // The operands stay as they were.
        EXPECT_EQ(rowOf(current.get()), (std::vector<std::uint8_t>{1, 1, 0, 0}));
        // Without a current selection the picked one replaces it, or
        // nothing stays for intersection and difference.
        ASSERT_EQ(S_OK, combineModelSelection(nullptr, picked.get(), c.mode, out.put()));
        // The picked selection is handed back as the same object. For modes 2 and 3 the call still
        // succeeds but gives null, so callers have to expect S_OK with no selection.
        EXPECT_EQ(out.get() == picked.get(), c.keptWithoutCurrent);
        EXPECT_EQ(out.get() == nullptr, !c.keptWithoutCurrent);
    }
    Holder<ISelectionSet> out;
    // Mode 4 is the last one known; 5 is refused with an error and not treated as a replacement.
    EXPECT_EQ(combineModelSelection(current.get(), picked.get(), 5, out.put()), E_NOTIMPL);
    // A null picked selection gives an empty result even for the union, so the current rows are
    // not carried over.
    ASSERT_EQ(S_OK, combineModelSelection(current.get(), nullptr, 1, out.put()));
    EXPECT_FALSE(out);
}

TEST_F(ModelSelectionTasksTest, ARegionCombinesLazilyInTheOrderOfTheMode)
{
    const Holder<ISelectionSet> rows = vertices({1, 0, 1, 0});
    // The box about y = 1 holds vertices 2 and 3.
    const float box[16] = {1, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 1, 0, 0.5f, 1, 0, 1};
    Holder<ISelectionSet> region;
    // The region takes the scope of the rows, so that both operands belong to the same model.
    ASSERT_EQ(S_OK, createModelBoxRegion(region.put(), box, RegionBounds{}, rows->scope()));
    const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    // A combination with a region is evaluated on positions, so it is read through SelectPoints
    // and not as a row. The 9s again reveal flags that were never written.
    auto flagsOf = [&](ISelectionSet* s) {
        Holder<ISpatialSelection> points;
        EXPECT_EQ(S_OK, s->QueryInterface(iidOf<ISpatialSelection>(), reinterpret_cast<void**>(points.put())));
        std::vector<std::uint8_t> flags(4, 9);
        const double origin[3] = {0, 0, 0};
        // The layout is a stride of 12 bytes with x, y and z at offsets 0, 4 and 8. The y of
        // vertex 2 is thus at byte 2 * 12 + 4 = 28, the eighth float, which is 1.
        EXPECT_EQ(S_OK, points->SelectPoints(origin, 0, PointLayout{12, 0, 4, 8}, 4, 0, positions, flags.data()));
        return flags;
    };
    struct Case {
        std::uint32_t mode;
        std::vector<std::uint8_t> pickedRegion; // current: the rows
        std::vector<std::uint8_t> currentRegion; // picked: the rows
    };
    // The rows hold vertices 0 and 2, the region 2 and 3. Only mode 3 depends on the order: rows
    // minus region leaves vertex 0, region minus rows leaves vertex 3. The union {0, 2, 3}, the
    // intersection {2} and the exclusive case {0, 3} are the same both ways.
    const Case cases[] = {
        {1, {1, 0, 1, 1}, {1, 0, 1, 1}},
        {2, {0, 0, 1, 0}, {0, 0, 1, 0}},
        {3, {1, 0, 0, 0}, {0, 0, 0, 1}},
        {4, {1, 0, 0, 1}, {1, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Holder<ISelectionSet> out;
        ASSERT_EQ(S_OK, combineModelSelection(rows.get(), region.get(), c.mode, out.put()));
        ASSERT_TRUE(out);
        EXPECT_EQ(rows->scope(), out->scope());
        EXPECT_EQ(flagsOf(out.get()), c.pickedRegion);
        // The same two operands swapped, so that the region is now the current selection.
        ASSERT_EQ(S_OK, combineModelSelection(region.get(), rows.get(), c.mode, out.put()));
        ASSERT_TRUE(out);
        EXPECT_EQ(flagsOf(out.get()), c.currentRegion);
    }
    Holder<ISelectionSet> replaced;
    ASSERT_EQ(S_OK, combineModelSelection(rows.get(), region.get(), 0, replaced.put()));
    // Replacing needs no combined object, so the region itself comes back.
    EXPECT_EQ(replaced.get(), region.get());
}

TEST_F(ModelSelectionTasksTest, ARegionIsInvertedAgainstTheWholeModel)
{
    const Holder<ISelectionSet> rows = vertices({1, 0, 1, 0});
    Holder<ISelectionSet> inverted;
    // Rows already have a flag for each vertex, so they can be inverted without the model.
    ASSERT_EQ(S_OK, invertModelSelection(nullptr, rows.get(), inverted.put()));
    EXPECT_EQ(rowOf(inverted.get()), (std::vector<std::uint8_t>{0, 1, 0, 1}));

    // The box about y = 1 holds vertices 2 and 3.
    const float box[16] = {1, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 1, 0, 0.5f, 1, 0, 1};
    Holder<ISelectionSet> region;
    ASSERT_EQ(S_OK, createModelBoxRegion(region.put(), box, RegionBounds{}, rows->scope()));
    // A region has no list of vertices to invert against, so the model is required here. The
    // refusal also leaves the output empty, although it held the inverted rows just before.
    EXPECT_EQ(E_INVALIDARG, invertModelSelection(nullptr, region.get(), inverted.put()));
    EXPECT_FALSE(inverted);
    ASSERT_EQ(S_OK, invertModelSelection(model_.get(), region.get(), inverted.put()));
    EXPECT_EQ(rows->scope(), inverted->scope());
    Holder<ISpatialSelection> points;
    ASSERT_EQ(S_OK, inverted->QueryInterface(iidOf<ISpatialSelection>(), reinterpret_cast<void**>(points.put())));
    const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    const double origin[3] = {0, 0, 0};
    std::vector<std::uint8_t> flags(4, 9);
    ASSERT_EQ(S_OK, points->SelectPoints(origin, 0, PointLayout{12, 0, 4, 8}, 4, 0, positions, flags.data()));
    // The box holds vertices 2 and 3, so its inversion over the model selects 0 and 1.
    EXPECT_EQ(flags, (std::vector<std::uint8_t>{1, 1, 0, 0}));
    EXPECT_EQ(E_INVALIDARG, invertModelSelection(model_.get(), nullptr, inverted.put()));
}

TEST(ModelSelectionTasks, StepsNeedAContextAndAKnownMode)
{
    Holder<ITask> task;
    // These calls need no model or fixture, because a missing context is refused immediately and
    // not when a queued step would run.
    EXPECT_EQ(createSelectionChangeTask(task.put(), nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(createFilterSelectionTask(task.put(), nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(postSetVertexSelectionCommand(nullptr, nullptr), E_INVALIDARG);
}

} // namespace
} // namespace vm
