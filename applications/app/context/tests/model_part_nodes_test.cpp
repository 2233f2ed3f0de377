/*
 * Checks the list that loads model parts in steps, then the scene nodes those loads leave behind.
 * The list tests run it against a fake queue, so each test decides when submitted work runs. The
 * scene tests go through a fixture: makeDocument() stores small quads in a disk cache and builds a
 * shown document, show() sets a display mode and runs the posted tasks, and meshNodes() reads the
 * model's group back as a map to compare. makeDocument() has to come before the other two, which
 * use the document it creates, and hooks on the scene are set before the show() that is meant to
 * reach them.
 */
#include "applications/app/context/model_part_loads.h"
#include "applications/app/context/model_part_nodes.h"
#include "applications/app/context/model_scene_content.h"
#include "applications/app/context/scene_replace_command.h"
#include "applications/app/context/scene_setup.h"
#include "applications/document/model/tests/model_test_support.h"
#include "applications/document/modelstore/testing/stored_test_part.h"
#include "applications/document/modelstore/texture_page_table.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/render/scene/element_buffer.h"
#include "applications/render/scene/point_set_node.h"
#include "applications/render/scene/texture_resource_node.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace vm {
namespace {

// A task that is not a list.
class PlainTask final : public ComObject<PlainTask, ITask> {
public:
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return S_OK; }
};

// The queue as the list sees it: what it submits, run on request.
struct FakeQueue {
    // Tasks wait here until a test invokes them, so nothing runs on its own between two
    // expectations.
    std::vector<Holder<ITask>> submitted;
    PartLoadSubmit submit()
    {
        // The function captures this, so the queue has to outlive every list made with it; the
        // test declares the queue before its lists for that reason.
        return [this](ITask* task) {
            submitted.emplace_back(task);
            return S_OK;
        };
    }
};

Holder<ITask> asTask(IPartLoadList* list)
{
    // The returned holder has a reference of its own, which keeps the object alive to the end of a
    // chained call such as asTask(list)->Invoke().
    Holder<ITask> task;
    EXPECT_EQ(S_OK, list->QueryInterface(ITask::IID_, reinterpret_cast<void**>(task.put())));
    return task;
}

Holder<ICoalescingTask> asCoalescing(IPartLoadList* list)
{
    Holder<ICoalescingTask> task;
    EXPECT_EQ(S_OK, list->QueryInterface(ICoalescingTask::IID_, reinterpret_cast<void**>(task.put())));
    return task;
}

