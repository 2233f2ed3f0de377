/*
 * Builds the element tree of an E57 XML section and answers lookups and number conversions on it.
 * parseXmlBytes feeds raw bytes to the GOLD parser, whose callbacks drive a stack of frames for
 * the document and each open element, content and attribute. Text gathers in the frames as UTF-8
 * bytes and turns into UTF-16 when its frame closes; finished elements move into the map of the
 * frame below, until the document node alone remains. Numbers in the file stay text in the tree
 * and are converted when a caller asks for them.
 */
#include "libraries/laserscan/e57_element.h"

#include "applications/core/base/out_of_memory.h"
#include "platform/wide_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <new>

namespace vm::laserscan {

// ------------------------------------------------------------------ nodes

E57Node::E57Node(E57Node&& other) noexcept { *this = std::move(other); }

// Takes over the owned text, element or array without copying and leaves the source as kind 0.
// popElement relies on that emptied state when it turns a single child into an array. The guard
// keeps a self-move from marking the node empty.
E57Node& E57Node::operator=(E57Node&& other) noexcept
{
    if (this != &other) {
        kind_ = other.kind_;
        integer_ = other.integer_;
        number_ = other.number_;
        text_ = std::move(other.text_);
        element_ = std::move(other.element_);
        array_ = std::move(other.array_);
        other.kind_ = kE57None;
    }
    return *this;
}

// Defined here because E57Element is only declared where the header defines E57Node, and
// unique_ptr needs the complete type to delete it. Destruction recurses through nested elements
// and arrays, so the parser's depth limit also bounds this recursion.
E57Node::~E57Node() = default;

void E57Node::setNone()
{
    text_.reset();
    element_.reset();
    array_.reset();
    kind_ = kE57None;
}

void E57Node::setInteger(std::uint32_t kind, std::int64_t value)
{
    setNone();
    kind_ = kind;
    integer_ = value;
}

void E57Node::setDouble(double value)
{
    setNone();
    kind_ = kE57Double;
    number_ = value;
}

void E57Node::setText(std::u16string text)
{
    // The new string is allocated before the old content is dropped, so a failed allocation leaves
    // the node as it was. makeElement and makeArray keep the same order.
    auto made = std::make_unique<std::u16string>(std::move(text));
    setNone();
    text_ = std::move(made);
    kind_ = kE57Text;
}

// Content of another kind is discarded, while an existing element is returned with its entries.
// Callers can therefore use it both to create the map and to reach it.
E57Element& E57Node::makeElement()
{
    if (kind_ != kE57ElementKind) {
        auto made = std::make_unique<E57Element>();
        setNone();
        element_ = std::move(made);
        kind_ = kE57ElementKind;
    }
    return *element_;
}

std::vector<E57Node>& E57Node::makeArray()
{
    if (kind_ != kE57Array) {
        auto made = std::make_unique<std::vector<E57Node>>();
        setNone();
        array_ = std::move(made);
        kind_ = kE57Array;
    }
    return *array_;
}

namespace {

// The number at the start of `text` after white space, as the C library's
// decimal conversions read it; false when there is none.
bool parseInteger(const std::u16string& text, std::int64_t& out)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    std::uint64_t v = 0;
    bool any = false, overflow = false;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        const unsigned d = text[i++] - u'0';
        // Tests before multiplying, so v never wraps. The flag has to stay set: v keeps its old
        // value when a digit does not fit, and a smaller digit after it could pass the test again.
        if (v > (UINT64_MAX - d) / 10)
            overflow = true;
        else
            v = v * 10 + d;
        any = true;
    }
    if (!any)
        return false;
    const std::uint64_t limit = negative ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull;
    // Values out of range saturate instead of failing: "-9223372036854775809" gives the smallest
    // int64. Characters after the digits are ignored, so "12abc" reads as 12.
    if (overflow || v > limit)
        v = limit;
    // Negating in unsigned arithmetic lets the magnitude 2^63 become the smallest int64, which a
    // signed negation could not produce without overflow.
    out = negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
    return true;
}

