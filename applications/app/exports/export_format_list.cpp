/*
 * Reads a descriptor file into a list of export formats and takes the body of one format apart.
 * openExportFormatList finds the file in the program folder, createExportFormatList loads it
 * whole, and DescriptorScanner walks it once from front to back, storing complete formats in an
 * ExportFormatList. findExportFormat picks a format by its description. A format's body then goes
 * to readTemplateBody, for the template text and Euler order, and to readFormatParameters, for its
 * settings and hint. In the scanner S_FALSE means that the data ended early and keeps the formats
 * read so far, while a failure code discards the list.
 */
#include "applications/app/exports/export_format_list.h"

#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/xml/keyed_block.h"
#include "platform/file_system.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

namespace {

// Descriptor files are small; anything larger is not one.
constexpr std::uint64_t kMaxDescriptorBytes = 64ull << 20;

// Owns the formats and their texts. The records hold plain pointers into texts_, and GetFormat
// copies just the pointers, so a copied format is usable only while this list lives.
class ExportFormatList final : public ComObject<ExportFormatList, IExportFormatList> {
public:
    std::uint32_t GetCount() override { return static_cast<std::uint32_t>(formats_.size()); }
    HRESULT GetFormat(std::uint32_t index, ExportFormat* out) override
    {
        if (!out)
            return E_POINTER;
        if (index >= formats_.size())
            return E_INVALIDARG;
        *out = formats_[index];
        return S_OK;
    }

    // Makes a terminated copy of a piece of the file. The copy is needed because the file's buffer
    // goes away when createExportFormatList returns.
    const char* keep(std::string_view text)
    {
        texts_.emplace_back(text);
        return texts_.back().c_str();
    }
    std::vector<ExportFormat> formats_;

private:
    // A deque never moves its elements, so the texts stay where they are.
    std::deque<std::string> texts_;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A forward scanner for the small part of XML that descriptors need. It holds a view, so the data
// must outlive it. Its methods share pos_, and each starts where the one before it stopped, so
// their order matters. S_OK means done, S_FALSE that the data ended first, and a failure that the
// text is malformed or over a limit.
class DescriptorScanner {
public:
    DescriptorScanner(std::string_view data, const char* root, ExportFormatList* list)
        : data_(data), root_(root), list_(list)
    {
    }

    // Looks for the root among the top-level elements, skipping others with their content, and
    // stops once the root has been read; what follows it is not looked at. Text other than blanks
    // between the elements gives E_ABORT.
    HRESULT parse()
    {
        for (;;) {
            skipBlanks();
            if (atEnd())
                return S_FALSE;
            if (data_[pos_] != '<')
                return E_ABORT;
            ++pos_;
            std::string name;
            VM_RETURN_IF_FAILED(readName(255, E_FAIL, &name));
            if (name.empty() || name[0] == '?' || name[0] == '!') {
                if (skipDeclaration(name) != S_OK)
                    return S_FALSE;
                continue;
            }
            bool selfClosing = false;
            // An empty element shows itself in two ways: "<root/>" is read as the name "root/",
            // while in "<root a='1'/>" the slash is found by skipStartTag. emptyTag joins both.
            const bool root = stripSlash(name, &selfClosing) == root_;
            bool emptyTag = selfClosing;
            if (skipStartTag(&emptyTag) != S_OK)
                return S_FALSE;
            // An empty root is valid and gives a list without formats.
            if (root)
                return emptyTag ? S_OK : readChildren();
            if (!emptyTag && skipContent(stripSlash(name, &selfClosing)) != S_OK)
                return S_FALSE;
        }
    }

private:
    bool atEnd() const { return pos_ >= data_.size(); }
    void skipBlanks()
    {
        while (!atEnd() && isBlank(data_[pos_]))
            ++pos_;
    }
    // Removes the trailing "/" that readName leaves on an empty element, so "format/" gives
    // "format" and sets the flag.
    static std::string stripSlash(const std::string& name, bool* selfClosing)
    {
        *selfClosing = !name.empty() && name.back() == '/';
        return *selfClosing ? name.substr(0, name.size() - 1) : name;
    }

