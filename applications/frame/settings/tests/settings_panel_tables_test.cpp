/*
 * Checks the settings panel tables against the sources they have to agree with: the name
 * translator, the value-name table, the central defaults and the string texts. One helper flattens
 * the panel trees into a depth-first list and another narrows that list to the rows that carry a
 * setting, and the tests loop over one or the other. Rows and panels are told apart by address, so
 * the table accessors have to hand out the same objects on each call. The tests share no state and
 * build their lists afresh, so they can run in any order.
 */
#include "applications/frame/settings/settings_panel_tables.h"

#include "applications/app/batch/stored_setting_keys.h"
#include "applications/app/settings/setting_name_translator.h"
#include "applications/app/settings/settings_defaults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace vm {
namespace {

// Cuts each UTF-16 unit down to one char, so the result is faithful for ASCII text only. That is
// enough for trace messages and for default texts made of digits.
std::string narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }

// A row with the panel it is in and its depth-first place there.
struct PlacedRow {
    // Compared by address with the result of panel(kind), so it has to point at the table itself
    // and not at a copy.
    const SettingsPanelTable* panel;
    const SettingsRow* row;
    // Starts at 0 again for each panel and counts group rows and buttons as well as settings; the
    // row ids are checked against it.
    std::uint32_t place;
    // The group row directly above, or null for a row at the panel's top level.
    const SettingsRow* parent;
};

// Every row of every panel, depth first, group rows before their rows;
// choice entries are not rows.
std::vector<PlacedRow> allRows()
{
    std::vector<PlacedRow> out;
    for (const SettingsPanelTable& panel : settingsPanelTables()) {
        std::uint32_t place = 0;
        // A lambda cannot name itself, so it receives itself as the first argument in order to
        // recurse. The return type is spelled out because the body calls the lambda before a type
        // could be deduced.
        auto walk = [&](auto& self, const SettingsRowTable& table, const SettingsRow* parent) -> void {
            for (std::uint32_t i = 0; i < table.count; ++i) {
                const SettingsRow& row = table.rows[i];
                // The place is taken before the walk goes down, so a group at place 7 has its
                // first row at 8, and the next row after the group follows on from the group's
                // last row.
                out.push_back({&panel, &row, place++, parent});
                // Choice rows use children too, for their entries. Descending on children alone
                // would list those entries as rows and shift each place after them.
                if (row.type == kRowGroup && row.children)
                    self(self, *row.children, &row);
            }
        };
        walk(walk, *panel.rows, nullptr);
    }
    return out;
}

// The three row types whose children table holds choice entries instead of nested rows.
bool isChoice(const SettingsRow& row)
{
    return row.type == kRowIntegerChoice || row.type == kRowFloatChoice || row.type == kRowTextChoice;
}

// The setting rows: every keyed row other than the command buttons.
std::vector<PlacedRow> settingRows()
{
    // Group rows drop out here because they have no key. The depth-first order of allRows is kept,
    // which the order test depends on.
    std::vector<PlacedRow> out;
    for (const PlacedRow& placed : allRows())
        if (placed.row->key && placed.row->type != kRowCommandButton)
            out.push_back(placed);
    return out;
}

// A failure is recorded with EXPECT because ASSERT can't be used in a function that returns a
// value. The caller may therefore get an empty holder and has to test it before use.
Holder<ISettingNameTranslator> translator()
{
    Holder<ISettingNameTranslator> made;
    EXPECT_EQ(S_OK, createSettingNameTranslator(made.put()));
    return made;
}

// Returns a reference so that callers can take the table's address and compare it with
// PlacedRow::panel.
const SettingsPanelTable& panel(SettingsPanelKind kind) { return settingsPanelTable(kind); }

