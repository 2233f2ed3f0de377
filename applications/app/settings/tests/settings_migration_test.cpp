/*
 * Runs stores stamped with different appVersion values through the settings migration and reads
 * back which steps took place. storeStamped plants a key for the steps to remove and one they must
 * leave alone, so a missing key shows that its step ran. RecordingHooks stands in for the disk
 * cache and the notice window: it counts the clears, keeps the notices and can be told to fail.
 * The tests of migrateSettings look at the reset flag and the notice text it returns, those of
 * runSettingsMigration at what is shown and which result comes back.
 */
#include "applications/app/settings/settings_migration.h"
#include "platform/wide_text.h"

#include "applications/app/settings/tests/text_expect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// Each result can be set before the run, which lets a test place a failure at one chosen point.
class RecordingHooks final : public SettingsMigrationHooks {
public:
    HRESULT clearDiskCache() override
    {
        ++clears;
        return clearResult;
    }
    HRESULT loadNoticeText(std::uint32_t id, StringHolder& out) override
    {
        // Only the decimation notice can be made to fail. Other texts, and this one while
        // noticeResult is a success, come from the base class, so the tests see the real wording.
        if (id == kDecimationNoticeTextId && FAILED(noticeResult))
            return noticeResult;
        return SettingsMigrationHooks::loadNoticeText(id, out);
    }
    void showNotice(const char16_t* title, const char16_t* text) override
    {
        // Title and text are joined by a bar, so one search from position 0 checks the title and
        // the start of the text together. Null counts as empty, since a std::u16string cannot be
        // built from null.
        notices.emplace_back(std::u16string(title ? title : u"") + u"|" + (text ? text : u""));
    }

    int clears = 0;
    HRESULT clearResult = S_OK;
    HRESULT noticeResult = S_OK;
    std::vector<std::u16string> notices;
};

// A null version leaves appVersion out altogether, which is a different case from a stamp that
// cannot be read.
Holder<IPropertySet> storeStamped(const char16_t* version)
{
    Holder<IPropertySet> store;
    EXPECT_EQ(S_OK, createPropertySet(store.put()));
    if (version) {
        EXPECT_EQ(S_OK, store->SetString(u"appVersion", version));
    }
    // One key each step would touch, and one no step touches.
    EXPECT_EQ(S_OK, store->SetInt32(u"unwrapGutter", 3));
    EXPECT_EQ(S_OK, store->SetInt32(u"MvsDepthMapQuality", 2));
    // Unlike the derived default of 1.0, so a reset shows in the value although the key is there
    // before and after.
    EXPECT_EQ(S_OK, store->SetDouble(u"MvsNormalDecimationFactor", 2.0));
    EXPECT_EQ(S_OK, store->SetBool(u"unwrapUseLegacyAlgorithm", 1));
    EXPECT_EQ(S_OK, store->SetInt32(u"unrelated", 9));
    return store;
}

