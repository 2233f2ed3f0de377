// A language list held in memory: each entry's table is a small string
// table whose "global" node reads the entry's name for string 101, so a
// test can tell which language is in use. Entries can be made unreadable
// and tables unopenable; opened tables are counted.
#pragma once

#include "applications/core/localisation/language_list.h"
#include "applications/core/localisation/string_table.h"
#include "applications/core/streams/memory_stream.h"
#include "platform/wide_text.h"

#include <string>
#include <vector>

namespace vm::testing {

class FakeLanguageList final : public ComObject<FakeLanguageList, ILanguageList> {
public:
    struct Entry {
        std::u16string lang;
        std::u16string name;
        std::uint16_t id = 0;
        bool unreadable = false;
        HRESULT openResult = S_OK;
    };

    std::vector<Entry> entries;
    std::vector<std::uint32_t> opened;

    std::uint32_t GetCount() override { return static_cast<std::uint32_t>(entries.size()); }
    HRESULT GetLanguage(std::uint32_t index, LanguageEntry* out) override
    {
        if (index >= entries.size())
            return E_INVALIDARG;
        if (entries[index].unreadable)
            return E_FAIL;
        *out = LanguageEntry{entries[index].lang.c_str(), entries[index].name.c_str(), u"", entries[index].id};
        return S_OK;
    }
    HRESULT OpenStringTable(std::uint32_t index, IStringTable** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (index >= entries.size())
            return E_INVALIDARG;
        opened.push_back(index);
        if (FAILED(entries[index].openResult))
            return entries[index].openResult;
        const std::string xml = "<Localization><stringtable id=\"global\"><string id=\"101\">" +
                                utf16ToUtf8(entries[index].name) + "</string></stringtable></Localization>";
        Holder<IStream> stream;
        VM_RETURN_IF_FAILED(createMemoryStream(stream.put(), static_cast<std::uint32_t>(xml.size())));
        std::uint32_t written = 0;
        VM_RETURN_IF_FAILED(stream->Write(xml.data(), static_cast<std::uint32_t>(xml.size()), &written));
        VM_RETURN_IF_FAILED(stream->Seek(0, 0, nullptr));
        return createStringTable(stream.get(), out);
    }
};

// The text of string 101 in a language table's "global" node; empty when
// there is none.
inline std::u16string languageMarker(IStringTable* language)
{
    Holder<IStringTable> global;
    if (!language || FAILED(language->GetChild(u"global", global.put())) || !global)
        return {};
    const char16_t* text = global->GetTextById(101);
    return text ? text : u"";
}

} // namespace vm::testing
