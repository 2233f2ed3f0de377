/*
 * Checks the helpers that turn selections into control-point ids and that tell whether two
 * selections meet at a point. Each test builds a store in memory, adds points and passes hand-made
 * sets to the helpers. Constraints refer to points by index while measurement sets carry point
 * ids, so the second test depends on the store to match the two.
 */
#include "applications/document/controlpoints/control_point_ids.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vm {
namespace {

TEST(ControlPointIds, ASelectionsIdsOrEveryPointInIndexOrder)
{
    Holder<IControlPointStoreData> store;
    ASSERT_EQ(createControlPointStore(store.put()), S_OK);
    // The 99 shows that the vector is cleared even when the call fails.
    std::vector<std::int32_t> ids{99};
    EXPECT_EQ(getControlPointIds(nullptr, nullptr, ids), E_FAIL);
    EXPECT_TRUE(ids.empty());
    ASSERT_EQ(getControlPointIds(store.get(), nullptr, ids), S_OK);
    EXPECT_TRUE(ids.empty());

    std::vector<std::int32_t> made;
    for (int i = 0; i < 3; ++i) {
        std::int32_t id = -1;
        // Inserting at index 0 pushes earlier points back, so the newest id goes to the front of
        // the expected list as well.
        ASSERT_EQ(addNewControlPoint(store.get(), &id, nullptr, -1, 0), S_OK); // each in front
        made.insert(made.begin(), id);
    }
    // Requested ids are kept; the store order is the index order.
    std::int32_t requested = -1;
    // The index 0xFFFFFFFF appends, so 500 comes last in the store order.
    ASSERT_EQ(addNewControlPoint(store.get(), &requested, nullptr, 500, 0xFFFFFFFFu), S_OK);
    EXPECT_EQ(requested, 500);
    made.push_back(500);
    // Every new point has a GUID of its own, a requested id or not.
    for (std::uint32_t i = 0; i < 4; ++i)
        for (std::uint32_t j = i + 1; j < 4; ++j)
            EXPECT_NE(store->controlPointAt(i)->guid, store->controlPointAt(j)->guid);

    Holder<IControlPointSet> empty;
    ASSERT_EQ(createEmptyLike(empty.put(), GUID_NULL), S_OK);
    // A null set and an empty set both mean every point. The vector still holds earlier results on
    // the second pass, so the call must replace its content, not add to it.
    for (IControlPointSet* none : {static_cast<IControlPointSet*>(nullptr), empty.get()}) {
        ASSERT_EQ(getControlPointIds(store.get(), none, ids), S_OK);
        EXPECT_EQ(ids, made);
    }

    Holder<IControlPointSet> chosen;
    ASSERT_EQ(createEmptyLike(chosen.put(), GUID_NULL), S_OK);
    // No point was requested with id 7; a selection's ids come back as they are, with no lookup in
    // the store.
    ASSERT_EQ(chosen->add(7), S_OK);
    ASSERT_EQ(chosen->add(500), S_OK);
    ASSERT_EQ(getControlPointIds(store.get(), chosen.get(), ids), S_OK);
    // Sorted because the test does not depend on the order in which a set lists its ids.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::int32_t>{7, 500}));
}

TEST(ControlPointIds, SelectionKindsTouchThroughTheStore)
{
    Holder<IControlPointStoreData> store;
    ASSERT_EQ(createControlPointStore(store.put()), S_OK);
    std::int32_t ids[4];
    // Each point is appended, so index i holds ids[i] and the end points below can be written as
    // plain indexes.
    for (std::int32_t& id : ids)
        ASSERT_EQ(addNewControlPoint(store.get(), &id, nullptr, -1, 0xFFFFFFFFu), S_OK);
    DistanceConstraint angle{};
    angle.kind = 1; // three end points
    angle.endpoints[0] = 0;
    // An unset end point in the middle must not hide the one after it: the constraint touches
    // points 0 and 2 only.
    angle.endpoints[1] = -1;
    angle.endpoints[2] = 2;
    angle.endpoints[3] = 3; // beyond the ends an angle uses
    DistanceConstraint* added = nullptr;
    ASSERT_EQ(store->addDistanceConstraint(&angle, &added), S_OK);
    Holder<IConstraintSet> constraints;
    ASSERT_EQ(createEmptyLike(constraints.put(), GUID_NULL), S_OK);
    ASSERT_EQ(constraints->add(static_cast<std::uint32_t>(added->id)), S_OK);
    // An id without a constraint must be passed over without stopping the check.
    ASSERT_EQ(constraints->add(9999), S_OK); // no such constraint

    // Builds a set with one measurement for each point id, numbered from 100. Ids without a point
    // are accepted here, and the helpers under test have to cope with them.
    auto measurementsOf = [](std::vector<std::int32_t> pointIds) {
        Holder<IMeasurementSet> set;
        EXPECT_EQ(createMeasurementSet(set.put()), S_OK);
        std::uint32_t id = 100;
        for (std::int32_t p : pointIds)
            EXPECT_EQ(set->add(id++, MeasurementValues{7, static_cast<std::uint32_t>(p)}), S_OK);
        return set;
    };
    auto ofFirst = measurementsOf({ids[0]});
    auto ofSecond = measurementsOf({ids[1]});
    // The unknown point 5000 beside a real one must not spoil the match on ids[2].
    auto ofThird = measurementsOf({ids[2], 5000});
    auto ofFourth = measurementsOf({ids[3]});
    auto unknown = measurementsOf({5000});

    EXPECT_TRUE(measurementSetsShareControlPoint(store.get(), ofThird.get(), measurementsOf({ids[2]}).get()));
    EXPECT_FALSE(measurementSetsShareControlPoint(store.get(), ofFirst.get(), ofSecond.get()));
    // Even a set compared with itself shares nothing when its point id is not in the store.
    EXPECT_FALSE(measurementSetsShareControlPoint(store.get(), unknown.get(), unknown.get()));
    EXPECT_FALSE(measurementSetsShareControlPoint(nullptr, ofFirst.get(), ofFirst.get()));

    Holder<IControlPointSet> points;
    ASSERT_EQ(createSingleControlPointSet(points.put(), static_cast<std::uint32_t>(ids[1])), S_OK);
    EXPECT_TRUE(controlPointSetTouchesMeasurements(store.get(), points.get(), ofSecond.get()));
    EXPECT_FALSE(controlPointSetTouchesMeasurements(store.get(), points.get(), ofFirst.get()));
    EXPECT_FALSE(controlPointSetTouchesMeasurements(nullptr, points.get(), ofSecond.get()));

    EXPECT_TRUE(constraintsTouchMeasurements(store.get(), constraints.get(), ofFirst.get()));
    EXPECT_TRUE(constraintsTouchMeasurements(store.get(), constraints.get(), ofThird.get()));
    EXPECT_FALSE(constraintsTouchMeasurements(store.get(), constraints.get(), ofSecond.get()));
    // Point 3 is stored in the fourth end point, but an angle reads three, so it does not count as
    // touched.
    EXPECT_FALSE(constraintsTouchMeasurements(store.get(), constraints.get(), ofFourth.get()));
    EXPECT_FALSE(constraintsTouchMeasurements(store.get(), nullptr, ofFirst.get()));
}

} // namespace
} // namespace vm
