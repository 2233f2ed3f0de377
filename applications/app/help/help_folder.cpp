/*
 * Builds the two weight tables for help pages, walks the help folder to feed its HTML pages to a
 * tokenizer, and turns search results into XML text. createHelpIndexer joins the tables to a
 * tokenizer over a builder; indexHelpFolder then pushes files through that tokenizer, so the
 * caller takes the index from the builder once the walk is done. A page that fails costs only
 * itself, while a failure of the ignore list or of the walk ends the run. writeSearchResultXml is
 * independent of indexing and needs just the items of a finished search.
 */
#include "applications/app/help/help_folder.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/files/folder_search.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/text/wide_text_buffer.h"
#include "applications/core/xml/xml_text_writer.h"
#include "platform/file_system.h"

namespace vm {

namespace {

constexpr std::uint32_t kHelpPathChars = 260;

// Names and weights by element. "head" stands here as Excluded and in the class table as
// SectionStart with weight 1.5, so the two tables cannot be merged. "div" is the one element
// marked ClassDecides.
constexpr HelpElementEntry kHelpElements[] = {
    {"html", 1.0f, HelpTagKind::Indexed},     {"head", 1.0f, HelpTagKind::Excluded},
    {"body", 1.0f, HelpTagKind::Indexed},     {"div", 1.0f, HelpTagKind::ClassDecides},
    {"script", 1.0f, HelpTagKind::Skipped},   {"br", 1.0f, HelpTagKind::EmptyElement},
    {"img", 1.0f, HelpTagKind::EmptyElement}, {"meta", 1.0f, HelpTagKind::EmptyElement},
    {"h1", 4.0f, HelpTagKind::Title},         {"h2", 3.0f, HelpTagKind::Indexed},
    {"h3", 2.0f, HelpTagKind::Indexed},       {"p", 1.0f, HelpTagKind::Indexed},
    {"span", 1.0f, HelpTagKind::Indexed},     {"ul", 1.0f, HelpTagKind::Indexed},
    {"li", 1.0f, HelpTagKind::Indexed},
};

constexpr HelpElementEntry kHelpClasses[] = {
    {"content_slide", 1.0f, HelpTagKind::Indexed},    {"navigation", 1.0f, HelpTagKind::Excluded},
    {"head", 1.5f, HelpTagKind::SectionStart},        {"slideblock", 1.5f, HelpTagKind::SectionStart},
    {"blocksContainer", 1.0f, HelpTagKind::Excluded}, {"clear", 1.0f, HelpTagKind::Excluded},
    {"footer", 1.0f, HelpTagKind::Excluded},          {"importantMessage", 1.5f, HelpTagKind::Indexed},
    {"content", 1.0f, HelpTagKind::Indexed},          {"appribon", 1.5f, HelpTagKind::Indexed},
    {"appproperty", 1.5f, HelpTagKind::Indexed},
};

// Folds only A to Z: 'H' (0x48) becomes 'h' (0x68), and other characters, accented letters
// included, come back unchanged.
char16_t lowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 0x20) : c; }

