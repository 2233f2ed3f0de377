/*
 * Checks how a component entry carries its view state between a render scene and its own metadata:
 * the placement of "reconstruction", the pivot, the region box, the clip box and the tie points
 * switch. Most tests arrange nodes below "reconstruction", let the entry store or restore, and
 * then compare the scene with the matrices under the metadata keys. Restores run inside a command
 * on the fixture's queue, because the entry treats the pivot differently while the queue is
 * undoing. The fixture's scene, queue, entry and `tiePoints` flag are shared by its helpers, and
 * the entry reaches the queue and the flag through callbacks. The last test sends the metadata
 * through a project element and its data file.
 */
#include "applications/app/project/component_view_state.h"

#include "applications/app/context/scene_setup.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/entities/entity_type_registry.h"
#include "applications/core/entities/transform_entity.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/document/component/input_record_table.h"
#include "applications/document/model/testing/model_document_stub.h"
#include "applications/render/scene/scene_commands.h"
#include "applications/render/tools/transform_commands.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

namespace vm {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
// Matrices here are 16 floats in rows of four, with the translation in elements 12 to 14.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Copying into a vector lets the tests compare whole matrices with ==. That comparison is exact
// and fails for NaN, so it suits values that are meant to pass through unchanged.
std::vector<float> values(const float* m) { return std::vector<float>(m, m + 16); }

// The fourth value of the row is left out of the length, as in the normalisation under test. `r`
// runs from 0 to 3.
float rowLength(const float* m, int r)
{
    return std::sqrt(m[4 * r] * m[4 * r] + m[4 * r + 1] * m[4 * r + 1] + m[4 * r + 2] * m[4 * r + 2]);
}

// A command that runs `execute` when the queue executes it and `undo` when
// it is undone: the queue's state is then 1 or 2.
class StepCommand final : public UndoableCommandObject<StepCommand> {
public:
    // Either function may be empty; the matching step then does nothing and reports S_OK.
    HRESULT init(std::function<HRESULT()> execute, std::function<HRESULT()> undo)
    {
        execute_ = std::move(execute);
        undo_ = std::move(undo);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return execute_ ? execute_() : S_OK; }
    HRESULT Undo() override { return undo_ ? undo_() : S_OK; }
    // Redo does not call `execute_` again, so the function runs through Invoke alone.
    HRESULT Redo() override { return S_OK; }
    HRESULT GetName(IString** out) override { return createStaticString(out, u"Step"); }

private:
    std::function<HRESULT()> execute_;
    std::function<HRESULT()> undo_;
};

// A model that records the clip matrices it is handed.
class ClipRecordingModel final : public testing::ModelDocumentStub<ClipRecordingModel> {
public:
    HRESULT setInScene(bool) override
    {
        ++shown;
        return S_OK;
    }
    // A null clip is recorded as an empty vector. The size of `clips` therefore counts the calls,
    // and an empty element means the model was told there is no clip box.
    HRESULT updateScene(const Matrix4f* clip) override
    {
        clips.push_back(clip ? values(clip->m) : std::vector<float>{});
        return S_OK;
    }

