/*
 * Tests the ordered id list: its change counter, the pruning of unknown ids and its stream form.
 * Ids are made from small numbers and read back as those numbers, so contents and order can be
 * compared as short vectors. Each test starts with a new, empty list from the fixture.
 */
#include "applications/core/selection/id_list.h"

#include "applications/core/streams/memory_stream.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/testing/fake_application_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vm {
namespace {

// The number goes into Data1 and the other fields are fixed, so `listed` can recover it.
GUID itemId(std::uint32_t n) { return GUID{n, 7, 9, {0xA, 0xB, 0xC, 0xD, 0, 0, 0, 1}}; }

// Copies the numbers out in list order, repeats included, so the result does not depend on the
// list's own storage after a later edit.
std::vector<std::uint32_t> listed(IIdList* list)
{
    const GUID* first = nullptr;
    std::uint32_t count = 0;
    list->items(&first, &count);
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < count; ++i)
        out.push_back(first[i].Data1);
    return out;
}

class IdListTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(createIdList(list.put()), S_OK); }
    Holder<IIdList> list;
};

TEST_F(IdListTest, EveryEditRaisesTheCounterAndOrderIsKept)
{
    // A new list starts at 1, so the two adds and the remove below bring the counter to 4.
    EXPECT_EQ(list->changeCount(), 1u);
    ASSERT_EQ(list->add(itemId(1)), S_OK);
    ASSERT_EQ(list->add(itemId(2)), S_OK);
    ASSERT_EQ(list->remove(itemId(1)), S_OK);
    EXPECT_EQ(listed(list.get()), std::vector<std::uint32_t>{2});
    EXPECT_EQ(list->changeCount(), 4u);

    // The id is not in the list, yet the failed remove still raises the counter from 4 to 5.
    EXPECT_EQ(list->remove(itemId(9)), E_FAIL);
    EXPECT_EQ(list->changeCount(), 5u);

    // Repeats are kept; remove takes the first and keeps the order.
    for (std::uint32_t n : {3u, 2u, 4u})
        ASSERT_EQ(list->add(itemId(n)), S_OK);
    // The list is 2, 3, 2, 4 before this call. Removing the first 2 leaves 3, 2, 4.
    ASSERT_EQ(list->remove(itemId(2)), S_OK);
    EXPECT_EQ(listed(list.get()), (std::vector<std::uint32_t>{3, 2, 4}));

    list->noteChange();
    list->clear();
    EXPECT_TRUE(listed(list.get()).empty());
    // From 5, three adds and a remove give 9, noteChange 10 and clear 11.
    EXPECT_EQ(list->changeCount(), 11u);
}

TEST_F(IdListTest, PruneDropsOnlyUnresolvedIds)
{
    for (std::uint32_t n : {1u, 2u, 3u, 4u})
        ASSERT_EQ(list->add(itemId(n)), S_OK);
    const std::uint32_t before = list->changeCount();

    // Without a registered context nothing can be checked: nothing goes.
    EXPECT_FALSE(list->prune());
    EXPECT_EQ(listed(list.get()).size(), 4u);

    Holder<IApplicationContext> context;
    ASSERT_EQ((createObject<IApplicationContext, testing::FakeApplicationContext>(context.put())), S_OK);
    auto* fake = static_cast<testing::FakeApplicationContext*>(context.get());
    fake->knownItemIds = {itemId(1), itemId(2), itemId(3), itemId(4)};
    ASSERT_EQ(registerApplicationContext(context.get()), S_OK);

    // Each id is known to the context, so nothing is dropped and the counter must stay as it was.
    EXPECT_FALSE(list->prune());
    EXPECT_EQ(list->changeCount(), before);

    // The known ids are given in reverse to show that the survivors keep the list's order and not
    // the context's. Two ids go, but the counter rises by one for the whole prune.
    fake->knownItemIds = {itemId(4), itemId(2)};
    EXPECT_TRUE(list->prune());
    EXPECT_EQ(listed(list.get()), (std::vector<std::uint32_t>{2, 4}));
    EXPECT_EQ(list->changeCount(), before + 1);

    ASSERT_EQ(registerApplicationContext(nullptr), S_OK);
}

TEST_F(IdListTest, StreamRoundTripAndDamagedInput)
{
    for (std::uint32_t n : {5u, 6u, 5u})
        ASSERT_EQ(list->add(itemId(n)), S_OK);
    Holder<IIdListStream> persisted;
    ASSERT_EQ(list->QueryInterface(IIdListStream::IID_, reinterpret_cast<void**>(persisted.put())), S_OK);
    Holder<IStream> stream;
    ASSERT_EQ(createPagedMemoryStream(stream.put()), S_OK);
    ASSERT_EQ(persisted->save(stream.get()), S_OK);

    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    // The stream holds an 8-byte count and then 16 bytes for each GUID, 56 bytes for three ids.
    // The repeated 5 is written twice.
    EXPECT_EQ(stat.cbSize, 8u + 3 * 16);

    Holder<IIdList> copy;
    ASSERT_EQ(createIdList(copy.put()), S_OK);
    // Moves the counter of the copy from 1 to 2, so that the 1 expected after loading proves a
    // reset.
    copy->noteChange();
    Holder<IIdListStream> loader;
    ASSERT_EQ(copy->QueryInterface(IIdListStream::IID_, reinterpret_cast<void**>(loader.put())), S_OK);
    ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_TRUE(SUCCEEDED(loader->load(stream.get())));
    EXPECT_EQ(listed(copy.get()), (std::vector<std::uint32_t>{5, 6, 5}));
    EXPECT_EQ(copy->changeCount(), 1u);

    // A count beyond the data, and a short element: refused, list kept.
    struct Case {
        std::uint64_t count;
        std::uint32_t bytes;
    };
    // The cases are a huge count with data for one element, a count of 2 with one and a half
    // elements, and a count of 1 that is one byte short.
    for (const Case& c : {Case{1000000000000ull, 16}, Case{2, 24}, Case{1, 15}}) {
        Holder<IStream> damaged;
        ASSERT_EQ(createPagedMemoryStream(damaged.put()), S_OK);
        std::vector<std::uint8_t> bytes(8 + c.bytes, 0xEE);
        // The count overwrites the first 8 filler bytes; the rest stand in for element data.
        std::memcpy(bytes.data(), &c.count, 8);
        ASSERT_EQ(damaged->Write(bytes.data(), std::uint32_t(bytes.size()), nullptr), S_OK);
        ASSERT_EQ(damaged->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
        EXPECT_TRUE(FAILED(loader->load(damaged.get()))) << c.count;
        EXPECT_EQ(listed(copy.get()), (std::vector<std::uint32_t>{5, 6, 5}));
    }
    EXPECT_EQ(loader->load(nullptr), E_INVALIDARG);
}

} // namespace
} // namespace vm