    // The element name after "<": up to a blank or ">".
    HRESULT readName(std::size_t limit, HRESULT tooLong, std::string* out)
    {
        const std::size_t begin = pos_;
        while (!atEnd() && !isBlank(data_[pos_]) && data_[pos_] != '>') {
            // A slash ends the name unless it comes first or stands right before ">". So
            // "</format>" gives "/format", "<format/>" gives "format/" and "<a/b>" gives "a". The
            // end tag test in readChildren relies on the leading slash being kept.
            if (data_[pos_] == '/' && pos_ > begin && pos_ + 1 < data_.size() && data_[pos_ + 1] != '>')
                break;
            ++pos_;
        }
        if (pos_ - begin > limit)
            return tooLong;
        out->assign(data_.substr(begin, pos_ - begin));
        return S_OK;
    }

    // "<?...>", "<!...>" and comments. S_FALSE at the end of the data.
    HRESULT skipDeclaration(const std::string& name)
    {
        if (name.rfind("!--", 0) == 0) {
            // The name may already hold the start of the comment, so the search goes back to just
            // after "!--". In "<!--a b-->" the name is "!--a" and pos_ is 5, so the search starts
            // at 5 - 4 + 3 = 4, finds "-->" at 7 and moves on to 10.
            const std::size_t from = pos_ - name.size() + 3;
            const std::size_t close = data_.find("-->", from);
            if (close == std::string_view::npos)
                return S_FALSE;
            pos_ = close + 3;
            return S_OK;
        }
        if (!name.empty() && name.back() == '>')
            return S_OK;
        const std::size_t close = data_.find('>', pos_);
        if (close == std::string_view::npos)
            return S_FALSE;
        pos_ = close + 1;
        return S_OK;
    }

    // Past the start tag's ">"; `empty` set for "/>". S_FALSE at the end.
    HRESULT skipStartTag(bool* empty)
    {
        // Quotes are tracked so that a ">" inside a value, as in desc="a > b", does not end the
        // tag.
        char quote = 0;
        while (!atEnd()) {
            const char c = data_[pos_++];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                // pos_ is already past the ">", so the character before it is at pos_ - 2. The
                // flag is set but not cleared here; callers give it its first value.
                if (pos_ >= 2 && data_[pos_ - 2] == '/')
                    *empty = true;
                return S_OK;
            }
        }
        return S_FALSE;
    }

    // Finds the end tag of `name` (nested elements of the same name counted);
    // the position moves past it. S_FALSE at the end of the data.
    HRESULT skipContent(const std::string& name, std::size_t* contentEnd = nullptr)
    {
        // Starts at 1 for the element whose start tag the caller has already passed.
        std::uint64_t depth = 1;
        while (!atEnd()) {
            const std::size_t lt = data_.find('<', pos_);
            if (lt == std::string_view::npos)
                break;
            pos_ = lt + 1;
            const bool closing = pos_ < data_.size() && data_[pos_] == '/';
            // nameAt can equal the data's size but not exceed it, which compare accepts; at the
            // very end the name simply does not match.
            const std::size_t nameAt = pos_ + (closing ? 1 : 0);
            if (data_.compare(nameAt, name.size(), name) != 0)
                continue;
            const std::size_t after = nameAt + name.size();
            if (after >= data_.size())
                break;
            const char next = data_[after];
            // The name must end here, or "<formats>" would count as a nested "format".
            if (next != '>' && next != '/' && !isBlank(next))
                continue;
            // A nested start tag raises the depth, so its end tag is not taken for the outer one.
            // An empty element has no end tag and must not count.
            if (!closing) {
                bool empty = false;
                pos_ = after;
                if (skipStartTag(&empty) != S_OK)
                    return S_FALSE;
                if (!empty)
                    ++depth;
                continue;
            }
            if (--depth == 0) {
                // The content ends at the "<" of the end tag, which keeps the tag itself out of
                // the body.
                if (contentEnd)
                    *contentEnd = lt;
                const std::size_t close = data_.find('>', after);
                if (close == std::string_view::npos)
                    return S_FALSE;
                pos_ = close + 1;
                return S_OK;
            }
        }
        pos_ = data_.size();
        return S_FALSE;
    }