    std::vector<std::vector<float>> clips;
    int shown = 0;
};

// A scene with the initial graph, a component of scale 3 in an entry, and
// a main queue; the tie points switch is `tiePoints`.
struct ViewStateFixture : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(S_OK, createRenderScene(scene.put()));
        // This has to come before the tests look up "reconstruction", which they expect to find in
        // the graph without adding it themselves.
        ASSERT_EQ(S_OK, setupRenderScene(scene.get(), nullptr));
        ASSERT_EQ(S_OK, createTaskExecutor(queue.put()));
        Holder<IInputRecordTable> table;
        ASSERT_EQ(S_OK, createInputRecordTable(table.put()));
        ASSERT_EQ(S_OK, createComponent(GUID_NULL, 0x100, 1, 0, 0, 0, table.get(), component.put()));
        component->setId(makeGuid("1F2E3D4C-5B6A-4978-8695-A4B3C2D1E0F1"));
        // A scale other than 1 makes it visible in a restored placement: a stored unit row comes
        // back with length 3.
        component->setSceneScale(3.0f);
        ASSERT_EQ(S_OK, createComponentEntry(entry.put()));
        ASSERT_EQ(S_OK, entry->initComponentEntry(component.get(), 0, {}));
        // The callbacks capture the fixture rather than copies of its values. A test can flip
        // `tiePoints` at any time and the entry sees it, and what the entry sets shows up in the
        // same flag.
        entry->setViewServiceSource([this](ComponentViewServices& out) {
            out.mainQueue = queue;
            out.tiePointsVisible = [this] { return tiePoints; };
            out.setTiePointsVisible = [this](bool on) { tiePoints = on; };
        });
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when an ASSERT in SetUp has failed, so the scene may not
        // exist yet.
        if (scene)
            (void)scene->shutdown();
    }

    // A path that leads nowhere gives an empty holder instead of a test failure, so tests can
    // check that a node is gone with EXPECT_FALSE.
    Holder<ISceneNode> node(const char16_t* path)
    {
        Holder<ISceneNode> found;
        if (FAILED(scene->findNodeByPath(path, found.put())))
            found.reset();
        return found;
    }
    Holder<ISceneGroup> reconstruction()
    {
        Holder<ISceneGroup> group;
        // EXPECT is used because the ASSERT macros return without a value and so compile only in
        // functions that return void. The other helpers that return something follow the same
        // rule.
        EXPECT_EQ(S_OK, scene->getNodeByPath(u"reconstruction", group.put()));
        return group;
    }
    void place(const float m[16]) { ASSERT_EQ(S_OK, node(u"reconstruction")->setLocalTransform(m)); }
    // The temporary holder is released on return, so the pointer relies on the scene keeping the
    // node alive.
    const float* placement() { return node(u"reconstruction")->getLocalTransform(); }
    // A plain node named `name` under "reconstruction" at `m`.
    void addChild(const char16_t* name, const float m[16])
    {
        Holder<ISceneNode> child;
        ASSERT_EQ(S_OK, createMarkerNode(name, child.put()));
        ASSERT_EQ(S_OK, child->setLocalTransform(m));
        ASSERT_EQ(S_OK, reconstruction()->addChild(child.get()));
    }
    Holder<IMetadataContainer> metadata()
    {
        Holder<IMetadataContainer> out;
        EXPECT_EQ(S_OK, entry->getMetadata(out.put()));
        return out;
    }
    // An empty vector means that no transform could be read under `key`, which covers a missing
    // entry.
    std::vector<float> stored(const char16_t* key)
    {
        float m[16];
        return readMetadataTransform(metadata().get(), key, m, false) ? values(m) : std::vector<float>{};
    }
    // Runs `execute` as a command of the queue (state 1) and, with `undo`,
    // undoes it (state 2).
    HRESULT runOnQueue(std::function<HRESULT()> execute, std::function<HRESULT()> undo = {})
    {
        // Starting from a failure code means that a command which never ran cannot pass for a
        // success.
        HRESULT seen = E_UNEXPECTED;
        Holder<IUndoableCommand> command;
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's arguments. The lambda refers to locals of this function, which are still alive
        // while RunPending executes it.
        EXPECT_EQ(S_OK, (createObject<IUndoableCommand, StepCommand>(
                            command.put(), [&] { return seen = execute ? execute() : S_OK; }, undo)));
        EXPECT_EQ(S_OK, queue->Enqueue(command.get()));
        EXPECT_EQ(S_OK, queue->RunPending());
        if (undo)
            EXPECT_EQ(S_OK, queue->Undo());
        // This is the result of `execute`, even when an undo followed. A caller interested in the
        // undo has to capture that result itself.
        return seen;
    }
    HRESULT restoreOnQueue()
    {
        // The restore runs while the queue is executing, the state in which it also sets or
        // removes the pivot.
        return runOnQueue([this] { return entry->restoreViewState(scene.get()); });
    }

    Holder<IRenderScene> scene;
    Holder<ITaskExecutor> queue;
    Holder<IComponent> component;
    Holder<ComponentEntry> entry;
    bool tiePoints = true;
};

// ---------------------------------------------------------------------------

