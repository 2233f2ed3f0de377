/*
 * Reads a descriptor text into a list of import formats, keeps track of which one is chosen, and
 * parses a format's own text into separators, comment marks and columns. The three ways in build
 * on each other: a file is opened as a stream, the stream is read into bytes, and the bytes go
 * through a forward-only scanner that fills the list. The list owns the texts, and the entries it
 * gives out merely point into them. A chosen index lives in a property set and is resolved against
 * the list at each request. The column parser works on the content kept in an entry.
 */
#include "applications/app/jobs/imports/import_formats.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/xml/keyed_block.h"
#include "platform/file_system.h"

#include <cstring>
#include <deque>
#include <new>

namespace vm {
namespace {

// The limits are inclusive: a name of 63 characters passes, and one of 64 fails the whole
// descriptor with E_UNEXPECTED.
constexpr std::size_t kMaxAttributeName = 63;
constexpr std::size_t kMaxAttributeValue = 1023;
// Applies to the content of an element that becomes an entry; content that is skipped may be
// longer.
constexpr std::size_t kMaxKeptText = 65535;
// Descriptors are a few kilobytes; anything far beyond is not one.
constexpr std::uint64_t kMaxDescriptorBytes = 16u << 20;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Owns the texts that ImportFormatEntry points to. `hasFileExt` keeps a missing attribute, given
// out as null, apart from fileExt="", given out as an empty text.
struct OwnedEntry {
    std::string desc;
    std::string reader;
    std::string format;
    std::string fileExt;
    bool hasFileExt = false;
};

class ImportFormatList final : public ComObject<ImportFormatList, IImportFormatList> {
public:
    std::uint32_t count() override { return static_cast<std::uint32_t>(entries_.size()); }
    // The pointers written to `out` belong to the list and are good only as long as the caller
    // keeps the list alive.
    HRESULT getEntry(std::uint32_t index, ImportFormatEntry* out) override
    {
        if (!out)
            return E_POINTER;
        if (index >= entries_.size())
            return E_INVALIDARG;
        const OwnedEntry& e = entries_[index];
        *out = {e.desc.c_str(), e.reader.c_str(), e.format.c_str(), e.hasFileExt ? e.fileExt.c_str() : nullptr};
        return S_OK;
    }
    // A deque keeps the texts where they are while entries are added.
    std::deque<OwnedEntry> entries_;
};

// The scanner over the whole descriptor text.
class DescriptorScanner {
public:
    // The data needs no terminator; each read is checked against `end_`, and `p_` moves only
    // forward.
    DescriptorScanner(const char* data, std::size_t size) : p_(data), end_(data + size) {}

