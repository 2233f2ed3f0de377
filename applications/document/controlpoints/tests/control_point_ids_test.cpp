#include "applications/document/controlpoints/control_point_ids.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vm {
namespace {

TEST(ControlPointIds, ASelectionsIdsOrEveryPointInIndexOrder)
{
    Holder<IControlPointStoreData> store;
    ASSERT_EQ(createControlPointStore(store.put()), S_OK);
    std::vector<std::int32_t> ids{99};
    EXPECT_EQ(getControlPointIds(nullptr, nullptr, ids), E_FAIL);
    EXPECT_TRUE(ids.empty());
    ASSERT_EQ(getControlPointIds(store.get(), nullptr, ids), S_OK);
    EXPECT_TRUE(ids.empty());

    std::vector<std::int32_t> made;
    for (int i = 0; i < 3; ++i) {
        std::int32_t id = -1;
        ASSERT_EQ(addNewControlPoint(store.get(), &id, nullptr, -1, 0), S_OK); // each in front
        made.insert(made.begin(), id);
    }
    // Requested ids are kept; the store order is the index order.
    std::int32_t requested = -1;
    ASSERT_EQ(addNewControlPoint(store.get(), &requested, nullptr, 500, 0xFFFFFFFFu), S_OK);
    EXPECT_EQ(requested, 500);
    made.push_back(500);
    // Every new point has a GUID of its own, a requested id or not.
    for (std::uint32_t i = 0; i < 4; ++i)
        for (std::uint32_t j = i + 1; j < 4; ++j)
            EXPECT_NE(store->controlPointAt(i)->guid, store->controlPointAt(j)->guid);

    Holder<IControlPointSet> empty;
    ASSERT_EQ(createEmptyLike(empty.put(), GUID_NULL), S_OK);
    for (IControlPointSet* none : {static_cast<IControlPointSet*>(nullptr), empty.get()}) {
        ASSERT_EQ(getControlPointIds(store.get(), none, ids), S_OK);
        EXPECT_EQ(ids, made);
    }

    Holder<IControlPointSet> chosen;
    ASSERT_EQ(createEmptyLike(chosen.put(), GUID_NULL), S_OK);
    ASSERT_EQ(chosen->add(7), S_OK);
    ASSERT_EQ(chosen->add(500), S_OK);
    ASSERT_EQ(getControlPointIds(store.get(), chosen.get(), ids), S_OK);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::int32_t>{7, 500}));
}

} // namespace
} // namespace vm
