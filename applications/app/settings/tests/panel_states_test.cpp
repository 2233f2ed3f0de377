/*
 * Checks how the open or closed state of row groups and the state word of a whole panel survive in
 * the registry. Group states pass from a hash table through a byte layout of a count and five-byte
 * entries, then through zlib compression into one binary value, and back again. Damaged values are
 * planted directly in the registry or handed to a table, to show which entries a failed load
 * keeps. Most group tests share one global table, which has to be emptied between tests. Panel
 * state words take a separate path, one subkey for each table GUID.
 */
#include "applications/app/settings/panel_states.h"

#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/core/streams/testing/zlib_reference.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vm {
namespace {

using testing::zlibCompress;
using testing::zlibInflate;

// The flag is a raw byte and not a bool, because it is compared with and written as the stored
// byte.
struct Group {
    std::uint32_t rowId;
    std::uint8_t flag;
};

// The uncompressed value: a u64 count (which may lie) and the entries.
std::vector<std::uint8_t> plainValue(std::uint64_t count, const std::vector<Group>& groups)
{
    // Numbers go out lowest byte first, whatever the machine's own order. The count takes 8 bytes
    // and each entry 5, so {9, 1} becomes 09 00 00 00 01.
    std::vector<std::uint8_t> out;
    for (int i = 0; i < 8; ++i)
        out.push_back(std::uint8_t(count >> (8 * i)));
    for (const Group& g : groups) {
        for (int i = 0; i < 4; ++i)
            out.push_back(std::uint8_t(g.rowId >> (8 * i)));
        out.push_back(g.flag);
    }
    return out;
}

std::vector<std::uint8_t> storedValue(const std::vector<std::uint8_t>& plain)
{
    return zlibCompress(plain.data(), plain.size(), 5);
}

class PanelStatesTest : public testing::TemporaryRegistry {
protected:
    void TearDown() override
    {
        // The table is shared by the whole process, so groups recorded in one test would otherwise
        // be seen by the next.
        groupStateTable().clear();
        TemporaryRegistry::TearDown();
    }

