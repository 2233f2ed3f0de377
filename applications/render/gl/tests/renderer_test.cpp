/*
 * Checks the renderer through its public interfaces without touching a GL device. Scene deliveries
 * or direct calls reach the renderer. It builds fake resources through a factory and writes
 * constants and pipelines to a recording backend. The fakes append text events to one shared
 * tracker, and the tests compare those events, the logged bytes and the steps of the change
 * counter. The fixture installs the tracker and the factories before a test makes its renderer,
 * because the renderer copies the factory table when it is created.
 */
#include "applications/render/gl/constant_blocks.h"
#include "applications/render/gl/renderer.h"
#include "applications/render/scene/grid_light_nodes.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/scene_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace vm::render_gl {
namespace {

// What the fakes did, in order: "create a", "update a 2", "detach a",
// "gone a", "draw a 0", "texture a".
struct Tracker {
    // Order matters here: the draw tests compare whole sequences, not just which events occurred.
    std::vector<std::string> events;
    // What the next resource the factory makes answers.
    bool nextProvides = false;
    // A failing code makes fakeFactory return it before it builds anything. It stays in force
    // until a test sets it back to S_OK.
    HRESULT factoryResult = S_OK;

    // Compares whole strings, so "create added" does not also count "create added geometry".
    std::size_t count(const std::string& event) const
    {
        return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
    }
    // Keeps the recorded order. rfind with position 0 can match only at the start, so a prefix
    // found later in an event does not count.
    std::vector<std::string> starting(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& event : events)
            if (event.rfind(prefix, 0) == 0)
                out.push_back(event);
        return out;
    }
};

// The fakes and the factory are handed no tracker, so they find it here. It is set from SetUp to
// the end of TearDown and points into the fixture.
Tracker* gTracker = nullptr;

// Events are dropped while no tracker is set, so a fake destroyed outside a test's lifetime does
// not write into a tracker that is gone.
void record(const std::string& event)
{
    if (gTracker)
        gTracker->events.push_back(event);
}

// Narrows each UTF-16 unit to one char, which keeps the text only for ASCII names such as those
// used here. A null node or a null name gives an empty string.
std::string nameOf(ISceneNode* node)
{
    const char16_t* name = node ? node->getName() : nullptr;
    std::string out;
    for (; name && *name; ++name)
        out.push_back(static_cast<char>(*name));
    return out;
}

// A GPU resource and its drawable in one, answering the optional
// interfaces it is told to.
class FakeResource final
    : public ComObject<FakeResource, IGpuResource, IDrawable, ITextureProvider, ITextureConsumer, IDirectionalLight> {
public:
    // The class implements all the optional interfaces, so the flags must hide the ones a test did
    // not ask for. The flags are read at each query, and the tests set them before registering the
    // fake, so that they already hold whenever the context asks.
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if ((iid == ITextureProvider::IID_ && !provides) || (iid == ITextureConsumer::IID_ && !consumes) ||
            (iid == IDirectionalLight::IID_ && !light))
            return E_NOINTERFACE;
        return ComObject::QueryInterface(iid, out);
    }
    // This event is how the tests see that the last reference was dropped. A reference still held
    // by the test itself would keep it from appearing.
    ~FakeResource() override { record("gone " + name); }

    HRESULT update(IRenderContext*, ISceneNode*, std::uint32_t flags) override
    {
        record("update " + name + " " + std::to_string(flags));
        return S_OK;
    }
    // Takes itself out of the context's drawable list. "detach" therefore tells an orderly removal
    // apart from a plain drop of references, which records only "gone".
    HRESULT detach(IRenderContext* context, ISceneNode*) override
    {
        record("detach " + name);
        return context->unregisterDrawable(this);
    }

    // The context reports the drawable's place in its list here, and unregisterDrawable relies on
    // that place. Tests also overwrite index to imitate a stale or foreign drawable.
    void setIndex(std::uint32_t value) override { index = value; }
    std::uint32_t getIndex() override { return index; }
    HRESULT draw(std::uint32_t pass, IRenderContext*, IRenderTarget*) override
    {
        record("draw " + name + " " + std::to_string(pass));
        return S_OK;
    }
    std::uint32_t getMask() override { return mask; }

    // Only the first key byte is compared. With textureKey left at 0, a key starting with 0 finds
    // this fake and one starting with 7 gets E_FAIL.
    HRESULT getTexture(IRenderContext*, const std::uint8_t* key, IUnknown** out) override
    {
        if (key[0] != textureKey)
            return E_FAIL;
        // The caller receives a reference of its own. The cast names one base because IUnknown is
        // reachable through several of them, and a direct conversion would be ambiguous.
        AddRef();
        *out = static_cast<IGpuResource*>(this);
        return S_OK;
    }
    // Null is a valid delivery and is recorded as its own event, so a test can tell "texture taken
    // away" from "not told".
    HRESULT receiveTexture(IUnknown* texture, const std::uint8_t*) override
    {
        record("texture " + name + (texture ? " set" : " null"));
        return S_OK;
    }

    std::uint32_t getLightKind() override { return lightKind; }
    const float* getLightRecord() override { return lightRecord; }

    std::string name;
    // Stays at this value, which is no valid place, until a registration assigns one.
    std::uint32_t index = 0xFFFFFFFFu;
    // Tested against the mask of drawScenePasses. The factory copies it from the node's view mask.
    std::uint32_t mask = 1;
    bool provides = false;
    bool consumes = false;
    bool light = false;
    std::uint8_t textureKey = 0;
    std::uint32_t lightKind = 0;
    float lightRecord[8] = {};
    // Keeps the scene node's interface alive for as long as the resource lives.
    Holder<IUnknown> kindInterface;
};

