/*
 * Tests the way from a bounding box to moved views: eight camera poses are computed around the
 * box, a visitor gives each view one of them, and the resulting moves are posted to the main queue
 * and flown by the frame. The pose tests check the numbers against a separate calculation in
 * doubles. The visitor tests use numbered poses, so that a move tells which index it got. The task
 * tests run the main queue by hand, which lets them change the frame between posting and running.
 * The last test covers the bounds of the scene's reconstruction group.
 */
#include "applications/app/jobs/common/reset_view_task.h"

#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/app/jobs/common/framing_commands.h"
#include "applications/document/component/input_record_table.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/point_set_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace vm {
namespace {

using Rows = std::array<std::array<double, 3>, 3>;

double dot(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The order of the arguments decides the sign: crossOf(b, a) is the negative of crossOf(a, b),
// which would flip an axis of the frame built from it.
std::array<double, 3> crossOf(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The vector must not be zero, since its length is the divisor.
std::array<double, 3> unit(const std::array<double, 3>& v)
{
    const double length = std::sqrt(dot(v, v));
    return {v[0] / length, v[1] / length, v[2] / length};
}

// The axes of a camera at `eye` looking at the origin with z up, worked
// out in doubles: viewing axis towards the origin, right axis horizontal,
// up axis completing a left-handed frame.
Rows lookAtRows(const std::array<double, 3>& eye)
{
    const std::array<double, 3> z = unit({-eye[0], -eye[1], -eye[2]});
    // An eye straight above or below the origin would make this cross product zero and leave no
    // right axis. For the eye (1, -1, 1) the viewing axis is (-1, 1, -1)/sqrt(3), the right axis
    // comes out as (-1, -1, 0)/sqrt(2) and the up axis as (-1, 1, 2)/sqrt(6), whose z is positive
    // as wanted.
    const std::array<double, 3> x = unit(crossOf({0, 0, 1}, z));
    return {x, crossOf(z, x), z};
}

TEST(ViewPoseListTest, EightPosesLookAtTheBoxCentreFromItsCornersDirections)
{
    struct Case {
        float min[3];
        float max[3];
        double distance;
    };
    // The expected distance is 2.44 times the box diagonal. The first box measures 8 by 4 by 4, so
    // the diagonal is sqrt(64 + 16 + 16) = sqrt(96) and the distance about 23.9; the second has a
    // diagonal of 1.5 and a distance of 3.66.
    const Case cases[] = {
        {{-3, -2, 3}, {5, 2, 7}, 2.44 * std::sqrt(96.0)},
        {{10, 20, -5}, {10.5f, 21, -4}, 2.44 * std::sqrt(0.25 + 1 + 1)},
        // A box of no size is seen from 2.
        {{4, -1, 2}, {4, -1, 2}, 2.0},
    };
    // The order is part of what is tested, because the visitor hands poses out by index. Poses 0
    // to 3 look down from above the box, and 4 to 7 repeat the same x and y signs from below.
    const std::array<double, 3> directions[8] = {{1, -1, 1},  {-1, -1, 1},  {-1, 1, 1},  {1, 1, 1},
                                                 {1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}};
    for (const Case& c : cases) {
        ViewPoseList list;
        ASSERT_EQ(viewPosesAroundBox(c.min, c.max, list), S_OK);
        ASSERT_EQ(list.poses.size(), 8u);
        // The tolerance grows with the distance, as the list holds floats while the expected value
        // is worked out in doubles.
        EXPECT_NEAR(list.distance, c.distance, 1e-5 * c.distance);
        for (std::size_t p = 0; p < 8; ++p) {
            const std::array<double, 3> u = unit(directions[p]);
            const Rows rows = lookAtRows(u);
            // The sixteen values are read as four rows of four: right, up and viewing axis, each
            // ending in 0, then the camera position ending in 1.
            const float* pose = list.poses[p].data();
            for (int r = 0; r < 3; ++r) {
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(pose[4 * r + k], rows[r][k], 1e-6) << "pose " << p << " row " << r;
                EXPECT_EQ(pose[4 * r + 3], 0.0f);
            }
            for (int k = 0; k < 3; ++k) {
                // Widening to double before adding keeps float rounding out of the expected
                // centre.
                const double centre = (double(c.min[k]) + c.max[k]) / 2.0;
                // The camera stands at the centre plus the distance along the unit direction. For
                // the first box the centre is (1, 0, 5) and pose 0 lies about 13.8 along each axis
                // from it, at roughly (14.8, -13.8, 18.8).
                EXPECT_NEAR(pose[12 + k], centre + c.distance * u[k], 1e-5 * (c.distance + std::abs(centre)))
                    << "pose " << p << " axis " << k;
            }
            EXPECT_EQ(pose[15], 1.0f);
        }
    }
    // Pose 0 looks along the default camera's direction, from (25, -25, 25).
    ViewPoseList list;
    const float zero[3] = {0, 0, 0};
    ASSERT_EQ(viewPosesAroundBox(zero, zero, list), S_OK);
    // The eye (25, -25, 25) has the same direction as (1, -1, 1), and only the direction enters
    // the axes, so both give the same three rows.
    const Rows fallback = lookAtRows({25, -25, 25});
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(list.poses[0][4 * r + k], fallback[r][k], 1e-6);

    // One coordinate that is not a number is enough to have the whole box refused.
    const float nan[3] = {0, std::numeric_limits<float>::quiet_NaN(), 0};
    EXPECT_EQ(viewPosesAroundBox(nan, zero, list), E_INVALIDARG);
    EXPECT_EQ(viewPosesAroundBox(zero, nullptr, list), E_INVALIDARG);
}

// Makes a component that differs from others only in its camera and point counts, the two numbers
// that decide whether there is something to look at.
Holder<IComponent> componentWith(std::uint64_t cameras, std::uint64_t points)
{
    Holder<IInputRecordTable> table;
    EXPECT_EQ(createInputRecordTable(table.put()), S_OK);
    Holder<IComponent> component;
    EXPECT_EQ(createComponent(GUID_NULL, 0x100, cameras, points, 0, 0, table.get(), component.put()), S_OK);
    return component;
}

TEST(ViewPoseListTest, AComponentWithoutPointsAndCamerasHasNoPoses)
{
    const float min[3] = {0, 0, 0};
    const float max[3] = {1, 1, 1};
    struct Case {
        std::uint64_t cameras;
        std::uint64_t points;
        std::size_t poses;
    };
    // Either count above zero is enough for the full eight poses; only the component with neither
    // gets none.
    for (const Case& c : {Case{0, 0, 0}, Case{2, 0, 8}, Case{0, 5, 8}, Case{3, 4, 8}}) {
        ViewPoseList list;
        // Three leftover poses go in first, so the case that expects none also proves that the old
        // content is dropped.
        list.poses.resize(3);
        ASSERT_EQ(buildViewPoseList(componentWith(c.cameras, c.points).get(), min, max, list), S_OK);
        EXPECT_EQ(list.poses.size(), c.poses) << c.cameras << " cameras, " << c.points << " points";
    }
    Holder<IComponent> loading;
    ASSERT_EQ(createEmptyComponent(loading.put()), S_OK);
    ViewPoseList list;
    // A component still without content is answered like one with zero counts: success and an
    // empty list, not an error.
    ASSERT_EQ(buildViewPoseList(loading.get(), min, max, list), S_OK);
    EXPECT_TRUE(list.poses.empty());
    EXPECT_EQ(buildViewPoseList(nullptr, min, max, list), E_INVALIDARG);
}

// A list of `count` poses whose first value is the pose's index.
ViewPoseList numberedPoses(std::size_t count)
{
    ViewPoseList list;
    list.poses.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        list.poses[i][0] = static_cast<float>(i);
    // 7.5 is exact in a float, so the tests can compare the distance for equality.
    list.distance = 7.5f;
    return list;
}

// Adding 1 keeps the first field above zero for the small numbers used here, so no view id equals
// the GUID{} that stands for no target.
GUID viewId(std::uint32_t n) { return GUID{n + 1, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}}; }

TEST(ViewResetVisitorTest, WindowsCountUpAndViewsWithoutOneCountDownBothWrapping)
{
    struct Case {
        std::size_t poses;
        std::vector<bool> windows;
        std::vector<int> indices;
    };
    // Two counters run independently: views with a window take 0, 1, 2 and so on, views without
    // one take the last index and go down. In the third case the windows at places 0, 2 and 4 get
    // 0, 1 and 2 while the views between them get 7 and 6. With 3 poses the fourth window wraps
    // from 2 to 0, and the fourth view without one from 0 to 2. Nothing stops both counters from
    // handing out the same pose, as the single-pose case shows.
    const Case cases[] = {
        {8, {true, true, true}, {0, 1, 2}},
        {8, {false, false, false}, {7, 6, 5}},
        {8, {true, false, true, false, true}, {0, 7, 1, 6, 2}},
        {3, {true, true, true, true, true}, {0, 1, 2, 0, 1}},
        {3, {false, false, false, false, false}, {2, 1, 0, 2, 1}},
        {1, {true, false, true, false}, {0, 0, 0, 0}},
        {8,
         {true, true, true, true, true, true, true, true, true, true, true, true},
         {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        const ViewPoseList list = numberedPoses(c.poses);
        // An empty id as target means that every visited view is moved.
        ViewResetVisitor visitor(list, GUID{});
        std::vector<int> moved;
        std::vector<GUID> ids;
        for (std::size_t v = 0; v < c.windows.size(); ++v)
            ASSERT_EQ(visitor.visit(viewId(std::uint32_t(v)), c.windows[v],
                                    [&](const ViewMove& move) {
                                        // The first value of a numbered pose is its index, so this
                                        // records which pose the view was given.
                                        moved.push_back(static_cast<int>(move.pose[0]));
                                        ids.push_back(move.view);
                                        EXPECT_EQ(move.distance, 7.5f);
                                        return S_OK;
                                    }),
                      S_OK);
        EXPECT_EQ(moved, c.indices) << c.poses << " poses, " << c.windows.size() << " views";
        ASSERT_EQ(ids.size(), c.windows.size());
        for (std::size_t v = 0; v < ids.size(); ++v)
            EXPECT_TRUE(ids[v] == viewId(std::uint32_t(v)));
    }
}

TEST(ViewResetVisitorTest, ATargetMovesOnlyItselfAtTheIndexItReachedAndEndsTheVisit)
{
    const ViewPoseList list = numberedPoses(8);
    // Views 0 (window), 1 (none), 2 (window), 3 (none): view 3 reaches 6.
    const bool windows[] = {true, false, true, false, true};
    // The views before the target still advance the counters although they are not moved: view 0
    // takes 0, view 1 takes 7, view 2 takes 1, and so view 3 reaches 6, the pose it would get in a
    // full reset.
    ViewResetVisitor visitor(list, viewId(3));
    std::vector<int> moved;
    HRESULT last = S_OK;
    std::size_t visited = 0;
    // The step expression also runs after the visit that fails, so visited counts the target
    // itself. It ends at 4, which shows that view 4 was never offered.
    for (std::size_t v = 0; v < std::size(windows) && last == S_OK; ++v, ++visited)
        last = visitor.visit(viewId(std::uint32_t(v)), windows[v], [&](const ViewMove& move) {
            moved.push_back(static_cast<int>(move.pose[0]));
            EXPECT_TRUE(move.view == viewId(3));
            return S_OK;
        });
    // E_ABORT is the visitor's signal to stop walking once the target has been moved.
    EXPECT_EQ(last, E_ABORT);
    EXPECT_EQ(visited, 4u);
    EXPECT_EQ(moved, std::vector<int>{6});

    // A failing move is answered as it came.
    ViewResetVisitor failing(list, GUID{});
    EXPECT_EQ(failing.visit(viewId(0), true, [](const ViewMove&) { return E_OUTOFMEMORY; }), E_OUTOFMEMORY);
}

// The main splitter's views, and the flights asked for.
class FakeFrame final : public IViewResetFrame {
public:
    bool hasMainFrame() const override { return present; }
    HRESULT visitContextViews(const std::function<HRESULT(const GUID& id, bool hasWindow)>& visit) override
    {
        // Counted before the first view is offered, so even a walk over no views would show.
        ++walks;
        // The first failing visit ends the walk and its code is passed on. This is how the
        // visitor's E_ABORT keeps later views from being offered.
        for (std::size_t v = 0; v < windows.size(); ++v)
            VM_RETURN_IF_FAILED(visit(viewId(std::uint32_t(v)), windows[v]));
        return S_OK;
    }
    HRESULT flyViewTo(const GUID& id, const float pose[16], float distance) override
    {
        // The pose arrives as a bare pointer, so its sixteen floats are copied for checking after
        // the call.
        Flight flight{id, {}, distance};
        std::memcpy(flight.pose.data(), pose, sizeof flight.pose);
        flights.push_back(flight);
        return S_OK;
    }

    struct Flight {
        GUID view;
        std::array<float, 16> pose;
        float distance;
    };
    bool present = true;
    std::vector<bool> windows;
    int walks = 0;
    std::vector<Flight> flights;
};

TEST(ResetViewVisitTest, AnEmptyListOrNoMainFrameMovesNothing)
{
    FakeFrame frame;
    frame.windows = {true, false};
    int moves = 0;
    auto count = [&](const ViewMove&) { return ++moves, S_OK; };
    // With no poses the answer is S_FALSE before the frame is asked for its views; walking them
    // would leave no index to hand out.
    EXPECT_EQ(visitViewsForReset(ViewPoseList{}, &frame, GUID{}, count), S_FALSE);
    EXPECT_EQ(frame.walks, 0);

    const ViewPoseList list = numberedPoses(8);
    // A null frame and a frame object without a main frame are answered alike.
    EXPECT_EQ(visitViewsForReset(list, nullptr, GUID{}, count), E_UNEXPECTED);
    frame.present = false;
    EXPECT_EQ(visitViewsForReset(list, &frame, GUID{}, count), E_UNEXPECTED);
    EXPECT_EQ(frame.walks, 0);
    // A move checks the frame for itself, because it runs as its own task after the visit and the
    // frame may have gone in between.
    EXPECT_EQ(moveViewForReset(&frame, ViewMove{list.poses[0], viewId(0), 1.0f}), E_UNEXPECTED);
    EXPECT_EQ(moveViewForReset(nullptr, ViewMove{list.poses[0], viewId(0), 1.0f}), E_UNEXPECTED);
    EXPECT_TRUE(frame.flights.empty());
    EXPECT_EQ(moves, 0);

    frame.present = true;
    // The target's stop is no failure of the visit.
    EXPECT_EQ(visitViewsForReset(list, &frame, viewId(1), count), S_OK);
    EXPECT_EQ(moves, 1);
}

// The main queue as a list the test runs by hand.
class RecordingQueues final : public testing::AppQueuesStub<RecordingQueues> {
public:
    HRESULT postMainTask(ITask* task) override
    {
        main.emplace_back(task);
        return S_OK;
    }
    // Runs the main tasks, those they post included; their results in order.
    std::vector<HRESULT> runMain()
    {
        std::vector<HRESULT> results;
        // A running task may append to the list, so the size is read anew on each round and the
        // task is invoked through a temporary holder, not through an element that a reallocation
        // could move.
        for (std::size_t i = 0; i < main.size(); ++i)
            results.push_back(Holder<ITask>(main[i])->Invoke(0, nullptr));
        main.clear();
        return results;
    }
    std::vector<Holder<ITask>> main;
};

class CurrentComponentStore final : public testing::ComponentStoreStub<CurrentComponentStore> {
public:
    HRESULT getCurrentComponentObject(IComponent** out) override
    {
        *out = nullptr;
        // Without a current component the lookup fails with E_FAIL, the code a later test expects
        // back from the whole task.
        return current ? current.copyTo(out) : E_FAIL;
    }
    Holder<IComponent> current;
};

struct ResetFixture {
    ResetFixture()
    {
        EXPECT_EQ((createObject<RecordingQueues, RecordingQueues>(queues.put())), S_OK);
        EXPECT_EQ((createObject<CurrentComponentStore, CurrentComponentStore>(store.put())), S_OK);
        services.queues.retain(queues.get());
        services.components.retain(store.get());
        // Views 0 and 3 have windows and views 1 and 2 have none, which leads to the pose indices
        // 0, 7, 6 and 1.
        frame->windows = {true, false, false, true};
    }
    HRESULT run(IComponent* component, const GUID& target)
    {
        return runResetViewTask(services, frame, component, min, max, target);
    }

    Holder<RecordingQueues> queues;
    Holder<CurrentComponentStore> store;
    AppServices services;
    std::shared_ptr<FakeFrame> frame = std::make_shared<FakeFrame>();
    const float min[3] = {-1, -2, -3};
    const float max[3] = {3, 2, 1};
};

TEST(ResetViewTaskTest, TheCurrentComponentsPosesGoToEveryViewThroughTheMainQueue)
{
    ResetFixture f;
    f.store->current = componentWith(2, 10);
    // Passing no component makes the task take the store's current one.
    ASSERT_EQ(f.run(nullptr, GUID{}), S_OK);
    // Only the visit is queued so far; the moves are posted while it runs.
    ASSERT_EQ(f.queues->main.size(), 1u) << "the visit goes to the main queue";
    EXPECT_TRUE(f.frame->flights.empty());
    const std::vector<HRESULT> results = f.queues->runMain();
    EXPECT_EQ(results, (std::vector<HRESULT>{S_OK, S_OK, S_OK, S_OK, S_OK})) << "the visit, then one move per view";

    ViewPoseList expected;
    ASSERT_EQ(viewPosesAroundBox(f.min, f.max, expected), S_OK);
    const std::size_t indices[] = {0, 7, 6, 1};
    ASSERT_EQ(f.frame->flights.size(), 4u);
    for (std::size_t v = 0; v < 4; ++v) {
        EXPECT_TRUE(f.frame->flights[v].view == viewId(std::uint32_t(v)));
        EXPECT_EQ(f.frame->flights[v].pose, expected.poses[indices[v]]) << v;
        EXPECT_EQ(f.frame->flights[v].distance, expected.distance);
    }

    // With a target only that view flies.
    f.frame->flights.clear();
    // The component passed in has points but no cameras. View 2 is the second view without a
    // window, so it gets index 6, the same as in the full reset above.
    ASSERT_EQ(f.run(componentWith(0, 3).get(), viewId(2)), S_OK);
    // Two results mean one visit and one move: the stop at the target is reported as success and
    // posts nothing for the other views.
    EXPECT_EQ(f.queues->runMain(), (std::vector<HRESULT>{S_OK, S_OK}));
    ASSERT_EQ(f.frame->flights.size(), 1u);
    EXPECT_TRUE(f.frame->flights[0].view == viewId(2));
    EXPECT_EQ(f.frame->flights[0].pose, expected.poses[6]);
}

TEST(ResetViewTaskTest, AnEmptyComponentEndsWithSFalseAndNoFrameWithEUnexpected)
{
    ResetFixture f;
    // The empty pose list is noticed while the task itself runs, so not even the visit is posted.
    EXPECT_EQ(f.run(componentWith(0, 0).get(), GUID{}), S_FALSE);
    EXPECT_TRUE(f.queues->main.empty()) << "nothing moves";

    EXPECT_EQ(f.run(nullptr, GUID{}), E_FAIL) << "no current component";

    f.frame.reset();
    // A missing frame is found before posting, in contrast to the case below where it disappears
    // afterwards.
    EXPECT_EQ(f.run(componentWith(1, 0).get(), GUID{}), E_UNEXPECTED);
    EXPECT_TRUE(f.queues->main.empty());

    // The frame gone between the visit's posting and its run.
    ResetFixture g;
    ASSERT_EQ(g.run(componentWith(1, 0).get(), GUID{}), S_OK);
    g.frame->present = false;
    // The single result shows that the failed visit posted no moves.
    EXPECT_EQ(g.queues->runMain(), std::vector<HRESULT>{E_UNEXPECTED});
    EXPECT_TRUE(g.frame->flights.empty());
}

// Groups and point sets are created under their own interfaces, while addChild takes an
// ISceneNode, so each has to be queried for it first.
Holder<ISceneNode> nodeOf(IUnknown* object)
{
    Holder<ISceneNode> node;
    EXPECT_EQ(object->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(node.put())), S_OK);
    return node;
}

TEST(FrameAllBoundsTest, TheUnionUnderTheReconstructionOrTheOriginAsAPoint)
{
    Holder<IRenderScene> scene;
    ASSERT_EQ(createRenderScene(scene.put()), S_OK);
    float min[3];
    float max[3];
    EXPECT_EQ(frameAllBounds(scene.get(), min, max), E_FAIL) << "no reconstruction";
    Holder<ISceneGroup> root;
    ASSERT_EQ(scene->getRoot(root.put()), S_OK);
    Holder<ISceneGroup> reconstruction;
    ASSERT_EQ(createGroupNode(reconstruction.put(), u"reconstruction"), S_OK);
    ASSERT_EQ(root->addChild(nodeOf(reconstruction.get()).get()), S_OK);
    // A reconstruction group without points answers S_FALSE, yet still fills both corners with the
    // origin, so the caller has a usable box.
    ASSERT_EQ(frameAllBounds(scene.get(), min, max), S_FALSE);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(min[i] == 0.0f && max[i] == 0.0f);

    Holder<ISceneGroup> inner;
    ASSERT_EQ(createGroupNode(inner.put(), u"component"), S_OK);
    ASSERT_EQ(reconstruction->addChild(nodeOf(inner.get()).get()), S_OK);
    // Each point goes into a set of its own, so no single set has the full bounds. Across them x
    // runs from -3 to 5, y from -2 to 2 and z from 3 to 7.
    const ScenePoint points[] = {{1, 2, 3, 0}, {5, -2, 7, 0}, {-3, 0, 4, 0}};
    for (std::size_t n = 0; n < 3; ++n) {
        Holder<IScenePointSet> set;
        ASSERT_EQ(createPointSetNode(set.put(), u"points"), S_OK);
        ScenePoint* data = nullptr;
        // resizePoints hands out the storage to write into, and commitPoints follows once the
        // point is in place.
        ASSERT_EQ(set->resizePoints(1, &data), S_OK);
        *data = points[n];
        ASSERT_EQ(set->commitPoints(), S_OK);
        // The third set goes one level deeper, under the inner group. It alone supplies the lowest
        // x of -3, so the test fails if nested groups are skipped.
        ASSERT_EQ((n == 2 ? inner : reconstruction)->addChild(nodeOf(set.get()).get()), S_OK);
    }
    ASSERT_EQ(frameAllBounds(scene.get(), min, max), S_OK);
    const float lo[3] = {-3, -2, 3};
    const float hi[3] = {5, 2, 7};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(min[i], lo[i]);
        EXPECT_EQ(max[i], hi[i]);
    }
    EXPECT_EQ(frameAllBounds(nullptr, min, max), E_INVALIDARG);
    (void)scene->shutdown();
}

} // namespace
} // namespace vm
