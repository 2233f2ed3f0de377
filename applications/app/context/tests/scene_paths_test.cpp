// The path helpers over the render scene: the depth-first listing of the
// initial graph with what each record reads from its node, the checks that
// keep one node per path, removals that free their subtrees, transforms
// and point sets filled from vertices and item ids.
#include "applications/app/context/scene_paths.h"

#include "applications/app/context/scene_setup.h"
#include "applications/render/scene/point_set_node.h"
#include "applications/render/scene/scene_node.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vm {
namespace {

// Every test here starts from the scene that createRenderScene makes and setupRenderScene fills,
// and names nodes by paths joined with backslashes, without a leading one. A test changes the
// graph through the path helpers, then reads it back through list(), hasSceneNode or the
// interfaces of the node itself. The expected rows and counts therefore depend on the initial
// graph as well as on what the test adds.
class ScenePathsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so the tests use the scene
        // without checking the holder.
        ASSERT_EQ(S_OK, createRenderScene(scene.put()));
        ASSERT_EQ(S_OK, setupRenderScene(scene.get(), nullptr));
    }
    void TearDown() override { (void)scene->shutdown(); }
    // This returns a value, so it has to use EXPECT; gtest's ASSERT macros only compile in
    // functions returning void. After a failure the caller gets whatever records there are and
    // must check their number before indexing.
    std::vector<SceneNodeRecord> list()
    {
        std::vector<SceneNodeRecord> records;
        EXPECT_EQ(S_OK, listSceneNodes(scene.get(), records));
        return records;
    }

    Holder<IRenderScene> scene;
};

TEST_F(ScenePathsTest, TheListingIsDepthFirstAndReadsTheNodes)
{
    // Added last, listed under their parents.
    ASSERT_EQ(S_OK, addSceneNode(scene.get(), u"reconstruction\\models", u"m", SceneNodeKind::Group));
    // The parent has to exist first, because a parent path that does not resolve is refused. That
    // is why m is added before p.
    ASSERT_EQ(S_OK, addSceneNode(scene.get(), u"reconstruction\\models\\m", u"p", SceneNodeKind::Points));
    // Each point takes four floats, so eight floats make two points, with one id per point. The
    // count passed to setScenePoints is in points, not floats.
    const float vertices[8] = {1, 2, 3, 0, 4, 5, 6, 0};
    const std::uint32_t ids[2] = {7, 9};
    ASSERT_EQ(S_OK, setScenePoints(scene.get(), u"reconstruction\\models\\m\\p", vertices, ids, 2));
    // Although g is added last, it is listed ahead of cameras. Position in the listing comes from
    // the place in the graph, not from the time of adding.
    ASSERT_EQ(S_OK, addSceneNode(scene.get(), u"reconstruction\\geometry", u"g", SceneNodeKind::Group));

    // The mask is the node's own value and is not inherited: models lists 3 while m below it lists
    // 0.
    struct Expected {
        const char16_t* path;
        SceneNodeKind kind;
        std::uint32_t viewMask;
        std::uint32_t points;
    };
    const Expected expected[] = {
        {u"grid", SceneNodeKind::Grid, 0, 0},
        {u"reconstruction", SceneNodeKind::Group, 9, 0},
        {u"reconstruction\\geometry", SceneNodeKind::Group, 0, 0},
        {u"reconstruction\\geometry\\g", SceneNodeKind::Group, 0, 0},
        {u"reconstruction\\cameras", SceneNodeKind::Group, 3, 0},
        {u"reconstruction\\residuals", SceneNodeKind::Group, 0, 0},
        {u"reconstruction\\models", SceneNodeKind::Group, 3, 0},
        {u"reconstruction\\models\\m", SceneNodeKind::Group, 0, 0},
        {u"reconstruction\\models\\m\\p", SceneNodeKind::Points, 0, 2},
        {u"lights", SceneNodeKind::Group, 0, 0},
        {u"lights\\light0", SceneNodeKind::Light, 0, 0},
        {u"lights\\light1", SceneNodeKind::Light, 0, 0},
        {u"lights\\light2", SceneNodeKind::Light, 0, 0},
        {u"lights\\light3", SceneNodeKind::Light, 0, 0},
    };
    const std::vector<SceneNodeRecord> records = list();
    // This has to be fatal, since the loop indexes both sequences together and the light check
    // below reads records 10 to 13.
    ASSERT_EQ(std::size(expected), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(std::u16string(expected[i].path), records[i].path) << i;
        EXPECT_EQ(expected[i].kind, records[i].kind) << i;
        EXPECT_EQ(expected[i].viewMask, records[i].viewMask) << i;
        EXPECT_EQ(expected[i].points, records[i].pointCount) << i;
    }
    // A light's record is read back from the node: the colour word exactly,
    // the direction as the node made it unit length.
    for (int i = 0; i < 4; ++i) {
        // Ten rows come before light0 in the table, from grid at 0 to lights at 9, so light i is
        // record 10 + i. A node added ahead of the lights shifts this offset.
        const LightRecord& read = records[10 + i].light;
        const LightRecord& set = initialLights()[i];
        EXPECT_EQ(set.colour, read.colour) << i;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(set.direction[k], read.direction[k], 1e-6) << i;
    }

    Holder<ISceneNode> node;
    ASSERT_EQ(S_OK, findSceneNode(scene.get(), u"reconstruction\\models\\m\\p", node.put()));
    // The points are reached through a second interface of the same node, which a group would not
    // give.
    Holder<IScenePointSet> points = queryNode<IScenePointSet>(node.get());
    ASSERT_TRUE(points);
    std::uint32_t count = 0;
    const ScenePoint* stored = nullptr;
    ASSERT_EQ(S_OK, points->getPoints(&count, &stored));
    // Checked before the bytes are compared, because a shorter array would be read past its end.
    ASSERT_EQ(2u, count);
    // A byte comparison needs ScenePoint to be laid out as four packed floats, and it also proves
    // that the fourth float of each vertex is kept.
    EXPECT_EQ(0, std::memcmp(stored, vertices, sizeof vertices));
    const std::uint32_t* values = nullptr;
    ASSERT_EQ(S_OK, points->getPointValues(&count, &values));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(7u, values[0]);
    EXPECT_EQ(9u, values[1]);
}

