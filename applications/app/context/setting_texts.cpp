#include "applications/app/context/setting_texts.h"

#include "platform/wide_text.h"

#include <cstddef>

namespace vm {

HRESULT checkSettingTextLength(const char16_t* text)
{
    return textLength(text) > kPropertySetMaxTextUnits ? E_INVALIDARG : S_OK;
}

HRESULT checkSettingNarrowTextLength(const char* text)
{
    std::size_t n = 0;
    while (text && text[n] && n <= kPropertySetMaxTextUnits)
        ++n;
    return n > kPropertySetMaxTextUnits ? E_INVALIDARG : S_OK;
}

HRESULT setSettingsStoreText(IPropertySet* store, const char16_t* key, const char16_t* text)
{
    if (!store)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(checkSettingTextLength(key));
    VM_RETURN_IF_FAILED(checkSettingTextLength(text));
    return store->SetString(key, text);
}

} // namespace vm
