/*
 * Maps narrow element or class names to a weight factor and a kind. Adding a name copies it into a
 * page and enters the copy in the hash table, whose keys are therefore pointers into the pages.
 * The pages must stay where they are for as long as entries are looked up, so they are freed in
 * the destructor and nowhere earlier.
 */
#include "applications/core/search/tag_weight_table.h"

#include "applications/core/base/memory.h"

#include <cstring>

namespace vm {

namespace {

constexpr std::uint64_t kNamePageBytes = 1024;

char upperNarrow(char c) { return c >= 'a' && c <= 'z' ? char(c - 0x20) : c; }

struct TagEntry {
    float weight = 1.0f;
    HelpTagKind kind = HelpTagKind::NotListed;
};

class TagWeightTable final : public ComObject<TagWeightTable, ITagWeightTable, ITagWeightTableOwner> {
public:
    ~TagWeightTable() override
    {
        for (std::uint64_t i = 0; i < pages_.size(); ++i)
            freeBlock(pages_[i]);
    }

    HRESULT lookupTag(const char* name, float* weight, HelpTagKind* kind) override
    {
        if (!weight || !kind)
            return E_POINTER;
        // A null name is treated like a missing one: weight untouched, NotListed.
        const auto* node = name ? entries_.find(name) : nullptr;
        if (!node) {
            *kind = HelpTagKind::NotListed;
            return S_OK;
        }
        *weight *= node->value.weight;
        *kind = node->value.kind;
        return S_OK;
    }

    HRESULT tagKind(const char* name, HelpTagKind* kind) override
    {
        float ignored = 1.0f;
        return lookupTag(name, &ignored, kind);
    }

    HRESULT addTag(const char* name, float weight, HelpTagKind kind) override
    {
        if (!name)
            return E_INVALIDARG;
        // The terminator counts, so a name of 1023 characters just fills a page.
        const std::uint64_t bytes = std::strlen(name) + 1;
        if (bytes > kNamePageBytes)
            return E_UNEXPECTED;
        if (pages_.size() == 0 || used_ + bytes > kNamePageBytes) {
            // Room for the pointer is made first, so that storing a freshly allocated page cannot
            // fail and leak it.
            VM_RETURN_IF_FAILED(pages_.reserve(pages_.size() + 1));
            char* page = static_cast<char*>(allocateBlock(kNamePageBytes));
            if (!page)
                return E_OUTOFMEMORY;
            (void)pages_.push(page);
            used_ = 0;
        }
        char* copy = pages_[pages_.size() - 1] + used_;
        std::memcpy(copy, name, bytes);
        HashTable<NarrowNoCaseKey, TagEntry>::Node* node = nullptr;
        VM_RETURN_IF_FAILED(entries_.insertNode(copy, &node));
        // Advanced after the insertion succeeded; the bytes of a name that failed to enter are
        // overwritten by the next one.
        used_ += bytes;
        node->value.weight = weight;
        node->value.kind = kind;
        return S_OK;
    }

private:
    GrowableArray<char*> pages_;
    std::uint64_t used_ = 0;
    HashTable<NarrowNoCaseKey, TagEntry> entries_;
};

} // namespace

std::uint32_t NarrowNoCaseKey::hash(Lookup text)
{
    if (!text)
        return 0;
    std::uint32_t sum = 0;
    std::uint32_t shift = 0;
    for (; *text; ++text) {
        // Going through unsigned char keeps bytes above 127 from being sign-extended into the sum.
        sum += std::uint32_t(static_cast<unsigned char>(upperNarrow(*text))) << (shift % 32);
        shift = shift < 18 ? shift + 3 : shift - 17;
    }
    return sum;
}

bool NarrowNoCaseKey::equals(const Key& stored, Lookup text)
{
    if (!stored || !text)
        return stored == text;
    const char* a = stored;
    while (*a && upperNarrow(*a) == upperNarrow(*text)) {
        ++a;
        ++text;
    }
    return upperNarrow(*a) == upperNarrow(*text);
}

HRESULT createTagWeightTable(ITagWeightTable** out) { return createObject<ITagWeightTable, TagWeightTable>(out); }

} // namespace vm
