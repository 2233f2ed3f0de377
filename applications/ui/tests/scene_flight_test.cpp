/*
 * Checks how the scene view's camera flies to a target and when the view stops following that
 * camera. The fixture joins a view camera, a manually stepped timer host and a lookup over a map,
 * so a flight moves only as a test steps the clock, and counters record lookups and invalidations.
 * A flight starts with flyTo, flyToPose, showCursorObject or a drop, writes the camera at each
 * tick and ends after twelve. An outside write frees the view. The last two tests cover targets: a
 * camera record placed by a group transform, then found in the current component.
 */
#include "applications/app/context/app_services.h"
#include "applications/app/context/context_interfaces.h"
#include "applications/app/context/member_interfaces.h"
#include "applications/app/context/scene_paths.h"
#include "applications/core/selection/id_set.h"
#include "applications/document/component/component.h"
#include "applications/document/component/input_record_table.h"
#include "applications/imaging/lens/camera_record.h"
#include "applications/render/scene/scene_node.h"
#include "applications/ui/client_window.h"
#include "applications/ui/scene_flight.h"
#include "applications/ui/scene_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace vm {
namespace {

// A camera at (1, 2, 3) looking along world x, with world z up: rows x
// axis, y axis, viewing axis, centre.
const float kTargetPose[16] = {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 2, 3, 1};
// Same layout as kTargetPose, with the axes along the world axes and the centre at (7, 7, 7). No
// centre coordinate equals one of kTargetPose's, so the two poses cannot be confused in a check.
const float kUserPose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 7, 7, 1};
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Holds one camera and one good target under key 5. Tests add more targets under other keys before
// flying to them, since the lookup reads the map at the moment it is called.
class SceneFlightTest : public ::testing::Test {
protected:
    // The pose and focal are written before follow_ is given the camera, so these writes cannot be
    // taken for a user move. One test calls this again inside a loop to give each case a new
    // camera and follower.
    void SetUp() override
    {
        ASSERT_EQ(createViewCamera(camera_.put()), S_OK);
        node_ = borrowInterface<ISceneNode>(camera_.get());
        ASSERT_NE(node_, nullptr);
        float start[16];
        defaultSceneCamera(start);
        ASSERT_EQ(node_->setLocalTransform(start), S_OK);
        ASSERT_EQ(camera_->setFocal(1.0f), S_OK);
        SceneFlightTarget target{};
        std::memcpy(target.matrix, kTargetPose, sizeof target.matrix);
        target.focal = 2.0f;
        targets_[5] = target;
        // The lambda reaches the fixture through this, so the follower must not outlive it. It
        // counts before it searches, so failed lookups are counted too, and an unknown key leaves
        // out untouched.
        follow_ = std::make_unique<SceneCameraFollow>(&timers_, [this](std::int32_t key, SceneFlightTarget& out) {
            ++lookups_;
            const auto found = targets_.find(key);
            if (found == targets_.end())
                return E_INVALIDARG;
            out = found->second;
            return S_OK;
        });
        follow_->setCamera(camera_.get());
        follow_->setInvalidate([this] { ++invalidations_; });
    }

    // Steps the host's clock by one timer period.
    void tick() { timers_.advance(kSceneFlightPeriodMs); }
    // Compares the bits of all 16 floats, so even a rounding difference fails, while a NaN matches
    // the same NaN bits, which == would refuse.
    bool poseIs(const float expected[16]) const
    {
        return std::memcmp(node_->getLocalTransform(), expected, 16 * sizeof(float)) == 0;
    }

    // Declared before follow_, as are camera_ and targets_, so the follower is destroyed first,
    // while the host, the camera and the map it uses still exist.
    ManualTimerHost timers_;
    Holder<IViewCamera> camera_;
    // Borrowed from camera_ without a reference of its own, so it has to be fetched again whenever
    // camera_ is replaced, as SetUp does.
    ISceneNode* node_ = nullptr;
    std::map<std::int32_t, SceneFlightTarget> targets_;
    std::unique_ptr<SceneCameraFollow> follow_;
    int lookups_ = 0;
    int invalidations_ = 0;
};

