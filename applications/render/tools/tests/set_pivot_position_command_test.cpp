#include "applications/core/tasks/task_executor.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/pivot_node.h"
#include "applications/render/scene/view_camera_node.h"
#include "applications/render/tools/pivot_node_source.h"
#include "applications/render/tools/set_pivot_position_command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vm {
namespace {

// The pivot object's source list, newest last.
class TestSources final : public ComObject<TestSources, IPivotSourceList> {
public:
    std::uint32_t getSourceCount() override { return static_cast<std::uint32_t>(sources.size()); }
    HRESULT getSource(std::uint32_t index, IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (index >= sources.size())
            return E_INVALIDARG;
        return sources[index].copyTo(out);
    }
    HRESULT addSource(IUnknown* source) override
    {
        sources.emplace_back(source);
        return S_OK;
    }
    HRESULT removeSource(IUnknown* source) override
    {
        for (auto it = sources.begin(); it != sources.end(); ++it) {
            if (it->get() == source) {
                sources.erase(it);
                return S_OK;
            }
        }
        return E_FAIL;
    }
    std::vector<Holder<IUnknown>> sources;
};

// A scene with the group "reconstruction" under a rotated, scaled and
// moved parent transform.
struct PivotScene {
    PivotScene()
    {
        EXPECT_EQ(createRenderScene(scene.put()), S_OK);
        Holder<ISceneGroup> root;
        EXPECT_EQ(scene->getRoot(root.put()), S_OK);
        EXPECT_EQ(createGroupNode(group.put(), u"reconstruction"), S_OK);
        Holder<ISceneNode> node;
        EXPECT_EQ(group.queryTo(node), S_OK);
        // A quarter turn about z, scale 2, moved to (10, -4, 3).
        const float transform[16] = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 10, -4, 3, 1};
        EXPECT_EQ(node->setLocalTransform(transform), S_OK);
        Holder<ISceneNode> groupNode;
        EXPECT_EQ(group.queryTo(groupNode), S_OK);
        EXPECT_EQ(root->addChild(groupNode.get()), S_OK);
        EXPECT_EQ((createObject<TestSources, TestSources>(sources.put())), S_OK);
    }
    ~PivotScene() { (void)scene->shutdown(); }

    Holder<ISceneNode> pivot()
    {
        Holder<ISceneNode> node;
        if (FAILED(scene->findNodeByPath(u"reconstruction\\Pivot", node.put())))
            return {};
        return node;
    }

    HRESULT place(const float position[4], Holder<IUndoableCommand>& command)
    {
        const PivotCommandScene where{scene.get(), sources.get()};
        VM_RETURN_IF_FAILED(createSetPivotPositionCommand(command.put(), where, position, u"reconstruction", nullptr));
        return command->Execute();
    }

    Holder<IRenderScene> scene;
    Holder<ISceneGroup> group;
    Holder<TestSources> sources;
};

void expectWorldAt(ISceneNode* node, const float position[3])
{
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->updateWorldTransform(), S_OK);
    const float* world = node->getWorldTransform();
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(world[12 + i], position[i], 1e-5f) << i;
    EXPECT_NEAR(world[15], 1.0f, 1e-6f);
}

TEST(SetPivotPositionCommandTest, TheFirstPlacementCreatesTheNodeAndSourceAndUndoTakesBothAway)
{
    PivotScene scene;
    const float position[4] = {1.5f, 2.0f, -3.0f, 1.0f};
    Holder<IUndoableCommand> command;
    ASSERT_EQ(scene.place(position, command), S_OK);

    // The parent is rotated and scaled: the world position is still the one asked.
    Holder<ISceneNode> pivot = scene.pivot();
    expectWorldAt(pivot.get(), position);
    EXPECT_NE(borrowInterface<IPivotNode>(pivot.get()), nullptr);
    ASSERT_EQ(scene.sources->sources.size(), 1u);
    auto* source = borrowInterface<IPivotNodeSource>(scene.sources->sources[0].get());
    ASSERT_NE(source, nullptr);
    Holder<ISceneNode> sourceNode;
    ASSERT_EQ(source->getNode(sourceNode.put()), S_OK);
    EXPECT_EQ(sourceNode.get(), pivot.get());

    ASSERT_EQ(command->Undo(), S_OK);
    EXPECT_FALSE(scene.pivot());
    EXPECT_TRUE(scene.sources->sources.empty());

    ASSERT_EQ(command->Redo(), S_OK);
    Holder<ISceneNode> again = scene.pivot();
    EXPECT_EQ(again.get(), pivot.get());
    expectWorldAt(again.get(), position);
    EXPECT_EQ(scene.sources->sources.size(), 1u);

    Holder<IString> name;
    ASSERT_EQ(command->GetName(name.put()), S_OK);
    const char16_t* text = nullptr;
    std::uint64_t size = 0;
    ASSERT_EQ(name->GetBuffer(&text, &size), S_OK);
    EXPECT_EQ(std::u16string(text), u"SetPivotPosition");
}

