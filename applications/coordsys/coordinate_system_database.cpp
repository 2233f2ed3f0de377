/*
 * Builds, loads and saves a list of coordinate systems, where an entry is a code, a description
 * and a definition text. The entries come either from PROJ's database or from an XML stream; both
 * paths fill the same in-memory object through setAuthority and addEntry, and callers then read it
 * through the interface. Loading runs from the tokenizer through AttributeReader, which decodes
 * one attribute at a time, to readCsElement, which decides whether an entry is complete enough to
 * keep. Saving reads the entries back through the interface and escapes the markup characters that
 * the loader decodes.
 */
#include "applications/coordsys/coordinate_system.h"

#include "applications/coordsys/proj_handles.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/text/text_builder.h"
#include "applications/core/xml/xml_tokenizer.h"
#include "platform/wide_text.h"

#include <cstring>

namespace vm::coordsys {
namespace {

// Longest text of an entry that is kept; longer entries are skipped.
constexpr std::uint64_t kMaxEntryText = 32766;
// Room for a value: a value that fills it cannot be read and fails the load.
constexpr std::uint64_t kValueBuffer = 65536;
constexpr std::uint64_t kNameBuffer = 256;

// Byte positions in texts_ rather than pointers, since that buffer can move while entries are
// still being added. For a first entry with code "4326" and description "WGS 84" they are 0, 5 and
// 12, because a zero byte follows each text.
struct EntryOffsets {
    std::uint64_t code;
    std::uint64_t description;
    std::uint64_t definition;
};

class CoordinateSystemDatabase final : public ComObject<CoordinateSystemDatabase, ICoordinateSystemDatabase> {
public:
    HRESULT getEntryCount(std::uint32_t* count) override
    {
        if (!count)
            return E_POINTER;
        *count = static_cast<std::uint32_t>(entries_.size());
        return S_OK;
    }
    // The pointers lead into the database's own buffer: the caller frees nothing and must hold a
    // reference to the database while using them. A later addEntry may move the buffer, so entries
    // should be read only once filling is over.
    HRESULT getEntry(std::uint32_t index, const char** code, const char** description,
                     const char** definition) override
    {
        if (!code || !description || !definition)
            return E_POINTER;
        if (index >= entries_.size())
            return E_INVALIDARG;
        const EntryOffsets& e = entries_[index];
        *code = texts_.text() + e.code;
        *description = texts_.text() + e.description;
        *definition = texts_.text() + e.definition;
        return S_OK;
    }
    // A length of zero means that no name was stored, as setAuthority adds a zero byte even to an
    // empty one. The caller then gets an empty string, not null.
    HRESULT getAuthorityName(const char** name) override
    {
        if (!name)
            return E_POINTER;
        *name = authority_.length() ? authority_.text() : "";
        return S_OK;
    }