TEST(PartLoadList, AFailedPartDoesNotStopTheRestButCancellingDoes)
{
    // results holds what each step returns in turn, expected what the whole run returns, and ran
    // how many steps got to run. An ordinary failure is remembered while later steps go on:
    // E_OUTOFMEMORY followed by S_OK still runs 2 steps and ends as E_OUTOFMEMORY. E_ABORT as the
    // second of three results ends the run at once, so the third step is not reached.
    struct Case {
        const char* what;
        std::vector<HRESULT> results;
        HRESULT expected;
        std::uint32_t ran;
    };
    const Case cases[] = {
        {"all good", {S_OK, S_OK, S_OK}, S_OK, 3},
        {"a damaged part", {S_OK, E_FAIL, S_OK, S_OK}, E_FAIL, 4},
        {"out of memory first", {E_OUTOFMEMORY, S_OK}, E_OUTOFMEMORY, 2},
        {"cancelled", {S_OK, E_ABORT, S_OK}, E_ABORT, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Holder<IPartLoadList> list;
        // With no submit function and no shutdown check, the outcome depends on the step results
        // alone.
        ASSERT_EQ(S_OK, createPartLoadList(nullptr, nullptr, list.put()));
        std::uint32_t ran = 0;
        for (const HRESULT r : c.results)
            ASSERT_EQ(S_OK, list->appendStep([&ran, r](const std::atomic<bool>&) {
                // ran is captured by reference to count across steps, while r is copied because it
                // changes with every pass of the loop.
                ++ran;
                return r;
            }));
        EXPECT_EQ(asTask(list.get())->Invoke(0, nullptr), c.expected);
        EXPECT_EQ(ran, c.ran);
        // The position counts the step that ended the run as passed: after S_OK, E_ABORT it is 2,
        // not 1.
        EXPECT_EQ(list->nextStep(), c.ran);
    }

    // Shutdown stops it before the next step.
    bool stopping = false;
    Holder<IPartLoadList> list;
    ASSERT_EQ(S_OK, createPartLoadList(
                        nullptr, [&] { return stopping; }, list.put()));
    std::uint32_t ran = 0;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(S_OK, list->appendStep([&](const std::atomic<bool>&) {
            // Becomes true in the second step. Both steps return S_OK, so the E_ABORT below can
            // come only from the shutdown check made before the third.
            stopping = ++ran == 2;
            return S_OK;
        }));
    EXPECT_EQ(asTask(list.get())->Invoke(0, nullptr), E_ABORT);
    EXPECT_EQ(ran, 2u);
}

// Follows the calls a queue makes on a list that has to give way: IsSupersededBy() with the newer
// task, then OnDropped() if the list was waiting or CancelRunning() if it was running. The order
// matters, because OnDropped() takes no argument and its effect depends on which task was named
// before.
TEST(PartLoadList, YieldsToNewerWork)
{
    FakeQueue queue;
    Holder<ITask> plain;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    ASSERT_EQ(S_OK, (createObject<ITask, PlainTask>(plain.put())));
    std::vector<int> ran;
    // Each step records its own index in the shared vector, so order, omissions and repeats can
    // all be read from ran.
    auto makeList = [&](int steps, Holder<IPartLoadList>& list) {
        ASSERT_EQ(S_OK, createPartLoadList(queue.submit(), nullptr, list.put()));
        for (int i = 0; i < steps; ++i)
            ASSERT_EQ(S_OK, list->appendStep([&ran, i](const std::atomic<bool>&) {
                ran.push_back(i);
                return S_OK;
            }));
    };

    // Waiting, displaced by another list: dropped for good.
    Holder<IPartLoadList> first, newer;
    makeList(2, first);
    // A list without steps is enough here, since being a list is what counts, not its content.
    makeList(0, newer);
    EXPECT_TRUE(asCoalescing(first.get())->IsSupersededBy(asTask(newer.get()).get()));
    EXPECT_EQ(S_OK, asCoalescing(first.get())->OnDropped());
    EXPECT_TRUE(queue.submitted.empty());

    // Displaced by other work: a dispatch task queues it again behind it.
    Holder<IPartLoadList> waiting;
    makeList(2, waiting);
    // The one difference from the first list is the kind of task named here, and it turns a final
    // drop into a resubmission.
    EXPECT_TRUE(asCoalescing(waiting.get())->IsSupersededBy(plain.get()));
    EXPECT_EQ(S_OK, asCoalescing(waiting.get())->OnDropped());
    ASSERT_EQ(queue.submitted.size(), 1u);
    // The dispatch task is moved out and the vector cleared before it runs, because invoking it
    // submits again. The new entry then stands alone at index 0, and the running task is not held
    // in a vector that may reallocate.
    Holder<ITask> dispatch = std::move(queue.submitted[0]);
    queue.submitted.clear();
    EXPECT_EQ(S_OK, dispatch->Invoke(0, nullptr));
    ASSERT_EQ(queue.submitted.size(), 1u);
    // The very same list object returns to the queue, as none of its steps had run.
    EXPECT_EQ(queue.submitted[0].get(), asTask(waiting.get()).get());
    EXPECT_EQ(S_OK, queue.submitted[0]->Invoke(0, nullptr));
    // Also shows that the dropped first list stayed dropped; had it run, its own 0 and 1 would be
    // in here as well.
    EXPECT_EQ(ran, (std::vector<int>{0, 1}));
    queue.submitted.clear();
    ran.clear();

    // Interrupted while running step 1 of 4: the step sees the flag, the
    // list stops, and steps 1 to 3 come back in a list of their own (the
    // cancelled part loads again); a second interrupt changes nothing.
    Holder<IPartLoadList> running;
    // Built by hand instead of with makeList() because its steps need the cancel flag and the list
    // itself.
    ASSERT_EQ(S_OK, createPartLoadList(queue.submit(), nullptr, running.put()));
    bool sawCancel = false;
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(S_OK, running->appendStep([&, i](const std::atomic<bool>& cancelled) {
            ran.push_back(i);
            // Runs twice in this test: once in the original list and again when the new list
            // repeats step 1. The second time it cancels the original list, which has already
            // stopped, so the new one goes on to steps 2 and 3.
            if (i == 1) {
                Holder<ICoalescingTask> c = asCoalescing(running.get());
                EXPECT_TRUE(c->IsSupersededBy(plain.get()));
                EXPECT_EQ(S_OK, c->CancelRunning());
                EXPECT_EQ(S_OK, c->CancelRunning());
                // Read after CancelRunning() within the same step, which shows that the flag a
                // step was handed changes while it is running.
                sawCancel = cancelled.load();
            }
            return S_OK;
        }));
    // Step 1 itself returns S_OK, so it is the flag and not a step's result that ends this run.
    EXPECT_EQ(E_ABORT, asTask(running.get())->Invoke(0, nullptr));
    // Checked before the remaining steps are queued, because the repeat of step 1 writes sawCancel
    // again.
    EXPECT_TRUE(sawCancel);
    EXPECT_TRUE(running->isCancelled());
    EXPECT_EQ(ran, (std::vector<int>{0, 1}));
    ASSERT_EQ(queue.submitted.size(), 1u);
    dispatch = std::move(queue.submitted[0]);
    queue.submitted.clear();
    EXPECT_EQ(S_OK, dispatch->Invoke(0, nullptr));
    ASSERT_EQ(queue.submitted.size(), 1u);
    EXPECT_EQ(S_OK, queue.submitted[0]->Invoke(0, nullptr));
    // The first run gives 0, 1 and the new list gives 1, 2, 3, so step 1 appears twice and step 0
    // is not repeated.
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 1, 2, 3}));
}

