/*
 * Runs a model document against a real render scene and checks which nodes appear below its group,
 * which display mode results and which posted work follows. The fixture creates the render scene
 * and gives the test host a RenderSceneModelScene, so the document's setInScene, updateScene and
 * updateModel calls end up as nodes that listSceneNodes can read back. A fixture test first
 * assigns a wrapper around the created scene, then puts a document in the scene, and only then
 * updates it. Highlight and mode callbacks are checked after runPostedTasks has run the queued
 * work. The last test needs no scene and calls clipDisplayPoints on five points.
 */
#include "applications/app/context/model_scene_content.h"
#include "applications/app/context/scene_setup.h"
#include "applications/document/model/tests/model_test_support.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::testContent;
using testing::TestModelHost;

// Owns the scene, the host and, for the sampled model, a disk cache inside the temporary folder.
// The documents the tests create are locals, so they are gone before TearDown closes the cache and
// shuts the scene down.
class ModelSceneTest : public testing::TempFolderTest {
protected:
    ModelSceneTest() : TempFolderTest("vm-model-scene") {}
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ASSERT_EQ(S_OK, createRenderScene(renderScene.put()));
        ASSERT_EQ(S_OK, setupRenderScene(renderScene.get(), nullptr));
        // The host keeps the address of the member. Tests therefore assign a new value to scene
        // instead of making another object, and the pointer stays good.
        host.scene = &scene;
    }

    // A small ready-made model without a disk cache. completionA goes straight to the test
    // content; with 1, automatic display settles on sweet instead of solid.
    Holder<IModelDocument> document(std::uint32_t completionA = 0)
    {
        Holder<IReconstruction> reconstruction;
        EXPECT_EQ(S_OK, testing::createTestReconstruction(testContent(host.componentId, 0, 0, false, completionA),
                                                          nullptr, reconstruction.put()));
        Holder<IModelDocument> d;
        EXPECT_EQ(S_OK, createModelDocument(&host, d.put(), reconstruction.get()));
        return d;
    }

    void TearDown() override
    {
        // Only sampledDocument fills the cache, so it is null in the other tests. It is closed
        // before the base teardown, because its files lie in the fixture's temporary folder.
        if (cache)
            cache->close();
        cache.reset();
        // Null when an assertion in SetUp ended the set-up before the scene was created.
        if (renderScene)
            (void)renderScene->shutdown();
        TempFolderTest::TearDown();
    }

    // A model of two parts of 2,501 vertices each inside the unit cube, on
    // a disk cache of its own: its display sample holds every vertex but
    // each part's last, 2,500 a part.
    Holder<IModelDocument> sampledDocument()
    {
        EXPECT_EQ(S_OK,
                  createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16((dir_ / "cache").string()).c_str(), cache.put()));
        Holder<IReconstruction> model;
        EXPECT_EQ(S_OK, createReconstructionForImport(cache.get(), model.put()));
        Holder<IModelData> data;
        EXPECT_EQ(S_OK, model->QueryInterface(IModelData::IID_, reinterpret_cast<void**>(data.put())));
        data->getHeaderForWrite()->componentId = host.componentId;
        // One vertex more than a part's share of the sample: two parts hold 5,002 vertices and the
        // sample takes 5,000. A count of 2,501 in a later check would mean that the part was not
        // thinned.
        constexpr std::uint32_t n = 2501;
        for (std::uint32_t p = 0; p < 2; ++p) {
            const double origin[3] = {0, 0, 0};
            Holder<IPartMesh> mesh;
            EXPECT_EQ(S_OK,
                      allocatePartMesh(mesh.put(), origin, makeVertexLayout(n, n, 0), makeTriangleLayout(0, 0), 0, 0));
            Float4* positions = nullptr;
            VertexRecord* records = nullptr;
            VertexLayout layout{};
            EXPECT_EQ(S_OK, mesh->getVertexArrays(&positions, &records, &layout));
            for (std::uint32_t i = 0; i < n; ++i) {
                // A grid of 50 columns: i / 50 % 51 is the row, so vertex 120 lies in column 20 of
                // row 2, at x 0.4 and y 2/51. Vertex 2500 alone fills row 50. Part 0 lies at z 0
                // and part 1 at z 0.5.
                positions[i] = Float4{float(i % 50) / 50, float(i / 50 % 51) / 51, 0.5f * p, 1};
                // The second value runs from 0 to 2500 in part 0 and from 10000 to 12500 in part
                // 1, so no value occurs twice in the model.
                records[i] = VertexRecord{1, p * 10000 + i, 0};
            }
            PartBox bounds{};
            EXPECT_EQ(S_OK, data->computeRotatedBounds(mesh.get(), &bounds));
            // Reaches well past the unit cube on each side, so the region cuts nothing off the
            // mesh.
            const PartBox region{{-2, -2, -2, 0}, {2, 2, 2, 0}};
            Holder<IModelObject> part;
            EXPECT_EQ(S_OK, createModelObject(std::int32_t(p), region, origin, cache.get(), part.put()));
            EXPECT_EQ(S_OK, queryModelPart(part.get())->storeMesh(bounds, mesh.get()));
            EXPECT_EQ(S_OK, data->addModel(part.get()));
        }
        // Called once both parts are in, so that the recount covers the two of them before a
        // document is made over the model.
        EXPECT_EQ(S_OK, data->recountModels());
        Holder<IModelDocument> d;
        EXPECT_EQ(S_OK, createModelDocument(&host, d.put(), model.get()));
        return d;
    }

    // Path below the group node -> point count (or -1 for other nodes).
    std::map<std::u16string, int> groupNodes(IModelDocument* d)
    {
        GUID id{};
        StringHolder group;
        EXPECT_EQ(S_OK, modelSceneNodeName(*d->getId(&id), true, group));
        // The closing separator keeps the group node itself out of the result, as well as a
        // sibling whose name merely begins with the same text.
        const std::u16string prefix = std::u16string(stringText(group)) + u"\\";
        std::map<std::u16string, int> out;
        std::vector<SceneNodeRecord> records;
        EXPECT_EQ(S_OK, listSceneNodes(renderScene.get(), records));
        for (const SceneNodeRecord& record : records) {
            if (record.path.compare(0, prefix.size(), prefix) == 0)
                out[record.path.substr(prefix.size())] = record.kind == SceneNodeKind::Points
                                                             ? static_cast<int>(record.pointCount)
                                                             : -1;
        }
        return out;
    }

    TestModelHost host;
    Holder<IFileDiskCache> cache;
    Holder<IRenderScene> renderScene;
    // Starts without a render scene; SetUp has none to give when the member is constructed, and
    // each fixture test assigns the real wrapper first.
    RenderSceneModelScene scene{nullptr};
};