    // Replaces an earlier name. The closing zero byte lets getAuthorityName return the buffer as a
    // C string.
    HRESULT setAuthority(const char* name, std::uint64_t length)
    {
        authority_.clear();
        VM_RETURN_IF_FAILED(authority_.appendBytes(name, length));
        return authority_.putByte(0);
    }
    // Copies the three texts, so the caller may reuse its buffers at once. The entry is pushed
    // last: if an append fails, stray bytes may stay in texts_, but the list gets no half-filled
    // entry.
    HRESULT addEntry(const char* code, std::uint64_t codeLength, const char* description,
                     std::uint64_t descriptionLength, const char* definition, std::uint64_t definitionLength)
    {
        // Keeps the count within 32 bits, so the cast in getEntryCount loses nothing.
        if (entries_.size() >= 0xFFFFFFFFu)
            return E_OUTOFMEMORY;
        EntryOffsets e{};
        e.code = texts_.length();
        VM_RETURN_IF_FAILED(texts_.appendBytes(code, codeLength));
        VM_RETURN_IF_FAILED(texts_.putByte(0));
        e.description = texts_.length();
        VM_RETURN_IF_FAILED(texts_.appendBytes(description, descriptionLength));
        VM_RETURN_IF_FAILED(texts_.putByte(0));
        e.definition = texts_.length();
        VM_RETURN_IF_FAILED(texts_.appendBytes(definition, definitionLength));
        VM_RETURN_IF_FAILED(texts_.putByte(0));
        return entries_.push(e);
    }

private:
    TextBuilder authority_;
    TextBuilder texts_; // every entry's three texts, back to back
    GrowableArray<EntryOffsets> entries_;
};

// Undoes the XML references of a value in place (a reference is never
// shorter than what it stands for); unknown references stay as written.
std::uint64_t decodeReferences(char* text, std::uint64_t length)
{
    static constexpr struct {
        const char* name;
        char value;
    } kNamed[] = {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
    char* out = text;
    std::uint64_t i = 0;
    // The text is decoded in a single pass: "&amp;lt;" becomes "&lt;" and stays so, because i is
    // already past the ampersand's reference when "lt;" is copied.
    while (i < length) {
        if (text[i] != '&') {
            *out++ = text[i++];
            continue;
        }
        const char* rest = text + i + 1;
        const std::uint64_t left = length - i - 1;
        bool done = false;
        for (const auto& n : kNamed) {
            const std::uint64_t k = std::strlen(n.name);
            // The length is compared first so that an '&' near the end of the value does not make
            // memcmp read past it. The names include their semicolon, so k + 1 covers the whole
            // reference with its '&'.
            if (left >= k && std::memcmp(rest, n.name, k) == 0) {
                *out++ = n.value;
                i += k + 1;
                done = true;
                break;
            }
        }
        // Three bytes after the '&' are the shortest numeric form, as in "#9;".
        if (!done && left >= 3 && rest[0] == '#') {
            const bool hex = rest[1] == 'x' || rest[1] == 'X';
            std::uint64_t j = hex ? 2 : 1;
            std::uint32_t cp = 0;
            std::uint64_t digits = 0;
            // Seven digits are enough for the highest code point, 1114111 in decimal, and keep cp
            // well inside 32 bits. A longer run, even one of leading zeros, stops before its
            // semicolon and is left as written.
            for (; j < left && digits < 7; ++j, ++digits) {
                const char c = rest[j];
                std::uint32_t v = 0;
                if (c >= '0' && c <= '9')
                    v = std::uint32_t(c - '0');
                else if (hex && c >= 'a' && c <= 'f')
                    v = std::uint32_t(c - 'a' + 10);
                else if (hex && c >= 'A' && c <= 'F')
                    v = std::uint32_t(c - 'A' + 10);
                else
                    break;
                cp = cp * (hex ? 16 : 10) + v;
            }
            // Zero is refused because it would end the stored C string early; surrogates and
            // values above 0x10FFFF have no UTF-8 form.
            if (digits > 0 && j < left && rest[j] == ';' && cp > 0 && cp <= 0x10FFFF &&
                !(cp >= 0xD800 && cp <= 0xDFFF)) {
                out += encodeUtf8(cp, out);
                // j is the semicolon's place counted from after the '&'. For "&#x41;" cp is 65 and
                // j is 4, so i moves by 6, the length of the reference.
                i += j + 2;
                done = true;
            }
        }
        if (!done)
            *out++ = text[i++];
    }
    return std::uint64_t(out - text);
}

// The attributes of a start tag up to its end; `empty` tells whether the
// tag closed itself.
class AttributeReader {
public:
    // Must succeed before next(), which hands the tokenizer this buffer and tells it that
    // kValueBuffer bytes are there.
    HRESULT init()
    {
        VM_RETURN_IF_FAILED(value_.growByteBuffer(kValueBuffer));
        return S_OK;
    }
    // S_OK with an attribute, S_FALSE at the end of the tag (read through).
    HRESULT next(XmlTokenizer& tokenizer, const char* tag, bool* empty)
    {
        std::uint64_t length = 0;
        HRESULT hr = tokenizer.readXmlAttribute(name_, sizeof name_, reinterpret_cast<char*>(value_.bytes()),
                                                kValueBuffer, &length);
        if (FAILED(hr))
            return hr;
        // Whether the tag closed itself is known only after its last attribute, so `empty` is
        // written in this branch and left alone when an attribute is returned.
        if (hr == S_FALSE) {
            VM_RETURN_IF_FAILED(tokenizer.skipXmlTagEnd(tag, empty));
            return S_FALSE;
        }
        // Decoding can shorten the text and adds no terminator, so value() must be used together
        // with length(); leftover bytes of the undecoded text may follow it.
        length_ = decodeReferences(reinterpret_cast<char*>(value_.bytes()), length);
        return S_OK;
    }
    const char* name() const { return name_; }
    const char* value() const { return value_.text(); }
    std::uint64_t length() const { return length_; }

private:
    char name_[kNameBuffer] = {};
    TextBuilder value_;
    std::uint64_t length_ = 0;
};

// On success the whole element has been consumed, even if its entry was dropped, so the caller's
// loop goes on behind it. An incomplete or overlong entry is not an error and does not stop the
// load.
HRESULT readCsElement(XmlTokenizer& tokenizer, AttributeReader& attributes, bool hasAttributes, bool empty,
                      CoordinateSystemDatabase& database)
{
    TextBuilder fields[3]; // id, desc, params
    bool present[3] = {false, false, false};
    bool tooLong = false;
    if (hasAttributes) {
        for (;;) {
            // `empty` is this function's own copy; for a tag with attributes the value passed in
            // is replaced here when the end of the tag is reached.
            const HRESULT hr = attributes.next(tokenizer, "cs", &empty);
            if (FAILED(hr))
                return hr;
            if (hr == S_FALSE)
                break;
            int field = -1;
            if (std::strcmp(attributes.name(), "id") == 0)
                field = 0;
            else if (std::strcmp(attributes.name(), "desc") == 0)
                field = 1;
            else if (std::strcmp(attributes.name(), "params") == 0)
                field = 2;
            if (field < 0)
                continue;
            // The limit applies to decoded bytes: 32766 are kept, 32767 drop the entry. The loop
            // still continues, because the rest of the tag has to be read.
            if (attributes.length() > kMaxEntryText) {
                tooLong = true;
                continue;
            }
            // A repeated attribute replaces the earlier one instead of being joined to it.
            fields[field].clear();
            VM_RETURN_IF_FAILED(fields[field].appendBytes(attributes.value(), attributes.length()));
            present[field] = true;
        }
    }
    if (!empty)
        VM_RETURN_IF_FAILED(tokenizer.skipXmlElement("cs", 2));
    // An attribute with an empty value counts as present; only a missing one drops the entry.
    if (tooLong || !present[0] || !present[1] || !present[2])
        return S_OK;
    return database.addEntry(fields[0].text(), fields[0].length(), fields[1].text(), fields[1].length(),
                             fields[2].text(), fields[2].length());
}

// One loop handles what precedes the root as well as its content, with inRoot telling them apart.
// It returns at the root's end tag, so data behind that tag is not examined.
HRESULT readDatabase(IStream* stream, CoordinateSystemDatabase& database)
{
    XmlTokenizer tokenizer;
    VM_RETURN_IF_FAILED(tokenizer.attach(stream));
    AttributeReader attributes;
    VM_RETURN_IF_FAILED(attributes.init());
    char tag[XmlTokenizer::kMaxSkippedName];
    bool inRoot = false;
    for (;;) {
        bool empty = false;
        bool hasAttributes = false;
        HRESULT hr = tokenizer.readXmlMarkup(tag, sizeof tag, &empty, &hasAttributes);
        // This code means that text comes before the next markup; the text is skipped and the loop
        // tries again.
        if (hr == E_ABORT) {
            hr = tokenizer.skipXmlText();
            if (FAILED(hr))
                return hr;
            if (hr == S_FALSE)
                return E_FAIL; // the data ended inside the document
            continue;
        }
        if (hr == S_FALSE)
            return E_FAIL; // no root, or a root that never closes
        if (FAILED(hr))
            return hr;
        // Elements inside the root are consumed whole further down, so the end tag to wait for is
        // the root's own. End tags of elements passed before the root are ignored.
        if (tag[0] == '/') {
            if (inRoot && std::strcmp(tag + 1, "CoordinateSystems") == 0)
                return S_OK;
            continue;
        }
        if (!inRoot) {
            // Only the start tag of another element is passed over, not its content, so a root
            // nested inside a different element is still found.
            if (std::strcmp(tag, "CoordinateSystems") != 0) {
                if (hasAttributes)
                    VM_RETURN_IF_FAILED(tokenizer.skipXmlStartTag(tag, true, &empty));
                continue;
            }
            if (hasAttributes) {
                for (;;) {
                    hr = attributes.next(tokenizer, tag, &empty);
                    if (FAILED(hr))
                        return hr;
                    if (hr == S_FALSE)
                        break;
                    if (std::strcmp(attributes.name(), "authority") == 0)
                        VM_RETURN_IF_FAILED(database.setAuthority(attributes.value(), attributes.length()));
                }
            }
            // A self-closed root is a valid database without entries. Waiting for its end tag
            // would run into the end of the data and fail.
            if (empty)
                return S_OK;
            inRoot = true;
            continue;
        }
        if (std::strcmp(tag, "cs") == 0) {
            VM_RETURN_IF_FAILED(readCsElement(tokenizer, attributes, hasAttributes, empty, database));
            continue;
        }
        // For a tag with attributes, `empty` is settled only once the tag has been read through.
        // It then decides whether there is content to skip; skipping it whole keeps a "cs" inside
        // an unknown element out of the list.
        if (hasAttributes)
            VM_RETURN_IF_FAILED(tokenizer.skipXmlStartTag(tag, true, &empty));
        if (!empty)
            VM_RETURN_IF_FAILED(tokenizer.skipXmlElement(tag, 2));
    }
}

HRESULT writeAll(IStream* stream, const char* bytes, std::uint64_t length)
{
    while (length > 0) {
        // Write takes a 32-bit count, so longer data goes out in parts: 0x90000000 bytes take
        // three calls.
        const std::uint32_t part = length > 0x40000000u ? 0x40000000u : static_cast<std::uint32_t>(length);
        std::uint32_t written = 0;
        VM_RETURN_IF_FAILED(stream->Write(bytes, part, &written));
        if (written != part)
            return E_FAIL; // a short write
        bytes += part;
        length -= part;
    }
    return S_OK;
}

// Escapes a text for a value in double quotes, where an apostrophe may stand as it is. "A & B" is
// written as "A &amp; B", which decodeReferences turns back.
HRESULT appendEscaped(TextBuilder& out, const char* text)
{
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '&':
            VM_RETURN_IF_FAILED(out.appendBytes("&amp;", 5));
            break;
        case '<':
            VM_RETURN_IF_FAILED(out.appendBytes("&lt;", 4));
            break;
        case '>':
            VM_RETURN_IF_FAILED(out.appendBytes("&gt;", 4));
            break;
        case '"':
            VM_RETURN_IF_FAILED(out.appendBytes("&quot;", 6));
            break;
        default:
            VM_RETURN_IF_FAILED(out.putByte(static_cast<std::uint8_t>(*p)));
        }
    }
    return S_OK;
}

HRESULT appendText(TextBuilder& out, const char* text) { return out.appendBytes(text, std::strlen(text)); }

} // namespace