    // Reads the root's children from just past its start tag. Formats go to readFormat, other
    // elements are skipped whole, and the root's end tag is the one way to S_OK.
    HRESULT readChildren()
    {
        const std::string endTag = "/" + root_;
        for (;;) {
            skipBlanks();
            if (atEnd())
                return S_FALSE;
            if (data_[pos_] != '<')
                return E_ABORT;
            ++pos_;
            std::string name;
            VM_RETURN_IF_FAILED(readName(63, E_FAIL, &name));
            if (name == endTag)
                return S_OK;
            if (name.empty() || name[0] == '?' || name[0] == '!') {
                if (skipDeclaration(name) != S_OK)
                    return S_FALSE;
                continue;
            }
            // "<format/>" arrives as "format/" and so takes the general path below, where it is
            // skipped without being listed.
            if (name == "format") {
                const HRESULT hr = readFormat();
                // S_FALSE stops the loop as well, since there is no data left; formats already
                // pushed stay in the list.
                if (hr != S_OK)
                    return hr;
                continue;
            }
            bool selfClosing = false;
            const std::string bare = stripSlash(name, &selfClosing);
            bool emptyTag = selfClosing;
            if (skipStartTag(&emptyTag) != S_OK)
                return S_FALSE;
            if (!emptyTag && skipContent(bare) != S_OK)
                return S_FALSE;
        }
    }

    // One format element from its attributes on. S_FALSE at the end of data.
    HRESULT readFormat()
    {
        ExportFormat record;
        // Support for georeferencing is on unless the descriptor turns it off, for example with
        // supportsGeoref="0".
        record.flags[kFormatSupportsGeoref] = 1;
        // Collects what the element has given: 1 description, 2 writer, 4 mask, 8 body. The format
        // is listed at 15, with all four.
        std::uint32_t present = 0;
        for (;;) {
            skipBlanks();
            if (atEnd())
                return S_FALSE;
            if (data_[pos_] == '>') {
                ++pos_;
                break;
            }
            if (data_[pos_] == '/') {
                if (pos_ + 1 >= data_.size())
                    return S_FALSE;
                if (data_[pos_ + 1] != '>')
                    return E_UNEXPECTED;
                pos_ += 2;
                return S_OK; // no body: not listed
            }
            const std::size_t begin = pos_;
            while (!atEnd() && data_[pos_] != '=' && !isBlank(data_[pos_]) && data_[pos_] != '>' && data_[pos_] != '/')
                ++pos_;
            if (pos_ - begin > 63)
                return E_UNEXPECTED;
            const std::string name(data_.substr(begin, pos_ - begin));
            skipBlanks();
            if (atEnd())
                return S_FALSE;
            // An attribute without a value is an error here, not a flag, and it fails the whole
            // list.
            if (data_[pos_] != '=')
                return E_UNEXPECTED;
            ++pos_;
            skipBlanks();
            if (atEnd())
                return S_FALSE;
            std::string value;
            // A quoted value ends at the same kind of quote, so it may hold the other kind. The
            // text is kept as written; entities such as "&amp;" are not decoded.
            const char quote = data_[pos_];
            if (quote == '"' || quote == '\'') {
                const std::size_t close = data_.find(quote, pos_ + 1);
                if (close == std::string_view::npos)
                    return S_FALSE;
                value.assign(data_.substr(pos_ + 1, close - pos_ - 1));
                pos_ = close + 1;
            } else {
                const std::size_t from = pos_;
                while (!atEnd() && !isBlank(data_[pos_]) && data_[pos_] != '>')
                    ++pos_;
                value.assign(data_.substr(from, pos_ - from));
            }
            if (value.size() > 1023)
                return E_UNEXPECTED;
            apply(name, value, &record, &present);
        }
        const std::size_t contentBegin = pos_;
        std::size_t contentEnd = 0;
        if (skipContent("format", &contentEnd) != S_OK)
            return S_FALSE;
        // The same 65535 limit as in readFormatParameters, so each body listed here is short
        // enough to be read there.
        if (contentEnd - contentBegin > 65535)
            return E_UNEXPECTED;
        // Empty content leaves the body bit unset, so "<format ...></format>" is dropped just like
        // the self-closed form.
        if (contentEnd > contentBegin) {
            record.body = list_->keep(data_.substr(contentBegin, contentEnd - contentBegin));
            present |= 8;
        }
        if (present == 15)
            list_->formats_.push_back(record);
        return S_OK;
    }