// Follows one document through its life in the scene: entered, updated, one part hidden, the other
// clipped to nothing and then hidden, and left again.
TEST_F(ModelSceneTest, PointNodesPerShownModelAndTheGroupNode)
{
    scene = RenderSceneModelScene(renderScene.get());
    Holder<IModelDocument> d = sampledDocument();
    EXPECT_FALSE(d->isInScene());
    ASSERT_EQ(S_OK, d->setInScene(true));
    EXPECT_TRUE(d->isInScene());
    GUID id{};
    StringHolder name;
    ASSERT_EQ(S_OK, modelSceneNodeName(*d->getId(&id), false, name));
    // The leaf form is a GUID as text without braces: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(std::u16string(stringText(name)).size(), 36u);
    EXPECT_TRUE(
        hasSceneNode(renderScene.get(), (std::u16string(u"reconstruction\\models\\") + stringText(name)).c_str()));

    // A stale selection highlight goes.
    ASSERT_EQ(S_OK, addSceneNode(renderScene.get(), u"reconstruction\\models", u"x-selection", SceneNodeKind::Group,
                                 nullptr));
    ASSERT_EQ(S_OK, d->updateScene(nullptr));
    EXPECT_FALSE(hasSceneNode(renderScene.get(), u"reconstruction\\models\\x-selection"));
    // 5000 sample points over two models.
    EXPECT_EQ(groupNodes(d.get()), (std::map<std::u16string, int>{{u"p0_1", 2500}, {u"p1_1", 2500}}));
    EXPECT_TRUE(d->hasDisplayPoints(0));

    d->setModelShown(1, false);
    ASSERT_EQ(S_OK, d->updateScene(nullptr));
    EXPECT_EQ(groupNodes(d.get()), (std::map<std::u16string, int>{{u"p0_1", 2500}}));

    // A box that holds nothing: an empty node and the flag cleared.
    Matrix4f far = Matrix4f::identity();
    // The translation stands in the last row, as in the clip test below. Adding 100 to x values
    // between 0 and 0.98 puts each vertex far outside the faces at -1 and 1.
    far(3, 0) = 100;
    ASSERT_EQ(S_OK, d->updateModel(0, true, &far));
    // Part 1 is still hidden from the step before, so part 0 is the single entry. A count of 0
    // differs from no entry: the node exists but is empty.
    EXPECT_EQ(groupNodes(d.get()), (std::map<std::u16string, int>{{u"p0_1", 0}}));
    EXPECT_FALSE(d->hasDisplayPoints(0));
    // Hidden: the node goes and none comes.
    ASSERT_EQ(S_OK, d->updateModel(0, false, nullptr));
    EXPECT_TRUE(groupNodes(d.get()).empty());

    ASSERT_EQ(S_OK, d->setInScene(false));
    EXPECT_FALSE(d->isInScene());
    // A document outside the scene refuses the update instead of adding nodes quietly.
    EXPECT_EQ(E_FAIL, d->updateScene(nullptr));
}