    // Looks for the first top-level element called `rootName` and stops after it. Data that ends
    // before one is found is no error and gives no entries.
    HRESULT read(const char* rootName, std::deque<OwnedEntry>& entries)
    {
        // Before the root: markup is skipped, text is not allowed.
        for (;;) {
            skipBlanks();
            if (p_ == end_)
                return S_OK;
            if (*p_ != '<')
                return E_ABORT;
            if (skipSpecial())
                continue;
            // An end tag with no open element is passed over.
            if (p_ + 1 < end_ && p_[1] == '/') {
                skipTo(">");
                continue;
            }
            std::string name;
            bool selfClosing = false;
            std::vector<std::pair<std::string, std::string>> attributes;
            VM_RETURN_IF_FAILED(readStartTag(name, attributes, selfClosing));
            if (name == rootName) {
                if (selfClosing)
                    return S_OK;
                return readRoot(entries);
            }
            // Another top-level element is skipped with all it contains, so an element called
            // `rootName` nested inside it is not found.
            if (!selfClosing)
                skipContent(nullptr, nullptr);
        }
    }

private:
    HRESULT readRoot(std::deque<OwnedEntry>& entries)
    {
        for (;;) {
            skipBlanks();
            if (p_ == end_)
                return S_OK;
            if (*p_ != '<')
                return E_ABORT;
            if (skipSpecial())
                continue;
            // The children are consumed whole below, so an end tag met here can only close the
            // root; its name is not compared.
            if (p_ + 1 < end_ && p_[1] == '/')
                return S_OK; // the root's end tag
            std::string name;
            bool selfClosing = false;
            std::vector<std::pair<std::string, std::string>> attributes;
            VM_RETURN_IF_FAILED(readStartTag(name, attributes, selfClosing));
            if (selfClosing)
                continue;
            const char* contentBegin = nullptr;
            const char* contentEnd = nullptr;
            // The content is skipped before the element's name is looked at, so whichever way the
            // loop goes on, `p_` already stands behind the element.
            skipContent(&contentBegin, &contentEnd);
            if (name != "format")
                continue;
            OwnedEntry entry;
            bool hasDesc = false;
            bool hasReader = false;
            // When an attribute is repeated, the last value wins, as the pairs come in the order
            // of the text.
            for (auto& [key, value] : attributes) {
                if (key == "desc") {
                    entry.desc = value;
                    hasDesc = true;
                } else if (key == "reader") {
                    entry.reader = value;
                    hasReader = true;
                } else if (key == "fileExt") {
                    entry.fileExt = value;
                    entry.hasFileExt = true;
                }
            }
            // An incomplete element is left out without failing the list. `<format desc="a"
            // reader="cvs"></format>` has no content and gives no entry, while reader="" counts as
            // given.
            if (!contentBegin || contentEnd <= contentBegin || !hasDesc || !hasReader)
                continue;
            if (static_cast<std::size_t>(contentEnd - contentBegin) > kMaxKeptText)
                return E_UNEXPECTED;
            // The content is kept as written, with its inner tags and comments;
            // readDelimitedFormat parses it later.
            entry.format.assign(contentBegin, contentEnd);
            VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
                entries.push_back(std::move(entry));
                return S_OK;
            }));
        }
    }

    void skipBlanks()
    {
        while (p_ < end_ && isBlank(*p_))
            ++p_;
    }
    bool startsWith(const char* text) const
    {
        // The length is compared first, so memcmp does not read beyond the end of the data.
        const std::size_t n = std::strlen(text);
        return static_cast<std::size_t>(end_ - p_) >= n && std::memcmp(p_, text, n) == 0;
    }
    // Moves past `text`, or to the end of the data.
    void skipTo(const char* text)
    {
        const std::size_t n = std::strlen(text);
        while (p_ < end_ && !startsWith(text))
            ++p_;
        // Stopping short of `end_` means the text was found, and the position moves behind it;
        // otherwise everything left is consumed.
        p_ = p_ < end_ ? p_ + n : end_;
    }
    // Comments, processing instructions, CDATA and declarations.
    bool skipSpecial()
    {
        // The longer openings have to be tested before "<!", which matches them too and would stop
        // at the first '>' inside a comment or CDATA section.
        if (startsWith("<!--"))
            skipTo("-->");
        else if (startsWith("<![CDATA["))
            skipTo("]]>");
        else if (startsWith("<?"))
            skipTo("?>");
        else if (startsWith("<!"))
            skipTo(">");
        else
            return false;
        return true;
    }

    // At '<' of a start tag: its name and attributes, up to and with '>'.
    HRESULT readStartTag(std::string& name, std::vector<std::pair<std::string, std::string>>& attributes,
                         bool& selfClosing)
    {
        // If the data ends inside the tag, the answer is still S_OK with what was read so far; the
        // callers then meet the end of the data themselves.
        ++p_;
        const char* begin = p_;
        while (p_ < end_ && !isBlank(*p_) && *p_ != '>' && *p_ != '/')
            ++p_;
        name.assign(begin, p_);
        for (;;) {
            skipBlanks();
            if (p_ == end_)
                return S_OK;
            if (*p_ == '>') {
                ++p_;
                return S_OK;
            }
            if (*p_ == '/') {
                ++p_;
                if (p_ < end_ && *p_ == '>') {
                    ++p_;
                    selfClosing = true;
                    return S_OK;
                }
                // A '/' not followed by '>' is passed over and does not close the element.
                continue;
            }
            begin = p_;
            while (p_ < end_ && !isBlank(*p_) && *p_ != '=' && *p_ != '>' && *p_ != '/')
                ++p_;
            if (static_cast<std::size_t>(p_ - begin) > kMaxAttributeName)
                return E_UNEXPECTED;
            std::string key(begin, p_);
            skipBlanks();
            std::string value;
            // An attribute without '=' is kept with an empty value.
            if (p_ < end_ && *p_ == '=') {
                ++p_;
                skipBlanks();
                if (p_ < end_ && (*p_ == '"' || *p_ == '\'')) {
                    const char quote = *p_++;
                    begin = p_;
                    while (p_ < end_ && *p_ != quote)
                        ++p_;
                    value.assign(begin, p_);
                    if (p_ < end_)
                        ++p_;
                } else {
                    // An unquoted value runs to the next blank or '>', so a '/' in it belongs to
                    // the value.
                    begin = p_;
                    while (p_ < end_ && !isBlank(*p_) && *p_ != '>')
                        ++p_;
                    value.assign(begin, p_);
                }
                if (value.size() > kMaxAttributeValue)
                    return E_UNEXPECTED;
            }
            if (key.empty() && value.empty() && p_ < end_ && *p_ != '>' && *p_ != '/')
                ++p_; // a stray character such as '=' alone
            attributes.emplace_back(std::move(key), std::move(value));
        }
    }

    // After a start tag: moves past the matching end tag (or to the end of
    // the data) and gives the content between.
    void skipContent(const char** contentBegin, const char** contentEnd)
    {
        const char* begin = p_;
        // Counts open elements, starting with the one whose start tag was just read. For
        // `a<b>x</b></format>` the depth goes 1, 2, 1, 0, and the content is `a<b>x</b>`. End tags
        // are only counted; their names are not compared.
        std::size_t depth = 1;
        while (p_ < end_) {
            if (*p_ != '<') {
                ++p_;
                continue;
            }
            if (skipSpecial())
                continue;
            if (p_ + 1 < end_ && p_[1] == '/') {
                // Remembered before the tag is skipped, because the content ends where the closing
                // tag begins.
                const char* tagBegin = p_;
                skipTo(">");
                if (--depth == 0) {
                    // Null when the caller wants the element skipped and not its content.
                    if (contentBegin) {
                        *contentBegin = begin;
                        *contentEnd = tagBegin;
                    }
                    return;
                }
                continue;
            }
            // A nested start tag: quoted values may hold '>'.
            ++p_;
            char quote = 0;
            bool closed = false;
            while (p_ < end_) {
                const char c = *p_++;
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    // `p_` already stands behind the '>', so the character before it is at p_[-2].
                    // For `<b/>` that is '/', and the depth stays as it is because no end tag will
                    // follow.
                    closed = p_ - 2 >= begin && p_[-2] == '/';
                    break;
                }
            }
            if (!closed)
                ++depth;
        }
        // Without a matching end tag, the rest of the data counts as the content.
        if (contentBegin) {
            *contentBegin = begin;
            *contentEnd = end_;
        }
    }

    const char* p_;
    const char* end_;
};

} // namespace