// Only `text` is folded, so `suffix` must be given in lower case; an upper-case letter in it would
// never match.
bool endsWithNoCase(const char16_t* text, std::size_t length, const char16_t* suffix, std::size_t n)
{
    // Keeps `length - n` below from wrapping around when the name is shorter than the suffix.
    if (length < n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (lowerAscii(text[length - n + i]) != suffix[i])
            return false;
    return true;
}

void logSkipped(HelpFolderLog* log, const char16_t* name)
{
    if (!log)
        return;
    // The argument carries the pointer to the name, so a log that wants the name after the call
    // has to copy it.
    const MessageArgument argument{"filename", static_cast<std::uint32_t>(TemplateValueType::WideText), name};
    log->writeHelpLogMessage(kHelpFileSkippedMessage, 1, &argument);
}

// The tokenizer gets the stream only after the byte order mark is passed, so a page saved with one
// starts at its first tag. The leading backslash of the walker's name is dropped for the index:
// "\a.htm" is recorded as "a.htm".
HRESULT indexOneFile(IHelpPageTokenizer* tokenizer, const char16_t* folder, const char16_t* name)
{
    StringHolder path;
    VM_RETURN_IF_FAILED(setString(path, folder));
    VM_RETURN_IF_FAILED(appendString(path, u"\\"));
    VM_RETURN_IF_FAILED(appendString(path, name));
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(openFileStream(stringText(path), 0, stream.put()));
    VM_RETURN_IF_FAILED(tokenizer->skipByteOrderMark(stream.get()));
    return tokenizer->indexPage(stream.get(), name[0] == u'\\' ? name + 1 : name);
}

// A failure part way leaves the entry element open; that does no harm, because
// writeSearchResultXml then returns without using the stream's text. Fields that were never set
// come out as empty elements.
HRESULT writeEntry(XmlTextWriter& writer, const HelpResultItem& item)
{
    VM_RETURN_IF_FAILED(writer.openXmlElement(u"entry", nullptr, 0, nullptr, false, 0));
    VM_RETURN_IF_FAILED(writer.writeXmlElementLine("file", stringText(item.fileName)));
    VM_RETURN_IF_FAILED(writer.writeXmlElementLine("title", stringText(item.title)));
    VM_RETURN_IF_FAILED(writer.writeXmlElementLine("extract", stringText(item.extract)));
    VM_RETURN_IF_FAILED(writer.writeXmlElementLine("highlight", stringText(item.highlight)));
    return writer.closeXmlElement(u"entry");
}

} // namespace

// Zero entries succeed even with a null `entries`. Entries added before a failing one stay in the
// table, so the caller has to discard it, as createHelpElementTables does through its holders.
HRESULT applyElementTable(std::uint32_t count, const HelpElementEntry* entries, ITagWeightTable* table)
{
    if (!table || (count && !entries))
        return E_INVALIDARG;
    for (std::uint32_t i = 0; i < count; ++i)
        VM_RETURN_IF_FAILED(table->addTag(entries[i].name, entries[i].weight, entries[i].kind));
    return S_OK;
}

HRESULT createHelpElementTables(ITagWeightTable** elements, ITagWeightTable** classes)
{
    if (!elements || !classes)
        return E_POINTER;
    // Both tables are filled in local holders and handed over together at the end, so the caller's
    // pointers stay untouched on a failure and no half-filled table gets out.
    Holder<ITagWeightTable> tags;
    Holder<ITagWeightTable> words;
    VM_RETURN_IF_FAILED(createTagWeightTable(tags.put()));
    VM_RETURN_IF_FAILED(createTagWeightTable(words.put()));
    VM_RETURN_IF_FAILED(applyElementTable(sizeof kHelpElements / sizeof kHelpElements[0], kHelpElements, tags.get()));
    VM_RETURN_IF_FAILED(applyElementTable(sizeof kHelpClasses / sizeof kHelpClasses[0], kHelpClasses, words.get()));
    *elements = tags.detach();
    *classes = words.detach();
    return S_OK;
}

// The local holders give up their references to the tables when this returns; the tokenizer is
// created while both are still held.
HRESULT createHelpIndexer(IHelpIndexBuilder* builder, IHelpPageTokenizer** out)
{
    if (!out)
        return E_POINTER;
    Holder<ITagWeightTable> elements;
    Holder<ITagWeightTable> classes;
    VM_RETURN_IF_FAILED(createHelpElementTables(elements.put(), classes.put()));
    return createHelpPageTokenizer(out, builder, elements.get(), classes.get());
}

HRESULT getHelpSearchFolder(std::u16string& out)
{
    // Growing the strings can throw, so the work runs inside answerOutOfMemory. `out` is assigned
    // last and keeps its old value when the folder is unknown or too long.
    return answerOutOfMemory([&]() -> HRESULT {
        std::u16string folder;
        VM_RETURN_IF_FAILED(getProgramFolder(folder));
        folder += u"./help/";
        // "./help/" adds 7 characters, so a program folder of 252 gives 259 and passes, while 253
        // gives 260 and fails.
        if (folder.size() >= kHelpPathChars)
            return E_FAIL;
        out = folder;
        return S_OK;
    });
}