// Titles, string ids, flags and identities are fixed numbers and texts here, so a change to any of
// them in the tables has to be repeated in the cases.
TEST(SettingsPanelTables, ThreePanelsWithTheirTitlesIdentitiesAndFlags)
{
    struct Case {
        SettingsPanelKind kind;
        const char16_t* title;
        std::uint32_t titleId;
        std::uint32_t flags;
        GUID identity;
    };
    const Case cases[] = {
        {SettingsPanelKind::Application, u"Application Settings", 4713, 467,
         makeGuid("96BADAB2-151E-4398-86C1-4218BA7F9726")},
        {SettingsPanelKind::Reconstruction, u"Reconstruction Settings", 4712, 467,
         makeGuid("FA277437-BE1D-47B3-AC9A-87D271FD47D5")},
        {SettingsPanelKind::Alignment, u"Alignment Settings", 4714, 211,
         makeGuid("E377B69D-FB4B-4833-9CBE-FF747B7AF6D9")},
    };
    ASSERT_EQ(3u, settingsPanelTables().size());
    for (const Case& c : cases) {
        const SettingsPanelTable& table = panel(c.kind);
        SCOPED_TRACE(narrow(c.title));
        EXPECT_EQ(std::u16string(c.title), table.title);
        EXPECT_EQ(c.titleId, table.titleId);
        // The title is the text of its string.
        EXPECT_EQ(std::u16string(c.title), resolveRowText(RowText::id(table.titleId)));
        EXPECT_EQ(c.flags, table.flags);
        // Fatal, because the next checks read through the pointer.
        ASSERT_NE(nullptr, table.rows);
        EXPECT_TRUE(table.rows->identity == c.identity);
        EXPECT_GT(table.rows->count, 0u);
        // The lookup by title has to give the very same object, not an equal one.
        EXPECT_EQ(&table, findSettingsPanelTable(c.title));
    }
    // The title lookup is exact: an empty title, another letter case or a trailing space finds no
    // panel.
    EXPECT_EQ(nullptr, findSettingsPanelTable(u""));
    EXPECT_EQ(nullptr, findSettingsPanelTable(u"alignment settings"));
    EXPECT_EQ(nullptr, findSettingsPanelTable(u"Alignment Settings "));
}

// One row per public name on its stored key, then one per value-table key
// without a public name, labelled by its key; each in the panel its
// label's start picks.
TEST(SettingsPanelTables, EveryNamedSettingHasOneRowOnItsStoredKey)
{
    Holder<ISettingNameTranslator> names = translator();
    ASSERT_TRUE(names);
    std::set<std::u16string> labels;
    std::uint32_t publicRows = 0;
    std::uint32_t valueNamedKeys = 0;
    for (const PlacedRow& placed : settingRows()) {
        const SettingsRow& row = *placed.row;
        // A setting is labelled by literal text, not by a string id. Fatal, because the label text
        // is read right after.
        ASSERT_FALSE(row.label.isId());
        const std::u16string label = row.label.text();
        SCOPED_TRACE(narrow(label));
        EXPECT_TRUE(labels.insert(label).second) << "label twice";
        // For a public name such as sfmMaxFeaturesPerImage the key comes from the translator, here
        // f002. Without a public name the label is the key itself, and the key must be a known one
        // with value names.
        if (isSettingPublicName(label)) {
            ++publicRows;
            EXPECT_EQ(std::u16string(names->toStoredKey(label.c_str())), row.key);
        } else {
            EXPECT_EQ(label, row.key);
            EXPECT_TRUE(isSettingStoredKey(row.key));
            EXPECT_FALSE(settingValueNames(row.key).empty());
        }
        // Counted outside the branches above, because a key with a public name can have value
        // names as well.
        if (!settingValueNames(row.key).empty())
            ++valueNamedKeys;
        // The start of the label decides the panel, with Reconstruction as the fallback:
        // sfmImagesOverlap goes to Alignment, appInt to Application, and unwrapStyle, which
        // matches no prefix, to Reconstruction. The comparison is case-sensitive.
        const bool alignment = label.starts_with(u"sfm");
        const bool application = label.starts_with(u"app") || label.starts_with(u"sg") || label.starts_with(u"start");
        const SettingsPanelKind expected = alignment     ? SettingsPanelKind::Alignment
                                           : application ? SettingsPanelKind::Application
                                                         : SettingsPanelKind::Reconstruction;
        EXPECT_EQ(&panel(expected), placed.panel);
        // Settings stand at the top level of their panel, outside any group.
        EXPECT_EQ(nullptr, placed.parent);
    }
    // Distinct labels, as many public ones as the name table has, and one
    // row for every key of the value table.
    EXPECT_EQ(settingNameTableSize(), publicRows);
    // The loop can only judge rows that exist. Comparing the totals with the sizes of the source
    // tables is what reveals a row that is absent.
    EXPECT_EQ(settingEnumerationTableSize(), valueNamedKeys);
}