HRESULT readImportFormatListFromBytes(const void* bytes, std::size_t size, const char* rootName,
                                      IImportFormatList** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // A null pointer is accepted together with size 0, which gives an empty list.
    if ((!bytes && size) || !rootName)
        return E_INVALIDARG;
    Holder<IImportFormatList> list;
    VM_RETURN_IF_FAILED((createObject<IImportFormatList, ImportFormatList>(list.put())));
    // The cast holds because the object was created as this class just above; the interface has no
    // way to add entries.
    auto* object = static_cast<ImportFormatList*>(list.get());
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        DescriptorScanner scanner(static_cast<const char*>(bytes), size);
        // On failure `list` goes out of scope with the entries read so far, and the caller's
        // pointer stays null.
        VM_RETURN_IF_FAILED(scanner.read(rootName, object->entries_));
        return S_OK;
    }));
    *out = list.detach();
    return S_OK;
}

HRESULT readImportFormatList(IStream* stream, const char* rootName, IImportFormatList** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stream)
        return E_INVALIDARG;
    std::string bytes;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        char buffer[4096];
        for (;;) {
            std::uint32_t got = 0;
            const HRESULT hr = stream->Read(buffer, sizeof buffer, &got);
            if (FAILED(hr))
                return hr;
            // Tested before appending, so the buffer does not grow beyond the limit of 16 *
            // 1048576 = 16777216 bytes.
            if (bytes.size() + got > kMaxDescriptorBytes)
                return E_UNEXPECTED;
            bytes.append(buffer, got);
            // A read that brings fewer bytes than asked for does not end the loop; zero bytes or
            // S_FALSE does. Bytes that came with S_FALSE are already appended.
            if (got == 0 || hr == S_FALSE)
                break;
        }
        return S_OK;
    }));
    return readImportFormatListFromBytes(bytes.data(), bytes.size(), rootName, out);
}