Holder<FakeResource> makeFake(const std::string& name, std::uint32_t mask = 1)
{
    FakeResource* fake = new FakeResource;
    fake->name = name;
    fake->mask = mask;
    return Holder<FakeResource>(fake);
}

// Stands in for a real resource factory. Name and mask are read from the node once, at creation,
// so a later change to the node does not reach the fake. Registering the drawable here is what
// makes the node appear in the passes.
HRESULT fakeFactory(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out)
{
    // Returning before the "create" event and the registration means that a failed creation leaves
    // no trace to clean up.
    if (gTracker && FAILED(gTracker->factoryResult))
        return gTracker->factoryResult;
    Holder<ISceneNode> node = queryNode<ISceneNode>(kindInterface);
    Holder<FakeResource> fake = makeFake(nameOf(node.get()), node ? node->getViewMask() : 0);
    fake->kindInterface.retain(kindInterface);
    // Works for one resource only: the flag is cleared once used, so the next resource is an
    // ordinary one.
    if (gTracker && gTracker->nextProvides) {
        fake->provides = true;
        gTracker->nextProvides = false;
    }
    record("create " + fake->name);
    // If registration fails, the holder still owns the fake and frees it on return. Only after
    // success does detach() pass the reference to the caller.
    VM_RETURN_IF_FAILED(context->registerDrawable(fake.get()));
    *out = fake.detach();
    return S_OK;
}

// One constant-buffer write, with its own copy of the bytes.
struct WriteRecord {
    ConstantBlock block;
    std::vector<std::uint8_t> bytes;
};
struct BindRecord {
    Binder binder;
    int cull;
    std::uint32_t modeFlags;
};
// Lives in the fixture rather than in the backend, because the renderer owns the backend. The log
// can still be read after the renderer has shut down or been destroyed.
struct BackendLog {
    std::vector<WriteRecord> writes;
    std::vector<BindRecord> binds;
    std::vector<std::uint32_t> unbinds;
    int shutdowns = 0;
};

// Holds a plain pointer to the log, so the log must outlive each renderer built on it. Several
// backends may share one log.
class RecordingBackend final : public RenderBackend {
public:
    explicit RecordingBackend(BackendLog* log) : log_(log) {}
    // The bytes are copied at once, so the caller's block may be a local that ends with the call.
    HRESULT writeConstants(ConstantBlock block, const void* data, std::size_t bytes) override
    {
        const auto* first = static_cast<const std::uint8_t*>(data);
        log_->writes.push_back({block, std::vector<std::uint8_t>(first, first + bytes)});
        return S_OK;
    }
    void bindPipeline(Binder binder, int cull, std::uint32_t modeFlags) override
    {
        log_->binds.push_back({binder, cull, modeFlags});
    }
    void unbindTexture(std::uint32_t unit) override { log_->unbinds.push_back(unit); }
    // Device and context are null, so nothing these tests reach may depend on a real one.
    gl::Device* device() override { return nullptr; }
    gl::DeviceContext* context() override { return nullptr; }
    void shutdown() override { ++log_->shutdowns; }

private:
    BackendLog* log_;
};

// T must be trivially copyable. A size mismatch is reported but does not stop the test, so the
// copy is limited to the smaller size and the rest of T stays zero.
template <class T>
T blockAs(const WriteRecord& write)
{
    T out{};
    EXPECT_EQ(write.bytes.size(), sizeof(T));
    std::memcpy(&out, write.bytes.data(), std::min(sizeof(T), write.bytes.size()));
    return out;
}

// Turns away nodes with one given name and accepts the others. With rejected left empty it turns
// away only nodes without a name.
class NameFilter final : public ComObject<NameFilter, INodeFilter> {
public:
    bool accept(ISceneNode* node) override { return nameOf(node) != rejected; }
    std::string rejected;
};

class FakeRegion final : public ComObject<FakeRegion, IHighlightRegion> {
public:
    // A null record is a legal answer and stands for a region with nothing to highlight, while
    // getCentre still succeeds.
    const HighlightRecord* getRecord() override { return hasRecord ? &highlight : nullptr; }
    HRESULT getCentre(float centre[4]) override
    {
        std::memcpy(centre, position, sizeof(position));
        return S_OK;
    }
    bool hasRecord = true;
    HighlightRecord highlight{3.0f, 0xFF00FF00u, 0};
    // The fourth component is 0 on purpose: the highlight test expects 1 in the written block,
    // which shows that the packing sets it and does not copy it.
    float position[4] = {1, 2, 3, 0};
};

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

class RendererTest : public ::testing::Test {
protected:
    // The factories must be in the table before makeRenderer, since later changes to the table do
    // not reach a renderer that already exists.
    void SetUp() override
    {
        gTracker = &tracker;
        ASSERT_EQ(createRenderScene(scene.put()), S_OK);
        ASSERT_EQ(scene->getRoot(root.put()), S_OK);
        ASSERT_EQ(kinds.setFactory(kGridNodeKind, fakeFactory), S_OK);
        ASSERT_EQ(kinds.setFactory(kDirectionalLightKind, fakeFactory), S_OK);
    }
    // The renderer is shut down while the scene still exists, so that it can stop observing it.
    // One test has already shut it down, so a second shutdown has to be harmless. The tracker
    // pointer is cleared last, because fakes released on the way still record their "gone" events.
    void TearDown() override
    {
        if (renderer)
            (void)renderer->shutdown();
        context.reset();
        renderer.reset();
        root.reset();
        (void)scene->shutdown();
        scene.reset();
        gTracker = nullptr;
    }