TEST(SettingsVersionTest, ParseAndCompare)
{
    SettingsVersion v{};
    EXPECT_TRUE(parseSettingsVersion(u"1.0.3.4658", &v));
    EXPECT_EQ((SettingsVersion{1, 0, 3, 4658}), v);
    // Blanks before a number, a minus sign and text after the fourth number are all accepted.
    EXPECT_TRUE(parseSettingsVersion(u" 1. 0.2.-7 tail", &v));
    EXPECT_EQ((SettingsVersion{1, 0, 2, -7}), v);
    // Each field follows the C prefixes for number bases: 0x1 is hexadecimal 1 and 010 is octal 8.
    EXPECT_TRUE(parseSettingsVersion(u"0x1.0.010.9", &v));
    EXPECT_EQ((SettingsVersion{1, 0, 8, 9}), v);
    // Fields past 32 bits saturate; -2147483648 is read exactly.
    EXPECT_TRUE(parseSettingsVersion(u"99999999999.-99999999999.-2147483648.2147483648", &v));
    EXPECT_EQ((SettingsVersion{INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX}), v);
    // Four numbers joined by dots are required. A blank is allowed before a number but not before
    // a dot, so "1.0.3 .4" fails where " 1. 0.2.-7" passed.
    for (const char16_t* bad : {u"", u"1.0.3", u"1.0.3.", u"a.b.c.d", u"1,0,3,4", u"1.0.3 .4"})
        EXPECT_FALSE(parseSettingsVersion(bad, &v)) << utf16ToUtf8(bad);
    EXPECT_FALSE(parseSettingsVersion(nullptr, &v));

    // Field by field in order: a later minor or build beats any larger
    // revision number of an earlier one.
    EXPECT_TRUE(settingsVersionBelow({1, 0, 2, 1900}, {1, 0, 2, 2018}));
    EXPECT_FALSE(settingsVersionBelow({1, 0, 3, 100}, {1, 0, 2, 1819}));
    EXPECT_FALSE(settingsVersionBelow({1, 1, 0, 0}, {1, 0, 3, 3882}));
    // An equal version is not below, so a store stamped exactly at a threshold skips that step.
    EXPECT_FALSE(settingsVersionBelow({1, 0, 3, 3882}, {1, 0, 3, 3882}));
    // The first field decides alone: 0 is below 1, whatever the larger numbers after it say.
    EXPECT_TRUE(settingsVersionBelow({0, 9, 9, 9999}, {1, 0, 2, 1819}));
}

// Which steps a stamp goes through, seen from the store, the cache and the
// flag. A stamp of 1.0.3.x or later is newer than every 1.0.2.x threshold.
TEST(SettingsMigrationTest, StepsByStoredVersion)
{
    struct Case {
        const char16_t* version;
        bool texture, quality, notice, legacy;
        int clears;
    };
    // Going back in versions adds steps and never drops one. The cache is cleared once for each of
    // the first three steps, so 1.0.2.1900 with quality and notice gives 2, while the legacy step
    // clears nothing. A missing or unreadable stamp counts as older than every threshold and runs
    // all the steps.
    const Case cases[] = {
        {u"1.0.3.4658", false, false, false, false, 0},
        {u"1.1.0.12", false, false, false, false, 0},
        {u"1.0.3.100", false, false, false, true, 0},
        {u"1.0.3.3881", false, false, false, true, 0},
        {u"1.0.2.2100", false, false, true, true, 1},
        {u"1.0.2.1900", false, true, true, true, 2},
        {u"1.0.2.1000", true, true, true, true, 3},
        {u"not a version", true, true, true, true, 3},
        {nullptr, true, true, true, true, 3},
    };
    for (const Case& c : cases) {
        const std::string label = c.version ? utf16ToUtf8(c.version) : "(none)";
        // Store and hooks are new for each row, so neither removed keys nor clear counts carry
        // over.
        Holder<IPropertySet> store = storeStamped(c.version);
        RecordingHooks hooks;
        bool reset = false;
        StringHolder notice;
        EXPECT_EQ(S_OK, migrateSettings(store.get(), hooks, &reset, notice)) << label;
        EXPECT_EQ(c.texture, !store->Contains(u"unwrapGutter")) << label;
        EXPECT_EQ(c.quality, !store->Contains(u"MvsDepthMapQuality")) << label;
        EXPECT_EQ(c.notice, stringLength(notice) > 0) << label;
        EXPECT_EQ(c.legacy, !store->Contains(u"unwrapUseLegacyAlgorithm")) << label;
        EXPECT_EQ(c.clears, hooks.clears) << label;
        // The flag tells of a real reset (steps 1 to 3); the legacy switch
        // alone does not count.
        EXPECT_EQ(c.texture || c.quality || c.notice, reset) << label;
        EXPECT_EQ(9, store->GetInt32(u"unrelated", 0)) << label;
        // The migration leaves the stamp as it found it, and a missing one stays missing; writing
        // the new version is not its job.
        EXPECT_TEXT(c.version, store->GetString(u"appVersion", nullptr)) << label;
        if (c.quality) {
            // Back to the default derived from the large-scale factor.
            EXPECT_EQ(4, store->GetType(u"MvsNormalDecimationFactor"));
            // The fallback is 0, so 1.0 can only be a stored value.
            EXPECT_EQ(1.0, store->GetDouble(u"MvsNormalDecimationFactor", 0));
        }
    }
}

