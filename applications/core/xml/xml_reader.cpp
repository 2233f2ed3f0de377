/*
 * Turns the tokenizer's output into a linked tree of XmlNode objects and prunes such trees
 * afterwards. parseXmlStream forgets the former nodes, makes the Document root and calls
 * readChildren, which calls itself for the content of each element it keeps. One name set serves
 * two purposes: while reading, names that pass are kept; in the removal methods, names that pass
 * are what gets removed or examined. Nodes belong to the pool, so removing one only unlinks it,
 * and a node pointer must not be used after the next reset or parse. The name and value sets hold
 * spans into the caller's list text and not copies of it.
 */
#include "applications/core/xml/xml_reader.h"

#include "applications/core/base/memory.h"
#include "applications/core/text/xml_text_codec.h"
#include "applications/core/xml/xml_tokenizer.h"
#include "platform/wide_text.h"

#include <cstring>

namespace vm {

namespace {

// readChildren divides this block into 2048 bytes for the element name, 2048 for the attribute
// name and the remaining 59904 for one attribute value.
constexpr std::uint64_t kScratchBytes = 64000;
constexpr std::uint64_t kNameBytes = 2048;

// Owns the scratch memory for one parse and gives it back on every return path. `bytes` is null
// when the allocation failed, so it must be tested before use. Copying is disabled because two
// owners would free the same block.
struct ScratchBlock {
    explicit ScratchBlock(std::uint64_t n) : bytes(static_cast<char*>(allocateBlock(n))) {}
    ~ScratchBlock() { freeBlock(bytes); }
    ScratchBlock(const ScratchBlock&) = delete;
    ScratchBlock& operator=(const ScratchBlock&) = delete;
    char* bytes;
};

// Relinks, in order, the children of `node` that `keep(child)` accepts;
// the others leave the tree (their slots stay with the node pool).
template <class Keep>
void keepChildren(XmlNode* node, Keep&& keep)
{
    XmlNode* child = node->children;
    node->children = nullptr;
    XmlNode* last = nullptr;
    while (child) {
        // The link is saved before it is cleared. Clearing it ends the list correctly when this
        // child turns out to be the last one kept, and leaves no link from a dropped child back
        // into the tree.
        XmlNode* following = child->next;
        child->next = nullptr;
        if (keep(child)) {
            if (last)
                last->next = child;
            else
                node->children = child;
            last = child;
        }
        child = following;
    }
}

// The span borrows the holder's text, so it is valid only while the holder is unchanged. A holder
// without text gives the empty name, and stringLength is not called for it.
XmlNameSpan spanOf(const StringHolder& name)
{
    XmlNameSpan span;
    span.wide = stringText(name);
    span.length = span.wide ? stringLength(name) : 0;
    if (!span.wide)
        span.wide = u"";
    return span;
}

XmlNameSpan spanOf(const char* name, std::uint64_t length)
{
    XmlNameSpan span;
    span.narrow = name;
    span.length = length;
    return span;
}

// Fills a set with the comma-separated names of the list.
HRESULT fillNameSet(HashTable<XmlNameSpanKey>& set, const char* list)
{
    set.clear();
    if (!list)
        return S_OK;
    const char* start = list;
    // The terminating zero is handled like a comma, so the last name needs no code of its own:
    // "gpx,xov:" gives spans of 3 and 4 characters. Nothing is trimmed, so a space after a comma
    // becomes part of the name, and an empty list adds one empty name.
    for (const char* p = list;; ++p) {
        if (*p == ',' || *p == 0) {
            VM_RETURN_IF_FAILED(set.insert(spanOf(start, static_cast<std::uint64_t>(p - start))));
            if (*p == 0)
                return S_OK;
            start = p + 1;
        }
    }
}

template <class Char>
bool isSeparator(Char c)
{
    return c == '/' || c == '\\';
}

// Walks down one level per matched part. With "gpx/trk", a child named "gpx" matches 3 characters
// and is followed by a separator, so `part` moves on by 4 to "trk" and the search goes on among
// that child's children. The node kind is not looked at, so the last part can also name an
// attribute.
template <class Char>
XmlNode* findChild(const Char* path, XmlNode* node)
{
    if (!node || !path)
        return nullptr;
    XmlNode* child = node->children;
    const Char* part = path;
    while (child) {
        const char16_t* name = stringText(child->name);
        const std::uint64_t length = name ? stringLength(child->name) : 0;
        bool same = true;
        // Stops at the first difference, which includes the end of the path, so a path shorter
        // than the name is not read past its terminator.
        for (std::uint64_t i = 0; i < length && same; ++i)
            same = static_cast<std::uint32_t>(part[i]) == static_cast<std::uint32_t>(name[i]) && part[i] != 0;
        if (same && (part[length] == 0 || isSeparator(part[length]))) {
            if (part[length] == 0)
                return child;
            part += length + 1;
            if (*part == 0)
                return nullptr; // a path ending with a separator
            child = child->children;
            continue;
        }
        child = child->next;
    }
    return nullptr;
}

bool hasKind(const XmlNode* node, XmlNodeKind kind) { return node->kind == kind; }

// Names are UTF-8 like the values, but no reference is decoded in them.
HRESULT setName(StringHolder& holder, const char* name)
{
    return setStringFromXmlBytes(holder, reinterpret_cast<const std::uint8_t*>(name), std::strlen(name),
                                 XmlReferenceMode::Raw);
}

} // namespace

// Reads through unit(), so an ASCII name gives the same sum whether it comes from a narrow list or
// from a node's wide name. "ab" gives 97 + (98 << 3) = 881.
std::uint32_t XmlNameSpanKey::hash(Lookup span)
{
    // The keyed containers' name hash, over a span instead of a
    // zero-terminated text.
    std::uint32_t sum = 0;
    std::uint32_t shift = 0;
    for (std::uint64_t i = 0; i < span.length; ++i) {
        sum += span.unit(i) << (shift % 32);
        // The shift runs 0, 3, ... 18, then 1, 4, ... 19, then 2, 5, ... 20, then 3 again, so it
        // stays below 32.
        shift = shift < 18 ? shift + 3 : shift - 17;
    }
    return sum;
}

bool XmlNameSpanKey::equals(const Key& stored, Lookup span)
{
    if (stored.length != span.length)
        return false;
    // Compared unit by unit because one span may be narrow and the other wide, which rules out a
    // comparison of raw memory.
    for (std::uint64_t i = 0; i < span.length; ++i)
        if (stored.unit(i) != span.unit(i))
            return false;
    return true;
}

void appendXmlChild(XmlNode* parent, XmlNode* child)
{
    // Following the address of the link makes an empty list and a filled one the same case. The
    // whole list is walked on each call, and `child` must bring a null `next`, or its followers
    // are appended with it.
    XmlNode** slot = &parent->children;
    while (*slot)
        slot = &(*slot)->next;
    *slot = child;
}

void XmlReader::resetXmlNodes()
{
    // The slots are handed out again by newXmlNode, so root_ is cleared with them and cannot lead
    // to nodes that are being reused.
    pool_.rewind();
    root_ = nullptr;
}

HRESULT XmlReader::newXmlNode(XmlNode** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    XmlNode* node = nullptr;
    VM_RETURN_IF_FAILED(pool_.takeNextSlot(&node));
    // A reused slot still holds its former name and value.
    node->name.reset();
    node->value = PropertyValue{};
    node->value.setInt32(0);
    // The links need resetting as much as the value does: a reused slot still points at nodes of
    // the former tree.
    node->kind = XmlNodeKind::Element;
    node->next = nullptr;
    node->children = nullptr;
    *out = node;
    return S_OK;
}

HRESULT XmlReader::setXmlElementFilter(const char* list, bool filtering)
{
    VM_RETURN_IF_FAILED(fillNameSet(names_, list));
    // Without `filtering` only the set changes and filter_ keeps its former state. The pointer
    // itself serves just as the on/off mark that passes() tests; the names are looked up in the
    // set.
    if (filtering)
        filter_ = list;
    return S_OK;
}

HRESULT XmlReader::setXmlValueFilter(const char* list) { return fillNameSet(values_, list); }

bool XmlReader::passes(const XmlNameSpan& name) const
{
    if (!filter_)
        return true;
    if (names_.contains(name))
        return true;
    // Only the first ":" counts. For "xov:a" the prefix looked up is "xov:" with 4 characters, so
    // a list entry "xov:" covers all names with that prefix, while an entry "xov" matches only
    // that exact name.
    for (std::uint64_t i = 0; i < name.length; ++i) {
        if (name.unit(i) == ':') {
            XmlNameSpan prefix = name;
            prefix.length = i + 1;
            return names_.contains(prefix);
        }
    }
    return false;
}

bool XmlReader::passesNameFilter(const char* name) const
{
    return passes(spanOf(name ? name : "", name ? std::strlen(name) : 0));
}

bool XmlReader::passesNameFilter(const StringHolder& name) const { return passes(spanOf(name)); }

XmlNode* XmlReader::findXmlChild(const char16_t* path, XmlNode* node) { return findChild(path, node); }
XmlNode* XmlReader::findXmlChild(const char* path, XmlNode* node) { return findChild(path, node); }

HRESULT XmlReader::parseXmlStream(IStream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    // A null stream is refused before this point and leaves the former tree in place; from here on
    // it is gone.
    resetXmlNodes();
    XmlNode* root = nullptr;
    VM_RETURN_IF_FAILED(newXmlNode(&root));
    root->kind = XmlNodeKind::Document;
    // Set before reading starts, so after a failure root() still gives the part of the tree that
    // was built.
    root_ = root;
    ScratchBlock scratch(kScratchBytes);
    if (!scratch.bytes)
        return E_OUTOFMEMORY;
    XmlTokenizer tokenizer;
    VM_RETURN_IF_FAILED(tokenizer.attach(stream));
    return readChildren(tokenizer, root, 0, scratch.bytes);
}

namespace {

// Text inside an element: the element becomes a text element holding it.
// The tokenizer's answer is passed on (S_FALSE at the end of the input).
HRESULT readElementText(XmlTokenizer& tokenizer, XmlNode* node)
{
    StringHolder text;
    const HRESULT hr = tokenizer.readXmlTextUntil('<', '<', text);
    if (FAILED(hr))
        return hr;
    node->kind = XmlNodeKind::TextElement;
    // Runs for each stretch of text in the element, so with text on both sides of a child element
    // the later stretch is the value that remains.
    VM_RETURN_IF_FAILED(node->value.setTextObject(text.get()));
    return hr;
}

// An end tag: S_OK when it closes `node`, E_UNEXPECTED otherwise. Only the
// open element may be closed here: a stray end tag means the nesting is
// broken, and guessing would build a tree nobody wrote.
HRESULT closeElement(const XmlNode* node, const char* name)
{
    if (node->kind == XmlNodeKind::Document)
        return E_UNEXPECTED;
    StringHolder closing;
    // `name` starts with "/", which is stepped over. Both names go through setName, so they are
    // decoded alike before they are compared.
    VM_RETURN_IF_FAILED(setName(closing, name + 1));
    return holdersEqual(node->name, closing) ? S_OK : E_UNEXPECTED;
}

// An element the name filter leaves out, skipped with its content; S_OK
// when the reading goes on.
HRESULT skipFilteredElement(XmlTokenizer& tokenizer, const char* name, bool hasAttributes, bool empty,
                            std::uint32_t depth)
{
    // The rest of the start tag has to be consumed first: only its end shows whether the element
    // is empty, and an empty one has no content or end tag to skip.
    if (hasAttributes)
        VM_RETURN_IF_FAILED(tokenizer.skipXmlStartTag(name, true, &empty));
    if (!empty)
        return tokenizer.skipXmlElement(name, depth + 1);
    return S_OK;
}

// A declaration ("<!NAME ...>"): its text up to the closing '>' as the
// node's value, empty when it has none.
HRESULT readDeclaration(XmlTokenizer& tokenizer, XmlNode* child, bool hasAttributes)
{
    child->kind = XmlNodeKind::Declaration;
    StringHolder text;
    if (hasAttributes) {
        HRESULT hr = tokenizer.readXmlTextUntil('>', '>', text);
        // The end of the input, S_FALSE, is normal between elements but not inside a declaration,
        // so it becomes a failure here.
        if (hr != S_OK)
            return FAILED(hr) ? hr : E_FAIL;
        std::uint8_t c = 0;
        hr = tokenizer.readChar(&c);
        if (hr != S_OK)
            return FAILED(hr) ? hr : E_FAIL;
    } else {
        // A new node holds the integer 0; setting an empty text gives every declaration a text
        // value.
        VM_RETURN_IF_FAILED(setString(text, u""));
    }
    return child->value.setTextObject(text.get());
}

// The attributes of a start tag that pass the name filter, as the first
// children of `element` in their order. `attributeName` and `value` are
// the reader's scratch.
HRESULT readAttributes(XmlReader& reader, XmlTokenizer& tokenizer, XmlNode* element, char* attributeName, char* value,
                       std::uint64_t valueSize)
{
    // The first attribute is stored straight into element->children, so the element must not have
    // children yet; readChildren calls this before it reads the content.
    XmlNode* lastAttribute = nullptr;
    for (;;) {
        std::uint64_t length = 0;
        const HRESULT hr = tokenizer.readXmlAttribute(attributeName, kNameBytes, value, valueSize, &length);
        if (FAILED(hr))
            return hr;
        if (hr == S_FALSE)
            return S_OK;
        // Attributes are filtered by their own names. An active filter that lists an element but
        // not its attributes keeps the element without them.
        if (!reader.passesNameFilter(attributeName))
            continue;
        XmlNode* attribute = nullptr;
        VM_RETURN_IF_FAILED(reader.newXmlNode(&attribute));
        attribute->kind = XmlNodeKind::Attribute;
        VM_RETURN_IF_FAILED(setName(attribute->name, attributeName));
        StringHolder held;
        VM_RETURN_IF_FAILED(
            setStringFromXmlBytes(held, reinterpret_cast<const std::uint8_t*>(value), length, XmlReferenceMode::Keep));
        VM_RETURN_IF_FAILED(attribute->value.setTextObject(held.get()));
        if (lastAttribute)
            lastAttribute->next = attribute;
        else
            element->children = attribute;
        lastAttribute = attribute;
    }
}

} // namespace

HRESULT XmlReader::readChildren(XmlTokenizer& tokenizer, XmlNode* node, std::uint32_t depth, char* scratch)
{
    // Each level of nesting is one more call on the stack, so this limit also bounds the stack
    // used by a deeply nested document.
    if (depth >= kMaxXmlDepth)
        return E_INVALIDARG;
    // The scratch block: element name, attribute name, attribute value. No
    // level uses it after its children are read, so all levels share it.
    char* name = scratch;
    char* attributeName = scratch + kNameBytes;
    char* value = scratch + 2 * kNameBytes;
    const std::uint64_t valueSize = kScratchBytes - 2 * kNameBytes;
    // A child element arrives here with its attributes already linked. Starting at the end of that
    // list puts the child elements after them.
    XmlNode* last = node->children;
    while (last && last->next)
        last = last->next;
    auto append = [&](XmlNode* child) {
        if (last)
            last->next = child;
        else
            node->children = child;
        last = child;
    };
    for (;;) {
        bool empty = false;
        bool hasAttributes = false;
        HRESULT hr = tokenizer.readXmlMarkup(name, kNameBytes, &empty, &hasAttributes);
        // E_ABORT is not treated as an error here: it means that text comes next instead of
        // markup, so the text is read and the loop goes on.
        if (hr == E_ABORT) {
            hr = readElementText(tokenizer, node);
            if (hr != S_OK)
                return hr;
            continue;
        }
        if (hr != S_OK)
            return hr;
        if (name[0] == 0)
            return S_OK;
        if (name[0] == '/')
            return closeElement(node, name);
        // Only the first three characters are compared, because the comment's text may follow
        // "!--" without a space and so be part of the name.
        if (std::strncmp(name, "!--", 3) == 0) {
            if (hasAttributes)
                VM_RETURN_IF_FAILED(tokenizer.skipXmlTagEnd(name, &empty));
            continue;
        }
        // Tested before anything is stored, so a rejected element takes its whole subtree with it,
        // even descendants whose own names would pass. Names are tested with their leading mark,
        // so "?xml" has to be listed in that form.
        if (!passesNameFilter(name)) {
            hr = skipFilteredElement(tokenizer, name, hasAttributes, empty, depth);
            if (hr != S_OK)
                return hr;
            continue;
        }
        XmlNode* child = nullptr;
        VM_RETURN_IF_FAILED(newXmlNode(&child));
        VM_RETURN_IF_FAILED(setName(child->name, name));
        append(child);
        if (name[0] == '!') {
            VM_RETURN_IF_FAILED(readDeclaration(tokenizer, child, hasAttributes));
            continue;
        }
        if (name[0] == '?')
            child->kind = XmlNodeKind::ProcessingInstruction;
        if (hasAttributes) {
            VM_RETURN_IF_FAILED(readAttributes(*this, tokenizer, child, attributeName, value, valueSize));
            // Updates `empty`, which is known only once the end of the tag is reached, so this
            // must come before the test below.
            VM_RETURN_IF_FAILED(tokenizer.skipXmlTagEnd(name, &empty));
        }
        if (!empty) {
            hr = readChildren(tokenizer, child, depth + 1, scratch);
            // S_FALSE from a nested level also stops this one, so the end of the input is passed
            // up through all levels to parseXmlStream.
            if (hr != S_OK)
                return hr;
        }
    }
}

void XmlReader::removeNodesByFilter(XmlNode* node)
{
    if (!node)
        return;
    keepChildren(node, [this](XmlNode* child) {
        if (passesNameFilter(child->name))
            return false;
        // Descendants are pruned before the element is judged, so emptiness moves upwards: with
        // "xov:" in the set, an `a` holding only a `b` that holds only `xov:c` disappears
        // completely. Attributes count as children, so an element that still has one stays, as
        // does a text element.
        removeNodesByFilter(child);
        return child->children || !hasKind(child, XmlNodeKind::Element);
    });
}

void XmlReader::removeElementsByAttributeValue(XmlNode* node)
{
    if (!node)
        return;
    // An element is tested before its descendants, since a match drops the whole subtree. One
    // matching attribute is enough, and an attribute whose value is not text is passed over.
    keepChildren(node, [this](XmlNode* child) {
        bool remove = false;
        if (hasKind(child, XmlNodeKind::Element) || hasKind(child, XmlNodeKind::TextElement)) {
            for (XmlNode* a = child->children; a && !remove; a = a->next) {
                if (!hasKind(a, XmlNodeKind::Attribute) || !passesNameFilter(a->name))
                    continue;
                const char16_t* text = variantText(a->value);
                if (!text)
                    continue;
                XmlNameSpan span;
                span.wide = text;
                span.length = textLength(text);
                remove = values_.contains(span);
            }
        }
        if (remove)
            return false;
        removeElementsByAttributeValue(child);
        return child->children || !hasKind(child, XmlNodeKind::Element);
    });
}

HRESULT XmlReader::removeCameraPriorNodes()
{
    // Filtering must be switched on here: without an active filter every name passes, and the
    // removal would empty the tree. The literal outlives the reader, so the set may keep pointing
    // at it.
    VM_RETURN_IF_FAILED(setXmlElementFilter("xov:", true));
    removeNodesByFilter(root_);
    return S_OK;
}

HRESULT XmlReader::removeElementsWithModelAttribute(const char* values)
{
    VM_RETURN_IF_FAILED(setXmlElementFilter("model", true));
    // The set keeps spans into `values` after this returns, so the caller's text must still exist
    // if removeElementsByAttributeValue is called again without a new list.
    VM_RETURN_IF_FAILED(setXmlValueFilter(values));
    removeElementsByAttributeValue(root_);
    return S_OK;
}

} // namespace vm
