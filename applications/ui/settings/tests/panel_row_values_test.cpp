// A row's value read from the store its key addresses, and written back by
// the row's type.
#include "applications/ui/settings/panel_row_values.h"

#include "applications/core/base/string_object.h"
#include "applications/core/properties/property_set.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

// Uses EXPECT because a function that returns a value cannot use ASSERT; a failed creation is
// recorded and the holder is returned as it is.
Holder<IPropertySet> newStore()
{
    Holder<IPropertySet> store;
    EXPECT_EQ(S_OK, createPropertySet(store.put()));
    return store;
}

// The label is set to a fixed text, which matters for condition rows: a label makes them compare
// text, so a test of a numeric condition has to clear it first.
SettingsRow rowOf(std::uint16_t type, const char16_t* key, const char16_t* defaultText = u"")
{
    SettingsRow row;
    row.label = u"Row";
    row.key = key;
    row.type = type;
    row.defaultValue = defaultText;
    return row;
}

// Choice entries are ordinary rows that carry the caption in the label and the stored value in the
// minimum.
SettingsRow entryOf(const char16_t* caption, RowNumber value)
{
    SettingsRow row;
    row.label = caption;
    row.minimum = value;
    return row;
}

const SettingsRow kIntegerEntries[] = {entryOf(u"Low", RowNumber::of(10)), entryOf(u"High", RowNumber::of(30))};
// The count is written by hand and has to follow the length of the entry array.
const SettingsRowTable kIntegerChoices{{}, 2, kIntegerEntries};
const SettingsRow kRealEntries[] = {entryOf(u"Tenth", RowNumber::ofReal(0.1)),
                                    entryOf(u"Half", RowNumber::ofReal(0.5))};
const SettingsRowTable kRealChoices{{}, 2, kRealEntries};

// Each test gets three new, separate stores, so a value read from the wrong one cannot be mistaken
// for the right one.
class PanelRowValues : public ::testing::Test {
protected:
    RowValue read(const SettingsRow& row, RowQueryTarget* queries = nullptr)
    {
        RowValue value;
        EXPECT_EQ(S_OK, readRowValue(row, source(), queries, &value));
        return value;
    }
    // The source borrows plain pointers. The holders below belong to the fixture and keep the
    // stores alive for the length of a test.
    RowValueSource source()
    {
        RowValueSource out;
        out.store = store.get();
        out.userStore = user.get();
        out.sharedStore = shared.get();
        return out;
    }
    Holder<IPropertySet> store = newStore();
    Holder<IPropertySet> user = newStore();
    Holder<IPropertySet> shared = newStore();
};

TEST_F(PanelRowValues, AnAbsentKeyShowsTheDefaultInTheRowsType)
{
    struct Case {
        std::uint16_t type;
        const char16_t* defaultText;
        GridValue expected;
    };
    // The default text is parsed by the row's type; a trailing f on a float is accepted. For a
    // command button the text is not the value: without a stored state the value is true. A group
    // with an empty default gives the integer 0.
    const Case cases[] = {
        {kRowSignedInteger, u"-5", GridValue::ofInt(-5)},
        {kRowUnsignedInteger, u"7", GridValue::ofUInt(7)},
        {kRowFloat, u"1.5f", GridValue::ofDouble(1.5)},
        {kRowDouble, u"2.25", GridValue::ofDouble(2.25)},
        {kRowBoolean, u"true", GridValue::ofBool(true)},
        // 0xRRGGBB in the table, 0x00BBGGRR in the grid.
        {kRowColour, u"ff8000", GridValue::ofUInt(0x0080FF)},
        {kRowText, u"abc", GridValue::ofText(u"abc")},
        {kRowCommandButton, u"Run", GridValue::ofBool(true)},
        {kRowGroup, u"", GridValue::ofInt(0)},
    };
    for (const Case& c : cases) {
        const RowValue value = read(rowOf(c.type, u"key", c.defaultText));
        EXPECT_EQ(c.expected, value.value) << "type " << c.type;
        EXPECT_FALSE(value.unset);
    }
}

