// The walks over a panel's rows: its key set, the snapshot of its values,
// the row found by key and the command rows' enabled state.
#include "applications/app/settings/panel_key_sets.h"

#include "applications/app/settings/tests/panel_test_support.h"
#include "applications/app/settings/tests/text_expect.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using testing::makeCondition;
using testing::makeGroup;
using testing::makeRow;
using testing::narrowForTest;
using testing::TestPanelRows;

Holder<IPropertySet> newStore()
{
    Holder<IPropertySet> store;
    EXPECT_EQ(S_OK, createPropertySet(store.put()));
    return store;
}

RowValueSource inStore(IPropertySet* store)
{
    RowValueSource source;
    source.store = store;
    return source;
}

// A panel with every kind of row the walks treat apart.
TestPanelRows mixedPanel()
{
    return TestPanelRows({
        makeRow(kRowSignedInteger, u"plain", u"3"),
        makeRow(kRowText, u"shown", u"", kRowReadOnly),
        makeRow(kRowText, u"counted", u"", kRowReadOnly | kRowCountsAsSetting),
        makeRow(kRowCommandButton, u"button", u"Run"),
        makeRow(kRowGroup, u"", u"", kRowReadOnly, {makeRow(kRowText, u"underFrozen")}),
        makeGroup({makeRow(kRowBoolean, u"inGroup", u"true")}),
        makeRow(kRowCoordinateSystem, u"crs"),
        makeRow(kRowPassword, u"secret"),
        makeCondition(u"mode", 2, {makeRow(kRowDouble, u"whenTwo", u"1.5")}, u"2"),
        makeCondition(u"mode", 3, {makeRow(kRowDouble, u"whenThree", u"2.5")}),
        makeRow(kRowDynamicTable, u"", u"", 0, {makeRow(kRowFloat, u"dynamic", u"1.0f")}),
    });
}

TEST(PanelKeySet, SkipsButtonsAndReadOnlyRowsWithTheirChildrenAndFollowsConditions)
{
    TestPanelRows rows = mixedPanel();
    Holder<IPropertySet> store = newStore();
    Holder<IStringSet> keys;
    ASSERT_EQ(S_OK, collectRowKeys(rows, inStore(store.get()), keys.put()));
    for (const char16_t* key :
         {u"plain", u"counted", u"inGroup", u"crs", u"crsType", u"secret", u"mode", u"whenTwo", u"dynamic"})
        EXPECT_TRUE(keys->Contains(key)) << narrowForTest(key);
    for (const char16_t* key : {u"shown", u"button", u"underFrozen", u"whenThree"})
        EXPECT_FALSE(keys->Contains(key)) << narrowForTest(key);

    // The stored value decides once there is one.
    ASSERT_EQ(S_OK, store->SetInt32(u"mode", 3));
    ASSERT_EQ(S_OK, collectRowKeys(rows, inStore(store.get()), keys.put()));
    EXPECT_FALSE(keys->Contains(u"whenTwo"));
    EXPECT_TRUE(keys->Contains(u"whenThree"));
}

