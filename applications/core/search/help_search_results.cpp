/*
 * Answers a help query with a list of pages sorted by score, and cuts a text extract for each page
 * when it is asked for. searchHelp turns the query into the same trigram keys the index uses and
 * passes them to a fresh evaluator. The evaluator takes the best hit of each posting, adds these
 * up per section, then adds the sections up per page. The result records hold only index numbers
 * and weights; getHelpResults later reads names and section text through the index, which the
 * results object holds for that purpose.
 */
#include "applications/core/search/help_search_results.h"

#include "applications/core/containers/hash_table.h"
#include "applications/core/math/heap_sort.h"
#include "platform/wide_text.h"

namespace vm {

namespace {

constexpr std::uint64_t kMaxQueryWordUnits = 4096;

bool isQueryBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// (section record, position) pairs.
struct SectionPositionKey {
    using Key = std::uint64_t;
    using Lookup = std::uint64_t;
    // The two halves are folded into 32 bits, so section 5 with position 3 and section 3 with
    // position 5 both hash to 6; equals compares the full 64 bits and keeps them apart.
    static std::uint32_t hash(Lookup key) { return std::uint32_t(key >> 32) ^ std::uint32_t(key); }
    static std::uint32_t storedHash(const Key& key) { return hash(key); }
    static bool equals(const Key& stored, Lookup key) { return stored == key; }
};

// What the query's keys have gathered for one section. The hit count adds up whole postings, so a
// single "search" in the text counts four times when all four of its trigrams are asked for.
struct SectionTotal {
    std::int32_t sectionRecord = -1;
    std::uint32_t hitCount = 0;
    float weight = 0.0f;
    std::int32_t bestHit = -1;
};

// The repeat counts in repeats_ are not cleared between calls and carry over from one key to the
// next, which the scoring needs. An evaluator therefore serves one query, and searchHelp creates a
// new one each time.
class HelpQueryEvaluator final : public ComObject<HelpQueryEvaluator, IHelpQueryEvaluator> {
public:
    // The query must already be cut into keys separated by blanks. Each piece is looked up whole,
    // and the builder stores no key longer than three units, so an uncut longer word would find
    // nothing.
    HRESULT evaluateHelpQuery(IHelpSearchIndex* index, const char16_t* query,
                              GrowableArray<HelpResultRecord>* results) override
    {
        if (!index || !query || !results)
            return E_INVALIDARG;
        Holder<IHelpSearchIndex> held(index);
        IdMap<SectionTotal> sections;
        bool anyWord = false;
        const char16_t* p = query;
        GrowableArray<char16_t> word;
        while (*p) {
            while (*p && isQueryBlank(*p))
                ++p;
            const char16_t* start = p;
            while (*p && !isQueryBlank(*p))
                ++p;
            if (p == start)
                continue;
            if (std::uint64_t(p - start) > kMaxQueryWordUnits)
                return E_INVALIDARG;
            anyWord = true;
            word.setSize(0);
            VM_RETURN_IF_FAILED(word.append(start, std::uint64_t(p - start)));
            VM_RETURN_IF_FAILED(word.push(0));
            VM_RETURN_IF_FAILED(addKey(index, word.data(), sections));
        }
        // A query of blanks alone is an error, while one whose keys are all absent from the index
        // succeeds with no pages.
        if (!anyWord)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(collectPages(index, sections, *results));
        // The comparison looks at the score alone, so nothing here settles the order of pages with
        // equal scores.
        heapSortBy(results->data(), std::size_t(results->size()),
                   [](const HelpResultRecord& a, const HelpResultRecord& b) { return a.score < b.score; });
        return S_OK;
    }

