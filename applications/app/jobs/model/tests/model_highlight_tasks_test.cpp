/*
 * Runs the tasks that build, update and remove the highlights of a model's parts in a real render
 * scene, with the task queues under the test's control. A highlight group stands beside its
 * model's group and carries the same name plus a suffix, and so do the nodes inside it. The
 * fixture builds the models, a stub selection says which vertices are picked, and the scene is
 * then read back by path. Rebuilding an existing hot group finishes later through the queues, so
 * those tests run the background tasks first and then wait for the main ones.
 */
#include "applications/app/jobs/model/model_highlight_tasks.h"

#include "applications/app/context/scene_paths.h"
#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/core/selection/testing/inert_set_face.h"
#include "applications/mesh/selection/model_selection.h"
#include "applications/render/scene/element_buffer.h"
#include "applications/render/scene/point_set_node.h"
#include "applications/render/scene/scene_node.h"
#include "applications/render/scene/selection_overlay_nodes.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vm {
namespace {

// Keeps what is posted to the main and background queues until the test
// runs it. Streamed highlights post from their loader threads, so the test
// can wait for a count of main tasks.
class QueuedTasks final : public testing::AppQueuesStub<QueuedTasks> {
public:
    HRESULT postMainTask(ITask* task) override { return keep(main_, task); }
    HRESULT postBackgroundTask(ITask* task) override { return keep(background_, task); }
    bool isMainThread() override { return true; }

    // Waits until `count` main tasks are queued, then runs them.
    std::vector<HRESULT> runMain(std::size_t count)
    {
        // The queue is moved to a local list and the lock released before anything runs. A task
        // that posts again would otherwise block on the mutex this thread already holds.
        std::vector<Holder<ITask>> tasks;
        {
            std::unique_lock guard(lock_);
            // The wait has no timeout, so the count must not be larger than the number of tasks
            // that will really be posted.
            changed_.wait(guard, [&] { return main_.size() >= count; });
            // Takes everything queued, which may be more than the count asked for; the results
            // follow the order of posting.
            tasks.swap(main_);
        }
        std::vector<HRESULT> results;
        for (Holder<ITask>& task : tasks)
            results.push_back(task->Invoke(0, nullptr));
        return results;
    }
    std::size_t runBackground()
    {
        std::vector<Holder<ITask>> tasks;
        {
            std::lock_guard guard(lock_);
            // Tasks posted while these run stay queued for the next call and are not part of the
            // returned number.
            tasks.swap(background_);
        }
        for (Holder<ITask>& task : tasks)
            (void)task->Invoke(0, nullptr);
        return tasks.size();
    }
    std::size_t mainCount()
    {
        std::lock_guard guard(lock_);
        return main_.size();
    }

private:
    HRESULT keep(std::vector<Holder<ITask>>& queue, ITask* task)
    {
        std::lock_guard guard(lock_);
        queue.emplace_back(task);
        // Posts to either queue wake the waiter, but its condition looks at the main queue alone,
        // so a background post just makes it check again.
        changed_.notify_all();
        return S_OK;
    }

    // Guards both queues, as posts can come from loader threads while the test reads.
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Holder<ITask>> main_;
    std::vector<Holder<ITask>> background_;
};

// A vertex selection of one model: the vertices by index, in every part.
class VertexPick final : public testing::InertSetFace<ComObject<VertexPick, ISelectionSet, IVertexSelectionParts>> {
public:
    std::uint32_t count() override { return static_cast<std::uint32_t>(selected.size()); }
    const GUID& kind() override { return kVertexSelectionKind; }
    const GUID& scope() override { return model; }
    const GUID& stamp() override { return stamp_; }
    void setStamp(const GUID& stamp) override { stamp_ = stamp; }
    bool containsId(std::uint32_t id) override { return selected.count(id) != 0; }

