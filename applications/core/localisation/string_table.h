// String tables of a translation: numeric strings (id to text), named
// strings (text id to text) and child tables, read from the XML table file
// of one language. The application context keeps the child "global" of the
// chosen language's table as its translation table. Immutable once loaded;
// read from any thread without locks.
#pragma once

#include "applications/core/base/object_model.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

struct IStringTable : IUnknown {
    static constexpr IID IID_ = makeGuid("A65332CC-518A-4CE2-B587-E6EF2CE43538");

    // The named string's text, or null.
    virtual const char16_t* GetText(const char16_t* id) = 0;
    // The numeric string's text, or null.
    virtual const char16_t* GetTextById(std::uint32_t id) = 0;
    // The child table with one reference added; E_FAIL when there is none,
    // E_POINTER for a null out pointer.
    virtual HRESULT GetChild(const char16_t* id, IStringTable** out) = 0;
    // The table's own id and name attributes, or null.
    virtual const char16_t* GetId() = 0;
    virtual const char16_t* GetName() = 0;
};

// The second identifier the table answers to.
inline constexpr IID IID_IStringTableAlias = makeGuid("27E501B1-6CBD-41F0-8DCE-C715E02BD257");

// Tables nest at most this deep below the root.
inline constexpr std::uint32_t kStringTableMaxLevel = 16;

// Reads a table file: the root element "Localization" holds "stringtable"
// elements (id, name, nested tables) and "string" elements (id and text).
// A numeric id is one that starts, after blanks and a sign, with decimal
// digits; other ids name strings. When one id is defined twice in a table
// the later definition wins. Failures: E_FAIL for a wrong root or a string
// with only one of id and text, E_INVALIDARG for nesting beyond 16 levels,
// E_UNEXPECTED for a text over 1 MiB, or the reader's own code.
HRESULT createStringTable(IStream* stream, IStringTable** out);

struct IXmlPullReader;
// Reads items up to the first top-level element "Localization" (other
// elements skipped whole): E_FAIL when an element end comes first, the
// reader's failure at the end of the data.
HRESULT findLocalizationRoot(IXmlPullReader* reader);

} // namespace vm
