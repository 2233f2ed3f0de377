/*
 * Swaps a language object, its "global" node and its id together; it takes no lock itself, so
 * ApplicationContext calls it under languageLock_.
 */
#include "applications/app/context/language_in_use.h"

namespace vm {

HRESULT LanguageInUse::setTranslator(std::uint32_t languageId, IStringTable* language)
{
    if (!language)
        return E_INVALIDARG;
    Holder<IStringTable> table;
    VM_RETURN_IF_FAILED(language->GetChild(u"global", table.put()));
    if (!table)
        return E_FAIL;
    table_ = std::move(table);
    // The argument may be the object already held, as when setInterfaceLanguageId changes only the
    // id.
    language_ = Holder<IStringTable>(language);
    languageId_ = languageId;
    return S_OK;
}

HRESULT LanguageInUse::getTranslationTable(IStringTable** out) const
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!table_)
        return E_FAIL;
    *out = table_.get();
    (*out)->AddRef();
    return S_OK;
}

} // namespace vm
