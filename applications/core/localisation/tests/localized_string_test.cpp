/*
 * Runs the text look-ups against a fake application context whose table and settings the tests
 * change, and once with no context at all. Ids absent from the fixture's table, such as 4583, show
 * the fall to the program's resources, and 60000 the fall to the caller's default.
 */
#include "applications/core/localisation/localized_string.h"

#include "applications/core/localisation/string_table.h"
#include "applications/core/localisation/testing/localized_string_fixture.h"
#include "applications/core/tasks/application_context_registry.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

using testing::globalTableFromText;
using testing::LocalizedStringTest;

TEST_F(LocalizedStringTest, LookupOrderAndTranslatorDecoration)
{
    struct Case {
        std::uint32_t id;
        bool translator;
        const char16_t* expected;
    };
    const Case cases[] = {
        {101, false, u"Open"},
        {101, true, u"Open [101]"},
        {4584, false, u"Brown 3 (table)"}, // the table wins over the resource
        {4583, false, u"Division"}, // resource
        {4583, true, u"Division [4583]"},
        {60000, false, u"fallback"}, // the default is never decorated
        {60000, true, u"fallback"},
    };
    PagedByteBuffer arena;
    for (const Case& c : cases) {
        translatorMode(c.translator);
        char16_t buffer[64];
        EXPECT_EQ(std::u16string(c.expected), loadLocalizedStringBuffer(c.id, buffer, 64, u"fallback")) << c.id;
        StringHolder held;
        EXPECT_EQ(std::u16string(c.expected), loadLocalizedString(c.id, held, u"fallback")) << c.id;
        const std::u16string text = loadLocalizedText(c.id, arena);
        // `loadLocalizedText` takes no default, so an id without text gives an empty one where the
        // other two give the fallback.
        EXPECT_EQ(c.id == 60000 ? std::u16string() : std::u16string(c.expected), text) << c.id;
    }
    char16_t buffer[8];
    EXPECT_EQ(nullptr, loadLocalizedStringBuffer(60000, buffer, 8, nullptr));
    EXPECT_EQ(0, buffer[0]);
    // A decorated text that does not fit the buffer is shown undecorated.
    translatorMode(true);
    // "Open [101]" takes 10 characters and a terminator, 11 units against the 8 available.
    EXPECT_EQ(std::u16string(u"Open"), loadLocalizedStringBuffer(101, buffer, 8, nullptr));
}

TEST_F(LocalizedStringTest, TextsOfAReplacedTableStayValid)
{
    char16_t buffer[64];
    const char16_t* open = loadLocalizedStringBuffer(101, buffer, 64, nullptr);
    // Were the text in the buffer, the checks below would say nothing about the table's lifetime.
    ASSERT_NE(static_cast<const char16_t*>(buffer), open); // points into the table
    // The language changes: the context lets go of its table.
    Holder<IStringTable> other;
    ASSERT_EQ(S_OK, globalTableFromText("<string id=\"101\">Ouvrir</string>", other.put()));
    fake_->translationTable = other.get();
    table_.reset();
    // Neither the context nor the fixture refers to the first table now, so only the reference
    // kept by the look-up holds its text.
    EXPECT_EQ(std::u16string(u"Open"), open); // still readable (the sanitizer would object otherwise)
    EXPECT_EQ(std::u16string(u"Ouvrir"), loadLocalizedStringBuffer(101, buffer, 64, nullptr));
}

TEST_F(LocalizedStringTest, DistortionModelNames)
{
    // With no table the names come from the resources; the fixture's own text for 4584 would
    // otherwise take precedence over the resource.
    fake_->translationTable = nullptr;
    struct Case {
        std::uint32_t code;
        const char16_t* name;
    };
    // 0x30400 is cut to 0x0400, which like 0 stands for no distortion. A code with no name of its
    // own, such as 0x106, reads "Unknown".
    const Case cases[] = {
        {0x000, u"No lens distortion"},
        {0x30400, u"No lens distortion"},
        {0x301, u"Division"},
        {0x102, u"Brown3"},
        {0x105, u"Brown4 with tangential2"},
        {0x403, u"K + Brown4"},
        {0x404, u"K + Brown3 with tangential2"},
        {0x106, u"Unknown"},
    };
    for (const Case& c : cases) {
        char16_t buffer[1024];
        EXPECT_EQ(std::u16string(c.name), distortionModelText(c.code, buffer)) << c.code;
    }
}

TEST_F(LocalizedStringTest, NotSetTextIsTranslatedLikeAnyOther)
{
    char16_t buffer[1024];
    EXPECT_EQ(std::u16string(u"Not Set"), notSetText(buffer)); // the resource
    translatorMode(true);
    EXPECT_EQ(std::u16string(u"Not Set [7798]"), notSetText(buffer));
    translatorMode(false);
    Holder<IStringTable> german;
    ASSERT_EQ(S_OK, globalTableFromText("<string id=\"7798\">Nicht gesetzt</string>", german.put()));
    fake_->translationTable = german.get();
    EXPECT_EQ(std::u16string(u"Nicht gesetzt"), notSetText(buffer));
}

TEST(LocalizedStringWithoutContextTest, FallsBackToResources)
{
    // This test has no fixture, so it clears the registry itself; with no settings to read,
    // translator mode counts as off.
    registerApplicationContext(nullptr);
    char16_t buffer[64];
    EXPECT_EQ(std::u16string(u"High"), loadLocalizedStringBuffer(4519, buffer, 64, nullptr));
    EXPECT_FALSE(translatorModeEnabled());
}

} // namespace
} // namespace vm