    // Called by each test itself, so a test can fill the scene first. A failed ASSERT leaves only
    // this helper, not the test that called it.
    void makeRenderer()
    {
        ASSERT_EQ(createRendererWithBackend(scene.get(), std::make_unique<RecordingBackend>(&backend), &kinds,
                                            renderer.put()),
                  S_OK);
        ASSERT_EQ(renderer.queryTo(context), S_OK);
    }
    // Lets a test send a change with flags of its choice, without going through the scene's own
    // delivery.
    IChangeListener* listener() { return borrowInterface<IChangeListener>(renderer.get()); }

    // Makes a named grid node. An attached node only queues a change: the renderer learns of it at
    // the next dispatchSceneChanges. With attached false the node stays outside the scene, as a
    // removed one would be.
    Holder<ISceneNode> grid(const char16_t* name, bool attached = true, std::uint32_t mask = 1)
    {
        Holder<IGridGeometry> made;
        EXPECT_EQ(createGridNode(made.put()), S_OK);
        Holder<ISceneNode> node = queryNode<ISceneNode>(made.get());
        EXPECT_EQ(node->setName(name), S_OK);
        node->setViewMask(mask);
        if (attached) {
            EXPECT_EQ(root->addChild(node.get()), S_OK);
        }
        return node;
    }

    // The drawables' draw events of one drawScenePasses with `mask`.
    std::vector<std::string> drawOrder(std::uint32_t mask = 0xFFFFFFFFu)
    {
        // Earlier events are lost here, so a test must check its "create" or "gone" counts before
        // it asks for the draw order.
        tracker.events.clear();
        EXPECT_EQ(context->drawScenePasses(nullptr, nullptr, mask), S_OK);
        return tracker.starting("draw ");
    }

    // The tracker and the log are declared before the holders, so they are destroyed after them.
    Tracker tracker;
    BackendLog backend;
    GpuResourceKindTable kinds;
    Holder<IRenderScene> scene;
    Holder<ISceneGroup> root;
    Holder<IRenderer> renderer;
    Holder<IRenderContext> context;
};

TEST_F(RendererTest, StartsWithDefaultsAndRefusesBadArguments)
{
    Holder<IRenderer> none;
    EXPECT_EQ(createRendererWithBackend(nullptr, std::make_unique<RecordingBackend>(&backend), &kinds, none.put()),
              E_INVALIDARG);
    EXPECT_EQ(createRendererWithBackend(scene.get(), std::make_unique<RecordingBackend>(&backend), &kinds, nullptr),
              E_POINTER);
    EXPECT_EQ(createRendererWithBackend(scene.get(), nullptr, &kinds, none.put()), E_INVALIDARG);
    // None of the refused creations may leave a pointer in the output.
    EXPECT_FALSE(none);

    makeRenderer();
    EXPECT_EQ(context->getChangeCounter(), 1u);
    EXPECT_FALSE(context->isHighlightActive());
    // setModeFlags returns the value it replaces: first the default 0, then the 3 just set.
    EXPECT_EQ(context->setModeFlags(3), 0u);
    EXPECT_EQ(context->setModeFlags(0), 3u);
    EXPECT_EQ(context->getScene(), scene.get());

    Holder<IUnknown> atlas;
    // The missing output pointer is reported first; only with a valid one does the answer become
    // E_NOTIMPL.
    EXPECT_EQ(renderer->createGlyphAtlas(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(renderer->createGlyphAtlas(nullptr, atlas.put()), E_NOTIMPL);
    EXPECT_FALSE(atlas);
}

TEST_F(RendererTest, ViewParametersMoveTheCounterOnlyWhenTheyChange)
{
    makeRenderer();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float value = -1.0f;
    EXPECT_EQ(renderer->getViewParameter(0, &value), S_OK);
    EXPECT_EQ(value, 1.0f);
    EXPECT_EQ(renderer->getViewParameter(1, &value), S_OK);
    EXPECT_EQ(value, 1.0f);
    EXPECT_EQ(renderer->getViewParameter(2, &value), S_OK);
    EXPECT_EQ(value, 0.0f);
    EXPECT_EQ(renderer->getViewParameter(3, &value), E_INVALIDARG);

    struct Case {
        std::uint32_t index;
        float value;
        HRESULT result;
        std::uint32_t counterStep;
    };
    // The rows build on each other, since all run on one renderer. Parameter 1 starts at 1, so
    // setting 1 gives no step, 0 gives one step, and 0 again gives none. NaN never equals itself,
    // so storing it twice counts as a change both times.
    const Case cases[] = {
        {1, 1.0f, S_OK, 0}, {1, 0.0f, S_OK, 1},         {1, 0.0f, S_OK, 0},
        {2, 0.0f, S_OK, 0}, {0, nan, S_OK, 1},          {0, nan, S_OK, 1},
        {0, 2.5f, S_OK, 1}, {3, 1.0f, E_INVALIDARG, 0}, {0xFFFFFFFFu, 1.0f, E_INVALIDARG, 0},
    };
    for (const Case& c : cases) {
        const std::uint32_t before = context->getChangeCounter();
        EXPECT_EQ(renderer->setViewParameter(c.index, c.value), c.result) << c.index << " " << c.value;
        EXPECT_EQ(context->getChangeCounter() - before, c.counterStep) << c.index << " " << c.value;
    }
    EXPECT_EQ(context->getViewParameter(0), 2.5f);
    EXPECT_EQ(context->getViewParameter(1), 0.0f);
}

TEST_F(RendererTest, RendererOverAPopulatedSceneBuildsItsResourcesAtTheFirstDelivery)
{
    Holder<ISceneNode> a = grid(u"a");
    Holder<ISceneNode> b = grid(u"b");
    // Delivered before the renderer exists: only the walk of the
    // registration can report them.
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);

    makeRenderer();
    // Creating the renderer over a filled scene builds nothing yet; the work waits for the
    // delivery.
    EXPECT_TRUE(tracker.events.empty());
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);
    EXPECT_EQ(tracker.count("create a"), 1u);
    EXPECT_EQ(tracker.count("create b"), 1u);
    // The passes are the outer loop: all drawables draw in pass 0 before any draws in pass 1, and
    // within a pass they keep their registration order.
    EXPECT_EQ(drawOrder(),
              (std::vector<std::string>{"draw a 0", "draw b 0", "draw a 1", "draw b 1", "draw a 2", "draw b 2"}));

    // A node added later comes with the next delivery; one removed goes.
    Holder<ISceneNode> c = grid(u"c");
    ASSERT_EQ(root->removeChild(a.get()), S_OK);
    tracker.events.clear();
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);
    EXPECT_EQ(tracker.count("create c"), 1u);
    EXPECT_EQ(tracker.count("detach a"), 1u);
    // The test still holds node a, so this shows that the resource's life ends with its place in
    // the scene and not with the node object.
    EXPECT_EQ(tracker.count("gone a"), 1u);
}

