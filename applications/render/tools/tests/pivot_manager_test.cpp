/*
 * Checks how the pivot manager turns the current selection into a box and a frame, and how the box
 * cache under its handlers decides between reusing and recomputing. The cache tests drive a
 * handler that counts its own computations, so reuse shows as a count that stays put. The manager
 * tests build a small scene, put nodes into a selection holder and read the results back through
 * the manager, with stub tools and factories standing in where the order of asking or an error
 * path matters. Expected numbers are worked out by hand from corner points and node positions.
 * Camera-aligned frames are checked on their own at the end.
 */
#include "applications/render/tools/pivot_manager.h"

#include "applications/core/selection/object_selection.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/point_set_node.h"
#include "applications/render/scene/scene_node.h"
#include "applications/render/scene/view_camera_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace vm {
namespace {

// Matrices here are sixteen floats, row by row, for row vectors: the first three rows are the axes
// and elements 12 to 14 the position.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A frame turned by `angle` about z and placed at (x, y, z).
void turnedFrame(float angle, float x, float y, float z, float out[16])
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    // Row 0 is where the x axis goes, so a quarter turn gives (0, 1, 0). An angle of 0 gives a
    // pure translation.
    const float m[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, x, y, z, 1};
    std::memcpy(out, m, sizeof m);
}

// A handler of the unit cube that counts how often its box is computed,
// to show what the shared cache reuses.
class CubeHandler final : public ComObject<CubeHandler, ITransformHandler> {
public:
    HRESULT getBounds(std::uint32_t type, const float frame[16], IUnknown* reference, BoundsInFrame* out) override
    {
        // The handler passes itself so that the cache can call computeBounds back when no entry
        // fits. Calling computeBounds directly would bypass the cache and spoil the count.
        return cache.getBounds(*this, type, frame, reference, out);
    }
    HRESULT beginUse() override { return S_OK; }
    HRESULT endUse() override { return S_OK; }
    HRESULT getItemTransform(float out[16]) override
    {
        std::memcpy(out, kIdentity, sizeof kIdentity);
        return S_OK;
    }
    HRESULT detachNode() override { return S_OK; }
    HRESULT prepareBounds(std::uint32_t, const float*, IUnknown*) override { return S_OK; }
    // Runs the eight corners through the frame as points and keeps the extremes. The box is thus
    // measured in the space the frame maps into: moving the frame by +5 in x moves the box by +5.
    HRESULT computeBounds(const float frame[16], float min[4], float max[4]) override
    {
        ++computed;
        for (int k = 0; k < 4; ++k) {
            // The limits start inside out, so the first corner replaces both whatever its sign.
            min[k] = 1e30f;
            max[k] = -1e30f;
        }
        for (std::uint32_t corner = 0; corner < 8; ++corner) {
            // The three low bits of the corner number pick the coordinates: corner 5 is binary 101
            // and gives (1, 0, 1).
            const float p[3] = {float(corner & 1), float((corner >> 1) & 1), float((corner >> 2) & 1)};
            for (int k = 0; k < 4; ++k) {
                // Adding the position row makes this a point and not a direction. The fourth
                // component comes out as 1 for each corner, as the frames used here end their rows
                // in 0, 0, 0, 1.
                const float q = p[0] * frame[k] + p[1] * frame[4 + k] + p[2] * frame[8 + k] + frame[12 + k];
                min[k] = std::fmin(min[k], q);
                max[k] = std::fmax(max[k], q);
            }
        }
        return S_OK;
    }
    // Public so that tests can invalidate the cache and count its entries.
    BoundsCache cache;
    int computed = 0;

private:
    // The destructor is private, so outside code can neither delete a handler nor put one on the
    // stack; its lifetime goes through the reference count, and the base needs friendship to
    // destroy it.
    friend class ComObject<CubeHandler, ITransformHandler>;
    ~CubeHandler() override = default;
};

// Any object: a reference for the cache, an item no factory claims.
class Token final : public ComObject<Token, IUnknown> {
    friend class ComObject<Token, IUnknown>;
    ~Token() override = default;
};

Holder<IUnknown> makeToken()
{
    Holder<IUnknown> token;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument. EXPECT is used because ASSERT cannot stand in a function that returns a
    // value.
    EXPECT_EQ((createObject<IUnknown, Token>(token.put())), S_OK);
    return token;
}

Holder<CubeHandler> makeCube()
{
    Holder<CubeHandler> cube;
    EXPECT_EQ((createObject<CubeHandler, CubeHandler>(cube.put())), S_OK);
    return cube;
}