TEST(SettingsPanelTables, KeysAreUniqueAcrossThePanels)
{
    // One set for all panels, so a key used in two different panels fails just like a key repeated
    // within one.
    std::set<std::u16string> keys;
    for (const PlacedRow& placed : allRows()) {
        // A group is the one kind of row that may lack a key; any other row without one fails
        // here.
        if (!placed.row->key) {
            EXPECT_EQ(kRowGroup, placed.row->type);
            continue;
        }
        EXPECT_TRUE(keys.insert(placed.row->key).second) << narrow(placed.row->key);
    }
}

// Within a panel the value table's keys without a public name follow the
// named settings.
TEST(SettingsPanelTables, ValueTableKeysFollowTheNamedSettings)
{
    for (const SettingsPanelTable& table : settingsPanelTables()) {
        // Reset for each panel, since each has its own run of named settings followed by its own
        // value-table keys.
        bool valueKeysBegun = false;
        for (const PlacedRow& placed : settingRows()) {
            if (placed.panel != &table)
                continue;
            const bool publicName = isSettingPublicName(placed.row->label.text());
            // Once a row without a public name has been met, a later public one fails. In the
            // order public, value key, public, the third row is reported.
            EXPECT_FALSE(publicName && valueKeysBegun) << narrow(placed.row->label.text());
            valueKeysBegun = valueKeysBegun || !publicName;
        }
    }
    // A few rows whose place anchors the order.
    const SettingsRowTable& alignment = *panel(SettingsPanelKind::Alignment).rows;
    EXPECT_EQ(std::u16string(u"sfmMaxFeaturesPerMpx"), alignment.rows[0].label.text());
    EXPECT_EQ(std::u16string(u"sfmBackgroundDetectThreadPriority"), alignment.rows[alignment.count - 1].label.text());
    const SettingsRowTable& reconstruction = *panel(SettingsPanelKind::Reconstruction).rows;
    EXPECT_EQ(std::u16string(u"fltMinComponentSize"), reconstruction.rows[0].label.text());
    // The last top-level row of this panel is not a setting but belongs to the group with the GPU
    // button, so the last setting stands one before it.
    EXPECT_EQ(std::u16string(u"unwrapStyle"), reconstruction.rows[reconstruction.count - 2].label.text());
}

// The type the row's key is read and written as: the central default's,
// else the type the program reads it as.
PropertyValueType knownType(const char16_t* key)
{
    // Stays unused when the key has no central default; the call then fails and the stored type
    // decides.
    PropertyValue value;
    if (SUCCEEDED(getSettingDefault(key, nullptr, &value)))
        return value.type;
    return storedSettingType(key);
}

// Value names take precedence over the plain type: an integer key with names, such as the one for
// sfmImagesOverlap, gives an integer choice and not a signed integer row. The tests use this as
// the rule that the tables have to follow.
std::uint16_t expectedRowType(const char16_t* key)
{
    const PropertyValueType type = knownType(key);
    if (!settingValueNames(key).empty()) {
        if (type == PropertyValueType::Double)
            return kRowFloatChoice;
        return type == PropertyValueType::Text ? kRowTextChoice : kRowIntegerChoice;
    }
    switch (type) {
    case PropertyValueType::Int32:
        return kRowSignedInteger;
    case PropertyValueType::UInt32:
        return kRowUnsignedInteger;
    case PropertyValueType::Double:
        return kRowDouble;
    case PropertyValueType::Bool:
        return kRowBoolean;
    // Text ends up here, and so does a type without a row type of its own.
    default:
        return kRowText;
    }
}