HRESULT createProjCoordinateSystemDatabase(const char* authority, ICoordinateSystemDatabase** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!authority || !*authority)
        return E_INVALIDARG;
    Holder<CoordinateSystemDatabase> database;
    VM_RETURN_IF_FAILED((createObject<CoordinateSystemDatabase, CoordinateSystemDatabase>(database.put())));
    ProjContext context;
    VM_RETURN_IF_FAILED(context.create());
    PJ_CONTEXT* ctx = context.get();
    int count = 0;
    // From here on the list has to be released with proj_crs_info_list_destroy on every way out,
    // so the code below does not use the early-return macro until that is done.
    PROJ_CRS_INFO** list = proj_get_crs_info_list_from_database(ctx, authority, nullptr, &count);
    if (!list)
        return E_FAIL;
    // The authority in lower case, as the program shows it ("epsg:4326").
    TextBuilder lower;
    for (const char* p = authority; *p; ++p) {
        // Only ASCII letters change, whatever the locale: 'E' (69) becomes 'e' (101).
        const char c = (*p >= 'A' && *p <= 'Z') ? char(*p + 32) : *p;
        const HRESULT hr = lower.putByte(static_cast<std::uint8_t>(c));
        if (FAILED(hr)) {
            proj_crs_info_list_destroy(list);
            return hr;
        }
    }
    HRESULT hr = database->setAuthority(lower.text(), lower.length());
    // A failed addEntry ends the loop through hr instead of returning, so the list is still
    // released below.
    for (int i = 0; SUCCEEDED(hr) && i < count; ++i) {
        const PROJ_CRS_INFO* info = list[i];
        if (!info || info->deprecated || !info->code || !info->name)
            continue;
        // An entry that PROJ cannot build, or cannot express as a PROJ string, is left out without
        // failing the whole list.
        ProjObject crs(proj_create_from_database(ctx, info->auth_name, info->code, PJ_CATEGORY_CRS, 0, nullptr));
        if (!crs)
            continue;
        // The string belongs to the crs object and goes away with it at the end of this pass;
        // addEntry copies it before that.
        const char* text = proj_as_proj_string(ctx, crs.get(), PJ_PROJ_4, nullptr);
        if (!text)
            continue;
        std::uint64_t length = std::strlen(text);
        static constexpr char kTypeSuffix[] = " +type=crs";
        const std::uint64_t suffix = sizeof kTypeSuffix - 1;
        // Cuts the ten characters of the suffix by length alone: "+proj=longlat +no_defs
        // +type=crs" is stored as "+proj=longlat +no_defs".
        if (length >= suffix && std::memcmp(text + length - suffix, kTypeSuffix, suffix) == 0)
            length -= suffix;
        hr = database->addEntry(info->code, std::strlen(info->code), info->name, std::strlen(info->name), text,
                                length);
    }
    proj_crs_info_list_destroy(list);
    VM_RETURN_IF_FAILED(hr);
    *out = database.detach();
    return S_OK;
}