    // The row is ignored, so the same vertices are picked in whichever part asks. With {1, 2}
    // selected and a length of 4 the flags are 0, 1, 1, 0.
    HRESULT getRow(std::uint32_t, std::uint32_t length, std::uint8_t* out) override
    {
        for (std::uint32_t i = 0; i < length; ++i)
            out[i] = selected.count(i) ? 1 : 0;
        return S_OK;
    }
    // The flags follow the order of the ids passed in, not of the vertices: with {3} selected, the
    // ids 3, 0 give 1, 0.
    HRESULT getRowFlags(std::uint32_t, std::uint32_t n, const std::uint32_t* ids, std::uint8_t* out) override
    {
        for (std::uint32_t i = 0; i < n; ++i)
            out[i] = selected.count(ids[i]) ? 1 : 0;
        return S_OK;
    }
    std::uint64_t rowSelectedCount(std::uint32_t) override { return selected.size(); }
    std::uint32_t rowLength(std::uint32_t) override { return 0; }
    std::uint64_t selectedTotal() override { return selected.size(); }
    std::uint64_t itemTotal() override { return 0; }

    // Returned as the scope, by which the highlight task finds the model group the selection
    // belongs to.
    GUID model{};
    std::set<std::uint32_t> selected;

private:
    GUID stamp_{};
};

constexpr GUID kModel = makeGuid("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
constexpr GUID kOtherModel = makeGuid("11111111-2222-3333-4444-555555555555");

// Makes an element buffer holding a copy of the data, so the caller's array may be a local. The
// checks are EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot
// stand in a function that returns one.
Holder<IElementBuffer> buffer(std::uint32_t format, std::uint32_t count, std::uint32_t size, const void* data)
{
    Holder<IElementBuffer> b;
    EXPECT_EQ(createPixelBuffer(b.put(), format), S_OK);
    void* target = nullptr;
    EXPECT_EQ(b->lock(count, size, &target), S_OK);
    // The count is widened before the multiplication, so the product is not formed in 32 bits.
    std::memcpy(target, data, std::size_t(count) * size);
    EXPECT_EQ(b->unlock(), S_OK);
    return b;
}

class ModelHighlightTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(createRenderScene(scene_.put()), S_OK);
        // The groups are added from the root down, as a new node names its parent by path and that
        // parent must already exist.
        ASSERT_EQ(addSceneNode(scene_.get(), u"", u"reconstruction", SceneNodeKind::Group), S_OK);
        ASSERT_EQ(addSceneNode(scene_.get(), u"reconstruction", u"models", SceneNodeKind::Group), S_OK);
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's arguments.
        ASSERT_EQ((createObject<QueuedTasks, QueuedTasks>(queues_.put())), S_OK);
    }
    void TearDown() override { scene_->shutdown(); }

    std::u16string modelPath(const GUID& id) const
    {
        return std::u16string(kModelsGroupPath) + u"\\" + modelGroupName(id);
    }