TEST(SettingsPanelTables, TypesAndDefaultsFollowTheCentralDefaults)
{
    for (const PlacedRow& placed : settingRows()) {
        const SettingsRow& row = *placed.row;
        SCOPED_TRACE(narrow(row.key));
        EXPECT_EQ(expectedRowType(row.key), row.type);
        EXPECT_EQ(0u, row.flags);
        EXPECT_TRUE(row.description.isNull());
        EXPECT_EQ(nullptr, row.fileFilter);
        // No limits.
        EXPECT_EQ(row.minimum.integer, row.maximum.integer);
        EXPECT_EQ(row.minimum.real, row.maximum.real);
        // Both checks are fatal because a string is built from the text next, and building one
        // from a null pointer is undefined.
        ASSERT_FALSE(row.defaultValue.isId());
        ASSERT_NE(nullptr, row.defaultValue.text());
        const std::u16string text = row.defaultValue.text();
        PropertyValue value;
        // A key without a central default still needs a default text, but an empty one. There is
        // no value to compare, so the row is done.
        if (FAILED(getSettingDefault(row.key, nullptr, &value))) {
            EXPECT_EQ(u"", text);
            continue;
        }
        switch (value.type) {
        case PropertyValueType::Int32:
            EXPECT_EQ(std::to_string(value.int32()), narrow(text));
            break;
        case PropertyValueType::UInt32:
            EXPECT_EQ(std::to_string(value.uint32()), narrow(text));
            break;
        case PropertyValueType::Bool:
            // The flag is read as a number, and anything but zero counts as true.
            EXPECT_EQ(value.uint32() ? u"true" : u"false", text);
            break;
        case PropertyValueType::Double: {
            // Kept in a named string because the end pointer set by strtod is compared with this
            // string's buffer below.
            const std::string digits = narrow(text);
            char* end = nullptr;
            // Compared without tolerance: the text has to read back as exactly the same double, as
            // "200.0" does for 200.
            EXPECT_EQ(value.real(), std::strtod(digits.c_str(), &end));
            // The whole text must have been consumed, so a number followed by other characters
            // fails.
            EXPECT_EQ(digits.c_str() + digits.size(), end);
            break;
        }
        case PropertyValueType::Text:
            EXPECT_EQ(std::u16string(variantText(value)), text);
            break;
        // A default that was found must have one of the types above; otherwise its text would go
        // unchecked.
        default:
            ADD_FAILURE() << "default of no type";
        }
    }
}

// A choice row lists exactly its key's value names, in order, each with
// the value the translator gives that name.
TEST(SettingsPanelTables, ChoiceRowsListTheKeysValueNames)
{
    Holder<ISettingNameTranslator> names = translator();
    ASSERT_TRUE(names);
    std::uint32_t choiceRows = 0;
    for (const PlacedRow& placed : settingRows()) {
        const SettingsRow& row = *placed.row;
        SCOPED_TRACE(narrow(row.key));
        // The names come as one string separated by a comma and a space, which is the form the
        // captions are joined into below.
        const std::u16string valueNames = settingValueNames(row.key);
        if (!isChoice(row)) {
            // The reverse direction: a row that is not a choice may neither have value names nor
            // carry children.
            EXPECT_TRUE(valueNames.empty());
            EXPECT_EQ(nullptr, row.children);
            continue;
        }
        ++choiceRows;
        ASSERT_NE(nullptr, row.children);
        EXPECT_TRUE(row.children->identity == GUID{});
        std::u16string captions;
        for (std::uint32_t i = 0; i < row.children->count; ++i) {
            const SettingsRow& entry = row.children->rows[i];
            ASSERT_FALSE(entry.label.isId());
            const std::u16string caption = entry.label.text();
            // The separator goes before each entry but the first, so entries A, B and C give "A,
            // B, C".
            captions += (i ? u", " : u"") + caption;
            EXPECT_EQ(nullptr, entry.key);
            EXPECT_EQ(nullptr, entry.children);
            SettingValue value;
            ASSERT_EQ(S_OK, names->valueFromText(row.key, caption.c_str(), &value));
            // The translator yields an integer even for names of a float choice. Fatal, because
            // the next line reads one of the two integer members.
            ASSERT_TRUE(value.type == SettingValue::Int32 || value.type == SettingValue::UInt32) << narrow(caption);
            // Widened to 64 bits so that a large unsigned value keeps its sign: 4294967295 stays
            // that number and doesn't turn into -1.
            const std::int64_t wanted = value.type == SettingValue::UInt32 ? std::int64_t{value.uint32}
                                                                           : std::int64_t{value.int32};
            // A choice entry stores its value in minimum, in the real member for a float choice
            // and in the integer member otherwise.
            if (row.type == kRowFloatChoice)
                EXPECT_EQ(static_cast<double>(wanted), entry.minimum.real) << narrow(caption);
            else
                EXPECT_EQ(wanted, entry.minimum.integer) << narrow(caption);
        }
        // One comparison covers count, spelling and order, since a lacking, extra or moved entry
        // changes the joined string.
        EXPECT_EQ(valueNames, captions);
    }
    EXPECT_EQ(settingEnumerationTableSize(), choiceRows);
}

