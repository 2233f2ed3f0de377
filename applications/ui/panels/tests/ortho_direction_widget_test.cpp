// The ortho direction widget's mesh and state without a window: which
// squares each projection type draws, the counts and layout of a full
// mesh, the arrows' tips on the picked image's corners, the squares' size
// on screen and their flips on a thin box, the hover highlight, and a box
// with a zero or non-finite axis that draws nothing.
#include "applications/ui/panels/ortho_direction_widget.h"

#include "applications/core/properties/property_set.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/tools/testing/navigation_test_support.h"
#include "applications/render/tools/tests/widget_test_support.h"
#include "applications/render/tools/transform_commands.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

namespace vm {
namespace {

using testing::FakePivotQueries;

BoxTables tables()
{
    BoxTables t;
    initBoxTables(t);
    return t;
}

// A view in which every point is `unit` screen units wide.
OrthoMeshView constantUnitView(float unit)
{
    OrthoMeshView view{};
    view.toClip[15] = unit;
    view.pixelScale = 1.0f;
    return view;
}

// The choices the squares of a mesh belong to, in mesh order, two
// triangles each.
std::vector<std::uint32_t> squareChoices(const OverlayTriangle* triangles, std::uint32_t count)
{
    std::vector<std::uint32_t> out;
    for (std::uint32_t t = 0; t < count; ++t)
        if (triangles[t].valueIndex != kNoOverlayValue && (out.empty() || out.back() != triangles[t].valueIndex))
            out.push_back(triangles[t].valueIndex);
    return out;
}

// The choices a type offers besides the picked one, from the sides each
// choice looks from: top only along the third axis (sides 4 and 5), side
// only across it, map only 21.
std::vector<std::uint32_t> offered(std::uint32_t mode, std::uint32_t selected)
{
    const BoxTables t = tables();
    std::vector<std::uint32_t> out;
    for (std::uint32_t j = 0; j < 24; ++j) {
        const std::uint32_t looking = t.orientations[j][2];
        const bool alongThirdAxis = looking == 4 || looking == 5;
        const bool drawn = mode == 1 ? alongThirdAxis : mode == 2 ? !alongThirdAxis : mode == 3 ? j == 21 : true;
        if (drawn || j == selected)
            out.push_back(j);
    }
    return out;
}

TEST(OrthoDirectionMesh, EachTypeDrawsItsSquaresAndAlwaysThePickedOne)
{
    const BoxTables t = tables();
    OrthoMeshTemplates templates;
    initOrthoMeshTemplates(templates);
    const float min[3] = {-5, -3, -2};
    const float max[3] = {5, 3, 2};
    struct Case {
        std::uint32_t mode;
        std::uint32_t selected;
        std::size_t squares;
    };
    const Case cases[] = {
        {0, 21, 24}, {1, 21, 8}, {1, 22, 9}, {2, 22, 16}, {2, 21, 17}, {3, 21, 1}, {3, 4, 2},
    };
    for (const Case& c : cases) {
        auto mesh = std::make_unique<OrthoDirectionMesh>();
        buildDirectionMesh(t, templates, c.selected, c.mode, min, max, constantUnitView(0.01f), *mesh);
        const std::vector<std::uint32_t> choices = squareChoices(mesh->triangles, mesh->triangleCount);
        EXPECT_EQ(choices, offered(c.mode, c.selected)) << "mode " << c.mode << " selected " << c.selected;
        EXPECT_EQ(choices.size(), c.squares) << c.mode;
        EXPECT_EQ(mesh->vertexCount, 80 + 56 + 4 * c.squares) << c.mode;
        EXPECT_EQ(mesh->triangleCount, 144 + 96 + 2 * c.squares) << c.mode;
        for (std::uint32_t j = 0; j < 24; ++j) {
            const bool expected = std::find(choices.begin(), choices.end(), j) != choices.end();
            EXPECT_EQ(isOrthoChoiceDrawn(t, j, c.selected, c.mode), expected) << c.mode << " " << j;
        }
    }
}

TEST(OrthoDirectionMesh, AFullMeshIsArrowsThenRodsThenSquaresInItsColours)
{
    const BoxTables t = tables();
    OrthoMeshTemplates templates;
    initOrthoMeshTemplates(templates);
    const float min[3] = {-5, -3, -2};
    const float max[3] = {5, 3, 2};
    auto mesh = std::make_unique<OrthoDirectionMesh>();
    buildDirectionMesh(t, templates, 21, 0, min, max, constantUnitView(0.01f), *mesh);
    ASSERT_EQ(mesh->vertexCount, kOrthoMaxVertices);
    ASSERT_EQ(mesh->triangleCount, kOrthoMaxTriangles);
    for (std::uint32_t i = 0; i < mesh->triangleCount; ++i) {
        const OverlayTriangle& tri = mesh->triangles[i];
        for (std::uint32_t corner : tri.corners)
            ASSERT_LT(corner, mesh->vertexCount) << i;
        EXPECT_EQ(tri.colourB, 0xFF00A0A0u) << i;
        EXPECT_EQ(tri.colourC, 0xFF00FFFFu) << i;
        if (i < 144) {
            EXPECT_EQ(tri.valueIndex, kNoOverlayValue) << i;
            EXPECT_EQ(tri.colourA, 0xFF0000FFu) << i;
            // Each arrow uses its own 20 vertices.
            for (std::uint32_t corner : tri.corners)
                EXPECT_EQ(corner / 20, i / 36) << i;
        } else if (i < 240) {
            EXPECT_EQ(tri.valueIndex, kNoOverlayValue) << i;
            EXPECT_EQ(tri.colourA, 0xFF55A1FFu) << i;
            for (std::uint32_t corner : tri.corners)
                EXPECT_EQ((corner - 80) / 14, (i - 144) / 24) << i;
        } else {
            const std::uint32_t choice = (i - 240) / 2;
            EXPECT_EQ(tri.valueIndex, choice) << i;
            EXPECT_EQ(tri.colourA, choice == 21 ? 0xFF55A1FFu : 0x05888888u) << i;
        }
    }
    for (std::uint32_t v = 0; v < mesh->vertexCount; ++v)
        EXPECT_EQ(mesh->vertices[4 * v + 3], 1.0f) << v;
}

// Choice 21 looks down the third axis onto the face at max z; its image
// starts at corner 7 (min x, max y, max z). The arrows' tips are the
// face's four corners, each arrow 20 units long above its tip with a head
// of radius 2 units, and the rods join the corners.
TEST(OrthoDirectionMesh, ThePickedChoiceIsOutlinedOnItsFace)
{
    const BoxTables t = tables();
    OrthoMeshTemplates templates;
    initOrthoMeshTemplates(templates);
    const float min[3] = {-5, -3, -2};
    const float max[3] = {5, 3, 2};
    const float unit = 0.01f;
    auto mesh = std::make_unique<OrthoDirectionMesh>();
    buildDirectionMesh(t, templates, 21, 0, min, max, constantUnitView(unit), *mesh);
    const float tips[4][3] = {{-5, 3, 2}, {5, 3, 2}, {-5, -3, 2}, {5, -3, 2}};
    for (int k = 0; k < 4; ++k) {
        const float* v = mesh->vertices + 4 * (20 * k);
        const float* tip = v + 4 * 19;
        const float* bottom = v + 4 * 18;
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(tip[j], tips[k][j], 1e-5f) << k;
        EXPECT_NEAR(bottom[0], tips[k][0], 1e-5f);
        EXPECT_NEAR(bottom[1], tips[k][1], 1e-5f);
        EXPECT_NEAR(bottom[2], tips[k][2] + 20 * unit, 1e-5f);
        // The head's outer ring: radius 2 units, 5 units below the tip.
        const float* head = v + 4 * 12;
        EXPECT_NEAR(std::hypot(head[0] - tips[k][0], head[1] - tips[k][1]), 2 * unit, 1e-6f);
        EXPECT_NEAR(head[2], tips[k][2] + 5 * unit, 1e-5f);
    }
    // Rod 0 runs from corner 7 along +x to corner 6: its centres.
    const float* rod = mesh->vertices + 4 * 80;
    EXPECT_NEAR(rod[4 * 12 + 0], -5.0f, 1e-5f);
    EXPECT_NEAR(rod[4 * 13 + 0], 5.0f, 1e-5f);
    EXPECT_NEAR(rod[4 * 13 + 1], 3.0f, 1e-5f);
    EXPECT_NEAR(rod[4 * 13 + 2], 2.0f, 1e-5f);
}

// The edge of choice j's square along both of its image axes, signed (a
// square pointing into the box from a min corner is positive).
std::array<float, 3> squareSpan(const OrthoDirectionMesh& mesh, std::uint32_t choice)
{
    const std::vector<std::uint32_t> choices = squareChoices(mesh.triangles, mesh.triangleCount);
    const auto at = std::find(choices.begin(), choices.end(), choice) - choices.begin();
    const float* q = mesh.vertices + 4 * (136 + 4 * at);
    const float* far = q + 8;
    return {far[0] - q[0], far[1] - q[1], far[2] - q[2]};
}

TEST(OrthoDirectionMesh, SquaresAreTwentyUnitsAtMostATenthOfTheBoxAndFlipOnAThinAxis)
{
    const BoxTables t = tables();
    OrthoMeshTemplates templates;
    initOrthoMeshTemplates(templates);
    struct Case {
        float size[3];
        float unit;
        float edge;
        std::uint32_t flips;
    };
    const Case cases[] = {
        // 20 units fit.
        {{10, 10, 10}, 0.01f, 0.2f, 0},
        // A tenth of the largest size bounds the square.
        {{10, 10, 10}, 1.0f, 1.0f, 0},
        // Thin along z: squares with an edge along z reach past its middle.
        {{10, 10, 0.5f}, 1.0f, 1.0f, 4},
        {{10, 1.5f, 10}, 1.0f, 1.0f, 2},
        {{1.9f, 10, 1.9f}, 1.0f, 1.0f, 5},
    };
    for (const Case& c : cases) {
        const float min[3] = {-c.size[0] / 2, -c.size[1] / 2, -c.size[2] / 2};
        const float max[3] = {c.size[0] / 2, c.size[1] / 2, c.size[2] / 2};
        auto mesh = std::make_unique<OrthoDirectionMesh>();
        buildDirectionMesh(t, templates, 21, 0, min, max, constantUnitView(c.unit), *mesh);
        EXPECT_EQ(mesh->flipBits, c.flips) << c.size[2];
        for (std::uint32_t j = 0; j < 24; ++j) {
            const std::array<float, 3> span = squareSpan(*mesh, j);
            float corner[3];
            const std::uint32_t n = j / 3;
            corner[0] = (n % 4 == 1 || n % 4 == 2) ? max[0] : min[0];
            corner[1] = n % 4 >= 2 ? max[1] : min[1];
            corner[2] = n >= 4 ? max[2] : min[2];
            for (int r = 0; r < 2; ++r) {
                const std::uint32_t axis = t.orientations[j][r] / 2;
                EXPECT_NEAR(std::fabs(span[axis]), c.edge, 1e-5f) << j;
                // Into the box from its corner, or away on a flipped axis.
                const bool inward = (corner[axis] == min[axis]) == (span[axis] > 0);
                EXPECT_EQ(inward, !(c.flips & (1u << axis))) << "choice " << j << " axis " << axis;
            }
            const std::uint32_t across = t.orientations[j][2] / 2;
            EXPECT_EQ(span[across], 0.0f) << j;
        }
    }
}

// A widget over a box node in a scene, a view and a pivot that answers the
// box in its own frame.
struct OrthoWidgetTest : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(createRenderScene(scene.put()), S_OK);
        Holder<ISceneGroup> root;
        ASSERT_EQ(scene->getRoot(root.put()), S_OK);
        ASSERT_EQ(createMarkerNode(u"reconstructionBox", box.put()), S_OK);
        setBox({5, 0, 0, 0, 0, 3, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1});
        ASSERT_EQ(root->addChild(box.get()), S_OK);
        ASSERT_EQ(createPropertySet(store.put()), S_OK);
        OrthoDirectionWidgetSetup setup;
        setup.box = box.get();
        setup.store = store.get();
        setup.hooks.open = [this](IOrthoDirectionWidget* widget, IPropertySet* settings, IUnknown*) {
            opened.push_back(widget);
            EXPECT_EQ(settings, store.get());
            return S_OK;
        };
        setup.hooks.close = [this] {
            ++closes;
            return S_OK;
        };
        ASSERT_EQ(createOrthoDirectionWidget(widget.put(), setup), S_OK);
        ASSERT_EQ(widget->bind(nullptr, &pivot), S_OK);
        const double eye[3] = {40, -60, 30};
        const double target[3] = {1, 2, 3};
        view.setPose(testing::poseLookingAt(eye, target));
        testing::fillViewBlock(view.camera.get(), testing::kViewWidth, testing::kViewHeight, &view.target.block);
    }
    void TearDown() override
    {
        widget.reset();
        if (scene)
            (void)scene->shutdown();
    }
    void setBox(const std::array<float, 16>& m)
    {
        ASSERT_EQ(box->setLocalTransform(m.data()), S_OK);
        // The pivot's box of the node: unit axes, corners at the half
        // lengths along them.
        std::memset(&pivot.box, 0, sizeof pivot.box);
        for (int k = 0; k < 3; ++k) {
            const float length = std::sqrt(m[4 * k] * m[4 * k] + m[4 * k + 1] * m[4 * k + 1] +
                                           m[4 * k + 2] * m[4 * k + 2]);
            for (int j = 0; j < 3; ++j)
                pivot.box.frame[4 * k + j] = length > 0 ? m[4 * k + j] / length : 0.0f;
            pivot.box.min[k] = -length;
            pivot.box.max[k] = length;
        }
        std::memcpy(pivot.box.frame + 12, m.data() + 12, 3 * sizeof(float));
        pivot.box.frame[15] = 1;
    }
    IUnknown* host() { return static_cast<IViewHost*>(&view.host); }

