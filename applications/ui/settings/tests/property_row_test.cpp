/*
 * Builds settings rows one at a time, gives them a recording owner and checks how they take typed
 * or chosen input. Text goes in through commitText or a row's own chooser. The row parses it,
 * clamps it if it has limits, and answers Changed, Unchanged or Refused. A change reaches the
 * owner through onRowChanged and a refusal through showRowHint, so the tests compare the returned
 * result, the held value, the shown text and the owner's log. List rows also ask the owner for
 * their options, and coordinate system rows work through the owner's store.
 */
#include "applications/ui/settings/property_row.h"

#include "applications/core/base/object_model.h"
#include "applications/core/properties/property_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

// Also typed back as input in the mixed tests, so it has to equal the rows' own text character for
// character.
constexpr char16_t kDifferentValues[] = u"< Different values >";
// Number and colour rows share this refusal message, both in the returned result and in the hint.
constexpr char16_t kEnterNumber[] = u"Enter a number.";

// The grid as the rows see it: records every call.
class RecordingOwner final : public PropertyRowOwner {
public:
    // The selected item value is read during the call because a row whose list is filled on demand
    // drops its options when the list closes. Read after the commit, it would be -1.
    void onRowChanged(PropertyRow& row) override
    {
        changed.push_back(&row);
        if (auto* choice = dynamic_cast<ChoiceRow*>(&row))
            selectedWhenChanged.push_back(choice->selectedItemValue());
    }
    // Plays the owner's part in filling a list: a fill request is answered from `fill`, one
    // addItem per option, and stops at the first failure. Other kinds are only logged.
    HRESULT onListRequest(PropertyRow& row, std::uint32_t kind, IComboFiller* filler) override
    {
        requests.push_back({&row, kind, filler != nullptr});
        if (kind == kRowQueryFillChoices && filler) {
            for (const ChoiceOption& option : fill) {
                const HRESULT hr = filler->addItem(option.caption.c_str(), option.value);
                if (FAILED(hr))
                    return hr;
            }
        }
        return S_OK;
    }
    // Null until a test creates storeSet. The Holder keeps the reference and callers get a plain
    // pointer.
    IPropertySet* store() override { return storeSet.get(); }
    void showRowHint(PropertyRow& row, const std::u16string& message) override { hints.push_back({&row, message}); }

    struct Request {
        // Kept for comparing identity only; the log doesn't own the row.
        PropertyRow* row;
        std::uint32_t kind;
        bool hasFiller;
    };
    struct Hint {
        PropertyRow* row;
        std::u16string message;
    };
    // In call order, which the parent and child test relies on.
    std::vector<PropertyRow*> changed;
    // Gets an entry for choice rows only, so its indexes need not match those of `changed`.
    std::vector<std::int32_t> selectedWhenChanged;
    std::vector<Request> requests;
    std::vector<Hint> hints;
    // The options handed out on the next fill request; empty means that the list gets none.
    std::vector<ChoiceOption> fill;
    Holder<IPropertySet> storeSet;
};

// Links the row to the owner and leaves ownership with the caller's unique_ptr. The owner has to
// be alive whenever the row commits, since the row calls back into it.
template <class Row>
Row& adopt(RecordingOwner& owner, std::unique_ptr<Row>& row)
{
    row->setOwner(&owner);
    return *row;
}

// --- Numbers --------------------------------------------------------------

struct NumberCase {
    const char16_t* text;
    // Also decides which calls are expected: Changed means one onRowChanged, Refused means one
    // hint, Unchanged means neither.
    RowCommit::Kind kind;
    // The shown text afterwards.
    const char16_t* shown;
};

// Signed row limited to 0..100 holding 42.
const NumberCase kLimitedCases[] = {
    {u"57", RowCommit::Changed, u"57"},
    {u" 57 ", RowCommit::Changed, u"57"},
    {u"-0", RowCommit::Changed, u"0"},
    {u"150", RowCommit::Changed, u"100"},
    {u"-5", RowCommit::Changed, u"0"},
    // Beyond 32 bits: out of range, not wrapped or cut.
    {u"4294967338", RowCommit::Changed, u"100"},
    {u"99999999999999999999999", RowCommit::Changed, u"100"},
    {u"-99999999999999999999999", RowCommit::Changed, u"0"},
    {u"42", RowCommit::Unchanged, u"42"},
    {u"", RowCommit::Refused, u"42"},
    {u"   ", RowCommit::Refused, u"42"},
    {u"abc", RowCommit::Refused, u"42"},
    {u"12abc", RowCommit::Refused, u"42"},
    {u"12.5", RowCommit::Refused, u"42"},
    {u"-", RowCommit::Refused, u"42"},
    {u"1 2", RowCommit::Refused, u"42"},
    {u"nan", RowCommit::Refused, u"42"},
    {u"inf", RowCommit::Refused, u"42"},
};