TEST(PartNodeNames, ReadBackIndexAndMode)
{
    // The accepted form is p, a part index, an underscore and a mode, with both numbers required
    // and nothing after them. index and mode are compared only for names that parse.
    struct Case {
        const char16_t* name;
        bool parses;
        std::uint32_t index, mode;
    };
    const Case cases[] = {
        {u"p0_2", true, 0, 2},
        {u"p12_3", true, 12, 3},
        {u"p3_", false, 0, 0},
        {u"q0_2", false, 0, 0},
        {u"p_2", false, 0, 0},
        {u"p0_2x", false, 0, 0},
        {u"diffuseTexture", false, 0, 0},
        {u"", false, 0, 0},
    };
    for (const Case& c : cases) {
        // 99 occurs in none of the cases, so an output left unwritten would fail the comparison.
        std::uint32_t index = 99, mode = 99;
        EXPECT_EQ(parsePartNodeName(c.name, &index, &mode), c.parses) << utf16ToUtf8(c.name);
        if (c.parses) {
            EXPECT_EQ(index, c.index);
            EXPECT_EQ(mode, c.mode);
        }
    }
    // A null name is refused even when the output pointers are null too.
    EXPECT_FALSE(parsePartNodeName(nullptr, nullptr, nullptr));
}

// A stored model of parts whose geometry loads, in a render scene.
class PartNodeScene : public testing::TempFolderTest {
protected:
    PartNodeScene() : TempFolderTest("vm-part-nodes") {}
    void SetUp() override
    {
        // The base class goes first, since the cache below is created under dir_.
        TempFolderTest::SetUp();
        ASSERT_EQ(S_OK, createRenderScene(renderScene.put()));
        ASSERT_EQ(S_OK, setupRenderScene(renderScene.get(), nullptr));
        // This replaces the whole scene object, so the flags and hooks have to be set after it;
        // set earlier, they would be overwritten.
        scene = RenderSceneModelScene(renderScene.get());
        scene.loadsPartGeometry = true;
        scene.onRestrictedMessage = [this](const char16_t* title, const char16_t* text) {
            messages.push_back(std::u16string(title) + u"|" + text);
        };
        // The host keeps a plain pointer to the fixture's scene, which therefore has to stay in
        // place for as long as the document uses the host.
        host.scene = &scene;
        ASSERT_EQ(S_OK,
                  createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16((dir_ / "cache").string()).c_str(), cache.put()));
    }
    void TearDown() override
    {
        // The document is released first, while the cache and the render scene it was built on
        // still exist. The null checks matter because gtest calls TearDown() even when an
        // assertion ended SetUp() early.
        document.reset();
        if (cache)
            cache->close();
        cache.reset();
        if (renderScene)
            (void)renderScene->shutdown();
        TempFolderTest::TearDown();
    }

    // Parts of one quad (four vertices, two triangles) at x = 2 i; a
    // damaged part has lost its stored mesh, an empty one never had one.
    void makeDocument(const std::vector<bool>& damaged, const std::vector<bool>& empty = {}, bool textured = false,
                      std::uint32_t pageCount = 1)
    {
        // The length of damaged sets the number of parts. empty may be shorter, and parts beyond
        // its end count as not empty.
        Holder<IReconstruction> model;
        ASSERT_EQ(S_OK, createReconstructionForImport(cache.get(), model.put()));
        Holder<IModelData> data;
        ASSERT_EQ(S_OK, model->QueryInterface(IModelData::IID_, reinterpret_cast<void**>(data.put())));
        data->getHeaderForWrite()->componentId = host.componentId;
        const PartBox region{{-10, -10, -10, 0}, {10, 10, 10, 0}};
        for (std::size_t i = 0; i < damaged.size(); ++i) {
            const auto p = static_cast<std::int32_t>(i);
            if (i < empty.size() && empty[i]) {
                const double origin[3] = {0, 0, 0};
                Holder<IModelObject> part;
                ASSERT_EQ(S_OK, createModelObject(p, region, origin, cache.get(), part.put()));
                ASSERT_EQ(S_OK, data->addModel(part.get()));
                // Skips the texture and damage steps too, so a part marked both empty and damaged
                // is simply empty.
                continue;
            }
            // Part 0 spans x from 0 to 1 and part 1 from 2 to 3, so neighbours never touch and a
            // box can hold one without the other. Up to five parts fit the region, as part 4 ends
            // at x = 9.
            const float x = 2.0f * static_cast<float>(i);
            const std::vector<Float4> positions = {{x, 0, 0, 1}, {x + 1, 0, 0, 1}, {x + 1, 1, 0, 1}, {x, 1, 0, 1}};
            ASSERT_EQ(S_OK, testing::addStoredTestPart(data.get(), cache.get(), p, positions,
                                                       {100u * i, 100u * i + 1, 100u * i + 2, 100u * i + 3}, 4,
                                                       {0, 1, 2, 0, 2, 3}, nullptr, region));
            if (textured) {
                // Coordinates (u, v) = (x, y) of the quad on page 0.
                const TextureUv uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
                const TextureTriangle records[2] = {{0, {0, 1, 2}}, {0, {0, 2, 3}}};
                Holder<IPartTextureMap> map;
                ASSERT_EQ(S_OK, createTextureMapFrom(map.put(), 4, uvs, 2, records, 8, 0, 1));
                Holder<IModelObject> part;
                // Each pass of the loop adds exactly one part, empty ones included, so the
                // position in the model equals i.
                ASSERT_EQ(S_OK, model->getModel(static_cast<std::uint32_t>(i), part.put()));
                ASSERT_EQ(S_OK, queryModelPart(part.get())->storeTextureMap(map.get()));
            }
            if (damaged[i]) {
                Holder<IModelObject> part;
                ASSERT_EQ(S_OK, model->getModel(static_cast<std::uint32_t>(i), part.put()));
                // Only the cached mesh goes. The part stays in the model, so the loss comes to
                // light when its geometry is loaded.
                ASSERT_EQ(S_OK, cache->removeEntry(kPartMeshEntryCode, part.get(), 0));
            }
        }
        if (textured) {
            Holder<ITexturePageTable> table;
            ASSERT_EQ(S_OK, model->getTexturePageTable(table.put()));
            Holder<ITexturePageWriter> writer;
            ASSERT_EQ(S_OK, table->QueryInterface(ITexturePageWriter::IID_, reinterpret_cast<void**>(writer.put())));
            ASSERT_EQ(S_OK, writer->addLayer(0x100000000ull));
            Holder<IRasterImage> page;
            ASSERT_EQ(S_OK, makeRgba8Image(page.put(), 8, 8));
            // The same image serves for every page; the tests look at the number of pages and the
            // image width, not at pixels.
            for (std::uint32_t i = 0; i < pageCount; ++i)
                ASSERT_EQ(S_OK, writer->storePage(0, i, page.get()));
        }
        ASSERT_EQ(S_OK, data->recountModels());
        ASSERT_EQ(S_OK, createModelDocument(&host, document.put(), model.get()));
        ASSERT_EQ(S_OK, document->setInScene(true));
    }

    // The result is that of updateScene(), taken before the posted tasks run. A part that fails to
    // load therefore does not show in it, and tests have to look at the nodes, events or stages
    // instead.
    HRESULT show(std::uint32_t mode, const Matrix4f* clip = nullptr)
    {
        scene.displayMode = mode;
        const HRESULT hr = document->updateScene(clip);
        // Loads post their nodes; the nodes' tasks run in a later round.
        for (int round = 0; round < 4; ++round)
            scene.runPostedTasks();
        return hr;
    }

    // Mesh part nodes under the model's group: name -> shading mode,
    // vertex and index counts; "texture" for other kinds.
    std::map<std::u16string, std::vector<std::uint32_t>> meshNodes()
    {
        // The map orders nodes by name, so the comparison does not depend on the order of the
        // group's children.
        GUID id{};
        StringHolder group;
        EXPECT_EQ(S_OK, modelSceneNodeName(*document->getId(&id), true, group));
        Holder<ISceneNode> node;
        EXPECT_EQ(S_OK, findSceneNode(renderScene.get(), stringText(group), node.put()));
        Holder<ISceneGroup> g;
        EXPECT_EQ(S_OK, node->QueryInterface(ISceneGroup::IID_, reinterpret_cast<void**>(g.put())));
        std::map<std::u16string, std::vector<std::uint32_t>> out;
        for (std::uint32_t i = 0; g && i < g->getChildCount(); ++i) {
            Holder<ISceneNode> child;
            EXPECT_EQ(S_OK, g->getChild(i, child.put()));
            Holder<IMeshGeometry> mesh;
            // Children without mesh geometry, such as the texture node, are left out of the
            // result.
            if (FAILED(child->QueryInterface(IMeshGeometry::IID_, reinterpret_cast<void**>(mesh.put()))))
                continue;
            // The shading mode comes first, then the size in bytes of the vertex data and of the
            // index data: 4 vertices of 12 bytes give 48. A slot without a buffer adds no entry,
            // so {1, 0, 0} means buffers that exist but are empty, which differs from {1}.
            std::vector<std::uint32_t> info{mesh->getShadingMode()};
            for (const std::uint32_t slot : {MeshDataSlot::Vertices, MeshDataSlot::TriangleIndices}) {
                Holder<IUnknown> data;
                Holder<IElementBuffer> buffer;
                std::uint32_t count = 0, size = 0;
                void* bytes = nullptr;
                if (SUCCEEDED(mesh->getData(slot, data.put())) &&
                    SUCCEEDED(data->QueryInterface(IElementBuffer::IID_, reinterpret_cast<void**>(buffer.put()))) &&
                    SUCCEEDED(buffer->getInfo(&count, &size, &bytes)))
                    info.push_back(count * size);
            }
            out[child->getName()] = info;
        }
        return out;
    }

    testing::TestModelHost host;
    Holder<IFileDiskCache> cache;
    Holder<IRenderScene> renderScene;
    // Has no render scene behind it until SetUp() assigns the real one.
    RenderSceneModelScene scene{nullptr};
    Holder<IModelDocument> document;
    // Each entry is the title and the text joined by a bar, so one comparison covers both.
    std::vector<std::u16string> messages;
};