TEST(SettingsMigrationTest, DerivedResetUsesTheStoredScaleFactor)
{
    // This stamp is old enough for the quality step, which is the one that rewrites the derived
    // keys.
    Holder<IPropertySet> store = storeStamped(u"1.0.2.1900");
    // 1.5 has an exact float form, so widening it to double changes nothing and the comparison
    // below can be exact.
    ASSERT_EQ(S_OK, store->SetFloat(u"MvsLargeScaleDecimationFactor", 1.5f));
    ASSERT_EQ(S_OK, store->SetUInt32(u"MvsLargeScalePointsCountInCluster", 123));
    RecordingHooks hooks;
    bool reset = false;
    StringHolder notice;
    ASSERT_EQ(S_OK, migrateSettings(store.get(), hooks, &reset, notice));
    EXPECT_EQ(1.5, store->GetDouble(u"MvsNormalDecimationFactor", 0));
    EXPECT_EQ(2, store->GetType(u"MvsHighMaxVetrexCountInPart"));
    // The part limit follows the stored cluster count in the same way, 123 in and 123 out, and
    // keeps its unsigned type.
    EXPECT_EQ(123u, store->GetUInt32(u"MvsHighMaxVetrexCountInPart", 0));
    // The reset writes back only some of the derived keys; these two are not added to the store.
    EXPECT_FALSE(store->Contains(u"MvsPreviewDecimationFactor"));
    EXPECT_FALSE(store->Contains(u"MvsGeomterySmoothingDiscontinuity"));
}

TEST(SettingsMigrationTest, NoticeAfterResetAndFailuresPassedOn)
{
    {
        // This stamp runs the notice step and the legacy step but neither of the two older ones.
        Holder<IPropertySet> store = storeStamped(u"1.0.2.2100");
        RecordingHooks hooks;
        ASSERT_EQ(S_OK, runSettingsMigration(store.get(), hooks));
        ASSERT_EQ(1u, hooks.notices.size());
        const std::u16string& shown = hooks.notices[0];
        EXPECT_EQ(0u, shown.find(u"Veldmark|Some of the application settings"));
        EXPECT_NE(std::u16string::npos, shown.find(u"25% longer")) << "the decimation notice is appended";
        EXPECT_EQ(std::u16string::npos, shown.find(u"$(")) << "the template is expanded";
    }
    {
        // Only the legacy step applies here. It does not set the reset flag, so the user is told
        // nothing.
        Holder<IPropertySet> store = storeStamped(u"1.0.3.3000");
        RecordingHooks hooks;
        ASSERT_EQ(S_OK, runSettingsMigration(store.get(), hooks));
        EXPECT_TRUE(hooks.notices.empty());
    }
    {
        // The last cache clear decides the result.
        Holder<IPropertySet> store = storeStamped(u"1.0.2.1000");
        RecordingHooks hooks;
        hooks.clearResult = E_ACCESSDENIED;
        EXPECT_EQ(E_ACCESSDENIED, runSettingsMigration(store.get(), hooks));
        // All three resets ran on this store, yet no notice is shown once the result is a failure.
        EXPECT_TRUE(hooks.notices.empty());
    }
    {
        Holder<IPropertySet> store = storeStamped(u"1.0.2.2100");
        RecordingHooks hooks;
        hooks.noticeResult = E_OUTOFMEMORY;
        bool reset = false;
        StringHolder notice;
        EXPECT_EQ(E_OUTOFMEMORY, migrateSettings(store.get(), hooks, &reset, notice));
        // A successful run with this stamp clears the cache once. The count of 0 shows that the
        // text is loaded first and that its failure stops the step before the cache is touched.
        EXPECT_EQ(0, hooks.clears);
    }
}

} // namespace
} // namespace vm