TEST_F(RendererTest, NodeAddedRemovedAndAddedBeforeADeliveryIsDrawn)
{
    makeRenderer();
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);
    // All three changes fall between two deliveries, so the renderer has to go by where the node
    // is now and build exactly one resource.
    Holder<ISceneNode> node = grid(u"n");
    ASSERT_EQ(root->removeChild(node.get()), S_OK);
    ASSERT_EQ(root->addChild(node.get()), S_OK);
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);
    EXPECT_EQ(tracker.count("create n"), 1u);
    EXPECT_EQ(drawOrder(), (std::vector<std::string>{"draw n 0", "draw n 1", "draw n 2"}));
}

TEST_F(RendererTest, ChangesRouteByTheirBitsAndWhereTheNodeIs)
{
    makeRenderer();
    using namespace NodeChangeFlags;
    constexpr std::uint32_t kBoth = ChangeAdded | ChangeRemoved;
    struct Case {
        const char16_t* name;
        std::uint32_t flags;
        bool attached;
        bool hadResource;
        bool hasResource;
        bool updated;
        std::uint32_t counterStep;
    };
    // counterStep is one for the change itself plus one if a resource was created or released.
    // "added" gives 1 + 1 = 2, "removed none" has nothing to release and gives 1, and "both kept"
    // neither creates nor releases and gives 1. Only geometry, image and camera bits lead to an
    // update; transform, display and light changes just ask for a redraw.
    const Case cases[] = {
        {u"added", ChangeAdded, true, false, true, false, 2},
        {u"added geometry", ChangeAdded | ChangeGeometry, true, false, true, true, 2},
        {u"removed", ChangeRemoved, false, true, false, false, 2},
        {u"removed none", ChangeRemoved, false, false, false, false, 1},
        // Both bits: the node's place decides; a node keeping its resource
        // does not count as a new one.
        {u"both attached", kBoth, true, false, true, false, 2},
        {u"both detached", kBoth, false, true, false, false, 2},
        {u"both kept", kBoth | ChangeImage, true, true, true, true, 1},
        {u"transform", ChangeTransform, true, true, true, false, 1},
        {u"display", ChangeDisplayFlags, true, true, true, false, 1},
        {u"light", ChangeLight, true, true, true, false, 1},
        {u"geometry", ChangeGeometry, true, true, true, true, 1},
        {u"image", ChangeImage, true, true, true, true, 1},
        {u"camera", ChangeCamera, true, true, true, true, 1},
    };
    for (const Case& c : cases) {
        // The scene is never dispatched in this test, so the change queued by attaching the node
        // does not interfere with the one sent by hand.
        Holder<ISceneNode> node = grid(c.name, c.attached);
        const std::string name = nameOf(node.get());
        // Creating the resource moves the counter too, so this comes before the counter is read.
        if (c.hadResource) {
            ASSERT_EQ(renderer->createGpuResourceForGeometry(node.get()), S_OK);
        }
        tracker.events.clear();
        const std::uint32_t before = context->getChangeCounter();
        EXPECT_EQ(listener()->onChange(node.get(), c.flags), S_OK) << name;
        EXPECT_EQ(context->getChangeCounter() - before, c.counterStep) << name;
        EXPECT_EQ(tracker.count("create " + name), c.hasResource && !c.hadResource ? 1u : 0u) << name;
        EXPECT_EQ(tracker.count("detach " + name), c.hadResource && !c.hasResource ? 1u : 0u) << name;
        // The update receives the full set of flags, not only the bits that caused it.
        EXPECT_EQ(tracker.count("update " + name + " " + std::to_string(c.flags)), c.updated ? 1u : 0u) << name;
        // Whether the node has a resource now: its drawable draws in a pass.
        tracker.events.clear();
        // The resource is released after this check, so the next row starts with no drawable left
        // over from this one.
        EXPECT_EQ(context->drawPass(nullptr, 0, nullptr), S_OK);
        EXPECT_EQ(tracker.count("draw " + name + " 0"), c.hasResource ? 1u : 0u) << name;
        (void)renderer->releaseGpuResource(node.get());
    }
}