bool parseDouble(const std::u16string& text, double& out)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    // from_chars works on char, so the run of printable ASCII is copied out first; a space,
    // control character or non-ASCII unit ends the number.
    std::string ascii;
    for (; i < text.size() && text[i] < 0x80 && text[i] > u' '; ++i)
        ascii.push_back(static_cast<char>(text[i]));
    const char* first = ascii.data();
    const char* last = first + ascii.size();
    // from_chars does not accept a leading plus sign, so it is stepped over here.
    if (first != last && *first == '+')
        ++first;
    double v = 0;
    const auto result = std::from_chars(first, last, v);
    // from_chars reports overflow and underflow with the same code and leaves v unchanged, so the
    // value is chosen here from the signs: "1e999" becomes infinity, "-1e999" minus infinity and
    // "1e-999" zero.
    if (result.ec == std::errc::result_out_of_range) {
        // beyond the range of doubles: the sign of an infinity, or zero
        v = (*first == '-') ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        const char* e = first;
        while (e != last && *e != 'e' && *e != 'E')
            ++e;
        if (e != last && e + 1 != last && e[1] == '-')
            v = 0;
    } else if (result.ec != std::errc()) {
        return false;
    }
    out = v;
    return true;
}

} // namespace

bool E57Node::toInt64(std::int64_t& out) const
{
    switch (kind_) {
    case kE57Int8:
    case kE57Int16:
    case kE57Int32:
    case kE57Int64:
        out = integer_;
        return true;
    case kE57Double:
        // Converting a double outside the int64 range is undefined, hence the bound of 2^63. The
        // negated comparison also turns away NaN. Accepted values are truncated toward zero, so
        // -2.9 gives -2.
        if (!(std::fabs(number_) < 9.2233720368547758e18))
            return false;
        out = static_cast<std::int64_t>(number_);
        return true;
    case kE57Text:
        return text_ && parseInteger(*text_, out);
    default:
        return false;
    }
}

// Treats values outside the range differently by kind: text is clamped, a double is refused, and
// an integer keeps its low 32 bits. For 3000000000 that means 2147483647 from text, false from a
// double and -1294967296 from an integer.
bool E57Node::toInt32(std::int32_t& out) const
{
    std::int64_t v = 0;
    if (kind_ == kE57Text) {
        if (!text_ || !parseInteger(*text_, v))
            return false;
        v = std::max<std::int64_t>(INT32_MIN, std::min<std::int64_t>(INT32_MAX, v));
        out = static_cast<std::int32_t>(v);
        return true;
    }
    if (kind_ == kE57Double) {
        if (!(std::fabs(number_) < 2147483648.0))
            return false;
        out = static_cast<std::int32_t>(number_);
        return true;
    }
    if (!toInt64(v))
        return false;
    out = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return true;
}

bool E57Node::toInt8(std::int8_t& out) const
{
    std::int32_t v = 0;
    // Depends on the four integer kinds being numbered consecutively. The low byte is kept, so 300
    // becomes 44; text and doubles pass through toInt32 first and then lose their upper bytes in
    // the same way.
    if (kind_ >= kE57Int8 && kind_ <= kE57Int64) {
        out = static_cast<std::int8_t>(static_cast<std::uint8_t>(integer_));
        return true;
    }
    if (!toInt32(v))
        return false;
    out = static_cast<std::int8_t>(static_cast<std::uint8_t>(v));
    return true;
}

bool E57Node::toDouble(double& out) const
{
    switch (kind_) {
    case kE57Int8:
    case kE57Int16:
    case kE57Int32:
    case kE57Int64:
        // Integers beyond 2^53 in magnitude may be rounded, since a double cannot hold them all
        // exactly.
        out = static_cast<double>(integer_);
        return true;
    case kE57Double:
        out = number_;
        return true;
    case kE57Text:
        return text_ && parseDouble(*text_, out);
    default:
        return false;
    }
}

// ------------------------------------------------------------------ maps

std::uint32_t e57NameHash(std::u16string_view name)
{
    // Arithmetic wraps modulo 2^32. For "#" (35) the steps are 177608, 5861064, 193415112 and,
    // after wrapping, 2087731400, which modulo 13 is bucket 1.
    std::uint32_t h = 5381;
    for (char16_t ch : name) {
        h = h * 33 + static_cast<std::uint8_t>(ch & 0xFF);
        h = h * 33 + static_cast<std::uint8_t>(ch >> 8);
    }
    // The two bytes of the terminating zero add nothing, but each still multiplies the hash.
    h = h * 33;
    h = h * 33;
    return h;
}