using Nodes = std::map<std::u16string, std::vector<std::uint32_t>>;

// The mode is part of the node name, so p0_3 does not overwrite p0_2. Without the sweep, both
// would remain in the group after a change of mode.
TEST_F(PartNodeScene, ModesReplaceTheirNodesAndTheSweepTakesTheOthers)
{
    makeDocument({false, false});
    ASSERT_EQ(S_OK, show(kDisplaySolid));
    // Lit, 4 vertices of 12 bytes, 2 triangles of 12 bytes.
    EXPECT_EQ(meshNodes(), (Nodes{{u"p0_2", {1, 48, 24}}, {u"p1_2", {1, 48, 24}}}));

    // The sweet mode on a model with neither textures nor colours: lit
    // parts, no message, and the solid nodes swept.
    ASSERT_EQ(S_OK, show(kDisplaySweet));
    EXPECT_EQ(meshNodes(), (Nodes{{u"p0_3", {1, 48, 24}}, {u"p1_3", {1, 48, 24}}}));
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(hasSceneNode(renderScene.get(), u"reconstruction\\models\\diffuseTexture"));

    // One part hidden: only its node goes.
    Nodes before = meshNodes();
    // Setting the flag and updating the scene are separate calls, and the posted tasks have to run
    // before the group is read, as in show().
    document->setModelShown(1, false);
    ASSERT_EQ(S_OK, document->updateModel(1, false, nullptr));
    for (int round = 0; round < 4; ++round)
        scene.runPostedTasks();
    before.erase(u"p1_3");
    EXPECT_EQ(meshNodes(), before);
}

