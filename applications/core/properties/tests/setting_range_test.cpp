/*
 * Checks that setting values are held against a table of ranges, first one value at a time and
 * then as a whole property set. Both tests share the constant table below, whose rows cover whole
 * numbers, open and closed bounds and a switch. A refusal must give E_INVALIDARG and a message
 * that names the setting.
 */
#include "applications/core/properties/setting_range.h"

#include "applications/core/properties/property_set.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace vm {
namespace {

// The two trailing flags leave out the lower and the upper bound: "share" takes 1 but not 0, "gap"
// takes neither -1 nor 1. Without flags both ends are allowed.
const SettingRange kTable[] = {
    {u"count", "passes", SettingKind::Whole, 1, 100},
    {u"share", "inlier share", SettingKind::Number, 0, 1, true, false},
    {u"gap", "gap", SettingKind::Number, -1, 1, true, true},
    {u"flag", "switch", SettingKind::Switch, 0, 1},
};

TEST(SettingRange, BoundsKindsAndMessages)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char16_t* key;
        double value;
        bool accepted;
    };
    // A key with no row in the table, such as "other", is accepted with whatever value it has. NaN
    // and infinity are refused, and so is 2.5 for a whole-number setting.
    const Case cases[] = {
        {u"count", 1, true},    {u"count", 100, true},     {u"count", 0, false},   {u"count", 101, false},
        {u"count", 2.5, false}, {u"count", -5, false},     {u"share", 1, true},    {u"share", 1e-9, true},
        {u"share", 0, false},   {u"share", 1.0001, false}, {u"share", nan, false}, {u"share", inf, false},
        {u"gap", -1, false},    {u"gap", 1, false},        {u"gap", 0.999, true},  {u"flag", 0, true},
        {u"flag", 1, true},     {u"flag", 2, false},       {u"other", -1e9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << std::string(c.key, c.key + std::char_traits<char16_t>::length(c.key)) << "=" << c.value);
        // A fresh message for each case, so that text left by an earlier refusal cannot hide a
        // wrong result.
        std::string message;
        EXPECT_EQ(c.accepted ? S_OK : E_INVALIDARG, checkSettingValue(kTable, c.key, c.value, &message));
        EXPECT_EQ(c.accepted, message.empty());
    }
    std::string message;
    EXPECT_EQ(E_INVALIDARG, checkSettingValue(kTable, u"count", -5, &message));
    EXPECT_EQ(message, "the setting \"count\" (passes) takes whole numbers from 1 to 100");
    EXPECT_EQ(E_INVALIDARG, checkSettingValue(kTable, u"share", 0, &message));
    EXPECT_EQ(message, "the setting \"share\" (inlier share) takes numbers above 0 to 1");
    EXPECT_EQ(describeSettingRange(kTable[2]), "takes numbers above -1 below 1");
    EXPECT_EQ(describeSettingRange(kTable[3]), "takes 0 or 1");
}

TEST(SettingRange, StoredValuesAreCheckedOnlyWhenPresent)
{
    Holder<IPropertySet> store;
    ASSERT_EQ(S_OK, createPropertySet(store.put()));
    std::string message;
    // An empty set passes, since absent settings are not errors; a null set, at the end, is
    // refused.
    EXPECT_EQ(S_OK, checkStoredSettings(kTable, store.get(), &message));
    store->SetBool(u"flag", 1);
    store->SetInt32(u"count", 100);
    store->SetFloat(u"share", 0.5f);
    EXPECT_EQ(S_OK, checkStoredSettings(kTable, store.get(), &message));
    store->SetDouble(u"share", 0.0);
    EXPECT_EQ(E_INVALIDARG, checkStoredSettings(kTable, store.get(), &message));
    EXPECT_NE(message.find("\"share\""), std::string::npos);
    // Puts "share" back in range first, so that "count" is the only setting that can cause the
    // next refusal.
    store->SetDouble(u"share", 1.0);
    store->SetInt32(u"count", 0);
    EXPECT_EQ(E_INVALIDARG, checkStoredSettings(kTable, store.get(), &message));
    EXPECT_NE(message.find("\"count\""), std::string::npos);
    EXPECT_EQ(E_INVALIDARG, checkStoredSettings(kTable, nullptr, &message));
}

} // namespace
} // namespace vm
