/*
 * Writes XML as text to a stream through an indenting writer, one tag or line at a time.
 * setXmlWriterStream comes first; then openXmlElement and closeXmlElement must pair up like
 * brackets, which the stack of names in open_ enforces. Each piece is put together in line_ and
 * values are first converted in value_, so both buffers are overwritten from call to call. Pieces
 * given to the indenting calls end with a zero byte, while those sent through writeCurrentLine go
 * by length and must not contain one.
 */
#include "applications/core/xml/xml_text_writer.h"

#include "applications/core/text/xml_text_codec.h"
#include "platform/wide_text.h"

#include <cstring>

namespace vm {

namespace {

constexpr std::uint32_t kElementLines = 0;
constexpr std::uint32_t kAttributes = 1;

HRESULT appendLiteral(TextBuilder& b, const char* text) { return b.appendBytes(text, std::strlen(text)); }

// Escapes UTF-8 text (Latin-1 where it is not UTF-8).
HRESULT appendEscapedNarrow(TextBuilder& b, const char* text, std::uint64_t n)
{
    GrowableArray<char16_t> wide;
    VM_RETURN_IF_FAILED(wide.setSize(n + 1));
    const std::uint64_t units =
        decodeXmlBytes(reinterpret_cast<const std::uint8_t*>(text), n, wide.data(), XmlReferenceMode::Raw);
    return appendXmlEscaped(b, wide.data(), units);
}

HRESULT appendName(TextBuilder& b, const char16_t* name) { return appendXmlEscaped(b, name, textLength(name)); }

} // namespace

HRESULT XmlTextWriter::setXmlWriterStream(IStream* stream)
{
    attachIndentedWriter(writer_, stream);
    // These calls only make room ahead of use. Names still in open_ are kept when the stream
    // changes.
    VM_RETURN_IF_FAILED(open_.reserve(open_.size() + 32));
    return value_.growByteBuffer(value_.length() + 1024);
}

// Write takes a 32-bit count, so long text goes out in pieces of at most 1048576 bytes: 2500000
// bytes become two full pieces and one of 402848. A piece written only in part is a failure, and
// empty text writes nothing.
HRESULT XmlTextWriter::writeCurrentLine(const TextBuilder& text)
{
    std::uint64_t done = 0;
    while (done < text.length()) {
        const std::uint64_t left = text.length() - done;
        const std::uint32_t piece = static_cast<std::uint32_t>(left < 1u << 20 ? left : 1u << 20);
        std::uint32_t written = 0;
        const HRESULT hr = writer_.Write(text.bytes() + done, piece, &written);
        if (FAILED(hr))
            return hr;
        if (written != piece)
            return E_FAIL;
        done += piece;
    }
    return S_OK;
}

HRESULT XmlTextWriter::writeXmlDeclaration()
{
    return writer_.writeIndented("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
}

HRESULT XmlTextWriter::fieldValue(const void* record, const FieldDescriptor& field)
{
    value_.clear();
    VM_RETURN_IF_FAILED(formatFieldText(record, field, value_, ','));
    return S_OK;
}

HRESULT XmlTextWriter::writeKeyedValues(const void* record, std::uint32_t fieldCount, const FieldDescriptor* fields,
                                        std::uint32_t mode)
{
    if (mode != kElementLines && mode != kAttributes)
        return E_UNEXPECTED;
    for (std::uint32_t i = 0; i < fieldCount; ++i) {
        VM_RETURN_IF_FAILED(fieldValue(record, fields[i]));
        // Points into value_. The narrow overloads called below build their output in line_ only,
        // so the text stays intact until the next fieldValue; the wide overloads would overwrite
        // it.
        const char* text = value_.text();
        if (mode == kElementLines)
            VM_RETURN_IF_FAILED(writeXmlElementLine(fields[i].name, text));
        else
            VM_RETURN_IF_FAILED(writeXmlAttribute(fields[i].name, text));
    }
    return S_OK;
}

HRESULT XmlTextWriter::openXmlElement(const char16_t* name, const void* record, std::uint32_t fieldCount,
                                      const FieldDescriptor* fields, bool closeNow, std::uint32_t mode)
{
    if (!name)
        return E_INVALIDARG;
    line_.clear();
    VM_RETURN_IF_FAILED(line_.putByte('<'));
    // The ">" is left out so that attributes can still be added to the tag.
    VM_RETURN_IF_FAILED(appendName(line_, name));
    VM_RETURN_IF_FAILED(line_.putByte(0));
    VM_RETURN_IF_FAILED(open_.push(name));
    HRESULT hr = writer_.beginIndentedBlock(line_.text());
    if (FAILED(hr)) {
        // Takes the name back when the tag could not be written, so that no end tag is written for
        // it later.
        open_.setSize(open_.size() - 1);
        return hr;
    }
    // The order of the two steps depends on the mode: attributes must come before the ">", element
    // lines after it. A field `b` with value 1 in element `a` gives `<a b="1">` in attribute mode,
    // and `<a>` followed by `<b>1</b>` otherwise. Without fields the mode is not looked at.
    if (!fields || fieldCount == 0) {
        VM_RETURN_IF_FAILED(closeXmlStartTag());
    } else if (mode == kElementLines) {
        VM_RETURN_IF_FAILED(closeXmlStartTag());
        VM_RETURN_IF_FAILED(writeKeyedValues(record, fieldCount, fields, mode));
    } else if (mode == kAttributes) {
        VM_RETURN_IF_FAILED(writeKeyedValues(record, fieldCount, fields, mode));
        VM_RETURN_IF_FAILED(closeXmlStartTag());
    } else {
        return E_UNEXPECTED;
    }
    return closeNow ? closeXmlElement(name) : S_OK;
}

// A null value is written like an empty one, as `<name></name>`.
HRESULT XmlTextWriter::writeXmlElementLine(const char* name, const char* value)
{
    if (!name)
        return E_INVALIDARG;
    line_.clear();
    VM_RETURN_IF_FAILED(line_.putByte('<'));
    VM_RETURN_IF_FAILED(appendEscapedNarrow(line_, name, std::strlen(name)));
    VM_RETURN_IF_FAILED(line_.putByte('>'));
    if (value)
        VM_RETURN_IF_FAILED(appendEscapedNarrow(line_, value, std::strlen(value)));
    VM_RETURN_IF_FAILED(appendLiteral(line_, "</"));
    VM_RETURN_IF_FAILED(appendEscapedNarrow(line_, name, std::strlen(name)));
    VM_RETURN_IF_FAILED(appendLiteral(line_, ">\n"));
    VM_RETURN_IF_FAILED(line_.putByte(0));
    return writer_.writeIndented(line_.text());
}

HRESULT XmlTextWriter::writeXmlElementLine(const char* name, const char16_t* value)
{
    value_.clear();
    if (value)
        VM_RETURN_IF_FAILED(appendUtf8(value_, value, textLength(value)));
    // The narrow overload measures the value with strlen, so the zero byte is required.
    VM_RETURN_IF_FAILED(value_.putByte(0));
    return writeXmlElementLine(name, value_.text());
}

HRESULT XmlTextWriter::writeXmlLine(const char* line)
{
    if (!line)
        return E_INVALIDARG;
    // The line goes out as given, without escaping or an added line end, so the caller must pass
    // finished markup.
    return writer_.writeIndented(line);
}

// Makes sense only between the start of a tag and closeXmlStartTag, which is not checked here. It
// uses writeCurrentLine because it continues a line already begun.
HRESULT XmlTextWriter::writeXmlAttribute(const char* name, const char* value)
{
    if (!name)
        return E_INVALIDARG;
    line_.clear();
    VM_RETURN_IF_FAILED(line_.putByte(' '));
    VM_RETURN_IF_FAILED(appendEscapedNarrow(line_, name, std::strlen(name)));
    VM_RETURN_IF_FAILED(appendLiteral(line_, "=\""));
    if (value)
        VM_RETURN_IF_FAILED(appendEscapedNarrow(line_, value, std::strlen(value)));
    VM_RETURN_IF_FAILED(line_.putByte('"'));
    return writeCurrentLine(line_);
}

HRESULT XmlTextWriter::writeXmlAttribute(const char* name, const char16_t* value)
{
    value_.clear();
    if (value)
        VM_RETURN_IF_FAILED(appendUtf8(value_, value, textLength(value)));
    VM_RETURN_IF_FAILED(value_.putByte(0));
    return writeXmlAttribute(name, value_.text());
}

HRESULT XmlTextWriter::closeXmlStartTag()
{
    line_.clear();
    VM_RETURN_IF_FAILED(appendLiteral(line_, ">\n"));
    return writeCurrentLine(line_);
}

HRESULT XmlTextWriter::popAndClose()
{
    // open_ must not be empty, or the index would wrap around; both callers check this. The name
    // is copied into line_ before its entry is removed.
    const char16_t* name = open_[open_.size() - 1];
    line_.clear();
    VM_RETURN_IF_FAILED(appendLiteral(line_, "</"));
    VM_RETURN_IF_FAILED(appendName(line_, name));
    VM_RETURN_IF_FAILED(appendLiteral(line_, ">\n"));
    VM_RETURN_IF_FAILED(line_.putByte(0));
    open_.setSize(open_.size() - 1);
    return writer_.endIndentedBlock(line_.text());
}

HRESULT XmlTextWriter::closeXmlElement(const char16_t* name)
{
    // Only the innermost open element can be closed. With any other name nothing is written and
    // open_ stays as it was.
    if (!name || open_.empty() || textCompare(open_[open_.size() - 1], name) != 0)
        return E_FAIL;
    return popAndClose();
}

HRESULT XmlTextWriter::closeAllXmlElements()
{
    // Closes from the innermost outwards: with `a` and then `b` open, `</b>` is written before
    // `</a>`. A failure stops the loop and leaves the outer names in open_.
    while (!open_.empty())
        VM_RETURN_IF_FAILED(popAndClose());
    return S_OK;
}

} // namespace vm
