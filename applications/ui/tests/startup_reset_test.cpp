// The start-up reset: what each option forgets of the per-user hive and
// whether the stored settings are read afterwards, and the dialog's
// answers (a cancel, an index it cannot have) acted on.
#include "applications/ui/startup_reset.h"
#include "applications/ui/testing/user_registry_test.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// Counts its calls, so a test can tell a dialog shown once from one skipped or shown twice. The
// answer goes back unchecked, which lets out-of-range indices reach the reset.
class FixedAnswer final : public IStartupResetDialog {
public:
    explicit FixedAnswer(std::int32_t answer) : answer_(answer) {}
    std::int32_t chooseResetOption() override
    {
        ++asked;
        return answer_;
    }
    int asked = 0;

private:
    std::int32_t answer_;
};

class StartupResetTest : public testing::UserRegistryTest {
protected:
    StartupResetTest() : UserRegistryTest("startup-reset") {}

    void SetUp() override
    {
        // The base goes first because plant() writes through the registry functions at once.
        UserRegistryTest::SetUp();
        plant();
    }
    // What a user's hive holds after some use of the program.
    void plant()
    {
        const std::uint8_t blob[] = {1, 2, 3};
        ASSERT_TRUE(writeAppRegistryInt(u"DSTA-0123-Ok", 6, RegistryHive::CurrentUser));
        // The one entry that is a subkey and not a value; a reset that deleted only values would
        // leave it behind.
        ASSERT_TRUE(writeAppRegistrySubkeyInt(u"DSTA-4567-Sure", u"answer", 7));
        ASSERT_TRUE(writeAppRegistryInt(u"DS-hint", 1, RegistryHive::CurrentUser));
        ASSERT_EQ(writeAppRegistryBinary(u"panelstates", blob, sizeof blob, RegistryHive::CurrentUser), S_OK);
        ASSERT_TRUE(writeAppRegistryString(u"D-Console", u"1 2 3 4", RegistryHive::CurrentUser));
        ASSERT_TRUE(
            writeAppRegistryString(u"DC-CoordinateSystemSelectDialog", u"10 10 500 400", RegistryHive::CurrentUser));
        ASSERT_EQ(writeAppRegistryBinary(u"appConfig", blob, sizeof blob, RegistryHive::CurrentUser), S_OK);
    }

    // Lists value names first, then subkeys marked with "key ", so that one comparison covers both
    // kinds. The enumeration results are ignored: an emptied hive has to read as an empty list.
    std::vector<std::u16string> values() const
    {
        std::vector<std::u16string> names;
        (void)registryEnumValues(RegistryHive::CurrentUser, appRegistrySection(), &names);
        std::vector<std::u16string> keys;
        (void)registryEnumSubkeys(RegistryHive::CurrentUser, appRegistrySection(), &keys);
        for (std::u16string& key : keys)
            names.push_back(u"key " + key);
        return names;
    }
};

TEST_F(StartupResetTest, EachOptionForgetsItsShareAndSaysWhetherTheSettingsAreRead)
{
    // The comparison minds the order: capitals come before small letters here, whatever order
    // plant() writes in.
    const std::vector<std::u16string> everything = {u"D-Console",         u"DC-CoordinateSystemSelectDialog",
                                                    u"DS-hint",           u"DSTA-0123-Ok",
                                                    u"appConfig",         u"panelstates",
                                                    u"key DSTA-4567-Sure"};
    // DS-hint outlives the interface reset although DSTA-0123-Ok goes, so matching on the shared
    // letters DS would delete too much.
    const std::vector<std::u16string> withoutInterface = {u"DS-hint", u"appConfig"};
    // Option 0 deletes nothing yet returns true, so the stored settings are skipped; 1 deletes the
    // interface entries but returns false; 2 does both. 4 and -1 act as if nothing had been
    // chosen.
    struct Case {
        std::int32_t option;
        bool skipSettings;
        std::vector<std::u16string> left;
    } cases[] = {
        {0, true, everything}, {1, false, withoutInterface}, {2, true, withoutInterface},
        {3, true, {}},         {4, false, everything},       {-1, false, everything},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        // Each case needs the full hive again, since the one before ended in a clean-install
        // reset. Writing over what SetUp planted adds no second entry.
        plant();
        ASSERT_EQ(values(), everything);
        FixedAnswer dialog(c.option);
        EXPECT_EQ(runStartupReset(&dialog), c.skipSettings);
        EXPECT_EQ(dialog.asked, 1);
        EXPECT_EQ(values(), c.left);
        (void)resetCleanInstall();
    }
}

TEST_F(StartupResetTest, WithoutADialogNothingIsResetAndTheSettingsAreRead)
{
    const std::vector<std::u16string> before = values();
    EXPECT_FALSE(runStartupReset(nullptr));
    EXPECT_EQ(values(), before);
}

TEST(StartupResetTexts, TheDialogListsFourOptionsUnderItsCaption)
{
    // The position carries the meaning: options[3] is the text for answer 3, the one that leaves
    // the hive empty above.
    const ResetDialogTexts texts = resetDialogTexts();
    EXPECT_EQ(texts.caption, u"Veldmark Reset");
    EXPECT_EQ(texts.ok, u"Reset");
    EXPECT_EQ(texts.cancel, u"Cancel");
    EXPECT_EQ(texts.options[0], u"Reset the application settings");
    EXPECT_EQ(texts.options[1], u"Reset the user interface and layout");
    EXPECT_EQ(texts.options[2], u"Reset both config & UI");
    EXPECT_EQ(texts.options[3], u"Make it like a clean install");
    EXPECT_NE(texts.explanation.find(u"Select a restart option:"), std::u16string::npos);
}

} // namespace
} // namespace vm