TEST_F(RendererTest, ResourceCreationAndReleaseAnswerAndCountAsTheyShould)
{
    makeRenderer();
    Holder<ISceneNode> node = grid(u"a");
    // The local counter follows the expected value: it is incremented only in the checks where the
    // renderer should have moved its own.
    std::uint32_t counter = context->getChangeCounter();
    EXPECT_EQ(renderer->createGpuResourceForGeometry(node.get()), S_OK);
    EXPECT_EQ(context->getChangeCounter(), ++counter);
    // A second creation finds the resource and changes nothing.
    EXPECT_EQ(renderer->createGpuResourceForGeometry(node.get()), S_OK);
    EXPECT_EQ(context->getChangeCounter(), counter);
    EXPECT_EQ(tracker.count("create a"), 1u);

    EXPECT_EQ(renderer->releaseGpuResource(node.get()), S_OK);
    EXPECT_EQ(context->getChangeCounter(), ++counter);
    EXPECT_EQ(tracker.count("gone a"), 1u);
    // Nothing to release: still 0, and no redraw.
    EXPECT_EQ(renderer->releaseGpuResource(node.get()), S_OK);
    EXPECT_EQ(context->getChangeCounter(), counter);
    // Updating a node that has no resource counts as success, not as an error.
    EXPECT_EQ(renderer->updateGpuResource(node.get(), NodeChangeFlags::ChangeGeometry), S_OK);

    // A group is of no kind the table lists; a listed kind without a
    // factory answers the same; a failing factory's code comes back.
    Holder<ISceneGroup> group;
    ASSERT_EQ(createGroupNode(group.put(), u"g"), S_OK);
    // The temporary holder lives until the end of the whole statement, so the raw pointer stays
    // valid during the call.
    EXPECT_EQ(renderer->createGpuResourceForGeometry(queryNode<ISceneNode>(group.get()).get()), E_UNEXPECTED);
    ASSERT_EQ(kinds.setFactory(kGridNodeKind, nullptr), S_OK);
    EXPECT_EQ(renderer->createGpuResourceForGeometry(node.get()), S_OK) << "the renderer copied its table";
    (void)renderer->releaseGpuResource(node.get());
    // The factory reads this at each call, so unlike the table entry it does affect the existing
    // renderer.
    tracker.factoryResult = E_ACCESSDENIED;
    counter = context->getChangeCounter();
    EXPECT_EQ(renderer->createGpuResourceForGeometry(node.get()), E_ACCESSDENIED);
    EXPECT_EQ(context->getChangeCounter(), counter);
    tracker.factoryResult = S_OK;

    Holder<IRenderer> bare;
    GpuResourceKindTable empty;
    // A second renderer on the same scene, with a table that has no factory set. It is shut down
    // here because TearDown handles only the fixture's renderer.
    ASSERT_EQ(createRendererWithBackend(scene.get(), std::make_unique<RecordingBackend>(&backend), &empty, bare.put()),
              S_OK);
    EXPECT_EQ(bare->createGpuResourceForGeometry(node.get()), E_UNEXPECTED);
    EXPECT_EQ(bare->shutdown(), S_OK);
    // The table accepts factories only for the kinds it lists, and the group kind is not among
    // them.
    EXPECT_EQ(empty.setFactory(kGroupNodeKind, fakeFactory), E_INVALIDARG);
}

TEST_F(RendererTest, UnregisteringSwapsTheLastIntoThePlaceAndRefusesStrangers)
{
    makeRenderer();
    Holder<FakeResource> a = makeFake("a"), b = makeFake("b"), c = makeFake("c"), d = makeFake("d");
    for (FakeResource* fake : {a.get(), b.get(), c.get(), d.get()})
        ASSERT_EQ(context->registerDrawable(fake), S_OK);
    // Places are counted from 0, so the fourth drawable has index 3.
    EXPECT_EQ(d->index, 3u);

    // The last one leaves the others in order.
    EXPECT_EQ(context->unregisterDrawable(d.get()), S_OK);
    EXPECT_EQ(drawOrder(1), (std::vector<std::string>{"draw a 0", "draw b 0", "draw c 0", "draw a 1", "draw b 1",
                                                      "draw c 1", "draw a 2", "draw b 2", "draw c 2"}));
    // An earlier one takes the newest into its place.
    EXPECT_EQ(context->unregisterDrawable(a.get()), S_OK);
    // From a, b, c the removal of a moves c into place 0, giving c, b. The moved drawable must be
    // told its new index, or its own removal would later miss.
    EXPECT_EQ(c->index, 0u);
    const std::vector<std::string> cb = {"draw c 0", "draw b 0", "draw c 1", "draw b 1", "draw c 2", "draw b 2"};
    EXPECT_EQ(drawOrder(1), cb);

    // Stale (a still says 0, where c is now) and foreign drawables are
    // refused and release nobody.
    Holder<FakeResource> stranger = makeFake("stranger");
    // Place 1 is valid and belongs to b, so a range check alone would accept the stranger. The
    // entry found there has to be compared with the drawable as well.
    stranger->index = 1;
    tracker.events.clear();
    EXPECT_EQ(context->unregisterDrawable(a.get()), E_INVALIDARG);
    EXPECT_EQ(context->unregisterDrawable(stranger.get()), E_INVALIDARG);
    EXPECT_EQ(context->unregisterDrawable(d.get()), E_INVALIDARG);
    EXPECT_EQ(context->unregisterDrawable(nullptr), E_INVALIDARG);
    // An unchanged draw order shows that the refused calls removed and moved nothing.
    EXPECT_EQ(drawOrder(1), cb);

    // With a single entry, too.
    EXPECT_EQ(context->unregisterDrawable(b.get()), S_OK);
    // Only c is left, at place 0, so the stranger again names an occupied place that is not its
    // own.
    stranger->index = 0;
    EXPECT_EQ(context->unregisterDrawable(stranger.get()), E_INVALIDARG);
    EXPECT_EQ(drawOrder(1), (std::vector<std::string>{"draw c 0", "draw c 1", "draw c 2"}));
    EXPECT_EQ(context->unregisterDrawable(c.get()), S_OK);
    EXPECT_TRUE(drawOrder().empty());
    EXPECT_EQ(context->unregisterDrawable(c.get()), E_INVALIDARG);
}

