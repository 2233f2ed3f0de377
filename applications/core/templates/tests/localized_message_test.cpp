// Messages by string id take their texts from the translation table and
// follow the translator decoration of the localised strings.
#include "applications/core/templates/message_template.h"

#include "applications/core/localisation/testing/localized_string_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vm {
namespace {

using testing::LocalizedStringTest;

TEST_F(LocalizedStringTest, MessagesUseTranslationsAndDecoration)
{
    const std::int32_t n = 4;
    StringHolder out;
    ASSERT_EQ(S_OK, formatMessageById(out, 7, 1, "n", 2u, &n));
    EXPECT_EQ(std::u16string(u"n=4"), stringText(out));
    translatorMode(true);
    ASSERT_EQ(S_OK, formatMessageById(out, 7, 1, "n", 2u, &n));
    EXPECT_EQ(std::u16string(u"n=4 [7]"), stringText(out));
    ASSERT_EQ(S_OK, formatMessageText(out, u"$LoadString(101, none)", 0, nullptr));
    EXPECT_EQ(std::u16string(u"Open [101]"), stringText(out));
}

} // namespace
} // namespace vm