TEST(SetPivotPositionCommandTest, ASecondPlacementReusesNodeAndSourceAndUndoRestoresTheWholeMatrix)
{
    PivotScene scene;
    const float first[4] = {0.0f, 1.0f, 2.0f, 1.0f};
    Holder<IUndoableCommand> placeFirst;
    ASSERT_EQ(scene.place(first, placeFirst), S_OK);
    Holder<ISceneNode> pivot = scene.pivot();
    // Something else gave the pivot a transform of its own meanwhile.
    const float odd[16] = {0.5f, 0.25f, 0, 0, 0, 3, 0, 0, 0.125f, 0, 1, 0, 7, 8, 9, 1};
    ASSERT_EQ(pivot->setLocalTransform(odd), S_OK);

    const float second[4] = {-5.0f, 4.0f, 0.25f, 1.0f};
    Holder<IUndoableCommand> placeSecond;
    ASSERT_EQ(scene.place(second, placeSecond), S_OK);
    EXPECT_EQ(scene.pivot().get(), pivot.get());
    expectWorldAt(pivot.get(), second);
    EXPECT_EQ(scene.sources->sources.size(), 1u);

    ASSERT_EQ(placeSecond->Undo(), S_OK);
    EXPECT_EQ(scene.pivot().get(), pivot.get());
    EXPECT_EQ(std::memcmp(pivot->getLocalTransform(), odd, sizeof odd), 0);
    // The source belongs to the first placement and stays.
    EXPECT_EQ(scene.sources->sources.size(), 1u);
}

TEST(SetPivotPositionCommandTest, AMissingParentChangesNothing)
{
    PivotScene scene;
    const float position[4] = {1, 2, 3, 1};
    Holder<IUndoableCommand> command;
    const PivotCommandScene where{scene.scene.get(), scene.sources.get()};
    ASSERT_EQ(createSetPivotPositionCommand(command.put(), where, position, u"elsewhere", nullptr), S_OK);
    EXPECT_TRUE(FAILED(command->Execute()));
    EXPECT_FALSE(scene.pivot());
    EXPECT_TRUE(scene.sources->sources.empty());
    EXPECT_EQ(command->Undo(), S_FALSE);
    EXPECT_EQ(command->Redo(), S_FALSE);

    EXPECT_EQ(createSetPivotPositionCommand(nullptr, where, position, u"x", nullptr), E_POINTER);
    EXPECT_EQ(createSetPivotPositionCommand(command.put(), {}, position, u"x", nullptr), E_INVALIDARG);
    EXPECT_EQ(createSetPivotPositionCommand(command.put(), where, nullptr, u"x", nullptr), E_INVALIDARG);
}

TEST(SetPivotPositionCommandTest, APivotObjectWithoutSourcesStillGetsThePivotNode)
{
    PivotScene scene;
    const float position[4] = {1, 2, 3, 1};
    Holder<IUndoableCommand> command;
    ASSERT_EQ(createSetPivotPositionCommand(command.put(), {scene.scene.get(), nullptr}, position, u"reconstruction",
                                            nullptr),
              S_OK);
    ASSERT_EQ(command->Execute(), S_OK);
    expectWorldAt(scene.pivot().get(), position);
    ASSERT_EQ(command->Undo(), S_OK);
    EXPECT_FALSE(scene.pivot());
}

TEST(SetPivotPositionCommandTest, ThePlacementSubmitsOneUndoableStep)
{
    PivotScene scene;
    Holder<ITaskExecutor> executor;
    ASSERT_EQ(createTaskExecutor(executor.put()), S_OK);
    Holder<IPivotPlacement> placement;
    ASSERT_EQ(createPivotPlacement(placement.put(), executor.get(), {scene.scene.get(), scene.sources.get()}), S_OK);
    const float point[4] = {4, 5, 6, 1};
    ASSERT_EQ(placement->placePivot(point, u"reconstruction", nullptr), S_OK);
    ASSERT_EQ(executor->RunPending(), S_OK);
    expectWorldAt(scene.pivot().get(), point);
    ASSERT_EQ(executor->Undo(), S_OK);
    EXPECT_FALSE(scene.pivot());
    EXPECT_EQ(createPivotPlacement(placement.put(), nullptr, {scene.scene.get(), nullptr}), E_INVALIDARG);
}