bool isHtmlFileName(const char16_t* name)
{
    if (!name)
        return false;
    std::size_t length = 0;
    // The largest size value stands for "no dot seen", since 0 is a real position: in ".htm" the
    // dot is at 0.
    std::size_t dot = std::size_t(-1);
    for (; name[length]; ++length)
        if (name[length] == u'.')
            dot = length;
    if (dot == std::size_t(-1))
        return false;
    // Counted from the last dot, the dot included. "x.htm.bak" has length 9 and its last dot at 5,
    // so the extension is the 4 characters ".bak" and the name is refused.
    const std::size_t extension = length - dot;
    return (extension == 4 && endsWithNoCase(name, length, u".htm", 4)) ||
           (extension == 5 && endsWithNoCase(name, length, u".html", 5));
}

HRESULT indexHelpFolder(IHelpPageTokenizer* tokenizer, const char16_t* folder, HelpFolderLog* log)
{
    if (!tokenizer || !folder)
        return E_INVALIDARG;
    WideTextBuffer ignored;
    // Read before the walk starts, so a missing list stops the run before any page reaches the
    // tokenizer.
    VM_RETURN_IF_FAILED(readIgnoreList(ignored, folder));
    Holder<IFolderSearch> search;
    VM_RETURN_IF_FAILED(createRecursiveFolderSearch(search.put(), folder, u"*"));
    while (!search->IsDone()) {
        const FolderSearchEntry* entry = search->Current();
        // The null test must come first because the others read the entry. Folders are passed over
        // here, even one named like a page, while the recursive search supplies the files inside
        // them.
        if (entry && !(entry->attributes & kFolderAttribute) && isHtmlFileName(entry->name) &&
            !isNameInList(ignored, entry->name)) {
            // The result is kept local on purpose: returning it would let one bad page end the
            // walk.
            const HRESULT hr = indexOneFile(tokenizer, folder, entry->name);
            if (FAILED(hr))
                logSkipped(log, entry->name);
        }
        // Runs for skipped entries too; otherwise the loop would stay on the same entry. Pages fed
        // before a failure here are not taken back.
        VM_RETURN_IF_FAILED(search->Next());
    }
    return S_OK;
}

HRESULT writeSearchResultXml(std::uint32_t count, const HelpResultItem* items, StringHolder& out)
{
    if (count && !items)
        return E_INVALIDARG;
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(createPagedMemoryStream(stream.put()));
    {
        // The inner block ends the writer's life before the zero byte is added, so nothing it
        // does, its destructor included, can land after that byte.
        XmlTextWriter writer;
        VM_RETURN_IF_FAILED(writer.setXmlWriterStream(stream.get()));
        VM_RETURN_IF_FAILED(writer.openXmlElement(u"searchResult", nullptr, 0, nullptr, false, 0));
        for (std::uint32_t i = 0; i < count; ++i)
            VM_RETURN_IF_FAILED(writeEntry(writer, items[i]));
        VM_RETURN_IF_FAILED(writer.closeXmlElement(u"searchResult"));
    }
    const std::uint8_t zero = 0;
    std::uint32_t written = 0;
    VM_RETURN_IF_FAILED(stream->Write(&zero, 1, &written));
    // A stream may report success and still store fewer bytes than asked, so the count is checked
    // as well.
    if (written != 1)
        return E_FAIL;
    StringHolder text;
    // The cast relies on the stream coming from createPagedMemoryStream above; another kind of
    // stream must not be put in its place.
    VM_RETURN_IF_FAILED(pagedStreamText(*static_cast<PagedMemoryStream*>(stream.get()), text));
    // The zero byte ends the text.
    const std::uint64_t length = stringLength(text);
    // Drops the zero byte from the result: with no items the XML is 31 characters, the stream text
    // 32, and 31 are passed on. The test for 0 keeps the subtraction from wrapping.
    return setStringN(out, stringText(text), length ? length - 1 : 0);
}

} // namespace vm
