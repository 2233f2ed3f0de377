/*
 * Checks how keys in the scene view move between cameras. A key press goes through the followed
 * camera, or else the single selected one, to a step function, and the result either starts a
 * flight or is written into a linked cursor; Insert and Delete change the selection instead. The
 * fake host uses the real step function on a small fixed list and records the writes, while the
 * follow object records each key it is asked to fly to. The step function is also tested alone, as
 * is the application's host with empty services.
 */
#include "applications/core/selection/selection_combine.h"
#include "applications/render/scene/scene_node.h"
#include "applications/ui/scene_view_keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vm {
namespace {

// Six inputs; the component has cameras of inputs 4, 0, 2 and 5 in that
// index order (1 and 3 are not registered).
class FakeKeyHost final : public SceneCameraKeyHost {
public:
    std::int32_t singleSelectedCamera() override { return selected; }
    std::int32_t stepImageIndex(std::int32_t key, std::int32_t step, bool cameraOrder, bool registeredOnly) override
    {
        // The flags are kept so that a test can see which walk the key handler asked for, apart
        // from where it ended.
        lastCameraOrder = cameraOrder;
        lastRegisteredOnly = registeredOnly;
        return stepInputByCameraIndex(key, step, inputs, cameraInputs, cameraOrder, registeredOnly);
    }
    std::uint32_t inputCount() override { return inputs; }
    std::int32_t linkedCursor() override { return cursor; }
    HRESULT putCameraIntoCursor(std::uint32_t key, std::uint32_t slot) override
    {
        cursorWrites.push_back({key, slot});
        return S_OK;
    }
    HRESULT changeCameraSelection(std::uint32_t key, std::uint32_t mode) override
    {
        selectionChanges.push_back({key, mode});
        return S_OK;
    }

    // Used for both logs: the value is the slot in a cursor write and the mode in a selection
    // change. The defaulted comparison lets whole vectors be compared.
    struct Pair {
        std::uint32_t key;
        std::uint32_t value;
        bool operator==(const Pair&) const = default;
    };
    std::int32_t selected = -1;
    std::uint32_t inputs = 6;
    std::vector<std::uint32_t> cameraInputs = {4, 0, 2, 5};
    std::int32_t cursor = -1;
    bool lastCameraOrder = false;
    bool lastRegisteredOnly = false;
    std::vector<Pair> cursorWrites;
    std::vector<Pair> selectionChanges;
};

class SceneViewKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(createViewCamera(camera_.put()), S_OK);
        follow_.setCamera(camera_.get());
    }

    ManualTimerHost timers_;
    Holder<IViewCamera> camera_;
    std::vector<std::int32_t> flights_;
    // Declared after the timers and the flight log because it uses both: members are built in
    // order and destroyed in reverse. The callback succeeds for any key and returns an identity
    // pose with the key as its x position.
    SceneCameraFollow follow_{&timers_, [this](std::int32_t key, SceneFlightTarget& out) {
                                  flights_.push_back(key);
                                  const float pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, float(key), 0, 0, 1};
                                  std::memcpy(out.matrix, pose, sizeof pose);
                                  out.focal = 1.0f;
                                  return S_OK;
                              }};
    FakeKeyHost host_;
};

TEST_F(SceneViewKeysTest, EnterFliesToTheFollowedCameraElseTheSelectedOneElseNowhere)
{
    // The transform is copied because the getter returns a pointer; comparing through that pointer
    // later would compare the matrix with itself.
    float before[16];
    std::memcpy(before, borrowInterface<ISceneNode>(camera_.get())->getLocalTransform(), sizeof before);
    EXPECT_TRUE(onSceneCameraKey(follow_, host_, SceneCameraKey::Return, false)) << "consumed all the same";
    EXPECT_TRUE(flights_.empty());
    EXPECT_EQ(timers_.activeTimers(), 0u);
    EXPECT_EQ(std::memcmp(before, borrowInterface<ISceneNode>(camera_.get())->getLocalTransform(), sizeof before), 0);
    EXPECT_EQ(follow_.followedCamera(), -1);

    host_.selected = 2;
    EXPECT_EQ(flyToSceneCamera(follow_, host_), S_OK);
    host_.selected = 4;
    // The first flight made camera 2 the followed one, so the selection of 4 is ignored and 2 is
    // flown to again.
    EXPECT_EQ(flyToSceneCamera(follow_, host_), S_OK) << "the followed camera wins";
    EXPECT_EQ(flights_, (std::vector<std::int32_t>{2, 2}));
}

