/*
 * Builds small indexes through the builder and reads them back, first record by record, then
 * through the query evaluator and the results object. makeIndex() asks for the index before
 * anything is added, so the tests also depend on the index showing whatever the builder adds
 * afterwards. addPage() makes the calls for one page in order, and evaluate() runs a query with a
 * new evaluator. Record numbers in the expectations follow the order in which things were added.
 */
#include "applications/core/search/help_search_index.h"
#include "applications/core/search/help_search_results.h"
#include "applications/core/text/guid_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

std::u16string keysOf(const char16_t* text)
{
    GrowableArray<char16_t> keys;
    EXPECT_EQ(appendHelpTrigramKeys(text, std::u16string(text).size(), keys), S_OK);
    // An array that never received a unit may have null data, so an empty literal is used in its
    // place.
    return std::u16string(keys.data() ? keys.data() : u"", keys.size());
}

// A word of n units, n at least 3, gives n - 2 overlapping keys: "hello" gives hel, ell and llo.
// Shorter words such as "it" and "s" are kept whole. Separators alone give no key and no stray
// blank.
TEST(HelpTrigramKeys, WordsSplitAtSpaceApostropheAndHyphen)
{
    const struct {
        const char16_t* text;
        const char16_t* keys;
    } cases[] = {
        {u"hello world", u"hel ell llo wor orl rld"},
        {u"it's a well-known", u"it s a wel ell kno now own"},
        {u"  abc  ", u"abc"},
        {u"- ' ", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keysOf(c.text), std::u16string(c.keys))
            << std::string(c.text, c.text + std::u16string(c.text).size());
}

struct Built {
    Holder<IHelpIndexBuilder> builder;
    Holder<IHelpSearchIndex> index;
};

Built makeIndex()
{
    Built b;
    EXPECT_EQ(createHelpIndexBuilder(b.builder.put(), kHelpSearchIndexKind), S_OK);
    EXPECT_EQ(b.builder->getHelpSearchIndex(b.index.put()), S_OK);
    return b;
}

// One document per entry of `pages`, one section per inner entry, each
// section a list of (word, weight, position) with the text "text".
struct Word {
    const char16_t* word;
    float weight;
    std::uint32_t position;
};
// Returns void because ASSERT_EQ needs that; a failed assertion leaves this helper but not the
// calling test. The page name serves as file name and title alike.
void addPage(IHelpIndexBuilder* builder, const char16_t* name, const std::vector<std::vector<Word>>& sections)
{
    ASSERT_EQ(builder->beginDocument(), S_OK);
    ASSERT_EQ(builder->setDocumentNames(name, name), S_OK);
    for (const auto& section : sections) {
        ASSERT_EQ(builder->beginSection(), S_OK);
        for (const Word& w : section)
            ASSERT_EQ(builder->addWord(w.word, w.weight, w.position), S_OK);
        ASSERT_EQ(builder->addSectionText(u"text", 4), S_OK);
    }
    ASSERT_EQ(builder->endDocument(), S_OK);
}

// Both spellings yield the same three keys, so each key has one posting for the section, with two
// hits chained in the order they were added. Every key's hit carries the position of the whole
// word, not of the trigram inside it, which is what later lets the evaluator recognise keys of one
// word.
TEST(HelpIndexBuilder, RepeatedWordInOneSectionAddsHitsNotPostings)
{
    Built b = makeIndex();
    addPage(b.builder.get(), u"a.htm", {{{u"Hello", 4.0f, 0}, {u"hello", 1.0f, 9}}});
    for (const char16_t* key : {u"hel", u"ELL", u"llO"}) {
        std::int32_t first = -1;
        ASSERT_EQ(b.index->findHelpKey(key, &first), S_OK);
        HelpPostingRecord posting{};
        ASSERT_EQ(b.index->getHelpPosting(first, &posting), S_OK);
        EXPECT_EQ(posting.nextPosting, -1);
        EXPECT_EQ(posting.hitCount, 2u);
        HelpHitRecord hit{};
        ASSERT_EQ(b.index->getHelpHit(posting.firstHit, &hit), S_OK);
        EXPECT_EQ(hit.position, 0u);
        EXPECT_EQ(hit.weight, 4.0f);
        ASSERT_EQ(b.index->getHelpHit(hit.nextHit, &hit), S_OK);
        EXPECT_EQ(hit.position, 9u);
        EXPECT_EQ(hit.nextHit, -1);
    }
    std::int32_t first = 7;
    // A missing key is S_FALSE, not an error code, so a plain success check would not notice it.
    EXPECT_EQ(b.index->findHelpKey(u"wor", &first), S_FALSE);
    HelpPostingRecord posting{};
    HelpSectionRecord section{};
    HelpHitRecord hit{};
    StringHolder text;
    // Three keys give three postings and six hits; one section; four strings.
    EXPECT_EQ(b.index->getHelpPosting(3, &posting), E_INVALIDARG);
    EXPECT_EQ(b.index->getHelpPosting(-1, &posting), E_INVALIDARG);
    // Three keys with two hits each use the numbers 0 to 5, so 6 is the first one out of range.
    EXPECT_EQ(b.index->getHelpHit(6, &hit), E_INVALIDARG);
    EXPECT_EQ(b.index->getHelpSection(1, &section), E_INVALIDARG);
    EXPECT_EQ(b.index->getHelpString(3, text), E_INVALIDARG);
    ASSERT_EQ(b.index->getHelpString(2, text), S_OK);
    EXPECT_EQ(std::u16string(stringText(text)), u"text");
}

TEST(HelpIndexBuilder, EmptyIndexAndMissingNames)
{
    Built b = makeIndex();
    std::int32_t first = 0;
    EXPECT_EQ(b.index->findHelpKey(u"abc", &first), S_FALSE);
    EXPECT_EQ(b.builder->beginDocument(), S_OK);
    // Either name missing is refused, even with a document open.
    EXPECT_EQ(b.builder->setDocumentNames(nullptr, u"t"), E_UNEXPECTED);
    EXPECT_EQ(b.builder->setDocumentNames(u"f", nullptr), E_UNEXPECTED);
    EXPECT_EQ(b.builder->getHelpSearchIndex(nullptr), E_POINTER);
    GUID kind{};
    EXPECT_EQ(helpSearchIndexKind(b.index.get(), &kind), S_OK);
    EXPECT_EQ(kind, kHelpSearchIndexKind);
    // The index object also answers the GUID value interface, here used to print its kind.
    Holder<IGuidValue> value;
    ASSERT_EQ(b.index->QueryInterface(IGuidValue::IID_, reinterpret_cast<void**>(value.put())), S_OK);
    // The braced form has 38 characters and needs 39 units with the terminator; one unit less is
    // refused.
    char16_t text[39] = {};
    ASSERT_EQ(value->FormatText(text, 39), S_OK);
    EXPECT_EQ(std::u16string(text), u"{71FA01F4-9DEB-4018-ADC3-44DD0F152506}");
    EXPECT_EQ(value->FormatText(text, 38), E_INVALIDARG);
}

// Document and section numbers share one 32-bit word; the builder refuses
// the document or section whose number would wrap rather than merge pages.
TEST(HelpIndexBuilder, RefusesNumbersThatWouldWrap)
{
    Built b = makeIndex();
    for (std::uint32_t d = 0; d < 0x10000; ++d) {
        ASSERT_EQ(b.builder->beginDocument(), S_OK) << d;
        // Only the last document opens a section, so section record 0 belongs to document 0xFFFF.
        if (d == 0xFFFF) {
            ASSERT_EQ(b.builder->beginSection(), S_OK);
        }
        ASSERT_EQ(b.builder->endDocument(), S_OK);
    }
    HelpSectionRecord last{};
    ASSERT_EQ(b.index->getHelpSection(0, &last), S_OK);
    // The document number sits in the low half and the section number, here 0, in the high half.
    EXPECT_EQ(last.documentAndSection, 0xFFFFu);
    // All 65536 document numbers are used up; another one would wrap to 0.
    EXPECT_EQ(b.builder->beginDocument(), E_UNEXPECTED);

    Built s = makeIndex();
    ASSERT_EQ(s.builder->beginDocument(), S_OK);
    // Sections stop one earlier than documents: 65535 of them, numbered 0 to 0xFFFE, are accepted
    // and the next is refused.
    for (std::uint32_t k = 0; k < 0xFFFF; ++k)
        ASSERT_EQ(s.builder->beginSection(), S_OK) << k;
    ASSERT_EQ(s.index->getHelpSection(0xFFFE, &last), S_OK);
    EXPECT_EQ(last.documentAndSection, 0xFFFEu << 16);
    EXPECT_EQ(s.builder->beginSection(), E_UNEXPECTED);
    // The next document starts again from section 0.
    ASSERT_EQ(s.builder->endDocument(), S_OK);
    ASSERT_EQ(s.builder->beginDocument(), S_OK);
    EXPECT_EQ(s.builder->beginSection(), S_OK);
}

// A page may have words before any element that starts a section; the builder then opens section 0
// by itself, and the posting must lead to a section record that can be read.
TEST(HelpIndexBuilder, WordBeforeAnySectionBeginsOne)
{
    Built b = makeIndex();
    ASSERT_EQ(b.builder->beginDocument(), S_OK);
    ASSERT_EQ(b.builder->addWord(u"abc", 1.0f, 0), S_OK);
    std::int32_t first = -1;
    ASSERT_EQ(b.index->findHelpKey(u"abc", &first), S_OK);
    HelpPostingRecord posting{};
    ASSERT_EQ(b.index->getHelpPosting(first, &posting), S_OK);
    HelpSectionRecord section{};
    EXPECT_EQ(b.index->getHelpSection(posting.sectionRecord, &section), S_OK);
    EXPECT_EQ(section.documentAndSection, 0u);
}

// Copies the records into a vector so that they outlive the local array. An expected failure is
// passed as `expected`, so callers testing bad queries can ignore the returned records.
std::vector<HelpResultRecord> evaluate(IHelpSearchIndex* index, const char16_t* query, HRESULT expected = S_OK)
{
    Holder<IHelpQueryEvaluator> evaluator;
    EXPECT_EQ(createHelpQueryEvaluator(evaluator.put()), S_OK);
    GrowableArray<HelpResultRecord> results;
    EXPECT_EQ(evaluator->evaluateHelpQuery(index, query, &results), expected);
    return std::vector<HelpResultRecord>(results.data(), results.data() + results.size());
}

TEST(HelpQueryEvaluator, RepeatedPositionsReinforceAndSectionsAddUpPerPage)
{
    Built b = makeIndex();
    // Page 0: hello (4.0) at 7 in section 0, and hello (1.0) at 0 in
    // section 1; page 1: help (1.0) at 0, which shares only "hel".
    addPage(b.builder.get(), u"a.htm", {{{u"hello", 4.0f, 7}}, {{u"hello", 1.0f, 0}}});
    addPage(b.builder.get(), u"b.htm", {{{u"help", 1.0f, 0}}});

    auto results = evaluate(b.index.get(), u"hel ell llo");
    ASSERT_EQ(results.size(), 2u);
    // Section 0: 4 + 32 + 48; section 1: 1 + 8 + 12.
    EXPECT_FLOAT_EQ(results[0].score, 84.0f + 21.0f);
    EXPECT_FLOAT_EQ(results[0].sectionWeight, 84.0f);
    HelpSectionRecord best{};
    ASSERT_EQ(b.index->getHelpSection(results[0].sectionRecord, &best), S_OK);
    // Section 0 wins with 84 against 21, and the best hit must come from it, at position 7.
    EXPECT_EQ(best.documentAndSection, 0u);
    HelpHitRecord hit{};
    ASSERT_EQ(b.index->getHelpHit(results[0].bestHit, &hit), S_OK);
    EXPECT_EQ(hit.position, 7u);
    // "help" shares one key with the query, so nothing reinforces it and its plain weight remains.
    EXPECT_FLOAT_EQ(results[1].score, 1.0f);
    StringHolder name;
    ASSERT_EQ(b.index->getHelpString(results[1].fileNameString, name), S_OK);
    EXPECT_EQ(std::u16string(stringText(name)), u"b.htm");
}

// The pages are added with weights 3, 1 and 5, so neither the order of adding nor its reverse
// would pass.
TEST(HelpQueryEvaluator, PagesComeOutByDecreasingScore)
{
    Built b = makeIndex();
    addPage(b.builder.get(), u"three.htm", {{{u"abc", 3.0f, 0}}});
    addPage(b.builder.get(), u"one.htm", {{{u"abc", 1.0f, 0}}});
    addPage(b.builder.get(), u"five.htm", {{{u"abc", 5.0f, 0}}});
    const auto results = evaluate(b.index.get(), u"abc");
    ASSERT_EQ(results.size(), 3u);
    EXPECT_FLOAT_EQ(results[0].score, 5.0f);
    EXPECT_FLOAT_EQ(results[1].score, 3.0f);
    EXPECT_FLOAT_EQ(results[2].score, 1.0f);
}

TEST(HelpQueryEvaluator, MissingKeysAndBadQueries)
{
    Built b = makeIndex();
    addPage(b.builder.get(), u"a.htm", {{{u"abc", 1.0f, 0}}});
    // Keys that are not in the index are no failure: the evaluation succeeds with no records.
    EXPECT_TRUE(evaluate(b.index.get(), u"xyz qqq").empty());
    evaluate(b.index.get(), u"", E_INVALIDARG);
    evaluate(b.index.get(), u" \t\r\n", E_INVALIDARG);
    // 4096 units is the longest key accepted; the next line shows that such a key is looked up and
    // merely not found.
    evaluate(b.index.get(), std::u16string(4097, u'a').c_str(), E_INVALIDARG);
    EXPECT_TRUE(evaluate(b.index.get(), std::u16string(4096, u'a').c_str()).empty());
}

TEST(HelpSearchResults, ExtractWindowStaysInsideTheText)
{
    // With the hit at 10 in 1000 units, 110 of the 120 units before it are missing and go to the
    // far side: the end is 10 + 120 + 110 = 240. At 990 the same happens the other way, 990 - 120
    // - 110 = 760. A text shorter than 240 units is taken whole, even for a hit beyond its end.
    const struct {
        std::uint64_t hit, length, start, end;
    } cases[] = {
        {10, 1000, 0, 240},  {990, 1000, 760, 1000}, {50, 100, 0, 100}, {500, 1000, 380, 620},
        {120, 1000, 0, 240}, {0, 0, 0, 0},           {900, 10, 0, 10},
    };
    for (const auto& c : cases) {
        // 99 is no expected result, so a value left unwritten shows up.
        std::uint64_t start = 99;
        std::uint64_t end = 99;
        helpExtractWindow(c.hit, c.length, &start, &end);
        EXPECT_EQ(start, c.start) << c.hit << " " << c.length;
        EXPECT_EQ(end, c.end) << c.hit << " " << c.length;
    }
}

TEST(HelpSearchResults, ItemsCarryNamesExtractAndQuery)
{
    Built b = makeIndex();
    std::u16string text;
    for (int i = 0; i < 100; ++i)
        text += u"filler ";
    // One past the word's start, as the tokenizer reports words after the first: the filler takes
    // 700 units, so the word begins at 700 and `at` is 701.
    const std::uint32_t at = static_cast<std::uint32_t>(text.size()) + 1;
    text += u"Alignment ";
    for (int i = 0; i < 100; ++i)
        text += u"padding ";
    ASSERT_EQ(b.builder->beginDocument(), S_OK);
    ASSERT_EQ(b.builder->setDocumentNames(u"sub/align.htm", u"Camera Alignment"), S_OK);
    ASSERT_EQ(b.builder->beginSection(), S_OK);
    ASSERT_EQ(b.builder->addWord(u"Alignment", 1.0f, at), S_OK);
    ASSERT_EQ(b.builder->addSectionText(text.c_str(), text.size()), S_OK);
    ASSERT_EQ(b.builder->endDocument(), S_OK);

    Holder<IHelpSearchResults> results;
    ASSERT_EQ(createHelpSearchResults(results.put(), b.index.get()), S_OK);
    ASSERT_EQ(results->searchHelp(u"alignment"), S_OK);
    ASSERT_EQ(results->helpResultCount(), 1u);
    HelpResultItem items[2];
    std::uint32_t count = 2;
    ASSERT_EQ(results->getHelpResults(0, &count, items), S_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(std::u16string(stringText(items[0].fileName)), u"sub/align.htm");
    EXPECT_EQ(std::u16string(stringText(items[0].title)), u"Camera Alignment");
    // The window runs from 581 to 821 in a text of 1510 units, so neither end is cut.
    EXPECT_EQ(std::u16string(stringText(items[0].extract)), text.substr(at - 120, 240));
    // The query comes back as typed, in lower case, although the page spells the word with a
    // capital.
    EXPECT_EQ(std::u16string(stringText(items[0].highlight)), u"alignment");

    count = 5;
    // Starting right behind the last result is allowed; it succeeds and sets the count to 0.
    ASSERT_EQ(results->getHelpResults(1, &count, items), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(results->searchHelp(u"  "), E_INVALIDARG);
    // The failed search has still cleared the earlier result, so no stale page can be handed out.
    EXPECT_EQ(results->helpResultCount(), 0u);
}

} // namespace
} // namespace vm