// Out-of-range numbers are clamped and text that isn't a whole number is refused. The case
// 4294967338 is 2^32 + 42: cut to 32 bits it would be 42, equal to the held value, and would pass
// as Unchanged. Clamped properly it gives 100 and Changed.
TEST(PropertyRowNumbers, IntegerCommitsRefuseNonNumbersAndClampTheRest)
{
    for (const NumberCase& c : kLimitedCases) {
        // Copies each UTF-16 unit into a char, which is enough because the case texts are plain
        // ASCII.
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        RecordingOwner owner;
        // A new row for each case, so that every one starts from 42 and no earlier commit can turn
        // a Changed into an Unchanged.
        auto row = std::make_unique<IntRangeRow>(u"n", 42, u"", nullptr, IntegerLimits{0, 100, false}, false);
        adopt(owner, row);
        const RowCommit result = row->commitText(c.text);
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(row->formatValue(), c.shown);
        // Holds after a refusal as well: bad text leaves neither an empty value nor another type
        // behind.
        EXPECT_EQ(row->value().type, GridValue::Int32);
        EXPECT_EQ(owner.changed.size(), c.kind == RowCommit::Changed ? 1u : 0u);
        if (c.kind == RowCommit::Refused) {
            EXPECT_EQ(result.message, kEnterNumber);
            // Asserted rather than expected, because the next lines index the first hint.
            ASSERT_EQ(owner.hints.size(), 1u);
            EXPECT_EQ(owner.hints[0].row, row.get());
            EXPECT_EQ(owner.hints[0].message, kEnterNumber);
        } else {
            EXPECT_TRUE(owner.hints.empty());
        }
    }
}

// The comparison with the held value comes after clamping. With 100 held, 250 clamps to 100 and
// nothing has changed, so the owner isn't told again.
TEST(PropertyRowNumbers, ClampToTheShownValueIsNoChange)
{
    RecordingOwner owner;
    auto row = std::make_unique<IntRangeRow>(u"n", 0, u"", nullptr, IntegerLimits{0, 100, false}, false);
    adopt(owner, row);
    EXPECT_EQ(row->commitText(u"150").kind, RowCommit::Changed);
    EXPECT_EQ(row->value().i, 100);
    EXPECT_EQ(owner.changed.size(), 1u);
    EXPECT_EQ(row->commitText(u"100").kind, RowCommit::Unchanged);
    EXPECT_EQ(row->commitText(u"250").kind, RowCommit::Unchanged);
    // Compared as a number, not as text, and read as decimal. Read as octal it would be 64, which
    // is in range and would count as a change.
    EXPECT_EQ(row->commitText(u"0100").kind, RowCommit::Unchanged);
    EXPECT_EQ(owner.changed.size(), 1u);
}

// Ranges come from the row's table entry. Where that gives no limits, the row type supplies them.
TEST(PropertyRowNumbers, TableLimitsGiveTheDefaultRanges)
{
    SettingsRow signedRow;
    signedRow.type = kRowSignedInteger;
    // No limits are set here, so the signed type yields the whole 32-bit signed range.
    IntegerLimits limits = integerRowLimits(signedRow);
    EXPECT_EQ(limits.minimum, -2147483648LL);
    EXPECT_EQ(limits.maximum, 2147483647LL);

    SettingsRow unsignedRow;
    unsignedRow.type = kRowUnsignedInteger;
    limits = integerRowLimits(unsignedRow);
    EXPECT_EQ(limits.minimum, 0);
    // The default ceiling is 2^27 - 1, far below what 32 unsigned bits can hold.
    EXPECT_EQ(limits.maximum, 134217727);
    EXPECT_FALSE(limits.showUnsigned);

    unsignedRow.minimum = RowNumber::of(0);
    // A maximum of -1 on an unsigned row is taken as its 32-bit pattern, 0xFFFFFFFF. Taken as a
    // signed number it would lie below the minimum of 0.
    unsignedRow.maximum = RowNumber::of(-1);
    limits = integerRowLimits(unsignedRow);
    EXPECT_EQ(limits.maximum, 0xFFFFFFFFLL);
    // The full range also turns on unsigned display, which the default range leaves off.
    EXPECT_TRUE(limits.showUnsigned);

    SettingsRow realRow;
    realRow.type = kRowDouble;
    // These ends lie a little inside the largest finite double, about 1.797e308, so a finite
    // number can still be out of range.
    EXPECT_EQ(realRowLimits(realRow).minimum, -1.7e308);
    EXPECT_EQ(realRowLimits(realRow).maximum, 1.7e308);
}