    // Stores one attribute. Unknown names are ignored, and when a name is repeated the last value
    // wins.
    void apply(const std::string& name, const std::string& value, ExportFormat* record, std::uint32_t* present)
    {
        // The entry at i fills flags[i], so the order must agree with the kFormat... indices by
        // which other code reads the flags.
        static const char* const kFlags[6] = {"undistortImages", "undistortPrincipal", "requiresEqualResolution",
                                              "requiresGeoref",  "supportsGeoref",     "specificCoordSystem"};
        if (name == "desc") {
            record->desc = list_->keep(value);
            *present |= 1;
        } else if (name == "writer") {
            record->writer = list_->keep(value);
            *present |= 2;
        } else if (name == "mask") {
            record->mask = list_->keep(value);
            *present |= 4;
        } else {
            for (int i = 0; i < 6; ++i) {
                // Any nonzero number becomes 1. A value without leading digits parses as 0, so
                // "true" leaves the flag off.
                if (name == kFlags[i])
                    record->flags[i] = std::strtoll(value.c_str(), nullptr, 10) != 0 ? 1 : 0;
            }
        }
    }

    std::string_view data_;
    std::string root_;
    ExportFormatList* list_;
    std::size_t pos_ = 0;
};

// Appends the stream to `out` in blocks until a read gives no bytes or S_FALSE. The bytes are
// appended before that test, so a short last block that comes with S_FALSE is not lost.
HRESULT readWholeStream(IStream* stream, std::string* out)
{
    char buffer[65536];
    for (;;) {
        std::uint32_t got = 0;
        const HRESULT hr = stream->Read(buffer, sizeof buffer, &got);
        if (FAILED(hr))
            return hr;
        out->append(buffer, got);
        // Checked after each block, so memory use passes the limit by one buffer at most. A file
        // of exactly 64 MiB still passes.
        if (out->size() > kMaxDescriptorBytes)
            return E_UNEXPECTED;
        if (got == 0 || hr == S_FALSE)
            return S_OK;
    }
}

} // namespace

// The list is handed out for S_OK and S_FALSE alike, so a caller testing with FAILED accepts a
// file that ends early, with the formats completed before the end. On a failure `out` stays null.
HRESULT createExportFormatList(IStream* stream, const char* rootName, IExportFormatList** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stream || !rootName)
        return E_INVALIDARG;
    std::string data;
    VM_RETURN_IF_FAILED(readWholeStream(stream, &data));
    ExportFormatList* made = new (std::nothrow) ExportFormatList;
    if (!made)
        return E_OUTOFMEMORY;
    Holder<ExportFormatList> list(made);
    DescriptorScanner scanner(data, rootName, list.get());
    const HRESULT hr = scanner.parse();
    if (FAILED(hr))
        return hr;
    *out = list.detach();
    return hr;
}

HRESULT openExportFormatList(const char16_t* descriptorFileName, const char* rootName, IExportFormatList** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!descriptorFileName)
        return E_INVALIDARG;
    std::u16string path;
    VM_RETURN_IF_FAILED(getProgramFolder(path));
    // The name is joined without a separator, so the program folder has to come with a trailing
    // one.
    path += descriptorFileName;
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(createFileStream(stream.put(), path.c_str(), 0));
    if (!stream)
        return E_INVALIDARG;
    const HRESULT hr = createExportFormatList(stream.get(), rootName, out);
    if (SUCCEEDED(hr) && !*out)
        return E_FAIL;
    return hr;
}

// Finds a format by its exact, case-sensitive description; the first match wins. A format that
// needs georeferencing is passed over unless allowed, so asking for it by name then ends like an
// unknown name, with E_FAIL.
HRESULT findExportFormat(IExportFormatList* list, const char16_t* name, bool allowGeoreferenced, ExportFormat* out)
{
    if (!out)
        return E_POINTER;
    *out = ExportFormat{};
    if (!list || !name)
        return E_INVALIDARG;
    const std::uint32_t count = list->GetCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        ExportFormat format;
        if (FAILED(list->GetFormat(i, &format)))
            continue;
        if ((format.flags[kFormatRequiresGeoref] && !allowGeoreferenced) || !format.desc)
            continue;
        std::size_t k = 0;
        // Stops at the first difference. A name that is shorter than the description ends the loop
        // at its terminator, so nothing past it is read.
        while (format.desc[k] && char16_t(static_cast<signed char>(format.desc[k])) == name[k])
            ++k;
        // Both texts must end at the same place: "abc" against "abcd" stops at k = 3 with just the
        // description finished, which is no match.
        if (format.desc[k] == 0 && name[k] == 0) {
            *out = format;
            // A format without a body is still copied to `out`, but the failure tells the caller
            // that it cannot be run.
            return format.body ? S_OK : E_FAIL;
        }
    }
    return E_FAIL; // format not found
}