TEST_F(SceneFlightTest, TheFlightEasesInTwelveTicksAndEndsExactlyOnTheTarget)
{
    ASSERT_EQ(follow_->flyTo(5), S_OK);
    EXPECT_EQ(follow_->followedCamera(), 5);
    EXPECT_EQ(timers_.activeTimers(), 1u);
    // The focal goes from 1 to 2, so it reads 1 + t.
    const double expected[12] = {0.1,      0.3,       0.46,       0.588,       0.6904,       0.77232,
                                 0.837856, 0.8902848, 0.93222784, 0.965782272, 0.9926258176, 1.0};
    // The first step is 0.1, the second 0.2, and each later one is 0.8 of the step before: 0.3 +
    // 0.16 = 0.46, then 0.46 + 0.128 = 0.588. The twelfth tick takes all that is left, 1 -
    // 0.9926258176, because steps that only shrink would stop short of the target.
    for (int i = 0; i < 12; ++i) {
        // Asserted before the tick, so the flight must still be running when the twelfth tick
        // arrives; one that ended early fails here.
        ASSERT_TRUE(follow_->isFlying()) << "tick " << i;
        tick();
        EXPECT_NEAR(camera_->getFocal() - 1.0f, expected[i], 1e-6) << "tick " << i;
        // Every intermediate pose keeps unit, orthogonal axes.
        const float* m = node_->getLocalTransform();
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(m[4 * r] * m[4 * r] + m[4 * r + 1] * m[4 * r + 1] + m[4 * r + 2] * m[4 * r + 2], 1.0, 1e-5);
        EXPECT_NEAR(m[0] * m[4] + m[1] * m[5] + m[2] * m[6], 0.0, 1e-5);
    }
    EXPECT_FALSE(follow_->isFlying());
    EXPECT_EQ(timers_.activeTimers(), 0u);
    EXPECT_EQ(invalidations_, 12);

    const float* m = node_->getLocalTransform();
    // Focal and position must arrive exactly, while the axes may be off by 1e-6, so the last tick
    // may recompute the rotation but has to hand over the position unchanged.
    EXPECT_EQ(camera_->getFocal(), 2.0f);
    EXPECT_EQ(std::memcmp(m + 12, kTargetPose + 12, 4 * sizeof(float)), 0) << "the position is the target's bits";
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(m[i], kTargetPose[i], 1e-6) << i;
    // The flight's own writes kept the view following the camera.
    EXPECT_EQ(follow_->followedCamera(), 5);
    // A thirteenth tick must find no timer to fire, so the invalidation count stays at 12.
    tick();
    EXPECT_EQ(invalidations_, 12);
}

TEST_F(SceneFlightTest, APoseFlightEndsOnThePoseKeepsTheFocalAndFollowsNoCamera)
{
    // From following camera 5 to a pose: the view is free from then on.
    ASSERT_EQ(follow_->flyTo(5), S_OK);
    // This flight leaves the focal at 2, not at its starting value of 1, so the pose flight below
    // would be caught if it reset or eased the focal.
    for (int i = 0; i < 12; ++i)
        tick();
    ASSERT_EQ(follow_->followedCamera(), 5);
    const int lookups = lookups_;
    ASSERT_EQ(follow_->flyToPose(kUserPose), S_OK);
    EXPECT_EQ(follow_->followedCamera(), -1);
    EXPECT_EQ(lookups_, lookups) << "a pose needs no camera lookup";
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(follow_->isFlying()) << "tick " << i;
        tick();
        EXPECT_EQ(camera_->getFocal(), 2.0f) << "the focal stays the camera's";
    }
    EXPECT_FALSE(follow_->isFlying());
    EXPECT_EQ(std::memcmp(node_->getLocalTransform() + 12, kUserPose + 12, 4 * sizeof(float)), 0);
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(node_->getLocalTransform()[i], kUserPose[i], 1e-6) << i;

    float bad[16];
    std::memcpy(bad, kTargetPose, sizeof bad);
    // Entry 14 is the z of the centre. One entry that is not finite refuses the whole pose, and
    // the last check shows that nothing was written before the refusal.
    bad[14] = kNaN;
    EXPECT_EQ(follow_->flyToPose(bad), E_FAIL);
    EXPECT_EQ(follow_->flyToPose(nullptr), E_FAIL);
    EXPECT_FALSE(follow_->isFlying());
    EXPECT_TRUE(poseIs(kUserPose));
}