TEST_F(PartNodeScene, TexturedPartsAndTheirTexture)
{
    makeDocument({false, false}, {}, true);
    scene.textureImage = loadSinglePageTexture;
    ASSERT_EQ(S_OK, show(kDisplaySweet));
    // Textured: 4 vertices of 20 bytes.
    EXPECT_EQ(meshNodes(), (Nodes{{u"p0_3", {2, 80, 24}}, {u"p1_3", {2, 80, 24}}}));
    EXPECT_TRUE(messages.empty());

    GUID id{};
    StringHolder group;
    ASSERT_EQ(S_OK, modelSceneNodeName(*document->getId(&id), true, group));
    const std::u16string path = stringText(group);
    Holder<ISceneNode> node;
    ASSERT_EQ(S_OK, findSceneNode(renderScene.get(), (path + u"\\diffuseTexture").c_str(), node.put()));
    Holder<ITextureResource> texture;
    ASSERT_EQ(S_OK, node->QueryInterface(ITextureResource::IID_, reinterpret_cast<void**>(texture.put())));
    GUID textureId{}, meshTextureId{};
    ASSERT_EQ(S_OK, texture->getTextureId(&textureId));
    Holder<IRasterImage> image;
    ASSERT_EQ(S_OK, texture->getImage(image.put()));
    EXPECT_EQ(image->getWidth(), 8u);

    // The part names that texture; its coordinates are (u, 1 - v) of the
    // single page and slot 10 maps back to the model vertices.
    ASSERT_EQ(S_OK, findSceneNode(renderScene.get(), (path + u"\\p1_3").c_str(), node.put()));
    Holder<IMeshGeometry> mesh;
    ASSERT_EQ(S_OK, node->QueryInterface(IMeshGeometry::IID_, reinterpret_cast<void**>(mesh.put())));
    ASSERT_EQ(S_OK, mesh->getTextureId(&meshTextureId));
    // The shared id is what ties the mesh to the texture node; the mesh does not refer to it by
    // path.
    EXPECT_EQ(meshTextureId, textureId);
    std::vector<float> vertices;
    std::vector<std::uint32_t> modelVertices;
    for (const std::uint32_t slot : {MeshDataSlot::Vertices, MeshDataSlot::VertexValues}) {
        Holder<IUnknown> data;
        Holder<IElementBuffer> buffer;
        ASSERT_EQ(S_OK, mesh->getData(slot, data.put()));
        ASSERT_EQ(S_OK, data->QueryInterface(IElementBuffer::IID_, reinterpret_cast<void**>(buffer.put())));
        std::uint32_t count = 0, size = 0;
        void* bytes = nullptr;
        ASSERT_EQ(S_OK, buffer->getInfo(&count, &size, &bytes));
        // The vertex buffer is read as 4-byte floats: 4 vertices of 20 bytes give 20 floats, five
        // per vertex. The other buffer holds one 32-bit index per element, so its count is used as
        // it is.
        if (slot == MeshDataSlot::Vertices)
            vertices.assign(static_cast<float*>(bytes), static_cast<float*>(bytes) + count * size / 4);
        else
            modelVertices.assign(static_cast<std::uint32_t*>(bytes), static_cast<std::uint32_t*>(bytes) + count);
    }
    // Each group of five is x, y, z, u, 1 - v. The third vertex lies at (3, 1, 0) with stored
    // coordinates (1, 1), so it reads 3, 1, 0, 1, 0.
    EXPECT_EQ(vertices, (std::vector<float>{2, 0, 0, 0, 1, 3, 0, 0, 1, 1, 3, 1, 0, 1, 0, 2, 1, 0, 0, 0}));
    EXPECT_EQ(modelVertices, (std::vector<std::uint32_t>{0, 1, 2, 3}));

    // Back to solid: the texture goes with the textured parts.
    ASSERT_EQ(S_OK, show(kDisplaySolid));
    EXPECT_EQ(meshNodes(), (Nodes{{u"p0_2", {1, 48, 24}}, {u"p1_2", {1, 48, 24}}}));
    EXPECT_FALSE(hasSceneNode(renderScene.get(), (path + u"\\diffuseTexture").c_str()));
}

