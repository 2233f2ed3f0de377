// The unwrap tool's and the advanced selection's row tables: the rows the
// controllers tell apart by id, numeric defaults for every choice (the
// styles and texel-size choices are stored as numbers), the order of the
// maximal texel-size list, and the conditions that swap the buttons for
// "Please wait".
#include "applications/ui/panels/unwrap_selection_panels.h"

#include "applications/app/tools/advanced_selection_panel.h"
#include "applications/app/tools/unwrap_tool_panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace vm {
namespace {

// A row without a text reads as an empty string. Building a std::u16string from a null pointer
// would be undefined, so the null case is split off here.
std::u16string text(const RowText& t) { return t.text() ? std::u16string(t.text()) : std::u16string(); }

// Walks the table depth first, so a row comes before its children and siblings keep their table
// order. The list holds pointers into the tables, not copies. A null table ends the recursion,
// which is how rows without children stop it.
void collect(const SettingsRowTable* table, std::vector<const SettingsRow*>& out)
{
    if (!table)
        return;
    for (std::uint32_t i = 0; i < table->count; ++i) {
        const SettingsRow& row = table->rows[i];
        out.push_back(&row);
        // The children of an integer choice are its entries, which `choiceValues` reads, not rows
        // of their own. Descending into them would put every entry through the id, key and
        // description checks.
        if (row.type != kRowIntegerChoice)
            collect(row.children, out);
    }
}

// Returns the first match in table order, or null. Conditions are passed over because their key
// names the setting they test, so a search could otherwise stop at a condition instead of the row
// that edits the setting.
const SettingsRow* byKey(const std::vector<const SettingsRow*>& rows, const char16_t* key)
{
    for (const SettingsRow* row : rows)
        if (row->type != kRowCondition && row->key && std::u16string(row->key) == key)
            return row;
    return nullptr;
}

// An entry keeps its stored number in `minimum.integer`. A null row or one without children gives
// an empty list, so a key that `byKey` did not find shows up as a failed comparison instead of a
// crash.
std::vector<std::int32_t> choiceValues(const SettingsRow* row)
{
    std::vector<std::int32_t> values;
    for (std::uint32_t i = 0; row && row->children && i < row->children->count; ++i)
        values.push_back(row->children->rows[i].minimum.integer);
    return values;
}

TEST(UnwrapSelectionRowsTest, ChoicesDefaultToNumbersAmongTheirEntries)
{
    for (const SettingsRowTable* table : {unwrapToolRowTable(), advancedSelectionRowTable()}) {
        std::vector<const SettingsRow*> rows;
        collect(table, rows);
        ASSERT_FALSE(rows.empty());
        // Starts empty for each table, so an id has to keep one key within a table but may stand
        // for another key in the other table.
        std::map<std::uint32_t, std::u16string> keyOfId;
        for (const SettingsRow* row : rows) {
            if (row->type == kRowCondition || row->type == kRowGroup)
                continue;
            const std::u16string key = row->key ? row->key : u"";
            SCOPED_TRACE(std::string(key.begin(), key.end()));
            // One id, one key (the coordinate-system rows of the two styles
            // are the same rows).
            const auto [at, fresh] = keyOfId.emplace(row->rowId, key);
            // `emplace` leaves the first key in place when the id is already there, so a repeated
            // id is compared with the key it was first seen with. Id 4102 may come twice as
            // modelToolCsName, but not once under another key.
            EXPECT_TRUE(fresh || at->second == key);
            EXPECT_FALSE(text(row->description).empty());
            if (row->type != kRowIntegerChoice)
                continue;
            const std::u16string fallback = text(row->defaultValue);
            const std::string narrow(fallback.begin(), fallback.end());
            char* end = nullptr;
            const long value = std::strtol(narrow.c_str(), &end, 10);
            // `strtol` stops at the first character that is no digit, so the end must be the
            // terminator: "8192" passes, "0.5" stops at the point and fails. The empty text needs
            // its own check, since it would parse as 0 with the end already at the terminator.
            ASSERT_TRUE(!narrow.empty() && *end == '\0') << narrow;
            const std::vector<std::int32_t> values = choiceValues(row);
            // The default has to be one of the offered entries, as 8192 is among 512 to 16384 for
            // the texture resolution.
            EXPECT_NE(values.end(), std::find(values.begin(), values.end(), value));
        }
    }
}

TEST(UnwrapSelectionRowsTest, TheUnwrapRowsKeepTheirIdsOrdersAndConditions)
{
    const SettingsRowTable* table = unwrapToolRowTable();
    EXPECT_EQ(table->identity, kUnwrapToolRows);
    std::vector<const SettingsRow*> rows;
    collect(table, rows);
    // Defaults are compared as text, not as numbers, so "1.0" and "1" count as different here.
    const struct {
        const char16_t* key;
        std::uint32_t rowId;
        const char16_t* fallback;
    } expected[] = {
        {u"modelToolCsName", 4102, u""},
        {u"unwrapGutter", 12359, u"2"},
        {u"unwrapMaxTexResolution", 12360, u"8192"},
        {u"unwrapLargeTriangleRemovalThr", 12362, u"10"},
        {u"unwrapStyle", 12367, u"0"},
        {u"unwrapMaximalTexCount", 12361, u"1"},
        {u"unwrapFixedTexelSizeType", 12372, u"0"},
        {u"unwrapMinTexelSizeType", 12373, u"0"},
        {u"unwrapMaxTexelSizeType", 12374, u"4"},
        {u"unwrapFixedTexelSize", 12366, u"0.01"},
        {u"unwrapMinTexelSize", 12368, u"0.01"},
        {u"unwrapMaxTexelSize", 12369, u"1.0"},
        {u"unwrapCalc", 4096, u"Unwrap"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(std::string(e.key, e.key + std::char_traits<char16_t>::length(e.key)));
        const SettingsRow* row = byKey(rows, e.key);
        // Fatal, because the next lines read through the pointer.
        ASSERT_NE(nullptr, row);
        EXPECT_EQ(e.rowId, row->rowId);
        EXPECT_EQ(std::u16string(e.fallback), text(row->defaultValue));
    }
    EXPECT_EQ((std::vector<std::int32_t>{512, 1024, 2048, 4096, 8192, 16384}),
              choiceValues(byKey(rows, u"unwrapMaxTexResolution")));
    // The maximal list leads with 4 and the minimal list with 0, and each is also the default in
    // the table above. Sorting the maximal list would break this.
    EXPECT_EQ((std::vector<std::int32_t>{4, 3, 2, 1, 0, 5}), choiceValues(byKey(rows, u"unwrapMaxTexelSizeType")));
    EXPECT_EQ((std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}), choiceValues(byKey(rows, u"unwrapMinTexelSizeType")));

    // The last two top-level rows: "Please wait" while the key is 1, the
    // button while it is 0 (and while it is unset).
    ASSERT_EQ(5u, table->count);
    // The indexes 3 and 4 rely on the count of 5 asserted just before.
    for (const auto& [index, value, childKey] : {std::tuple{3u, 1, u"processing"}, std::tuple{4u, 0, u"unwrapCalc"}}) {
        const SettingsRow& condition = table->rows[index];
        EXPECT_EQ(kRowCondition, condition.type);
        EXPECT_EQ(std::u16string(kUnwrapButtonDisabledKey), condition.key);
        EXPECT_EQ(value, condition.minimum.integer);
        // Equal ends make the condition match a single value: 1 to 1 for "Please wait", 0 to 0 for
        // the button. The two ranges do not overlap, so one key value cannot show both.
        EXPECT_EQ(condition.minimum.integer, condition.maximum.integer);
        EXPECT_EQ(u"0", text(condition.defaultValue));
        ASSERT_EQ(1u, condition.children->count);
        EXPECT_EQ(std::u16string(childKey), condition.children->rows[0].key);
    }
}

// Rows 0 and 1 stand outside the conditions and so stay while the edge rows are swapped. Row 2
// holds at 1 and shows the waiting text, row 3 holds at 0 and shows the four edge rows.
TEST(UnwrapSelectionRowsTest, TheSelectionRowsSwapTheEdgeRowsForPleaseWait)
{
    const SettingsRowTable* table = advancedSelectionRowTable();
    EXPECT_EQ(table->identity, kAdvancedSelectionToolRows);
    ASSERT_EQ(4u, table->count);
    EXPECT_EQ(kMarginalTrianglesRow, table->rows[0].rowId);
    EXPECT_EQ(kLargestComponentRow, table->rows[1].rowId);
    const SettingsRow& wait = table->rows[2];
    const SettingsRow& shown = table->rows[3];
    EXPECT_EQ(std::u16string(kEdgeLengthPanelDisabledKey), wait.key);
    EXPECT_EQ(1, wait.minimum.integer);
    EXPECT_EQ(0, shown.minimum.integer);
    // Fatal, because the loop below indexes four children.
    ASSERT_EQ(4u, shown.children->count);
    const std::uint32_t ids[] = {4128, 4129, kLargeTrianglesRow, kSmallTrianglesRow};
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(ids[i], shown.children->rows[i].rowId);
    EXPECT_EQ(kRowDouble, shown.children->rows[1].type);
    EXPECT_EQ(u"12.0", text(shown.children->rows[1].defaultValue));
    EXPECT_EQ(u"Processing...", text(wait.children->rows[0].defaultValue));
}

} // namespace
} // namespace vm