// The last constructor argument makes the row hold UInt32, so the tests read value().u here and
// not value().i.
TEST(PropertyRowNumbers, UnsignedRowsHoldUInt32AndClampToTheirRange)
{
    SettingsRow table;
    table.type = kRowUnsignedInteger;
    RecordingOwner owner;
    auto row = std::make_unique<IntRangeRow>(u"n", 5, u"", &table, integerRowLimits(table), true);
    adopt(owner, row);
    // 200000000 is above the default ceiling of 134217727 and is cut down to it.
    EXPECT_EQ(row->commitText(u"200000000").kind, RowCommit::Changed);
    EXPECT_EQ(row->value().type, GridValue::UInt32);
    EXPECT_EQ(row->value().u, 134217727u);
    EXPECT_EQ(row->formatValue(), u"134217727");
    // A negative number clamps to the minimum. Converted straight to unsigned, -3 would become
    // 4294967293 and end up at the other end of the range.
    EXPECT_EQ(row->commitText(u"-3").kind, RowCommit::Changed);
    EXPECT_EQ(row->value().u, 0u);

    // A full unsigned range shows values past 2^31 unsigned.
    auto wide = std::make_unique<IntRangeRow>(u"w", 0, u"", nullptr, IntegerLimits{0, 0xFFFFFFFFLL, true}, true);
    adopt(owner, wide);
    EXPECT_EQ(wide->commitText(u"4000000000").kind, RowCommit::Changed);
    // As a signed 32-bit number this would read -294967296, so both the held value and its text
    // must stay unsigned.
    EXPECT_EQ(wide->value().u, 4000000000u);
    EXPECT_EQ(wide->formatValue(), u"4000000000");
}

// Double row limited to -1..1 holding 0.5.
const NumberCase kRealCases[] = {
    {u"0.25", RowCommit::Changed, u"0.25"}, {u"-1e-3", RowCommit::Changed, u"-0.001"},
    {u"7", RowCommit::Changed, u"1"},       {u"-1e300", RowCommit::Changed, u"-1"},
    {u"0.5", RowCommit::Unchanged, u"0.5"}, {u"", RowCommit::Refused, u"0.5"},
    {u"abc", RowCommit::Refused, u"0.5"},   {u"12abc", RowCommit::Refused, u"0.5"},
    {u"nan", RowCommit::Refused, u"0.5"},   {u"NaN", RowCommit::Refused, u"0.5"},
    {u"inf", RowCommit::Refused, u"0.5"},   {u"-infinity", RowCommit::Refused, u"0.5"},
    {u"1e999", RowCommit::Refused, u"0.5"}, {u"0x10", RowCommit::Refused, u"0.5"},
    {u"1,5", RowCommit::Refused, u"0.5"},
};

// What matters is whether the text gives a finite number. -1e300 is finite and clamps to -1, while
// 1e999 is too large for a double and is refused like "inf". Hexadecimal text and a decimal comma
// are refused too.
TEST(PropertyRowNumbers, RealCommitsRefuseNonFiniteTextAndClampTheRest)
{
    for (const NumberCase& c : kRealCases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        RecordingOwner owner;
        auto row = std::make_unique<DoubleRangeRow>(u"d", 0.5, u"", nullptr, RealLimits{-1.0, 1.0});
        adopt(owner, row);
        const RowCommit result = row->commitText(c.text);
        EXPECT_EQ(result.kind, c.kind);
        // The text is formatted from the held value and not kept as typed: "-1e-3" comes back as
        // "-0.001".
        EXPECT_EQ(row->formatValue(), c.shown);
        EXPECT_EQ(owner.changed.size(), c.kind == RowCommit::Changed ? 1u : 0u);
        EXPECT_EQ(owner.hints.size(), c.kind == RowCommit::Refused ? 1u : 0u);
        if (c.kind == RowCommit::Refused) {
            EXPECT_EQ(result.message, kEnterNumber);
        }
    }
}

// Even without limits of its own the row clamps: 1.79e308 is a valid double but lies beyond the
// default end of 1.7e308.
TEST(PropertyRowNumbers, UnlimitedRealRowsClampHugeFiniteNumbers)
{
    RecordingOwner owner;
    auto row = std::make_unique<DoubleRangeRow>(u"d", 0.0, u"", nullptr, RealLimits{});
    adopt(owner, row);
    EXPECT_EQ(row->commitText(u"1.79e308").kind, RowCommit::Changed);
    // Exact equality works here because clamping yields the limit itself, with no arithmetic that
    // could round.
    EXPECT_EQ(row->value().d, 1.7e308);
    EXPECT_EQ(row->formatValue(), u"1.7e+308");
}

