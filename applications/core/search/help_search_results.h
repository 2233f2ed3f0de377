// Searching the help index: the query evaluator that ranks pages for a
// query of trigram keys, and `HelpSearchResults`, which turns a user's
// query into keys, keeps the ranked results and hands them out with their
// file name, title, an extract around the best hit and the query text.
//
// Ranking: every hit of every key adds its weight to its section; a hit at
// a position that an earlier key of the same query already matched counts
// 4 x (n + 1) times its weight (n the earlier matches), so whole words
// weigh far more than scattered trigrams. Sections add up per page, and
// pages come out by decreasing score (equal scores in no fixed order).
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/search/help_search_index.h"

#include <cstdint>

namespace vm {

// One ranked page.
struct HelpResultRecord {
    float score; // sum of the totals of the page's sections
    std::int32_t titleString;
    std::int32_t fileNameString;
    std::int32_t sectionRecord; // the best section
    std::uint32_t hitCount; // the best section's hits
    std::int32_t unused; // -1
    std::int32_t postingLink; // carries no meaning for readers
    float sectionWeight; // the best section's total
    std::int32_t bestHit; // the best section's best hit, -1 for none
};

// A result as handed out.
struct HelpResultItem {
    StringHolder fileName;
    StringHolder title;
    StringHolder extract;
    StringHolder highlight;
};

// Characters of an extract on either side of the hit.
inline constexpr std::uint32_t kHelpExtractHalf = 120;

struct IHelpQueryEvaluator : IUnknown {
    static constexpr IID IID_ = makeGuid("3A638556-1938-4701-B8D2-A57A9A00120F");

    // Fills `results` for a query of keys separated by blanks. E_INVALIDARG
    // for a query without keys or with a key of more than 4096 units; a
    // failed look-up ends the evaluation with its code, leaving the records
    // appended so far unsorted.
    virtual HRESULT evaluateHelpQuery(IHelpSearchIndex* index, const char16_t* query,
                                      GrowableArray<HelpResultRecord>* results) = 0;
    // The hit of the posting with the largest counted weight (the first of
    // equal ones), counting repeats of each position in the evaluator's
    // table; `weight` 0 and the first hit when none weighs anything.
    virtual HRESULT bestHitOfPosting(IHelpSearchIndex* index, const HelpPostingRecord& posting, float* weight,
                                     std::int32_t* hitIndex) = 0;
};

HRESULT createHelpQueryEvaluator(IHelpQueryEvaluator** out);

struct IHelpSearchResults : IUnknown {
    static constexpr IID IID_ = makeGuid("686E1B8D-0BBC-493E-93EF-9C8F01AAA77B");

    // Clears the results, evaluates the query's trigram keys and keeps the
    // query text for highlighting.
    virtual HRESULT searchHelp(const char16_t* query) = 0;
    virtual std::uint32_t helpResultCount() = 0;
    // At most *count items from result `first` on; *count becomes the
    // number handed out (0 from beyond the end).
    virtual HRESULT getHelpResults(std::uint32_t first, std::uint32_t* count, HelpResultItem* items) = 0;
};

HRESULT createHelpSearchResults(IHelpSearchResults** out, IHelpSearchIndex* index);

// The extract window [start, end) around position `hit` in a text of
// `length` units: 120 before and 120 after, what is cut at one end added at
// the other, within the text.
void helpExtractWindow(std::uint64_t hit, std::uint64_t length, std::uint64_t* start, std::uint64_t* end);

} // namespace vm