// The stop has two stages. The listener drops the followed number inside the setter call, but the
// timer runs on until its next tick, which ends the flight without writing the camera.
TEST_F(SceneFlightTest, AUserMoveStopsTheFlightAtTheNextTickAndFreesTheView)
{
    struct Case {
        const char* name;
        bool moveFocal;
    };
    for (const Case c : {Case{"transform", false}, Case{"focal", true}}) {
        SCOPED_TRACE(c.name);
        // Camera, node and follower are replaced here but timers_ is kept, so a timer left over
        // from the first case would show up in the second case's count.
        SetUp();
        ASSERT_EQ(follow_->flyTo(5), S_OK);
        // Two ticks put the camera between start and target, with the focal at 1.3, so staying put
        // can be told from jumping back and from finishing the flight.
        tick();
        tick();
        EXPECT_EQ(follow_->followedCamera(), 5);
        float before[16];
        std::memcpy(before, node_->getLocalTransform(), sizeof before);
        const float focalBefore = camera_->getFocal();
        if (c.moveFocal)
            ASSERT_EQ(camera_->setFocal(0.5f), S_OK);
        else
            ASSERT_EQ(node_->setLocalTransform(kUserPose), S_OK);
        EXPECT_EQ(follow_->followedCamera(), -1) << "the listener frees the view at once";
        tick();
        EXPECT_FALSE(follow_->isFlying());
        EXPECT_EQ(timers_.activeTimers(), 0u);
        EXPECT_TRUE(poseIs(c.moveFocal ? before : kUserPose)) << "the camera stays where the user put it";
        // Each case moves one property and also checks the other: a new focal must leave the
        // mid-flight pose alone, and a new pose must leave the focal at 1.3.
        EXPECT_EQ(camera_->getFocal(), c.moveFocal ? 0.5f : focalBefore);
        tick();
        EXPECT_TRUE(poseIs(c.moveFocal ? before : kUserPose));
    }
}

TEST_F(SceneFlightTest, AMoveAfterTheFlightEndsFollowingAndANewFlightFollowsAgain)
{
    ASSERT_EQ(follow_->flyTo(5), S_OK);
    for (int i = 0; i < 12; ++i)
        tick();
    // The timer is gone by now but the listener is still attached, so it alone can notice the move
    // below and drop camera 5.
    ASSERT_EQ(follow_->followedCamera(), 5);
    ASSERT_EQ(node_->setLocalTransform(kUserPose), S_OK);
    EXPECT_EQ(follow_->followedCamera(), -1);

    // The listener left with the move; the next flight brings a new one.
    ASSERT_EQ(follow_->flyTo(5), S_OK);
    tick();
    EXPECT_EQ(follow_->followedCamera(), 5);
    // This move changes the focal and comes in mid-flight, so the new listener is tested on the
    // other property and the other moment than the first one was.
    ASSERT_EQ(camera_->setFocal(3.0f), S_OK);
    EXPECT_EQ(follow_->followedCamera(), -1);
}

TEST_F(SceneFlightTest, DestructionMidFlightKillsTheTimerAndCutsTheListener)
{
    ASSERT_EQ(follow_->flyTo(5), S_OK);
    tick();
    follow_.reset();
    EXPECT_EQ(timers_.activeTimers(), 0u);
    float before[16];
    std::memcpy(before, node_->getLocalTransform(), sizeof before);
    // Ten periods give a surviving timer ample time to fire into the destroyed follower. The zero
    // result and the unchanged pose show that nothing ran.
    EXPECT_EQ(timers_.advance(10 * kSceneFlightPeriodMs), 0u);
    EXPECT_TRUE(poseIs(before));
    // A move after the view is gone tells nobody.
    EXPECT_EQ(node_->setLocalTransform(kUserPose), S_OK);
}

