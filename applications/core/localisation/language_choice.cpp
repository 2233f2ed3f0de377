/*
 * Chooses a language by scanning the list from its start and opens the chosen entry's table
 * through handOut. pickUiLanguage gathers the preferred names and leaves the matching to
 * matchLanguageList. The table pointer is cleared before any search, while the entry is written
 * only once a match is found.
 */
#include "applications/core/localisation/language_choice.h"

#include <string>

namespace vm {

namespace {

char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Only A-Z fold: a language name is ASCII, and folding more would make
// names equal that the list keeps apart.
bool sameName(const char16_t* a, const char16_t* b)
{
    for (; *a && *b; ++a, ++b)
        if (asciiLower(*a) != asciiLower(*b))
            return false;
    // Equal only if both ended together: "en" against "en-US" stops at the terminator and "-",
    // which differ.
    return *a == *b;
}

HRESULT handOut(ILanguageList* list, std::uint32_t index, const LanguageEntry& found, LanguageEntry* entry,
                IStringTable** table)
{
    *entry = found;
    // The entry is already filled when opening fails, so a caller can hold an entry without a
    // table.
    return list->OpenStringTable(index, table);
}

} // namespace

HRESULT findLanguageById(std::uint32_t languageId, ILanguageList* list, LanguageEntry* entry, IStringTable** table)
{
    if (!list || !entry || !table)
        return E_POINTER;
    *table = nullptr;
    const std::uint32_t count = list->GetCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        LanguageEntry candidate{};
        // Higher bits are dropped, so 0x10409 finds the entry with 0x0409. An entry that cannot be
        // read is passed over.
        if (SUCCEEDED(list->GetLanguage(i, &candidate)) && candidate.langID == (languageId & 0xFFFFu))
            return handOut(list, i, candidate, entry, table);
    }
    return E_FAIL;
}

HRESULT matchLanguageList(const char16_t* names, std::uint32_t count, ILanguageList* list, LanguageEntry* entry,
                          IStringTable** table)
{
    if (!names || !list || !entry || !table)
        return E_POINTER;
    *table = nullptr;
    const std::uint32_t entries = list->GetCount();
    const char16_t* name = names;
    // Names form the outer loop so that preference beats list order: names de, en against a list
    // en, de choose de.
    for (std::uint32_t n = 0; n < count && *name; ++n) {
        for (std::uint32_t i = 0; i < entries; ++i) {
            LanguageEntry candidate{};
            if (SUCCEEDED(list->GetLanguage(i, &candidate)) && candidate.lang && sameName(candidate.lang, name))
                return handOut(list, i, candidate, entry, table);
        }
        while (*name)
            ++name;
        // Steps over the terminator to the next name, or to the empty name that ends the loop.
        ++name;
    }
    return E_FAIL;
}

HRESULT pickUiLanguage(ILanguageList* list, IPreferredLanguages* preferred, LanguageEntry* entry, IStringTable** table)
{
    if (!list || !preferred || !entry || !table)
        return E_POINTER;
    *table = nullptr;
    std::u16string names;
    std::uint32_t count = 0;
    if (SUCCEEDED(preferred->userLanguages(&names, &count)) && !names.empty()) {
        // Failure here includes a matched language whose table did not open; the system's names
        // are then tried as well.
        const HRESULT hr = matchLanguageList(names.c_str(), count, list, entry, table);
        if (SUCCEEDED(hr))
            return hr;
    }
    const HRESULT read = preferred->systemLanguages(&names, &count);
    if (FAILED(read))
        return read == E_OUTOFMEMORY ? read : E_FAIL;
    if (names.empty())
        return E_FAIL;
    return matchLanguageList(names.c_str(), count, list, entry, table);
}

} // namespace vm
