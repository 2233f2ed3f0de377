// XmpQueryReader: an XMP sidecar file behind the platform's metadata query
// reader, so that sidecars and embedded packets are read by the same code
// with the same paths ("/xov:DistortionModel") and value types.
//
// Queries start with "/" and name a path of elements (or attributes) below
// the reader's node, separated by "/" or "\"; the first child of each name
// is taken. A node with children gives a nested reader (VT_UNKNOWN) whose
// location is the query without its "/"; a node without children gives its
// text (VT_LPWSTR). Everything that is not found gives E_FAIL.
#pragma once

#include "applications/imaging/codecs/metadata/metadata_query_reader.h"
#include "platform/stream.h"
#include "platform/unknown.h"

namespace vm {

struct IXmpQueryReader : IUnknown {
    static constexpr IID IID_ = makeGuid("49D1CB29-2C75-48D0-958A-4AB02A287D04");
};

inline constexpr GUID GUID_XmpQueryReaderFormat = makeGuid("E5E3675E-1C28-4021-A1C9-190BAB75E4BE");

// Parses the whole stream and hands out a reader rooted at
// x:xmpmeta\rdf:RDF\rdf:Description, or at the document root when the file
// has no such element, with an empty location. Takes over the caller's
// reference to `stream` and releases it in every case. The parse failure,
// E_OUTOFMEMORY, E_POINTER for a null out, E_INVALIDARG for a null stream.
HRESULT createXmpQueryReader(IWICMetadataQueryReader** out, IStream* stream);

struct XmlNode;

// A reader rooted at `node`, which must have children, answering
// GetLocation with `location`. `owner` (kept for the reader's life; may be
// null when the caller keeps the document alive itself) owns the document
// the node lives in. E_INVALIDARG for a null node or one without children,
// E_POINTER for a null out, E_OUTOFMEMORY.
HRESULT createXmpNodeReader(IWICMetadataQueryReader** out, const char16_t* location, XmlNode* node,
                            IUnknown* owner);

} // namespace vm