TEST_F(PanelRowValues, StoredValuesAreReadByTypeUnderTheirKeys)
{
    ASSERT_EQ(S_OK, store->SetInt32(u"int", 9));
    ASSERT_EQ(S_OK, store->SetUInt32(u"colour", 0x112233));
    // A button's value lives under its key with "#State" added, and a coordinate system's text
    // under its key with "Type" added. The rows below name the plain keys.
    ASSERT_EQ(S_OK, store->SetBool(u"button#State", 0));
    ASSERT_EQ(S_OK, store->SetString(u"crsType", u"A label well over sixty-four characters long, kept whole as it is"));
    ASSERT_EQ(S_OK, user->SetInt32(u"mine", 4));
    ASSERT_EQ(S_OK, shared->SetInt32(u"ours", 5));
    EXPECT_EQ(GridValue::ofInt(9), read(rowOf(kRowSignedInteger, u"int", u"1")).value);
    // Red and blue change places between store and grid: 0x112233 is read as 0x332211.
    EXPECT_EQ(GridValue::ofUInt(0x332211), read(rowOf(kRowColour, u"colour")).value);
    EXPECT_EQ(GridValue::ofBool(false), read(rowOf(kRowCommandButton, u"button")).value);
    EXPECT_EQ(GridValue::ofText(u"A label well over sixty-four characters long, kept whole as it is"),
              read(rowOf(kRowCoordinateSystem, u"crs")).value);
    // The prefixes pick the store; ":::" is not read as "::" + ":key".
    EXPECT_EQ(GridValue::ofInt(4), read(rowOf(kRowSignedInteger, u"::mine")).value);
    EXPECT_EQ(GridValue::ofInt(5), read(rowOf(kRowSignedInteger, u":::ours")).value);
    // Without a prefix the panel's own store is asked. It has no such key, so the empty default
    // gives 0 and not the 4 in the user store.
    EXPECT_EQ(GridValue::ofInt(0), read(rowOf(kRowSignedInteger, u"mine")).value);
}

// An absent key takes the row's default, but a key that is present with nothing in it does not.
// The default of 5 in both rows would show if the two cases were confused.
TEST_F(PanelRowValues, AKeyStoredWithAnEmptyValueIsUnsetWithAnEmptyValueOfTheType)
{
    ASSERT_EQ(S_OK, store->SetString(u"int", u""));
    // A default-constructed value is the second way to be empty, next to the empty string above.
    PropertyValue nothing;
    ASSERT_EQ(S_OK, store->SetValue(u"real", nothing));
    const RowValue integer = read(rowOf(kRowSignedInteger, u"int", u"5"));
    EXPECT_TRUE(integer.unset);
    EXPECT_EQ(GridValue::ofInt(0), integer.value);
    const RowValue real = read(rowOf(kRowDouble, u"real", u"5"));
    EXPECT_TRUE(real.unset);
    EXPECT_EQ(GridValue::ofDouble(0), real.value);
}

// Answers the value-text query for the value 3 alone and keeps a copy of the last query, of which
// the test reads the kind and the store.
class ValueTextAnswer final : public RowQueryTarget {
public:
    HRESULT queryRow(RowQuery& query) override
    {
        asked = query;
        // The result pointer is untyped; for this kind of query it is the place for a string
        // object, which is created there.
        if (query.kind == kRowQueryValueText && query.value == 3)
            return createStaticString(static_cast<IString**>(query.result), u"Three");
        // S_FALSE leaves the query unanswered.
        return S_FALSE;
    }
    RowQuery asked;
};

