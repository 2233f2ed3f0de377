/*
 * Checks the reference-counted GUID object: creation, its unbraced text, and the lookup of its
 * base interface.
 */
#include "applications/core/text/guid_value.h"

#include "applications/core/base/string_object.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

TEST(GuidValueTest, FormatsUnbracedUpperCase)
{
    Holder<IGuidValue> value;
    ASSERT_EQ(S_OK, createGuidObject(value.put(), makeGuid("6d623283-6c09-4e2b-b249-691d9b765223")));
    char16_t text[37];
    ASSERT_EQ(S_OK, value->FormatText(text, 37));
    EXPECT_EQ(std::u16string(u"6D623283-6C09-4E2B-B249-691D9B765223"), text);
    // The 36 characters need 37 places with the terminator; a refusal empties the text written by
    // the call before.
    EXPECT_EQ(E_INVALIDARG, value->FormatText(text, 36));
    EXPECT_EQ(0, text[0]);
    Holder<IUnknown> unknown;
    EXPECT_EQ(S_OK, value->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(unknown.put())));
    EXPECT_EQ(E_POINTER, createGuidObject(nullptr, GUID_NULL));
}

} // namespace
} // namespace vm