// One handler is carried through the whole test, so each expected count builds on the one before:
// 1 for the first box, 2 after the larger turn, 4 after two new keys and 5 after the invalidation.
TEST(BoundsCacheTest, AMovedFrameReusesTheBoxShiftedAndATurnRecomputesIt)
{
    Holder<CubeHandler> cube = makeCube();
    BoundsInFrame out;
    float frame[16];
    turnedFrame(0, 1, 2, 3, frame);
    ASSERT_EQ(cube->getBounds(2, frame, nullptr, &out), S_OK);
    EXPECT_EQ(cube->computed, 1);
    // With its origin at (1, 2, 3) the unit cube reaches from there to (2, 3, 4).
    EXPECT_FLOAT_EQ(out.min[0], 1);
    EXPECT_FLOAT_EQ(out.max[2], 4);

    // Dragging: only the origin moves.
    turnedFrame(0, -4, 2, 10, frame);
    ASSERT_EQ(cube->getBounds(2, frame, nullptr, &out), S_OK);
    EXPECT_EQ(cube->computed, 1);
    // The origin went from (1, 2, 3) to (-4, 2, 10), a shift of (-5, 0, 7), so x starts at 1 - 5 =
    // -4 and z ends at 4 + 7 = 11.
    EXPECT_FLOAT_EQ(out.min[0], -4);
    EXPECT_FLOAT_EQ(out.max[0], -3);
    EXPECT_FLOAT_EQ(out.min[2], 10);
    EXPECT_FLOAT_EQ(out.max[2], 11);
    // The result carries the frame that was asked for, bit by bit, even though the box was
    // computed for an earlier one.
    EXPECT_EQ(std::memcmp(out.frame, frame, sizeof frame), 0);

    // A turn of 1e-3 (squared change about 1e-6 a column) stays within the
    // tolerance; 1e-2 (about 1e-4) does not.
    turnedFrame(1e-3f, -4, 2, 10, frame);
    ASSERT_EQ(cube->getBounds(2, frame, nullptr, &out), S_OK);
    EXPECT_EQ(cube->computed, 1);
    turnedFrame(1e-2f, -4, 2, 10, frame);
    ASSERT_EQ(cube->getBounds(2, frame, nullptr, &out), S_OK);
    EXPECT_EQ(cube->computed, 2);

    // Another type or another reference is another entry.
    Holder<IUnknown> reference = makeToken();
    ASSERT_EQ(cube->getBounds(3, frame, nullptr, &out), S_OK);
    ASSERT_EQ(cube->getBounds(2, frame, reference.get(), &out), S_OK);
    EXPECT_EQ(cube->computed, 4);
    // The keys are (2, null), (3, null) and (2, reference). Recomputing for the turned frame
    // replaced the entry of its key instead of adding one, which is why four computations leave
    // three entries.
    EXPECT_EQ(cube->cache.entryCount(), 3u);
    ASSERT_EQ(cube->getBounds(3, frame, nullptr, &out), S_OK);
    EXPECT_EQ(cube->computed, 4);

    // A new version recomputes even the same frame.
    cube->cache.invalidate();
    ASSERT_EQ(cube->getBounds(3, frame, nullptr, &out), S_OK);
    EXPECT_EQ(cube->computed, 5);
}

TEST(BoundsCacheTest, TheThirtyThirdPairReplacesTheLeastRecentlyUsedEntry)
{
    Holder<CubeHandler> cube = makeCube();
    // The vector keeps all 33 tokens alive to the end, so no two references can share an address.
    std::vector<Holder<IUnknown>> references;
    for (int i = 0; i < 33; ++i)
        references.push_back(makeToken());
    BoundsInFrame out;
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(cube->getBounds(2, kIdentity, references[i].get(), &out), S_OK);
    EXPECT_EQ(cube->computed, 32);
    // Entry 0 is used again, so entry 1 is now the oldest.
    ASSERT_EQ(cube->getBounds(2, kIdentity, references[0].get(), &out), S_OK);
    // This is the 33rd distinct pair. The count rises to 33, but the number of entries stays at
    // 32, so one had to go.
    ASSERT_EQ(cube->getBounds(2, kIdentity, references[32].get(), &out), S_OK);
    EXPECT_EQ(cube->computed, 33);
    EXPECT_EQ(cube->cache.entryCount(), 32u);

    // The survivors are asked first. Asking for reference 1 is a miss that itself pushes an entry
    // out, so doing it earlier could disturb the entries checked here.
    ASSERT_EQ(cube->getBounds(2, kIdentity, references[0].get(), &out), S_OK);
    ASSERT_EQ(cube->getBounds(2, kIdentity, references[2].get(), &out), S_OK);
    EXPECT_EQ(cube->computed, 33);
    ASSERT_EQ(cube->getBounds(2, kIdentity, references[1].get(), &out), S_OK);
    EXPECT_EQ(cube->computed, 34);
}