// The rows run in order on one scene and the two successful adds stay in it, so the checks after
// the loop can use top and c.
TEST_F(ScenePathsTest, OnePathNamesOneNode)
{
    struct Case {
        const char16_t* parent;
        const char16_t* name;
        HRESULT result;
    };
    // Three failures are told apart. A bad or taken name gives E_INVALIDARG, a parent path that
    // does not resolve gives E_FAIL, and a parent that is found but cannot hold children gives
    // E_NOINTERFACE.
    const Case cases[] = {
        {u"", u"grid", E_INVALIDARG}, // taken by a sibling
        {u"reconstruction", u"models", E_INVALIDARG}, // taken below the root too
        {u"", u"", E_INVALIDARG}, // no name
        {u"", u"a\\b", E_INVALIDARG}, // not one name
        {u"missing", u"a", E_FAIL}, // no parent
        {u"grid\\x", u"a", E_FAIL}, // a path through a node that is no group
        {u"grid", u"a", E_NOINTERFACE}, // a parent that is no group
        {nullptr, u"top", S_OK}, // the root
        {u"reconstruction\\cameras", u"c", S_OK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, addSceneNode(scene.get(), c.parent, c.name, SceneNodeKind::Group))
            << (c.parent ? std::string(c.parent, c.parent + std::char_traits<char16_t>::length(c.parent)) : "null");
    EXPECT_TRUE(hasSceneNode(scene.get(), u"top"));
    EXPECT_TRUE(hasSceneNode(scene.get(), u"reconstruction\\cameras\\c"));
    // Names are compared with case, so the capital R finds nothing.
    EXPECT_FALSE(hasSceneNode(scene.get(), u"Reconstruction"));
    // A null path finds no node here, although a null parent means the root when adding.
    EXPECT_FALSE(hasSceneNode(scene.get(), nullptr));

    // The translation sits in elements 12 to 14, so this matrix moves by (3, 4, 5).
    const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};
    float back[16] = {};
    ASSERT_EQ(S_OK, setSceneTransform(scene.get(), u"reconstruction\\cameras\\c", moved));
    ASSERT_EQ(S_OK, getSceneTransform(scene.get(), u"reconstruction\\cameras\\c", back));
    EXPECT_EQ(0, std::memcmp(moved, back, sizeof back));
    EXPECT_EQ(E_FAIL, setSceneTransform(scene.get(), u"nothing", moved));
    // The node exists, so it is the null output that is refused, not the path.
    EXPECT_EQ(E_INVALIDARG, getSceneTransform(scene.get(), u"top", nullptr));
    EXPECT_EQ(E_FAIL, setSceneViewMask(scene.get(), u"nothing", 2));

    const float vertex[4] = {0, 0, 0, 0};
    const std::uint32_t id = 1;
    // A group that exists but cannot take points gives E_INVALIDARG, while a path that finds
    // nothing gives E_FAIL.
    EXPECT_EQ(E_INVALIDARG, setScenePoints(scene.get(), u"top", vertex, &id, 1));
    EXPECT_EQ(E_FAIL, setScenePoints(scene.get(), u"nothing", vertex, &id, 1));
    // A real points node is needed here, or the next two calls would fail for the node and say
    // nothing about the null arrays.
    ASSERT_EQ(S_OK, addSceneNode(scene.get(), u"top", u"p", SceneNodeKind::Points));
    EXPECT_EQ(E_INVALIDARG, setScenePoints(scene.get(), u"top\\p", nullptr, &id, 1));
    EXPECT_EQ(E_INVALIDARG, setScenePoints(scene.get(), u"top\\p", vertex, nullptr, 1));
}

