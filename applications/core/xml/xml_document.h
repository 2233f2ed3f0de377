// XmlDocument: an XML node tree that callers build (mostly through keyed
// blocks) or parse, and then write to a stream in one pass.
//
// Output is UTF-8 with "&", "<", ">" and the double quote escaped and
// control characters as character references, so any value reads back as
// it was. Lines end with "\r\n" and indent by two spaces per level. A field
// with no children whose value is not text or is a text shorter than 50
// characters is written as an attribute; attribute lines wrap once they are
// longer than the attribute line width. Stored files rely on this layout.
#pragma once

#include "applications/core/xml/xml_reader.h"

namespace vm {

class XmlDocument : public XmlReader {
public:
    static constexpr std::uint64_t kAttributeLineWidth = 64;
    static constexpr std::uint64_t kAttributeTextLimit = 50;

    // Forgets every node and makes a new root.
    HRESULT resetXmlDocumentRoot();
    // A fresh unlinked node (empty name, integer 0, kind Element).
    HRESULT addXmlNode(XmlNode** out) { return newXmlNode(out); }

    // Writes the children of `node` at `level`; with `attributeMode` the
    // caller has written "<" and the node's name, and short childless
    // children go into that start tag. `closed` (may be null) tells whether
    // the start tag was closed here ("/>", "?>" or a declaration's ">").
    // A stream failure is returned unchanged, a short write gives
    // E_UNEXPECTED. S_FALSE when nothing was written.
    HRESULT writeXmlDocument(IStream* stream, XmlNode* node, std::uint32_t level, bool attributeMode,
                             bool* closed) const;
    // The whole document from the root.
    HRESULT writeXmlDocument(IStream* stream) const { return writeXmlDocument(stream, root_, 0, false, nullptr); }

private:
    std::uint64_t attributeLineWidth_ = kAttributeLineWidth;
};

// Writes `bytes` fully: a failing write's code, E_UNEXPECTED for a short
// one. Large blocks go in pieces of at most 1023 bytes.
HRESULT writeAllBytes(IStream* stream, const void* bytes, std::uint64_t n);

} // namespace vm
