// Where a model stands before its export frame: carried from its own
// similarity into the component's, and onto the scene's ground plane.
#include "applications/app/context/scene_paths.h"
#include "applications/app/exports/model/model_export_job.h"
#include "applications/document/component/component.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace vm {
namespace {

// Returns an empty holder if either creation fails, so the caller has to check it before use.
Holder<IComponent> plainComponent()
{
    Holder<IInputRecordTable> table;
    Holder<IComponent> component;
    // The table is created first because the component is built on it; if that fails, the second
    // call is not made.
    if (FAILED(createInputRecordTable(table.put())) ||
        FAILED(createComponent(GUID{}, 0x102, 0, 0, 0, 0, table.get(), component.put())))
        return {};
    return component;
}

// A quarter turn about z, scale s, translation t, as 13 values.
void quarterTurn(double s, const double t[3], double out[13])
{
    // Written row by row, this takes (x, y, z) to (-y, x, z). In the 13 values the rotation fills
    // 0 to 8, the translation 9 to 11 and the scale 12.
    const double r[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k)
        out[k] = r[k];
    for (int k = 0; k < 3; ++k)
        out[9 + k] = t[k];
    out[12] = s;
}

TEST(GroundPlaneTest, TheNodeIsTransposedAndItsRowsOptionallyMadeUnit)
{
    // Row vectors, row by row: a scale of 2 in x, 3 in y, a zero z row and
    // a translation.
    const float node[16] = {2, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 5, 6, 7, 1};
    // Transposing moves the translation from the last row to the last column, and the 3 from row
    // 1, column 2 to row 2, column 1.
    const Matrix4 plain = groundPlaneFromNode(node, false);
    const double expected[16] = {2, 0, 0, 5, 0, 0, 0, 6, 0, 3, 0, 7, 0, 0, 0, 1};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(expected[4 * r + c], plain(r, c)) << r << " " << c;
    const Matrix4 unit = groundPlaneFromNode(node, true);
    // The zero row stays zero instead of being divided by its length, and the translation row
    // keeps 5, 6, 7 although it is not of unit length.
    const double unitRows[16] = {1, 0, 0, 5, 0, 0, 0, 6, 0, 1, 0, 7, 0, 0, 0, 1};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(unitRows[4 * r + c], unit(r, c)) << r << " " << c;
    // The squares of two such values add up to more than a float can hold. The expected result is
    // NaN in that row, not a silently wrong unit vector.
    const float huge = std::numeric_limits<float>::max();
    const float overflowing[16] = {huge, huge, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const Matrix4 nan = groundPlaneFromNode(overflowing, true);
    EXPECT_TRUE(std::isnan(nan(0, 0)));
    EXPECT_EQ(0.0, nan(0, 3)); // the fourth element is left alone
}

TEST(GroundPlaneTest, ComesFromTheReconstructionNodeWhenTheSceneHasOne)
{
    Matrix4 out;
    // A null scene is not an error: the call succeeds and gives the identity.
    EXPECT_EQ(S_OK, exportGroundPlane(nullptr, 0, 1.0f, out));
    EXPECT_EQ(Matrix4::identity().m[5], out.m[5]);
    Holder<IRenderScene> scene;
    ASSERT_EQ(S_OK, createRenderScene(scene.put()));
    // Declared after the scene holder, so it is destroyed first and the scene pointer it was given
    // is still held at that moment.
    SceneShutdown sceneEnds(scene.get());
    // A scene that lacks the ground plane node gives the identity as well, so callers need not
    // tell the two cases apart.
    ASSERT_EQ(S_OK, exportGroundPlane(scene.get(), 0, 1.0f, out));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(Matrix4::identity().m[i], out.m[i]) << i;
    ASSERT_EQ(S_OK, addSceneNode(scene.get(), u"", kGroundPlaneNode, SceneNodeKind::Group, nullptr));
    // A quarter turn about z with scale 2, in row vectors, with the translation (1, 2, 3) in the
    // last row. The -2 in row 1, column 0 is read back below at (0, 1).
    const float node[16] = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
    ASSERT_EQ(S_OK, setSceneTransform(scene.get(), kGroundPlaneNode, node));
    ASSERT_EQ(S_OK, exportGroundPlane(scene.get(), 0, 1.0f, out));
    EXPECT_EQ(-2.0, out(0, 1));
    EXPECT_EQ(1.0, out(0, 3));
    ASSERT_EQ(S_OK, exportGroundPlane(scene.get(), kGroundPlaneUnitRowsFlag, 1.0f, out));
    // Each row has length 2, so making the rows unit turns -2 into -1 and the 2 on the z axis into
    // 1.
    EXPECT_EQ(-1.0, out(0, 1));
    EXPECT_EQ(1.0, out(2, 2));
    // The display scale the window put on the node comes off again; the
    // translation stays.
    ASSERT_EQ(S_OK, exportGroundPlane(scene.get(), 0, 2.0f, out));
    // The flag is off here, so the halving comes from the display scale alone: -2 / 2 = -1. The x
    // translation is still 1, not 0.5.
    EXPECT_EQ(-1.0, out(0, 1));
    EXPECT_EQ(1.0, out(2, 2));
    EXPECT_EQ(1.0, out(0, 3));
}

// Checks the result by what it does to a point rather than by its entries, so the test does not
// depend on how the similarity is composed.
TEST(ModelPlacementTest, TheSimilarityUndoesTheModelsAndAppliesTheComponents)
{
    const double t[3] = {10, -4, 2};
    double model[13];
    quarterTurn(2.0, t, model);
    SimilarityTransform component = SimilarityTransform::identity();
    component.scale = 0.5;
    component.translation = {1, 1, 1};
    SimilarityTransform out;
    ASSERT_EQ(S_OK, modelToComponentSimilarity(component, model, out));
    // A point placed by the model's similarity lands where the component's
    // places the same point.
    const double p[3] = {3, 5, -7};
    double placed[3];
    // The model's own similarity is scale times rotation plus translation. The rotation takes (3,
    // 5, -7) to (-5, 3, -7), and scale and translation make that (0, 2, -12).
    for (int r = 0; r < 3; ++r)
        placed[r] = 2.0 * (model[3 * r] * p[0] + model[3 * r + 1] * p[1] + model[3 * r + 2] * p[2]) + t[r];
    for (int r = 0; r < 3; ++r) {
        const double moved = out.scale * (out.rotation(r, 0) * placed[0] + out.rotation(r, 1) * placed[1] +
                                          out.rotation(r, 2) * placed[2]) +
                             (&out.translation.x)[r];
        // For x the component gives 0.5 * 3 + 1 = 2.5. The combined similarity reaches it from the
        // placed point with scale 0.5 / 2 = 0.25 and translation 2: 0.25 * 2 + 2.
        EXPECT_NEAR(0.5 * p[r] + 1.0, moved, 1e-12) << r;
    }
    // The same similarity on both sides moves nothing.
    double same[13];
    for (int k = 0; k < 9; ++k)
        same[k] = component.rotation.m[k];
    same[9] = same[10] = same[11] = 1;
    same[12] = 0.5;
    ASSERT_EQ(S_OK, modelToComponentSimilarity(component, same, out));
    EXPECT_NEAR(1.0, out.scale, 1e-15);
    EXPECT_NEAR(0.0, out.translation.x, 1e-15);
    // A scale of zero cannot be inverted, so the call has to refuse it.
    model[12] = 0;
    EXPECT_EQ(E_INVALIDARG, modelToComponentSimilarity(component, model, out));
}

TEST(ModelPlacementTest, TheFrameCarriesVerticesIntoTheComponentThenOntoTheGroundPlane)
{
    Holder<IComponent> component = plainComponent();
    ASSERT_TRUE(component);
    XmlModelExportParams params{};
    setModelExportDefaults(&params, nullptr);
    const double zero[3] = {0, 0, 0};
    double model[13];
    quarterTurn(2.0, zero, model); // the component's similarity is the identity
    Holder<IRenderScene> scene;
    ASSERT_EQ(S_OK, createRenderScene(scene.put()));
    SceneShutdown sceneEnds(scene.get());
    ASSERT_EQ(S_OK, addSceneNode(scene.get(), u"", kGroundPlaneNode, SceneNodeKind::Group, nullptr));
    // Row vectors again: the last row lifts everything by 100 in z.
    const float lift[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 100, 1};
    ASSERT_EQ(S_OK, setSceneTransform(scene.get(), kGroundPlaneNode, lift));
    const ModelExportPoint point[1] = {{1, 0, 0, 1}};
    // The offset is added to the point before any placement, so every case starts from (1, 0, 0) +
    // (0, 3, 0) = (1, 3, 0).
    const double offset[3] = {0, 3, 0};
    struct Case {
        const char* name;
        bool withModel;
        bool withScene;
        double expected[3];
    } cases[] = {
        {"no placement", false, false, {1, 3, 0}},
        // (1, 3, 0) through the inverse of a quarter turn with scale 2 is
        // (1.5, -0.5, 0); the component's identity keeps it there.
        {"the model's similarity", true, false, {1.5, -0.5, 0}},
        {"the ground plane", false, true, {1, 3, 100}},
        {"both", true, true, {1.5, -0.5, 100}},
    };
    // The last case fixes the order. With the ground plane first, the lift would be halved by the
    // model's inverse scale and z would come out as 50 instead of 100.
    for (const Case& c : cases) {
        ModelExportPlacement placement;
        // A null pointer leaves that step out, which is how the four combinations are made.
        placement.modelSimilarity = c.withModel ? model : nullptr;
        placement.scene = c.withScene ? scene.get() : nullptr;
        std::unique_ptr<ModelExportFrame> frame;
        ASSERT_EQ(S_OK, createModelExportFrame(component.get(), params, nullptr, nullptr, frame, &placement)) << c.name;
        double out[3];
        ASSERT_EQ(S_OK, frame->transformPoints(offset, 1, point, out)) << c.name;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(c.expected[k], out[k], 1e-4) << c.name << " " << k;
    }
}

} // namespace
} // namespace vm