// One row for each way of choosing a mode, with mesh builds that work or run out of memory. The
// point node has to be there on each row, whatever becomes of the mesh.
TEST_F(ModelSceneTest, DisplayModesAndFailingMeshBuilds)
{
    scene = RenderSceneModelScene(renderScene.get());
    struct Case {
        std::uint32_t mode;
        std::uint32_t completion;
        HRESULT build;
        HRESULT expected;
        std::uint32_t modeAfter;
        int messages;
        const char16_t* meshNode;
    };
    // A failing build is handled in two ways. With solid asked for, the update succeeds, one
    // message is shown and the points stay. With automatic, the error comes back from updateScene
    // without a message, although the mode has already become solid.
    const Case cases[] = {
        {kDisplayAutomatic, 0, S_OK, S_OK, kDisplaySolid, 0, u"p0_2"},
        {kDisplayAutomatic, 1, S_OK, S_OK, kDisplaySweet, 0, u"p0_3"},
        {kDisplaySolid, 0, E_OUTOFMEMORY, S_OK, kDisplaySolid, 1, nullptr},
        {kDisplayAutomatic, 0, E_OUTOFMEMORY, E_OUTOFMEMORY, kDisplaySolid, 0, nullptr},
        {kDisplaySweet, 0, S_OK, S_OK, kDisplaySweet, 0, u"p1_3"},
    };
    // Collects over the five rows and is not cleared between them, so the comparison after the
    // loop also proves that just one row showed a message.
    std::vector<std::u16string> shown;
    scene.onRestrictedMessage = [&](const char16_t* title, const char16_t* text) {
        shown.push_back(std::u16string(title) + u"|" + text);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode * 10 + c.completion);
        scene.displayMode = c.mode;
        scene.meshBuildResult = c.build;
        scene.restrictedMessages = 0;
        Holder<IModelDocument> d = document(c.completion);
        ASSERT_EQ(S_OK, d->setInScene(true));
        EXPECT_EQ(c.expected, d->updateScene(nullptr));
        // The mode, the message and the nodes are looked at after the posted work, so it does not
        // matter which of them the update itself brings about.
        scene.runPostedTasks();
        EXPECT_EQ(scene.displayMode, c.modeAfter);
        EXPECT_EQ(scene.restrictedMessages, c.messages);
        const auto nodes = groupNodes(d.get());
        EXPECT_EQ(nodes.count(u"p0_1"), 1u);
        if (c.meshNode) {
            EXPECT_EQ(nodes.count(c.meshNode), 1u);
        }
        // The rows share one render scene, so each document takes its nodes out before the next
        // row adds its own.
        ASSERT_EQ(S_OK, d->setInScene(false));
    }
    EXPECT_EQ(shown, (std::vector<std::u16string>{
                         u"Restricted Rendering Mode|The renderer cannot handle such a big scene in the solid and "
                         u"sweet mode.<br/><br/>Your model will be displayed as a point cloud."}));
}

// A model shown as points has its selection highlight read anew, and a
// part shown or hidden has that part's highlight follow, once the posted
// work runs.
TEST_F(ModelSceneTest, ShownModelsAndPartsRefreshTheirHighlights)
{
    scene = RenderSceneModelScene(renderScene.get());
    int refreshed = 0;
    std::vector<std::pair<bool, std::uint32_t>> parts;
    GUID partModel{};
    // The comma expression counts the call and then yields S_OK as the callback's result.
    scene.refreshHighlights = [&] { return ++refreshed, S_OK; };
    scene.refreshPartHighlight = [&](bool shown, const GUID& modelId, std::uint32_t part) {
        parts.push_back({shown, part});
        partModel = modelId;
        return S_OK;
    };
    Holder<IModelDocument> d = document(0);
    ASSERT_EQ(S_OK, d->setInScene(true));
    ASSERT_EQ(S_OK, d->updateScene(nullptr));
    EXPECT_EQ(refreshed, 0) << "not before the posted work runs";
    scene.runPostedTasks();
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(parts, (std::vector<std::pair<bool, std::uint32_t>>{{true, 0}, {true, 1}})) << "each point node";
    // Emptied so that the next comparison holds nothing but the calls caused by hiding part 1.
    parts.clear();

    d->setModelShown(1, false);
    ASSERT_EQ(S_OK, d->updateModel(1, false, nullptr));
    scene.runPostedTasks();
    EXPECT_EQ(parts, (std::vector<std::pair<bool, std::uint32_t>>{{false, 1}}));
    GUID id{};
    // The callback gets the id of the whole document; the part is told apart by its index alone.
    EXPECT_EQ(partModel, *d->getId(&id));
}

