/*
 * Reads one language's XML table file into a tree of string tables and answers look-ups on it.
 * `createStringTable` moves the reader to the root element, then `readTable` walks the items,
 * calling itself for nested tables and handing strings to `readStringElement`, which files each
 * under a number or a name. A table copies its texts and text keys into its own paged store, and
 * its maps hold pointers into that store. A returned text therefore lives as long as its table,
 * and a parent keeps its children alive by reference.
 */
#include "applications/core/localisation/string_table.h"

#include "applications/core/base/string_object.h"
#include "applications/core/containers/hash_table.h"
#include "applications/core/containers/paged_store.h"
#include "applications/core/xml/xml_pull_reader.h"

#include <cstring>

namespace vm {

namespace {

// Ids and texts of one table, in pages of 1 MiB.
constexpr std::uint64_t kTextPageUnits = kStringTablePage / sizeof(char16_t);

class StringTable final : public ComObject<StringTable, IStringTable> {
public:
    // The store counts in UTF-16 units: 1 MiB over 2 bytes is 524,288, so the longest text has
    // 524,287 units and its terminator.
    StringTable() : texts_(kTextPageUnits) {}

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid == IID_IStringTableAlias) {
            if (out) {
                AddRef();
                *out = static_cast<IStringTable*>(this);
            }
            return S_OK;
        }
        return ComObject::QueryInterface(iid, out);
    }

    const char16_t* GetText(const char16_t* id) override
    {
        if (!id)
            return nullptr;
        const auto* node = named_.find(id);
        return node ? node->value : nullptr;
    }
    const char16_t* GetTextById(std::uint32_t id) override
    {
        const auto* node = numeric_.find(id);
        return node ? node->value : nullptr;
    }
    HRESULT GetChild(const char16_t* id, IStringTable** out) override
    {
        if (!out)
            return E_POINTER;
        const auto* node = id ? children_.find(id) : nullptr;
        if (!node)
            return E_FAIL;
        node->value->AddRef();
        *out = node->value;
        return S_OK;
    }
    const char16_t* GetId() override { return stringText(id_); }
    const char16_t* GetName() override { return stringText(name_); }

    // A copy of the text in the table's own store. E_UNEXPECTED beyond a
    // page (1 MiB with the terminator).
    HRESULT keep(const char16_t* text, const char16_t** out) { return storeText(texts_, text, out); }

    // A later definition of an id replaces the earlier one.
    HRESULT addNumeric(std::uint32_t id, const char16_t* text)
    {
        const char16_t* kept = nullptr;
        VM_RETURN_IF_FAILED(keep(text, &kept));
        if (auto* node = numeric_.find(id)) {
            node->value = kept;
            return S_OK;
        }
        return numeric_.insert(id, kept);
    }
    HRESULT addNamed(const char16_t* id, const char16_t* text)
    {
        const char16_t* keptText = nullptr;
        VM_RETURN_IF_FAILED(keep(text, &keptText));
        if (auto* node = named_.find(id)) {
            node->value = keptText;
            return S_OK;
        }
        // The key has to outlive the caller's string holder, so a new id is copied into the store
        // too; an id already present needs no second copy.
        const char16_t* keptId = nullptr;
        VM_RETURN_IF_FAILED(keep(id, &keptId));
        return named_.insert(keptId, keptText);
    }
    HRESULT addChild(const char16_t* id, IStringTable* child)
    {
        if (auto* node = children_.find(id)) {
            // The new child gains its reference before the old one loses its own, so the swap
            // would hold even if both were one object.
            child->AddRef();
            node->value->Release();
            node->value = child;
            return S_OK;
        }
        const char16_t* keptId = nullptr;
        VM_RETURN_IF_FAILED(keep(id, &keptId));
        VM_RETURN_IF_FAILED(children_.insert(keptId, child));
        // Counted only after the insert has succeeded, so a failed insert leaves no reference to
        // undo.
        child->AddRef();
        return S_OK;
    }

    StringHolder id_;
    StringHolder name_;

protected:
    friend class ComObject<StringTable, IStringTable>;
    ~StringTable() override
    {
        // Gives back the one reference per child that `addChild` took.
        for (auto& node : children_)
            node.value->Release();
    }

private:
    PagedStore<char16_t> texts_;
    IdMap<const char16_t*> numeric_;
    RawTextMap<const char16_t*> named_;
    RawTextMap<IStringTable*> children_;
};

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// The leading decimal number of an id ("12", " -3", "0x10" reads 0), or
// false for an id that names a string.
bool numericId(const char16_t* id, std::uint32_t* out)
{
    while (isBlank(*id))
        ++id;
    bool negative = false;
    if (*id == u'+' || *id == u'-')
        negative = *id++ == u'-';
    if (*id < u'0' || *id > u'9')
        return false;
    // Unsigned arithmetic wraps modulo 2^32 and gives negative ids their place: " -2" yields v =
    // 2, then 0 - 2 = 0xFFFFFFFE. Reading stops at the first non-digit, so "12ab" is 12.
    std::uint32_t v = 0;
    for (; *id >= u'0' && *id <= u'9'; ++id)
        v = v * 10u + std::uint32_t(*id - u'0');
    *out = negative ? 0u - v : v;
    return true;
}

