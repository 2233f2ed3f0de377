/*
 * Turns a caption reference into text that can be shown, and places a text answer in the result
 * slot of a row query.
 */
#include "applications/ui/settings/settings_row_table.h"

#include "applications/core/base/string_object.h"
#include "applications/core/localisation/localized_string.h"

namespace vm {

std::u16string resolveRowText(const RowText& text)
{
    if (!text.isId())
        return text.text() ? std::u16string(text.text()) : std::u16string();
    char16_t buffer[1024];
    const char16_t* found = loadLocalizedStringBuffer(text.stringId(), buffer, std::size(buffer), u"?");
    return found ? std::u16string(found) : std::u16string(u"?");
}

HRESULT answerRowQueryText(RowQuery& query, const char16_t* text)
{
    auto** slot = static_cast<IString**>(query.result);
    if (!slot)
        return E_POINTER;
    StringHolder answer;
    // The new string is made before the old answer is released, so a failure here leaves the slot
    // as it was.
    VM_RETURN_IF_FAILED(setString(answer, text));
    if (*slot)
        (*slot)->Release();
    *slot = answer.detach();
    return S_OK;
}

} // namespace vm