// In the program the scene draws in the application's render mode, not the
// one it keeps, and the mode automatic settles on becomes the application's.
TEST_F(ModelSceneTest, TheProgramsRenderModeIsDrawnAndAutomaticSwitchesIt)
{
    scene = RenderSceneModelScene(renderScene.get());
    std::uint32_t programMode = kDisplaySweet;
    std::vector<std::uint32_t> switched;
    // Captures programMode by reference, so the assignment further down changes what the next
    // update reads without a new callback.
    scene.renderMode = [&] { return programMode; };
    scene.switchRenderMode = [&](std::uint32_t mode) {
        switched.push_back(mode);
        return S_OK;
    };
    // Completion 1 makes a painted model, for which automatic chooses sweet; with 0 it would
    // choose solid.
    Holder<IModelDocument> d = document(1);
    ASSERT_EQ(S_OK, d->setInScene(true));
    EXPECT_EQ(S_OK, d->updateScene(nullptr));
    scene.runPostedTasks();
    EXPECT_EQ(groupNodes(d.get()).count(u"p0_3"), 1u) << "the kept mode is points";
    EXPECT_TRUE(switched.empty()) << "a mode given is not switched to";

    programMode = kDisplayAutomatic;
    EXPECT_EQ(S_OK, d->updateScene(nullptr));
    scene.runPostedTasks();
    EXPECT_EQ(switched, std::vector<std::uint32_t>{kDisplaySweet}) << "a painted model settles on sweet";
}

// The box reaches from -1 to 1 on each axis with its faces inside. A NaN compares false with
// either face, so a test that drops points found outside lets it through.
TEST(ModelSceneClip, TheBoxTestKeepsFacesAndNaN)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double positions[] = {
        1,      0,   0, // on a face
        -1,     -1,  1, // on a corner
        1.0001, 0,   0, // just outside
        0,      nan, 0, // NaN stays
        0.5,    0.5, -2, // outside in z
    };
    const std::uint32_t ids[] = {10, 11, 12, 13, 14};
    const std::uint32_t colours[] = {0xFF102030u, 0xFF000001u, 0, 0x7FC00000u, 0};
    // Four floats a point, x, y, z and the colour's bits, with room for the five points that come
    // back when nothing is clipped.
    float vertices[20];
    std::uint32_t kept[5];
    Matrix4f m = Matrix4f::identity();
    const std::uint32_t n = clipDisplayPoints(positions, ids, colours, 5, &m, vertices, kept);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(kept[0], 10u);
    EXPECT_EQ(kept[1], 11u);
    EXPECT_EQ(kept[2], 13u);
    std::uint32_t bits = 0;
    // The colour is copied bit for bit into a float slot, so it is read back with memcpy and not
    // by value. Index 3 belongs to the first kept point and 11, which is 2 * 4 + 3, to the third.
    std::memcpy(&bits, &vertices[3], 4);
    EXPECT_EQ(bits, 0xFF102030u);
    std::memcpy(&bits, &vertices[11], 4);
    EXPECT_EQ(bits, 0x7FC00000u);
    // A translation in the last row moves the box; no division by w.
    m(3, 0) = -1;
    // Dividing by 5 would turn the second point's x of -2 into -0.4 and the last point's z into
    // -0.4 as well, and so keep both. The count of 3 shows that no division takes place.
    m(3, 3) = 5;
    // The x values become 0, -2, 0.0001, -1 and -0.5. The second point falls out, the third comes
    // in, the NaN point now lies on a face, and the last is still out because of its z.
    const std::uint32_t moved = clipDisplayPoints(positions, ids, colours, 5, &m, vertices, kept);
    EXPECT_EQ(moved, 3u);
    EXPECT_EQ(kept[0], 10u);
    EXPECT_EQ(kept[1], 12u);
    EXPECT_EQ(kept[2], 13u);
    // Without a matrix there is no box, and each point is kept.
    EXPECT_EQ(clipDisplayPoints(positions, ids, colours, 5, nullptr, vertices, kept), 5u);
}

} // namespace
} // namespace vm
