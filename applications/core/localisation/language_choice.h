// Which entry of the language list to show the interface in: the one with
// a given 16-bit language id, or the first language the list offers among
// the user's and then the system's preferred interface languages. Each
// hands out the entry and the entry's table as its list loaded it.
#pragma once

#include "applications/core/localisation/language_list.h"
#include "applications/core/localisation/string_table.h"
#include "platform/ui/preferred_languages.h"

#include <cstdint>

namespace vm {

// The first entry whose id equals the low 16 bits of `languageId`: the
// entry and its table (the table's loading result is returned). E_POINTER
// for a null list or out pointer; E_FAIL when no entry has the id.
HRESULT findLanguageById(std::uint32_t languageId, ILanguageList* list, LanguageEntry* entry, IStringTable** table);

// For each of the `count` names of the multi-string in order, the first
// entry whose language name equals it, letter case of A-Z aside: the first
// preferred name the list offers wins, whatever the list's order. The
// multi-string ends at its empty name even when `count` says more. Returns
// as findLanguageById for that entry; E_FAIL when no name matches.
HRESULT matchLanguageList(const char16_t* names, std::uint32_t count, ILanguageList* list, LanguageEntry* entry,
                          IStringTable** table);

// The user's preferred languages first; when they cannot be read or none
// is offered, the system's, whose match is returned (E_FAIL when they
// cannot be read either). E_POINTER for a null argument.
HRESULT pickUiLanguage(ILanguageList* list, IPreferredLanguages* preferred, LanguageEntry* entry, IStringTable** table);

} // namespace vm