// Returns null for an unknown name. The pointer leads into entries_, so it holds only until
// findOrAdd appends another entry and the vector may move its storage.
E57Node* E57Element::find(std::u16string_view name) const
{
    if (index_) {
        const auto it = index_->find(std::u16string(name));
        return it == index_->end() ? nullptr : const_cast<E57Node*>(&entries_[it->second].value);
    }
    const std::uint32_t bucket = e57NameHash(name) % 13;
    // The bucket comparison merely skips most string comparisons; equality of the names decides,
    // so colliding hashes do no harm.
    for (const auto& e : entries_)
        if (e.hash % 13 == bucket && e.name == name)
            return const_cast<E57Node*>(&e.value);
    return nullptr;
}

// The returned reference is subject to the same limit as the pointer from find: use it before
// adding another name to this map.
E57Node& E57Element::findOrAdd(std::u16string_view name)
{
    if (E57Node* found = find(name))
        return *found;
    entries_.push_back(Entry{std::u16string(name), e57NameHash(name), E57Node()});
    // The index is built once, when the 32nd entry arrives, and extended with each later one. It
    // stores positions rather than pointers, so it stays correct when entries_ reallocates.
    if (index_) {
        index_->emplace(entries_.back().name, entries_.size() - 1);
    } else if (entries_.size() >= kIndexFrom) {
        auto index = std::make_unique<std::unordered_map<std::u16string, std::size_t>>();
        for (std::size_t i = 0; i < entries_.size(); ++i)
            index->emplace(entries_[i].name, i);
        index_ = std::move(index);
    }
    return entries_.back().value;
}

// An entry whose name already exists here is overwritten. `other` has to be a different map,
// because it is emptied at the end.
void E57Element::takeEntries(E57Element& other)
{
    for (auto& e : other.entries_)
        findOrAdd(e.name) = std::move(e.value);
    other.entries_.clear();
    other.index_.reset();
}

// Also null when the name occurs more than once, since the node is then an array; callers
// expecting repeats need find and array().
E57Element* E57Element::childElement(std::u16string_view name) const
{
    const E57Node* n = find(name);
    return n ? n->element() : nullptr;
}

// Null when the child is missing, repeated or has no "$" entry, so an element without character
// data gives null, not an empty string.
const std::u16string* E57Element::childText(std::u16string_view name) const
{
    const E57Element* child = childElement(name);
    if (!child)
        return nullptr;
    const E57Node* text = child->find(u"$");
    return text ? text->text() : nullptr;
}

// ------------------------------------------------------------------ parse