    // A model group with a mesh part "p0_2" (a strip of two triangles, with
    // or without its triangles), a point part "p1_1" of four points and a
    // group that is no geometry.
    void addModel(const GUID& id, bool withTriangles = true)
    {
        const std::u16string path = modelPath(id);
        ASSERT_EQ(addSceneNode(scene_.get(), kModelsGroupPath, modelGroupName(id).c_str(), SceneNodeKind::Group), S_OK);
        Holder<IMeshGeometry> mesh;
        ASSERT_EQ(createMeshPartNode(mesh.put(), u"p0_2"), S_OK);
        const float vertices[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
        // The triangles 0 1 2 and 1 3 2 share the edge between vertices 1 and 2 and together cover
        // the unit square.
        const std::uint32_t triangles[] = {0, 1, 2, 1, 3, 2};
        ASSERT_EQ(mesh->setData(MeshDataSlot::Vertices, buffer(ElementFormat::Vertices, 4, 12, vertices).get()), S_OK);
        // Without indices the part node still exists and can be highlighted, but the geometry of
        // its highlight cannot be built. The failure test relies on this.
        if (withTriangles) {
            ASSERT_EQ(mesh->setData(MeshDataSlot::TriangleIndices,
                                    buffer(ElementFormat::TriangleIndices, 6, 4, triangles).get()),
                      S_OK);
        }
        ASSERT_EQ(addSceneChild(scene_.get(), path.c_str(), queryNode<ISceneNode>(mesh.get()).get()), S_OK);
        Holder<IScenePointSet> points;
        ASSERT_EQ(createPartPointSetNode(points.put(), u"p1_1"), S_OK);
        ScenePoint* p = nullptr;
        // The call hands out the memory to fill; the points are written first and committed
        // afterwards.
        ASSERT_EQ(points->resizePoints(4, &p), S_OK);
        // Point i lies at x = i, and its index is the vertex id that a selection refers to.
        for (std::uint32_t i = 0; i < 4; ++i)
            p[i] = {float(i), 0, 0, 0xFFFFFFFFu};
        ASSERT_EQ(points->commitPoints(), S_OK);
        ASSERT_EQ(addSceneChild(scene_.get(), path.c_str(), queryNode<ISceneNode>(points.get()).get()), S_OK);
        ASSERT_EQ(addSceneNode(scene_.get(), path.c_str(), u"notes", SceneNodeKind::Group), S_OK);
    }

    Holder<VertexPick> pick(const GUID& model, std::set<std::uint32_t> selected)
    {
        Holder<VertexPick> selection;
        EXPECT_EQ((createObject<VertexPick, VertexPick>(selection.put())), S_OK);
        selection->model = model;
        selection->selected = std::move(selected);
        return selection;
    }

    // Makes and runs a highlight task in one step. A refused creation and a failed run come back
    // through the same result, so tests that care where it failed call the factory directly.
    HRESULT run(ISelectionSet* selection, std::uint32_t mode)
    {
        Holder<ITask> task;
        const HRESULT made = createModelHighlightTask(task.put(), queues_.get(), scene_.get(), selection, mode);
        return FAILED(made) ? made : task->Invoke(0, nullptr);
    }

    Holder<ISceneNode> node(const std::u16string& path)
    {
        Holder<ISceneNode> found;
        // A missing path gives an empty holder, which lets the tests check for absence without a
        // failure being recorded here.
        if (FAILED(findSceneNode(scene_.get(), path.c_str(), found.put())))
            found.reset();
        return found;
    }

    IUnknown* maskOf(const std::u16string& path)
    {
        Holder<IOverlayBinding> binding = queryNode<IOverlayBinding>(node(path).get());
        Holder<IUnknown> mask;
        if (!binding || FAILED(binding->getMaskSource(mask.put())))
            return nullptr;
        // The local reference ends on return, so the pointer serves for comparing identity and
        // must not be dereferenced.
        return mask.get();
    }

    std::vector<std::u16string> childNames(const std::u16string& path)
    {
        std::vector<std::u16string> names;
        Holder<ISceneGroup> group = queryNode<ISceneGroup>(node(path).get());
        // A missing group and an empty one both give an empty list. Where the difference matters,
        // the test also asks for the node itself.
        if (!group)
            return names;
        for (std::uint32_t i = 0; i < group->getChildCount(); ++i) {
            Holder<ISceneNode> child;
            EXPECT_EQ(group->getChild(i, child.put()), S_OK);
            names.push_back(child->getName());
        }
        return names;
    }

    // The colours of the point highlight's points.
    std::vector<std::uint32_t> pointModes(const std::u16string& path)
    {
        std::vector<std::uint32_t> modes;
        // The path must name an existing point node, because the result is used without a check.
        // The returned list has one entry per point, so its size tells how many vertices were
        // picked up.
        Holder<IScenePointSet> points = queryNode<IScenePointSet>(node(path).get());
        std::uint32_t count = 0;
        const ScenePoint* data = nullptr;
        EXPECT_EQ(points->getPoints(&count, &data), S_OK);
        for (std::uint32_t i = 0; i < count; ++i)
            modes.push_back(data[i].colour);
        return modes;
    }

    Holder<IRenderScene> scene_;
    Holder<QueuedTasks> queues_;
};

TEST(ModelHighlightNamesTest, KindsGiveColourAndSuffix)
{
    struct Case {
        std::uint32_t mode;
        std::uint32_t colour;
        const char16_t* suffix;
    };
    // The last two modes are none of the named ones: they fall back to the white colour and to the
    // selection suffix.
    const Case cases[] = {
        {HighlightMode::SelectionChanged, 0xBB55A1FF, u"-selection"},
        {HighlightMode::ModelShown, 0xBB55A1FF, u"-selection"},
        {HighlightMode::HotChanged, 0x80A0A0A0, u"-hot"},
        {0x12, 0xBBFFFFFF, u"-selection"},
        {0x2F, 0xBBFFFFFF, u"-selection"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(highlightColour(c.mode), c.colour) << c.mode;
        // The suffix is wrapped in a string so that the text is compared and not the pointer.
        EXPECT_EQ(std::u16string(highlightSuffix(c.mode)), c.suffix) << c.mode;
    }
    EXPECT_EQ(modelGroupName(kModel), u"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    // Leading zeros are kept in every field, so the name has a fixed length whatever the id.
    EXPECT_EQ(modelGroupName(makeGuid("0000000A-000B-000C-0D0E-0F0000000001")),
              u"0000000A-000B-000C-0D0E-0F0000000001");
}

TEST_F(ModelHighlightTest, AChangedSelectionOnlyReachesTheExistingNodes)
{
    addModel(kModel);
    Holder<VertexPick> first = pick(kModel, {1, 2});
    // No highlight group exists yet, so this first run builds one with a node for each of the two
    // parts; the group that is no geometry gets none.
    ASSERT_EQ(run(first.get(), HighlightMode::SelectionChanged), S_OK);
    const std::u16string group = modelPath(kModel) + u"-selection";
    EXPECT_EQ(childNames(group), (std::vector<std::u16string>{u"p0_2-selection", u"p1_1-selection"}));
    // Two of the four points are selected, so the highlight holds two points and not four with
    // some hidden.
    EXPECT_EQ(pointModes(group + u"\\p1_1-selection"), (std::vector<std::uint32_t>{0xBB55A1FF, 0xBB55A1FF}));
    GUID kind{};
    EXPECT_EQ(*node(group + u"\\p0_2-selection")->getKind(&kind), kMeshPartKind);
    // Holding the nodes keeps their addresses from being reused, so an equal address after the
    // second run proves that the node was kept.
    Holder<ISceneNode> mesh = node(group + u"\\p0_2-selection");
    Holder<ISceneNode> points = node(group + u"\\p1_1-selection");

    Holder<VertexPick> second = pick(kModel, {0});
    ASSERT_EQ(run(second.get(), HighlightMode::SelectionChanged), S_OK);
    EXPECT_EQ(node(group + u"\\p0_2-selection").get(), mesh.get());
    EXPECT_EQ(node(group + u"\\p1_1-selection").get(), points.get());
    // The mask is compared as the IUnknown reached through ISelectionSet. The object has several
    // interfaces, and the route taken decides the address.
    IUnknown* expected = static_cast<ISelectionSet*>(second.get());
    EXPECT_EQ(maskOf(group + u"\\p0_2-selection"), expected);
    EXPECT_EQ(maskOf(group + u"\\p1_1-selection"), expected);
    EXPECT_EQ(pointModes(group + u"\\p1_1-selection").size(), 1u);
    // The update was finished inside the run itself; nothing was left for the main queue.
    EXPECT_EQ(queues_->mainCount(), 0u);
}

TEST_F(ModelHighlightTest, HoveringBuildsTheHotGroupAndLeavingRemovesIt)
{
    addModel(kModel);
    Holder<VertexPick> hovered = pick(kModel, {3});
    ASSERT_EQ(run(hovered.get(), HighlightMode::HotChanged), S_OK);
    const std::u16string group = modelPath(kModel) + u"-hot";
    // The first hover has nothing to replace and is complete without running any queue.
    EXPECT_EQ(pointModes(group + u"\\p1_1-hot"), (std::vector<std::uint32_t>{0x80A0A0A0}));

    // A second hover rebuilds: each new node takes the old one's place
    // once its geometry is there.
    Holder<ISceneNode> oldMesh = node(group + u"\\p0_2-hot");
    // Both old nodes stay referenced until the end, so the inequality checks below cannot be
    // fooled by a reused address.
    Holder<ISceneNode> oldPoints = node(group + u"\\p1_1-hot");
    Holder<VertexPick> next = pick(kModel, {0, 1});
    ASSERT_EQ(run(next.get(), HighlightMode::HotChanged), S_OK);
    // Before the queues run, the old node is still in the scene, so the highlight does not vanish
    // while its successor is loading.
    EXPECT_EQ(node(group + u"\\p1_1-hot").get(), oldPoints.get());
    EXPECT_EQ(queues_->runBackground(), 1u);
    // Two swaps are expected, one for the mesh part and one for the point part. They may arrive
    // from loader threads, hence the wait.
    const std::vector<HRESULT> swaps = queues_->runMain(2);
    EXPECT_EQ(swaps, (std::vector<HRESULT>{S_OK, S_OK}));
    EXPECT_NE(node(group + u"\\p0_2-hot").get(), oldMesh.get());
    EXPECT_NE(node(group + u"\\p1_1-hot").get(), oldPoints.get());
    // Still two children: the new nodes replaced the old ones and were not added next to them.
    EXPECT_EQ(childNames(group).size(), 2u);
    EXPECT_EQ(pointModes(group + u"\\p1_1-hot").size(), 2u);

    // Hovering over nothing is a null selection; it removes the hot group and leaves the model's
    // own group alone.
    ASSERT_EQ(run(nullptr, HighlightMode::HotChanged), S_OK);
    EXPECT_FALSE(node(group));
    EXPECT_TRUE(node(modelPath(kModel)));
}

TEST_F(ModelHighlightTest, AHighlightWhoseGeometryFailsKeepsItsNodeWithTheNewSelection)
{
    addModel(kModel, false);
    Holder<VertexPick> hovered = pick(kModel, {3});
    // The run succeeds although the mesh part has no triangles, and it leaves a node for that part
    // which the second hover then tries to replace.
    ASSERT_EQ(run(hovered.get(), HighlightMode::HotChanged), S_OK);
    const std::u16string path = modelPath(kModel) + u"-hot\\p0_2-hot";
    Holder<ISceneNode> old = node(path);
    Holder<VertexPick> next = pick(kModel, {0});
    ASSERT_EQ(run(next.get(), HighlightMode::HotChanged), S_OK);
    queues_->runBackground();
    // The tasks report success even for the part whose geometry could not be built; the outcome
    // shows in the node below.
    EXPECT_EQ(queues_->runMain(2), (std::vector<HRESULT>{S_OK, S_OK}));
    EXPECT_EQ(node(path).get(), old.get());
    // The kept node is the old one, but its mask is already the second selection, so it does not
    // go on showing the first.
    EXPECT_EQ(maskOf(path), static_cast<IUnknown*>(static_cast<ISelectionSet*>(next.get())));
}

TEST_F(ModelHighlightTest, ClearingAKindRemovesItsGroupsOfEveryModelBySuffix)
{
    addModel(kModel);
    addModel(kOtherModel);
    Holder<VertexPick> a = pick(kModel, {0});
    Holder<VertexPick> b = pick(kOtherModel, {0});
    ASSERT_EQ(run(a.get(), HighlightMode::SelectionChanged), S_OK);
    ASSERT_EQ(run(b.get(), HighlightMode::SelectionChanged), S_OK);
    ASSERT_EQ(run(a.get(), HighlightMode::HotChanged), S_OK);
    // The capital letter makes this a near miss: the suffix is matched by exact case, so the group
    // must survive.
    ASSERT_EQ(addSceneNode(scene_.get(), kModelsGroupPath, u"x-Selection", SceneNodeKind::Group), S_OK);
    // Held past the removal, so that its children can still be counted once it has left the scene.
    Holder<ISceneGroup> gone = queryNode<ISceneGroup>(node(modelPath(kModel) + u"-selection").get());

    ASSERT_EQ(run(nullptr, HighlightMode::SelectionChanged), S_OK);
    const std::vector<std::u16string> left = childNames(kModelsGroupPath);
    // Compared as sets, because the order of the remaining groups is not part of what is tested.
    // Both models and the hot group stay, although the hot group belongs to a model whose
    // selection group goes.
    EXPECT_EQ(std::set<std::u16string>(left.begin(), left.end()),
              (std::set<std::u16string>{modelGroupName(kModel), modelGroupName(kOtherModel),
                                        modelGroupName(kModel) + u"-hot", u"x-Selection"}));
    // The removed groups are emptied, so nothing keeps their nodes alive.
    EXPECT_EQ(gone->getChildCount(), 0u);
}

TEST_F(ModelHighlightTest, GroupsFollowTheModelGroup)
{
    // No model group: the lookup's failure, nothing changes.
    Holder<VertexPick> selection = pick(kModel, {0});
    EXPECT_TRUE(FAILED(run(selection.get(), HighlightMode::SelectionChanged)));
    EXPECT_EQ(childNames(kModelsGroupPath).size(), 0u);

    // A model group without geometry gives an empty highlight group.
    ASSERT_EQ(addSceneNode(scene_.get(), kModelsGroupPath, modelGroupName(kModel).c_str(), SceneNodeKind::Group), S_OK);
    ASSERT_EQ(addSceneNode(scene_.get(), modelPath(kModel).c_str(), u"notes", SceneNodeKind::Group), S_OK);
    ASSERT_EQ(run(selection.get(), HighlightMode::SelectionChanged), S_OK);
    // Checked first, since an empty list of names alone would also fit a group that was never
    // made.
    EXPECT_TRUE(node(modelPath(kModel) + u"-selection"));
    EXPECT_TRUE(childNames(modelPath(kModel) + u"-selection").empty());

    // A part added later has no highlight node: the update fails and the
    // group is built again.
    Holder<IScenePointSet> points;
    ASSERT_EQ(createPartPointSetNode(points.put(), u"p4_1"), S_OK);
    ASSERT_EQ(addSceneChild(scene_.get(), modelPath(kModel).c_str(), queryNode<ISceneNode>(points.get()).get()), S_OK);
    ASSERT_EQ(run(selection.get(), HighlightMode::SelectionChanged), S_OK);
    EXPECT_EQ(childNames(modelPath(kModel) + u"-selection"), (std::vector<std::u16string>{u"p4_1-selection"}));
    // The model group and one highlight group: building again did not leave the earlier empty
    // group behind.
    EXPECT_EQ(childNames(kModelsGroupPath).size(), 2u);

    Holder<ITask> task;
    EXPECT_EQ(createModelHighlightTask(task.put(), queues_.get(), nullptr, nullptr, 0), E_INVALIDARG);
    // The queues are required for hovering, whose rebuild posts tasks, while the next call shows
    // that a shown model's highlight can be made without them.
    EXPECT_EQ(createModelHighlightTask(task.put(), nullptr, scene_.get(), nullptr, HighlightMode::HotChanged),
              E_INVALIDARG);
    EXPECT_EQ(createModelHighlightTask(task.put(), nullptr, scene_.get(), nullptr, HighlightMode::ModelShown), S_OK);
    EXPECT_EQ(createPartHighlightTask(task.put(), nullptr, true, kModel, 0), E_INVALIDARG);
}

TEST_F(ModelHighlightTest, PartHighlightsComeAndGoWithTheirPart)
{
    addModel(kModel);
    // The index is the first number in a part's name: 1 reaches p1_1 and 0 reaches p0_2.
    auto part = [&](bool show, const GUID& id, std::uint32_t index) {
        Holder<ITask> task;
        EXPECT_EQ(createPartHighlightTask(task.put(), scene_.get(), show, id, index), S_OK);
        return task->Invoke(0, nullptr);
    };
    const std::u16string group = modelPath(kModel) + u"-selection";
    // Without a highlight group there is nothing to do.
    EXPECT_EQ(part(true, kModel, 1), S_OK);
    EXPECT_FALSE(node(group));
    // A missing model group is a failure, unlike the missing highlight group just before, which
    // counts as success.
    EXPECT_TRUE(FAILED(part(true, kOtherModel, 1)));

    // Adds the highlight group by hand and with no selection, so the nodes found later come from
    // the part tasks alone.
    ASSERT_EQ(addSceneNode(scene_.get(), kModelsGroupPath, (modelGroupName(kModel) + u"-selection").c_str(),
                           SceneNodeKind::Group),
              S_OK);
    EXPECT_EQ(part(true, kModel, 1), S_OK);
    EXPECT_EQ(part(true, kModel, 0), S_OK);
    EXPECT_EQ(part(true, kModel, 0), S_OK);
    // The names are in the order the parts were shown, and showing part 0 twice left a single
    // node.
    EXPECT_EQ(childNames(group), (std::vector<std::u16string>{u"p1_1-selection", u"p0_2-selection"}));
    EXPECT_EQ(part(false, kModel, 1), S_OK);
    EXPECT_EQ(childNames(group), (std::vector<std::u16string>{u"p0_2-selection"}));

    // This variant posts the task instead of running it, so the node goes when the main queue is
    // run.
    EXPECT_EQ(postPartHighlight(queues_.get(), scene_.get(), false, kModel, 0), S_OK);
    EXPECT_EQ(queues_->runMain(1), (std::vector<HRESULT>{S_OK}));
    EXPECT_TRUE(childNames(group).empty());
}

} // namespace
} // namespace vm
