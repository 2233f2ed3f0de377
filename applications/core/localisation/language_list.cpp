/*
 * Loads the translations named in languages.xml and opens their string tables on request. init
 * pulls the elements from the XML reader and readLanguage turns each "language" element into one
 * entry, whose texts are copied into the paged store. OpenStringTable builds the path from the
 * entry and the kept folder, and reads the file anew on every call.
 */
#include "applications/core/localisation/language_list.h"

#include "applications/core/base/string_object.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/containers/paged_store.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/xml/xml_pull_reader.h"
#include "platform/file_io.h"
#include "platform/wide_format.h"

#include <cstring>

namespace vm {

namespace {

class LanguageList final : public ComObject<LanguageList, ILanguageList> {
public:
    // 32,768 units of two bytes make up one page of 65,536 bytes.
    LanguageList() : texts_(32768) {}

    std::uint32_t GetCount() override { return count_; }

    HRESULT GetLanguage(std::uint32_t index, LanguageEntry* out) override
    {
        if (!out)
            return E_POINTER;
        if (index >= count_)
            return E_INVALIDARG;
        *out = entries_[index];
        return S_OK;
    }

    HRESULT OpenStringTable(std::uint32_t index, IStringTable** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (index >= count_)
            return E_INVALIDARG;
        const char16_t* source = entries_[index].source;
        StringHolder path;
        // A leading slash or backslash, or a colon in second place as in "C:", counts as absolute.
        // Testing source[0] first keeps an empty source from being read past its terminator. Other
        // sources, such as "de.xml", are joined to the folder.
        const bool absolute = source[0] == u'/' || source[0] == u'\\' || (source[0] && source[1] == u':');
        if (absolute)
            VM_RETURN_IF_FAILED(setString(path, source));
        else
            VM_RETURN_IF_FAILED(formatString(path, u"%s\\%s", stringText(folder_), source));
        Holder<IStream> stream;
        VM_RETURN_IF_FAILED(openFileStream(stringText(path), 0, stream.put()));
        VM_RETURN_IF_FAILED(createStringTable(stream.get(), out));
        // Success without a table is turned into E_FAIL, so S_OK always comes with a table.
        return *out ? S_OK : E_FAIL;
    }

    // Reads "languages.xml" of the folder.
    HRESULT init(const char16_t* folder);

private:
    // Copies the text into texts_, because an entry outlives the reader that supplied the value.
    HRESULT keep(const char16_t* text, const char16_t** out) { return storeText(texts_, text, out); }
    HRESULT readLanguage(IXmlPullReader* reader);

    StringHolder folder_;
    // Texts in pages of 65,536 bytes; one text at most one page.
    PagedStore<char16_t> texts_;
    GrowableArray<LanguageEntry> entries_;
    // Raised only after a push has succeeded, so each index below it has a complete entry.
    std::uint32_t count_ = 0;
};

// Base prefix as C reads it: "0x" hexadecimal, a leading "0" octal, else
// decimal; kept in 16 bits.
std::uint16_t parseLangId(const char16_t* text)
{
    while (*text == u' ' || *text == u'\t')
        ++text;
    bool negative = false;
    if (*text == u'+' || *text == u'-')
        negative = *text++ == u'-';
    unsigned base = 10;
    if (text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        base = 16;
        text += 2;
    } else if (text[0] == u'0') {
        // The leading 0 is left in place and read as an ordinary digit, so "0" alone still gives
        // 0.
        base = 8;
    }
    std::uint32_t v = 0;
    for (;; ++text) {
        unsigned digit = 0;
        if (*text >= u'0' && *text <= u'9')
            digit = unsigned(*text - u'0');
        else if (*text >= u'a' && *text <= u'f')
            digit = unsigned(*text - u'a' + 10);
        else if (*text >= u'A' && *text <= u'F')
            digit = unsigned(*text - u'A' + 10);
        else
            break;
        // Ends the number at a digit too large for the base: "1031a" gives 1031, and "08" gives 0.
        if (digit >= base)
            break;
        v = v * base + digit;
    }
    // Overflow wraps and only the low 16 bits remain: "65537" gives 1 and "-1" gives 0xFFFF.
    return static_cast<std::uint16_t>(negative ? 0u - v : v);
}

HRESULT LanguageList::readLanguage(IXmlPullReader* reader)
{
    LanguageEntry entry{};
    VM_RETURN_IF_FAILED(forEachChildItem(reader, [&](std::uint32_t kind, const char* name, const char16_t* value) {
        if (kind != ItemNameValue || !name)
            return S_OK;
        // A null value becomes an empty text, so an attribute that is present but empty passes the
        // check below, which refuses only missing ones.
        if (!value)
            value = u"";
        if (std::strcmp(name, "lang") == 0)
            return keep(value, &entry.lang);
        if (std::strcmp(name, "name") == 0)
            return keep(value, &entry.name);
        if (std::strcmp(name, "source") == 0)
            return keep(value, &entry.source);
        if (std::strcmp(name, "langID") == 0)
            entry.langID = parseLangId(value);
        return S_OK;
    }));
    // langID is not required; without it the entry keeps the id 0.
    if (!entry.lang || !entry.name || !entry.source)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(entries_.push(entry));
    ++count_;
    return S_OK;
}

HRESULT LanguageList::init(const char16_t* folder)
{
    if (!folder)
        return E_INVALIDARG;
    StringHolder path;
    VM_RETURN_IF_FAILED(formatString(path, u"%s\\languages.xml", folder));
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(openFileStream(stringText(path), 0, stream.put()));
    Holder<IXmlPullReader> reader;
    VM_RETURN_IF_FAILED(createXmlPullReader(reader.put(), stream.get()));
    VM_RETURN_IF_FAILED(findLocalizationRoot(reader.get()));
    // readLanguage moves the same reader on through the children of the element just started.
    // Other elements are ignored, but an incomplete language entry fails the whole load.
    VM_RETURN_IF_FAILED(forEachChildItem(reader.get(), [&](std::uint32_t kind, const char* name, const char16_t*) {
        if (kind == ItemStart && name && std::strcmp(name, "language") == 0)
            return readLanguage(reader.get());
        return S_OK;
    }));
    // Kept for OpenStringTable, which needs it to resolve relative sources.
    return setString(folder_, folder);
}

} // namespace

HRESULT createLanguageList(const char16_t* folder, ILanguageList** out)
{
    if (!out)
        return E_POINTER;
    return createObject<ILanguageList, LanguageList>(out, folder);
}

} // namespace vm