HRESULT openImportFormatList(const char16_t* fileName, const char* rootName, IImportFormatList** out,
                             const char16_t* path)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    std::u16string full;
    // A path that is given replaces the program folder and `fileName` altogether; null and empty
    // both mean it was not given.
    if (path && *path) {
        full = path;
    } else {
        if (!fileName)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(getProgramFolder(full));
        // Joined as it is; no separator is put between the folder and the name.
        full += fileName;
    }
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(createFileStream(stream.put(), full.c_str(), 0));
    return readImportFormatList(stream.get(), rootName, out);
}

HRESULT ImportFormatChoice::bind(const char16_t* key, IPropertySet* store, IImportFormatList* list)
{
    if (!key || !store || !list)
        return E_INVALIDARG;
    // The key is copied first, being the step that can run out of memory, so a failure leaves the
    // previous store and list in place.
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        key_ = key;
        return S_OK;
    }));
    store_.retain(store);
    list_.retain(list);
    return S_OK;
}

// Read from the store at each call, so a change made there shows at once. The value is not checked
// against the list: with 3 formats and a stored 5, currentEntry answers E_INVALIDARG and
// currentText gives "undefined".
std::uint32_t ImportFormatChoice::currentIndex() const { return store_ ? store_->GetUInt32(key_.c_str(), 0) : 0; }

HRESULT ImportFormatChoice::currentEntry(ImportFormatEntry* out) const
{
    if (!out)
        return E_POINTER;
    if (!list_)
        return E_INVALIDARG;
    return list_->getEntry(currentIndex(), out);
}

const char* ImportFormatChoice::currentText() const
{
    ImportFormatEntry entry{};
    if (!list_ || FAILED(list_->getEntry(currentIndex(), &entry)))
        return "undefined";
    // Points into the list's own text, so it must not be used after the list is released.
    return entry.desc;
}

// The texts are copies in list order, so a position in the result is the index that currentIndex
// works with.
std::vector<std::string> ImportFormatChoice::choices() const
{
    std::vector<std::string> out;
    const std::uint32_t n = list_ ? list_->count() : 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        ImportFormatEntry entry{};
        if (SUCCEEDED(list_->getEntry(i, &entry)))
            out.emplace_back(entry.desc);
    }
    return out;
}

// The name is compared exactly and has to be a column's own name; an alias such as "Longitude"
// finds nothing. A column the text did not mention is still found, so callers check present() as
// well. The pointer goes into `columns` and is lost when that vector changes.
const ImportColumn* DelimitedFormat::column(const char* name) const
{
    for (const auto& [key, value] : columns)
        if (key == name)
            return &value;
    return nullptr;
}

namespace {

// Every field starts as all one bits, so an absent index reads -1 and an
// absent text starts with 0xFF.
struct ParserSets {
    char separator[8];
    char comment[8];
};
struct ParserColumn {
    std::int32_t index;
    // Room for 15 characters and a terminator, which is where the upper bound of 15 in
    // readDelimitedFormat comes from.
    char format[16];
};

std::string unsetOrText(const char* text, std::size_t room)
{
    // Still 0xFF means the reader never wrote here. A text that was given but is empty comes out
    // the same way, as an empty string.
    if (static_cast<unsigned char>(text[0]) == 0xFF)
        return {};
    // The length is bounded because a text that fills its buffer may have no terminator.
    return std::string(text, strnlen(text, room));
}

} // namespace