    Holder<IRenderScene> scene;
    Holder<ISceneNode> box;
    Holder<IPropertySet> store;
    FakePivotQueries pivot;
    testing::TestView view;
    Holder<IToolGeometry> widget;
    std::vector<IOrthoDirectionWidget*> opened;
    int closes = 0;
};

TEST_F(OrthoWidgetTest, TheMeshLivesInTheBoxFrameAtTheViewsScale)
{
    ASSERT_EQ(opened.size(), 1u);
    ToolPickMesh mesh;
    ASSERT_EQ(widget->getPickMesh(host(), &mesh), S_OK);
    EXPECT_EQ(mesh.vertexCount, 232u);
    EXPECT_EQ(mesh.triangleCount, 288u);
    EXPECT_EQ(mesh.partCount, 24u);
    // The box matrix with unit axes.
    const float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(mesh.world[i], world[i]) << i;
    // Arrow 0's tip on corner 7 of the box (-5, 3, 2) and its length 20
    // units of the view there: |w| over the viewport height times P[1][1].
    const RenderViewBlock& v = view.target.block;
    const double p[3] = {-5 + 1, 3 + 2, 2 + 3};
    const double w = p[0] * v.viewProjection[3] + p[1] * v.viewProjection[7] + p[2] * v.viewProjection[11] +
                     v.viewProjection[15];
    const double unit = std::fabs(w) / (v.height * v.projection[5]);
    EXPECT_NEAR(mesh.vertices[4 * 19 + 2], 2.0, 1e-5);
    EXPECT_NEAR(mesh.vertices[4 * 18 + 2] - mesh.vertices[4 * 19 + 2], 20 * unit, 1e-4);
    // A new mesh every time.
    ToolPickMesh again;
    ASSERT_EQ(widget->getPickMesh(host(), &again), S_OK);
    EXPECT_EQ(again.changeCounter, mesh.changeCounter + 1);
    float frame[16];
    ASSERT_EQ(widget->getFrame(host(), frame), S_OK);
    EXPECT_EQ(0, std::memcmp(frame, mesh.world, sizeof frame));
}

