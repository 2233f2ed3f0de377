/*
 * Writes a node tree as indented XML text in UTF-8. writeXmlDocument sets up a buffering Output
 * and writeChildren walks the tree recursively, first putting short childless children into the
 * start tag and then writing the others as elements. Output gathers the text and passes it to
 * writeAllBytes in large portions, so the last portion needs an explicit flush. The first failure
 * stops the walk and is returned; portions flushed before it are already in the stream.
 */
#include "applications/core/xml/xml_document.h"

#include "applications/core/text/text_builder.h"
#include "applications/core/text/xml_text_codec.h"

#include <cstring>

namespace vm {

namespace {

// Largest piece handed to a single Write: 2500 bytes go out as 1023, 1023 and 454.
constexpr std::uint64_t kWriteChunk = 1023;
// Fill level in bytes at which the buffer is passed on. It is checked after an append, so the
// buffer can grow somewhat beyond it.
constexpr std::uint64_t kFlushAt = 16384;

// Collects the output and hands it to the stream in large pieces, so a
// file stream sees few writes.
class Output {
public:
    explicit Output(IStream* stream) : stream_(stream) {}

    HRESULT literal(const char* text) { return put(builder_.appendBytes(text, std::strlen(text))); }
    HRESULT escaped(const char16_t* text, std::uint64_t n) { return put(appendXmlEscaped(builder_, text, n)); }
    HRESULT escaped(const StringHolder& s) { return escaped(stringText(s), stringLength(s)); }
    // Element content: readers trim blanks at its ends, so spaces there go
    // out as references (the other blanks are escaped anyway).
    HRESULT content(const char16_t* text, std::uint64_t n)
    {
        std::uint64_t lead = 0;
        while (lead < n && text[lead] == u' ')
            ++lead;
        std::uint64_t trail = 0;
        // The bound n - lead keeps the two counts from overlapping: for a text of three spaces
        // lead is 3 and trail 0, so three references are written and not six.
        while (trail < n - lead && text[n - 1 - trail] == u' ')
            ++trail;
        for (std::uint64_t i = 0; i < lead; ++i)
            VM_RETURN_IF_FAILED(literal("&#32;"));
        VM_RETURN_IF_FAILED(escaped(text + lead, n - lead - trail));
        for (std::uint64_t i = 0; i < trail; ++i)
            VM_RETURN_IF_FAILED(literal("&#32;"));
        return S_OK;
    }
    // Text taken as it stands (declarations), only turned into UTF-8.
    HRESULT raw(const char16_t* text, std::uint64_t n) { return put(appendUtf8(builder_, text, n)); }
    HRESULT indent(std::uint32_t level)
    {
        for (std::uint32_t i = 0; i < level; ++i)
            VM_RETURN_IF_FAILED(literal("  "));
        return S_OK;
    }
    HRESULT flush()
    {
        const HRESULT hr = writeAllBytes(stream_, builder_.bytes(), builder_.length());
        // Cleared after a failed write as well, so the same bytes are not sent twice.
        builder_.clear();
        return hr;
    }
    bool wroteAnything() const { return wrote_; }

private:
    // Common end of the append calls. The append has already run when its result arrives here;
    // this notes that there was output and flushes once the buffer is full.
    HRESULT put(HRESULT hr)
    {
        if (FAILED(hr))
            return hr;
        wrote_ = true;
        return builder_.length() >= kFlushAt ? flush() : S_OK;
    }

    IStream* stream_;
    TextBuilder builder_;
    bool wrote_ = false;
};

bool isText(const PropertyValue& v) { return v.type == PropertyValueType::Text; }

// Length in UTF-16 units, with 0 for a value that is not text. Callers use it to ask whether there
// is text to write.
std::uint64_t textUnits(const PropertyValue& v) { return isText(v) ? stringLength(v.text) : 0; }

// The value's text form: the text itself, or the property value's form.
struct ValueText {
    // Points either into the string of the value or into the buffer below, so the value must stay
    // unchanged while this is in use, and a copy of this struct would still point into the buffer
    // of the first one.
    const char16_t* text = u"";
    std::uint64_t length = 0;
    char16_t buffer[kPropertyTextCapacity] = {};