// A factory that hands out a callback's answer, for the re-entrant and
// failing paths.
class CallbackFactory final : public ComObject<CallbackFactory, ITransformHandlerFactory> {
public:
    HRESULT createHandler(IUnknown* item, IPivotManager* manager, ITransformHandler** out) override
    {
        // Counted before the callback runs, so refusals and failures count as calls too.
        ++calls;
        return make(item, manager, out);
    }
    // Must be set before the factory is asked for anything, since calling an empty std::function
    // throws. Tests may swap it while the factory is registered.
    std::function<HRESULT(IUnknown*, IPivotManager*, ITransformHandler**)> make;
    int calls = 0;

private:
    friend class ComObject<CallbackFactory, ITransformHandlerFactory>;
    ~CallbackFactory() override = default;
};

// A tool in front of the default one, as the placed pivot's source is:
// pivot-bit frames get the pivot as origin, everything else is left to
// the tools behind it.
class PlacedPivotTool final : public ComObject<PlacedPivotTool, IPivotTool> {
public:
    HRESULT computeBounds(ITransformHandlerList*, std::uint32_t, IUnknown*, BoundsInFrame*) override
    {
        return E_NOTIMPL;
    }
    HRESULT computeFrame(ITransformHandlerList*, std::uint32_t type, IUnknown*, float out[16]) override
    {
        // E_NOTIMPL hands the question on to the next tool. Type 2 lacks the bit, so the default
        // tool answers it.
        if (!(type & SelectionFrameType::PivotBit))
            return E_NOTIMPL;
        std::memcpy(out, kIdentity, sizeof kIdentity);
        // Copies three floats over elements 12 to 14 and leaves the final 1 of the identity in
        // place.
        std::memcpy(out + 12, pivot, sizeof pivot);
        return S_OK;
    }
    HRESULT onAdded() override
    {
        ++added;
        return S_OK;
    }
    HRESULT onRemoved() override
    {
        ++removed;
        return S_OK;
    }
    float pivot[3] = {4, -2, 7.5f};
    int added = 0;
    // Counts calls, not distinct tools: a tool that was added twice and removed twice ends at 2.
    int removed = 0;

private:
    friend class ComObject<PlacedPivotTool, IPivotTool>;
    ~PlacedPivotTool() override = default;
};

// Gives each test a fresh scene and a manager that listens to its own holder. Tests change the
// selection through the holder and then ask the manager.
class PivotManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(createRenderScene(scene_.put()), S_OK);
        ASSERT_EQ(scene_->getRoot(root_.put()), S_OK);
        ASSERT_EQ(createSelectionHolder(holder_.put()), S_OK);
        ASSERT_EQ(createPivotManager(manager_.put(), holder_.get()), S_OK);
    }
    void TearDown() override
    {
        // The fixture lets go of the manager, the holder and the root before the scene shuts down,
        // so none of its own references to them is left at that point.
        manager_.reset();
        holder_.reset();
        root_.reset();
        (void)scene_->shutdown();
    }

    // A point set of the two corners, placed at `at` in the scene.
    Holder<ISceneNode> addCloud(const char16_t* name, const float low[3], const float high[3], const float at[3])
    {
        Holder<IScenePointSet> points;
        EXPECT_EQ(createPointSetNode(points.put(), name), S_OK);
        // The corners go in before the node joins the scene, and so does the pose, so the node is
        // complete when it is added.
        setCorners(points.get(), low, high);
        // The same object seen through its node interface; the returned holder keeps it alive
        // after the point set holder goes out of scope.
        Holder<ISceneNode> node = queryNode<ISceneNode>(points.get());
        float pose[16];
        turnedFrame(0, at[0], at[1], at[2], pose);
        EXPECT_EQ(node->setLocalTransform(pose), S_OK);
        EXPECT_EQ(root_->addChild(node.get()), S_OK);
        return node;
    }

    static void setCorners(IScenePointSet* points, const float low[3], const float high[3])
    {
        ScenePoint* p = nullptr;
        // resizePoints hands out the storage to fill and commitPoints follows once both points are
        // written. A failing ASSERT leaves only this helper; the caller carries on.
        ASSERT_EQ(points->resizePoints(2, &p), S_OK);
        p[0] = {low[0], low[1], low[2], 0xFFFFFFFF};
        p[1] = {high[0], high[1], high[2], 0xFFFFFFFF};
        ASSERT_EQ(points->commitPoints(), S_OK);
    }

    void select(std::vector<IUnknown*> members)
    {
        // After this function returns, the selection lives on only through the holder, so setting
        // another one, or null, lets it go.
        Holder<IObjectSelection> selection;
        ASSERT_EQ(createObjectSelection(selection.put(), members.size(), members.data()), S_OK);
        ASSERT_EQ(holder_->Set(selection.get()), S_OK);
    }

    Holder<IRenderScene> scene_;
    Holder<ISceneGroup> root_;
    Holder<ISelectionHolder> holder_;
    Holder<IPivotManager> manager_;
};