    static void store(const std::vector<std::uint8_t>& value)
    {
        // Writes under the name that loadPanelStates reads, without going through savePanelStates,
        // so that a test can plant bytes no save would produce.
        ASSERT_EQ(S_OK,
                  writeAppRegistryBinary(kPanelStatesValueName, value.data(), value.size(), RegistryHive::CurrentUser));
    }
};

TEST_F(PanelStatesTest, SavedStatesLoadBackAndAreWrittenBucketByBucket)
{
    // Four buckets, new entries at the front of their chain: bucket 0 holds
    // 4, bucket 1 holds 9, 5, 1 (newest first), bucket 2 holds 2.
    recordGroupState(1, true);
    // With four buckets, 1, 5 and 9 all leave remainder 1 and share a chain.
    recordGroupState(5, false);
    recordGroupState(2, true);
    recordGroupState(9, true);
    recordGroupState(4, false);
    recordGroupState(5, true); // an update keeps the entry's place
    ASSERT_EQ(S_OK, savePanelStates());

    std::vector<std::uint8_t> stored;
    ASSERT_EQ(S_OK, readAppRegistryBinary(kPanelStatesValueName, RegistryHive::CurrentUser, &stored));
    std::vector<std::uint8_t> plain;
    ASSERT_TRUE(zlibInflate(stored, 15, plain));
    // Six records give five entries, since the second one for 5 only changed its flag from 0 to 1.
    EXPECT_EQ(plain, plainValue(5, {{4, 0}, {9, 1}, {5, 1}, {1, 1}, {2, 1}}));

    groupStateTable().clear();
    // Gives the load something to throw away; 77 is not in the saved value.
    recordGroupState(77, true);
    ASSERT_EQ(S_OK, loadPanelStates());
    EXPECT_EQ(5u, groupStateTable().size());
    EXPECT_EQ(std::optional<bool>(false), lookupGroupState(4));
    EXPECT_EQ(std::optional<bool>(true), lookupGroupState(5));
    EXPECT_EQ(std::optional<bool>(true), lookupGroupState(9));
    EXPECT_EQ(std::nullopt, lookupGroupState(77)); // loading empties the table first
    EXPECT_EQ(std::nullopt, lookupGroupState(3));
}

TEST_F(PanelStatesTest, GrowingTableKeepsEveryEntryAndBucketOrder)
{
    GroupStateTable table;
    for (std::uint32_t id = 1; id <= 3000; ++id)
        table.record(id * 7, id % 3 == 0);
    EXPECT_EQ(3000u, table.size());
    // A bucket may hold four entries on average, so 3000 entries need at least 750 buckets.
    EXPECT_GE(table.bucketCount() * 4, table.size());

    const std::vector<std::uint8_t> plain = table.entryBytes();
    ASSERT_EQ(8 + 5 * 3000u, plain.size());
    std::uint64_t lastBucket = 0;
    // The remainder may stay the same or rise from entry to entry but not fall, which is what
    // writing bucket by bucket means.
    for (std::size_t at = 8; at < plain.size(); at += 5) {
        // The top byte is made unsigned before its shift, because a byte of 128 or more moved up
        // by 24 would not fit a signed int. The lower three bytes fit as they are.
        const std::uint32_t id = plain[at] | plain[at + 1] << 8 | plain[at + 2] << 16 |
                                 std::uint32_t(plain[at + 3]) << 24;
        EXPECT_GE(id % table.bucketCount(), lastBucket);
        lastBucket = id % table.bucketCount();
    }

    std::vector<std::uint8_t> value;
    ASSERT_EQ(S_OK, table.writeValue(&value));
    GroupStateTable back;
    ASSERT_EQ(S_OK, back.readValue(value.data(), value.size()));
    EXPECT_EQ(3000u, back.size());
    EXPECT_GE(back.bucketCount(), back.size()); // sized for the count before reading
    for (std::uint32_t id = 1; id <= 3000; ++id)
        ASSERT_EQ(std::optional<bool>(id % 3 == 0), back.lookup(id * 7)) << id;
}

TEST_F(PanelStatesTest, MissingOrUnreadableValueGivesEmptyTableAndOne)
{
    recordGroupState(3, true);
    // The value 1 is S_FALSE, a success code, so a caller testing with FAILED does not see a
    // missing value as an error.
    EXPECT_EQ(HRESULT(1), loadPanelStates());
    EXPECT_EQ(0u, groupStateTable().size());

    // A value of another type cannot be read as binary either.
    ASSERT_TRUE(writeAppRegistryInt(kPanelStatesValueName, 5, RegistryHive::CurrentUser));
    // Recorded again because the load above emptied the table; without it the size check below
    // would prove nothing.
    recordGroupState(3, true);
    EXPECT_EQ(HRESULT(1), loadPanelStates());
    EXPECT_EQ(0u, groupStateTable().size());
}

TEST_F(PanelStatesTest, BadValuesKeepOnlyTheEntriesReadBeforeTheFault)
{
    const std::vector<Group> two = {{10, 1}, {11, 0}};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> plain;
        HRESULT result;
        std::uint64_t kept;
    };
    // Four bytes are only half of the 8-byte count, so reading stops before any entry.
    std::vector<std::uint8_t> shortCount(4, 0);
    std::vector<std::uint8_t> cutFlag = plainValue(2, two);
    // Leaves 17 bytes: the count, one whole entry and four bytes of the second. Only the first
    // entry can be kept.
    cutFlag.pop_back();
    // Two entries make 18 bytes in all. A count of 3 is read until the bytes run out, which keeps
    // both entries and gives E_FAIL. A count of 5 would need 25 bytes for its entries alone and is
    // refused before any is read, with E_INVALIDARG. A row id of 0 uses up its place in the count
    // but is not kept, and the load still succeeds.
    const std::vector<Case> cases = {
        {"no entries", plainValue(0, {}), S_OK, 0},
        {"both entries", plainValue(2, two), S_OK, 2},
        {"count cut short", shortCount, E_FAIL, 0},
        {"last flag missing", cutFlag, E_FAIL, 1},
        {"one entry fewer than counted", plainValue(3, two), E_FAIL, 2},
        {"count beyond the bytes", plainValue(5, two), E_INVALIDARG, 0},
        {"count of 2^64 - 1", plainValue(~0ull, two), E_INVALIDARG, 0},
        {"row id 0 skipped", plainValue(2, {{0, 1}, {12, 1}}), S_OK, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store(storedValue(c.plain));
        // Planted anew in each round, so that failing loads are also shown to drop what the table
        // held before.
        recordGroupState(99, true);
        EXPECT_EQ(c.result, loadPanelStates());
        EXPECT_EQ(c.kept, groupStateTable().size());
        EXPECT_EQ(std::nullopt, lookupGroupState(99));
        EXPECT_EQ(std::nullopt, lookupGroupState(0));
    }
}

TEST_F(PanelStatesTest, CountTheBytesCannotHoldIsRefusedBeforeSizing)
{
    // A count of 2^40 with one entry would size the buckets to a trillion
    // if the count were believed before the bytes were known.
    GroupStateTable table;
    table.record(1, true);
    ASSERT_EQ(4u, table.bucketCount());
    const std::vector<std::uint8_t> value = storedValue(plainValue(1ull << 40, {{1, 1}}));
    EXPECT_EQ(E_INVALIDARG, table.readValue(value.data(), value.size()));
    EXPECT_EQ(0u, table.size());
    // Still the starting size, so the refused count had no effect on the buckets.
    EXPECT_EQ(4u, table.bucketCount());

    // The count is checked against what was inflated, not what was stored:
    // 400 copies of one entry pack into far fewer than 2000 bytes.
    std::vector<Group> many(400, Group{7, 1});
    const std::vector<std::uint8_t> packed = storedValue(plainValue(400, many));
    ASSERT_LT(packed.size(), 400u);
    EXPECT_EQ(S_OK, table.readValue(packed.data(), packed.size()));
    EXPECT_EQ(1u, table.size());
    EXPECT_EQ(std::optional<bool>(true), table.lookup(7));
}

TEST_F(PanelStatesTest, DamagedCompressedValueKeepsAPrefixOfItsEntries)
{
    std::vector<Group> groups;
    // The product wraps at 32 bits, but the factor is odd, so all 5000 ids differ and none is 0.
    // Each entry therefore stays separate, and scattered ids leave little for the compression to
    // shorten.
    for (std::uint32_t id = 1; id <= 5000; ++id)
        groups.push_back({id * 2654435761u, std::uint8_t(id & 1)});
    const std::vector<std::uint8_t> whole = storedValue(plainValue(groups.size(), groups));
    // The cuts leave one byte, six bytes, half the stream, and everything but the last four bytes,
    // which in a zlib stream are the checksum.
    for (const std::size_t cut : {std::size_t(1), std::size_t(6), whole.size() / 2, whole.size() - 4}) {
        SCOPED_TRACE(cut);
        store(std::vector<std::uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(cut)));
        const HRESULT hr = loadPanelStates();
        EXPECT_TRUE(FAILED(hr) || cut == whole.size() - 4); // only the checksum lost
        // If the table holds n entries, they must be exactly the first n that were written, each
        // with its own flag.
        for (std::size_t i = 0; i < groupStateTable().size(); ++i)
            ASSERT_EQ(std::optional<bool>(groups[i].flag == 1), lookupGroupState(groups[i].rowId));
    }
    std::vector<std::uint8_t> garbage = {0x12, 0x34, 0x56, 0x78, 0x9a};
    store(garbage);
    EXPECT_TRUE(FAILED(loadPanelStates()));
    // Whatever the last cut left in the table must be gone too, although nothing could be inflated
    // this time.
    EXPECT_EQ(0u, groupStateTable().size());
}