TEST_F(OrthoWidgetTest, HoveringASquareRaisesItAloneAndOnlyInTheHoverView)
{
    ToolPickMesh mesh;
    ASSERT_EQ(widget->getPickMesh(host(), &mesh), S_OK);
    ASSERT_TRUE(mesh.glow);
    EXPECT_TRUE(widget->setHighlight(3));
    EXPECT_FALSE(widget->setHighlight(3));
    EXPECT_EQ(mesh.glow[3], 5.0f);
    EXPECT_TRUE(widget->setHighlight(7));
    for (std::uint32_t j = 0; j < 24; ++j)
        EXPECT_EQ(mesh.glow[j], j == 7 ? 5.0f : 0.0f) << j;
    EXPECT_EQ(widget->getHighlightedPart(), 7u);
    EXPECT_TRUE(widget->setHighlight(kNoHighlightedPart));
    for (std::uint32_t j = 0; j < 24; ++j)
        EXPECT_EQ(mesh.glow[j], 0.0f) << j;

    Holder<IOverlayGeometry> overlay;
    ASSERT_EQ(widget.queryTo(overlay), S_OK);
    OverlayMesh shown;
    ASSERT_EQ(overlay->getOverlayMesh(host(), &shown), S_OK);
    EXPECT_EQ(shown.values, nullptr);
    ASSERT_EQ(widget->setActiveView(host()), S_OK);
    ASSERT_EQ(overlay->getOverlayMesh(host(), &shown), S_OK);
    EXPECT_EQ(shown.valueCount, 24u);
    EXPECT_EQ(shown.values, mesh.glow);
    EXPECT_EQ(overlay->getSelectedViewKey(), host());
}