void expectRow(const float* m, int row, float x, float y, float z)
{
    // Reads three elements and ignores the fourth. A box's min and max are single rows of four
    // floats, so they are passed with row 0.
    EXPECT_NEAR(m[row * 4], x, 1e-5) << "row " << row;
    EXPECT_NEAR(m[row * 4 + 1], y, 1e-5) << "row " << row;
    EXPECT_NEAR(m[row * 4 + 2], z, 1e-5) << "row " << row;
}

// The clouds are axis-aligned and only moved, so each expected value is a sum of a corner and a
// position.
TEST_F(PivotManagerTest, TheSelectionsBoxAndFrameFollowTheSelectedNodes)
{
    const float lowA[3] = {0, 0, 0}, highA[3] = {2, 4, 6}, atA[3] = {10, 0, 0};
    const float lowB[3] = {-1, -1, -1}, highB[3] = {1, 1, 1}, atB[3] = {0, 20, 0};
    Holder<ISceneNode> a = addCloud(u"a", lowA, highA, atA);
    Holder<ISceneNode> b = addCloud(u"b", lowB, highB, atB);

    select({a.get()});
    BoundsInFrame box;
    // Type 0 is the default: the first item's axes, here the world's at a.
    ASSERT_EQ(manager_->computeSelectionBounds(nullptr, 0, nullptr, &box), S_OK);
    // The box is given relative to its frame. That frame sits at a, so the limits are a's own
    // corners and the position shows only in the frame's last row.
    expectRow(box.min, 0, 0, 0, 0);
    expectRow(box.max, 0, 2, 4, 6);
    expectRow(box.frame, 3, 10, 0, 0);
    float frame[16];
    ASSERT_EQ(manager_->computeSelectionFrame(nullptr, 0, nullptr, frame), S_OK);
    // The selection's frame has the box centre as its origin: (1, 2, 3) in the box plus a's
    // position (10, 0, 0).
    expectRow(frame, 3, 11, 2, 3);

    // Both: the union, along the axes of the first.
    select({a.get(), b.get()});
    ASSERT_EQ(manager_->computeSelectionBounds(nullptr, 0, nullptr, &box), S_OK);
    // Seen from a's origin, b covers x from -11 to -9, y from 19 to 21 and z from -1 to 1. Joined
    // with a's own 0 to 2, 0 to 4 and 0 to 6 this gives the limits below.
    expectRow(box.min, 0, -11, 0, -1);
    expectRow(box.max, 0, 2, 21, 6);

    // The views' interface asks the same of the current selection.
    Holder<ISelectionFrameSource> views = queryNode<ISelectionFrameSource>(manager_.get());
    ASSERT_TRUE(views);
    EXPECT_TRUE(queryNode<IPivot>(manager_.get()));
    EXPECT_TRUE(queryNode<IPivotQueries>(manager_.get()));
    ASSERT_EQ(views->computeSelectionFrame(SelectionFrameType::PivotWorldAxes, nullptr, frame), S_OK);
    expectRow(frame, 0, 1, 0, 0);
    // The centre of the union: x is (-11 + 2) / 2 + 10 = 5.5, y is 21 / 2 and z is 5 / 2.
    expectRow(frame, 3, 5.5f, 10.5f, 2.5f);
}