TEST_F(PanelRowValues, ChoicesShowTheCaptionOfTheirValueAndNothingWithoutAMatch)
{
    // With nothing stored, the default text is matched against the entries as a number: "10" finds
    // the entry with 10 and shows "Low".
    SettingsRow integer = rowOf(kRowIntegerChoice, u"i", u"10");
    integer.children = &kIntegerChoices;
    SettingsRow real = rowOf(kRowFloatChoice, u"r", u"0.5");
    real.children = &kRealChoices;
    EXPECT_EQ(GridValue::ofText(u"Low"), read(integer).value);
    EXPECT_EQ(GridValue::ofText(u"Half"), read(real).value);

    ASSERT_EQ(S_OK, store->SetInt32(u"i", 30));
    // Single precision strays from 0.1 by far less than the tolerance.
    ASSERT_EQ(S_OK, store->SetFloat(u"r", 0.1f));
    EXPECT_EQ(GridValue::ofText(u"High"), read(integer).value);
    EXPECT_EQ(GridValue::ofText(u"Tenth"), read(real).value);

    // Values between two entries show an empty text; the nearest entry is not taken.
    ASSERT_EQ(S_OK, store->SetInt32(u"i", 20));
    ASSERT_EQ(S_OK, store->SetDouble(u"r", 0.2));
    EXPECT_EQ(GridValue::ofText(u""), read(integer).value);
    EXPECT_EQ(GridValue::ofText(u""), read(real).value);

    // Without entries an integer choice asks for the text of its value, a
    // floating-point one cannot show anything.
    ValueTextAnswer answer;
    ASSERT_EQ(S_OK, store->SetInt32(u"i", 3));
    integer.children = nullptr;
    EXPECT_EQ(GridValue::ofText(u"Three"), read(integer, &answer).value);
    EXPECT_EQ(kRowQueryValueText, answer.asked.kind);
    // The query names the store the value was read from.
    EXPECT_EQ(store.get(), answer.asked.store);
    real.children = nullptr;
    RowValue value;
    // A floating-point choice without entries fails even before any value is looked up in a query,
    // since no target is passed here. Type 18 is refused with the same result.
    EXPECT_EQ(E_UNEXPECTED, readRowValue(real, source(), nullptr, &value));
    EXPECT_EQ(E_UNEXPECTED, readRowValue(rowOf(18, u"k"), source(), nullptr, &value));
}