// A pivot node at a rotated world pose, seen by a view camera.
struct SourceFixture {
    SourceFixture()
    {
        Holder<IPivotNode> pivot;
        EXPECT_EQ(createPivotNode(pivot.put()), S_OK);
        EXPECT_EQ(pivot.queryTo(node), S_OK);
        EXPECT_EQ(node->setLocalTransform(nodePose), S_OK);
        EXPECT_EQ(createPivotNodeSource(source.put(), node.get()), S_OK);
        EXPECT_EQ(createViewCamera(camera.put()), S_OK);
        Holder<ISceneNode> cameraNode;
        EXPECT_EQ(camera.queryTo(cameraNode), S_OK);
        EXPECT_EQ(cameraNode->setLocalTransform(cameraPose), S_OK);
    }
    const float nodePose[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};
    const float cameraPose[16] = {1, 0, 0, 0, 0, 0.8f, -0.6f, 0, 0, 0.6f, 0.8f, 0, -9, 0, 0, 1};
    Holder<ISceneNode> node;
    Holder<IPivotNodeSource> source;
    Holder<IViewCamera> camera;
};

TEST(PivotNodeSourceTest, FramesByKindAlwaysAtThePivot)
{
    SourceFixture f;
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    struct Case {
        std::uint32_t kind;
        const float* axes;
    };
    const Case cases[] = {{0, identity}, {1, identity}, {2, f.nodePose}, {3, f.cameraPose}};
    for (const Case& c : cases) {
        float frame[16] = {};
        ASSERT_EQ(f.source->computeFrame(nullptr, SelectionFrameType::PivotBit | c.kind, f.camera.get(), frame), S_OK)
            << c.kind;
        EXPECT_EQ(std::memcmp(frame, c.axes, 12 * sizeof(float)), 0) << c.kind;
        EXPECT_EQ(std::memcmp(frame + 12, f.nodePose + 12, 4 * sizeof(float)), 0) << c.kind;
    }
    // The facing frame looks along the pick plane's normal (up, for a camera
    // that looks down) and keeps the pivot as origin.
    float facing[16] = {};
    ASSERT_EQ(f.source->computeFrame(nullptr, SelectionFrameType::PivotBit | 4, f.camera.get(), facing), S_OK);
    EXPECT_EQ(std::memcmp(facing + 12, f.nodePose + 12, 4 * sizeof(float)), 0);
    EXPECT_EQ(facing[8], 0.0f);
    EXPECT_EQ(facing[9], 0.0f);
    EXPECT_EQ(facing[10], 1.0f);
    EXPECT_NEAR(facing[0] * facing[8] + facing[1] * facing[9] + facing[2] * facing[10], 0.0f, 1e-6f);

    // Another kind leaves the output alone; no pivot bit, no answer.
    float untouched[16];
    std::memset(untouched, 0x7F, sizeof untouched);
    const std::vector<unsigned char> before(reinterpret_cast<unsigned char*>(untouched),
                                            reinterpret_cast<unsigned char*>(untouched) + sizeof untouched);
    EXPECT_EQ(f.source->computeFrame(nullptr, SelectionFrameType::PivotBit | 9, f.camera.get(), untouched), S_OK);
    EXPECT_EQ(std::memcmp(untouched, before.data(), sizeof untouched), 0);
    EXPECT_EQ(f.source->computeFrame(nullptr, 2, f.camera.get(), untouched), E_NOTIMPL);
    EXPECT_EQ(f.source->computeFrame(nullptr, SelectionFrameType::PivotBit | 3, nullptr, untouched), E_INVALIDARG);
}

TEST(PivotNodeSourceTest, TheBoxIsEmptyAtThePivotAndTheNodeIsHandedOut)
{
    SourceFixture f;
    SelectionBounds bounds;
    std::memset(&bounds, 0x7F, sizeof bounds);
    ASSERT_EQ(f.source->computeBounds(nullptr, SelectionFrameType::PivotWorldAxes, nullptr, &bounds), S_OK);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bounds.min[i], 0.0f);
        EXPECT_EQ(bounds.max[i], 0.0f);
    }
    EXPECT_EQ(bounds.frame[12], 3.0f);
    EXPECT_EQ(bounds.frame[13], 4.0f);
    EXPECT_EQ(bounds.frame[14], 5.0f);
    EXPECT_EQ(f.source->computeBounds(nullptr, 0, nullptr, &bounds), E_NOTIMPL);

    // The same answers through the pivot object's interfaces.
    auto* frames = borrowInterface<ISelectionFrameSource>(f.source.get());
    ASSERT_NE(frames, nullptr);
    float frame[16];
    ASSERT_EQ(frames->computeSelectionFrame(SelectionFrameType::PivotWorldAxes, nullptr, frame), S_OK);
    EXPECT_EQ(frame[0], 1.0f);
    EXPECT_EQ(frame[12], 3.0f);
    EXPECT_NE(borrowInterface<ISelectionBoundsSource>(f.source.get()), nullptr);

    Holder<ISceneNode> node;
    ASSERT_EQ(f.source->getNode(node.put()), S_OK);
    EXPECT_EQ(node.get(), f.node.get());
    EXPECT_EQ(f.source->getNode(nullptr), E_POINTER);
    EXPECT_EQ(createPivotNodeSource(f.source.put(), nullptr), E_INVALIDARG);
}

} // namespace
} // namespace vm