TEST_F(PivotManagerTest, AReferenceNodesTurnedAxesGiveTheBoxAlongThem)
{
    const float low[3] = {0, 0, 0}, high[3] = {2, 4, 6}, at[3] = {0, 0, 0};
    Holder<ISceneNode> cloud = addCloud(u"cloud", low, high, at);
    Holder<ISceneNode> reference;
    ASSERT_EQ(createSceneNodeObject(reference.put()), S_OK);
    // A quarter turn about z with twice the scale: the box is measured in
    // world units along the unit axes.
    const float pose[16] = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 1, 1, 1, 1};
    ASSERT_EQ(reference->setLocalTransform(pose), S_OK);
    ASSERT_EQ(root_->addChild(reference.get()), S_OK);
    select({cloud.get()});

    BoundsInFrame box;
    ASSERT_EQ(manager_->computeSelectionBounds(nullptr, PivotFrameAxes::ReferenceNode, reference.get(), &box), S_OK);
    // The pose's row (0, 2, 0) must come back with length 1. Were the scale kept, the box would be
    // half as large, with a maximum of 1.5 in x instead of 3.
    expectRow(box.frame, 0, 0, 1, 0);
    expectRow(box.frame, 1, -1, 0, 0);
    expectRow(box.frame, 3, 1, 1, 1);
    // World x in [-1, 1] is along -y'; world y in [-1, 3] along x'.
    expectRow(box.min, 0, -1, -1, -1);
    expectRow(box.max, 0, 3, 1, 5);
    // This type takes its axes from the reference node, so a null reference is an invalid argument
    // and not an empty result.
    EXPECT_EQ(manager_->computeSelectionBounds(nullptr, PivotFrameAxes::ReferenceNode, nullptr, &box), E_INVALIDARG);
}

TEST_F(PivotManagerTest, AGeometryChangeOfTheNodeRecomputesItsCachedBox)
{
    const float low[3] = {0, 0, 0}, high[3] = {1, 1, 1}, at[3] = {0, 0, 0};
    Holder<ISceneNode> cloud = addCloud(u"cloud", low, high, at);
    select({cloud.get()});
    BoundsInFrame box;
    ASSERT_EQ(manager_->computeSelectionBounds(nullptr, 0, nullptr, &box), S_OK);
    expectRow(box.max, 0, 1, 1, 1);

    // Same frame: only the geometry bit can tell the cache.
    const float grown[3] = {5, 5, 5};
    // The temporary holder lives until the end of the full statement, so the raw pointer stays
    // valid during the call.
    setCorners(queryNode<IScenePointSet>(cloud.get()).get(), low, grown);
    ASSERT_EQ(manager_->computeSelectionBounds(nullptr, 0, nullptr, &box), S_OK);
    expectRow(box.max, 0, 5, 5, 5);

    // Dragging the node keeps the box, moved with it.
    float pose[16];
    turnedFrame(0, 3, 0, 0, pose);
    ASSERT_EQ(cloud->setLocalTransform(pose), S_OK);
    ASSERT_EQ(manager_->computeSelectionBounds(nullptr, 0, nullptr, &box), S_OK);
    expectRow(box.frame, 3, 3, 0, 0);
    // With type 0 the frame travels with the node, so the limits do not change although the node
    // moved by 3.
    expectRow(box.max, 0, 5, 5, 5);
    ASSERT_EQ(manager_->computeSelectionBounds(nullptr, 0x100, nullptr, &box), S_OK);
    // With type 0x100 the same box is measured from the world origin: x runs from 3 + 0 to 3 + 5.
    expectRow(box.min, 0, 3, 0, 0);
    expectRow(box.max, 0, 8, 5, 5);
}

TEST_F(PivotManagerTest, AnEmptySelectionGivesWorldAxesAtTheOriginOrAtThePlacedPivot)
{
    const std::uint32_t types[] = {0, 1, 2, SelectionFrameType::PivotWorldAxes};
    Holder<ISelectionFrameSource> views = queryNode<ISelectionFrameSource>(manager_.get());
    float frame[16];
    BoundsInFrame box;
    for (std::uint32_t type : types) {
        EXPECT_EQ(manager_->computeSelectionFrame(nullptr, type, nullptr, frame), S_FALSE) << type;
        // The frame is filled in even when the answer is S_FALSE. memcmp compares bits, so a
        // negative zero would fail here although it equals 0.
        EXPECT_EQ(std::memcmp(frame, kIdentity, sizeof frame), 0) << type;
        // The views take it as any frame: a drag must not end on it.
        EXPECT_EQ(views->computeSelectionFrame(type, nullptr, frame), S_OK) << type;
        EXPECT_EQ(std::memcmp(frame, kIdentity, sizeof frame), 0) << type;
        EXPECT_EQ(manager_->computeSelectionBounds(nullptr, type, nullptr, &box), S_FALSE) << type;
        expectRow(box.min, 0, 0, 0, 0);
        expectRow(box.max, 0, 0, 0, 0);
    }
    // A node outside the scene has no box either.
    Holder<ISceneNode> loose;
    ASSERT_EQ(createSceneNodeObject(loose.put()), S_OK);
    select({loose.get()});
    EXPECT_EQ(manager_->computeSelectionBounds(nullptr, 0, nullptr, &box), S_FALSE);

    Holder<PlacedPivotTool> pivot;
    ASSERT_EQ((createObject<PlacedPivotTool, PlacedPivotTool>(pivot.put())), S_OK);
    ASSERT_EQ(manager_->addTool(pivot.get()), S_OK);
    EXPECT_EQ(pivot->added, 1);
    // The selection still holds only the loose node, so this origin can come from the placed pivot
    // alone. The same type gave the identity before the tool was added.
    ASSERT_EQ(views->computeSelectionFrame(SelectionFrameType::PivotWorldAxes, nullptr, frame), S_OK);
    expectRow(frame, 0, 1, 0, 0);
    expectRow(frame, 3, 4, -2, 7.5f);
    // Without the pivot bit the default tool answers.
    EXPECT_EQ(manager_->computeSelectionFrame(nullptr, 2, nullptr, frame), S_FALSE);
    expectRow(frame, 3, 0, 0, 0);
    EXPECT_EQ(views->computeSelectionFrame(0, nullptr, nullptr), E_POINTER);
}

