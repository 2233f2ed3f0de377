// The grid and light nodes: their factories, the parameter checks that
// keep the old values, the light's stored data, and the change bit each
// delivers through a scene.
#include "applications/render/scene/grid_light_nodes.h"

#include "applications/render/scene/scene_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vm {
namespace {

// Keeps the deliveries in order, as node and flags. The node is a plain pointer without a
// reference, which is enough because it is only compared, never called.
class Recorder final : public ComObject<Recorder, IChangeListener> {
public:
    HRESULT onChange(ISceneNode* source, std::uint32_t flags) override
    {
        changes.push_back({source, flags});
        return S_OK;
    }
    struct Change {
        ISceneNode* node;
        std::uint32_t flags;
    };
    std::vector<Change> changes;
};

// A scene with an observer of every bit; the node under the root, its
// first delivery already made.
class NodeInScene : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, createRenderScene(scene.put()));
        ASSERT_EQ(S_OK, scene->addObserver(recorder.get(), 0xFFFFFFFF));
    }
    // Runs before the fixture's members are destroyed, so the scene shuts down while the fixture
    // still holds both it and its recorder.
    void TearDown() override { (void)scene->shutdown(); }
    void add(IUnknown* node)
    {
        Holder<ISceneGroup> root;
        ASSERT_EQ(S_OK, scene->getRoot(root.put()));
        Holder<ISceneNode> asNode = queryNode<ISceneNode>(node);
        ASSERT_TRUE(asNode);
        ASSERT_EQ(S_OK, root->addChild(asNode.get()));
        // Delivers what adding the node has marked and then drops it, so that a test sees only the
        // changes it makes itself.
        ASSERT_EQ(S_OK, scene->dispatchSceneChanges());
        recorder->changes.clear();
    }
    // The flags `node` was delivered with at the next dispatch (0: none).
    std::uint32_t delivered(IUnknown* node)
    {
        EXPECT_EQ(S_OK, scene->dispatchSceneChanges());
        Holder<ISceneNode> asNode = queryNode<ISceneNode>(node);
        std::uint32_t flags = 0;
        // Changes from other nodes are skipped, and several deliveries for this node are joined
        // into one set of bits. The list is emptied afterwards, so each call answers for one
        // dispatch.
        for (const Recorder::Change& change : recorder->changes)
            if (change.node == asNode.get())
                flags |= change.flags;
        recorder->changes.clear();
        return flags;
    }

    Holder<IRenderScene> scene;
    Holder<Recorder> recorder{new Recorder};
};

using GridNodeTest = NodeInScene;
using LightNodeTest = NodeInScene;

TEST_F(GridNodeTest, StartsAsTheGroundGridAndRefusesBadParameters)
{
    EXPECT_EQ(E_POINTER, createGridNode(nullptr));
    Holder<IGridGeometry> grid;
    ASSERT_EQ(S_OK, createGridNode(grid.put()));
    Holder<ISceneNode> node = queryNode<ISceneNode>(grid.get());
    ASSERT_TRUE(node);
    EXPECT_EQ(std::u16string(u"grid"), node->getName());
    GUID kind{};
    EXPECT_EQ(kGridNodeKind, *node->getKind(&kind));
    EXPECT_EQ(1.0f, grid->getCellSize());
    // The default of 100 is also the largest half count accepted: 101 is refused below.
    EXPECT_EQ(100u, grid->getHalfCount());
    add(grid.get());

    struct Case {
        float cellSize;
        std::uint32_t halfCount;
        HRESULT result;
    };
    // The cell size must be above zero, and the half count may run from 0 to 100. NaN needs a
    // check of the form "not greater than zero", since NaN compares false with everything,
    // including "at most zero".
    const Case cases[] = {
        {0.0f, 10, E_INVALIDARG},  {1.0f, 101, E_INVALIDARG},
        {-0.5f, 10, E_INVALIDARG}, {std::numeric_limits<float>::quiet_NaN(), 10, E_INVALIDARG},
        {0.5f, 100, S_OK},         {2.0f, 0, S_OK},
    };
    // These hold the last accepted pair across the loop. A refusal must keep both: 1.0 with 101 is
    // refused for its count, and its valid cell size may not be stored either.
    float cellSize = grid->getCellSize();
    std::uint32_t halfCount = grid->getHalfCount();
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, grid->setGrid(c.cellSize, c.halfCount)) << c.cellSize << " " << c.halfCount;
        if (c.result == S_OK) {
            cellSize = c.cellSize;
            halfCount = c.halfCount;
        }
        EXPECT_EQ(cellSize, grid->getCellSize()) << c.cellSize;
        EXPECT_EQ(halfCount, grid->getHalfCount()) << c.halfCount;
        // Only an accepted grid is delivered, as a geometry change.
        EXPECT_EQ(c.result == S_OK ? NodeChangeFlags::ChangeGeometry : 0u, delivered(grid.get()));
    }
}