// Fills the job from the "<body>" element of a format. Without that element the result is S_OK, an
// empty body and the default Euler format. A failure may leave the job partly written.
HRESULT readTemplateBody(const char* formatBody, TemplateJob& job)
{
    // Four bytes, to bring the terminator along.
    std::memcpy(job.eulerFormat, "zyx", 4);
    job.body.clear();
    const std::string_view text = formatBody ? formatBody : "";
    std::size_t at = 0;
    for (;; ++at) {
        at = text.find("<body", at);
        if (at == std::string_view::npos)
            break;
        const std::size_t after = at + 5;
        // Accepts the tag only when its name ends here, so "<bodyText>" is passed over and the
        // search goes on one character later.
        if (after < text.size() && (text[after] == '>' || text[after] == '/' || isBlank(text[after])))
            break;
    }
    if (at != std::string_view::npos) {
        // Attributes of the start tag.
        std::size_t pos = at + 5;
        bool empty = false;
        while (pos < text.size()) {
            while (pos < text.size() && isBlank(text[pos]))
                ++pos;
            if (pos >= text.size())
                return E_FAIL;
            if (text[pos] == '>') {
                ++pos;
                break;
            }
            // A slash where an attribute could start marks the element as empty, so no template
            // text is taken.
            if (text[pos] == '/') {
                empty = true;
                pos = text.find('>', pos);
                pos = pos == std::string_view::npos ? text.size() : pos + 1;
                break;
            }
            const std::size_t nameBegin = pos;
            while (pos < text.size() && text[pos] != '=' && !isBlank(text[pos]) && text[pos] != '>')
                ++pos;
            const std::string_view name = text.substr(nameBegin, pos - nameBegin);
            while (pos < text.size() && isBlank(text[pos]))
                ++pos;
            if (pos >= text.size() || text[pos] != '=')
                return E_FAIL;
            ++pos;
            while (pos < text.size() && isBlank(text[pos]))
                ++pos;
            std::string_view value;
            if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
                const std::size_t close = text.find(text[pos], pos + 1);
                if (close == std::string_view::npos)
                    return E_FAIL;
                value = text.substr(pos + 1, close - pos - 1);
                pos = close + 1;
            } else {
                const std::size_t from = pos;
                while (pos < text.size() && !isBlank(text[pos]) && text[pos] != '>')
                    ++pos;
                value = text.substr(from, pos - from);
            }
            if (name == "EulerFormat") {
                // More than three characters would leave no room for the terminator in the four
                // copied bytes.
                if (value.size() > 3)
                    return E_UNEXPECTED;
                // Clearing first makes a shorter value end in zeros, which the letter check below
                // then rejects: "xy" fails at its third character.
                std::memset(job.eulerFormat, 0, 4);
                if (!value.empty())
                    std::memcpy(job.eulerFormat, value.data(), value.size());
            }
        }
        if (!empty) {
            // Searches from the back, so a "</body" inside the template text stays part of it. If
            // no end tag follows the start tag, the body runs to the end of the text.
            const std::size_t close = text.rfind("</body");
            const std::size_t end = close == std::string_view::npos || close < pos ? text.size() : close;
            for (std::size_t i = pos; i < end; ++i)
                job.body.push_back(char16_t(static_cast<unsigned char>(text[i])));
        }
    }
    // Records at which place each of x, y and z stands. A repeated letter leaves another at -1, as
    // z in "xxy", so only the six orderings of the three letters pass.
    int position[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        const char c = job.eulerFormat[i];
        if (c < 'x' || c > 'z')
            return E_INVALIDARG;
        position[c - 'x'] = i;
    }
    if (position[0] < 0 || position[1] < 0 || position[2] < 0)
        return E_INVALIDARG;
    // The places of x and y fix that of z, so these two are enough to give each ordering its own
    // number. "zyx" has x at 2 and y at 1, giving 2 + 3 * 1 = 5; "xyz" gives 0 + 3 * 1 = 3.
    job.eulerOrder = static_cast<std::uint32_t>(position[0] + 3 * position[1]);
    return S_OK;
}