namespace {

// Presents the bytes as 16-bit units without decoding UTF-8. The buffer is borrowed and has to
// outlive the parse.
class ByteCharacterSource final : public GoldCharacterSource {
public:
    ByteCharacterSource(const std::uint8_t* bytes, std::size_t length) : bytes_(bytes), length_(length) {}
    char16_t at(std::uint32_t position) override
    {
        if (position >= length_)
            return 0;
        // The sign extension moves bytes from 0x80 on into 0xFF80 to 0xFFFF: 0xC3 becomes 0xFFC3.
        // appendUnits recognizes this range and recovers the byte from the low half.
        return static_cast<char16_t>(static_cast<std::int16_t>(static_cast<std::int8_t>(bytes_[position])));
    }

private:
    const std::uint8_t* bytes_;
    std::size_t length_;
};

// The scanner's units back to the bytes they came from.
void appendUnits(std::string& bytes, std::u16string_view units)
{
    for (char16_t u : units) {
        if (u < 0x80 || u >= 0xFF80) {
            bytes.push_back(static_cast<char>(u & 0xFF));
        } else {
            char utf8[4];
            bytes.append(utf8, encodeUtf8(u, utf8));
        }
    }
}

// "&name;" or "&#digits;" / "&#xhex;" as UTF-8; an unknown entity stays as
// written.
void appendReference(std::string& bytes, std::u16string_view ref)
{
    // Strips the "&" and ";", so "&#x41;" leaves "#x41", which the loop below turns into 0x41, the
    // letter A.
    const std::u16string_view body = ref.substr(1, ref.size() >= 2 ? ref.size() - 2 : 0);
    if (!body.empty() && body[0] == u'#') {
        std::uint32_t cp = 0;
        bool hex = body.size() > 1 && body[1] == u'x';
        for (std::size_t i = hex ? 2 : 1; i < body.size(); ++i) {
            const char16_t c = body[i];
            unsigned d = 0;
            if (c >= u'0' && c <= u'9')
                d = c - u'0';
            else if (c >= u'a' && c <= u'f')
                d = c - u'a' + 10;
            else
                d = c - u'A' + 10;
            cp = cp * (hex ? 16 : 10) + d;
            // Pinning the value just above the Unicode range keeps long digit strings from
            // wrapping back to a valid code point.
            if (cp > 0x10FFFF)
                cp = 0x110000;
        }
        // Zero, surrogates and values beyond Unicode become the replacement character U+FFFD.
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = 0xFFFD;
        char utf8[4];
        bytes.append(utf8, encodeUtf8(cp, utf8));
        return;
    }
    struct Named {
        std::u16string_view name;
        char value;
    };
    // The result is not scanned again, so "&amp;lt;" yields the text "&lt;".
    static constexpr Named kNamed[] = {{u"amp", '&'}, {u"lt", '<'}, {u"gt", '>'}, {u"quot", '"'}, {u"apos", '\''}};
    for (const auto& n : kNamed)
        if (body == n.name) {
            bytes.push_back(n.value);
            return;
        }
    appendUnits(bytes, ref);
}

// A name as the scanner saw it (UTF-8 bytes as units) in UTF-16.
std::u16string decodedName(std::u16string_view units)
{
    // Pure ASCII names are copied directly. Otherwise the bytes are restored and decoded: the
    // units 0xFFC3 0xFFA9 become the single character U+00E9.
    for (char16_t u : units)
        if (u >= 0x80) {
            std::string bytes;
            appendUnits(bytes, units);
            return utf8ToUtf16(bytes);
        }
    return std::u16string(units);
}

// Turns parser events into the tree. Frames are pushed when a construct opens and popped when it
// closes, so the events have to arrive in document order. A callback answers false when the
// document is to be refused.
class E57TreeHandler final : public GoldParseHandler {
public:
    explicit E57TreeHandler(const GoldParser& parser)
    {
        const auto sym = [&](std::u16string_view name) { return parser.symbolIndex(name); };
        document_ = sym(u"Document");
        content_ = sym(u"Content");
        elementStart_ = sym(u"ElementStart");
        elementEmpty_ = sym(u"ElementEmpty");
        elementEnd_ = sym(u"ElementEnd");
        attribute_ = sym(u"Attribute");
        quotValue_ = sym(u"QuotValue");
        aposValue_ = sym(u"AposValue");
        name_ = sym(u"Name");
        entityRef_ = sym(u"EntityRef");
        charRef_ = sym(u"CharRef");
        cdata_ = sym(u"CData");
        remark_ = sym(u"Remark");
        pi_ = sym(u"PI");
        // Only these nine symbols are required. The entity, character reference, CDATA, remark and
        // PI symbols may be absent from the grammar.
        valid_ = document_ != 0xFFFF && content_ != 0xFFFF && elementStart_ != 0xFFFF && elementEmpty_ != 0xFFFF &&
                 elementEnd_ != 0xFFFF && attribute_ != 0xFFFF && quotValue_ != 0xFFFF && aposValue_ != 0xFFFF &&
                 name_ != 0xFFFF;
    }

    bool valid() const { return valid_; }

