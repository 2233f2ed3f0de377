/*
 * Checks which binders and draw constants the resource of a geometry batch asks for in each render
 * pass, against a real renderer on a headless GL context. A test fills a batch with `batch`, has
 * `resourceFor` build its resource through the kind table, and calls `drawn`, which clears the
 * recorder, draws one pass and returns what was recorded. The recorder stands in front of the
 * renderer's own context and passes calls on, so GL state really changes and `boundTexture` can
 * read it back. Resources stay in the fixture until `TearDown` detaches them, before the renderer
 * and then the scene shut down.
 */
#include "applications/render/gl/label_resource.h"

#include "applications/render/gl/glyph_atlas.h"
#include "applications/render/gl/gpu_resource_kinds.h"
#include "applications/render/gl/renderer.h"
#include "applications/render/gl/tests/fake_render_target.h"
#include "applications/render/scene/geometry_batch_node.h"
#include "applications/render/scene/scene_node.h"
#include "platform/gl/testing/headless_gl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace vm::render_gl {
namespace {

// The renderer's drawing interface, recording the binders and draw
// constants a drawable asks for and passing everything on.
class RecordingContext final : public ComObject<RecordingContext, IRenderContext> {
public:
    // The forwarding methods use `inner_` without a check, so this has to run before any other
    // call on the object.
    HRESULT init(IRenderContext* inner)
    {
        inner_.retain(inner);
        return S_OK;
    }

    // Entries stand in the order of the calls. A binder leaves its bare name;
    // `setDrawConstantsBlack` is the one that adds values. `drawn` empties the list before each
    // pass.
    std::vector<std::string> calls;
    // The matrix of the latest `setDrawConstantsBlack`. `drawn` does not reset it, so after a pass
    // that draws nothing it still holds the matrix of an earlier draw.
    float lastWorld[16] = {};