TEST_F(RendererTest, ScenePassesTestTheMaskButAPassAsksEveryResourceTheFilterLets)
{
    makeRenderer();
    Holder<ISceneNode> shown = grid(u"shown", true, 0x1);
    Holder<ISceneNode> other = grid(u"other", true, 0x2);
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);

    // A drawable takes part if its mask shares a bit with the requested one: 0x1 & 0x1 is nonzero,
    // 0x2 & 0x1 is 0, and 0x4 matches neither node.
    EXPECT_EQ(drawOrder(0x1), (std::vector<std::string>{"draw shown 0", "draw shown 1", "draw shown 2"}));
    EXPECT_TRUE(drawOrder(0x4).empty());

    tracker.events.clear();
    EXPECT_EQ(context->drawPass(nullptr, 1, nullptr), S_OK);
    std::vector<std::string> drawn = tracker.starting("draw ");
    // Sorted because this test makes no demand on the order in which drawPass visits the
    // resources.
    std::sort(drawn.begin(), drawn.end());
    EXPECT_EQ(drawn, (std::vector<std::string>{"draw other 1", "draw shown 1"}));

    Holder<NameFilter> filter(new NameFilter);
    filter->rejected = "shown";
    tracker.events.clear();
    EXPECT_EQ(context->drawPass(nullptr, RenderPass::ObjectId, filter.get()), S_OK);
    // The object-id pass appears as 255 in the event. The filter is asked about nodes, so it works
    // by the node's name and not by the drawable.
    EXPECT_EQ(tracker.starting("draw "), (std::vector<std::string>{"draw other 255"}));
}

TEST_F(RendererTest, TextureProvidersAreAskedAndLetGoWithTheirNode)
{
    makeRenderer();
    Holder<ISceneNode> node = grid(u"textured");
    std::uint8_t key[kTextureKeyBytes] = {};
    Holder<IUnknown> texture;
    EXPECT_EQ(context->findTexture(key, texture.put()), E_FAIL);
    EXPECT_EQ(context->findTexture(key, nullptr), E_POINTER);

    // Must be set before the creation, because the factory reads it while building the resource.
    tracker.nextProvides = true;
    ASSERT_EQ(renderer->createGpuResourceForGeometry(node.get()), S_OK);
    EXPECT_EQ(context->findTexture(key, texture.put()), S_OK);
    EXPECT_TRUE(texture);
    texture.reset();
    key[0] = 7;
    EXPECT_EQ(context->findTexture(key, texture.put()), E_FAIL) << "key 7 is nobody's";
    key[0] = 0;

    // The provider's reference goes with the node, not at some later reuse.
    tracker.events.clear();
    // The texture found is the resource itself. A reference kept here would hold it alive and the
    // "gone" event would not come.
    texture.reset();
    EXPECT_EQ(renderer->releaseGpuResource(node.get()), S_OK);
    EXPECT_EQ(tracker.count("gone textured"), 1u);
    EXPECT_EQ(context->findTexture(key, texture.put()), E_FAIL);
}

TEST_F(RendererTest, DeliveredTexturesReachTheConsumersAndANullOneUnbindsTheUnit)
{
    makeRenderer();
    Holder<FakeResource> consumer = makeFake("consumer"), plain = makeFake("plain");
    // Set before registration, so that the fake already answers the consumer interface when the
    // context asks for it.
    consumer->consumes = true;
    ASSERT_EQ(context->registerDrawable(plain.get()), S_OK);
    ASSERT_EQ(context->registerDrawable(consumer.get()), S_OK);
    const std::uint8_t key[kTextureKeyBytes] = {};
    Holder<FakeResource> texture = makeFake("texture");

    EXPECT_EQ(context->deliverTexture(static_cast<IGpuResource*>(texture.get()), key), S_OK);
    // The plain drawable does not offer the consumer interface, so it is passed over and records
    // nothing.
    EXPECT_EQ(tracker.starting("texture "), (std::vector<std::string>{"texture consumer set"}));
    EXPECT_TRUE(backend.unbinds.empty());
    EXPECT_EQ(context->deliverTexture(nullptr, key), S_OK);
    // Consumers are told of the null as well; unbinding the unit comes in addition to that.
    EXPECT_EQ(tracker.count("texture consumer null"), 1u);
    EXPECT_EQ(backend.unbinds, (std::vector<std::uint32_t>{kTextureUnit}));
}

