/*
 * Renders a tiny two-part model through the animation renderer and checks chosen pixels of the
 * depth and colour layers it hands back. The fixture builds the model in the test store and a
 * camera path with one key; a test then picks layers through the options, creates the renderer,
 * prepares a frame and reads its buffers by time. That order matters, as a buffer asked for before
 * a frame is prepared is refused. The expected pixels follow from pinhole geometry, so a change to
 * the square, the focal length or the camera distance moves the places the tests look at.
 */
#include "applications/render/animation/animation_renderer.h"

#include "applications/document/modelstore/model_part_record.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_texture_map.h"
#include "applications/document/modelstore/part_vertex_colours.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/document/modelstore/texture_page_table.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace vm {
namespace {

constexpr std::uint32_t kWidth = 32, kHeight = 24;
constexpr float kFocal = 20;

// A model of two parts: a square of side 2 about the origin at z = 0
// coloured (200, 100, 50), and one 10 behind it; the camera looks along +z
// from z = -4 (camera z = world z + 4).
class AnimationRendererTest : public testing::ModelStoreTest {
protected:
    void SetUp() override
    {
        // The base fixture runs first because the model and its parts are created on cache_, which
        // this class does not set up itself.
        ModelStoreTest::SetUp();
        ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        Holder<IModelData> data;
        ASSERT_EQ(S_OK, model_->QueryInterface(IModelData::IID_, reinterpret_cast<void**>(data.put())));
        for (int p = 0; p < 2; ++p) {
            // The second part ends up at camera z = -10 + 4 = -6, behind the viewer, which is what
            // lets the first test expect a single part load.
            const double origin[3] = {0, 0, p == 0 ? 0.0 : -10.0};
            Holder<IPartMesh> mesh;
            ASSERT_EQ(S_OK,
                      allocatePartMesh(mesh.put(), origin, makeVertexLayout(4, 4, 0), makeTriangleLayout(2, 2), 0, 0));
            Float4* positions = nullptr;
            VertexRecord* records = nullptr;
            VertexLayout layout{};
            ASSERT_EQ(S_OK, mesh->getVertexArrays(&positions, &records, &layout));
            const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (int i = 0; i < 4; ++i) {
                // The positions are the same for both parts; the origin given to the mesh is what
                // sets them 10 apart.
                positions[i] = Float4{corners[i][0], corners[i][1], 0, 1};
                // The second word differs for all eight vertices: 0 to 3 in part 0 and 10 to 13 in
                // part 1.
                records[i] = VertexRecord{1, std::uint32_t(p * 10 + i), 0};
            }
            MeshTriangle* tris = nullptr;
            TriangleLayout tl{};
            ASSERT_EQ(S_OK, mesh->getTriangleArray(&tris, &tl));
            tris[0] = MeshTriangle{{0, 1, 2}};
            tris[1] = MeshTriangle{{0, 2, 3}};
            PartBox bounds{};
            // The bounds are worked out from the mesh, so this has to come after its arrays are
            // filled.
            ASSERT_EQ(S_OK, data->computeRotatedBounds(mesh.get(), &bounds));
            const PartBox region{{-1.5f, -1.5f, -0.5f, 0}, {1.5f, 1.5f, 0.5f, 0}};
            Holder<IModelObject> object;
            ASSERT_EQ(S_OK, createModelObject(p, region, origin, cache_.get(), object.put()));
            ASSERT_EQ(S_OK, queryModelPart(object.get())->storeMesh(bounds, mesh.get()));
            std::vector<Float4> colours(4, Float4{200, 100, 50, 255});
            Holder<IPartVertexColours> buffer;
            ASSERT_EQ(S_OK, createVertexColoursFrom(buffer.put(), 4, colours.data()));
            ASSERT_EQ(S_OK, queryModelPart(object.get())->storeColours(buffer.get()));
            ASSERT_EQ(S_OK, data->addModel(object.get()));
        }
        // Counts are taken again once both parts carry their mesh and colours; the texture test
        // repeats this call after it adds a texture map.
        ASSERT_EQ(S_OK, data->recountModels());
        ViewCameraRecord key{};
        const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::copy(identity, identity + 9, key.rotation);
        key.translation[2] = 4;
        key.parameters[0] = Vector4f{kFocal, 0, 0, 0};
        key.parameters[1] = Vector4f{0, kFocal, 0, 0};
        key.parameters[2] = Vector4f{0, 0, 1, 1};
        key.parameters[3] = Vector4f{0, 0, -0.1f, 0};
        // With a single key the path gives this camera at any time, so frames prepared at
        // different times show the same picture.
        ASSERT_EQ(S_OK, createCameraPathClip(path_.put(), 2, kWidth, kHeight, 1, &key));
    }