    bool nonterminal(std::uint16_t symbol, std::uint16_t parent, bool entering) override
    {
        if (symbol == document_) {
            if (!entering)
                return true;
            Frame& f = push(Frame::kDocument);
            f.node.makeElement().findOrAdd(u"#").setInteger(kE57Int32, 0);
            // The limit counts frames, not elements. Element and content frames alternate above
            // the document frame, so an element at level n brings the stack to 2n frames and at
            // most 2048 levels fit.
            return frames_.size() <= kE57MaximumDepth;
        }
        if (symbol == elementStart_ || symbol == elementEmpty_) {
            if (entering) {
                push(Frame::kElement);
                return frames_.size() <= kE57MaximumDepth;
            }
            return symbol == elementEmpty_ ? popElement() : true;
        }
        // The element is filed on entering its end tag, before the closing name arrives, because
        // terminal looks that name up in the enclosing frame. Its content has to be popped by
        // then, as popElement expects an element frame on top.
        if (symbol == elementEnd_)
            return entering ? popElement() : true;
        if (symbol == content_) {
            if (parent == content_)
                return true; // the list's inner levels are the same content
            if (entering) {
                push(Frame::kContent);
                return frames_.size() <= kE57MaximumDepth;
            }
            return popContent();
        }
        if (symbol == attribute_ && !entering) {
            if (frames_.size() < 2 || frames_.back().type != Frame::kAttribute)
                return false;
            // The frame is moved out before the pop, which would destroy its name and bytes. If an
            // attribute name repeats, the later value replaces the earlier one.
            Frame value = std::move(frames_.back());
            frames_.pop_back();
            Frame& element = frames_.back();
            if (element.type != Frame::kElement)
                return false;
            std::u16string key = u"@" + value.name;
            element.node.makeElement().findOrAdd(key).setText(utf8ToUtf16(value.bytes));
        }
        return true;
    }

    bool terminal(std::uint16_t symbol, std::uint16_t parent, std::u16string_view text, std::uint32_t,
                  std::uint32_t) override
    {
        if (frames_.empty())
            return true;
        Frame& top = frames_.back();
        if (parent == elementStart_ || parent == elementEmpty_) {
            if (symbol != name_)
                return true;
            if (top.type != Frame::kElement || frames_.size() < 2)
                return false;
            Frame& below = frames_[frames_.size() - 2];
            top.name = decodedName(text);
            // The counter belongs to the enclosing frame and ignores names: for children a, b, a
            // the positions are 0, 1 and 2.
            top.node.makeElement().findOrAdd(u"#").setInteger(kE57Int32, below.childCount++);
            return true;
        }
        if (parent == elementEnd_) {
            if (symbol != name_)
                return true;
            // The top frame is now the one that received the finished element. A closing name that
            // is not a key in its map refuses the document.
            const E57Element* e = top.node.element();
            return (top.type == Frame::kContent || top.type == Frame::kDocument) && e && e->find(decodedName(text));
        }
        if (parent == attribute_) {
            if (symbol != name_)
                return true;
            // The length is measured in scanner units before decoding, so a non-ASCII letter
            // counts once for each of its UTF-8 bytes.
            if (text.size() > kE57MaximumAttributeName || top.type != Frame::kElement)
                return false;
            // push may reallocate frames_, which makes `top` unusable from here on.
            Frame& value = push(Frame::kAttribute);
            value.name = decodedName(text);
            return frames_.size() <= kE57MaximumDepth;
        }
        if (parent == quotValue_ || parent == aposValue_) {
            if (top.type != Frame::kAttribute)
                return false;
            appendText(top, symbol, text);
            return true;
        }
        if (parent == content_) {
            if (top.type != Frame::kContent)
                return false;
            // Skipped without touching the collected bytes, so text on both sides of a remark
            // joins up.
            if (symbol == remark_ || symbol == pi_)
                return true;
            if (symbol == cdata_) {
                top.bytes.clear();
                // Nine units of opening and three of closing mark are cut off: "<![CDATA[ab]]>"
                // has 14 units and leaves the two of "ab". Text after the section is appended, so
                // "x<![CDATA[ab]]>y" ends as "aby".
                if (text.size() >= 12)
                    appendUnits(top.bytes, text.substr(9, text.size() - 12));
                // Set even for an empty section, so that the element gets an empty "$" entry
                // rather than none.
                top.hasText = true;
                return true;
            }
            appendText(top, symbol, text);
            top.hasText = true;
        }
        return true;
    }

