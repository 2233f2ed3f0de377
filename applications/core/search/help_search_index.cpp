/*
 * Builds the help index in memory and answers lookups in it from the same tables. The builder
 * writes straight into the tables of the index object it created, so an index handed out early
 * goes on growing. A caller begins a document, adds sections, their texts and words, sets the
 * document's names and ends it. A word is cut into keys of at most three units; a key leads to a
 * chain of postings, one per section, and a posting to a chain of hits. The links are table
 * indices with -1 as the end, and new entries go only to the tails, so chains run in ascending
 * index order.
 */
#include "applications/core/search/help_search_index.h"

#include "applications/core/containers/chunked_array.h"
#include "applications/core/containers/hash_table.h"
#include "applications/core/search/help_text_keys.h"
#include "applications/core/text/guid_text.h"
#include "applications/core/text/guid_value.h"
#include "platform/wide_text.h"

#include <limits>

namespace vm {

namespace {

constexpr std::uint32_t kMaxKeyUnits = 511;
// Document numbers run from 0 to 0xFFFF; section numbers from 0 to 0xFFFE,
// 0xFFFF being "before the first section".
constexpr std::int64_t kDocumentLimit = 0x10000;
constexpr std::int32_t kSectionLimit = 0xFFFF;
constexpr std::int32_t kNone = -1;

// Both ends of the key's posting chain. The tail lets addKeyHit link a new posting without walking
// the chain; readers are only given the head.
struct HelpKeyEntry {
    std::int32_t firstPosting = -1;
    std::int32_t lastPosting = -1;
};

// Readers get a copy of the record alone; the tail matters only while hits are being added.
struct HelpPostingEntry {
    HelpPostingRecord record;
    std::int32_t lastHit; // the tail of the hit list, where the next hit goes
};

// Entries refer to one another by index across these tables, so an entry must keep its place once
// it is handed out. Nothing here removes or reorders entries.
struct HelpIndexTables {
    ChunkedArray<StringHolder, 1024> strings;
    ChunkedArray<HelpSectionRecord, 1024> sections;
    HashTable<NoCaseStringKey, HelpKeyEntry> keys;
    ChunkedArray<HelpPostingEntry, 1024> postings;
    ChunkedArray<HelpHitRecord, 1024> hits;
};

// Separators never become part of a key: "e-mail" gives "e", "mai" and "ail".
bool isKeySeparator(char16_t c) { return c == u' ' || c == u'\'' || c == u'-'; }

// Appends one slot to a chunked table whose indices are 32-bit signed.
template <class T, std::uint64_t K>
HRESULT appendSlot(ChunkedArray<T, K>& table, T** slot, std::int32_t* index)
{
    // The highest index given out is one below the 32-bit maximum, so the cast keeps the value and
    // no index can come out negative and be taken for kNone.
    if (table.handedOut() >= std::uint64_t(std::numeric_limits<std::int32_t>::max()))
        return E_OUTOFMEMORY;
    *index = static_cast<std::int32_t>(table.handedOut());
    return table.takeNextSlot(slot);
}

class HelpSearchIndex final : public ComObject<HelpSearchIndex, IHelpSearchIndex, IGuidValue> {
public:
    HRESULT init(const GUID& kind)
    {
        kind_ = kind;
        return S_OK;
    }

    HRESULT findHelpKey(const char16_t* key, std::int32_t* firstPosting) override
    {
        if (!firstPosting)
            return E_POINTER;
        *firstPosting = kNone;
        if (!key)
            return E_INVALIDARG;
        // A key can be present with -1 as its first posting, when the posting could not be added
        // after the key went in. Callers must therefore check the index even on S_OK.
        const auto* node = tables.keys.find(key);
        if (!node)
            return S_FALSE;
        *firstPosting = node->value.firstPosting;
        return S_OK;
    }