// A commit in a child is reported twice, first for the child and then for its parent, and it
// settles a parent that was marked mixed.
TEST(PropertyRowNumbers, AChangeInAChildRowAlsoTellsOfItsParent)
{
    RecordingOwner owner;
    auto group = std::make_unique<GroupRow>(u"g");
    adopt(owner, group);
    // The group takes ownership; the returned pointer is good only while the group lives.
    PropertyRow* child = group->addChild(std::make_unique<IntRangeRow>(u"n", 1, u"", nullptr, IntegerLimits{}, false));
    group->setMixed(true);
    // Only the group was given an owner; the child got the same one through addChild.
    EXPECT_EQ(child->owner(), &owner);
    EXPECT_EQ(child->commitText(u"2").kind, RowCommit::Changed);
    ASSERT_EQ(owner.changed.size(), 2u);
    EXPECT_EQ(owner.changed[0], child);
    EXPECT_EQ(owner.changed[1], group.get());
    EXPECT_FALSE(group->isMixed());
}

// --- Mixed values ---------------------------------------------------------

TEST(PropertyRowMixed, EmptyValueShowsDifferentValuesUntilOtherTextIsTyped)
{
    RecordingOwner owner;
    auto row = std::make_unique<TextRow>(u"t", u"kept");
    adopt(owner, row);
    // An empty GridValue is the signal for "the objects differ". It marks the row mixed and leaves
    // the held value alone, as the next checks show.
    row->setValue(GridValue{});
    EXPECT_TRUE(row->isMixed());
    EXPECT_EQ(row->value().text, u"kept");
    EXPECT_EQ(row->formatValue(), kDifferentValues);
    EXPECT_EQ(row->copyText(), kDifferentValues);

    // The same text as shown keeps it mixed and tells nobody.
    EXPECT_EQ(row->commitText(kDifferentValues).kind, RowCommit::Unchanged);
    // Leaving the editor without typing hands back the shown text. Taking that as input would
    // write the placeholder into the objects as a real value.
    EXPECT_TRUE(row->isMixed());
    EXPECT_TRUE(owner.changed.empty());

    // Even the kept value, typed, settles the row for every object.
    EXPECT_EQ(row->commitText(u"kept").kind, RowCommit::Changed);
    // On a row that isn't mixed, typing the held value is Unchanged. On a mixed row it is a real
    // edit, as the objects may hold other values.
    EXPECT_FALSE(row->isMixed());
    EXPECT_EQ(row->formatValue(), u"kept");
    EXPECT_EQ(owner.changed.size(), 1u);

    // A value set again clears the mark; the data bit alone shows mixed
    // too and is cleared by an edit.
    row->setData(kRowMixedBit | 0x3u);
    EXPECT_EQ(row->formatValue(), kDifferentValues);
    EXPECT_EQ(row->commitText(u"new").kind, RowCommit::Changed);
    // The edit clears kRowMixedBit alone; the other bits, 0x3 here, belong to whoever set them and
    // stay.
    EXPECT_EQ(row->data(), 0x3u);
    EXPECT_EQ(row->formatValue(), u"new");
}

// Runs through the base class, without an owner, to show that mixed display is common to these
// kinds. PasswordRow is absent because it shows stars even when mixed.
TEST(PropertyRowMixed, EveryKindShowsTheMixedTextAfterAnEmptyValue)
{
    std::vector<std::unique_ptr<PropertyRow>> rows;
    rows.push_back(std::make_unique<IntRangeRow>(u"i", 3, u"", nullptr, IntegerLimits{}, false));
    rows.push_back(std::make_unique<DoubleRangeRow>(u"d", 3.0, u"", nullptr, RealLimits{}));
    rows.push_back(std::make_unique<BoolRow>(u"b", true));
    rows.push_back(std::make_unique<ColourRow>(u"c", 0x0000FFu));
    rows.push_back(std::make_unique<FileRow>(u"f", u"a.txt", u"", nullptr, false));
    rows.push_back(std::make_unique<ChoiceRow>(u"ch", u"A", u"", nullptr, std::vector<ChoiceOption>{{u"A", 1}}));
    rows.push_back(std::make_unique<CoordinateSystemRow>(u"cs", u"key", u"WGS 84"));
    rows.push_back(std::make_unique<ButtonRow>(u"btn", GridValue::ofInt(1), u"Run"));
    for (const auto& row : rows) {
        // Taken before the empty value is set, to prove that the row keeps its old value and type
        // behind the mixed text.
        const GridValue before = row->value();
        row->setValue(GridValue{});
        EXPECT_EQ(row->formatValue(), kDifferentValues) << std::string(row->name().begin(), row->name().end());
        EXPECT_EQ(row->value(), before);
    }
}

// --- Colours --------------------------------------------------------------

struct ColourCase {
    const char16_t* text;
    bool taken;
    // Red is in the low byte here, the reverse of the typed order.
    std::uint32_t gridColour;
};

