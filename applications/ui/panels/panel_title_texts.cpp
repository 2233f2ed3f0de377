/*
 * Turns string ids into title text. The lookup helpers expand a message template and copy the
 * result into a std::u16string they return, and setLocalizedPropertyB builds on panelTitleText to
 * store such a text in a property set.
 */
#include "applications/ui/panels/panel_title_texts.h"

#include "applications/core/base/string_object.h"
#include "applications/core/templates/message_template.h"

namespace vm {

std::u16string panelTitleText(std::uint32_t id, const char16_t* fallback)
{
    StringHolder out;
    // The returned text is copied on return, while `out` is still alive, so callers never hold a
    // pointer into it.
    if (const char16_t* text = formatMessageTemplate(id, 0, nullptr, out))
        return text;
    return fallback ? fallback : u"";
}

std::u16string panelTitleWithNumber(std::uint32_t id, const char* argument, std::uint32_t value,
                                    const std::u16string& fallback)
{
    const MessageArgument named{argument, static_cast<std::uint32_t>(TemplateValueType::UInt32), &value};
    StringHolder out;
    if (const char16_t* text = formatMessageTemplate(id, 1, &named, out))
        return text;
    return fallback;
}

std::u16string panelTitleDigits(std::int64_t value)
{
    const std::string digits = std::to_string(value);
    // Widening char by char is enough here, since the digits and a leading minus are ASCII.
    return std::u16string(digits.begin(), digits.end());
}

std::u16string fileNamePartOf(const char16_t* path)
{
    const std::u16string text = path ? path : u"";
    // For "a\b/c.txt" the cut is the slash, giving "c.txt"; a path ending in a separator gives an
    // empty name.
    const std::size_t cut = text.find_last_of(u"\\/");
    return cut == std::u16string::npos ? text : text.substr(cut + 1);
}

HRESULT setLocalizedPropertyB(IPropertySet* values, const char16_t* key, std::uint32_t id, const char16_t* fallback)
{
    if (!values || !key)
        return E_INVALIDARG;
    return values->SetString(key, panelTitleText(id, fallback).c_str());
}

} // namespace vm