// Rows 0 to 2 go to unit length, all four values alike; row 3 stays.
TEST(TransformRows, NormaliseDividesEachRowByTheLengthOfItsFirstThreeValues)
{
    const float nan = std::nanf("");
    // `finite` is the expected return value. For {3, 0, -4, 10} the length is sqrt(9 + 16) = 5,
    // which gives 0.6, 0, -0.8 and 2. A zero row becomes all zeros, its 7 included, and still
    // counts as finite. An infinite fourth value does not affect the length, so the row stays as
    // it is, but the result is false.
    struct Case {
        const char* name;
        float row[4];
        std::vector<float> expected; // empty: NaN
        bool finite;
    } cases[] = {
        {"length 2", {0, 2, 0, 4}, {0, 1, 0, 2}, true},
        {"length 5", {3, 0, -4, 10}, {0.6f, 0, -0.8f, 2}, true},
        {"zero", {0, 0, 0, 7}, {0, 0, 0, 0}, true},
        {"infinite", {kInf, 0, 0, 1}, {}, false},
        {"NaN", {nan, 1, 0, 0}, {}, false},
        {"infinite fourth value", {1, 0, 0, kInf}, {1, 0, 0, kInf}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Row 1 is replaced by the case. Rows 0 and 2 have unit length already, while row 3 does
        // not, so any normalising of the translation would show.
        float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, -6, 7, 1};
        std::memcpy(m + 4, c.row, sizeof c.row);
        EXPECT_EQ(c.finite, normaliseTransformRows(m));
        EXPECT_EQ((std::vector<float>{1, 0, 0, 0}), std::vector<float>(m, m + 4));
        EXPECT_EQ((std::vector<float>{5, -6, 7, 1}), std::vector<float>(m + 12, m + 16));
        if (c.expected.empty()) {
            // NaN is not equal to itself, so isnan is needed. The whole row has to be NaN, even
            // the zeros beside an infinity, where a plain 0 / infinity would give 0.
            for (int k = 4; k < 8; ++k)
                EXPECT_TRUE(std::isnan(m[k])) << k;
        } else {
            for (int k = 0; k < 4; ++k)
                EXPECT_FLOAT_EQ(c.expected[k], m[4 + k]) << k;
        }
    }
}