// Uses only the interface, so it can save any implementation of it. After a failure the stream may
// already hold the first part of the document.
HRESULT writeCoordinateSystemDatabase(ICoordinateSystemDatabase* database, IStream* stream)
{
    if (!database || !stream)
        return E_INVALIDARG;
    const char* authority = nullptr;
    std::uint32_t count = 0;
    VM_RETURN_IF_FAILED(database->getAuthorityName(&authority));
    VM_RETURN_IF_FAILED(database->getEntryCount(&count));
    TextBuilder out;
    VM_RETURN_IF_FAILED(appendText(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CoordinateSystems authority=\""));
    VM_RETURN_IF_FAILED(appendEscaped(out, authority));
    VM_RETURN_IF_FAILED(appendText(out, "\">\n"));
    for (std::uint32_t i = 0; i < count; ++i) {
        const char* code = nullptr;
        const char* description = nullptr;
        const char* definition = nullptr;
        VM_RETURN_IF_FAILED(database->getEntry(i, &code, &description, &definition));
        VM_RETURN_IF_FAILED(appendText(out, "  <cs id=\""));
        VM_RETURN_IF_FAILED(appendEscaped(out, code));
        VM_RETURN_IF_FAILED(appendText(out, "\" desc=\""));
        VM_RETURN_IF_FAILED(appendEscaped(out, description));
        VM_RETURN_IF_FAILED(appendText(out, "\" params=\""));
        VM_RETURN_IF_FAILED(appendEscaped(out, definition));
        VM_RETURN_IF_FAILED(appendText(out, "\"/>\n"));
        // Written in pieces so a large database needs no second copy.
        if (out.length() >= (1u << 20)) {
            VM_RETURN_IF_FAILED(writeAll(stream, out.text(), out.length()));
            out.clear();
        }
    }
    VM_RETURN_IF_FAILED(appendText(out, "</CoordinateSystems>\n"));
    // Sends what has gathered since the last piece; a small database goes out in this call alone.
    return writeAll(stream, out.text(), out.length());
}

} // namespace vm::coordsys

HRESULT CreateCoordinateSystemDatabase(IStream* stream, ICoordinateSystemDatabase** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stream)
        return E_INVALIDARG;
    vm::Holder<vm::coordsys::CoordinateSystemDatabase> database;
    VM_RETURN_IF_FAILED(
        (vm::createObject<vm::coordsys::CoordinateSystemDatabase, vm::coordsys::CoordinateSystemDatabase>(
            database.put())));
    // If loading fails, the Holder drops the partly filled database and *out stays null.
    VM_RETURN_IF_FAILED(vm::coordsys::readDatabase(stream, *database.get()));
    *out = database.detach();
    return S_OK;
}