TEST_F(PivotManagerTest, ToolsAreAskedFromTheLastAndRemovedFromTheLast)
{
    // A new manager already holds the default tool at index 0; added tools go behind it, and the
    // highest index is asked first.
    EXPECT_EQ(manager_->getToolCount(), 1u);
    Holder<PlacedPivotTool> pivot;
    ASSERT_EQ((createObject<PlacedPivotTool, PlacedPivotTool>(pivot.put())), S_OK);
    ASSERT_EQ(manager_->addTool(pivot.get()), S_OK);
    // Adding the same tool again is not merged: the list is now the default tool and this one
    // twice, so index 2 is valid and 3 is not.
    ASSERT_EQ(manager_->addTool(pivot.get()), S_OK);
    Holder<IPivotTool> tool;
    ASSERT_EQ(manager_->getTool(2, tool.put()), S_OK);
    EXPECT_EQ(tool.get(), static_cast<IPivotTool*>(pivot.get()));
    EXPECT_EQ(manager_->getTool(3, tool.put()), E_INVALIDARG);
    EXPECT_EQ(manager_->getTool(0, nullptr), E_POINTER);

    ASSERT_EQ(manager_->removeTool(pivot.get()), S_OK);
    ASSERT_EQ(manager_->removeTool(pivot.get()), S_OK);
    // Each removal takes out one occurrence and notifies the tool once. The third finds none left
    // and fails.
    EXPECT_EQ(pivot->removed, 2);
    EXPECT_EQ(manager_->removeTool(pivot.get()), E_FAIL);

    // Without any tool there is nothing to answer.
    ASSERT_EQ(manager_->getTool(0, tool.put()), S_OK);
    ASSERT_EQ(manager_->removeTool(tool.get()), S_OK);
    float frame[16];
    // A list without tools is a failure, unlike an empty selection, which gives S_FALSE and a
    // usable frame.
    EXPECT_EQ(manager_->computeSelectionFrame(nullptr, 0, nullptr, frame), E_FAIL);
    BoundsInFrame box;
    EXPECT_EQ(manager_->computeSelectionBounds(nullptr, 0, nullptr, &box), E_FAIL);
}

TEST_F(PivotManagerTest, ReselectingANodeFindsItsHandlerUntilItsLastUseEnds)
{
    const float low[3] = {0, 0, 0}, high[3] = {1, 1, 1}, at[3] = {0, 0, 0};
    Holder<ISceneNode> cloud = addCloud(u"cloud", low, high, at);
    select({cloud.get()});
    // A second selection object with the same node. Handlers are found by item and not by
    // selection, so lists made from it share the handler already in the table.
    Holder<IObjectSelection> again;
    IUnknown* member = cloud.get();
    ASSERT_EQ(createObjectSelection(again.put(), 1, &member), S_OK);
    Holder<ITransformHandlerList> list;
    ASSERT_EQ(manager_->getHandlers(again.get(), list.put()), S_OK);
    Holder<ITransformHandler> first;
    ASSERT_EQ(list->getHandler(0, first.put()), S_OK);
    Holder<ITransformHandlerList> current;
    ASSERT_EQ(manager_->getHandlers(again.get(), current.put()), S_OK);
    Holder<ITransformHandler> second;
    ASSERT_EQ(current->getHandler(0, second.put()), S_OK);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(list->getHandler(1, second.put()), E_INVALIDARG);
    EXPECT_EQ(list->getHandler(0, nullptr), E_POINTER);

    // The selection and both lists let go: the table forgets the node and
    // its handler lets go of it.
    list.reset();
    current.reset();
    ASSERT_EQ(holder_->Set(nullptr), S_OK);
    // Nothing is left to forget, because the entry went away when the last of its users did.
    EXPECT_EQ(manager_->forgetHandler(cloud.get()), E_FAIL);
    BoundsInFrame box;
    // The reference in `first` keeps the handler object alive, but it is detached from its node
    // and can no longer give a box.
    EXPECT_EQ(first->getBounds(2, kIdentity, nullptr, &box), E_FAIL);
    Holder<ITransformHandlerList> fresh;
    ASSERT_EQ(manager_->getHandlers(again.get(), fresh.put()), S_OK);
    ASSERT_EQ(fresh->getHandler(0, second.put()), S_OK);
    // `first` is still held here, so a new handler cannot have been given the old one's address
    // and the comparison is meaningful.
    EXPECT_NE(first.get(), second.get());
}