    HRESULT getHelpPosting(std::int32_t index, HelpPostingRecord* out) override
    {
        if (!out)
            return E_POINTER;
        if (index < 0 || std::uint64_t(index) >= tables.postings.handedOut())
            return E_INVALIDARG;
        *out = tables.postings[std::uint64_t(index)].record;
        return S_OK;
    }

    HRESULT getHelpSection(std::int32_t index, HelpSectionRecord* out) override
    {
        if (!out)
            return E_POINTER;
        if (index < 0 || std::uint64_t(index) >= tables.sections.handedOut())
            return E_INVALIDARG;
        *out = tables.sections[std::uint64_t(index)];
        return S_OK;
    }

    HRESULT getHelpHit(std::int32_t index, HelpHitRecord* out) override
    {
        if (!out)
            return E_POINTER;
        if (index < 0 || std::uint64_t(index) >= tables.hits.handedOut())
            return E_INVALIDARG;
        *out = tables.hits[std::uint64_t(index)];
        return S_OK;
    }

    HRESULT getHelpTitle(std::int32_t index, StringHolder& slot) override { return getHelpString(index, slot); }
    HRESULT getHelpFileName(std::int32_t index, StringHolder& slot) override { return getHelpString(index, slot); }

    HRESULT getHelpString(std::int32_t index, StringHolder& slot) override
    {
        // On a bad index the slot keeps what it held before.
        if (index < 0 || std::uint64_t(index) >= tables.strings.handedOut())
            return E_INVALIDARG;
        slot = tables.strings[std::uint64_t(index)];
        return S_OK;
    }

    // IGuidValue: the kind in braces.
    HRESULT FormatText(char16_t* buffer, std::uint64_t size) override
    {
        if (!buffer || size < kGuidTextBytes)
            return E_INVALIDARG;
        return formatGuid(kind_, buffer, size) > 0 ? S_OK : E_FAIL;
    }

    const GUID& kind() const { return kind_; }

    HelpIndexTables tables;

private:
    GUID kind_{};
};

class HelpIndexBuilder final : public ComObject<HelpIndexBuilder, IHelpIndexBuilder> {
public:
    HRESULT init(const GUID& kind)
    {
        VM_RETURN_IF_FAILED((createObject<IHelpSearchIndex, HelpSearchIndex>(index_.put(), kind)));
        // The cast relies on the object having just been created as a HelpSearchIndex. The bare
        // pointer stays valid because index_ holds that object for as long as the builder lives.
        tables_ = &static_cast<HelpSearchIndex*>(index_.get())->tables;
        return S_OK;
    }

    HRESULT getHelpSearchIndex(IHelpSearchIndex** out) override { return index_.copyTo(out); }

    HRESULT setDocumentNames(const char16_t* fileName, const char16_t* title) override
    {
        // Both string indices are -1 until the first beginDocument, so names cannot be set before
        // a document has its two slots.
        if (!fileName || !title || fileNameString_ < 0 || titleString_ < 0)
            return E_UNEXPECTED;
        // Both copies are made before either slot is touched; if one fails, the document keeps its
        // old pair of names rather than a mixed one.
        StringHolder name;
        StringHolder heading;
        VM_RETURN_IF_FAILED(setString(name, fileName));
        VM_RETURN_IF_FAILED(setString(heading, title));
        tables_->strings[std::uint64_t(fileNameString_)] = std::move(name);
        tables_->strings[std::uint64_t(titleString_)] = std::move(heading);
        return S_OK;
    }

    // Section records store the string indices of the file name and the title, although the title
    // may be known only after sections were added. Reserving the two slots first fixes the
    // indices; setDocumentNames later replaces the texts behind them, and every section of the
    // document then shows the new ones.
    HRESULT beginDocument() override
    {
        if (document_ >= kDocumentLimit)
            return E_UNEXPECTED;
        std::int32_t first = 0;
        std::int32_t second = 0;
        VM_RETURN_IF_FAILED(appendString(u"?", 1, &first));
        VM_RETURN_IF_FAILED(appendString(u"?", 1, &second));
        fileNameString_ = first;
        titleString_ = second;
        return S_OK;
    }