HRESULT readStringElement(IXmlPullReader* reader, StringTable* table)
{
    StringHolder id;
    StringHolder text;
    // Id and text arrive as separate items, so both are collected first and judged once the
    // element has ended.
    VM_RETURN_IF_FAILED(forEachChildItem(reader, [&](std::uint32_t kind, const char* name, const char16_t* value) {
        if (kind == ItemNameValue && name && std::strcmp(name, "id") == 0)
            return setString(id, value ? value : u"");
        if (kind == ItemText)
            return setString(text, value ? value : u"");
        return S_OK;
    }));
    // An element with neither, such as `<string/>`, adds nothing and is no error.
    if (!id && !text)
        return S_OK;
    if (!id || !text)
        return E_FAIL;
    std::uint32_t number = 0;
    if (numericId(stringText(id), &number))
        return table->addNumeric(number, stringText(text));
    return table->addNamed(stringText(id), stringText(text));
}

HRESULT readTable(IXmlPullReader* reader, StringTable* table, std::uint32_t level)
{
    // The root is level 0, so sixteen nested tables pass and the seventeenth, at level 17, stops
    // the load. This also bounds the recursion.
    if (level > kStringTableMaxLevel)
        return E_INVALIDARG;
    return forEachChildItem(reader, [&](std::uint32_t kind, const char* name, const char16_t* value) {
        if (kind == ItemNameValue && name) {
            if (std::strcmp(name, "id") == 0)
                return setString(table->id_, value ? value : u"");
            if (std::strcmp(name, "name") == 0)
                return setString(table->name_, value ? value : u"");
        } else if (kind == ItemStart && name) {
            if (std::strcmp(name, "stringtable") == 0) {
                Holder<IStringTable> child;
                VM_RETURN_IF_FAILED((createObject<IStringTable, StringTable>(child.put())));
                auto* childTable = static_cast<StringTable*>(child.get());
                // The child is read to its end before it is filed, since its id becomes known only
                // while its items are read. A child without an id is dropped with its holder, yet
                // an error inside it still fails the whole load.
                VM_RETURN_IF_FAILED(readTable(reader, childTable, level + 1));
                if (childTable->id_) {
                    VM_RETURN_IF_FAILED(table->addChild(stringText(childTable->id_), child.get()));
                    // The child's name goes straight to the named strings, without the number
                    // test: a child with id "12" has its name under `GetText(u"12")`, not under
                    // `GetTextById(12)`.
                    if (childTable->name_)
                        VM_RETURN_IF_FAILED(
                            table->addNamed(stringText(childTable->id_), stringText(childTable->name_)));
                }
            } else if (std::strcmp(name, "string") == 0) {
                return readStringElement(reader, table);
            }
            // Other elements: Next skips them whole.
        }
        return S_OK;
    });
}

} // namespace

HRESULT findLocalizationRoot(IXmlPullReader* reader)
{
    for (;;) {
        std::uint32_t kind = 0;
        const char* name = nullptr;
        const char16_t* value = nullptr;
        VM_RETURN_IF_FAILED(reader->Next(&kind, &name, &value));
        if (kind == ItemEnd)
            return E_FAIL;
        if (kind == ItemStart && name && std::strcmp(name, "Localization") == 0)
            return S_OK;
    }
}

HRESULT createStringTable(IStream* stream, IStringTable** out)
{
    if (!out)
        return E_POINTER;
    if (!stream)
        return E_INVALIDARG;
    Holder<IXmlPullReader> reader;
    VM_RETURN_IF_FAILED(createXmlPullReader(reader.put(), stream));
    VM_RETURN_IF_FAILED(findLocalizationRoot(reader.get()));
    Holder<IStringTable> root;
    VM_RETURN_IF_FAILED((createObject<IStringTable, StringTable>(root.put())));
    // The result is handed over only after the whole tree has been read, so a failure frees the
    // partial tree and leaves `out` as it was.
    VM_RETURN_IF_FAILED(readTable(reader.get(), static_cast<StringTable*>(root.get()), 0));
    *out = root.detach();
    return S_OK;
}

} // namespace vm
