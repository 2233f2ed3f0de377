// XmlTokenizer: the character-level scanner shared by the XML tree reader
// and the keyed-block reader. It reads bytes through a ByteReader (one
// stream read per 4096 bytes) with one character of push-back.
//
// Every operation returns S_OK, S_FALSE at the end of the data, or a
// failure; a stream failure is passed on unchanged. Names and attribute
// values come back as the bytes written; the callers decode values with
// decodeXmlBytes, so entities and UTF-8 are undone in one place.
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/core/text/text_builder.h"
#include "applications/core/xml/byte_reader.h"

#include <cstdint>

namespace vm {

// Nesting depth beyond which outside documents are refused (E_INVALIDARG):
// the readers recurse once per level.
inline constexpr std::uint32_t kMaxXmlDepth = 256;

class XmlTokenizer {
public:
    XmlTokenizer() { initByteReader(reader_); }
    ~XmlTokenizer() { releaseByteReaderStream(reader_); }
    XmlTokenizer(const XmlTokenizer&) = delete;
    XmlTokenizer& operator=(const XmlTokenizer&) = delete;

    // Holds the stream for the time of one parse; a read failure is returned.
    HRESULT attach(IStream* stream);

    // The next character; S_FALSE (and no character) at the end of the data.
    HRESULT readChar(std::uint8_t* c);
    void pushBack() { reader_.pushback = 1; }

    // The next character that is not white space.
    HRESULT nextXmlChar(std::uint8_t* c);
    // Characters up to white space (consumed), "=" or ">" (pushed back);
    // "/" belongs to the name. E_UNEXPECTED when the buffer is full.
    HRESULT readXmlNameToken(char* buffer, std::uint64_t size);
    // After optional white space, a value in double or single quotes (quotes
    // not kept), or up to white space or ">" when unquoted. A null buffer
    // discards the value; otherwise E_UNEXPECTED when it is full. *length
    // (may be null) receives the bytes stored.
    HRESULT readXmlQuoted(char* buffer, std::uint64_t size, std::uint64_t* length);
    // One attribute; S_FALSE with empty name and value at ">", "?" or "/"
    // (pushed back). E_UNEXPECTED without "=", E_FAIL at the end of the data.
    HRESULT readXmlAttribute(char* name, std::uint64_t nameSize, char* value, std::uint64_t valueSize,
                             std::uint64_t* valueLength);
    // A markup name after "<"; E_ABORT (character pushed back) when text
    // comes first. `empty`: no end tag follows; `hasAttributes`: attributes
    // or a declaration's text come next.
    HRESULT readXmlMarkup(char* name, std::uint64_t size, bool* empty, bool* hasAttributes);
    // Reads to the end of the markup named `name` after its attributes.
    HRESULT skipXmlTagEnd(const char* name, bool* empty);
    // Reads the attributes of a start tag without keeping them, then its end.
    HRESULT skipXmlStartTag(const char* name, bool hasAttributes, bool* empty);
    // Skips white space, then collects characters up to a stop character
    // (pushed back) or the end of the data, drops trailing white space and
    // decodes the rest into `out`.
    HRESULT readXmlTextUntil(std::uint8_t stop, std::uint8_t stop2, StringHolder& out);
    // Collects, without decoding, the same text into `builder` (zero
    // terminated; the terminator counts in its length).
    HRESULT readXmlRawTextUntil(std::uint8_t stop, std::uint8_t stop2, TextBuilder& builder);
    // Skips characters up to the next "<", which is pushed back.
    HRESULT skipXmlText();
    // Skips the content of the element just opened, nested elements
    // included, up to the first end tag with its name. `depth` is the
    // nesting level of that element.
    HRESULT skipXmlElement(const char* name, std::uint32_t depth);
    // The raw content of the element just opened up to its matching end
    // tag, zero-terminated in `builder`: white space that ends a nested tag
    // name is written as one space. A nested tag name of 256 characters or
    // more: E_UNEXPECTED.
    HRESULT readXmlElementText(const char* name, TextBuilder& builder);

    // Longest name of an element or attribute that is skipped.
    static constexpr std::uint64_t kMaxSkippedName = 2048;

private:
    ByteReader reader_;
    TextBuilder discarded_;
};

} // namespace vm
