// XmlTextWriter: a streaming XML writer that prints start tags, value lines
// and end tags as it goes, keeping a stack of open elements (help-search
// result lists, KML). Lines end with "\n" and indent by four spaces per
// level. Output is UTF-8 with "&", "<", ">" and the double quote escaped;
// narrow values are taken as UTF-8 (bytes that are not are read as
// Latin-1).
#pragma once

#include "applications/core/containers/growable_array.h"
#include "applications/core/streams/indented_text_writer.h"
#include "applications/core/text/text_builder.h"
#include "applications/core/xml/keyed_block.h"

#include <cstdint>

namespace vm {

class XmlTextWriter {
public:
    XmlTextWriter() = default;
    XmlTextWriter(const XmlTextWriter&) = delete;
    XmlTextWriter& operator=(const XmlTextWriter&) = delete;

    // Writes to `stream` from level 0 (a new reference; the previous stream
    // is released) and reserves room for 32 more open elements.
    HRESULT setXmlWriterStream(IStream* stream);

    HRESULT writeXmlDeclaration();
    // "<name" at the current level, then the fields: mode 0 as one element
    // line each inside the element, mode 1 as attributes of the start tag;
    // other modes E_UNEXPECTED (the start tag is written and the name
    // pushed). The name must stay valid while the element is open. With
    // `closeNow` the element is closed at once.
    HRESULT openXmlElement(const char16_t* name, const void* record, std::uint32_t fieldCount,
                           const FieldDescriptor* fields, bool closeNow, std::uint32_t mode);
    // The field part of openXmlElement alone; array elements joined by ",".
    HRESULT writeKeyedValues(const void* record, std::uint32_t fieldCount, const FieldDescriptor* fields,
                             std::uint32_t mode);
    // "<name>value</name>" on its own line.
    HRESULT writeXmlElementLine(const char* name, const char* value);
    HRESULT writeXmlElementLine(const char* name, const char16_t* value);
    // ' name="value"' on the current line.
    HRESULT writeXmlAttribute(const char* name, const char* value);
    HRESULT writeXmlAttribute(const char* name, const char16_t* value);
    // ">" and the line end.
    HRESULT closeXmlStartTag();
    // A line formed by the caller (markup, escaping and line end included),
    // at the current level's indentation.
    HRESULT writeXmlLine(const char* line);
    // The name must be the innermost open element (compared as text), else
    // E_FAIL and nothing changes.
    HRESULT closeXmlElement(const char16_t* name);
    // Closes every open element, innermost first; stops at a failure.
    HRESULT closeAllXmlElements();

    std::uint64_t openElementCount() const { return open_.size(); }

private:
    HRESULT writeCurrentLine(const TextBuilder& text);
    HRESULT fieldValue(const void* record, const FieldDescriptor& field);
    HRESULT popAndClose();

    IndentedTextWriter writer_;
    GrowableArray<const char16_t*> open_;
    TextBuilder value_;
    TextBuilder line_;
};

} // namespace vm
