/*
 * Turns the ribbon's XML text into a RibbonLayout, refusing the whole document at the first thing
 * it does not expect. parseRibbonLayout has the bytes parsed into a node tree, checks that the
 * root was closed, then walks the tree from readRibbon through sections, categories and panels
 * down to elements and items. Each reader returns false on a deviation, and that travels straight
 * up to become E_INVALIDARG. Attributes are collected first, then looked up by name, and only
 * after the last lookup can allUsed tell whether an unknown one is left over. Half-filled results
 * need no cleaning up, because the layout is a local until everything has passed.
 */
#include "applications/ui/ribbon_layout.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/xml/xml_reader.h"

#include <array>
#include <charconv>
#include <limits>
#include <utility>

namespace vm {
namespace {

constexpr std::uint32_t kMaxCommandId = 65535;
constexpr std::int32_t kContextSlots = 4;

// A node's name or text value as UTF-16; empty when it has none.
std::u16string_view stringOf(const StringHolder& holder)
{
    if (!holder)
        return {};
    const char16_t* chars = nullptr;
    std::uint64_t count = 0;
    if (FAILED(holder->GetBuffer(&chars, &count)) || !chars)
        return {};
    // The view borrows the holder's buffer, so it must not outlive the node. Its length comes from
    // GetLength, not from the count GetBuffer filled in.
    return std::u16string_view(chars, holder->GetLength());
}

// Accepts 1 to 0x7E, so control characters such as a tab pass, while 0 and 0x7F do not. Empty text
// passes too; callers that need content test for it themselves.
bool isAscii(std::u16string_view text)
{
    for (const char16_t c : text) {
        if (c == 0 || c > 0x7E)
            return false;
    }
    return true;
}

// Each character is cut to one byte, so call it only on text that isAscii has accepted.
std::string narrowAscii(std::u16string_view text) { return std::string(text.begin(), text.end()); }

// An exact, case-sensitive match. A node without a name compares as empty and so matches none of
// the tags used here.
bool nameIs(const XmlNode* node, std::u16string_view name) { return stringOf(node->name) == name; }

// The attributes of one element, each looked up once by name; any
// attribute that is not asked for makes the element invalid.
class Attributes {
public:
    // False for a repeated attribute or text content.
    bool read(const XmlNode* element)
    {
        // Meant for one call on a fresh object: count_ is not reset, so a second call would add to
        // the first element's attributes.
        if (element->kind != XmlNodeKind::Element)
            return false;
        // Attributes sit in the same child chain as nested elements and are told apart by kind.
        // Other children are passed over here; hasChildElements or the readers of nested elements
        // deal with them.
        for (const XmlNode* child = element->children; child; child = child->next) {
            if (child->kind != XmlNodeKind::Attribute)
                continue;
            // A ninth attribute makes the element invalid. The richest shape, the slider, uses
            // six: id, name, label, min, max and value. A shape that needs more than eight needs a
            // larger array as well.
            if (count_ == entries_.size())
                return false;
            const std::u16string_view name = stringOf(child->name);
            for (std::size_t i = 0; i < count_; ++i) {
                if (entries_[i].name == name)
                    return false;
            }
            // An attribute without text is stored with an empty value, so it still counts as
            // present. Name and value are views, which means the node tree has to stay alive as
            // long as this object.
            const char16_t* value = variantText(child->value);
            entries_[count_++] = {name, value ? std::u16string_view(value) : std::u16string_view(), false};
        }
        return true;
    }

    // The value of `name` (marked as used), or nothing.
    const std::u16string_view* find(std::u16string_view name)
    {
        // Null means absent, while a pointer to an empty view means present but empty. The pointer
        // leads into entries_ and is good only as long as this object.
        for (std::size_t i = 0; i < count_; ++i) {
            if (entries_[i].name == name) {
                entries_[i].used = true;
                return &entries_[i].value;
            }
        }
        return nullptr;
    }