TEST_F(PivotManagerTest, FactoriesClaimTheirItemsAndMayReenterTheManager)
{
    Holder<IUnknown> item = makeToken();
    Holder<IUnknown> unclaimed = makeToken();
    Holder<CallbackFactory> factory;
    ASSERT_EQ((createObject<CallbackFactory, CallbackFactory>(factory.put())), S_OK);
    Holder<CubeHandler> cube = makeCube();
    // The callback captures locals by reference, so it may run only while this test's variables
    // are alive.
    factory->make = [&](IUnknown* asked, IPivotManager* manager, ITransformHandler** out) -> HRESULT {
        if (asked != item.get())
            return E_NOTIMPL;
        // Factories run under the table's lock and may come back to it.
        Holder<ITransformHandlerList> nested;
        // A lock that its own thread cannot take twice would hang here. A failure would be
        // returned to the outer getHandlers.
        VM_RETURN_IF_FAILED(manager->getHandlers(nullptr, nested.put()));
        EXPECT_EQ(manager->forgetHandler(unclaimed.get()), E_FAIL);
        *out = cube.get();
        // The caller receives a reference of its own and will release it; without this the handler
        // would be released once too often.
        cube->AddRef();
        return S_OK;
    };
    ASSERT_EQ(manager_->addHandlerFactory(factory.get()), S_OK);

    // The unclaimed item comes first, so a list of one handler shows that a refusal skips the item
    // and does not end the walk.
    IUnknown* members[] = {unclaimed.get(), item.get()};
    Holder<IObjectSelection> selection;
    ASSERT_EQ(createObjectSelection(selection.put(), 2, members), S_OK);
    Holder<ITransformHandlerList> list;
    ASSERT_EQ(manager_->getHandlers(selection.get(), list.put()), S_OK);
    ASSERT_EQ(list->getCount(), 1u);
    EXPECT_EQ(factory->calls, 2);
    // The table keeps the claimed handler: no second call.
    Holder<ITransformHandlerList> again;
    ASSERT_EQ(manager_->getHandlers(selection.get(), again.put()), S_OK);
    // One call more, not two: the claimed item is found in the table, while the refusal was not
    // remembered and the other item is asked about again.
    EXPECT_EQ(factory->calls, 3);
    // The lists still use the handler, so there is an entry to forget. The empty list expected
    // further down depends on it being gone.
    EXPECT_EQ(manager_->forgetHandler(item.get()), S_OK);

    // A failure other than E_NOTIMPL ends the call with it.
    factory->make = [](IUnknown*, IPivotManager*, ITransformHandler**) -> HRESULT { return E_OUTOFMEMORY; };
    EXPECT_EQ(manager_->getHandlers(selection.get(), list.put()), E_OUTOFMEMORY);
    EXPECT_TRUE(manager_->removeHandlerFactory(factory.get()));
    EXPECT_FALSE(manager_->removeHandlerFactory(factory.get()));
    ASSERT_EQ(manager_->getHandlers(selection.get(), list.put()), S_OK);
    // Items that nobody claims give an empty list and success.
    EXPECT_EQ(list->getCount(), 0u);

    // An object that is no item list is refused, and the holder's
    // notification leaves the current handlers as they were.
    EXPECT_EQ(manager_->getHandlers(item.get(), list.put()), E_NOINTERFACE);
    Holder<ISelectionListener> sink = queryNode<ISelectionListener>(manager_.get());
    ASSERT_TRUE(sink);
    // The object that the direct call refuses with E_NOINTERFACE is passed over with S_FALSE when
    // it arrives as a notification.
    EXPECT_EQ(sink->OnChanged(item.get()), S_FALSE);
    EXPECT_EQ(manager_->getHandlers(selection.get(), nullptr), E_POINTER);
    EXPECT_EQ(manager_->addHandlerFactory(nullptr), E_INVALIDARG);
}