// The store and the key are passed beside the row, and the row's type decides what is written. The
// last argument is the number behind a selected list entry; it is -1 where the text alone has to
// identify the choice.
TEST_F(PanelRowValues, WriteBackStoresTheRowsType)
{
    SettingsRow integerChoice = rowOf(kRowIntegerChoice, u"ic");
    integerChoice.children = &kIntegerChoices;
    SettingsRow realChoice = rowOf(kRowFloatChoice, u"rc");
    realChoice.children = &kRealChoices;
    ASSERT_EQ(S_OK, writeRowValue(rowOf(kRowSignedInteger, u"i"), store.get(), u"i", GridValue::ofInt(-3), -1));
    ASSERT_EQ(S_OK, writeRowValue(rowOf(kRowUnsignedInteger, u"u"), store.get(), u"u", GridValue::ofUInt(7), -1));
    ASSERT_EQ(S_OK, writeRowValue(rowOf(kRowFloat, u"f"), store.get(), u"f", GridValue::ofDouble(0.1), -1));
    ASSERT_EQ(S_OK, writeRowValue(rowOf(kRowBoolean, u"b"), store.get(), u"b", GridValue::ofBool(true), -1));
    ASSERT_EQ(S_OK, writeRowValue(rowOf(kRowColour, u"c"), store.get(), u"c", GridValue::ofUInt(0x0080FF), -1));
    ASSERT_EQ(S_OK, writeRowValue(rowOf(kRowCoordinateSystem, u"s"), store.get(), u"s", GridValue::ofText(u"UTM"), -1));
    ASSERT_EQ(S_OK, writeRowValue(integerChoice, store.get(), u"ic", GridValue::ofText(u"High"), -1));
    ASSERT_EQ(S_OK, writeRowValue(realChoice, store.get(), u"rc", GridValue::ofText(u"Tenth"), -1));
    ASSERT_EQ(S_OK, writeRowValue(rowOf(kRowText, u"t"), store.get(), u"t", GridValue::ofText(u"x"), -1));
    // A group has nothing to store. S_FALSE reports that no write took place, and the key must
    // stay absent.
    EXPECT_EQ(S_FALSE, writeRowValue(rowOf(kRowGroup, u"g"), store.get(), u"g", GridValue::ofInt(1), -1));
    // A caption that matches no entry writes nothing, so the 30 stored for "High" above must still
    // be there below.
    EXPECT_EQ(S_FALSE, writeRowValue(integerChoice, store.get(), u"ic", GridValue::ofText(u"None"), -1));

    EXPECT_EQ(-3, store->GetInt32(u"i", 0));
    EXPECT_EQ(static_cast<std::int32_t>(PropertyValueType::UInt32), store->GetType(u"u"));
    // A float row narrows the grid's double before storing, so the expected value is 0.1f.
    EXPECT_EQ(0.1f, store->GetFloat(u"f", 0));
    EXPECT_TRUE(store->GetBool(u"b", false));
    // The reverse of the swap on reading: the grid's 0x0080FF goes back to the store as 0xFF8000.
    EXPECT_EQ(0xFF8000u, store->GetUInt32(u"c", 0));
    EXPECT_EQ(std::u16string(u"UTM"), store->GetString(u"sType", u""));
    // The text went to the key with "Type" added, and the plain key stays absent.
    EXPECT_FALSE(store->Contains(u"s"));
    EXPECT_EQ(30, store->GetInt32(u"ic", 0));
    // The entry's own double is stored, not a number parsed from the caption, so exact equality
    // holds.
    EXPECT_EQ(0.1, store->GetDouble(u"rc", 0));
    EXPECT_EQ(std::u16string(u"x"), store->GetString(u"t", u""));
    EXPECT_FALSE(store->Contains(u"g"));

    // An integer choice without entries stores the value behind the
    // selected list entry.
    integerChoice.children = nullptr;
    ASSERT_EQ(S_OK, writeRowValue(integerChoice, store.get(), u"ic", GridValue::ofText(u"Filled"), 12));
    // The caption "Filled" has no entry to be looked up in; the 12 passed along is stored in place
    // of the earlier 30.
    EXPECT_EQ(12, store->GetInt32(u"ic", 0));
}

TEST(PanelRowConditions, CompareTextOrTheIntegerWithTrueAsMinusOne)
{
    SettingsRow byValue = rowOf(kRowCondition, u"k");
    // An empty label selects the comparison with the minimum instead of the text.
    byValue.label = RowText();
    byValue.minimum = RowNumber::of(-1);
    EXPECT_TRUE(rowConditionHolds(byValue, {GridValue::ofBool(true), false}));
    EXPECT_FALSE(rowConditionHolds(byValue, {GridValue::ofBool(false), false}));
    // The value would match, but an unset value does not meet the condition.
    EXPECT_FALSE(rowConditionHolds(byValue, {GridValue::ofBool(true), true}));
    byValue.minimum = RowNumber::of(2);
    EXPECT_TRUE(rowConditionHolds(byValue, {GridValue::ofInt(2), false}));
    // Text is converted before it is compared with a number, so "2" equals 2.
    EXPECT_TRUE(rowConditionHolds(byValue, {GridValue::ofText(u"2"), false}));
    EXPECT_FALSE(rowConditionHolds(byValue, {GridValue::ofInt(3), false}));

    SettingsRow byText = rowOf(kRowCondition, u"k");
    byText.label = u"Fast";
    EXPECT_TRUE(rowConditionHolds(byText, {GridValue::ofText(u"Fast"), false}));
    // The text comparison is case-sensitive.
    EXPECT_FALSE(rowConditionHolds(byText, {GridValue::ofText(u"fast"), false}));
}

} // namespace
} // namespace vm