TEST_F(ScenePathsTest, RemovedSubtreesLetGoOfTheirNodes)
{
    ASSERT_EQ(S_OK, addSceneNode(scene.get(), u"reconstruction\\models", u"m", SceneNodeKind::Group));
    ASSERT_EQ(S_OK, addSceneNode(scene.get(), u"reconstruction\\models\\m", u"leaf", SceneNodeKind::Group));
    // This reference keeps the leaf alive after its subtree is removed, so its parent and
    // attachment can still be asked for.
    Holder<ISceneNode> leaf;
    ASSERT_EQ(S_OK, findSceneNode(scene.get(), u"reconstruction\\models\\m\\leaf", leaf.put()));

    // A missing child under an existing parent is S_FALSE, which SUCCEEDED also accepts; a caller
    // who must know whether something was removed has to compare with S_OK. A missing parent is a
    // real failure.
    EXPECT_EQ(S_FALSE, removeSceneChild(scene.get(), u"reconstruction\\models", u"other"));
    EXPECT_EQ(E_FAIL, removeSceneChild(scene.get(), u"nowhere", u"m"));
    ASSERT_EQ(S_OK, removeSceneChild(scene.get(), u"reconstruction\\models", u"m"));
    EXPECT_FALSE(hasSceneNode(scene.get(), u"reconstruction\\models\\m"));
    // The leaf holds its parent no longer, so nothing keeps the removed
    // group alive; it is out of the scene too.
    Holder<ISceneNode> parent;
    // Having no parent is reported as S_OK with an empty holder, so the result code alone does not
    // tell.
    ASSERT_EQ(S_OK, leaf->getParent(parent.put()));
    EXPECT_FALSE(parent);
    EXPECT_FALSE(leaf->isAttached());

    EXPECT_EQ(E_FAIL, removeSceneChildren(scene.get(), u"nowhere"));
    EXPECT_EQ(S_OK, removeSceneChildren(scene.get(), u"grid")) << "a node without children";
    // Only the children go; reconstruction itself stays and is one of the seven nodes counted
    // below.
    ASSERT_EQ(S_OK, removeSceneChildren(scene.get(), u"reconstruction"));
    EXPECT_FALSE(hasSceneNode(scene.get(), u"reconstruction\\models"));
    EXPECT_EQ(7u, list().size()) << "grid, reconstruction, lights and its four lights, and nothing more";
}

} // namespace
} // namespace vm
