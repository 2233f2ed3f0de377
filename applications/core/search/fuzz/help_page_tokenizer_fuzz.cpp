// Tokenizes arbitrary bytes as a help page (after the byte-order-mark
// check) with tables holding every element kind, twice into one index,
// then searches the index for a word of the seeds and reads the results.
#include "applications/core/search/help_page_tokenizer.h"
#include "applications/core/search/help_search_results.h"
#include "applications/core/streams/memory_stream.h"

#include <cstddef>
#include <cstdint>

namespace {

// One row of a tag table, passed field by field to addTag().
struct Entry {
    const char* name;
    float weight;
    vm::HelpTagKind kind;
};

// The div row makes the tokenizer read the class attribute and consult the class table, while br
// and script cover the kinds that are never pushed on its element stack.
constexpr Entry kElements[] = {
    {"html", 1.0f, vm::HelpTagKind::Indexed},     {"head", 1.0f, vm::HelpTagKind::Excluded},
    {"body", 1.0f, vm::HelpTagKind::Indexed},     {"div", 1.0f, vm::HelpTagKind::ClassDecides},
    {"script", 1.0f, vm::HelpTagKind::Skipped},   {"br", 1.0f, vm::HelpTagKind::EmptyElement},
    {"h1", 4.0f, vm::HelpTagKind::Title},         {"h2", 3.0f, vm::HelpTagKind::Indexed},
    {"p", 1.0f, vm::HelpTagKind::Indexed},        {"span", 1.0f, vm::HelpTagKind::Indexed},
    {"sec", 1.5f, vm::HelpTagKind::SectionStart},
};
// Reached only through div. The class "head" starts a section, although the element of that name
// is excluded, because the two tables are looked up separately.
constexpr Entry kClasses[] = {
    {"content", 1.0f, vm::HelpTagKind::Indexed},
    {"head", 1.5f, vm::HelpTagKind::SectionStart},
    {"footer", 1.0f, vm::HelpTagKind::Excluded},
};

// Stops at the first row the table refuses and returns that failure.
HRESULT fill(vm::ITagWeightTable* table, const Entry* entries, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        VM_RETURN_IF_FAILED(table->addTag(entries[i].name, entries[i].weight, entries[i].kind));
    return S_OK;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vm::Holder<vm::ITagWeightTable> elements;
    vm::Holder<vm::ITagWeightTable> classes;
    vm::Holder<vm::IHelpIndexBuilder> builder;
    vm::Holder<vm::IHelpPageTokenizer> tokenizer;
    // A failed setup says nothing about the input, so the run just ends.
    if (FAILED(vm::createTagWeightTable(elements.put())) || FAILED(vm::createTagWeightTable(classes.put())) ||
        FAILED(fill(elements.get(), kElements, sizeof kElements / sizeof kElements[0])) ||
        FAILED(fill(classes.get(), kClasses, sizeof kClasses / sizeof kClasses[0])) ||
        FAILED(vm::createHelpIndexBuilder(builder.put(), vm::kHelpSearchIndexKind)) ||
        FAILED(vm::createHelpPageTokenizer(tokenizer.put(), builder.get(), elements.get(), classes.get())))
        return 0;
    // The second pass reuses the tokenizer and the builder, so it also covers the clearing of
    // state after a page that failed midway. Failures are ignored because most arbitrary inputs
    // are not well-formed pages.
    for (int pass = 0; pass < 2; ++pass) {
        // A new stream for each pass starts again at the first byte.
        vm::ReadOnlyMemoryStream input;
        vm::setReadOnlyMemoryStreamBuffer(input, data, size);
        (void)tokenizer->skipByteOrderMark(&input);
        (void)tokenizer->indexPage(&input, u"\\sub\\page.htm");
    }
    vm::Holder<vm::IHelpSearchIndex> index;
    vm::Holder<vm::IHelpSearchResults> results;
    if (FAILED(builder->getHelpSearchIndex(index.put())) ||
        FAILED(vm::createHelpSearchResults(results.put(), index.get())))
        return 0;
    (void)results->searchHelp(u"alignment camera");
    vm::HelpResultItem items[10];
    // Matches the length of items.
    std::uint32_t count = 10;
    (void)results->getHelpResults(0, &count, items);
    return 0;
}