    AnimationOptions options(bool shaded, bool textured, bool coloured) const
    {
        // The 4.0f is the frame rate the tests count on: frame 1 lies at 0.25 s and frame 2 at 0.5
        // s, and a time of 0.2375 s is 0.95 frames, which must still find frame 1. The first word
        // is the background colour that uncovered pixels keep.
        return AnimationOptions{0xFF000000u, shaded, textured, coloured, 0, 0, kWidth, kHeight, 4.0f, 0};
    }

    Holder<IReconstruction> model_;
    Holder<IClip> path_;
};

TEST_F(AnimationRendererTest, DepthShadedAndColouredLayersOfTheVisiblePart)
{
    Holder<IAnimationRenderer> renderer;
    // Textures asked of a model without them: the vertex-coloured layer.
    ASSERT_EQ(S_OK,
              createAnimationRenderer(renderer.put(), model_.get(), options(true, true, false), path_.get(), nullptr));
    EXPECT_EQ(2u, renderer->GetLayerCount());
    EXPECT_EQ(0, renderer->GetShadedLayer());
    EXPECT_EQ(1, renderer->GetVertexColourLayer());
    EXPECT_EQ(-1, renderer->GetTexturedLayer());
    float* depth = nullptr;
    // No frame has been prepared yet, so there is no buffer to hand out.
    EXPECT_EQ(E_UNEXPECTED, renderer->GetDepthAt(0, &depth));
    const std::uint32_t zero = 0, one = 1;
    // The value behind the second argument must not be zero.
    EXPECT_EQ(E_INVALIDARG, renderer->PrepareFrame(0, &zero));
    ASSERT_EQ(S_OK, renderer->PrepareFrame(0, &one));
    // Only the part in front of the camera was loaded.
    EXPECT_EQ(1u, renderer->GetPartLoads());
    // A time a twentieth of a frame early still finds frame 1.
    ASSERT_EQ(S_OK, renderer->GetDepthAt(0.25f - 0.0125f, &depth));
    std::uint32_t* shaded = nullptr;
    std::uint32_t* coloured = nullptr;
    ASSERT_EQ(S_OK, renderer->GetLayerAt(0, 0.25f, &shaded));
    ASSERT_EQ(S_OK, renderer->GetLayerAt(1, 0.25f, &coloured));
    // The square covers pixels whose centre is within f / 4 = 5 of the
    // image centre (16, 12).
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            const float u = x + 0.5f - 16, v = y + 0.5f - 12;
            // The edge of the square lies at 5, between the pixel centres 4.5 and 5.5. Both of
            // those are left unchecked, so rounding at the edge cannot fail the test: columns 12
            // to 19 must be covered, and columns up to 9 or from 22 on must be empty.
            if (std::fabs(u) > 5.5f || std::fabs(v) > 5.5f) {
                EXPECT_EQ(FLT_MAX, depth[y * kWidth + x]) << x << " " << y;
                EXPECT_EQ(0xFF000000u, coloured[y * kWidth + x]);
            } else if (std::fabs(u) < 4.5f && std::fabs(v) < 4.5f) {
                EXPECT_NEAR(4.0f, depth[y * kWidth + x], 1e-4) << x << " " << y;
                // The stored colour (200, 100, 50) with alpha 255 packs as C8, 64, 32 below an FF
                // alpha byte.
                EXPECT_EQ(0xFFC86432u, coloured[y * kWidth + x]);
                // Lit head-on, white: full brightness.
                EXPECT_EQ(0xFFFFFFFFu, shaded[y * kWidth + x]);
            }
        }
    // Within the batch nothing is rendered again.
    ASSERT_EQ(S_OK, renderer->PrepareFrame(0.5f, &one));
    // Half a second is frame 2; the load count standing still shows that the earlier call had
    // already dealt with it.
    EXPECT_EQ(1u, renderer->GetPartLoads());
}