// Digits are taken in pairs from the left as red, green and blue, and a short text leaves the rest
// short or zero. "01020" is red 01, green 02, blue 0, which gives 0x000201. "f" is red 0x0F alone.
// It is neither a right-aligned number nor the doubled shorthand of style sheets.
const ColourCase kColourCases[] = {
    {u"ff8000", true, 0x0080FFu},
    {u"FF8000", true, 0x0080FFu},
    {u"f", true, 0x00000Fu},
    {u"fff", true, 0x000FFFu},
    {u"01020", true, 0x000201u},
    {u"000000", true, 0x000000u},
    {u"zz", false, 0},
    {u"12345g", false, 0},
    {u"1234567", false, 0},
    {u"", false, 0},
    {u"#ff8000", false, 0},
    {u" ff", false, 0},
    {u"-1", false, 0},
};

// Unlike the integer rows, a colour row doesn't trim blanks, so " ff" is refused. So are a sign, a
// leading hash, empty text and a seventh digit.
TEST(PropertyRowColour, OnlyOneToSixHexDigitsAreTaken)
{
    // Differs from every expected colour in the table, so a refused text that still wrote
    // something would be noticed.
    constexpr std::uint32_t kStart = 0x123456u;
    for (const ColourCase& c : kColourCases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        RecordingOwner owner;
        auto row = std::make_unique<ColourRow>(u"c", kStart);
        adopt(owner, row);
        const RowCommit result = row->commitText(c.text);
        if (c.taken) {
            EXPECT_EQ(result.kind, RowCommit::Changed);
            EXPECT_EQ(row->colour(), c.gridColour);
            EXPECT_EQ(owner.changed.size(), 1u);
        } else {
            EXPECT_EQ(result.kind, RowCommit::Refused);
            EXPECT_EQ(result.message, kEnterNumber);
            EXPECT_EQ(row->colour(), kStart);
            EXPECT_TRUE(owner.changed.empty());
            EXPECT_EQ(owner.hints.size(), 1u);
        }
    }
}

// The store keeps red in the high byte and the grid keeps it in the low byte. The shown text
// follows the store's order.
TEST(PropertyRowColour, ShowsRedGreenBlueAndConvertsStoreOrder)
{
    ColourRow row(u"c", gridColourFromStore(0xFF8000u));
    EXPECT_EQ(row.colour(), 0x0080FFu);
    EXPECT_EQ(row.formatValue(), u"ff8000");
    EXPECT_EQ(storeColourFromGrid(row.colour()), 0xFF8000u);
    // The outer bytes change places and the middle one stays: 12 34 56 becomes 56 34 12.
    EXPECT_EQ(gridColourFromStore(0x123456u), 0x563412u);
    // Typing the shown text back is no change.
    EXPECT_EQ(row.commitText(u"ff8000").kind, RowCommit::Unchanged);
    EXPECT_EQ(ColourRow::automaticColour(), 0xF0F0F0u);
    EXPECT_EQ(ColourRow::automaticCaption(), u"Default");

    RecordingOwner owner;
    // Linked only now; the commit above ran without an owner.
    row.setOwner(&owner);
    // The result says whether the colour changed. Choosing the same one again gives false and no
    // second report.
    EXPECT_TRUE(row.chooseColour(0x00FF00u));
    EXPECT_FALSE(row.chooseColour(0x00FF00u));
    EXPECT_EQ(owner.changed.size(), 1u);
}

// --- Passwords, copy, yes/no, text and files ------------------------------

TEST(PropertyRowPassword, ShowsOneStarPerCharacterAndIsNeverCopied)
{
    // The row keeps two texts apart: the shown one is a star for each character, and editText
    // gives the real one for the masked editor. Copying gives nothing, whatever the row holds.
    RecordingOwner owner;
    auto row = std::make_unique<PasswordRow>(u"p", u"secret12");
    adopt(owner, row);
    EXPECT_EQ(row->formatValue(), u"********");
    EXPECT_EQ(row->editText(), u"secret12");
    EXPECT_EQ(row->copyText(), u"");
    row->setValue(GridValue{});
    // An empty value doesn't bring up the mixed text here; the stars still count the kept
    // password.
    EXPECT_EQ(row->formatValue(), u"********");
    EXPECT_EQ(row->copyText(), u"");

    // The masked editor's unchanged text is no change; a new one is.
    row->setValue(GridValue::ofText(u"secret12"));
    // The value was set again first to take the row out of the mixed state, where a TextRow counts
    // even its own kept text as a change.
    EXPECT_EQ(row->commitText(u"secret12").kind, RowCommit::Unchanged);
    EXPECT_EQ(row->commitText(u"abc").kind, RowCommit::Changed);
    EXPECT_EQ(row->formatValue(), u"***");
    EXPECT_EQ(owner.changed.size(), 1u);
}