    // Needed after a page that failed too, or the next page would share its document number and be
    // merged with it in the results. With section_ back at none, the next addWord opens a section
    // of its own instead of adding to the last one.
    HRESULT endDocument() override
    {
        ++document_;
        section_ = kNone;
        return S_OK;
    }

    // The record's text index is the current number of strings, which is the index the next string
    // will get. With 12 strings in the table it stores 12, and addSectionText must add that string
    // before anything else adds one. Until then, looking the text up gives E_INVALIDARG.
    HRESULT beginSection() override
    {
        if (document_ >= kDocumentLimit || section_ + 1 >= kSectionLimit)
            return E_UNEXPECTED;
        if (tables_->strings.handedOut() > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
            return E_OUTOFMEMORY;
        HelpSectionRecord* record = nullptr;
        std::int32_t index = 0;
        VM_RETURN_IF_FAILED(appendSlot(tables_->sections, &record, &index));
        // Counted up only once the record exists, so a failed append uses up no number. Document 2
        // with section 3 is packed as 0x00030002.
        ++section_;
        *record = {std::uint32_t(document_) | (std::uint32_t(section_) << 16), titleString_, fileNameString_,
                   static_cast<std::int32_t>(tables_->strings.handedOut())};
        currentSection_ = index;
        return S_OK;
    }

    HRESULT addSectionText(const char16_t* text, std::uint64_t length) override
    {
        if (!text && length)
            return E_INVALIDARG;
        std::int32_t index = 0;
        return appendString(text ? text : u"", length, &index);
    }

    // Every key of the word gets the same weight and position: "search" at position 40 records
    // hits for "sea", "ear", "arc" and "rch", all at 40. The query evaluator builds on this by
    // raising hits that share a position. An empty word adds no hits but can still begin a
    // section.
    HRESULT addWord(const char16_t* word, float weight, std::uint32_t position) override
    {
        if (!word)
            return E_INVALIDARG;
        if (section_ == kNone)
            VM_RETURN_IF_FAILED(beginSection());
        keys_.setSize(0);
        VM_RETURN_IF_FAILED(appendHelpTrigramKeys(word, textLength(word), keys_));
        VM_RETURN_IF_FAILED(keys_.push(0));
        char16_t* key = keys_.data();
        while (*key) {
            char16_t* end = key;
            while (*end && *end != u' ')
                ++end;
            // A zero written over the space ends the key for the lookup, and the space is put back
            // before the result is checked. At the last key the saved unit is the terminator
            // itself, so the loop stops on it instead of stepping past it.
            const char16_t saved = *end;
            *end = 0;
            const HRESULT hr = end - key > kMaxKeyUnits ? E_UNEXPECTED : addKeyHit(key, weight, position);
            *end = saved;
            VM_RETURN_IF_FAILED(hr);
            key = saved ? end + 1 : end;
        }
        return S_OK;
    }

private:
    HRESULT appendString(const char16_t* text, std::uint64_t length, std::int32_t* index)
    {
        // The text is copied before a slot is taken, so a failed copy leaves no empty string in
        // the table and does not shift the index a section record is waiting for.
        StringHolder copy;
        VM_RETURN_IF_FAILED(setStringN(copy, text, length));
        StringHolder* slot = nullptr;
        VM_RETURN_IF_FAILED(appendSlot(tables_->strings, &slot, index));
        *slot = std::move(copy);
        return S_OK;
    }

    HRESULT addKeyHit(const char16_t* key, float weight, std::uint32_t position)
    {
        auto* node = tables_->keys.find(key);
        if (!node) {
            VM_RETURN_IF_FAILED(tables_->keys.insertText(key, HelpKeyEntry{}, &node));
        }
        // Sections only ever follow each other, so a posting of the current
        // section can only be the key's last one.
        HelpPostingEntry* posting = nullptr;
        if (node->value.lastPosting != kNone) {
            HelpPostingEntry& last = tables_->postings[std::uint64_t(node->value.lastPosting)];
            if (last.record.sectionRecord == currentSection_)
                posting = &last;
        }
        if (!posting) {
            std::int32_t index = 0;
            VM_RETURN_IF_FAILED(appendSlot(tables_->postings, &posting, &index));
            *posting = {{currentSection_, 0, kNone, kNone}, kNone};
            // Linking waits until the slot has been obtained; if that fails, the old tail still
            // ends the chain.
            if (node->value.lastPosting == kNone)
                node->value.firstPosting = index;
            else
                tables_->postings[std::uint64_t(node->value.lastPosting)].record.nextPosting = index;
            node->value.lastPosting = index;
        }
        HelpHitRecord* hit = nullptr;
        std::int32_t hitIndex = 0;
        // If no slot is left, a posting just added stays behind with a count of 0 and a first hit
        // of -1, which readers see as an empty chain.
        VM_RETURN_IF_FAILED(appendSlot(tables_->hits, &hit, &hitIndex));
        *hit = {position, weight, kNone};
        if (posting->lastHit == kNone)
            posting->record.firstHit = hitIndex;
        else
            tables_->hits[std::uint64_t(posting->lastHit)].nextHit = hitIndex;
        posting->lastHit = hitIndex;
        // The count must match the length of the chain, because bestHitOfPosting gives up with
        // E_UNEXPECTED on a chain longer than its count.
        ++posting->record.hitCount;
        return S_OK;
    }

    Holder<IHelpSearchIndex> index_;
    HelpIndexTables* tables_ = nullptr;
    std::int64_t document_ = 0;
    std::int32_t section_ = kNone;
    std::int32_t currentSection_ = kNone;
    std::int32_t fileNameString_ = kNone;
    std::int32_t titleString_ = kNone;
    GrowableArray<char16_t> keys_;
};

} // namespace

HRESULT createHelpIndexBuilder(IHelpIndexBuilder** out, const GUID& kind)
{
    return createObject<IHelpIndexBuilder, HelpIndexBuilder>(out, kind);
}

HRESULT helpSearchIndexKind(IHelpSearchIndex* index, GUID* out)
{
    if (!out)
        return E_POINTER;
    if (!index)
        return E_INVALIDARG;
    *out = static_cast<HelpSearchIndex*>(index)->kind();
    return S_OK;
}

// Used for the indexed words by addWord and for the query by searchHelp. The cutting must stay the
// same for both, or queries no longer meet the stored keys. As an example, "don't stop" gives "don
// t sto top".
HRESULT appendHelpTrigramKeys(const char16_t* text, std::uint64_t length, GrowableArray<char16_t>& keys)
{
    if (!text && length)
        return E_INVALIDARG;
    std::uint64_t i = 0;
    while (i < length) {
        while (i < length && isKeySeparator(text[i]))
            ++i;
        const std::uint64_t start = i;
        while (i < length && !isKeySeparator(text[i]))
            ++i;
        const std::uint64_t n = i - start;
        // Separators at the end of the text lead here with an empty word, which would otherwise
        // add an empty key.
        if (n == 0)
            continue;
        // Six units give four runs and three give one. Short words are handled apart because n - 2
        // is unsigned and would wrap for a single unit.
        const std::uint64_t runs = n < 3 ? 1 : n - 2;
        const std::uint64_t runLength = n < 3 ? n : 3;
        for (std::uint64_t r = 0; r < runs; ++r) {
            // The test looks at the array, not at this call's output, so keys added to an array
            // that already holds some are kept apart as well.
            if (keys.size() != 0)
                VM_RETURN_IF_FAILED(keys.push(u' '));
            VM_RETURN_IF_FAILED(keys.append(text + start + r, runLength));
        }
    }
    return S_OK;
}

} // namespace vm
