/*
 * Feeds an in-memory store of control points and distances through collectGroundControl and checks
 * the records it builds. Points are filtered, converted through a coordinate system and attached
 * to the run cameras that measured them; distances between surviving points follow. Results land
 * in two places, the set and the engine's counts and camera flags, and the failure tests check
 * that neither keeps a partial result. Engine, progress log and set are shared within a test,
 * whereas looping tests build a new store for each round.
 */
#include "applications/alignment/constraints/ground_control.h"

#include "applications/alignment/constraints/testing/fake_control_point_store.h"
#include "applications/alignment/engine/tests/engine_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vm {
namespace {

using testing::MemoryControlPointStore;
using testing::OffsetCoordinateSystem;
using Mark = MemoryControlPointStore::Mark;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Four run cameras for inputs 10..13 with 100, 200, 300, 400 features.
struct GroundControlTest : testing::EngineFixture {
    void SetUp() override
    {
        EngineFixture::SetUp();
        engine_ = create(4);
        ASSERT_NE(nullptr, engine_);
        for (std::uint32_t i = 0; i < 4; ++i) {
            std::uint32_t c = 0;
            // Store entries name cameras by input number, 10 to 13, while the records use the run
            // number returned here.
            ASSERT_EQ(S_OK, engine_->numberCamera(10 + i, &c));
            engine_->inputs.cameras[c].featureCount = 100 * (c + 1);
            // Cleared so that a ground control flag found later can only come from the collection
            // under test.
            engine_->inputs.cameras[c].flags = 0;
        }
        ASSERT_EQ(S_OK, (createObject<MemoryControlPointStore, MemoryControlPointStore>(store.put())));
        ASSERT_EQ(S_OK, (createObject<OffsetCoordinateSystem, OffsetCoordinateSystem>(work.put())));
        // Only x is shifted, so the point (1, 2, 3) becomes (1002, 4, 6) and a skipped conversion
        // shows up on every axis.
        work->scale = 2.0;
        work->offset[0] = 1000.0;
        store->workSystem = Holder<ICoordinateSystem>(work.get());
    }
    SfmEngine* engine_ = nullptr;
    Holder<MemoryControlPointStore> store;
    Holder<OffsetCoordinateSystem> work;
    GroundControlSet set;
};

TEST_F(GroundControlTest, UsablePointsBecomeRecordsWithNumberedObservations)
{
    store->addPoint(kControlPointGround, 1, 2, 3, {{11, 0.1f, 0.2f}});              // 0: one image, kept
    store->addPoint(kControlPointTie, 0, 0, 0, {{10, 0.0f, 0.0f}});                 // 1: tie in one image
    store->addPoint(kControlPointTie, 0, 0, 0, {{10, 0.3f, 0.1f}, {12, 0.2f, 0.2f}}); // 2: tie, kept
    store->addPoint(kControlPointGround, 1, 1, 1, {{10, 0, 0}, {11, 0, 0}}, false); // 3: disabled
    store->addPoint(kControlPointTest, 1, 1, 1, {{10, 0, 0}, {11, 0, 0}});         // 4: not for alignment
    store->addPoint(kControlPointGround, 1, 1, 1, {{77, 0, 0}, {78, 0, 0}});       // 5: outside the run
    // Image 99 is not part of the run. Its measurement is left out, but the point stays because
    // two others remain.
    store->addPoint(kControlPointGround, 4, 5, 6, {{10, -0.1f, 0.05f}, {11, 0.0f, 0.0f}, {99, 0, 0}}); // 6
    ASSERT_EQ(S_OK, collectGroundControl(*engine_, store.get(), set));

    // Store points 0, 2 and 6 survive and become records 0, 1 and 2, so store index and record
    // index drift apart from here on.
    ASSERT_EQ(3u, set.points.size());
    EXPECT_EQ(3, engine_->getControlPointCount());
    const SfmControlPoint& first = set.points[0];
    EXPECT_EQ(1002.0, first.position[0]); // 2 x 1 + 1000
    EXPECT_EQ(4.0, first.position[1]);
    EXPECT_EQ(6.0, first.position[2]);
    EXPECT_EQ(1.0, first.position[3]);
    EXPECT_EQ(0x1001000u, first.flags);
    EXPECT_EQ(100u, first.id);
    EXPECT_EQ(10.0, first.weight[0]);
    const SfmControlPoint& tie = set.points[1];
    EXPECT_EQ(0x1000000u, tie.flags);
    // A tie point has no known position, which a fourth coordinate of 0 expresses; ground points
    // carry 1 there.
    EXPECT_EQ(0.0, tie.position[3]);

    // Camera 0 saw the tie point, then point 6: numbered after its features.
    const CameraControlObservations* c0 = set.camera(0);
    ASSERT_EQ(2u, c0->count);
    // Camera 0 has 100 features, indices 0 to 99, so its two measurements become 100 and 101.
    EXPECT_EQ(100u, c0->items[0].featureIndex);
    EXPECT_EQ(101u, c0->items[1].featureIndex);
    EXPECT_EQ(&set.points[2], c0->items[1].controlPoint);
    EXPECT_FLOAT_EQ(-0.1f, c0->items[1].measuredX);
    EXPECT_EQ(2u, c0->items[0].kind);
    EXPECT_EQ(-1, c0->items[0].reserved2);
    EXPECT_EQ(0x40000000u, c0->items[0].flags);
    // Input 13 measured nothing, yet it still has an entry, with a count of zero.
    EXPECT_EQ(0u, set.camera(3)->count);

    // Newest observation first in the point's list.
    const SfmControlObservation* o = set.points[2].observations;
    ASSERT_NE(nullptr, o);
    // The store listed image 10 before image 11, so the list runs from camera 1 to camera 0 and
    // then ends.
    EXPECT_EQ(1u, o->camera);
    ASSERT_NE(nullptr, o->next);
    EXPECT_EQ(0u, o->next->camera);
    EXPECT_EQ(nullptr, o->next->next);

    // Only cameras measuring a known point see ground control.
    EXPECT_EQ(kCameraSeesGroundControl, engine_->inputs.cameras[0].flags & kCameraSeesGroundControl);
    EXPECT_EQ(kCameraSeesGroundControl, engine_->inputs.cameras[1].flags & kCameraSeesGroundControl);
    // Camera 2 has an observation too, but of the tie point only, and that does not earn the flag.
    EXPECT_EQ(0u, engine_->inputs.cameras[2].flags & kCameraSeesGroundControl);
    EXPECT_FALSE(set.localFrame);
}

TEST_F(GroundControlTest, DistancesAreKeptBetweenUsablePointsInMetres)
{
    // Distances are scaled by the work system's unit: 10.0 x 0.3048 = 3.048.
    work->unitsToMeter = 0.3048;
    store->addPoint(kControlPointGround, 0, 0, 0, {{10, 0, 0}});
    store->addPoint(kControlPointGround, 3, 0, 0, {{11, 0, 0}});
    store->addPoint(kControlPointTie, 0, 0, 0, {{10, 0, 0}}); // not usable
    store->addDistance(0, 1, 10.0);
    // The tie point has a single image and is dropped. Losing an end point this way drops the
    // distance silently, unlike an index that names no stored point, which fails the call.
    store->addDistance(0, 2, 4.0);        // touches a dropped point: dropped
    store->addDistance(0, 1, 1.0, 1);     // an angle: ignored
    store->addDistance(-1, 1, 2.0);       // unset end point: ignored
    ASSERT_EQ(S_OK, collectGroundControl(*engine_, store.get(), set));
    ASSERT_EQ(1u, set.distances.size());
    EXPECT_EQ(1, engine_->getDistanceConstraintCount());
    EXPECT_NEAR(3.048, set.distances[0].distance, 1e-12);
    // Points 0 and 1 both survive, so store index and record index agree here.
    EXPECT_EQ(0, set.distances[0].endpoints[0]);
    EXPECT_EQ(1, set.distances[0].endpoints[1]);
    EXPECT_EQ(500, set.distances[0].id);
}

// End points past the store and negative ones other than -1 both name no
// point; the negative one used to index the point map before its start.
TEST_F(GroundControlTest, InvalidDistanceEndpointsFail)
{
    // The store holds points 0 to 2, so 3 is the first index past the end and -2 the first
    // negative one that does not mean unset.
    for (std::int32_t bad : {3, 999, -5, -2}) {
        SCOPED_TRACE(bad);
        Holder<MemoryControlPointStore> s;
        ASSERT_EQ(S_OK, (createObject<MemoryControlPointStore, MemoryControlPointStore>(s.put())));
        s->addPoint(kControlPointGround, 0, 0, 0, {{10, 0, 0}});
        s->addPoint(kControlPointGround, 1, 0, 0, {{11, 0, 0}});
        s->addPoint(kControlPointGround, 2, 0, 0, {{12, 0, 0}});
        // A valid distance comes first, to show that an entry already found good is discarded
        // along with the bad one.
        s->addDistance(0, 1, 5.0);
        s->addDistance(1, bad, 5.0);
        // The progress object outlives the round, so without this the check for exactly one error
        // would also count earlier rounds.
        progress->errors.clear();
        EXPECT_EQ(E_INVALIDARG, collectGroundControl(*engine_, s.get(), set));
        ASSERT_EQ(1u, progress->errors.size());
        EXPECT_EQ(u"Distance constraint endpoint index is invalid.", progress->errors[0].message);
        EXPECT_EQ(E_INVALIDARG, progress->errors[0].code);
        EXPECT_EQ(0u, set.points.size());
        EXPECT_EQ(0u, set.distances.size());
        EXPECT_EQ(0, engine_->getControlPointCount());
    }
}

// Only +infinity in x used to count as invalid: NaN, -infinity or a bad y
// or z went on into the engine.
TEST_F(GroundControlTest, NonFiniteConvertedPositionsFail)
{
    // Scaling by 2 and adding 1000 keeps infinities and NaN non-finite, so each bad input is still
    // bad after conversion. The cases spread over x, y and z because every axis has to be tested.
    const double cases[][3] = {{kInf, 0, 0}, {kNan, 0, 0}, {-kInf, 0, 0}, {0, kNan, 0}, {0, 0, kInf}, {0, -kInf, 1}};
    for (const auto& p : cases) {
        Holder<MemoryControlPointStore> s;
        ASSERT_EQ(S_OK, (createObject<MemoryControlPointStore, MemoryControlPointStore>(s.put())));
        s->workSystem = Holder<ICoordinateSystem>(work.get());
        // The good point comes first and is measured by camera 0, so the checks below can tell
        // whether work on it survives the failure of the second point.
        s->addPoint(kControlPointGround, 5, 5, 5, {{10, 0, 0}});
        s->addPoint(kControlPointGround, p[0], p[1], p[2], {{11, 0, 0}});
        progress->errors.clear();
        EXPECT_EQ(E_FAIL, collectGroundControl(*engine_, s.get(), set));
        ASSERT_EQ(1u, progress->errors.size());
        EXPECT_EQ(u"Ground control position is not valid for specified coordinate system",
                  progress->errors[0].message);
        EXPECT_EQ(0u, set.points.size());
        // After a failure the set may have no camera entries at all, so a null entry counts as
        // zero observations.
        EXPECT_EQ(0u, set.camera(0) ? set.camera(0)->count : 0u);
        EXPECT_EQ(0u, engine_->inputs.cameras[0].flags & kCameraSeesGroundControl);
    }
}

// A point the store cannot return during the filling pass used to end the
// filling early, leave records unfilled and still answer S_OK.
TEST_F(GroundControlTest, StoreFailureWhileFillingFailsAndLeavesNothing)
{
    store->addPoint(kControlPointGround, 0, 0, 0, {{10, 0, 0}});
    store->addPoint(kControlPointGround, 1, 0, 0, {{11, 0, 0}});
    store->addPoint(kControlPointGround, 2, 0, 0, {{12, 0, 0}});
    store->addDistance(0, 2, 5.0);
    // The first four calls succeed, so one record has already been filled when the fifth call
    // fails.
    store->failAfterCalls = 4; // three in the counting pass, the second of the filling pass fails
    store->pointFailure = E_OUTOFMEMORY;
    // The store's own error code comes back unchanged rather than as a general failure.
    EXPECT_EQ(E_OUTOFMEMORY, collectGroundControl(*engine_, store.get(), set));
    EXPECT_EQ(0u, set.points.size());
    EXPECT_EQ(0u, set.distances.size());
    EXPECT_EQ(0u, set.cameras.size());
    EXPECT_EQ(0, engine_->getControlPointCount());
    // The engine's counts must agree with the emptied set, or later steps would expect records
    // that are not there.
    EXPECT_EQ(0, engine_->getDistanceConstraintCount());
    EXPECT_EQ(0u, engine_->inputs.cameras[0].flags & kCameraSeesGroundControl);
}

TEST_F(GroundControlTest, LocalSystemSetsTheLocalFrameAndPointSystemWins)
{
    Holder<OffsetCoordinateSystem> local;
    ASSERT_EQ(S_OK, (createObject<OffsetCoordinateSystem, OffsetCoordinateSystem>(local.put())));
    local->local = true;
    store->addPoint(kControlPointGround, 7, 8, 9, {{10, 0, 0}}, true, local.get());
    ASSERT_EQ(S_OK, collectGroundControl(*engine_, store.get(), set));
    // A single point with a local system is enough to set this.
    EXPECT_TRUE(set.localFrame);
    // The work system would have turned 7 into 2 x 7 + 1000 = 1014.
    EXPECT_EQ(7.0, set.points[0].position[0]); // the point's own system, not the work system
}

TEST_F(GroundControlTest, ConversionFailureIsReturned)
{
    work->transformFailure = E_UNEXPECTED;
    store->addPoint(kControlPointGround, 7, 8, 9, {{10, 0, 0}});
    // A conversion that reports an error passes its code on, whereas one that succeeds with a
    // non-finite position ends in E_FAIL.
    EXPECT_EQ(E_UNEXPECTED, collectGroundControl(*engine_, store.get(), set));
    EXPECT_EQ(0u, set.points.size());
}

} // namespace
} // namespace vm