    // Raises a hit each time its place in the text was met before by this evaluator. The first
    // meeting counts the plain weight, the second 8 times (4 * 2), the third 12 times, the fourth
    // 16 times. If "search" stands in a section with weight 1, its four trigrams give 1 + 8 + 12 +
    // 16 = 37, while four trigrams scattered over different words give only 4. Whole words thus
    // rank far above chance matches.
    HRESULT bestHitOfPosting(IHelpSearchIndex* index, const HelpPostingRecord& posting, float* weight,
                             std::int32_t* hitIndex) override
    {
        if (!index || !weight || !hitIndex)
            return E_INVALIDARG;
        float best = 0.0f;
        // An empty chain gives weight 0 and hit -1. If no hit counts more than 0, the first one is
        // reported.
        std::int32_t bestIndex = posting.firstHit;
        std::uint64_t walked = 0;
        for (std::int32_t h = posting.firstHit; h != -1;) {
            // A list longer than its own count would be a damaged index.
            if (++walked > posting.hitCount)
                return E_UNEXPECTED;
            HelpHitRecord hit{};
            VM_RETURN_IF_FAILED(index->getHelpHit(h, &hit));
            // Positions start again at 0 in each section, so the section record has to be part of
            // the key.
            const std::uint64_t key = (std::uint64_t(std::uint32_t(posting.sectionRecord)) << 32) | hit.position;
            float counted = hit.weight;
            if (auto* repeat = repeats_.find(key)) {
                counted = hit.weight * 4.0f * float(repeat->value + 1);
                ++repeat->value;
            } else {
                VM_RETURN_IF_FAILED(repeats_.insert(key, 1u));
            }
            // Being strict, the test keeps the earlier of two equal hits.
            if (counted > best) {
                best = counted;
                bestIndex = h;
            }
            h = hit.nextHit;
        }
        *weight = best;
        *hitIndex = bestIndex;
        return S_OK;
    }

private:
    HRESULT addKey(IHelpSearchIndex* index, const char16_t* key, IdMap<SectionTotal>& sections)
    {
        std::int32_t posting = -1;
        const HRESULT found = index->findHelpKey(key, &posting);
        VM_RETURN_IF_FAILED(found);
        // S_FALSE is not a failure: a key missing from the index adds nothing, and the other keys
        // still find their sections.
        if (found != S_OK)
            return S_OK;
        while (posting != -1) {
            HelpPostingRecord record{};
            HelpSectionRecord section{};
            VM_RETURN_IF_FAILED(index->getHelpPosting(posting, &record));
            VM_RETURN_IF_FAILED(index->getHelpSection(record.sectionRecord, &section));
            float w = 0.0f;
            std::int32_t h = -1;
            VM_RETURN_IF_FAILED(bestHitOfPosting(index, record, &w, &h));
            // Document and section number together identify the section, so postings of different
            // keys for one section meet in the same total.
            auto* node = sections.find(section.documentAndSection);
            if (!node) {
                VM_RETURN_IF_FAILED(sections.insertNode(section.documentAndSection, &node));
                node->value = SectionTotal{};
                node->value.sectionRecord = record.sectionRecord;
            }
            SectionTotal& total = node->value;
            total.weight += w;
            total.hitCount += record.hitCount;
            float stored = 0.0f;
            if (total.bestHit != -1) {
                HelpHitRecord hit{};
                VM_RETURN_IF_FAILED(index->getHelpHit(total.bestHit, &hit));
                stored = hit.weight;
            }
            if (stored < w)
                total.bestHit = h;
            // Postings only point forward; one pointing back would loop.
            if (record.nextPosting != -1 && record.nextPosting <= posting)
                return E_UNEXPECTED;
            posting = record.nextPosting;
        }
        return S_OK;
    }

    // A page's score is the sum over all its matching sections, but the section shown is the
    // heaviest one alone. Two sections weighing 5 and 8 give a score of 13 with the hit count and
    // best hit of the second.
    HRESULT collectPages(IHelpSearchIndex* index, IdMap<SectionTotal>& sections,
                         GrowableArray<HelpResultRecord>& results)
    {
        // Maps a document number to a place in the results rather than to a pointer, since adding
        // a record may move the array.
        IdMap<std::uint32_t> pages;
        for (auto& node : sections) {
            const SectionTotal& total = node.value;
            HelpSectionRecord section{};
            VM_RETURN_IF_FAILED(index->getHelpSection(total.sectionRecord, &section));
            const std::uint32_t document = helpDocumentOf(section.documentAndSection);
            std::uint32_t at = 0;
            if (auto* page = pages.find(document)) {
                at = page->value;
            } else {
                at = std::uint32_t(results.size());
                VM_RETURN_IF_FAILED(results.push(
                    HelpResultRecord{0.0f, section.titleString, section.fileNameString, 0, 0, -1, 0, 0.0f, 0}));
                VM_RETURN_IF_FAILED(pages.insert(document, at));
            }
            // Taken only after the push above, for the same reason.
            HelpResultRecord& record = results[at];
            record.score += total.weight;
            if (total.weight > record.sectionWeight) {
                record.sectionRecord = total.sectionRecord;
                record.hitCount = total.hitCount;
                record.sectionWeight = total.weight;
                record.bestHit = total.bestHit;
            }
        }
        return S_OK;
    }

    HashTable<SectionPositionKey, std::uint32_t> repeats_;
};

class HelpSearchResults final : public ComObject<HelpSearchResults, IHelpSearchResults> {
public:
    HRESULT init(IHelpSearchIndex* index)
    {
        if (!index)
            return E_INVALIDARG;
        index_.retain(index);
        return S_OK;
    }