// A refusal must leave the followed number, timer, pose and focal as they were, so flyTo has to
// check everything before it changes anything. The lookup's own error is passed on, as
// E_INVALIDARG for key 9, while a target that was found but cannot be used gives E_FAIL.
TEST_F(SceneFlightTest, AFlightThatCannotStartChangesNothing)
{
    SceneFlightTarget bad{};
    std::memcpy(bad.matrix, kTargetPose, sizeof bad.matrix);
    bad.focal = 2.0f;
    bad.matrix[13] = kNaN;
    targets_[6] = bad;
    // The position is made finite again so that target 7 has only its focal wrong; otherwise its
    // refusal would say nothing about the focal check.
    bad.matrix[13] = 2.0f;
    bad.focal = std::numeric_limits<float>::infinity();
    targets_[7] = bad;

    float before[16];
    std::memcpy(before, node_->getLocalTransform(), sizeof before);
    EXPECT_EQ(follow_->flyTo(9), E_INVALIDARG) << "no such camera";
    EXPECT_EQ(follow_->flyTo(6), E_FAIL) << "a position that is not finite";
    EXPECT_EQ(follow_->flyTo(7), E_FAIL) << "a focal that is not finite";
    EXPECT_EQ(follow_->followedCamera(), -1);
    EXPECT_FALSE(follow_->isFlying());
    EXPECT_EQ(timers_.activeTimers(), 0u);
    EXPECT_TRUE(poseIs(before));
    EXPECT_EQ(camera_->getFocal(), 1.0f);

    // A running flight goes on to its own target.
    ASSERT_EQ(follow_->flyTo(5), S_OK);
    tick();
    EXPECT_EQ(follow_->flyTo(6), E_FAIL);
    EXPECT_EQ(follow_->followedCamera(), 5);
    // With the tick before the refused call these make twelve. Reaching 2.0 on time shows that the
    // refusal neither restarted nor redirected the easing.
    for (int i = 0; i < 11; ++i)
        tick();
    EXPECT_EQ(camera_->getFocal(), 2.0f);

    // A camera whose own pose is lost is not flown from.
    float lost[16];
    std::memcpy(lost, kUserPose, sizeof lost);
    lost[0] = kNaN;
    // The node accepts the NaN, so flyTo has to check the starting pose itself. Target 5 is good,
    // and easing from a NaN would give NaN at the following ticks.
    ASSERT_EQ(node_->setLocalTransform(lost), S_OK);
    EXPECT_EQ(follow_->flyTo(5), E_FAIL);
    EXPECT_FALSE(follow_->isFlying());

    // These followers share the fixture's timer host, and each one lacks something a flight needs:
    // blind has no lookup, noCamera has no camera, and late begins with neither host nor lookup.
    SceneCameraFollow blind(&timers_, nullptr);
    blind.setCamera(camera_.get());
    EXPECT_EQ(blind.flyTo(5), E_FAIL);
    SceneCameraFollow noCamera(&timers_, [](std::int32_t, SceneFlightTarget&) { return S_OK; });
    EXPECT_EQ(noCamera.flyTo(5), E_FAIL);
    // Puts a finite pose back first; with the NaN still there, late would be refused for its
    // starting pose and not for the missing timer host.
    ASSERT_EQ(node_->setLocalTransform(kUserPose), S_OK);
    SceneCameraFollow late;
    late.setCamera(camera_.get());
    EXPECT_EQ(late.flyTo(5), E_FAIL) << "no timer host yet";
    late.setTimerHost(&timers_);
    late.setLookup([](std::int32_t, SceneFlightTarget& out) {
        std::memcpy(out.matrix, kUserPose, sizeof out.matrix);
        out.focal = 1.0f;
        return S_OK;
    });
    EXPECT_EQ(late.flyTo(5), S_OK);
    // The fixture's own flight has already ended, so the one timer counted here belongs to late.
    EXPECT_EQ(timers_.activeTimers(), 1u);
    late.setTimerHost(nullptr);
    EXPECT_EQ(timers_.activeTimers(), 0u) << "a new host stops the flight on the old one";
}

