// XmlReader: parses a whole stream into a tree of XmlNode objects, keeping
// only elements and attributes whose names pass an optional filter, and
// offers look-ups by path and pruning. It reads XMP packets and sidecars,
// GPS tracks, control-point lists and other small documents; XmlDocument
// (xml_document.h) is a reader whose nodes can also be written.
//
// Values are decoded (the predefined entities, character references and
// well-formed UTF-8); bytes that are not UTF-8 become the character of the
// same value, so older Latin-1 files still load, and an "&" that starts no
// reference is kept as written. Names are taken byte for byte. CDATA
// sections are not recognised; the XML declaration is an ordinary
// processing instruction. Nesting deeper than kMaxXmlDepth is refused.
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/core/containers/chunked_array.h"
#include "applications/core/containers/hash_table.h"
#include "applications/core/properties/property_value.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

enum class XmlNodeKind : std::uint32_t {
    Element = 0,
    Document = 1,              // root of a parsed document; no name
    Attribute = 2,             // attribute of its parent element
    TextElement = 3,           // element whose text was read (the text is its value)
    Declaration = 4,           // "<!" markup that is not a comment
    ProcessingInstruction = 5, // "<?" ... "?>"; pseudo-attributes are children
    // 6 is kept for comments, which are never stored.
};

struct XmlNode {
    // As written after "<": a processing instruction keeps its "?", a
    // declaration its "!".
    StringHolder name;
    PropertyValue value;
    XmlNodeKind kind = XmlNodeKind::Element;
    XmlNode* next = nullptr;
    // Attributes first, in document order, then child elements.
    XmlNode* children = nullptr;
};

// Appends `child` as the last child of `parent`.
void appendXmlChild(XmlNode* parent, XmlNode* child);

// A name of a filter list: a span of the caller's list text, or a node's
// name, compared character by character.
struct XmlNameSpan {
    const char* narrow = nullptr;
    const char16_t* wide = nullptr;
    std::uint64_t length = 0;

    std::uint32_t unit(std::uint64_t i) const
    {
        return narrow ? static_cast<unsigned char>(narrow[i]) : static_cast<std::uint32_t>(wide[i]);
    }
};

struct XmlNameSpanKey {
    using Key = XmlNameSpan;
    using Lookup = const XmlNameSpan&;
    static std::uint32_t hash(Lookup span);
    static std::uint32_t storedHash(const Key& key) { return hash(key); }
    static bool equals(const Key& stored, Lookup span);
};

class XmlReader {
public:
    static constexpr std::uint64_t kPoolPage = 32;

    XmlReader() = default;
    XmlReader(const XmlReader&) = delete;
    XmlReader& operator=(const XmlReader&) = delete;
    virtual ~XmlReader() = default;

    // Forgets every node (their pages are kept for the next ones).
    virtual void resetXmlNodes();
    // A fresh node from the pool: empty name, integer 0, kind Element,
    // unlinked. E_OUTOFMEMORY with a null node when the pool cannot grow.
    virtual HRESULT newXmlNode(XmlNode** out);

    // Empties the name set and adds every comma-separated name of `list`
    // (which must stay valid while it is used); with `filtering` set the
    // list becomes the active filter, and a null list turns filtering off.
    HRESULT setXmlElementFilter(const char* list, bool filtering);
    // The same for the value set of removeElementsByAttributeValue.
    HRESULT setXmlValueFilter(const char* list);

    // Builds the tree; S_FALSE when the data ended after the last element
    // (the normal case), else a failure. Each parse forgets the former tree.
    HRESULT parseXmlStream(IStream* stream);

    XmlNode* root() const { return root_; }

    // The first child, level by level, whose name equals each part of a
    // path separated by "/" or "\\"; no backtracking to later siblings of the
    // same name. A path ending with a separator finds nothing; so does a
    // null node.
    static XmlNode* findXmlChild(const char16_t* path, XmlNode* node);
    static XmlNode* findXmlChild(const char* path, XmlNode* node);
    XmlNode* findXmlChild(const char* path) const { return findXmlChild(path, root_); }
    XmlNode* findXmlChild(const char16_t* path) const { return findXmlChild(path, root_); }

    // Removes, below `node`, every child whose name passes the filter, with
    // its subtree; elements left without children go too.
    void removeNodesByFilter(XmlNode* node);
    // Removes every element carrying an attribute whose name passes the
    // filter and whose text value is in the value set.
    void removeElementsByAttributeValue(XmlNode* node);
    // Removes the program's own camera-prior fields ("xov:" names); the
    // filter stays set to them.
    HRESULT removeCameraPriorNodes();
    // Removes every element whose attribute "model" holds one of the
    // comma-separated values.
    HRESULT removeElementsWithModelAttribute(const char* values);

    // Filtering off, the name in the set, or its prefix up to and including
    // the first ":" in the set.
    bool passesNameFilter(const char* name) const;
    bool passesNameFilter(const StringHolder& name) const;

protected:
    XmlNode* root_ = nullptr;

private:
    bool passes(const XmlNameSpan& name) const;
    HRESULT readChildren(class XmlTokenizer& tokenizer, XmlNode* node, std::uint32_t depth, char* scratch);

    const char* filter_ = nullptr;
    HashTable<XmlNameSpanKey> names_;
    HashTable<XmlNameSpanKey> values_;
    ChunkedArray<XmlNode, kPoolPage> pool_;
};

} // namespace vm
