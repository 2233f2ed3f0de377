/*
 * Answers path queries over a parsed XML tree. A reader built from a stream parses it and owns the
 * document; a reader built from a node borrows that node and holds a reference to the reader it
 * came from. A query that lands on an element with children makes a reader of the second kind, so
 * a chain of nested readers keeps the first one, and with it the tree, alive.
 */
#include "applications/imaging/input/xmp_query_reader.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/properties/property_value.h"
#include "applications/core/xml/xml_reader.h"

#include <cstring>
#include <new>

namespace vm {
namespace {

class XmpQueryReader final : public ComObject<XmpQueryReader, IXmpQueryReader, IWICMetadataQueryReader> {
public:
    ~XmpQueryReader() override { delete document_; }

    HRESULT init(IStream* stream)
    {
        document_ = new (std::nothrow) XmlReader();
        if (!document_)
            return E_OUTOFMEMORY;
        const HRESULT hr = document_->parseXmlStream(stream);
        // A failed parse leaves document_ set; the destructor frees it.
        if (FAILED(hr))
            return hr;
        root_ = document_->findXmlChild(u"x:xmpmeta\\rdf:RDF\\rdf:Description");
        if (!root_)
            root_ = document_->root();
        return root_ ? S_OK : E_FAIL;
    }

    // A reader for `node`, which lives in the document of `owner`; the
    // owner is kept alive for as long as this reader is.
    HRESULT init(IUnknown* owner, XmlNode* node, const char16_t* location)
    {
        owner_ = Holder<IUnknown>(owner);
        root_ = node;
        return setString(location_, location);
    }

    HRESULT GetContainerFormat(GUID* format) override
    {
        if (!format)
            return E_INVALIDARG;
        *format = GUID_XmpQueryReaderFormat;
        return S_OK;
    }

    HRESULT GetLocation(std::uint32_t capacity, char16_t* buffer, std::uint32_t* actual) override
    {
        const char16_t* chars = u"";
        std::uint64_t length = 0;
        if (location_) {
            std::uint64_t count = 0;
            if (SUCCEEDED(location_->GetBuffer(&chars, &count)) && chars)
                length = location_->GetLength();
            else
                chars = u"";
        }
        if (!buffer) {
            if (!actual)
                return E_INVALIDARG;
            *actual = static_cast<std::uint32_t>(length);
            return S_OK;
        }
        // The length leaves out the terminator, so a location of 5 characters needs a capacity of
        // 6. The sum is done in 64 bits and cannot wrap.
        if (std::uint64_t(capacity) < length + 1)
            return E_FAIL;
        if (length)
            std::memcpy(buffer, chars, std::size_t(length) * sizeof(char16_t));
        buffer[length] = 0;
        return S_OK;
    }

    HRESULT GetMetadataByName(const char16_t* name, PROPVARIANT* value) override
    {
        if (!name || !value)
            return E_INVALIDARG;
        // Done before the first E_FAIL, so later failures leave the caller an empty value.
        PropVariantInit(value);
        if (name[0] != u'/')
            return E_FAIL;
        XmlNode* node = XmlReader::findXmlChild(name + 1, root_);
        // The name[1] test turns down a bare "/", whatever the lookup gives for an empty path.
        if (!node || !name[1])
            return E_FAIL;
        if (node->children) {
            IWICMetadataQueryReader* nested = nullptr;
            // Both base interfaces derive from IUnknown, so the cast picks one and avoids an
            // ambiguous conversion. The new location is this query alone, not joined to this
            // reader's own location.
            VM_RETURN_IF_FAILED(createXmpNodeReader(&nested, name + 1, node, static_cast<IXmpQueryReader*>(this)));
            value->vt = VT_UNKNOWN;
            value->punkVal = nested;
            return S_OK;
        }
        const char16_t* text = variantText(node->value);
        if (!text)
            return E_FAIL;
        std::size_t length = 0;
        while (text[length])
            ++length;
        char16_t* copy = static_cast<char16_t*>(allocateBlock(saturatingBytes(length + 1, sizeof(char16_t))));
        if (!copy)
            return E_OUTOFMEMORY;
        // Length + 1 takes the terminator along; the copy does not depend on the document's
        // lifetime.
        std::memcpy(copy, text, (length + 1) * sizeof(char16_t));
        value->vt = VT_LPWSTR;
        value->pwszVal = copy;
        return S_OK;
    }

    HRESULT GetEnumerator(IEnumString** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }

private:
    Holder<IUnknown> owner_;
    // Set in a reader built from a stream; null in a nested one, whose tree belongs to owner_.
    XmlReader* document_ = nullptr;
    // Points into the tree and is not freed here.
    XmlNode* root_ = nullptr;
    StringHolder location_;
};

} // namespace

HRESULT createXmpNodeReader(IWICMetadataQueryReader** out, const char16_t* location, XmlNode* node, IUnknown* owner)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!node || !node->children)
        return E_INVALIDARG;
    return createObject<IWICMetadataQueryReader, XmpQueryReader>(out, owner, node, location ? location : u"");
}

HRESULT createXmpQueryReader(IWICMetadataQueryReader** out, IStream* stream)
{
    // Adopted before the checks, so the early returns release the stream too.
    Holder<IStream> owned = Holder<IStream>::adopt(stream);
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stream)
        return E_INVALIDARG;
    return createObject<IWICMetadataQueryReader, XmpQueryReader>(out, stream);
}

} // namespace vm