TEST_F(LightNodeTest, StoresTheUnitDirectionAndTheColourAsFloats)
{
    Holder<IDirectionalLightNode> light;
    ASSERT_EQ(S_OK, createNamedLightNode(u"light2", light.put()));
    EXPECT_EQ(std::u16string(u"light2"), queryNode<ISceneNode>(light.get())->getName());
    add(light.get());

    std::uint64_t size = 0;
    const float* data = nullptr;
    // There is no data before the first setLight, although the type already reads as directional.
    EXPECT_EQ(E_FAIL, light->getLightData(&size, &data));
    EXPECT_EQ(E_INVALIDARG, light->getLightData(nullptr, &data));
    EXPECT_EQ(E_INVALIDARG, light->getLightData(&size, nullptr));
    EXPECT_EQ(kDirectionalLightType, light->getLightType());

    // The direction has length 5 and becomes 0.6, 0, -0.8. The colour is packed as alpha, red,
    // green, blue from the high byte down, and is stored as red, green, blue, alpha divided by
    // 255.
    const LightRecord record{{3.0f, 0.0f, -4.0f}, 0x80FF4020u};
    ASSERT_EQ(S_OK, light->setLight(kDirectionalLightType, &record));
    EXPECT_EQ(NodeChangeFlags::ChangeLight, delivered(light.get()));
    ASSERT_EQ(S_OK, light->getLightData(&size, &data));
    // Eight floats of 4 bytes: three for the direction, a zero to fill the fourth place, and four
    // for the colour.
    EXPECT_EQ(32u, size);
    const float expected[8] = {0.6f, 0.0f, -0.8f, 0.0f, 1.0f, 64.0f / 255, 32.0f / 255, 128.0f / 255};
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(expected[i], data[i]) << i;
}

TEST_F(LightNodeTest, DegenerateDirectionsAndOtherTypes)
{
    Holder<IDirectionalLightNode> light;
    ASSERT_EQ(S_OK, createLightNode(light.put()));
    // An unnamed light returns a null name, not an empty string, so callers must check before
    // reading it.
    EXPECT_EQ(nullptr, queryNode<ISceneNode>(light.get())->getName());
    EXPECT_EQ(E_POINTER, createLightNode(nullptr));
    EXPECT_EQ(E_POINTER, createNamedLightNode(u"x", nullptr));
    add(light.get());

    std::uint64_t size = 0;
    const float* data = nullptr;
    // A zero direction has no length to divide by; it must stay zero instead of turning into NaN,
    // and the call still succeeds.
    const LightRecord zero{{0.0f, 0.0f, 0.0f}, 0xFF000000u};
    ASSERT_EQ(S_OK, light->setLight(kDirectionalLightType, &zero));
    ASSERT_EQ(S_OK, light->getLightData(&size, &data));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(0.0f, data[i]) << i;
    EXPECT_EQ(1.0f, data[7]);

    const float inf = std::numeric_limits<float>::infinity();
    const LightRecord infinite{{inf, 1.0f, 0.0f}, 0xFFFFFFFFu};
    ASSERT_EQ(S_OK, light->setLight(kDirectionalLightType, &infinite));
    // Dividing by an infinite length would turn only x into NaN, since 1 / infinity is 0. NaN in
    // all four places shows that the whole vector is replaced.
    ASSERT_EQ(S_OK, light->getLightData(&size, &data));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(std::isnan(data[i])) << i;
    // A huge but finite vector whose squared length overflows is infinite
    // too.
    const LightRecord huge{{1e30f, 0.0f, 0.0f}, 0xFFFFFFFFu};
    // 1e30 squared is 1e60, far above the largest float of about 3.4e38.
    ASSERT_EQ(S_OK, light->setLight(kDirectionalLightType, &huge));
    ASSERT_EQ(S_OK, light->getLightData(&size, &data));
    EXPECT_TRUE(std::isnan(data[0]));

    const LightRecord unit{{0.0f, 1.0f, 0.0f}, 0xFF00FF00u};
    // Puts known data in place and takes its delivery off the list. Index 1 (y) and index 5
    // (green) are both 1 here and would be 0 if the refused record got through.
    ASSERT_EQ(S_OK, light->setLight(kDirectionalLightType, &unit));
    (void)delivered(light.get());
    // Another type is stored but not built: the old data stays, nothing
    // is delivered.
    EXPECT_EQ(E_NOTIMPL, light->setLight(1, &zero));
    // The type changes even though the call fails, so from here the reported type no longer
    // matches the data, which still describes the directional light.
    EXPECT_EQ(1u, light->getLightType());
    ASSERT_EQ(S_OK, light->getLightData(&size, &data));
    EXPECT_EQ(1.0f, data[1]);
    EXPECT_EQ(1.0f, data[5]);
    EXPECT_EQ(0u, delivered(light.get()));
    EXPECT_EQ(E_INVALIDARG, light->setLight(kDirectionalLightType, nullptr));
}

} // namespace
} // namespace vm
