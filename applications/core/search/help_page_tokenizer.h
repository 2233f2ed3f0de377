// HelpPageTokenizer: reads one help page (well-formed XHTML written for
// the program, ASCII text) and hands its words to the help index builder.
//
// Every element is looked up in the element table: its factor multiplies
// the weight of the words inside (the end tag restores the weight), its
// kind says whether the content is indexed, left out, skipped unread, or
// starts a new section; a "div" takes its kind from the first word of its
// class attribute found in the class table. Names missing from a table
// exclude their content, so navigation, footers and unknown blocks never
// reach the index. The words of "h1" headings form the page title.
//
// Positions: a section's first word has position 0 and every later one
// the section text's length plus one when it is added (each word in the
// section text is followed by one space); extracts are cut around them.
//
// Failures (each ends the page; what was handed to the builder stays, and
// the page's document is still ended so the next page gets a number of its
// own): E_INVALIDARG for a page not starting with "<", a bad tag name and a
// word or name of 511 bytes or more; E_UNEXPECTED for a mismatched end tag,
// an unknown "<!" declaration and a title without words; kReadPastEndOfData
// when the data ends before the outermost element does.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/search/help_search_index.h"
#include "applications/core/search/tag_weight_table.h"
#include "platform/stream.h"

namespace vm {

struct IHelpPageTokenizer : IUnknown {
    static constexpr IID IID_ = makeGuid("579926A4-EAFF-49B9-8C87-D05501D39F9C");

    // Reads three bytes; unless they are a UTF-8 byte-order mark the stream
    // is put back at its start.
    virtual HRESULT skipByteOrderMark(IStream* stream) = 0;
    // Indexes the page from the stream's position as one document named
    // `fileName` ("\" turned into "/").
    virtual HRESULT indexPage(IStream* stream, const char16_t* fileName) = 0;
};

// E_POINTER for a null out pointer, E_INVALIDARG for a missing builder or
// table.
HRESULT createHelpPageTokenizer(IHelpPageTokenizer** out, IHelpIndexBuilder* builder, ITagWeightTable* elements,
                                ITagWeightTable* classes);

} // namespace vm