TEST_F(SceneFlightTest, ARestartedFlightEasesFromWhereTheCameraIs)
{
    SceneFlightTarget other = targets_[5];
    other.focal = 4.0f;
    targets_[8] = other;
    ASSERT_EQ(follow_->flyTo(5), S_OK);
    for (int i = 0; i < 3; ++i)
        tick();
    // Three ticks bring the focal to 1.46. The new flight begins again with the first step of 0.1,
    // so one tick gives 0.9 * 1.46 + 0.1 * 4 = 1.714, where easing from the original focal of 1
    // would give 1.3.
    const float focal = camera_->getFocal();
    ASSERT_EQ(follow_->flyTo(8), S_OK);
    EXPECT_EQ(timers_.activeTimers(), 1u) << "one timer for the flight";
    EXPECT_EQ(follow_->followedCamera(), 8);
    tick();
    EXPECT_NEAR(camera_->getFocal(), 0.9f * focal + 0.1f * 4.0f, 1e-5);
}

// A view context wrapping a camera set.
class IdSetContext final : public ComObject<IdSetContext, IIdSetViewContext> {
public:
    HRESULT init(ICameraSet* set)
    {
        set_.retain(set);
        return S_OK;
    }
    // Clears the out pointer before anything can fail, so a caller finds null and no stale value.
    // On success QueryInterface has added a reference, which the caller must release.
    HRESULT getIdSet(ISelectionSet** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return set_ ? set_->QueryInterface(ISelectionSet::IID_, reinterpret_cast<void**>(out)) : E_FAIL;
    }

private:
    Holder<ICameraSet> set_;
};

// showCursorObject answers S_FALSE whether or not it starts a flight, so its result cannot tell
// the two apart; the tests read followedCamera and the lookup count instead.
TEST_F(SceneFlightTest, ShowingACursorObjectFliesOnlyWhileFollowing)
{
    SceneFlightTarget other = targets_[5];
    other.focal = 4.0f;
    targets_[3] = other;
    Holder<ICameraSet> set;
    ASSERT_EQ(createSingleIdSet(set.put(), 3), S_OK);
    Holder<IIdSetViewContext> context;
    ASSERT_EQ((createObject<IIdSetViewContext, IdSetContext>(context.put(), set.get())), S_OK);

    EXPECT_EQ(follow_->showCursorObject(nullptr), E_INVALIDARG);
    EXPECT_EQ(follow_->showCursorObject(context.get()), S_FALSE);
    EXPECT_FALSE(follow_->isFlying()) << "a free view does not fly";
    // The free view has to decline before it asks for a target, not after.
    EXPECT_EQ(lookups_, 0);

    // Following camera 5 is what lets the same context through: the view now goes to camera 3, the
    // one in the context's set.
    ASSERT_EQ(follow_->flyTo(5), S_OK);
    EXPECT_EQ(follow_->showCursorObject(context.get()), S_FALSE);
    EXPECT_EQ(follow_->followedCamera(), 3);
    Holder<ICameraSet> empty;
    ASSERT_EQ(createCameraSet(empty.put()), S_OK);
    Holder<IIdSetViewContext> emptyContext;
    ASSERT_EQ((createObject<IIdSetViewContext, IdSetContext>(emptyContext.put(), empty.get())), S_OK);
    // An empty set offers no camera to go to, so the view keeps following camera 3.
    EXPECT_EQ(follow_->showCursorObject(emptyContext.get()), S_FALSE);
    EXPECT_EQ(follow_->followedCamera(), 3);
}

// Only the identity of this object matters, since the drop test compares its address with what the
// pane was given. The methods therefore answer zero or E_NOTIMPL.
class SourceContext final : public ComObject<SourceContext, IViewContext> {
public:
    std::uint32_t capabilities() override { return 0; }
    std::uint32_t preferredViewType(std::uint32_t) override { return 0; }
    HRESULT createViewContent(IListContent**) override { return E_NOTIMPL; }
    HRESULT createPanel(IPanelContent**) override { return E_NOTIMPL; }
    HRESULT createAuxiliaryContent(IUnknown**) override { return E_NOTIMPL; }
    HRESULT createMapViewContent(IUnknown**) override { return E_NOTIMPL; }
    HRESULT createSceneContent(IPropertyContent**) override { return E_NOTIMPL; }
    HRESULT createSelection(IObjectSelection**) override { return E_NOTIMPL; }
};

