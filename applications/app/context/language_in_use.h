// The interface language in use: its language object (a string table),
// the table's "global" node through which texts are translated, and its
// id (0 until a language is set).
#pragma once

#include "applications/core/localisation/string_table.h"

#include <cstdint>

namespace vm {

class LanguageInUse {
public:
    // E_INVALIDARG for a null language object; a language without a
    // "global" node fails with the look-up's result (E_FAIL when it
    // answers none) and keeps the previous one.
    HRESULT setTranslator(std::uint32_t languageId, IStringTable* language);
    // E_POINTER, E_FAIL before a language is set.
    HRESULT getTranslationTable(IStringTable** out) const;
    std::uint32_t languageId() const { return languageId_; }
    // Borrowed; null before a language is set.
    IStringTable* language() const { return language_.get(); }

protected:
    Holder<IStringTable> table_;
    Holder<IStringTable> language_;
    std::uint32_t languageId_ = 0;
};

} // namespace vm
