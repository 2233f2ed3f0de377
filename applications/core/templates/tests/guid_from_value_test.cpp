#include "applications/core/templates/guid_from_value.h"

#include "applications/core/base/string_object.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vm {
namespace {

TEST(GuidValueTest, GuidFromTemplateValues)
{
    const GUID expected = makeGuid("4806B8B7-0177-48D3-86CD-67B9A7C43679");
    StringHolder held;
    ASSERT_EQ(S_OK, setString(held, u"4806b8b7-0177-48d3-86cd-67b9a7c43679"));
    StringHolder empty;
    const std::int32_t number = 4;
    struct Case {
        TemplateValue value;
        HRESULT hr;
    };
    const Case cases[] = {
        {TemplateValue::ofRef(TemplateValueType::WideText, u"{4806B8B7-0177-48D3-86CD-67B9A7C43679}"), S_OK},
        {TemplateValue::ofRef(TemplateValueType::NarrowText, "4806B8B7-0177-48D3-86CD-67B9A7C43679"), S_OK},
        {TemplateValue::ofRef(TemplateValueType::StringObject, &held.slot()), S_OK},
        {TemplateValue::ofRef(TemplateValueType::StringObject, &empty.slot()), E_FAIL},
        {TemplateValue::ofRef(TemplateValueType::WideText, nullptr), E_FAIL},
        {TemplateValue::ofRef(TemplateValueType::WideText, u"{4806B8B7-0177-48D3-86CD-67B9A7C43679"), E_FAIL},
        {TemplateValue::ofRef(TemplateValueType::NarrowText, "4806B8B7-0177-48D3-86CD-67B9A7C4367"), E_FAIL},
        {TemplateValue::ofRef(TemplateValueType::Int32, &number), E_INVALIDARG},
        {TemplateValue::ofDouble(1.0), E_INVALIDARG},
    };
    for (const Case& c : cases) {
        GUID g{};
        EXPECT_EQ(c.hr, guidFromValue(c.value, &g)) << static_cast<int>(c.value.type);
        if (c.hr == S_OK) {
            EXPECT_EQ(expected, g);
        }
    }
}

} // namespace
} // namespace vm