    // Call this after the last find for the element. A "size" on a check, for example, is never
    // looked up, stays unused and is refused here; called too early, it would refuse valid
    // attributes.
    bool allUsed() const
    {
        for (std::size_t i = 0; i < count_; ++i) {
            if (!entries_[i].used)
                return false;
        }
        return true;
    }

private:
    struct Entry {
        std::u16string_view name;
        std::u16string_view value;
        bool used = false;
    };
    std::array<Entry, 8> entries_{};
    std::size_t count_ = 0;
};

// A decimal number in [low, high]; no sign other than a leading "-", no
// blanks.
bool parseInteger(std::u16string_view text, std::int64_t low, std::int64_t high, std::int64_t& out)
{
    // Twelve characters leave room for "-2147483648" (11) and can never overflow 64 bits, so what
    // remains is the range test.
    if (text.empty() || text.size() > 12 || !isAscii(text))
        return false;
    const std::string narrow = narrowAscii(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
    // from_chars stops at the first character it cannot use, so comparing `end` with the end of
    // the text is what refuses "12a". It takes no leading "+" or blank; leading zeros are fine, so
    // "007" is 7.
    if (error != std::errc() || end != narrow.data() + narrow.size() || value < low || value > high)
        return false;
    out = value;
    return true;
}

// "id": required in 1..65535 unless `optional`, then absent or 0 as well.
bool readId(Attributes& attributes, bool optional, std::uint32_t& out)
{
    // An absent id and a written "0" both end up as 0, and later code treats them alike.
    const std::u16string_view* text = attributes.find(u"id");
    std::int64_t value = 0;
    if (text && !parseInteger(*text, 0, kMaxCommandId, value))
        return false;
    if (value == 0 && !optional)
        return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

// "name": an "ID_..." resource name exactly when the element has an id.
bool readName(Attributes& attributes, std::uint32_t id, std::string& out)
{
    // Takes the id that readId has already stored, so that call must come first. With id 5, "ID_A"
    // passes, while "ID_" alone or no name at all fails; with id 0 any name fails.
    const std::u16string_view* text = attributes.find(u"name");
    if (!text)
        return id == 0;
    if (id == 0 || text->size() <= 3 || text->substr(0, 3) != u"ID_" || !isAscii(*text))
        return false;
    out = narrowAscii(*text);
    return true;
}

// The attribute must be there, but label="" is accepted.
bool readLabel(Attributes& attributes, std::u16string& out)
{
    const std::u16string_view* text = attributes.find(u"label");
    if (!text)
        return false;
    out.assign(text->begin(), text->end());
    return true;
}

// One row per tag: which kind it gives, whether its id may be left out, and whether it may hold
// <item> children. Rules that fit no column, the button's size and the slider's range, are in
// readElement.
struct ElementShape {
    std::u16string_view tag;
    RibbonElementKind kind;
    bool idOptional;
    bool hasItems;
};

constexpr std::array<ElementShape, 6> kElementShapes{{
    {u"button", RibbonElementKind::SmallButton, false, false},
    {u"check", RibbonElementKind::Check, false, false},
    {u"combo", RibbonElementKind::Combo, false, true},
    {u"slider", RibbonElementKind::Slider, false, false},
    {u"menuButton", RibbonElementKind::MenuButton, false, true},
    {u"label", RibbonElementKind::Label, true, false},
}};

const ElementShape* findShape(const XmlNode* node)
{
    for (const ElementShape& shape : kElementShapes) {
        if (nameIs(node, shape.tag))
            return &shape;
    }
    return nullptr;
}

// The kind arrives as SmallButton from the shape table, so an absent size means small and changes
// nothing.
bool readButtonSize(Attributes& attributes, RibbonElementKind& kind)
{
    const std::u16string_view* size = attributes.find(u"size");
    if (!size || *size == u"small")
        return true;
    if (*size != u"large")
        return false;
    kind = RibbonElementKind::LargeButton;
    return true;
}

bool readSliderRange(Attributes& attributes, RibbonLayoutElement& element)
{
    // Parsing within the 32-bit limits is what makes the narrowing casts at the end lossless.
    constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
    std::array<std::int64_t, 3> values{};
    const std::array<std::u16string_view, 3> names{u"min", u"max", u"value"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::u16string_view* text = attributes.find(names[i]);
        if (!text || !parseInteger(*text, low, high, values[i]))
            return false;
    }
    // The order is min, max, value. Equal limits are allowed: 0, 0, 0 passes, 0, 100, 100 passes,
    // and 0, 100, 101 fails.
    if (values[0] > values[1] || values[2] < values[0] || values[2] > values[1])
        return false;
    element.minimum = static_cast<std::int32_t>(values[0]);
    element.maximum = static_cast<std::int32_t>(values[1]);
    element.value = static_cast<std::int32_t>(values[2]);
    return true;
}

// Any child that is not an attribute counts, whatever its kind, so stray text is refused where no
// children are allowed.
bool hasChildElements(const XmlNode* node)
{
    for (const XmlNode* child = node->children; child; child = child->next) {
        if (child->kind != XmlNodeKind::Attribute)
            return true;
    }
    return false;
}

// An <item> of a combo (id optional) or of a menu button.
bool readItem(const XmlNode* node, bool idOptional, RibbonLayoutElement& out)
{
    // Items cannot nest: a child of any kind other than an attribute makes the item invalid. The
    // name is read after the id, since it depends on it.
    Attributes attributes;
    if (!nameIs(node, u"item") || !attributes.read(node) || hasChildElements(node))
        return false;
    out.kind = RibbonElementKind::SmallButton;
    return readId(attributes, idOptional, out.id) && readName(attributes, out.id, out.name) &&
           readLabel(attributes, out.label) && attributes.allUsed();
}

bool readItems(const XmlNode* node, bool idOptional, RibbonLayoutElement& element)
{
    for (const XmlNode* child = node->children; child; child = child->next) {
        if (child->kind == XmlNodeKind::Attribute)
            continue;
        RibbonLayoutElement item;
        if (!readItem(child, idOptional, item))
            return false;
        element.items.push_back(std::move(item));
    }
    return true;
}

bool readElement(const XmlNode* node, RibbonLayoutElement& out)
{
    const ElementShape* shape = findShape(node);
    Attributes attributes;
    if (!shape || !attributes.read(node))
        return false;
    out.kind = shape->kind;
    if (!readId(attributes, shape->idOptional, out.id) || !readName(attributes, out.id, out.name) ||
        !readLabel(attributes, out.label))
        return false;
    // Tests the shape's kind rather than out.kind, which readButtonSize may change to LargeButton.
    if (shape->kind == RibbonElementKind::SmallButton && !readButtonSize(attributes, out.kind))
        return false;
    if (shape->kind == RibbonElementKind::Slider && !readSliderRange(attributes, out))
        return false;
    // Placed after the size and range readers because they mark their own attributes as used;
    // moved above them, it would refuse every slider.
    if (!attributes.allUsed())
        return false;
    if (!shape->hasItems)
        return !hasChildElements(node);
    // The flag lets a combo's items go without an id; a menu button's items need one.
    return readItems(node, shape->kind == RibbonElementKind::Combo, out);
}

bool readElements(const XmlNode* node, std::vector<RibbonLayoutElement>& out)
{
    for (const XmlNode* child = node->children; child; child = child->next) {
        if (child->kind == XmlNodeKind::Attribute)
            continue;
        RibbonLayoutElement element;
        if (!readElement(child, element))
            return false;
        out.push_back(std::move(element));
    }
    return true;
}

// For sections that take no attributes at all: since nothing is looked up, a single attribute
// makes allUsed fail. The tag itself was matched by readSection.
bool readPlainList(const XmlNode* node, std::vector<RibbonLayoutElement>& out)
{
    Attributes attributes;
    return attributes.read(node) && attributes.allUsed() && readElements(node, out);
}

bool readPanel(const XmlNode* node, RibbonLayoutPanel& out)
{
    Attributes attributes;
    if (!nameIs(node, u"panel") || !attributes.read(node) || !readLabel(attributes, out.label) || !attributes.allUsed())
        return false;
    return readElements(node, out.elements);
}

// "#RRGGBB".
bool parseColour(std::u16string_view text, std::uint32_t& out)
{
    // Exactly six digits follow the "#", so the value stays within 0xFFFFFF.
    if (text.size() != 7 || text[0] != u'#')
        return false;
    std::uint32_t value = 0;
    for (const char16_t c : text.substr(1)) {
        std::uint32_t digit = 0;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else
            return false;
        // Each digit shifts the earlier ones up by four bits: "#1A2B3C" goes through 0x1, 0x1A,
        // 0x1A2 and so on to 0x1A2B3C.
        value = value * 16 + digit;
    }
    out = value;
    return true;
}

// A main category may have no id; a context category has an id, a slot
// and its tab colour.
bool readCategoryAttributes(Attributes& attributes, RibbonLayoutCategory& out)
{
    if (!readId(attributes, true, out.id) || !readLabel(attributes, out.label))
        return false;
    const std::u16string_view* slot = attributes.find(u"contextSlot");
    const std::u16string_view* colour = attributes.find(u"colour");
    // Slot and colour come together or not at all. Without a slot contextSlot keeps its -1, and a
    // colour on its own is an error; with a slot, both the colour and a non-zero id are required.
    if (!slot)
        return !colour;
    std::int64_t value = 0;
    if (!parseInteger(*slot, 0, kContextSlots - 1, value) || out.id == 0)
        return false;
    out.contextSlot = static_cast<std::int32_t>(value);
    return colour && parseColour(*colour, out.colour);
}

bool readCategory(const XmlNode* node, RibbonLayoutCategory& out)
{
    Attributes attributes;
    if (!attributes.read(node) || !readCategoryAttributes(attributes, out) || !attributes.allUsed())
        return false;
    for (const XmlNode* child = node->children; child; child = child->next) {
        if (child->kind == XmlNodeKind::Attribute)
            continue;
        RibbonLayoutPanel panel;
        if (!readPanel(child, panel))
            return false;
        out.panels.push_back(std::move(panel));
    }
    return true;
}

// The key text only has to be non-empty ASCII; whether it names a real key sequence is not decided
// here.
bool readKey(const XmlNode* node, RibbonAccelerator& out)
{
    Attributes attributes;
    if (!nameIs(node, u"key") || !attributes.read(node) || hasChildElements(node) || !readId(attributes, false, out.id))
        return false;
    const std::u16string_view* keys = attributes.find(u"keys");
    if (!keys || keys->empty() || !isAscii(*keys) || !attributes.allUsed())
        return false;
    out.keys = narrowAscii(*keys);
    return true;
}

bool readAccelerators(const XmlNode* node, std::vector<RibbonAccelerator>& out)
{
    Attributes attributes;
    if (!attributes.read(node) || !attributes.allUsed())
        return false;
    for (const XmlNode* child = node->children; child; child = child->next) {
        if (child->kind == XmlNodeKind::Attribute)
            continue;
        RibbonAccelerator key;
        if (!readKey(child, key))
            return false;
        out.push_back(std::move(key));
    }
    return true;
}

// Sections may come in any order and may repeat: a second <tabRow> adds its elements to the first
// one's. An unknown tag fails the document.
bool readSection(const XmlNode* node, RibbonLayout& out)
{
    if (node->kind != XmlNodeKind::Element)
        return false;
    if (nameIs(node, u"applicationMenu"))
        return readPlainList(node, out.applicationMenu);
    if (nameIs(node, u"tabRow"))
        return readPlainList(node, out.tabRow);
    if (nameIs(node, u"category")) {
        RibbonLayoutCategory category;
        if (!readCategory(node, category))
            return false;
        out.categories.push_back(std::move(category));
        return true;
    }
    if (nameIs(node, u"accelerators"))
        return readAccelerators(node, out.accelerators);
    return false;
}

bool readRibbon(const XmlNode* root, RibbonLayout& out)
{
    const XmlNode* ribbon = nullptr;
    for (const XmlNode* child = root ? root->children : nullptr; child; child = child->next) {
        // Processing instructions, such as an XML declaration if the reader reports it as one, are
        // skipped only ahead of <ribbon>. Any node after it, or a second <ribbon>, fails.
        if (child->kind == XmlNodeKind::ProcessingInstruction && !ribbon)
            continue;
        if (ribbon || !nameIs(child, u"ribbon"))
            return false;
        ribbon = child;
    }
    Attributes attributes;
    if (!ribbon || !attributes.read(ribbon) || !attributes.allUsed())
        return false;
    for (const XmlNode* child = ribbon->children; child; child = child->next) {
        if (child->kind != XmlNodeKind::Attribute && !readSection(child, out))
            return false;
    }
    return true;
}

// The tree reader closes elements still open where the data ends; the
// document must close its root itself.
bool rootIsClosed(std::string_view xml, const XmlNode* root)
{
    // Judged from the text, because the tree no longer shows it. "<ribbon><tabRow/>" also ends in
    // "/>", but there the ending belongs to the child; that is why the short form counts only when
    // the ribbon has no children.
    const std::size_t end = xml.find_last_not_of(" \t\r\n");
    if (end == std::string_view::npos)
        return false;
    const std::string_view text = xml.substr(0, end + 1);
    if (text.ends_with("</ribbon>"))
        return true;
    const XmlNode* ribbon = root ? root->children : nullptr;
    while (ribbon && ribbon->kind == XmlNodeKind::ProcessingInstruction)
        ribbon = ribbon->next;
    return ribbon && !hasChildElements(ribbon) && text.ends_with("/>");
}

// Visits an element before its items. An element with id 0 is left out, yet its items are still
// visited.
void collectCommandElements(const std::vector<RibbonLayoutElement>& elements,
                            std::vector<const RibbonLayoutElement*>& out)
{
    for (const RibbonLayoutElement& element : elements) {
        if (element.id != 0)
            out.push_back(&element);
        collectCommandElements(element.items, out);
    }
}

} // namespace

const char* ribbonElementKindName(RibbonElementKind kind)
{
    switch (kind) {
    case RibbonElementKind::LargeButton:
        return "largeButton";
    case RibbonElementKind::SmallButton:
        return "smallButton";
    case RibbonElementKind::Check:
        return "check";
    case RibbonElementKind::Combo:
        return "combo";
    case RibbonElementKind::Slider:
        return "slider";
    case RibbonElementKind::MenuButton:
        return "menuButton";
    case RibbonElementKind::Label:
        return "label";
    }
    // Reached only for a value outside the enumeration. There is no default case, so a compiler
    // can warn when a new kind is missing above.
    return "";
}

HRESULT parseRibbonLayout(std::string_view xml, RibbonLayout& out)
{
    ReadOnlyMemoryStream input;
    setReadOnlyMemoryStreamBuffer(input, xml.data(), xml.size());
    XmlReader reader;
    const HRESULT parsed = reader.parseXmlStream(&input);
    // Out of memory keeps its own code; every other reader failure is reported as a bad document.
    if (FAILED(parsed))
        return parsed == E_OUTOFMEMORY ? E_OUTOFMEMORY : E_INVALIDARG;
    if (!rootIsClosed(xml, reader.root()))
        return E_INVALIDARG;
    // Filled aside and moved at the end, so `out` keeps its former content whenever the call
    // fails.
    RibbonLayout layout;
    VM_RETURN_IF_FAILED(
        answerOutOfMemory([&]() -> HRESULT { return readRibbon(reader.root(), layout) ? S_OK : E_INVALIDARG; }));
    out = std::move(layout);
    return S_OK;
}

// The pointers lead into the vectors of `layout`: they dangle once it is destroyed or those
// vectors change, so do not pass a temporary.
std::vector<const RibbonLayoutElement*> ribbonCommandElements(const RibbonLayout& layout)
{
    std::vector<const RibbonLayoutElement*> out;
    collectCommandElements(layout.applicationMenu, out);
    collectCommandElements(layout.tabRow, out);
    for (const RibbonLayoutCategory& category : layout.categories) {
        for (const RibbonLayoutPanel& panel : category.panels)
            collectCommandElements(panel.elements, out);
    }
    return out;
}

} // namespace vm