// A model of several pages gets its texture node through the atlas
// packing, which puts the node into the model's group itself.
TEST_F(PartNodeScene, SeveralPagesGoToTheAtlasPacking)
{
    makeDocument({false}, {}, true, 2);
    scene.textureImage = loadSinglePageTexture;
    Holder<IUnknown> container, packed;
    std::uint32_t pageCount = 0;
    // Stands in for the packing and only records what it is given. The group and node arrive as
    // plain pointers, so they are retained for use after show() returns.
    scene.startAtlas = [&](IUnknown* group, IUnknown* node, ITexturePageTable* pages) {
        container.retain(group);
        packed.retain(node);
        pageCount = pages->getPageCount();
        return S_OK;
    };
    ASSERT_EQ(S_OK, show(kDisplaySweet));
    // The part is already there with textured vertices, although its texture node is not in the
    // scene yet.
    EXPECT_EQ(meshNodes(), (Nodes{{u"p0_3", {2, 80, 24}}}));
    ASSERT_TRUE(container && packed);
    EXPECT_EQ(pageCount, 2u);

    GUID id{};
    StringHolder group;
    ASSERT_EQ(S_OK, modelSceneNodeName(*document->getId(&id), true, group));
    const std::u16string path = std::u16string(stringText(group)) + u"\\diffuseTexture";
    EXPECT_FALSE(hasSceneNode(renderScene.get(), path.c_str())) << "the packing adds the node";
    Holder<ISceneGroupReference> reference;
    ASSERT_EQ(S_OK, container->QueryInterface(ISceneGroupReference::IID_, reinterpret_cast<void**>(reference.put())));
    // The container is a reference that names the group by path, not the group node itself.
    EXPECT_EQ(std::u16string(reference->path()), stringText(group));
    Holder<IUndoableCommand> replace;
    // Does by hand what is left to the packing: the command puts the prepared node into the group,
    // and the path that was absent above then exists.
    ASSERT_EQ(S_OK, createReplaceObjectCommand(replace.put(), container.get(), packed.get()));
    ASSERT_EQ(S_OK, replace->Execute());
    EXPECT_TRUE(hasSceneNode(renderScene.get(), path.c_str()));
}