// A drag of the given members from a source view context.
class FakeDrag final : public ComObject<FakeDrag, IDragObject> {
public:
    // The selection is built first, and a failure there returns before a source is created.
    // createObject passes its extra arguments to this method.
    HRESULT init(std::vector<IUnknown*> members)
    {
        VM_RETURN_IF_FAILED(createObjectSelection(selection_.put(), members.size(), members.data()));
        return createObject<IViewContext, SourceContext>(source_.put());
    }
    HRESULT getDraggedViewContext(IViewContext** out) override { return source_.copyTo(out); }
    HRESULT getDraggedSelection(IObjectSelection** out) override { return selection_.copyTo(out); }
    // A borrowed pointer for comparisons, valid while the drag object holds its source.
    IViewContext* source() const { return source_.get(); }

private:
    Holder<IObjectSelection> selection_;
    Holder<IViewContext> source_;
};

// Keeps the last arguments without taking a reference, so shown serves only to compare addresses.
// It stays null until the pane is handed an object.
class RecordingPane final : public ClientPane {
public:
    HRESULT setContextViewSource(IUnknown* object, bool explicitChoice) override
    {
        shown = object;
        chosen = explicitChoice;
        return S_OK;
    }
    std::int32_t followedCursor() const override { return -1; }
    IUnknown* shown = nullptr;
    bool chosen = false;
};

// Queries and the drop share one rule: the drag must hold exactly one member, and that member must
// be a camera set that is not empty.
TEST_F(SceneFlightTest, ADropOfOneCameraSetFliesToItsFirstCameraAndShowsItsSource)
{
    Holder<ICameraSet> cameras;
    ASSERT_EQ(createSingleIdSet(cameras.put(), 5), S_OK);
    Holder<ICameraSet> empty;
    ASSERT_EQ(createCameraSet(empty.put()), S_OK);
    // Uses the same number 5 as the camera set, so only the kind of set can be the reason for the
    // refusal.
    Holder<IControlPointSet> points;
    ASSERT_EQ(createSingleControlPointSet(points.put(), 5), S_OK);
    Holder<FakeDrag> one, two, none, other;
    ASSERT_EQ((createObject<FakeDrag, FakeDrag>(one.put(), std::vector<IUnknown*>{cameras.get()})), S_OK);
    // Holds the same set twice, which shows that members are counted, not distinct cameras.
    ASSERT_EQ((createObject<FakeDrag, FakeDrag>(two.put(), std::vector<IUnknown*>{cameras.get(), cameras.get()})),
              S_OK);
    ASSERT_EQ((createObject<FakeDrag, FakeDrag>(none.put(), std::vector<IUnknown*>{empty.get()})), S_OK);
    ASSERT_EQ((createObject<FakeDrag, FakeDrag>(other.put(), std::vector<IUnknown*>{points.get()})), S_OK);

    RecordingPane pane;
    // These codes only ask whether the drag is welcome. Even the accepted one must not start a
    // flight or reach the pane, which is checked before the real drop.
    for (std::uint32_t code : {kDragMayAccept, kDragEntered, kDragLeft}) {
        EXPECT_EQ(sceneCameraDragQuery(*follow_, &pane, code, one.get()), 1) << code;
        for (FakeDrag* refused : {two.get(), none.get(), other.get()})
            EXPECT_EQ(sceneCameraDragQuery(*follow_, &pane, code, refused), 0) << code;
    }
    EXPECT_EQ(sceneCameraDragQuery(*follow_, &pane, kDragDrop, cameras.get()), 0) << "not a drag object";
    EXPECT_EQ(sceneCameraDragQuery(*follow_, &pane, kDragDrop, two.get()), 0);
    EXPECT_FALSE(follow_->isFlying());
    EXPECT_EQ(pane.shown, nullptr);

    EXPECT_EQ(sceneCameraDragQuery(*follow_, &pane, kDragDrop, one.get()), 1);
    EXPECT_EQ(follow_->followedCamera(), 5);
    EXPECT_TRUE(follow_->isFlying());
    // The pane receives the view context the drag came from, not the drag object or the camera
    // set.
    EXPECT_EQ(pane.shown, one->source());
    EXPECT_TRUE(pane.chosen);
}

