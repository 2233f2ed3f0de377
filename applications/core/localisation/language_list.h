// The list of translations: "languages.xml" names one string-table file
// per language. Immutable once loaded.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/localisation/string_table.h"

#include <cstdint>

namespace vm {

// Texts point into the list and stay valid while it lives.
struct LanguageEntry {
    const char16_t* lang;   // a user-interface language name
    const char16_t* name;   // display name
    const char16_t* source; // table file, relative to the list's folder or absolute
    std::uint16_t langID;
};

struct ILanguageList : IUnknown {
    static constexpr IID IID_ = makeGuid("27E85532-3530-4910-902F-8BB1906A898E");

    virtual std::uint32_t GetCount() = 0;
    // E_INVALIDARG for an index not below the count.
    virtual HRESULT GetLanguage(std::uint32_t index, LanguageEntry* out) = 0;
    // Opens and reads the entry's table file: E_POINTER for a null out
    // pointer, E_INVALIDARG for a bad index, the file's or parser's failure,
    // E_FAIL when no table results.
    virtual HRESULT OpenStringTable(std::uint32_t index, IStringTable** out) = 0;
};

// Loads "languages.xml" of the folder: a root element "Localization" with
// "language" elements whose attributes (or text-only children) lang,
// langID, name and source describe one entry. E_FAIL for a wrong root,
// E_INVALIDARG for an entry without lang, name or source, E_UNEXPECTED for
// a text over 65,536 bytes, else the file's or reader's failure.
HRESULT createLanguageList(const char16_t* folder, ILanguageList** out);

} // namespace vm