HRESULT readFormatParameters(const char* formatBody, FormatParameter (&parameters)[kMaxFormatParameters],
                             std::uint32_t* count, FormatHint* hint)
{
    if (!count || !hint)
        return E_POINTER;
    // The zeros are needed below: the empty-hint test and the search for a last uncounted
    // parameter both take a zero byte to mean not filled.
    std::memset(parameters, 0, sizeof parameters);
    std::memset(hint, 0, sizeof *hint);
    *count = 0;
    // Ties each attribute or child element to a member by offset. The text fields pass the size of
    // their array as capacity, so resizing a member in the struct carries over by itself.
    static const FieldDescriptor kParameterFields[] = {
        {"name", FieldNarrowChars, sizeof FormatParameter::name, offsetof(FormatParameter, name)},
        {"nameStrId", FieldUInt32, 1, offsetof(FormatParameter, nameStrId)},
        {"type", FieldNarrowChars, sizeof FormatParameter::type, offsetof(FormatParameter, type)},
        {"variable", FieldNarrowChars, sizeof FormatParameter::variable, offsetof(FormatParameter, variable)},
        {"default", FieldNarrowChars, sizeof FormatParameter::defaultValue, offsetof(FormatParameter, defaultValue)},
        {"hint", FieldNarrowChars, sizeof FormatParameter::hint, offsetof(FormatParameter, hint)},
        {"hintStrId", FieldUInt32, 1, offsetof(FormatParameter, hintStrId)},
        {"min", FieldDouble, 1, offsetof(FormatParameter, min)},
        {"max", FieldDouble, 1, offsetof(FormatParameter, max)},
    };
    static const FieldDescriptor kHintFields[] = {
        {"text", FieldNarrowChars, sizeof FormatHint::text, offsetof(FormatHint, text)},
        {"type", FieldNarrowChars, sizeof FormatHint::type, offsetof(FormatHint, type)},
        {"strId", FieldUInt32, 1, offsetof(FormatHint, strId)},
    };
    const char* text = formatBody ? formatBody : "";
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(createPagedMemoryStream(stream.put()));
    // Measured before anything is written, which also keeps the cast to 32 bits exact.
    const std::size_t length = std::strlen(text);
    if (length > 65535)
        return E_UNEXPECTED;
    // The body is a list of elements; one root holds them for the reader.
    VM_RETURN_IF_FAILED(stream->Write("<format>", 8, nullptr));
    VM_RETURN_IF_FAILED(stream->Write(text, static_cast<std::uint32_t>(length), nullptr));
    VM_RETURN_IF_FAILED(stream->Write("</format>", 9, nullptr));
    // Writing leaves the position at the end, so the reader needs it back at the start.
    VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr));
    KeyedBlockReader reader;
    VM_RETURN_IF_FAILED(reader.addKeyArrayDescriptor("format\\parameter\\", parameters, sizeof(FormatParameter),
                                                     kMaxFormatParameters, kParameterFields,
                                                     std::uint32_t(std::size(kParameterFields))));
    VM_RETURN_IF_FAILED(
        reader.addKeyDescriptor("format\\hint", hint, kHintFields, std::uint32_t(std::size(kHintFields))));
    HRESULT hr = reader.readKeyedBlock(stream.get());
    // A hint may be given by its "text" field or as the element's content. The second pass runs
    // only when the first left the text empty, so the field wins over the content.
    if (SUCCEEDED(hr) && !hint->text[0]) {
        // The element's content fills the same text as its "text" field.
        static const FieldDescriptor kContent[] = {
            {"hint", FieldNarrowChars, sizeof FormatHint::text, offsetof(FormatHint, text)}};
        KeyedBlockReader contentReader;
        VM_RETURN_IF_FAILED(contentReader.addKeyDescriptor("format", hint, kContent, 1));
        // The first reader has used up the stream, so it is rewound for the second.
        VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr));
        hr = contentReader.readKeyedBlock(stream.get());
    }
    // The reader moves to the next record after an element with attribute
    // values; a last element given only by child elements fills the record
    // it stands on.
    std::uint64_t read = reader.recordsReadForKey("format\\parameter\\");
    // With all records used there is no next one to look at, and the index would lie past the
    // array. Otherwise a nonzero byte in the next record shows one that was filled but not
    // counted: with 2 counted and parameters[2] filled, the count becomes 3.
    if (read < kMaxFormatParameters) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&parameters[read]);
        if (std::any_of(bytes, bytes + sizeof(FormatParameter), [](unsigned char b) { return b != 0; }))
            ++read;
    }
    *count = static_cast<std::uint32_t>(read);
    // The count is set even when reading failed, and other success codes are reduced to S_OK.
    return FAILED(hr) ? hr : S_OK;
}

} // namespace vm
