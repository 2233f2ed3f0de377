#include "applications/ui/panels/panel_title_texts.h"

#include "applications/core/templates/message_template.h"

namespace vm {

std::u16string panelText(std::uint32_t id, const char16_t* fallback)
{
    StringHolder out;
    if (const char16_t* text = formatMessageTemplate(id, 0, nullptr, out))
        return text;
    return fallback ? fallback : u"";
}

std::u16string panelTextWithNumber(std::uint32_t id, const char* name, std::uint32_t value,
                                   const std::u16string& fallback)
{
    const MessageArgument argument{name, static_cast<std::uint32_t>(TemplateValueType::UInt32), &value};
    StringHolder out;
    if (const char16_t* text = formatMessageTemplate(id, 1, &argument, out))
        return text;
    return fallback;
}

std::u16string decimalText(std::int64_t value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

HRESULT setLocalizedPropertyB(IPropertySet* values, const char16_t* key, std::uint32_t id, const char16_t* fallback)
{
    if (!values || !key)
        return E_INVALIDARG;
    return values->SetString(key, panelText(id, fallback).c_str());
}

} // namespace vm
