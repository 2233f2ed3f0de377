// The reader over an embedded XMP packet. Writers put each namespace in an
// rdf:Description of its own, so a top-level query looks through all of
// them, attributes and elements alike; nested readers look below one node.
#include "applications/core/base/memory.h"
#include "applications/core/base/object_model.h"
#include "applications/core/properties/property_value.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/xml/xml_reader.h"
#include "applications/imaging/codecs/codec_support.h"
#include "applications/imaging/codecs/metadata/metadata_query_reader.h"
#include "applications/imaging/codecs/metadata/query_path.h"
#include "applications/imaging/codecs/wic_types.h"

#include <cstring>
#include <new>

namespace vm::imaging {
namespace {

constexpr std::uint32_t kLocationCapacity = 256;

// The step is compared by its length because it points into a longer query: the characters after
// it may be "/rest" rather than a terminator. The match is exact, including case and namespace
// prefix, and a name without text matches nothing, not even an empty step.
bool nameEquals(const StringHolder& name, const char16_t* step, std::size_t length)
{
    const char16_t* chars = stringText(name);
    if (!chars || stringLength(name) != length)
        return false;
    return length == 0 || std::memcmp(chars, step, length * sizeof(char16_t)) == 0;
}

// A structure (an element with attributes or elements) gives a child
// reader; attributes and elements that hold text give their text.
bool isStructure(const XmlNode* node) { return node->kind == XmlNodeKind::Element && node->children; }

// One class plays two roles, told apart by node_. When it is null, this is the top reader, which
// owns document_ and searches from rdf_. When it is set, this is a child reader that borrows a
// node of the top reader's tree, so document_ and rdf_ stay null and the destructor's delete does
// nothing.
class XmpPacketReader final : public LocatedQueryReader<XmpPacketReader, kLocationCapacity> {
public:
    ~XmpPacketReader() override { delete document_; }

    // The top reader over a whole packet.
    HRESULT init(const std::uint8_t* data, std::size_t size)
    {
        document_ = new (std::nothrow) XmlReader();
        if (!document_)
            return E_OUTOFMEMORY;
        // The stream ends with this call, so later queries must work from the parsed nodes alone.
        ReadOnlyMemoryStream stream;
        initReadOnlyMemoryStream(stream);
        setReadOnlyMemoryStreamBuffer(stream, data, size);
        const HRESULT hr = document_->parseXmlStream(&stream);
        if (FAILED(hr))
            return hr;
        // The packet wrapper x:xmpmeta is optional.
        rdf_ = document_->findXmlChild(u"x:xmpmeta/rdf:RDF");
        if (!rdf_)
            rdf_ = document_->findXmlChild(u"x:xapmeta/rdf:RDF");
        if (!rdf_)
            rdf_ = document_->findXmlChild(u"rdf:RDF");
        // Well-formed XML without rdf:RDF is refused here, which is why find can follow rdf_ in a
        // top reader without a null check.
        if (!rdf_)
            return WINCODEC_ERR_BADMETADATAHEADER;
        setTopLocation();
        return S_OK;
    }

    // A child reader below `node` of the parent's document.
    HRESULT init(XmpPacketReader* parent, XmlNode* node, const char16_t* step, std::size_t length)
    {
        // The node belongs to the document of the topmost reader. Retaining the parent links
        // grandchild to child to top, so the tree outlives a caller's release of the outer
        // readers.
        parent_.retain(parent);
        node_ = node;
        setChildLocation(*parent, step, length);
        return S_OK;
    }

    const GUID& containerFormat() const { return node_ ? GUID_MetadataFormatXmpStruct : GUID_MetadataFormatXmp; }

    // The value of "/step/rest" below this reader.
    HRESULT answerPath(const char16_t* step, std::size_t length, PROPVARIANT* value)
    {
        // step points into the whole query. step[length] is 0 on the last step and otherwise
        // starts the remaining path: for "a/b" with length 1, step + length is "/b".
        XmlNode* found = find(step, length);
        if (!found)
            return WINCODEC_ERR_PROPERTYNOTFOUND;
        if (isStructure(found)) {
            Holder<IWICMetadataQueryReader> child;
            VM_RETURN_IF_FAILED(
                (createObject<IWICMetadataQueryReader, XmpPacketReader>(child.put(), this, found, step, length)));
            if (!step[length]) {
                value->vt = VT_UNKNOWN;
                // detach passes the holder's reference to the caller through the variant, so
                // leaving this scope does not release the child.
                value->punkVal = child.detach();
                return S_OK;
            }
            return child->GetMetadataByName(step + length, value);
        }
        // Text has nothing below it, so a path that continues past it is not found rather than
        // answered with the text.
        if (step[length])
            return WINCODEC_ERR_PROPERTYNOTFOUND;
        return textValue(found, value);
    }

private:
    XmlNode* find(const char16_t* step, std::size_t length) const
    {
        if (node_)
            return findBelow(node_, step, length);
        for (XmlNode* description = rdf_->children; description; description = description->next) {
            // Attributes of rdf:RDF share the list with its elements and are skipped before any
            // name is compared.
            if (description->kind == XmlNodeKind::Attribute || !stringEquals(description->name, u"rdf:Description"))
                continue;
            // The first description that holds the name wins; a duplicate in a later one is not
            // reached.
            if (XmlNode* found = findBelow(description, step, length))
                return found;
        }
        return nullptr;
    }

    static XmlNode* findBelow(XmlNode* node, const char16_t* step, std::size_t length)
    {
        for (XmlNode* child = node->children; child; child = child->next) {
            if (nameEquals(child->name, step, length))
                return child;
        }
        return nullptr;
    }

    // An element must reach this point only after isStructure has refused it, since its children
    // would be ignored here.
    static HRESULT textValue(const XmlNode* node, PROPVARIANT* value)
    {
        // An element without text or children answers the empty text.
        StringHolder text;
        const char16_t* chars = u"";
        std::uint64_t length = 0;
        if (node->kind != XmlNodeKind::Element) {
            text = variantToString(node->value);
            // chars points into text, which is why text is declared outside this block and lives
            // until the copy below.
            chars = stringText(text);
            if (!chars)
                return E_FAIL;
            length = stringLength(text);
        }
        char16_t* copy = static_cast<char16_t*>(allocateBlock(saturatingBytes(length + 1, sizeof(char16_t))));
        if (!copy)
            return E_OUTOFMEMORY;
        if (length)
            std::memcpy(copy, chars, std::size_t(length) * sizeof(char16_t));
        copy[length] = 0;
        // The variant is filled in last, so the failure returns above leave it as the caller
        // passed it.
        value->vt = VT_LPWSTR;
        value->pwszVal = copy;
        return S_OK;
    }

    Holder<IWICMetadataQueryReader> parent_;
    XmlReader* document_ = nullptr;
    XmlNode* rdf_ = nullptr;
    XmlNode* node_ = nullptr;
};

} // namespace

HRESULT createXmpPacketReader(const std::uint8_t* data, std::size_t size, IWICMetadataQueryReader** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!data && size)
        return E_INVALIDARG;
    return createObject<IWICMetadataQueryReader, XmpPacketReader>(out, data, size);
}

} // namespace vm::imaging