// Some rows spelled out, so that a fault shared by the tables and the
// checks above still shows.
TEST(SettingsPanelTables, KnownRows)
{
    struct Case {
        SettingsPanelKind kind;
        const char16_t* label;
        const char16_t* key;
        std::uint16_t type;
        const char16_t* defaultText;
    };
    // Labels and keys are matched exactly, so letter case and spelling are part of the check, as
    // in mvsHighDecimationFactor with the key MvsHighDecimationFactor.
    const Case cases[] = {
        {SettingsPanelKind::Alignment, u"sfmMaxFeaturesPerImage", u"f002", kRowSignedInteger, u"40000"},
        {SettingsPanelKind::Alignment, u"sfmImagesOverlap", u"sfm\\0\\s220", kRowIntegerChoice, u"60"},
        {SettingsPanelKind::Alignment, u"sfmDetectorSensitivity", u"f004", kRowFloatChoice, u"200.0"},
        {SettingsPanelKind::Alignment, u"sfmDistortionModel", u"s231", kRowIntegerChoice, u""},
        {SettingsPanelKind::Alignment, u"sfmMaxFeatureReprojectionError", u"s222", kRowText, u""},
        {SettingsPanelKind::Application, u"appAutoUpdate", u"appAutomaticUpdate", kRowBoolean, u"true"},
        {SettingsPanelKind::Application, u"appProcessAction", u"appProcessAction", kRowIntegerChoice, u""},
        {SettingsPanelKind::Application, u"appInt", u"appInt", kRowBoolean, u"false"},
        {SettingsPanelKind::Reconstruction, u"mvsNormalMaxVetrexCountInModel", u"MvsNormalMaxVetrexCountInModel",
         kRowUnsignedInteger, u"10000000"},
        {SettingsPanelKind::Reconstruction, u"mvsHighDecimationFactor", u"MvsHighDecimationFactor", kRowDouble, u"1.0"},
        {SettingsPanelKind::Reconstruction, u"unwrapStyle", u"unwrapStyle", kRowIntegerChoice, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.label));
        // Points into the panel tables and not into the list returned by settingRows, so it stays
        // valid after that temporary list is gone.
        const SettingsRow* found = nullptr;
        for (const PlacedRow& placed : settingRows())
            if (placed.panel == &panel(c.kind) && std::u16string_view(placed.row->label.text()) == c.label)
                found = placed.row;
        ASSERT_NE(nullptr, found);
        EXPECT_EQ(std::u16string(c.key), found->key);
        EXPECT_EQ(c.type, found->type);
        EXPECT_EQ(std::u16string(c.defaultText), found->defaultValue.text());
    }
    // "High" for the image overlap is 30; the detector's "Medium" is 200.
    const SettingsRow& overlap = panel(SettingsPanelKind::Alignment).rows->rows[2];
    // Guards the fixed index 2 used above: if the rows are reordered, the test stops here instead
    // of checking another setting's entries.
    ASSERT_EQ(std::u16string(u"sfmImagesOverlap"), overlap.label.text());
    ASSERT_EQ(3u, overlap.children->count);
    EXPECT_EQ(std::u16string(u"High"), overlap.children->rows[2].label.text());
    EXPECT_EQ(30, overlap.children->rows[2].minimum.integer);
}

TEST(SettingsPanelTables, RowIdsAreAThousandPlusTheirPlace)
{
    // Ids are unique within a panel but repeat between panels, as each starts again at 1000, so
    // the panel is part of the entry.
    std::set<std::pair<const SettingsPanelTable*, std::uint32_t>> ids;
    for (const PlacedRow& placed : allRows()) {
        // Groups and buttons take a number too. Inserting a row therefore moves the ids of all
        // rows after it in that panel.
        EXPECT_EQ(1000 + placed.place, placed.row->rowId);
        EXPECT_TRUE(ids.insert({placed.panel, placed.row->rowId}).second);
    }
    // Choice entries are not rows and carry none.
    for (const PlacedRow& placed : settingRows()) {
        if (!isChoice(*placed.row))
            continue;
        for (std::uint32_t i = 0; i < placed.row->children->count; ++i)
            EXPECT_EQ(0u, placed.row->children->rows[i].rowId);
    }
}

