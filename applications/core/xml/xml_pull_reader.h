// XmlPullReader: reads an XML document from a stream one item at a time
// without building a tree. `Next` reports the next item of the current
// element; a reported child element is either entered with `Enter` or
// skipped whole by the following `Next`; `Leave` finishes the current
// element. Text and attribute values come back decoded (UTF-8, the five
// predefined entities, decimal and hexadecimal references); CDATA sections,
// declarations and the XML declaration come back as written.
//
// Names may hold letters, digits, ".", ":", "_" and "-"; attribute values
// may be in double or single quotes. It is not a validating parser.
#pragma once

#include "applications/core/base/object_model.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

enum XmlPullItemKind : std::uint32_t {
    ItemStart = 0,          // name: the child element; not yet entered
    ItemNameValue = 1,      // attribute, or a child holding only text
    ItemText = 2,           // value: text content of the current element
    ItemEnd = 3,            // the current element ends; Leave must follow
    ItemCData = 4,          // value: the section's content
    ItemDeclaration = 5,    // value: the text between "<!" and ">"
    ItemXmlDeclaration = 6, // value: the text after "<?xml" up to "?>"
};

struct IXmlPullReader : IUnknown {
    static constexpr IID IID_ = makeGuid("18C67526-F6E0-44A8-891C-EE254731F298");

    // Whether the stream's data has all been read.
    virtual std::uint8_t IsAtEnd() = 0;
    // Name and value point into the reader and stay valid until its next
    // call; either is null where the item has none. May return S_FALSE
    // (the last byte was read); only failures are errors.
    virtual HRESULT Next(std::uint32_t* kind, const char** name, const char16_t** value) = 0;
    // Makes the child just reported the current element.
    virtual HRESULT Enter() = 0;
    // Finishes the current element (reads to its end unless that has been
    // reported).
    virtual HRESULT Leave() = 0;
    // The open elements, each preceded by "/": "" at the document level.
    virtual const char* GetPath() = 0;
};

// A reader over the stream, holding one reference to it; the first block is
// read at once and a read failure fails the creation.
HRESULT createXmlPullReader(IXmlPullReader** out, IStream* stream);

// Enters the current child and moves to its first child element named
// `name` (with `ignorePrefix`, the item's prefix up to its first ":" is not
// compared), reported and not entered. E_FAIL when the element ends first.
HRESULT findChildElement(IXmlPullReader* reader, const char* name, bool ignorePrefix);

// Enters the child just reported, hands each of its items up to its end to
// `handle(kind, name, value)` and leaves it. A failing handle or read ends
// the walk with that failure.
template <class Handle>
HRESULT forEachChildItem(IXmlPullReader* reader, Handle&& handle)
{
    VM_RETURN_IF_FAILED(reader->Enter());
    for (;;) {
        std::uint32_t kind = 0;
        const char* name = nullptr;
        const char16_t* value = nullptr;
        VM_RETURN_IF_FAILED(reader->Next(&kind, &name, &value));
        if (kind == ItemEnd)
            break;
        VM_RETURN_IF_FAILED(handle(kind, name, value));
    }
    return reader->Leave();
}

} // namespace vm