TEST(SceneFlightTargetTest, TheTargetIsTheCameraPlacedByTheCamerasGroup)
{
    // World to camera: the camera looks along world x (its z), its x axis
    // world y and its y axis world z; centre (1, 2, 3).
    CameraRecord camera{};
    const double r[9] = {0, 1, 0, 0, 0, 1, 1, 0, 0};
    std::memcpy(camera.rotation.m, r, sizeof r);
    // The record keeps -R * centre, here (-2, -3, -1), so the function under test has to undo the
    // rotation to get back to (1, 2, 3).
    const double centre[3] = {1, 2, 3};
    for (int i = 0; i < 3; ++i)
        (&camera.translation.x)[i] = -(r[3 * i] * centre[0] + r[3 * i + 1] * centre[1] + r[3 * i + 2] * centre[2]);
    camera.intrinsics.focal = 0.85;
    // The group scales by 2 and moves by (10, 0, 0).
    const float group[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 10, 0, 0, 1};

    SceneFlightTarget target{};
    ASSERT_EQ(sceneFlightTargetOf(camera, group, target), S_OK);
    // The centre becomes 2 * (1, 2, 3) + (10, 0, 0) = (12, 4, 6). The axes keep unit length
    // although the group scales by 2, and the focal is not scaled either.
    const float expected[16] = {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 12, 4, 6, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(target.matrix[i], expected[i]) << i;
    EXPECT_EQ(target.focal, 0.85f);

    const float flat[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(sceneFlightTargetOf(camera, flat, target), E_FAIL) << "axes without length";
    // target still holds the matrix of the good call, so entry 12 shows whether a refusal wrote
    // into it.
    camera.translation.x = std::numeric_limits<double>::infinity();
    EXPECT_EQ(sceneFlightTargetOf(camera, group, target), E_FAIL);
    EXPECT_EQ(target.matrix[12], 12.0f) << "a refused target leaves the out alone";
}

// A component list whose current entry wraps one component (or none).
class FakeEntry final : public ComObject<FakeEntry, IComponentEntry> {
public:
    // Starts empty and is filled later by the test, so one entry serves both cases; while it is
    // empty getComponent answers E_FAIL.
    Holder<IComponent> component;
    HRESULT getName(IString**) override { return E_NOTIMPL; }
    HRESULT attachWidgets(IRenderScene*) override { return E_NOTIMPL; }
    HRESULT rebuildResidualContent(IRenderScene*) override { return E_NOTIMPL; }
    HRESULT rebuildControlPointContent(IRenderScene*) override { return E_NOTIMPL; }
    HRESULT rebuildConstraintContent(IRenderScene*) override { return E_NOTIMPL; }
    HRESULT getComponent(IComponent** out) override { return component ? component.copyTo(out) : E_FAIL; }
    HRESULT getModel(std::uint32_t, IComponentItem**) override { return E_NOTIMPL; }
    bool containsObject(IUnknown*) override { return false; }
    std::uint32_t getModelCount() override { return 0; }
    HRESULT getOrthoProjection(std::uint32_t, IComponentItem**) override { return E_NOTIMPL; }
    std::uint32_t getOrthoProjectionCount() override { return 0; }
};

class FakeList final : public ComObject<FakeList, IComponentList> {
public:
    Holder<IComponentEntry> current;
    HRESULT setCurrentComponent(IComponentEntry*) override { return E_NOTIMPL; }
    // Having no current entry is reported as S_OK with a null pointer, so a caller must test the
    // pointer as well as the result.
    HRESULT getCurrentComponent(IComponentEntry** out) override
    {
        *out = nullptr;
        return current ? current.copyTo(out) : S_OK;
    }
    HRESULT getLargestComponent(IComponentEntry**) override { return E_NOTIMPL; }
    HRESULT setActiveItem(IComponentItem*) override { return E_NOTIMPL; }
    HRESULT getActiveItem(IComponentItem**) override { return E_NOTIMPL; }
    HRESULT findModelByName(const char16_t*, IComponentItem**) override { return E_NOTIMPL; }
    HRESULT getActiveItemId(GUID*) override { return E_NOTIMPL; }
    HRESULT getSelectionHolder(ISelectionHolder**) override { return E_NOTIMPL; }
};

// The list, entry, component and scene groups are added one at a time, so each refusal on the way
// is tied to the piece that is still absent.
TEST(SceneFlightTargetTest, TheLookupFindsTheInputsCameraInTheCurrentComponent)
{
    Holder<IRenderScene> scene;
    ASSERT_EQ(createRenderScene(scene.put()), S_OK);
    // Declared after scene, so it is destroyed before the holder lets go of the scene.
    SceneShutdown shutdown(scene.get());
    Holder<FakeList> list;
    ASSERT_EQ((createObject<FakeList, FakeList>(list.put())), S_OK);
    SceneFlightTarget target{};
    EXPECT_EQ(lookUpSceneFlightTarget(nullptr, scene.get(), 0, target), E_INVALIDARG);
    EXPECT_EQ(lookUpSceneFlightTarget(list.get(), nullptr, 0, target), E_INVALIDARG);
    EXPECT_EQ(lookUpSceneFlightTarget(list.get(), scene.get(), -1, target), E_INVALIDARG);
    EXPECT_EQ(lookUpSceneFlightTarget(list.get(), scene.get(), 7, target), E_FAIL) << "no current component";
    Holder<FakeEntry> entry;
    ASSERT_EQ((createObject<FakeEntry, FakeEntry>(entry.put())), S_OK);
    list->current.retain(entry.get());
    EXPECT_EQ(lookUpSceneFlightTarget(list.get(), scene.get(), 7, target), E_FAIL) << "an entry without component";

    // Camera 1 of the component is the one of input 7, at (0, 0, 5).
    Holder<IInputRecordTable> table;
    ASSERT_EQ(createInputRecordTable(table.put()), S_OK);
    ASSERT_EQ(createComponent(GUID_NULL, 0x100, 2, 0, 0, 0, table.get(), entry->component.put()), S_OK);
    for (std::uint32_t i = 0; i < 2; ++i) {
        CameraRecord camera{};
        camera.rotation = Matrix3::identity();
        // With an identity rotation the centre is the negated translation: camera 0 sits at the
        // origin and camera 1 at (0, 0, 5).
        camera.translation = {0, 0, -5.0 * i};
        camera.intrinsics.focal = 1.5;
        // Input numbers differ from camera positions on purpose: input 7 belongs to camera 1, so
        // taking 7 as an index into the two cameras would not find it.
        camera.inputIndex = i == 1 ? 7 : 3;
        ASSERT_EQ(entry->component->setCamera(i, camera), S_OK);
    }
    EXPECT_EQ(lookUpSceneFlightTarget(list.get(), scene.get(), 7, target), E_FAIL) << "no cameras group";
    ASSERT_EQ(addSceneNode(scene.get(), u"", u"reconstruction", SceneNodeKind::Group), S_OK);
    ASSERT_EQ(addSceneNode(scene.get(), u"reconstruction", u"cameras", SceneNodeKind::Group), S_OK);
    const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
    // The shift of 1 along y is set on the parent group, not on the cameras group, so y = 1 in the
    // result proves that parent transforms count.
    ASSERT_EQ(setSceneTransform(scene.get(), u"reconstruction", moved), S_OK);
    EXPECT_EQ(lookUpSceneFlightTarget(list.get(), scene.get(), 8, target), E_INVALIDARG) << "no camera of input 8";
    ASSERT_EQ(lookUpSceneFlightTarget(list.get(), scene.get(), 7, target), S_OK);
    EXPECT_EQ(target.matrix[12], 0.0f);
    EXPECT_EQ(target.matrix[13], 1.0f) << "placed by the group's world transform";
    EXPECT_EQ(target.matrix[14], 5.0f);
    EXPECT_EQ(target.focal, 1.5f);

    // Empty services still give a lookup that can be called; the failure comes as a result code
    // from the call.
    const SceneFlightLookup lookup = makeSceneFlightLookup(AppServices{});
    EXPECT_EQ(lookup(7, target), E_FAIL) << "without the application";
}

} // namespace
} // namespace vm