    // Joins the trigram keys with spaces, so the evaluator treats each key as a word of its own:
    // "search" is passed on as "sea ear arc rch". A query made up of separators gives no keys and
    // ends with the evaluator's E_INVALIDARG.
    HRESULT searchHelp(const char16_t* query) override
    {
        // Cleared before the query is checked, so a null query also leaves an empty list instead
        // of the previous one.
        results_.setSize(0);
        query_.reset();
        if (!query)
            return E_INVALIDARG;
        GrowableArray<char16_t> keys;
        VM_RETURN_IF_FAILED(appendHelpTrigramKeys(query, textLength(query), keys));
        VM_RETURN_IF_FAILED(keys.push(0));
        // The query is kept as typed, not as keys, because it becomes the highlight text of every
        // item.
        VM_RETURN_IF_FAILED(setString(query_, query));
        Holder<IHelpQueryEvaluator> evaluator;
        VM_RETURN_IF_FAILED(createHelpQueryEvaluator(evaluator.put()));
        return evaluator->evaluateHelpQuery(index_.get(), keys.data(), &results_);
    }

    std::uint32_t helpResultCount() override { return std::uint32_t(results_.size()); }

    // On entry the count is the room in items, on return the number filled. With 10 results, a
    // first of 8 and room for 5, two items are filled. A first beyond the end gives zero items and
    // S_OK.
    HRESULT getHelpResults(std::uint32_t first, std::uint32_t* count, HelpResultItem* items) override
    {
        if (!count || (*count && !items))
            return E_POINTER;
        const std::uint64_t available = first < results_.size() ? results_.size() - first : 0;
        const std::uint32_t n = std::uint32_t(available < *count ? available : *count);
        *count = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            // The count rises only after an item is complete, so after a failure it tells how many
            // items can be used.
            VM_RETURN_IF_FAILED(fillItem(results_[first + i], items[i]));
            *count = i + 1;
        }
        return S_OK;
    }

private:
    HRESULT fillItem(const HelpResultRecord& record, HelpResultItem& item)
    {
        VM_RETURN_IF_FAILED(index_->getHelpFileName(record.fileNameString, item.fileName));
        VM_RETURN_IF_FAILED(index_->getHelpTitle(record.titleString, item.title));
        HelpSectionRecord section{};
        VM_RETURN_IF_FAILED(index_->getHelpSection(record.sectionRecord, &section));
        StringHolder text;
        VM_RETURN_IF_FAILED(index_->getHelpString(section.textString, text));
        // A hit's position is an offset into the section text, so it can serve directly as the
        // middle of the extract. Without a best hit the extract starts at the beginning of the
        // text.
        std::uint64_t position = 0;
        if (record.bestHit != -1) {
            HelpHitRecord hit{};
            VM_RETURN_IF_FAILED(index_->getHelpHit(record.bestHit, &hit));
            position = hit.position;
        }
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        helpExtractWindow(position, stringLength(text), &start, &end);
        const char16_t* units = stringText(text);
        VM_RETURN_IF_FAILED(setStringN(item.extract, units ? units + start : u"", end - start));
        item.highlight = query_;
        return S_OK;
    }

    Holder<IHelpSearchIndex> index_;
    GrowableArray<HelpResultRecord> results_;
    StringHolder query_;
};

} // namespace

// Places a window of twice kHelpExtractHalf around the hit and shifts it, rather than shortening
// it, where it would stick out of the text. If the half were 100 and the text 1000 long, a hit at
// 500 gives 400 to 600, one at 30 gives 0 to 200 and one at 950 gives 800 to 1000. A text shorter
// than the window is taken whole.
void helpExtractWindow(std::uint64_t hit, std::uint64_t length, std::uint64_t* start, std::uint64_t* end)
{
    const std::uint64_t from = hit > kHelpExtractHalf ? hit - kHelpExtractHalf : 0;
    // The part of the left half that would lie before the text; it is added on the right. For a
    // hit at 30 and a half of 100 this is 70.
    const std::uint64_t cut = kHelpExtractHalf - (hit - from);
    std::uint64_t to = hit + kHelpExtractHalf + cut;
    std::uint64_t begin = from;
    if (to > length) {
        // What sticks out on the right is moved to the left, stopping at 0 because the values are
        // unsigned. This also brings a hit beyond the end of the text back into range.
        const std::uint64_t overflow = to - length;
        to = length;
        begin = begin > overflow ? begin - overflow : 0;
    }
    *start = begin < to ? begin : to;
    *end = to;
}

HRESULT createHelpQueryEvaluator(IHelpQueryEvaluator** out)
{
    return createObject<IHelpQueryEvaluator, HelpQueryEvaluator>(out);
}

HRESULT createHelpSearchResults(IHelpSearchResults** out, IHelpSearchIndex* index)
{
    return createObject<IHelpSearchResults, HelpSearchResults>(out, index);
}

} // namespace vm