HRESULT readDelimitedFormat(const char* text, const std::vector<std::pair<std::string, std::uint32_t>>& names,
                            const std::vector<std::pair<std::string, std::string>>& aliases, DelimitedFormat& out)
{
    if (!text)
        return E_INVALIDARG;
    // The room is used below as an index into `columnFields` and as a size within
    // ParserColumn::format, so both depend on this check.
    for (const auto& name : names)
        if (name.second == 0 || name.second > 15)
            return E_INVALIDARG;
    // Arguments refused above leave `out` untouched; from here on its earlier contents are gone,
    // even if the parse fails.
    out = DelimitedFormat{};
    ParserSets sets;
    std::memset(&sets, 0xFF, sizeof sets);
    static const FieldDescriptor kSetFields[] = {
        {"separator", FieldNarrowChars, 8, offsetof(ParserSets, separator)},
        {"comment", FieldNarrowChars, 8, offsetof(ParserSets, comment)},
    };
    // Column formats of each room, 1 to 15 characters.
    FieldDescriptor columnFields[16][2];
    // The room is the index itself, so row 0 stays unfilled and unused.
    for (std::uint32_t room = 1; room <= 15; ++room) {
        columnFields[room][0] = {"index", FieldInt32, 1, offsetof(ParserColumn, index)};
        // The extra one is for the terminator: a room of 7 gives a field of 8, and 15 gives the
        // full 16.
        columnFields[room][1] = {"format", FieldNarrowChars, room + 1, offsetof(ParserColumn, format)};
    }
    // Sized once and not grown, because the reader is given the addresses of its elements.
    std::vector<ParserColumn> columns(names.size());
    std::vector<std::string> paths;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        for (auto& column : columns)
            std::memset(&column, 0xFF, sizeof column);
        // All paths are built before the first c_str() is handed to the reader, so no later growth
        // of the vector can move them.
        paths.reserve(names.size() + aliases.size());
        for (const auto& name : names)
            paths.push_back("parser\\" + name.first);
        for (const auto& alias : aliases)
            paths.push_back("parser\\" + alias.first);
        return S_OK;
    }));
    KeyedBlockReader reader;
    VM_RETURN_IF_FAILED(reader.addKeyDescriptor("parser\\", &sets, kSetFields, 2));
    for (std::size_t i = 0; i < names.size(); ++i)
        VM_RETURN_IF_FAILED(reader.addKeyDescriptor(paths[i].c_str(), &columns[i], columnFields[names[i].second], 2));
    for (std::size_t a = 0; a < aliases.size(); ++a) {
        // The size of `names` stands for "not found"; an alias that leads to no listed name is
        // refused.
        std::size_t target = names.size();
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i].first == aliases[a].second)
                target = i;
        if (target == names.size())
            return E_INVALIDARG;
        // Alias paths follow the name paths: with 4 names, the second alias is at paths[5]. It is
        // registered with the target's own slot and room, so whichever of the two keys the text
        // uses fills the same column.
        VM_RETURN_IF_FAILED(reader.addKeyDescriptor(paths[names.size() + a].c_str(), &columns[target],
                                                    columnFields[names[target].second], 2));
    }
    const std::size_t length = std::strlen(text);
    Holder<IStream> stream;
    // The reader works on a stream, so the text is copied into one, without its terminator.
    VM_RETURN_IF_FAILED(createMemoryStream64(stream.put(), length));
    std::uint32_t written = 0;
    VM_RETURN_IF_FAILED(stream->Write(text, static_cast<std::uint32_t>(length), &written));
    // Writing left the position at the end, and the reader would find nothing without going back.
    VM_RETURN_IF_FAILED(stream->Seek(0, 0, nullptr));
    const HRESULT hr = reader.readKeyedBlock(stream.get());
    // Whatever code the reader gives, the caller sees the one for a malformed description.
    if (FAILED(hr))
        return E_UNEXPECTED;
    return answerOutOfMemory([&] {
        out.separators = unsetOrText(sets.separator, 8);
        out.comments = unsetOrText(sets.comment, 8);
        // Each name gets a column, in the order given, even if the text had none for it; its index
        // is then still -1.
        for (std::size_t i = 0; i < names.size(); ++i) {
            ImportColumn column;
            column.index = columns[i].index;
            column.format = unsetOrText(columns[i].format, sizeof columns[i].format);
            out.columns.emplace_back(names[i].first, std::move(column));
        }
        return S_OK;
    });
}

} // namespace vm