TEST(PivotManagerCreationTest, AHolderIsNeededAndItsSelectionIsTakenAtOnce)
{
    Holder<IPivotManager> manager;
    EXPECT_EQ(createPivotManager(manager.put(), nullptr), E_INVALIDARG);
    // Both arguments are null, so E_POINTER shows that the output pointer is checked before the
    // holder.
    EXPECT_EQ(createPivotManager(nullptr, nullptr), E_POINTER);

    Holder<IRenderScene> scene;
    ASSERT_EQ(createRenderScene(scene.put()), S_OK);
    Holder<ISceneGroup> root;
    ASSERT_EQ(scene->getRoot(root.put()), S_OK);
    Holder<IScenePointSet> points;
    ASSERT_EQ(createPointSetNode(points.put(), u"p"), S_OK);
    ScenePoint* p = nullptr;
    ASSERT_EQ(points->resizePoints(1, &p), S_OK);
    p[0] = {1, 2, 3, 0};
    ASSERT_EQ(points->commitPoints(), S_OK);
    Holder<ISceneNode> node = queryNode<ISceneNode>(points.get());
    ASSERT_EQ(root->addChild(node.get()), S_OK);
    Holder<ISelectionHolder> holder;
    ASSERT_EQ(createSelectionHolder(holder.put()), S_OK);
    Holder<IObjectSelection> selection;
    IUnknown* member = node.get();
    ASSERT_EQ(createObjectSelection(selection.put(), 1, &member), S_OK);
    // The selection is set before the manager exists and does not change afterwards, so the
    // manager can know it only by reading the holder when it is created.
    ASSERT_EQ(holder->Set(selection.get()), S_OK);

    ASSERT_EQ(createPivotManager(manager.put(), holder.get()), S_OK);
    float frame[16];
    ASSERT_EQ(manager->computeSelectionFrame(nullptr, 0x100, nullptr, frame), S_OK);
    // A single point gives a box of no size whose centre is the point. That still counts as a box,
    // so the call answers S_OK and not S_FALSE.
    expectRow(frame, 3, 1, 2, 3);
    manager.reset();
    holder.reset();
    (void)scene->shutdown();
}

TEST(CameraAlignedFrameTest, UprightAxesAtTheCameraOrTheWorldsForAFixedView)
{
    Holder<IViewCamera> camera;
    ASSERT_EQ(createViewCamera(camera.put()), S_OK);
    Holder<ISceneNode> node = queryNode<ISceneNode>(camera.get());
    // Looking down at 45 degrees towards +x, from (1, 2, 3).
    const float h = std::sqrt(0.5f);
    // The rows are right (0, -1, 0), up (h, 0, h), forward (h, 0, -h) and the position, with h =
    // cos 45 degrees, so the axes have length 1.
    const float pose[16] = {0, -1, 0, 0, h, 0, h, 0, h, 0, -h, 0, 1, 2, 3, 1};
    ASSERT_EQ(node->setLocalTransform(pose), S_OK);
    float frame[16];
    ASSERT_EQ(cameraAlignedFrame(camera.get(), frame), S_OK);
    expectRow(frame, 0, 0, -1, 0);
    // Forward (h, 0, -h) loses its z part and is brought back to length 1, which gives (1, 0, 0).
    // The third axis is then world up, however far the camera tilts.
    expectRow(frame, 1, 1, 0, 0);
    expectRow(frame, 2, 0, 0, 1);
    expectRow(frame, 3, 1, 2, 3);

    ASSERT_EQ(camera->setProjectionType(ViewProjection::Top), S_OK);
    ASSERT_EQ(cameraAlignedFrame(camera.get(), frame), S_OK);
    expectRow(frame, 0, 1, 0, 0);
    expectRow(frame, 2, 0, 0, 1);
    // A fixed view swaps the axes for the world's but keeps the camera's position as the origin.
    expectRow(frame, 3, 1, 2, 3);

    Holder<ISceneNode> plain;
    ASSERT_EQ(createSceneNodeObject(plain.put()), S_OK);
    // A node that is not a camera and a null pointer are refused with the same code.
    EXPECT_EQ(cameraAlignedFrame(plain.get(), frame), E_INVALIDARG);
    EXPECT_EQ(cameraAlignedFrame(nullptr, frame), E_INVALIDARG);
}

} // namespace
} // namespace vm