    // Methods that merely forward leave no entry in `calls`, so an expected list says nothing
    // about them.
    HRESULT deliverTexture(IUnknown* t, const std::uint8_t* k) override { return inner_->deliverTexture(t, k); }
    HRESULT registerDrawable(IDrawable* d) override { return inner_->registerDrawable(d); }
    HRESULT unregisterDrawable(IDrawable* d) override { return inner_->unregisterDrawable(d); }
    HRESULT setViewConstants(const RenderViewBlock* v) override { return inner_->setViewConstants(v); }
    HRESULT drawPass(IRenderTarget* t, std::uint32_t p, INodeFilter* f) override { return inner_->drawPass(t, p, f); }
    HRESULT drawScenePasses(IUnknown* c, IRenderTarget* t, std::uint32_t m) override
    {
        return inner_->drawScenePasses(c, t, m);
    }
    float getViewParameter(std::uint32_t i) override { return inner_->getViewParameter(i); }
    HRESULT setDrawConstantsBlack(const float world[16], float transparency, std::uint32_t layer) override
    {
        std::memcpy(lastWorld, world, sizeof lastWorld);
        // `std::to_string` writes six decimals, and three characters are kept: 0.5 on layer 0
        // gives "0.500000", then "constants 0.5 0". Values that differ from the second decimal on
        // look alike here.
        calls.push_back("constants " + std::to_string(transparency).substr(0, 3) + " " + std::to_string(layer));
        return inner_->setDrawConstantsBlack(world, transparency, layer);
    }
    HRESULT setDrawConstants(const float w[16], float t, std::uint32_t l, std::uint32_t tint, std::uint32_t b,
                             const float* c) override
    {
        // The name alone is enough: no expected list contains it, so a pass that used this call in
        // place of `setDrawConstantsBlack` would fail the comparison.
        calls.push_back("setDrawConstants");
        return inner_->setDrawConstants(w, t, l, tint, b, c);
    }
    HRESULT setDrawConstantsBlend(const float w[16], float t, float b) override
    {
        calls.push_back("setDrawConstantsBlend");
        return inner_->setDrawConstantsBlend(w, t, b);
    }
    HRESULT setLightsFrom(IDirectionalLight* s) override { return inner_->setLightsFrom(s); }
    HRESULT setLights(std::uint32_t k, const float m[16]) override { return inner_->setLights(k, m); }
    HRESULT setHighlightRegion(IHighlightRegion* r) override { return inner_->setHighlightRegion(r); }
// `#name` turns the method's name into the recorded text, so the strings in the expected lists
// have to match the interface's spelling exactly.
#define VM_RECORD_BINDER(name)  \
    void name() override        \
    {                           \
        calls.push_back(#name); \
        inner_->name();         \
    }
// The cull argument reaches the renderer but is not recorded; a test cannot tell two cull modes
// apart from `calls`.
#define VM_RECORD_CULL_BINDER(name) \
    void name(int cull) override    \
    {                               \
        calls.push_back(#name);     \
        inner_->name(cull);         \
    }
    VM_RECORD_BINDER(bindColorAlpha)
    VM_RECORD_CULL_BINDER(bindColor)
    VM_RECORD_CULL_BINDER(bindColorHighlight)
    VM_RECORD_CULL_BINDER(bindColorTransparent)
    VM_RECORD_BINDER(bindTwoColor)
    VM_RECORD_BINDER(bindTwoColorHidden)
    VM_RECORD_BINDER(bindLabel)
    VM_RECORD_BINDER(bindLabelHidden)
    VM_RECORD_BINDER(bindGrid)
    VM_RECORD_BINDER(bindColorOpaque)
    VM_RECORD_BINDER(bindTextureAlpha)
    VM_RECORD_BINDER(bindGlyph)
    VM_RECORD_CULL_BINDER(bindTextured)
    VM_RECORD_CULL_BINDER(bindTexturedHighlight)
    VM_RECORD_CULL_BINDER(bindNormalLit)
    VM_RECORD_CULL_BINDER(bindLit)
    VM_RECORD_CULL_BINDER(bindLitHighlight)
#undef VM_RECORD_BINDER
#undef VM_RECORD_CULL_BINDER
    std::uint32_t setModeFlags(std::uint32_t f) override { return inner_->setModeFlags(f); }
    bool isHighlightActive() override { return inner_->isHighlightActive(); }
    std::uint32_t getChangeCounter() override { return inner_->getChangeCounter(); }
    HRESULT findTexture(const std::uint8_t* k, IUnknown** out) override { return inner_->findTexture(k, out); }
    gl::Device* getDevice() override { return inner_->getDevice(); }
    gl::DeviceContext* getContext() override { return inner_->getContext(); }
    IRenderScene* getScene() override { return inner_->getScene(); }

private:
    Holder<IRenderContext> inner_;
};

// The order matters: the first test uses one index for this array and for `Case::passes`.
constexpr std::uint32_t kPasses[] = {RenderPass::Opaque, RenderPass::Transparent, RenderPass::Overlay,
                                     RenderPass::ObjectId};

class LabelResourceTest : public gl::testing::HeadlessGlTest {
protected:
    // A fatal failure in here ends `SetUp` and skips the test body, but `TearDown` still runs, so
    // it has to cope with a renderer or scene that was not made.
    void SetUp() override
    {
        HeadlessGlTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_EQ(createRenderScene(scene.put()), S_OK);
        std::string log;
        ASSERT_EQ(createRenderer(scene.get(), &gl(), renderer.put(), &log), S_OK) << log;
        Holder<IRenderContext> inner;
        ASSERT_EQ(renderer.queryTo(inner), S_OK);
        ASSERT_EQ((createObject<IRenderContext, RecordingContext>(context.put(), inner.get())), S_OK);
        // The cast holds because `createObject` was told to build a `RecordingContext`. It gives
        // the tests `calls` and `lastWorld`, which the interface does not offer.
        recorder = static_cast<RecordingContext*>(context.get());
        // Two targets of one size whose pixel frame scales x by 2 and y by 3.
        for (Holder<IRenderTarget>* slot : {&target, &otherTarget}) {
            Holder<testing::FakeRenderTarget> fake = testing::FakeRenderTarget::make(64, 64);
            fake->block.pixelFrame[0] = 2.0f;
            fake->block.pixelFrame[5] = 3.0f;
            slot->retain(fake.get());
        }
        Holder<IUnknown> font;
        ASSERT_EQ(createSheetFontSource(font.put()), S_OK);
        ASSERT_EQ(renderer->createGlyphAtlas(font.get(), atlas.put()), S_OK);
    }
    // The order is fixed by who needs whom: resources are detached while the renderer behind
    // `context` is still running, the renderer shuts down while its scene still stands, and the
    // scene goes last.
    void TearDown() override
    {
        for (Holder<IGpuResource>& resource : resources)
            (void)resource->detach(context.get(), nullptr);
        resources.clear();
        if (renderer)
            (void)renderer->shutdown();
        renderer.reset();
        if (scene)
            (void)scene->shutdown();
    }

    // The tests fill this by position, so {true, false, false} means lines only. Reordering the
    // fields would silently change every case.
    struct Content {
        bool lines, triangles, text;
    };
    // Without an owner the batch shows in every view; with a render target as owner it shows in
    // that one. The checks are `EXPECT` because gtest's `ASSERT` macros cannot be used in a
    // function that returns a value.
    Holder<IGeometryBatch> batch(const Content& content, IUnknown* owner = nullptr)
    {
        Holder<IGeometryBatch> made;
        EXPECT_EQ(createRenderNode(made.put(), u"labels", owner), S_OK);
        if (content.lines) {
            EXPECT_EQ(made->addLineUniform(0, 0, 0, 1, 0, 0, 1, 0xFF0000FFu), S_OK);
        }
        if (content.triangles) {
            // Corner 0 stays at the origin, so the corners are (0, 0), (1, 0) and (0, 1), a
            // triangle with real area.
            BatchTriangle triangle{};
            triangle.corners[1].x = 1;
            triangle.corners[2].y = 1;
            EXPECT_EQ(made->addTriangle(&triangle), S_OK);
            // `setImageSize` hands out the memory for the texels, so the size comes first and the
            // 2 x 2 = 4 texels are written through the pointer afterwards.
            std::uint32_t* texels = nullptr;
            EXPECT_EQ(made->setImageSize(2, 2, &texels), S_OK);
            std::fill(texels, texels + 4, 0xFF808080u);
        }
        if (content.text) {
            // Text batches share the fixture's atlas, which lets a test compare the texture a draw
            // bound with the atlas's own.
            Holder<IGlyphSource> source;
            EXPECT_EQ(atlas.queryTo(source), S_OK);
            EXPECT_EQ(made->addTextResource(source.get()), S_OK);
            EXPECT_EQ(made->addText(0, 0, 0, 0, 0, 1, u"ab", 0xFFFFFFFFu), S_OK);
        }
        return made;
    }
    // Returns a borrowed pointer; the reference is kept in `resources` until `TearDown`. Going
    // through the kind table also checks that geometry batches are registered there.
    IGpuResource* resourceFor(IGeometryBatch* geometry)
    {
        Holder<IGpuResource> resource;
        // A missing entry is reported as a test failure here, since the next statement calls
        // through the returned factory.
        if (!defaultGpuResourceKinds().factoryFor(kGeometryBatchKind)) {
            ADD_FAILURE() << "geometry batches have no resource";
            return nullptr;
        }
        EXPECT_EQ(defaultGpuResourceKinds().factoryFor(kGeometryBatchKind)(context.get(), geometry, resource.put()),
                  S_OK);
        resources.push_back(resource);
        return resource.get();
    }
    // The calls of one pass, with its result.
    std::vector<std::string> drawn(IGpuResource* resource, std::uint32_t pass, IRenderTarget* into,
                                   HRESULT* result = nullptr)
    {
        recorder->calls.clear();
        // The recorder is passed as the context, not the renderer's own interface; otherwise the
        // draw would work but record nothing.
        const HRESULT hr = borrowInterface<IDrawable>(resource)->draw(pass, context.get(), into);
        if (result)
            *result = hr;
        return recorder->calls;
    }
    GLuint boundTexture()
    {
        // The binding query answers for the active unit, so unit 0 is selected first, and it stays
        // selected afterwards.
        gl().glActiveTexture(GL_TEXTURE0);
        GLint texture = -1;
        gl().glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        return static_cast<GLuint>(texture);
    }

    Holder<IRenderScene> scene;
    Holder<IRenderer> renderer;
    Holder<IRenderContext> context;
    // Borrowed from `context`, which keeps the object alive.
    RecordingContext* recorder = nullptr;
    Holder<IRenderTarget> target;
    Holder<IRenderTarget> otherTarget;
    Holder<IUnknown> atlas;
    std::vector<Holder<IGpuResource>> resources;
};

using Calls = std::vector<std::string>;

TEST_F(LabelResourceTest, LinesDrawOpaqueAndTrianglesAndTextTransparentThenFaintlyBehindOccluders)
{
    const Calls lines = {"bindColorAlpha", "constants 1.0 0"};
    // One binder and one set of constants cover both triangles and text: the "everything" case
    // expects the same two entries as the cases with only one of them.
    const Calls front = {"bindLabel", "constants 1.0 0"};
    const Calls behind = {"bindLabelHidden", "constants 0.5 0"};
    struct Case {
        const char* what;
        Content content;
        Calls passes[4];
    };
    const Case cases[] = {
        {"everything", {true, true, true}, {lines, front, behind, {}}},
        {"lines only", {true, false, false}, {lines, {}, {}, {}}},
        {"triangles only", {false, true, false}, {{}, front, behind, {}}},
        {"text only", {false, false, true}, {{}, front, behind, {}}},
        {"nothing", {false, false, false}, {{}, {}, {}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Holder<IGeometryBatch> geometry = batch(c.content);
        IGpuResource* resource = resourceFor(geometry.get());
        for (int i = 0; i < 4; ++i) {
            // Starts as a failure so that a result that was not written cannot pass for S_OK or
            // S_FALSE.
            HRESULT hr = E_FAIL;
            EXPECT_EQ(drawn(resource, kPasses[i], target.get(), &hr), c.passes[i]) << "pass " << kPasses[i];
            // A pass with nothing to draw answers S_FALSE, which is a success code; S_OK means
            // that something was drawn.
            EXPECT_EQ(hr, c.passes[i].empty() ? S_FALSE : S_OK) << "pass " << kPasses[i];
        }
    }
}

TEST_F(LabelResourceTest, TextSamplesItsAtlasAndTrianglesTheBatchImage)
{
    Holder<IGlyphAtlas> glyphs;
    ASSERT_EQ(atlas.queryTo(glyphs), S_OK);
    IGpuResource* text = resourceFor(batch({false, false, true}).get());
    drawn(text, RenderPass::Transparent, target.get());
    EXPECT_EQ(boundTexture(), glyphs->getTextureView());

    // The atlas is still bound from the text draw, so a triangle draw that bound no image of its
    // own would be caught by the second comparison below.
    IGpuResource* triangles = resourceFor(batch({false, true, false}).get());
    drawn(triangles, RenderPass::Transparent, target.get());
    const GLuint image = boundTexture();
    EXPECT_NE(image, 0u);
    EXPECT_NE(image, glyphs->getTextureView());
}

TEST_F(LabelResourceTest, HiddenBatchesAndBatchesOfAnotherViewDrawNothing)
{
    Holder<IGeometryBatch> hidden = batch({true, true, true});
    ASSERT_EQ(queryNode<ISceneNode>(hidden.get())->setDisplayFlags(LayerFlags::Hidden), S_OK);
    IGpuResource* hiddenResource = resourceFor(hidden.get());
    // Owned by `otherTarget` but drawn into `target`. The two have the same size and pixel frame,
    // so only the owner can make the difference.
    Holder<IGeometryBatch> owned = batch({true, true, true}, otherTarget.get());
    IGpuResource* ownedResource = resourceFor(owned.get());
    for (std::uint32_t pass : kPasses) {
        HRESULT hr = E_FAIL;
        EXPECT_EQ(drawn(hiddenResource, pass, target.get(), &hr), Calls{}) << pass;
        EXPECT_EQ(hr, S_FALSE);
        EXPECT_EQ(drawn(ownedResource, pass, target.get(), &hr), Calls{}) << pass;
        EXPECT_EQ(hr, S_FALSE);
    }
}

TEST_F(LabelResourceTest, ABatchOfOneViewDrawsThereInThePixelFrameOfItsCamera)
{
    Holder<IGeometryBatch> owned = batch({true, false, false}, target.get());
    ISceneNode* node = queryNode<ISceneNode>(owned.get()).get();
    const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 7, 0, 1};
    ASSERT_EQ(node->setLocalTransform(moved), S_OK);
    // The draw takes the world matrix, so it has to be recomputed after the local one was set.
    ASSERT_EQ(node->updateWorldTransform(), S_OK);
    IGpuResource* resource = resourceFor(owned.get());
    // Fatal on purpose: without a draw, `lastWorld` would not hold the matrix compared below.
    ASSERT_EQ(drawn(resource, RenderPass::Opaque, target.get()), (Calls{"bindColorAlpha", "constants 1.0 0"}));
    // world x pixel frame: the translation row is scaled with the frame.
    const float expected[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 10, 21, 0, 1};
    // The translation row (5, 7, 0, 1) times the frame's diagonal (2, 3, 1, 1) gives (10, 21, 0,
    // 1). Multiplied the other way round, the translation would stay 5 and 7.
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(recorder->lastWorld[i], expected[i]) << i;

    // A batch without an owner is not put into the pixel frame: `otherTarget` scales by 2 and 3 as
    // well, yet the world matrix arrives unchanged.
    Holder<IGeometryBatch> everywhere = batch({true, false, false});
    ISceneNode* free = queryNode<ISceneNode>(everywhere.get()).get();
    ASSERT_EQ(free->setLocalTransform(moved), S_OK);
    ASSERT_EQ(free->updateWorldTransform(), S_OK);
    drawn(resourceFor(everywhere.get()), RenderPass::Opaque, otherTarget.get());
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(recorder->lastWorld[i], moved[i]) << i;
}

TEST_F(LabelResourceTest, RebuildsOnlyWhenToldTheGeometryChanged)
{
    Holder<IGeometryBatch> geometry = batch({false, false, false});
    IGpuResource* resource = resourceFor(geometry.get());
    EXPECT_EQ(drawn(resource, RenderPass::Opaque, target.get()), Calls{});

    // The line is in the batch but the resource was built from an empty one. Neither drawing nor
    // an image change makes it look again; only the geometry flag does.
    ASSERT_EQ(geometry->addLineUniform(0, 0, 0, 0, 1, 0, 2, 0xFF00FF00u), S_OK);
    EXPECT_EQ(drawn(resource, RenderPass::Opaque, target.get()), Calls{});
    ASSERT_EQ(resource->update(context.get(), nullptr, NodeChangeFlags::ChangeImage), S_OK);
    EXPECT_EQ(drawn(resource, RenderPass::Opaque, target.get()), Calls{});
    ASSERT_EQ(resource->update(context.get(), nullptr, NodeChangeFlags::ChangeGeometry), S_OK);
    EXPECT_EQ(drawn(resource, RenderPass::Opaque, target.get()), (Calls{"bindColorAlpha", "constants 1.0 0"}));
}

} // namespace
} // namespace vm::render_gl