TEST(PropertyRowCopy, CopiesTheShownTextOfAnyOtherRow)
{
    TextRow text(u"t", u"hello");
    EXPECT_EQ(text.copyText(), u"hello");
    IntRangeRow number(u"n", -7, u"", nullptr, IntegerLimits{}, false);
    EXPECT_EQ(number.copyText(), u"-7");
    // A row that can't be edited can still be copied. A commit to it is ignored as Unchanged, not
    // Refused.
    text.setEditable(false);
    EXPECT_EQ(text.copyText(), u"hello");
    EXPECT_EQ(text.commitText(u"other").kind, RowCommit::Unchanged);
    EXPECT_EQ(text.value().text, u"hello");
}

// Case doesn't matter on input, and the display always comes from the value as "True" or "False".
// Other words, such as "yes", are refused and the value stays.
TEST(PropertyRowBool, TakesTrueAndFalseInAnyCase)
{
    RecordingOwner owner;
    auto row = std::make_unique<BoolRow>(u"b", false);
    adopt(owner, row);
    EXPECT_EQ(row->formatValue(), u"False");
    EXPECT_EQ(row->commitText(u"TRUE").kind, RowCommit::Changed);
    EXPECT_TRUE(row->value().b);
    EXPECT_EQ(row->formatValue(), u"True");
    EXPECT_EQ(row->commitText(u"true").kind, RowCommit::Unchanged);
    EXPECT_EQ(row->commitText(u"False").kind, RowCommit::Changed);
    EXPECT_FALSE(row->value().b);
    EXPECT_EQ(row->commitText(u"yes").kind, RowCommit::Refused);
    EXPECT_FALSE(row->value().b);
    // "TRUE" and "False" changed the value; "true" repeated it and "yes" was refused.
    EXPECT_EQ(owner.changed.size(), 2u);
    EXPECT_EQ(owner.hints.size(), 1u);
}

// Only a dot in the last part of the path counts. "/data.v2/scan" has one in its folder name and
// none in the file name, so it gets the "*.*" fallback.
TEST(PropertyRowFile, DefaultExtensionComesFromTheFileName)
{
    FileRow row(u"f", u"C:\\data.v2\\scan.tiff", u"", nullptr, false, u"Images|*.tif;*.tiff||");
    EXPECT_EQ(row.editor(), RowEditor::File);
    EXPECT_EQ(row.defaultExtension(), u"tiff");
    EXPECT_EQ(row.filter(), u"Images|*.tif;*.tiff||");
    EXPECT_EQ(row.choosePath(u"/data.v2/scan").kind, RowCommit::Changed);
    EXPECT_EQ(row.defaultExtension(), u"*.*");
    // An empty path is a valid value here, whereas a number row refuses empty text.
    EXPECT_EQ(row.commitText(u"").kind, RowCommit::Changed);
    EXPECT_EQ(row.defaultExtension(), u"*.*");
    // The last argument picks the editor: true asks for a folder.
    FileRow folder(u"d", u"/tmp", u"", nullptr, true);
    EXPECT_EQ(folder.editor(), RowEditor::Folder);
}

// --- Buttons --------------------------------------------------------------

TEST(PropertyRowButton, EnabledExactlyByTheLowSixteenBits)
{
    struct Case {
        GridValue value;
        bool enabled;
    };
    // Only the low sixteen bits count. 0x10000 isn't zero but its low half is, so it disables the
    // button; -65536 is 0xFFFF0000 and does the same, while 0x8000 enables it.
    const Case cases[] = {
        {GridValue::ofInt(1), true},       {GridValue::ofInt(0), false},      {GridValue::ofInt(0x10000), false},
        {GridValue::ofInt(0x10001), true}, {GridValue::ofInt(-65536), false}, {GridValue::ofUInt(0x8000u), true},
        {GridValue::ofBool(true), true},   {GridValue::ofBool(false), false},
    };
    for (const Case& c : cases) {
        ButtonRow row(u"b", GridValue::ofInt(1), u"");
        row.setValue(c.value);
        EXPECT_EQ(row.isEnabled(), c.enabled) << c.value.i << " " << c.value.u;
        // The rule has to hold for the value given at construction too, not just for a later
        // setValue.
        ButtonRow built(u"b", c.value, u"");
        EXPECT_EQ(built.isEnabled(), c.enabled);
    }
    ButtonRow row(u"b", GridValue::ofInt(0), u"");
    row.setValue(GridValue{});
    // Becoming mixed doesn't enable the button: the kept 0 still decides.
    EXPECT_TRUE(row.isMixed());
    EXPECT_FALSE(row.isEnabled());
}