TEST_F(OrthoWidgetTest, ABoxWithAZeroOrNonFiniteAxisGivesNoFrameAndNoMesh)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::array<float, 16> boxes[] = {
        {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1},   {0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1},
        {5, 0, 0, 0, 0, 3, 0, 0, 0, 0, nan, 0, 1, 2, 3, 1}, {inf, 0, 0, 0, 0, 3, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1},
        {5, 0, 0, 0, 0, 3, 0, 0, 0, 0, 2, 0, nan, 2, 3, 1},
    };
    Holder<IOverlayGeometry> overlay;
    ASSERT_EQ(widget.queryTo(overlay), S_OK);
    for (const auto& m : boxes) {
        setBox(m);
        float frame[16];
        EXPECT_EQ(widget->getFrame(host(), frame), E_FAIL);
        ToolPickMesh mesh;
        mesh.vertexCount = 99;
        EXPECT_EQ(widget->getPickMesh(host(), &mesh), E_FAIL);
        EXPECT_EQ(mesh.vertexCount, 0u);
        EXPECT_EQ(mesh.vertices, nullptr);
        EXPECT_EQ(mesh.triangleCount, 0u);
        EXPECT_EQ(mesh.world[0], 1.0f);
        OverlayMesh shown;
        EXPECT_EQ(overlay->getOverlayMesh(host(), &shown), E_FAIL);
    }
    // The pivot's own box may be flat while the node is not.
    setBox({5, 0, 0, 0, 0, 3, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1});
    pivot.box.min[1] = pivot.box.max[1] = 0;
    ToolPickMesh mesh;
    EXPECT_EQ(widget->getPickMesh(host(), &mesh), E_FAIL);
}

TEST_F(OrthoWidgetTest, UnbindClosesThePanelAndTheNextBindOpensItWithoutTheDocument)
{
    EXPECT_EQ(widget->unbind(), S_OK);
    EXPECT_EQ(closes, 1);
    float frame[16];
    EXPECT_EQ(widget->getFrame(host(), frame), E_FAIL);
    EXPECT_EQ(widget->unbind(), S_OK);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(widget->bind(nullptr, &pivot), S_OK);
    EXPECT_EQ(opened.size(), 2u);
    Holder<IRenderable> renderable;
    ASSERT_EQ(widget.queryTo(renderable), S_OK);
    EXPECT_EQ(renderable->getViewMask(), 1u);
    GUID kind{};
    EXPECT_EQ(*renderable->getKind(&kind), IOverlayGeometry::IID_);
}

} // namespace
} // namespace vm