TEST_F(RendererTest, ConstantsAreWrittenFromTheStoredViewProjection)
{
    makeRenderer();
    RenderViewBlock view{};
    view.width = 100;
    view.height = 50;
    view.projection[5] = 2.0f;
    // Neither this matrix nor world is symmetric, so a swapped multiplication order or a missing
    // transpose changes the result.
    const float viewProjection[16] = {2, 0, 0, 0, 1, 3, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0};
    std::memcpy(view.viewProjection, viewProjection, sizeof(viewProjection));
    const float world[16] = {1, 2, 0, 0, 0, 1, 3, 0, 0, 0, 1, 0, 4, 5, 6, 1};
    const float clip[16] = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1};

    // The view has to come first: the draw calls take no view projection of their own and use the
    // one stored here.
    ASSERT_EQ(context->setViewConstants(&view), S_OK);
    ASSERT_EQ(context->setDrawConstants(world, 0.5f, LayerFlags::Highlighted, 0xFF8000FFu, 0x11223344u, clip), S_OK);
    ASSERT_EQ(context->setDrawConstantsBlack(world, 0.25f, 0), S_OK);
    ASSERT_EQ(context->setDrawConstantsBlend(world, 1.0f, 0.3f), S_OK);
    EXPECT_EQ(context->setViewConstants(nullptr), E_POINTER);
    EXPECT_EQ(context->setDrawConstants(nullptr, 1.0f, 0, 0, 0, nullptr), E_POINTER);

    // One view write and three draw writes. The two calls refused with E_POINTER must not reach
    // the backend.
    ASSERT_EQ(backend.writes.size(), 4u);
    EXPECT_EQ(backend.writes[0].block, ConstantBlock::View);
    const ViewConstants viewBlock = blockAs<ViewConstants>(backend.writes[0]);
    EXPECT_FLOAT_EQ(viewBlock.cameraScaleFactor, 1.0f);
    const DrawConstants expected[3] = {
        packDrawConstants(world, viewProjection, 0.5f, LayerFlags::Highlighted, 0xFF8000FFu, 0x11223344u, clip),
        packDrawConstants(world, viewProjection, 0.25f, 0, 0xFF000000u, 0, nullptr),
        packBlendConstants(world, viewProjection, 1.0f, 0.3f),
    };
    for (int i = 0; i < 3; ++i) {
        // Write 0 is the view block, so draw write i is found at i + 1.
        const WriteRecord& write = backend.writes[std::size_t(i) + 1];
        EXPECT_EQ(write.block, ConstantBlock::Draw);
        ASSERT_EQ(write.bytes.size(), sizeof(DrawConstants));
        EXPECT_EQ(std::memcmp(write.bytes.data(), &expected[i], sizeof(DrawConstants)), 0) << "draw write " << i;
    }
    // The product really used the view's matrix: the highlighted tint and
    // the transposed product's first column are those of world x VP.
    const DrawConstants first = blockAs<DrawConstants>(backend.writes[1]);
    EXPECT_NEAR(first.colorTint[0], 0.6020f, 1e-4f);
    // Row 0 of world is 1, 2, 0, 0 and column 1 of the view projection is 0, 3, 0, 0, so the
    // product has 1*0 + 2*3 = 6 in row 0, column 1. Transposed, that lands in row 1, column 0,
    // which is element 4. Without the transpose, element 4 would be 1.
    EXPECT_FLOAT_EQ(first.worldProjectionMatrix[4], 6.0f);
}

TEST_F(RendererTest, LightsComeFromTheFirstFourSceneLightsInDrawableOrder)
{
    makeRenderer();
    std::vector<Holder<FakeResource>> drawables;
    // Each light's x value identifies it: it is the first direction component, and x / 10 is the
    // first colour component. The holders in drawables keep the fakes available for the calls by
    // index below.
    auto addLight = [&](const std::string& name, std::uint32_t kind, float x) {
        Holder<FakeResource> fake = makeFake(name);
        fake->light = true;
        fake->lightKind = kind;
        const float light[8] = {x, 0, 0, 0, x / 10, 0.5f, 0.25f, 1};
        std::memcpy(fake->lightRecord, light, sizeof(light));
        ASSERT_EQ(context->registerDrawable(fake.get()), S_OK);
        drawables.push_back(fake);
    };
    addLight("l1", 0, 1);
    // Drawables that are not lights, or are lights of another kind, sit between the wanted ones to
    // show that they are skipped and use up none of the four places.
    drawables.push_back(makeFake("plain"));
    ASSERT_EQ(context->registerDrawable(drawables.back().get()), S_OK);
    addLight("other kind", 1, 9);
    addLight("l2", 0, 2);
    addLight("l3", 0, 3);
    addLight("l4", 0, 4);
    addLight("l5", 0, 5);

    // Exchanges x and y, so a direction of (2, 0, 0) becomes (0, 2, 0) when the matrix is applied.
    const float swap[16] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_EQ(context->setLights(0, swap), S_OK);
    ASSERT_EQ(context->setLights(3, swap), S_OK);
    // The light passed in only selects the kind: the block still holds the first four lights, not
    // just this one. No matrix is given, so the directions stay as recorded.
    ASSERT_EQ(context->setLightsFrom(static_cast<IDirectionalLight*>(drawables[0].get())), S_OK);
    for (std::uint32_t kind : {1u, 2u, 4u})
        EXPECT_EQ(context->setLights(kind, swap), E_NOTIMPL) << kind;
    // Index 2 is the light of kind 1, whose kind is refused here just as in setLights.
    EXPECT_EQ(context->setLightsFrom(static_cast<IDirectionalLight*>(drawables[2].get())), E_NOTIMPL);

    // Only the three accepted calls wrote a block; the refused ones left the backend alone.
    ASSERT_EQ(backend.writes.size(), 3u);
    EXPECT_EQ(backend.writes[0].bytes, backend.writes[1].bytes) << "kinds 0 and 3 read the same lights";
    const LightConstants swapped = blockAs<LightConstants>(backend.writes[0]);
    const LightConstants plain = blockAs<LightConstants>(backend.writes[2]);
    EXPECT_EQ(backend.writes[2].block, ConstantBlock::Lights);
    // Five lights of kind 0 are registered, so a count of 4 shows that l5 was cut off.
    ASSERT_EQ(swapped.dirLightCount, 4u);
    ASSERT_EQ(plain.dirLightCount, 4u);
    for (int i = 0; i < 4; ++i) {
        const float x = float(i + 1);
        EXPECT_FLOAT_EQ(swapped.dirLights[i].direction[0], 0.0f);
        EXPECT_FLOAT_EQ(swapped.dirLights[i].direction[1], x) << "light " << i;
        EXPECT_FLOAT_EQ(plain.dirLights[i].direction[0], x) << "light " << i;
        EXPECT_FLOAT_EQ(plain.dirLights[i].colour[0], x / 10);
    }
}