// A press is reported through onRowChanged, the same call that a change of value uses. A disabled
// button returns false and reports nothing.
TEST(PropertyRowButton, PressTellsTheOwnerOnlyWhenEnabled)
{
    RecordingOwner owner;
    auto row = std::make_unique<ButtonRow>(u"b", GridValue::ofBool(true), u"");
    adopt(owner, row);
    // An empty caption falls back to this default text.
    EXPECT_EQ(row->caption(), u"process");
    EXPECT_TRUE(row->press());
    EXPECT_EQ(owner.changed.size(), 1u);
    row->setValue(GridValue::ofInt(0));
    EXPECT_FALSE(row->press());
    // Still one, so neither setValue nor the refused press told the owner.
    EXPECT_EQ(owner.changed.size(), 1u);
    EXPECT_EQ(ButtonRow(u"b", GridValue::ofInt(1), u"Export").caption(), u"Export");
}

// --- Choices --------------------------------------------------------------

TEST(PropertyRowChoice, StaticOptionsSelectByCaption)
{
    RecordingOwner owner;
    auto row = std::make_unique<ChoiceRow>(u"c", u"Low", u"", nullptr, std::vector<ChoiceOption>{});
    adopt(owner, row);
    // The row holds the caption "Low" but has no option of that name yet, so there is no item
    // value and it answers -1.
    EXPECT_EQ(row->selectedItemValue(), -1);
    row->addOption(u"High", 30);
    row->addOption(u"Medium", 20);
    row->addOption(u"Low", 10);
    // Looked up by caption among the current options: adding "Low" later is enough to resolve it.
    EXPECT_EQ(row->selectedItemValue(), 10);
    EXPECT_EQ(row->selectChoice(u"Medium").kind, RowCommit::Changed);
    EXPECT_EQ(row->selectedItemValue(), 20);
    EXPECT_EQ(row->formatValue(), u"Medium");
    EXPECT_EQ(row->selectChoice(u"Medium").kind, RowCommit::Unchanged);

    // A caption that isn't in the list is refused and the old choice stays, so the held text and
    // the item value still match.
    const RowCommit refused = row->selectChoice(u"Ultra");
    EXPECT_EQ(refused.kind, RowCommit::Refused);
    EXPECT_FALSE(refused.message.empty());
    EXPECT_EQ(row->formatValue(), u"Medium");
    EXPECT_EQ(row->selectedItemValue(), 20);
    EXPECT_EQ(owner.hints.size(), 1u);
    // Typed text takes the same path.
    EXPECT_EQ(row->commitText(u"High").kind, RowCommit::Changed);
    // At the time of each call the new choice is already in place. The repeated and the refused
    // choice add no entry.
    EXPECT_EQ(owner.selectedWhenChanged, (std::vector<std::int32_t>{20, 30}));
    // The last constructor argument is left out, which makes the options fixed; the owner is never
    // asked to fill them.
    EXPECT_TRUE(owner.requests.empty());
}

// Passing false as the last argument makes the list the owner's: it is asked for on opening and
// emptied on closing.
TEST(PropertyRowChoice, FilledListIsAskedForAndDroppedAfterClosing)
{
    RecordingOwner owner;
    owner.fill = {{u"one", 101}, {u"two", 202}, {u"three", 303}};
    auto row = std::make_unique<ChoiceRow>(u"c", u"one", u"", nullptr, std::vector<ChoiceOption>{}, false);
    adopt(owner, row);
    row->addOption(u"stale", 9);

    ASSERT_EQ(row->openList(), S_OK);
    // Three and not four: opening clears the leftover "stale" option before the owner's own
    // arrive.
    EXPECT_EQ(row->options().size(), 3u);
    EXPECT_EQ(row->selectedItemValue(), 101);
    EXPECT_EQ(row->selectChoice(u"two").kind, RowCommit::Changed);
    EXPECT_EQ(row->selectedItemValue(), 202);
    row->closeList();
    EXPECT_TRUE(row->options().empty());
    // The caption outlives the list but its item value doesn't, so an owner that needs the number
    // has to read it inside onRowChanged.
    EXPECT_EQ(row->selectedItemValue(), -1);
    EXPECT_EQ(row->formatValue(), u"two");
    EXPECT_EQ(owner.selectedWhenChanged, (std::vector<std::int32_t>{202}));
    // One request for opening and one for closing. Choosing from the open list asks for nothing
    // more.
    ASSERT_EQ(owner.requests.size(), 2u);
    EXPECT_EQ(owner.requests[0].kind, kRowQueryFillChoices);
    EXPECT_TRUE(owner.requests[0].hasFiller);
    EXPECT_EQ(owner.requests[1].kind, kRowQueryChoicesClosed);
    EXPECT_FALSE(owner.requests[1].hasFiller);

    // A commit without an open list fills it around the choice.
    EXPECT_EQ(row->commitText(u"three").kind, RowCommit::Changed);
    EXPECT_EQ(owner.selectedWhenChanged.back(), 303);
    // The commit added a fill request and a closed request to the two before it, and its item
    // value, 303, was readable in between.
    EXPECT_EQ(owner.requests.size(), 4u);
    EXPECT_TRUE(row->options().empty());
    EXPECT_FALSE(row->isListOpen());
}