TEST_F(PartNodeScene, ADamagedPartLeavesTheOthersShown)
{
    // Part 1 lost its mesh; part 3 never had one and shows empty.
    makeDocument({false, true, false, false}, {false, false, false, true});
    // Cleared so that a highlight task found below must come from this show() and not from
    // building the document.
    scene.ranTasks.clear();
    std::vector<std::uintptr_t> events;
    scene.broadcastEvent = [&](std::uint32_t code, std::uintptr_t value) {
        EXPECT_EQ(code, kPartLoadEvent);
        events.push_back(value);
    };
    ASSERT_EQ(S_OK, show(kDisplaySolid));
    // Every part load, the damaged one too, starts and ends.
    EXPECT_EQ(events, (std::vector<std::uintptr_t>{0, 1, 0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(meshNodes(), (Nodes{{u"p0_2", {1, 48, 24}}, {u"p2_2", {1, 48, 24}}, {u"p3_2", {1, 0, 0}}}));
    // The highlight refresh after the parts still came.
    EXPECT_NE(std::find(scene.ranTasks.begin(), scene.ranTasks.end(), "highlight"), scene.ranTasks.end());
}

// The stages of the part loads on the application's progress: one per
// part with its outcome; the damaged part's stage ends with its failure.
class StageLog final : public ComObject<StageLog, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t code, float) override { log.push_back("begin " + std::to_string(code)); }
    // Cancelling is visible both here and through IsCancelled(), so a load notices it whichever of
    // the two it asks.
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return cancelled ? E_ABORT : S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return cancelled; }
    // Any outcome other than S_OK is logged as a failure, other success codes included.
    void EndStage(HRESULT outcome, std::int32_t*) override { log.push_back(outcome == S_OK ? "end" : "end failed"); }
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback** out) override
    {
        // Clears the output before refusing, so a caller is not left with a stray pointer. With no
        // child sinks, nested stages land in this same log.
        return out ? (*out = nullptr, E_NOTIMPL) : E_POINTER;
    }
    std::vector<std::string> log;
    bool cancelled = false;
};