    // Any frame left above the document means an unfinished element, which gives null. The node is
    // moved out and the stack cleared, so a second call gives null too.
    std::unique_ptr<E57Node> result()
    {
        if (frames_.size() != 1 || frames_.back().type != Frame::kDocument)
            return nullptr;
        auto node = std::make_unique<E57Node>(std::move(frames_.back().node));
        frames_.clear();
        return node;
    }

private:
    // One open construct. Text is kept as bytes because a multi-byte character can be spread over
    // several terminals and can be decoded only once it is complete.
    struct Frame {
        enum Type { kDocument, kElement, kContent, kAttribute } type;
        E57Node node;
        std::u16string name;
        std::string bytes; // text collected, UTF-8
        std::int64_t childCount = 0;
        bool hasText = false;
    };

    Frame& push(Frame::Type type)
    {
        frames_.push_back(Frame{type, E57Node(), {}, {}, 0, false});
        return frames_.back();
    }

    void appendText(Frame& f, std::uint16_t symbol, std::u16string_view text)
    {
        if (symbol == entityRef_ || symbol == charRef_)
            appendReference(f.bytes, text);
        else
            appendUnits(f.bytes, text);
    }

    // The finished element goes into its parent's content under its name.
    bool popElement()
    {
        if (frames_.size() < 2 || frames_.back().type != Frame::kElement)
            return false;
        Frame child = std::move(frames_.back());
        frames_.pop_back();
        Frame& parent = frames_.back();
        if (parent.type != Frame::kContent && parent.type != Frame::kDocument)
            return false;
        child.node.makeElement();
        E57Node& slot = parent.node.makeElement().findOrAdd(child.name);
        // The first child of a name is stored directly, the second turns the slot into an array of
        // both, and later ones are appended. Any other kind in the slot refuses the document.
        if (slot.kind() == kE57None) {
            slot = std::move(child.node);
        } else if (slot.kind() == kE57ElementKind) {
            // The first child has to leave the slot before makeArray, which discards whatever the
            // slot still holds.
            E57Node first = std::move(slot);
            auto& items = slot.makeArray();
            items.push_back(std::move(first));
            items.push_back(std::move(child.node));
        } else if (slot.kind() == kE57Array) {
            slot.array()->push_back(std::move(child.node));
        } else {
            return false;
        }
        return true;
    }

    // Merges the children into the element's map, which already holds "#" and the attributes from
    // the start tag. "$" is added last, decoded in one go from all bytes collected.
    bool popContent()
    {
        if (frames_.size() < 2 || frames_.back().type != Frame::kContent)
            return false;
        Frame content = std::move(frames_.back());
        frames_.pop_back();
        Frame& element = frames_.back();
        if (element.type != Frame::kElement)
            return false;
        E57Element& map = element.node.makeElement();
        if (E57Element* children = content.node.element())
            map.takeEntries(*children);
        if (content.hasText)
            map.findOrAdd(u"$").setText(utf8ToUtf16(content.bytes));
        return true;
    }

    // The innermost open construct is at the back. References into this vector last only until the
    // next push or pop of their frame.
    std::vector<Frame> frames_;
    std::uint16_t document_, content_, elementStart_, elementEmpty_, elementEnd_, attribute_, quotValue_, aposValue_;
    std::uint16_t name_, entityRef_, charRef_, cdata_, remark_, pi_;
    bool valid_ = false;
};

} // namespace

std::unique_ptr<E57Node> parseXmlBytes(const GoldParser& parser, const std::uint8_t* bytes, std::size_t length)
{
    // Positions in the parser are 32 bits wide, and the end position has to fit as well.
    if (length > UINT32_MAX - 1)
        return nullptr;
    std::unique_ptr<E57Node> root;
    const HRESULT hr = answerOutOfMemory([&]() -> HRESULT {
        E57TreeHandler handler(parser);
        if (!handler.valid())
            return E_FAIL;
        ByteCharacterSource source(bytes, length);
        if (!runGoldParse(parser, source, handler))
            return E_FAIL;
        // Assigned only after the whole parse succeeded, so no partial tree is ever returned. The
        // tree owns its strings, and the caller may release the bytes afterwards.
        root = handler.result();
        return root ? S_OK : E_FAIL;
    });
    if (FAILED(hr))
        return nullptr;
    return root;
}

} // namespace vm::laserscan