TEST(PanelKeySet, ConditionReadsTheStoredValueByItsType)
{
    struct Case {
        const char* name;
        std::int32_t compare;
        const char16_t* compareText; // null: compares the integer
        const char16_t* defaultText;
        int storedType; // -1 absent, else PropertyValueType
        std::int32_t integer;
        const char16_t* text;
        bool holds;
    };
    const Case cases[] = {
        {"absent key reads the default", 4, nullptr, u"4", -1, 0, nullptr, true},
        {"absent key with a default that is no number", 4, nullptr, u"four", -1, 0, nullptr, false},
        {"value stored without value", 0, nullptr, u"0", 0, 0, nullptr, false},
        {"integer equal", 7, nullptr, u"", 1, 7, nullptr, true},
        {"integer other", 7, nullptr, u"", 1, 8, nullptr, false},
        {"true boolean reads as -1: any non-zero", -1, nullptr, u"", 3, 1, nullptr, true},
        {"false boolean", -1, nullptr, u"", 3, 0, nullptr, false},
        {"text read as an integer", 12, nullptr, u"", 5, 0, u"12", true},
        {"text compared exactly", 0, u"Metric", u"", 5, 0, u"Metric", true},
        {"text compared exactly, other case", 0, u"Metric", u"", 5, 0, u"metric", false},
        {"unsigned compared as decimal text", 0, u"42", u"", 2, 42, nullptr, true},
    };
    for (const Case& c : cases) {
        auto condition = makeCondition(u"k", c.compare, {makeRow(kRowText, u"child")}, c.defaultText);
        if (c.compareText) {
            condition.row.comparesText = true;
            condition.row.compareText = c.compareText;
        }
        TestPanelRows rows({condition});
        Holder<IPropertySet> store = newStore();
        PropertyValue value;
        switch (c.storedType) {
        case 0:
            ASSERT_EQ(S_OK, store->SetValue(u"k", value));
            break;
        case 1:
            ASSERT_EQ(S_OK, store->SetInt32(u"k", c.integer));
            break;
        case 2:
            ASSERT_EQ(S_OK, store->SetUInt32(u"k", static_cast<std::uint32_t>(c.integer)));
            break;
        case 3:
            ASSERT_EQ(S_OK, store->SetBool(u"k", static_cast<std::uint8_t>(c.integer)));
            break;
        case 5:
            ASSERT_EQ(S_OK, store->SetString(u"k", c.text));
            break;
        default:
            break;
        }
        Holder<IStringSet> keys;
        ASSERT_EQ(S_OK, collectRowKeys(rows, inStore(store.get()), keys.put()));
        EXPECT_EQ(c.holds, keys->Contains(u"child")) << c.name;
    }
}

TEST(PanelKeySet, PrefixedConditionReadsTheStoreItsKeyNames)
{
    TestPanelRows rows({makeCondition(u":::shared", 1, {makeRow(kRowText, u"a")}),
                        makeCondition(u"::user", 1, {makeRow(kRowText, u"b")})});
    Holder<IPropertySet> panel = newStore(), user = newStore(), shared = newStore();
    ASSERT_EQ(S_OK, shared->SetInt32(u"shared", 1));
    ASSERT_EQ(S_OK, user->SetInt32(u"user", 1));
    // The panel's own store holds the opposite under the full keys.
    ASSERT_EQ(S_OK, panel->SetInt32(u":::shared", 0));
    ASSERT_EQ(S_OK, panel->SetInt32(u"::user", 0));
    RowValueSource live{panel.get(), user.get(), shared.get()};
    Holder<IStringSet> keys;
    ASSERT_EQ(S_OK, collectRowKeys(rows, live, keys.put()));
    EXPECT_TRUE(keys->Contains(u"a"));
    EXPECT_TRUE(keys->Contains(u"b"));
    ASSERT_EQ(S_OK, collectRowKeys(rows, inStore(panel.get()), keys.put()));
    EXPECT_FALSE(keys->Contains(u"a"));
    EXPECT_FALSE(keys->Contains(u"b"));
}

TEST(PanelSnapshot, EntersEveryBranchAndTypesTheDefaults)
{
    TestPanelRows rows = mixedPanel();
    Holder<IPropertySet> store = newStore();
    ASSERT_EQ(S_OK, store->SetInt32(u"plain", 9));
    ASSERT_EQ(S_OK, store->SetString(u"crsType", u"WGS 84"));
    Holder<IPropertySet> snapshot;
    ASSERT_EQ(S_OK, snapshotRowValues(rows, inStore(store.get()), snapshot.put()));

    EXPECT_EQ(9, snapshot->GetInt32(u"plain", 0));
    EXPECT_TEXT(u"WGS 84", snapshot->GetString(u"crsType", nullptr));
    // Both branches of the condition, and the rows a key set leaves out.
    for (const char16_t* key : {u"whenTwo", u"whenThree", u"underFrozen", u"button", u"shown"})
        EXPECT_TRUE(snapshot->Contains(key)) << narrowForTest(key);
    const struct {
        const char16_t* key;
        PropertyValueType type;
    } typed[] = {
        {u"inGroup", PropertyValueType::Bool},   {u"whenTwo", PropertyValueType::Double},
        {u"dynamic", PropertyValueType::Double}, {u"crs", PropertyValueType::Text},
        {u"button", PropertyValueType::Text},
    };
    for (const auto& t : typed)
        EXPECT_EQ(static_cast<std::int32_t>(t.type), snapshot->GetType(t.key)) << narrowForTest(t.key);
    EXPECT_TRUE(snapshot->GetBool(u"inGroup", false));
    EXPECT_DOUBLE_EQ(2.5, snapshot->GetDouble(u"whenThree", 0));
    EXPECT_FLOAT_EQ(1.0f, snapshot->GetFloat(u"dynamic", 0));
}