TEST(SettingsPanelTables, CommandButtonsAfterTheSettings)
{
    struct Case {
        SettingsPanelKind kind;
        std::uint32_t labelId;
        const char16_t* caption;
        const char16_t* key;
        std::int32_t command;
        // The group the button is in; 0 at the top level.
        std::uint32_t groupLabelId;
    };
    const Case cases[] = {
        {SettingsPanelKind::Application, 587, u"Export global settings", u"appExportSettings", 33403, 0},
        {SettingsPanelKind::Application, 614, u"Check for updates", u"appBtn0", 33122, 0},
        {SettingsPanelKind::Application, 629, u"Clear cache", u"appBtn1", 33016, 0},
        {SettingsPanelKind::Application, 636, u"Reset layout and dialogs", u"appBtn3", 33015, 0},
        {SettingsPanelKind::Reconstruction, 802, u"GPUs to use", u"appBtnGPUs", 33143, 800},
    };
    std::vector<const SettingsRow*> buttons;
    for (const PlacedRow& placed : allRows())
        if (placed.row->type == kRowCommandButton)
            buttons.push_back(placed.row);
    // The cases below look up expected buttons only; this count is what catches an additional one.
    EXPECT_EQ(std::size(cases), buttons.size());
    // Walks through the buttons in step with the cases, so the cases have to be listed in table
    // order, panel by panel.
    std::size_t next = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.key));
        const PlacedRow* found = nullptr;
        // Kept in a named list because found points at an element of it and is read until the end
        // of the loop body.
        std::vector<PlacedRow> rows = allRows();
        for (const PlacedRow& placed : rows)
            if (placed.row->key && std::u16string_view(placed.row->key) == c.key)
                found = &placed;
        ASSERT_NE(nullptr, found);
        ASSERT_LT(next, buttons.size());
        EXPECT_EQ(buttons[next++], found->row) << "out of order";
        const SettingsRow& row = *found->row;
        EXPECT_EQ(&panel(c.kind), found->panel);
        EXPECT_EQ(kRowCommandButton, row.type);
        // A button has no value range, so minimum carries the command number.
        EXPECT_EQ(c.command, row.minimum.integer);
        // Buttons are labelled by string id, unlike settings, and their default value resolves to
        // the same caption.
        ASSERT_TRUE(row.label.isId());
        EXPECT_EQ(c.labelId, row.label.stringId());
        EXPECT_EQ(std::u16string(c.caption), resolveRowText(row.label));
        EXPECT_EQ(std::u16string(c.caption), resolveRowText(row.defaultValue));
        EXPECT_EQ(nullptr, row.children);
        // No setting row comes after a button of its panel.
        bool buttonSeen = false;
        for (const PlacedRow& placed : rows) {
            if (placed.panel != found->panel)
                continue;
            // The rows come in depth-first order, so the flag turns on at this button and stays on
            // for the rest of the panel. Further buttons and groups may follow, but a setting may
            // not.
            buttonSeen = buttonSeen || placed.row == &row;
            EXPECT_FALSE(buttonSeen && placed.row->type != kRowCommandButton && placed.row->type != kRowGroup);
        }
        if (!c.groupLabelId) {
            EXPECT_EQ(nullptr, found->parent);
            continue;
        }
        ASSERT_NE(nullptr, found->parent);
        const SettingsRow& group = *found->parent;
        EXPECT_EQ(kRowGroup, group.type);
        EXPECT_EQ(c.groupLabelId, group.label.stringId());
        EXPECT_EQ(std::u16string(u"Image depth map calculation"), resolveRowText(group.label));
        // Having no key is what keeps the group out of settingRows.
        EXPECT_EQ(nullptr, group.key);
        EXPECT_EQ(1u, group.children->count);
        // The group starts expanded.
        EXPECT_FALSE(group.defaultValue.isNull());
    }
}

} // namespace
} // namespace vm