TEST_F(RendererTest, HighlightRegionSetsTheFlagAndANullOneKeepsTheBytes)
{
    makeRenderer();
    Holder<FakeRegion> region(new FakeRegion);
    ASSERT_EQ(context->setHighlightRegion(region.get()), S_OK);
    EXPECT_TRUE(context->isHighlightActive());
    ASSERT_EQ(backend.writes.size(), 1u);
    EXPECT_EQ(backend.writes[0].block, ConstantBlock::Highlight);
    const HighlightConstants written = blockAs<HighlightConstants>(backend.writes[0]);
    const HighlightConstants expected = packHighlightConstants(&region->highlight, region->position);
    EXPECT_EQ(std::memcmp(&written, &expected, sizeof(expected)), 0);
    EXPECT_FLOAT_EQ(written.highlightCentrum[3], 1.0f);

    ASSERT_EQ(context->setHighlightRegion(nullptr), S_OK);
    EXPECT_FALSE(context->isHighlightActive());
    // Switching the highlight off is done by the flag alone. The block written earlier stays as it
    // was, so shaders must go by the flag.
    EXPECT_EQ(backend.writes.size(), 1u);

    // Unlike a null region, a region without a record does write: the whole block is cleared to
    // zero and the flag is off.
    region->hasRecord = false;
    ASSERT_EQ(context->setHighlightRegion(region.get()), S_OK);
    EXPECT_FALSE(context->isHighlightActive());
    ASSERT_EQ(backend.writes.size(), 2u);
    EXPECT_EQ(backend.writes[1].bytes, std::vector<std::uint8_t>(sizeof(HighlightConstants), 0));
}

TEST_F(RendererTest, EveryBinderBindsItsPipelineWithTheModeFlags)
{
    makeRenderer();
    using Plain = void (IRenderContext::*)();
    using Culled = void (IRenderContext::*)(int);
    // Exactly one of the two pointers is set in each row, depending on whether the binder takes a
    // cull argument.
    struct Case {
        Binder binder;
        Plain plain;
        Culled culled;
    };
    const Case cases[] = {
        {Binder::ColorAlpha, &IRenderContext::bindColorAlpha, nullptr},
        {Binder::Color, nullptr, &IRenderContext::bindColor},
        {Binder::ColorHighlight, nullptr, &IRenderContext::bindColorHighlight},
        {Binder::ColorTransparent, nullptr, &IRenderContext::bindColorTransparent},
        {Binder::TwoColor, &IRenderContext::bindTwoColor, nullptr},
        {Binder::TwoColorHidden, &IRenderContext::bindTwoColorHidden, nullptr},
        {Binder::Label, &IRenderContext::bindLabel, nullptr},
        {Binder::LabelHidden, &IRenderContext::bindLabelHidden, nullptr},
        {Binder::Grid, &IRenderContext::bindGrid, nullptr},
        {Binder::ColorOpaque, &IRenderContext::bindColorOpaque, nullptr},
        {Binder::TextureAlpha, &IRenderContext::bindTextureAlpha, nullptr},
        {Binder::Glyph, &IRenderContext::bindGlyph, nullptr},
        {Binder::Textured, nullptr, &IRenderContext::bindTextured},
        {Binder::TexturedHighlight, nullptr, &IRenderContext::bindTexturedHighlight},
        {Binder::NormalLit, nullptr, &IRenderContext::bindNormalLit},
        {Binder::Lit, nullptr, &IRenderContext::bindLit},
        {Binder::LitHighlight, nullptr, &IRenderContext::bindLitHighlight},
    };
    // Adding a binder without a row here stops the build. It checks only the number of rows, not
    // that each binder appears once.
    static_assert(std::size(cases) == kBinderCount);
    // The two flags together make the 3 expected in each bind. They are set once, so they must
    // persist from one bind to the next.
    context->setModeFlags(RenderModeFlags::ClipBox | RenderModeFlags::ObjectId);
    for (const Case& c : cases) {
        backend.binds.clear();
        if (c.plain)
            (context.get()->*c.plain)();
        else
            (context.get()->*c.culled)(CullArgument::Front);
        ASSERT_EQ(backend.binds.size(), 1u);
        EXPECT_EQ(backend.binds[0].binder, c.binder) << int(c.binder);
        // Binders without a cull parameter must pass 0 to the backend.
        EXPECT_EQ(backend.binds[0].cull, c.plain ? 0 : CullArgument::Front) << int(c.binder);
        EXPECT_EQ(backend.binds[0].modeFlags, 3u);
    }
}

TEST_F(RendererTest, ShutdownLetsGoOfEverythingWithoutDetaching)
{
    makeRenderer();
    Holder<ISceneNode> node = grid(u"a");
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);
    Holder<FakeResource> extra = makeFake("extra");
    ASSERT_EQ(context->registerDrawable(extra.get()), S_OK);
    // Gives up the test's own reference, so that the renderer's is the last one and "gone extra"
    // can be seen at shutdown.
    extra.reset();
    ASSERT_EQ(tracker.count("create a"), 1u);

    tracker.events.clear();
    EXPECT_EQ(renderer->shutdown(), S_OK);
    EXPECT_EQ(backend.shutdowns, 1);
    // Shutdown drops the resources directly. A detach would have each one unregister itself from a
    // context that is being emptied anyway.
    EXPECT_EQ(tracker.count("detach a"), 0u);
    EXPECT_EQ(tracker.count("gone a"), 1u);
    EXPECT_EQ(tracker.count("gone extra"), 1u);
    // The context interface is still held by the test and must answer after shutdown, with a null
    // scene.
    EXPECT_EQ(context->getScene(), nullptr);
    // S_FALSE means there was nothing to remove, so shutdown had already ended the observation.
    EXPECT_EQ(scene->removeObserver(listener()), S_FALSE) << "the observer is gone";

    // The scene goes on without the renderer.
    Holder<ISceneNode> later = grid(u"later");
    tracker.events.clear();
    ASSERT_EQ(scene->dispatchSceneChanges(), S_OK);
    // Without an observer the new node leads to no creation, although the scene itself still
    // delivers its changes.
    EXPECT_TRUE(tracker.events.empty());
}

} // namespace
} // namespace vm::render_gl