TEST(PropertyRowChoice, FillerAnswersItsInterface)
{
    ChoiceRow row(u"c", u"", u"", nullptr, {}, false);
    // Belongs to the row and writes into the row's options, as the last check shows.
    IComboFiller* filler = row.filler();
    void* found = nullptr;
    EXPECT_EQ(filler->QueryInterface(IComboFiller::IID_, &found), S_OK);
    EXPECT_EQ(found, filler);
    EXPECT_EQ(filler->QueryInterface(IID_IUnknown, &found), S_OK);
    // `found` still holds a pointer from the call before, so the next check proves that a failed
    // query resets it to null.
    EXPECT_EQ(filler->QueryInterface(IPropertySet::IID_, &found), E_NOINTERFACE);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(filler->addItem(nullptr, 1), E_POINTER);
    EXPECT_EQ(filler->addItem(u"x", 1), S_OK);
    EXPECT_EQ(filler->clearItems(), S_OK);
    EXPECT_TRUE(row.options().empty());
}

// --- Coordinate systems ---------------------------------------------------

// Writes a label under key + "Type" and answers as told.
class ScriptedPicker final : public CoordinateSystemPicker {
public:
    // Stands in for the dialog. The label goes to the store, not back to the caller, so the row
    // has to read it from there. The store is needed only when the answer is S_OK.
    HRESULT pick(const std::u16string& caption, const char16_t* key, IPropertySet* store) override
    {
        captions.push_back(caption);
        if (answer == S_OK)
            store->SetString((std::u16string(key) + u"Type").c_str(), label.c_str());
        return answer;
    }
    // S_FALSE plays a cancelled dialog: nothing is written.
    HRESULT answer = S_OK;
    std::u16string label;
    std::vector<std::u16string> captions;
};

// Uses a 100-character label, ten times "Zone " plus fifty digits, so a read that stopped early
// would fail the comparison.
TEST(PropertyRowCoordinateSystem, AChoiceReadsTheWholeLabel)
{
    RecordingOwner owner;
    ASSERT_EQ(createPropertySet(owner.storeSet.put()), S_OK);
    ScriptedPicker picker;
    for (int n = 0; n < 10; ++n)
        picker.label += u"Zone ";
    picker.label += u"0123456789"
                    u"0123456789"
                    u"0123456789"
                    u"0123456789"
                    u"0123456789";
    ASSERT_EQ(picker.label.size(), 100u);

    auto row = std::make_unique<CoordinateSystemRow>(u"set axes into the coordinate system with geoid", u"outCs",
                                                     u"Local", u"", nullptr, &picker);
    adopt(owner, row);
    row->setValue(GridValue{});
    // Typed text isn't taken, even while the row is mixed; the value changes through pick().
    EXPECT_EQ(row->commitText(u"typed").kind, RowCommit::Unchanged);
    EXPECT_EQ(row->pick(), S_OK);
    EXPECT_EQ(row->value().text, picker.label);
    EXPECT_EQ(row->formatValue(), picker.label);
    // A choice settles a mixed row just as typing does in a text row.
    EXPECT_FALSE(row->isMixed());
    EXPECT_TRUE(row->isEnabled());
    EXPECT_EQ(owner.changed.size(), 1u);
    ASSERT_EQ(picker.captions.size(), 1u);
    // The dialog caption comes from the row's name with these words capitalised; "set", "into",
    // "the" and "with" stay as they are.
    EXPECT_EQ(picker.captions[0], u"set Axes into the Coordinate System with Geoid");
}

// The picker's S_FALSE is handed back unchanged, and neither the value nor the owner sees
// anything.
TEST(PropertyRowCoordinateSystem, CancelKeepsTheOldValue)
{
    RecordingOwner owner;
    ASSERT_EQ(createPropertySet(owner.storeSet.put()), S_OK);
    ScriptedPicker picker;
    picker.answer = S_FALSE;
    auto row = std::make_unique<CoordinateSystemRow>(u"cs", u"outCs", u"Local", u"", nullptr, &picker);
    EXPECT_EQ(row->pick(), E_UNEXPECTED); // no owner, so no store
    adopt(owner, row);
    EXPECT_EQ(row->pick(), S_FALSE);
    EXPECT_EQ(row->value().text, u"Local");
    EXPECT_TRUE(owner.changed.empty());
    row->setPicker(nullptr);
    // The store is there this time; a missing picker alone is enough for this answer.
    EXPECT_EQ(row->pick(), E_UNEXPECTED);
}

} // namespace
} // namespace vm