// Rows of length 2 are stored as rows of length 1 and come back, with
// scale 3, as rows of length 3 in the same directions with the same
// translation; the pivot, the region and the tie points switch come back
// with them.
TEST_F(ViewStateFixture, StoreAndRestoreRoundTheWholeState)
{
    // A rotation by 0.5 radians about z, scaled by 2: c is about 1.755 and s about 0.959, and
    // sqrt(c * c + s * s) is 2.
    const float c = 2.0f * std::cos(0.5f), s = 2.0f * std::sin(0.5f);
    const float placed[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 2, 0, 10, 20, 30, 1};
    place(placed);
    const float pivotAt[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    addChild(u"Pivot", pivotAt);
    // The unequal rows 4, 5 and 6 show that the region is stored as it stands, without the
    // normalising that the ground plane gets.
    const float box[16] = {4, 0, 0, 0, 0, 5, 0, 0, 0, 0, 6, 0, 7, 8, 9, 1};
    addChild(u"reconstructionBox", box);
    tiePoints = false;

    ASSERT_EQ(S_OK, entry->storeViewState(scene.get()));
    const std::vector<float> ground = stored(kGroundPlaneKey);
    ASSERT_EQ(16u, ground.size());
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(1.0f, rowLength(ground.data(), r), 1e-6f) << r;
    // The translation can be compared exactly because normalising leaves row 3 alone.
    EXPECT_EQ((std::vector<float>{10, 20, 30, 1}), std::vector<float>(ground.begin() + 12, ground.end()));
    Holder<ISceneNode> pivot = node(u"reconstruction\\Pivot");
    // The pivot is stored by its world transform, which has to be brought up to date before it is
    // read. The region below is compared by its local transform instead.
    ASSERT_EQ(S_OK, pivot->updateWorldTransform());
    EXPECT_EQ(values(pivot->getWorldTransform()), stored(kPivotKey));
    EXPECT_EQ(values(box), stored(kReconstructionRegionKey));
    EXPECT_FALSE(entry->sparsePointsVisible());

    // The scene forgets everything; the restore brings it back.
    ASSERT_EQ(S_OK, reconstruction()->removeChildByName(u"Pivot"));
    // Nodes, placement and switch are all moved away from the stored state, so that nothing left
    // over can satisfy the checks after the restore.
    ASSERT_EQ(S_OK, reconstruction()->removeChildByName(u"reconstructionBox"));
    place(kIdentity);
    tiePoints = true;
    ASSERT_EQ(S_OK, restoreOnQueue());

    const float* back = placement();
    for (int r = 0; r < 3; ++r) {
        EXPECT_NEAR(3.0f, rowLength(back, r), 1e-5f) << r;
        // Dividing by the lengths 2 and 3 leaves the directions to compare. The first value is
        // 1.755 / 2 = 0.878 before and about 2.633 / 3 = 0.878 after.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(placed[4 * r + k] / rowLength(placed, r), back[4 * r + k] / 3.0f, 1e-6f) << r << k;
    }
    EXPECT_EQ((std::vector<float>{10, 20, 30, 1}), std::vector<float>(back + 12, back + 16));
    // The holder still refers to the node that was removed above, so the pivot has to be looked up
    // again.
    pivot = node(u"reconstruction\\Pivot");
    ASSERT_TRUE(pivot);
    ASSERT_EQ(S_OK, pivot->updateWorldTransform());
    const std::vector<float> pivotStored = stored(kPivotKey);
    // Just the world position is compared. The placement now has scale 3 instead of 2, so the
    // local offset (1, 2, 3) has to become about (0.667, 1.333, 2) for the pivot to stay where it
    // was.
    for (int k = 12; k < 15; ++k)
        EXPECT_NEAR(pivotStored[k], pivot->getWorldTransform()[k], 1e-4f) << k;
    Holder<ISceneNode> region = node(u"reconstruction\\reconstructionBox");
    ASSERT_TRUE(region);
    EXPECT_EQ(values(box), values(region->getLocalTransform()));
    EXPECT_FALSE(tiePoints);
}

// Without metadata the placement is the scale alone, and the pivot and
// the box go; nothing is written into the entry.
TEST_F(ViewStateFixture, WithoutMetadataRestoreLeavesTheScaleAloneAndRemovesPivotAndBox)
{
    // A quarter turn with a translation, so both have to disappear for the result to be the scale
    // alone.
    const float placed[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1};
    place(placed);
    addChild(u"Pivot", kIdentity);
    addChild(u"reconstructionBox", kIdentity);
    ASSERT_EQ(S_OK, restoreOnQueue());
    EXPECT_EQ((std::vector<float>{3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1}), values(placement()));
    EXPECT_FALSE(node(u"reconstruction\\Pivot"));
    EXPECT_FALSE(node(u"reconstruction\\reconstructionBox"));
    // The metadata container counts as a child of the entry, so zero children shows that the
    // restore did not create one.
    EXPECT_EQ(0u, entry->childCount());
}

// An undo restores the pivot itself: the restore inside it leaves the
// pivot, and still places the reconstruction and removes the box.
TEST_F(ViewStateFixture, RestoreInsideAnUndoLeavesThePivot)
{
    addChild(u"Pivot", kIdentity);
    addChild(u"reconstructionBox", kIdentity);
    // `undone` takes the result of the restore in the undo step, since runOnQueue returns that of
    // the empty execute step.
    HRESULT undone = E_UNEXPECTED;
    (void)runOnQueue({}, [&] { return undone = entry->restoreViewState(scene.get()); });
    EXPECT_EQ(S_OK, undone);
    EXPECT_TRUE(node(u"reconstruction\\Pivot"));
    EXPECT_FALSE(node(u"reconstruction\\reconstructionBox"));
    // No ground plane was stored, so the identity times the scale gives 3 in the first element.
    EXPECT_EQ(3.0f, placement()[0]);
}

// A save without a pivot or a box removes their older entries, so that a
// later restore removes them too.
TEST_F(ViewStateFixture, StoringWithoutPivotOrBoxRemovesTheirEntries)
{
    addChild(u"Pivot", kIdentity);
    addChild(u"reconstructionBox", kIdentity);
    ASSERT_EQ(S_OK, entry->storeViewState(scene.get()));
    // Both entries must exist at this point; otherwise the checks after the second store would
    // pass without anything having been removed.
    ASSERT_FALSE(stored(kPivotKey).empty());
    ASSERT_FALSE(stored(kReconstructionRegionKey).empty());
    ASSERT_EQ(S_OK, reconstruction()->removeChildByName(u"Pivot"));
    ASSERT_EQ(S_OK, reconstruction()->removeChildByName(u"reconstructionBox"));
    ASSERT_EQ(S_OK, entry->storeViewState(scene.get()));
    EXPECT_TRUE(stored(kPivotKey).empty());
    EXPECT_TRUE(stored(kReconstructionRegionKey).empty());

    // The nodes are put back so that the restore has something to remove.
    addChild(u"Pivot", kIdentity);
    addChild(u"reconstructionBox", kIdentity);
    ASSERT_EQ(S_OK, restoreOnQueue());
    EXPECT_FALSE(node(u"reconstruction\\Pivot"));
    EXPECT_FALSE(node(u"reconstruction\\reconstructionBox"));
}

// A placement that is not finite keeps the stored ground plane; a stored
// one that is not finite restores as the identity.
TEST_F(ViewStateFixture, GroundPlanesThatAreNotFiniteAreNeverUsed)
{
    const float placed[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 1, 1, 1};
    place(placed);
    ASSERT_EQ(S_OK, entry->storeViewState(scene.get()));
    const std::vector<float> good = stored(kGroundPlaneKey);
    // One infinite value makes the length of row 0 infinite, so the placement cannot be
    // normalised. The store still returns S_OK and leaves the earlier ground plane in the
    // metadata.
    const float broken[16] = {kInf, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 1, 1, 1};
    place(broken);
    ASSERT_EQ(S_OK, entry->storeViewState(scene.get()));
    EXPECT_EQ(good, stored(kGroundPlaneKey));

    float nan[16];
    std::memcpy(nan, kIdentity, sizeof nan);
    nan[13] = std::nanf("");
    // The matrix is written directly into the metadata, because storing a placement that is not
    // finite would keep the old value.
    ASSERT_EQ(S_OK, writeMetadataTransform(metadata().get(), kGroundPlaneKey, nan));
    ASSERT_EQ(S_OK, restoreOnQueue());
    // The stored matrix is dropped as a whole, not just its bad element: the result is the
    // identity times 3, without the translation 1, 1, 1 stored earlier.
    EXPECT_EQ((std::vector<float>{3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1}), values(placement()));
}

// A "Pivot" of another kind counts as none: the restore goes on to the
// region and the tie points switch.
TEST_F(ViewStateFixture, APivotOfAnotherKindIsNoPivot)
{
    Holder<IMetadataContainer> other;
    ASSERT_EQ(S_OK, createMetadataContainer(other.put()));
    // The pivot key now holds a container where a transform is expected.
    ASSERT_EQ(S_OK, metadata()->Set(kPivotKey, other.get()));
    const float box[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
    ASSERT_EQ(S_OK, writeMetadataTransform(metadata().get(), kReconstructionRegionKey, box));
    // The flag is set on the entry alone. The fixture's `tiePoints` is still true, so finding it
    // false at the end shows that the restore passed the value on.
    entry->setSparsePointsVisible(false);
    addChild(u"Pivot", kIdentity);

    EXPECT_EQ(S_OK, restoreOnQueue());
    EXPECT_FALSE(node(u"reconstruction\\Pivot"));
    Holder<ISceneNode> region = node(u"reconstruction\\reconstructionBox");
    ASSERT_TRUE(region);
    EXPECT_EQ(values(box), values(region->getLocalTransform()));
    EXPECT_FALSE(tiePoints);
}

// The clip box reaches the selected model as its inverse; a singular or
// non-finite box is no clip box, and without a selected model nothing is
// handed over.
TEST_F(ViewStateFixture, TheSelectedModelGetsTheInverseOfAUsableClipBox)
{
    // With no model in the entry the call still succeeds.
    EXPECT_EQ(S_OK, entry->showClipBox(scene.get()));
    Holder<ClipRecordingModel> model;
    ASSERT_EQ(S_OK, (createObject<ClipRecordingModel, ClipRecordingModel>(model.put())));
    ASSERT_EQ(S_OK, entry->insertModel(model.get(), -1));
    EXPECT_EQ(S_OK, entry->showClipBox(scene.get()));
    // The model is in the entry but not selected, so it has received nothing.
    EXPECT_TRUE(model->clips.empty());
    entry->setSelectedModel(0);

    const float nan = std::nanf("");
    const std::vector<float> none;
    // An empty `handed` stands for a null clip. The box scales by 2, 4 and 0.5 and moves by (2, 4,
    // 1); its inverse scales by 0.5, 0.25 and 2 and moves by -2 * 0.5 = -1, -4 * 0.25 = -1 and -1
    // * 2 = -2. The flat box has a zero row and therefore no inverse.
    struct Case {
        const char* name;
        std::vector<float> box; // empty: no clip box
        std::vector<float> handed;
    } cases[] = {
        {"none", {}, none},
        {"box",
         {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0.5f, 0, 2, 4, 1, 1},
         {0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 2, 0, -1, -1, -2, 1}},
        {"flat", {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 2, 4, 1, 1}, none},
        {"NaN", {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1, 0, nan, 4, 1, 1}, none},
        {"infinite", {kInf, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->clips.clear();
        // The result is ignored because the key has not been written when this case runs.
        if (c.box.empty())
            (void)metadata()->Remove(kClipBoxKey);
        else
            ASSERT_EQ(S_OK, writeMetadataTransform(metadata().get(), kClipBoxKey, c.box.data()));
        EXPECT_EQ(S_OK, entry->showClipBox(scene.get()));
        // The model is called once in each case, also without a usable box, when it gets null.
        ASSERT_EQ(1u, model->clips.size());
        // The sizes have to match before the loop below indexes both vectors.
        ASSERT_EQ(c.handed.size(), model->clips[0].size());
        for (std::size_t k = 0; k < c.handed.size(); ++k)
            EXPECT_FLOAT_EQ(c.handed[k], model->clips[0][k]) << k;
    }

    // A render-mode switch draws the selected model again the same way.
    Holder<IActiveModelDisplay> display;
    // The holder takes over the reference that QueryInterface adds for the caller.
    ASSERT_EQ(S_OK, entry->QueryInterface(IActiveModelDisplay::IID_, reinterpret_cast<void**>(display.put())));
    // The loop ended with an infinite box in the metadata, which would be handed over as null, so
    // the usable one is written again.
    ASSERT_EQ(S_OK, writeMetadataTransform(metadata().get(), kClipBoxKey, cases[1].box.data()));
    model->clips.clear();
    EXPECT_EQ(S_OK, display->refreshActiveModelDisplay());
    ASSERT_EQ(1u, model->clips.size());
    ASSERT_EQ(cases[1].handed.size(), model->clips[0].size());
    for (std::size_t k = 0; k < cases[1].handed.size(); ++k)
        EXPECT_FLOAT_EQ(cases[1].handed[k], model->clips[0][k]) << k;
}

// The metadata is the entry's child "metadata": saved with the project
// into a data file of its own and read back with its values; saving the
// loaded entry again writes the same bytes.
TEST_F(ViewStateFixture, MetadataRoundTripsThroughTheProjectFile)
{
    char pattern[] = "/tmp/vmviewstate-XXXXXX";
    // mkdtemp replaces the X characters in place, which is why `pattern` is a writable array and
    // not a pointer to a literal.
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string folder = pattern;
    // The subfolder has the name "p" that is passed to the save and load contexts, and the data
    // file is read from it.
    std::filesystem::create_directories(folder + "/p");
    Holder<IEntityTypeRegistry> registry;
    ASSERT_EQ(S_OK, createEntityTypeRegistry(registry.put()));
    // Values such as 1e-7f and 0.1f have no exact binary form, so the exact comparisons after
    // loading show that no bits were lost on the way.
    const float ground[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1.25f, -2.5f, 1e-7f, 1};
    const float clip[16] = {3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0.1f, 0.2f, 0.3f, 1};
    ASSERT_EQ(S_OK, writeMetadataTransform(metadata().get(), kGroundPlaneKey, ground));
    ASSERT_EQ(S_OK, writeMetadataTransform(metadata().get(), kClipBoxKey, clip));
    entry->setSparsePointsVisible(false);

    // Returns the text of the component element followed by the bytes of the metadata file, so one
    // string comparison covers both. Each call makes a new save context and uses the same file
    // name again.
    const auto save = [&](ComponentEntry* saved) {
        Holder<IProjectSaveContext> context;
        EXPECT_EQ(S_OK, createProjectSaveContext(context.put(), utf8ToUtf16(folder + "/").c_str(), u"p", 0, nullptr));
        Holder<IStream> stream;
        EXPECT_EQ(S_OK, createPagedMemoryStream(stream.put()));
        IndentedTextWriter writer;
        writer.attach(stream.get());
        EXPECT_EQ(S_OK, saved->writeComponentElement(&writer, context.get()));
        std::uint64_t size = 0;
        // Seeking to the end gives the size of the text; the position then has to go back to the
        // start before reading.
        EXPECT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_END, &size));
        EXPECT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_SET, nullptr));
        std::string text(size, '\0');
        EXPECT_EQ(S_OK, stream->Read(text.data(), static_cast<std::uint32_t>(size), nullptr));
        // Binary mode keeps the bytes as they are, without newline translation on any platform.
        std::ifstream file(folder + "/p/metadata0.dat", std::ios::binary);
        return text + std::string(std::istreambuf_iterator<char>(file), {});
    };
    const std::string first = save(entry.get());
    ASSERT_NE(std::string::npos, first.find("<metadata fileName=\"p\\metadata0.dat\"/>")) << first;

    Holder<IStream> in;
    ASSERT_EQ(S_OK, createPagedMemoryStream(in.put()));
    // Cuts off the appended file bytes: the closing tag has 12 characters, and the two characters
    // after it are kept as well.
    const std::string element = first.substr(0, first.find("</component>") + 14);
    ASSERT_EQ(S_OK, in->Write(element.data(), static_cast<std::uint32_t>(element.size()), nullptr));
    ASSERT_EQ(S_OK, in->Seek(0, STREAM_SEEK_SET, nullptr));
    Holder<IXmlPullReader> reader;
    ASSERT_EQ(S_OK, createXmlPullReader(reader.put(), in.get()));
    std::uint32_t kind = 0;
    const char* name = nullptr;
    const char16_t* value = nullptr;
    // Moves the reader onto its first node before the entry reads its element from there.
    ASSERT_EQ(S_OK, reader->Next(&kind, &name, &value));
    Holder<IProjectLoadContext> load;
    // The load context gets the same folder and project name as the save, so that the relative
    // file name in the element leads to the data file just written.
    ASSERT_EQ(S_OK,
              createProjectLoadContext(load.put(), utf8ToUtf16(folder + "/").c_str(), u"p", registry.get(), nullptr));
    Holder<ComponentEntry> loaded;
    ASSERT_EQ(S_OK, createComponentEntry(loaded.put()));
    ASSERT_EQ(S_OK, loaded->readComponentElement(reader.get(), load.get(), UniqueNameMaker(), nullptr));

    Holder<IMetadataContainer> back;
    ASSERT_EQ(S_OK, loaded->getMetadata(back.put()));
    // The metadata is the loaded entry's one child.
    EXPECT_EQ(1u, loaded->childCount());
    float m[16];
    ASSERT_TRUE(readMetadataTransform(back.get(), kGroundPlaneKey, m));
    EXPECT_EQ(values(ground), values(m));
    ASSERT_TRUE(readMetadataTransform(back.get(), kClipBoxKey, m));
    EXPECT_EQ(values(clip), values(m));
    EXPECT_FALSE(loaded->sparsePointsVisible());
    // This save writes to the same data file, which does not disturb the comparison because
    // `first` already holds the earlier bytes in memory.
    EXPECT_EQ(first, save(loaded.get()));
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace vm