// Recording ignores id 0 just as loading does, so a lookup of 0 finds nothing.
TEST_F(PanelStatesTest, RowIdZeroIsNeverRecorded)
{
    recordGroupState(0, true);
    EXPECT_EQ(0u, groupStateTable().size());
    EXPECT_EQ(std::nullopt, lookupGroupState(0));
}

// Stands in for a panel with just a table GUID and a state word, so saving and restoring can be
// tested without any window.
class FakePanel final : public PanelStateOwner {
public:
    FakePanel(const GUID& table, std::uint32_t state) : table_(table), state_(state) {}
    GUID rowTableGuid() const override { return table_; }
    std::uint32_t stateWord() const override { return state_; }
    void setStateWord(std::uint32_t state) override { state_ = state; }

private:
    GUID table_;
    std::uint32_t state_;
};

constexpr GUID kAlignmentTable = makeGuid("E377B69D-FB4B-4833-9CBE-FF747B7AF6D9");

TEST_F(PanelStatesTest, PanelKeepsOnlyTheUpperStateBitsUnderItsTableSubkey)
{
    EXPECT_EQ(u"SP-{E377B69D-FB4B-4833-9CBE-FF747B7AF6D9}", panelStateSubkey(kAlignmentTable));

    FakePanel fresh(kAlignmentTable, 0x01000077u);
    // With nothing stored yet the answer is S_FALSE and the panel keeps its word.
    EXPECT_EQ(S_FALSE, setTreeItemState(fresh));
    EXPECT_EQ(0x01000077u, fresh.stateWord());

    const FakePanel collapsed(kAlignmentTable, 0x0A123456u);
    ASSERT_EQ(S_OK, saveTreeItemState(collapsed));
    // Saving 0x0A123456 keeps the top byte and clears the lower 24 bits.
    EXPECT_EQ(0x0A000000, readAppRegistrySubkeyInt(u"SP-{E377B69D-FB4B-4833-9CBE-FF747B7AF6D9}", u"state"));

    // The stored word replaces the whole word, low bits included.
    EXPECT_EQ(S_OK, setTreeItemState(fresh));
    // Both panels have the same table GUID, so the word saved by one reaches the other.
    EXPECT_EQ(0x0A000000u, fresh.stateWord());
}

TEST_F(PanelStatesTest, TableWithoutGuidNeverRemembers)
{
    const FakePanel panel(GUID_NULL, 0x02000000u);
    EXPECT_EQ(u"", panelStateSubkey(GUID_NULL));
    EXPECT_EQ(E_FAIL, saveTreeItemState(panel));
    // The failed save must not leave a subkey behind either.
    std::vector<std::u16string> subkeys;
    (void)registryEnumSubkeys(RegistryHive::CurrentUser, appRegistrySection(), &subkeys);
    EXPECT_TRUE(subkeys.empty());

    FakePanel other(GUID_NULL, 0x5u);
    // A table without a GUID is an error, unlike the S_FALSE for a table that merely has nothing
    // stored.
    EXPECT_EQ(E_FAIL, setTreeItemState(other));
    EXPECT_EQ(0x5u, other.stateWord());
}

} // namespace
} // namespace vm