TEST(PanelSnapshot, DefaultsThatDoNotParseStayText)
{
    const struct {
        std::uint16_t type;
        const char16_t* defaultText;
        PropertyValueType stored;
    } cases[] = {
        {kRowSignedInteger, u"-12", PropertyValueType::Int32},
        {kRowSignedInteger, u"12abc", PropertyValueType::Text},
        {kRowUnsignedInteger, u"4000000000", PropertyValueType::UInt32},
        {kRowUnsignedInteger, u"", PropertyValueType::Text},
        {kRowDouble, u"1e999", PropertyValueType::Text},
        {kRowBoolean, u"false", PropertyValueType::Bool},
        {kRowBoolean, u"maybe", PropertyValueType::Text},
        {kRowColour, u"ff8000", PropertyValueType::Text},
    };
    for (const auto& c : cases) {
        TestPanelRows rows({makeRow(c.type, u"k", c.defaultText)});
        Holder<IPropertySet> store = newStore(), snapshot;
        ASSERT_EQ(S_OK, snapshotRowValues(rows, inStore(store.get()), snapshot.put()));
        EXPECT_EQ(static_cast<std::int32_t>(c.stored), snapshot->GetType(u"k")) << narrowForTest(c.defaultText);
    }
}

TEST(PanelRowLookup, FindsTheFirstRowDepthFirst)
{
    TestPanelRows rows({makeGroup({makeRow(kRowText, u"inner"), makeRow(kRowText, u"twice")}),
                        makeRow(kRowText, u"twice"), makeCondition(u"c", 5, {makeRow(kRowText, u"hidden")})});
    PanelRow row;
    ASSERT_EQ(S_OK, findRowByKey(rows, u"twice", &row));
    EXPECT_EQ(1002u, row.rowId) << "the group's child comes before the next top-level row";
    // Every branch is searched, whatever the stored values.
    ASSERT_EQ(S_OK, findRowByKey(rows, u"hidden", &row));
    EXPECT_EQ(1005u, row.rowId);
    EXPECT_EQ(S_FALSE, findRowByKey(rows, u"Inner", &row));
}

TEST(PanelRowLookup, RowsThatNestWithoutEndAreRefused)
{
    // A dynamic table that answers itself.
    class EndlessRows final : public PanelRows {
    public:
        GUID tableIdentity() override { return {}; }
        HRESULT rowsUnder(const PanelRow*, std::vector<PanelRow>& out) override
        {
            PanelRow row;
            row.type = kRowDynamicTable;
            out.push_back(row);
            return S_OK;
        }
    } rows;
    PanelRow row;
    EXPECT_EQ(E_UNEXPECTED, findRowByKey(rows, u"k", &row));
    Holder<IStringSet> keys;
    Holder<IPropertySet> store = newStore();
    EXPECT_EQ(E_UNEXPECTED, collectRowKeys(rows, inStore(store.get()), keys.put()));
    EXPECT_FALSE(keys);
}

class CommandRowsTest : public testing::PanelContextTest {};

TEST_F(CommandRowsTest, SetsEveryButtonStateAndAnnouncesTheButtonKey)
{
    TestPanelRows rows({makeRow(kRowCommandButton, u"first"),
                        makeGroup({makeRow(kRowCommandButton, u"second"), makeRow(kRowText, u"text")})});
    ASSERT_EQ(S_OK, setCommandRowsState(rows, panelStore.get(), false, appServices));
    EXPECT_FALSE(panelStore->GetBool(u"first#State", true));
    EXPECT_FALSE(panelStore->GetBool(u"second#State", true));
    EXPECT_FALSE(panelStore->Contains(u"text#State"));
    EXPECT_EQ((std::vector<std::u16string>{u"panel:first", u"panel:second"}), announced());
    ASSERT_EQ(S_OK, setCommandRowsState(rows, panelStore.get(), true, appServices));
    EXPECT_TRUE(panelStore->GetBool(u"second#State", false));
}

} // namespace
} // namespace vm