TEST_F(PartNodeScene, EachPartLoadIsAStageAndCancellingTakesTheParts)
{
    makeDocument({false, true});
    // The test keeps its own reference, so the log can still be read after the loads have released
    // theirs.
    Holder<StageLog> stages(new StageLog);
    scene.progressSink = [&](IProgressReportCallback** out) {
        *out = stages.get();
        // The caller receives a reference it will release, so one is added for it here.
        stages->AddRef();
        return S_OK;
    };
    ASSERT_EQ(S_OK, show(kDisplaySolid));
    const std::string begin = "begin " + std::to_string(kPartLoadStage);
    // The vertex fill opens a stage of its own inside the part's.
    EXPECT_EQ(stages->log, (std::vector<std::string>{begin, begin, "end", "end", begin, "end failed"}));
    EXPECT_EQ(meshNodes(), (Nodes{{u"p0_2", {1, 48, 24}}}));

    // Cancelled through the progress object, the loads leave no part.
    stages->cancelled = true;
    (void)show(kDisplaySweet);
    // p0_2 from the first show() is gone as well: the old mode's nodes are removed even though no
    // new ones take their place.
    EXPECT_EQ(meshNodes(), Nodes{});
}

TEST_F(PartNodeScene, BudgetAndClippingBox)
{
    makeDocument({false, false});
    // Over the budget: nothing shown as a mesh and the budget in the
    // message.
    scene.triangleBudget = 3;
    // Two parts of two triangles make 4, one more than the budget of 3.
    ASSERT_EQ(S_OK, show(kDisplaySolid));
    EXPECT_TRUE(meshNodes().empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], u"Not enough video memory|The scene is too big (over 3 tris) for your GPU to display in "
                           u"the solid/sweet mode. Use the clipping box to reduce the displayed triangle count"
                           u"<br/><br/>Your model will be displayed as a point cloud.");

    // A box around part 0 brings the count within the budget and shows
    // that part only; a box around nothing shows none.
    Matrix4f around = Matrix4f::identity();
    around(3, 0) = -0.5f;
    around(3, 1) = -0.5f;
    // With part 1 outside the box the count falls from 4 to 2, which the budget of 3 allows.
    ASSERT_EQ(S_OK, show(kDisplaySolid, &around));
    EXPECT_EQ(meshNodes(), (Nodes{{u"p0_2", {1, 48, 24}}}));
    Matrix4f far = Matrix4f::identity();
    far(3, 0) = 100;
    ASSERT_EQ(S_OK, show(kDisplaySolid, &far));
    EXPECT_TRUE(meshNodes().empty());
    // Still the one message from the first show(); neither of the boxed ones added another.
    EXPECT_EQ(messages.size(), 1u);
}

} // namespace
} // namespace vm