TEST_F(AnimationRendererTest, EdgesAndPointsBesideTheShadedLayer)
{
    Holder<IAnimationRenderer> renderer;
    AnimationOptions o = options(true, false, true);
    o.points = 1;
    o.shading = 2;
    ASSERT_EQ(S_OK, createAnimationRenderer(renderer.put(), model_.get(), o, path_.get(), nullptr));
    // Shaded, vertex colours and points make three layers; the shading mode set above changes how
    // layer 0 is drawn and adds no layer.
    EXPECT_EQ(3u, renderer->GetLayerCount());
    EXPECT_EQ(2, renderer->GetPointLayer());
    const std::uint32_t one = 1;
    ASSERT_EQ(S_OK, renderer->PrepareFrame(0, &one));
    std::uint32_t* shaded = nullptr;
    ASSERT_EQ(S_OK, renderer->GetLayerAt(0, 0, &shaded));
    // The centre of pixel (16, 12) is half a pixel from the image centre, well inside the square,
    // so it cannot keep the background. The exact shade is left open.
    EXPECT_NE(0xFF000000u, shaded[12 * kWidth + 16]);
}

TEST_F(AnimationRendererTest, TexturedLayerReadsTheModelsPages)
{
    // One 4 x 4 page of one colour; part 0's two triangles read it.
    Holder<IGuidValue> key;
    ASSERT_EQ(S_OK, createGuidObject(key.put(), GUID{0x6607, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}));
    Holder<ITexturePageTable> table;
    ASSERT_EQ(S_OK, createTexturePageTable(table.put(), cache_.get(), key.get()));
    Holder<ITexturePageWriter> writer;
    ASSERT_EQ(S_OK, table.queryTo(writer));
    ASSERT_EQ(S_OK, writer->addLayer(0));
    Holder<IRasterImage> page;
    ASSERT_EQ(S_OK, makeRgba8Image(page.put(), 4, 4));
    auto* texels = static_cast<std::uint32_t*>(page->getPixels());
    // A page of one colour makes the result independent of where the texture is sampled and of
    // filtering between texels.
    std::fill(texels, texels + 16, 0xFF3366CCu);
    ASSERT_EQ(S_OK, writer->storePage(0, 0, page.get()));
    Holder<IModelData> data;
    ASSERT_EQ(S_OK, model_->QueryInterface(IModelData::IID_, reinterpret_cast<void**>(data.put())));
    ASSERT_EQ(S_OK, data->setTexturePageTable(table.get()));
    const TextureMapLayout layout{1, 4, 1, 0};
    const std::vector<TextureUv> uvs = {{0.5f, 0.5f}};
    // Both triangles use the single coordinate at index 0 for all three corners, so the whole
    // square reads the middle of the page.
    const std::vector<TextureTriangle> records = {{0, {0, 0, 0}}, {0, {0, 0, 0}}};
    Holder<IPartTextureMap> map;
    ASSERT_EQ(S_OK,
              readTextureMap(map.put(), testing::streamOver(testing::textureMapBlockV7(layout, uvs, records)).get()));
    Holder<IModelObject> part;
    ASSERT_EQ(S_OK, model_->getModel(0, part.put()));
    ASSERT_EQ(S_OK, queryModelPart(part.get())->storeTextureMap(map.get()));
    ASSERT_EQ(S_OK, data->recountModels());

    Holder<IAnimationRenderer> renderer;
    ASSERT_EQ(S_OK,
              createAnimationRenderer(renderer.put(), model_.get(), options(false, true, false), path_.get(), nullptr));
    // Only textures were requested and the model now has them, so the textured layer takes index 0
    // instead of giving way to vertex colours as in the first test.
    ASSERT_EQ(0, renderer->GetTexturedLayer());
    const std::uint32_t one = 1;
    ASSERT_EQ(S_OK, renderer->PrepareFrame(0, &one));
    std::uint32_t* textured = nullptr;
    ASSERT_EQ(S_OK, renderer->GetLayerAt(0, 0, &textured));
    // The page's word arrives unchanged, so no channels are swapped on the way. Pixel 0 lies
    // outside the square and shows the background.
    EXPECT_EQ(0xFF3366CCu, textured[12 * kWidth + 16]);
    EXPECT_EQ(0xFF000000u, textured[0]);
}

} // namespace
} // namespace vm
