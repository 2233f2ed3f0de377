// The program's help folder as a search index: which files are indexed
// (".htm" and ".html" pages in the folder and its subfolders, minus those
// named in "searchIgnoreFileList.txt"), how the help pages' elements and
// class names weigh, and the XML text of one page of results.
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/core/search/help_page_tokenizer.h"
#include "applications/core/search/help_search_results.h"
#include "applications/core/search/tag_weight_table.h"
#include "applications/core/templates/message_template.h"

#include <cstdint>
#include <string>

namespace vm {

// Logged for a help file that cannot be opened or indexed.
inline constexpr std::uint32_t kHelpFileSkippedMessage = 7500;

struct HelpElementEntry {
    const char* name;
    float weight;
    HelpTagKind kind;
};

// Where the folder walk reports the files it skips.
class HelpFolderLog {
public:
    virtual ~HelpFolderLog() = default;
    virtual void writeHelpLogMessage(std::uint32_t id, std::uint32_t count, const MessageArgument* arguments) = 0;
};

// The element table (15 entries) and the class table (11 entries) of the
// help pages. On a failure both are released and it is returned.
HRESULT createHelpElementTables(ITagWeightTable** elements, ITagWeightTable** classes);
// Adds the entries in order until one fails.
HRESULT applyElementTable(std::uint32_t count, const HelpElementEntry* entries, ITagWeightTable* table);
// Both tables and a page tokenizer over them that feeds `builder`.
HRESULT createHelpIndexer(IHelpIndexBuilder* builder, IHelpPageTokenizer** out);

// The program folder followed by "./help/"; E_FAIL when it does not fit in
// 260 characters.
HRESULT getHelpSearchFolder(std::u16string& out);

// True for a name whose extension (from the last ".") is ".htm" or ".html",
// case ignored.
bool isHtmlFileName(const char16_t* name);

// Feeds every help page of `folder` (ending with a separator) to the
// tokenizer, under its name relative to the folder ("sub/page.htm"). The
// ignore list matches the walker's names ("\sub\page.htm") exactly. A file
// that cannot be opened or indexed is logged (message 7500) and skipped.
// S_OK unless the ignore list cannot be read or the walk fails.
HRESULT indexHelpFolder(IHelpPageTokenizer* tokenizer, const char16_t* folder, HelpFolderLog* log);

// The result text of `count` items: "searchResult" holding one "entry" per
// item with "file", "title", "extract" and "highlight", written by the XML
// text writer without a declaration; one character per byte.
HRESULT writeSearchResultXml(std::uint32_t count, const HelpResultItem* items, StringHolder& out);

} // namespace vm