TEST(SceneCameraStepTest, StepsStayInTheListAndSkipInputsWithoutACamera)
{
    const std::vector<std::uint32_t> cameras = {4, 0, 2, 5};
    struct Case {
        std::int32_t key;
        std::int32_t step;
        bool cameraOrder;
        bool registeredOnly;
        std::int32_t expected;
    };
    // A step too far stops at the end of the walk instead of wrapping. An unregistered key has no
    // place in camera order and stays, but in input order it starts from its gap: 3 by 2 goes over
    // 4 to 5.
    const Case cases[] = {
        // By camera index: 4, 0, 2, 5.
        {0, 1, true, true, 2},
        {4, -1, true, true, 4},
        {5, 1, true, true, 5},
        {4, 20, true, true, 5},
        {0, -20, true, true, 4},
        {3, 1, true, true, 3}, // not a camera: stays
        // By input key, registered only: 0, 2, 4, 5.
        {0, 1, false, true, 2},
        {2, 1, false, true, 4},
        {0, -1, false, true, 0},
        {5, 1, false, true, 5},
        {0, 20, false, true, 5},
        {5, -20, false, true, 0},
        {1, 1, false, true, 2}, // between 0 and 2
        {1, -1, false, true, 0},
        {3, 2, false, true, 5},
        // Every input.
        {2, 1, false, false, 3},
        {5, 1, false, false, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stepInputByCameraIndex(c.key, c.step, 6, cameras, c.cameraOrder, c.registeredOnly), c.expected)
            << c.key << " by " << c.step << (c.cameraOrder ? " in camera order" : " in input order");

    // Cameras of inputs past the list do not count; an empty walk stays.
    EXPECT_EQ(stepInputByCameraIndex(1, 1, 2, {7, 1}, true, true), 1);
    EXPECT_EQ(stepInputByCameraIndex(1, -1, 2, {7, 1}, false, true), 1);
    // With no inputs the function returns the key it was given, whatever the cameras are.
    EXPECT_EQ(stepInputByCameraIndex(3, 1, 0, cameras, false, false), 3);
}

TEST_F(SceneViewKeysTest, ArrowsAndPagesFlyWithoutACursorAndFillTheCursorWithOne)
{
    EXPECT_TRUE(onSceneCameraKey(follow_, host_, SceneCameraKey::Right, false));
    EXPECT_TRUE(flights_.empty()) << "nothing to step from";

    // The selected camera 0 is the starting point just for the first step; after that flight the
    // followed camera takes over. In camera order 4, 0, 2, 5 one step right gives 2, and a page
    // down is held at 5.
    host_.selected = 0;
    EXPECT_TRUE(onSceneCameraKey(follow_, host_, SceneCameraKey::Right, false));
    EXPECT_TRUE(host_.lastCameraOrder);
    EXPECT_TRUE(host_.lastRegisteredOnly);
    EXPECT_EQ(follow_.followedCamera(), 2);
    EXPECT_TRUE(onSceneCameraKey(follow_, host_, SceneCameraKey::PageDown, false));
    EXPECT_EQ(follow_.followedCamera(), 5);
    EXPECT_TRUE(onSceneCameraKey(follow_, host_, SceneCameraKey::Left, true));
    EXPECT_FALSE(host_.lastCameraOrder) << "Shift walks in input order";
    EXPECT_EQ(follow_.followedCamera(), 4);
    EXPECT_TRUE(onSceneCameraKey(follow_, host_, SceneCameraKey::PageUp, true));
    EXPECT_EQ(flights_, (std::vector<std::int32_t>{2, 5, 4, 0}));

    // With a linked cursor the camera goes into its slot; an unchanged key
    // does nothing.
    host_.cursor = 2;
    // From the followed camera 0 a step in input order gives 2, which goes into slot 2. The write
    // does not move the followed camera, so the page up still starts at 0, stays there and writes
    // nothing.
    EXPECT_TRUE(onSceneCameraKey(follow_, host_, SceneCameraKey::Right, true));
    EXPECT_TRUE(onSceneCameraKey(follow_, host_, SceneCameraKey::PageUp, true));
    EXPECT_EQ(host_.cursorWrites, (std::vector<FakeKeyHost::Pair>{{2, 2}}));
    EXPECT_EQ(flights_.size(), 4u);
}

TEST_F(SceneViewKeysTest, InsertAndDeleteChangeTheSelectionByTheFollowedCamera)
{
    // The key is consumed although there is nothing to add, so the return value tells whether the
    // key is known and not whether it had an effect.
    EXPECT_TRUE(onSceneCameraKey(follow_, host_, SceneCameraKey::Insert, false));
    host_.selected = 5;
    EXPECT_TRUE(onSceneCameraKey(follow_, host_, SceneCameraKey::Delete, false));
    EXPECT_TRUE(host_.selectionChanges.empty()) << "only the followed camera counts";

    ASSERT_EQ(follow_.flyTo(5), S_OK);
    EXPECT_TRUE(onSceneCameraKey(follow_, host_, SceneCameraKey::Insert, false));
    EXPECT_TRUE(onSceneCameraKey(follow_, host_, SceneCameraKey::Delete, false));
    // Five inputs leave the keys 0 to 4, so the followed camera 5 is now out of range and this
    // Insert must not add a third entry.
    host_.inputs = 5;
    EXPECT_TRUE(onSceneCameraKey(follow_, host_, SceneCameraKey::Insert, false));
    EXPECT_EQ(host_.selectionChanges, (std::vector<FakeKeyHost::Pair>{{5, kSelectUnion}, {5, kSelectDifference}}));

    EXPECT_FALSE(onSceneCameraKey(follow_, host_, 'A', false));
}

TEST(AppSceneCameraKeyHostTest, WithoutTheApplicationThereIsNothingToStepOrSelect)
{
    // Default services and a null cursor callback must both be accepted; each query then answers
    // with its "none" value.
    AppSceneCameraKeyHost host(AppServices{}, nullptr);
    EXPECT_EQ(host.singleSelectedCamera(), -1);
    EXPECT_EQ(host.inputCount(), 0u);
    EXPECT_EQ(host.linkedCursor(), -1);
    // With no inputs there is no image to step to.
    EXPECT_EQ(host.stepImageIndex(3, 1, true, true), -1);
    AppSceneCameraKeyHost linked(AppServices{}, [] { return 2; });
    EXPECT_EQ(linked.linkedCursor(), 2);
}

} // namespace
} // namespace vm