    HRESULT take(const PropertyValue& v)
    {
        if (isText(v)) {
            const char16_t* t = stringText(v.text);
            // A string without text becomes an empty one, so callers get a pointer they can use
            // without a check.
            text = t ? t : u"";
            length = t ? stringLength(v.text) : 0;
            return S_OK;
        }
        VM_RETURN_IF_FAILED(variantToText(v, buffer));
        text = buffer;
        length = 0;
        while (buffer[length])
            ++length;
        return S_OK;
    }
};

// Both loops of writeChildren ask this same question, so a child is written once: as an attribute
// in the first or as an element in the second.
bool writtenAsAttribute(const XmlNode* parent, const XmlNode* child, bool attributeMode)
{
    if (!attributeMode || child->children)
        return false;
    // A text of 49 units is still an attribute and one of 50 becomes an element. Childless
    // children of an instruction stay attributes at any length, since an instruction has no
    // content to hold elements.
    return parent->kind == XmlNodeKind::ProcessingInstruction || !isText(child->value) ||
           textUnits(child->value) < XmlDocument::kAttributeTextLimit;
}

bool startsWith(const StringHolder& name, char16_t c)
{
    const char16_t* t = stringText(name);
    return t && t[0] == c;
}

HRESULT writeChildren(Output& out, const XmlNode* node, std::uint32_t level, bool attributeMode, bool* closed,
                      std::uint64_t lineWidth)
{
    *closed = false;
    // With attributeMode the start tag "<name" is still open, and this block has to finish it. The
    // outermost call for a document passes false, as the root has no tag of its own.
    if (attributeMode) {
        std::uint64_t lineLength = 0;
        bool anyElement = false;
        for (const XmlNode* child = node->children; child; child = child->next) {
            if (!writtenAsAttribute(node, child, attributeMode)) {
                anyElement = true;
                continue;
            }
            // Checked before an attribute is written, so a line runs past the width once and the
            // next attribute wraps. With 39 units per attribute and a width of 64, two fit (39,
            // then 78) and the third starts a new line.
            if (lineLength > lineWidth) {
                VM_RETURN_IF_FAILED(out.literal("\r\n"));
                VM_RETURN_IF_FAILED(out.indent(level));
                lineLength = 0;
            }
            ValueText value;
            VM_RETURN_IF_FAILED(value.take(child->value));
            VM_RETURN_IF_FAILED(out.literal(" "));
            VM_RETURN_IF_FAILED(out.escaped(child->name));
            VM_RETURN_IF_FAILED(out.literal("=\""));
            VM_RETURN_IF_FAILED(out.escaped(value.text, value.length));
            VM_RETURN_IF_FAILED(out.literal("\""));
            // The 4 stands for the space, the equals sign and the two quotes. Name and value count
            // as they were before escaping.
            lineLength += stringLength(child->name) + value.length + 4;
        }
        if (node->kind == XmlNodeKind::Declaration || node->kind == XmlNodeKind::ProcessingInstruction) {
            VM_RETURN_IF_FAILED(out.literal(node->kind == XmlNodeKind::Declaration ? ">\r\n" : "?>\r\n"));
            *closed = true;
            return S_OK;
        }
        // If a child remains for the second loop, the tag is left open and the caller writes the
        // end tag. In the other two cases the element is complete and that loop finds nothing to
        // write.
        if (anyElement) {
            VM_RETURN_IF_FAILED(out.literal(">\r\n"));
        } else if (textUnits(node->value) > 0) {
            // Text beside attributes ("<rdf:li xml:lang=...>text</rdf:li>")
            // stays the element's content.
            ValueText value;
            VM_RETURN_IF_FAILED(value.take(node->value));
            VM_RETURN_IF_FAILED(out.literal(">"));
            VM_RETURN_IF_FAILED(out.content(value.text, value.length));
            VM_RETURN_IF_FAILED(out.literal("</"));
            VM_RETURN_IF_FAILED(out.escaped(node->name));
            VM_RETURN_IF_FAILED(out.literal(">\r\n"));
            *closed = true;
        } else {
            VM_RETURN_IF_FAILED(out.literal("/>\r\n"));
            *closed = true;
        }
    }
    for (const XmlNode* child = node->children; child; child = child->next) {
        if (writtenAsAttribute(node, child, attributeMode))
            continue;
        const bool declaration = child->kind == XmlNodeKind::Declaration;
        const bool instruction = child->kind == XmlNodeKind::ProcessingInstruction;
        VM_RETURN_IF_FAILED(out.indent(level));
        VM_RETURN_IF_FAILED(out.literal("<"));
        // Parsed names already begin with the mark, as in "!DOCTYPE", while names set by a caller
        // may lack it. The check keeps it from being doubled.
        if (declaration && !startsWith(child->name, u'!'))
            VM_RETURN_IF_FAILED(out.literal("!"));
        if (instruction && !startsWith(child->name, u'?'))
            VM_RETURN_IF_FAILED(out.literal("?"));
        VM_RETURN_IF_FAILED(out.escaped(child->name));
        if (declaration && textUnits(child->value) > 0) {
            VM_RETURN_IF_FAILED(out.literal(" "));
            VM_RETURN_IF_FAILED(out.raw(stringText(child->value.text), stringLength(child->value.text)));
        }
        bool childClosed = false;
        if (child->children) {
            // Below the outermost level attribute mode is on, since "<" and the name have just
            // been written.
            VM_RETURN_IF_FAILED(writeChildren(out, child, level + 1, true, &childClosed, lineWidth));
        }
        if (childClosed)
            continue;
        // A declaration or instruction that gets here has no children; with children, the call
        // above has closed it.
        if (declaration) {
            VM_RETURN_IF_FAILED(out.literal(">\r\n"));
        } else if (instruction) {
            VM_RETURN_IF_FAILED(out.literal("?>\r\n"));
        } else if (child->children) {
            // The children ended with a line break, so the end tag starts its own line at the
            // level of the start tag.
            VM_RETURN_IF_FAILED(out.indent(level));
            VM_RETURN_IF_FAILED(out.literal("</"));
            VM_RETURN_IF_FAILED(out.escaped(child->name));
            VM_RETURN_IF_FAILED(out.literal(">\r\n"));
        } else {
            ValueText value;
            VM_RETURN_IF_FAILED(value.take(child->value));
            if (value.length == 0) {
                VM_RETURN_IF_FAILED(out.literal("/>\r\n"));
            } else {
                VM_RETURN_IF_FAILED(out.literal(">"));
                VM_RETURN_IF_FAILED(out.content(value.text, value.length));
                VM_RETURN_IF_FAILED(out.literal("</"));
                VM_RETURN_IF_FAILED(out.escaped(child->name));
                VM_RETURN_IF_FAILED(out.literal(">\r\n"));
            }
        }
    }
    return S_OK;
}

} // namespace

// The stream is checked before the length, so a null stream fails even for zero bytes, while zero
// bytes on a valid stream succeed without a Write.
HRESULT writeAllBytes(IStream* stream, const void* bytes, std::uint64_t n)
{
    if (!stream)
        return E_INVALIDARG;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (n > 0) {
        const std::uint32_t piece = static_cast<std::uint32_t>(n < kWriteChunk ? n : kWriteChunk);
        std::uint32_t written = 0;
        const HRESULT hr = stream->Write(p, piece, &written);
        if (FAILED(hr))
            return hr;
        // A short write is not continued, even if the stream reported success. Because written
        // starts at 0, a stream that does not set it counts as short too.
        if (written != piece)
            return E_UNEXPECTED;
        p += piece;
        n -= piece;
    }
    return S_OK;
}

HRESULT XmlDocument::resetXmlDocumentRoot()
{
    resetXmlNodes();
    XmlNode* root = nullptr;
    VM_RETURN_IF_FAILED(addXmlNode(&root));
    // Assigned after the node was made, so a failed allocation does not store a null root here.
    // The root is just a holder: writing a document starts with its children.
    root_ = root;
    return S_OK;
}

HRESULT XmlDocument::writeXmlDocument(IStream* stream, XmlNode* node, std::uint32_t level, bool attributeMode,
                                      bool* closed) const
{
    bool ignored = false;
    // Lets the code below write the flag without asking whether the caller wants it. It is cleared
    // before the checks, so it is defined on the early returns too.
    bool* closedFlag = closed ? closed : &ignored;
    *closedFlag = false;
    if (!stream)
        return E_INVALIDARG;
    if (!node)
        return S_FALSE;
    Output out(stream);
    VM_RETURN_IF_FAILED(writeChildren(out, node, level, attributeMode, closedFlag, attributeLineWidth_));
    // Sends what is still below the flush level; without it a small document would not reach the
    // stream at all.
    VM_RETURN_IF_FAILED(out.flush());
    return out.wroteAnything() ? S_OK : S_FALSE;
}

} // namespace vm
