// The element tree of an E57 file's XML section. Every element is a map
// (E57Element) from keys to values (E57Node):
//   "@name"  an attribute's value as text;
//   "$"      the element's character data (entities and character
//            references decoded, UTF-8 decoded into UTF-16, CDATA taking
//            the place of earlier text);
//   "#"      the 0-based position among the parent's child elements;
//   name     a child element, or an array of all children of that name in
//            document order when the name occurs more than once.
// The root is a document node holding the root element under its name.
//
// Lookups go through a djb2 hash (start 5381, ×33 + byte over the UTF-16LE
// bytes of the name and its terminating zero) whose value modulo 13 is the
// entry's bucket; large maps add an index by name so that an element with
// many differently named children is still built in linear time.
#pragma once

#include "libraries/laserscan/gold_parser.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vm::laserscan {

enum E57NodeKind : std::uint32_t {
    kE57None = 0,
    kE57Int8 = 1,
    kE57Int16 = 2,
    kE57Int32 = 3,
    kE57Int64 = 4,
    kE57Double = 5,
    kE57Text = 6,
    kE57ElementKind = 7,
    kE57Array = 8,
};

class E57Element;

class E57Node {
public:
    E57Node() = default;
    E57Node(E57Node&& other) noexcept;
    E57Node& operator=(E57Node&& other) noexcept;
    ~E57Node();

    std::uint32_t kind() const { return kind_; }
    void setNone();
    void setInteger(std::uint32_t kind, std::int64_t value);
    void setDouble(double value);
    void setText(std::u16string text);
    // Makes the node an element (an empty one unless it is one already).
    E57Element& makeElement();
    // Makes the node an array (empty unless it is one already).
    std::vector<E57Node>& makeArray();

    const std::u16string* text() const { return kind_ == kE57Text ? text_.get() : nullptr; }
    E57Element* element() const { return kind_ == kE57ElementKind ? element_.get() : nullptr; }
    std::vector<E57Node>* array() const { return kind_ == kE57Array ? array_.get() : nullptr; }

    // Conversions; false for kinds 0, 7 and 8 and for text without a number.
    bool toInt8(std::int8_t& out) const;
    bool toInt32(std::int32_t& out) const;
    bool toInt64(std::int64_t& out) const;
    bool toDouble(double& out) const;

private:
    std::uint32_t kind_ = kE57None;
    std::int64_t integer_ = 0;
    double number_ = 0;
    std::unique_ptr<std::u16string> text_;
    std::unique_ptr<E57Element> element_;
    std::unique_ptr<std::vector<E57Node>> array_;
};

std::uint32_t e57NameHash(std::u16string_view name);

class E57Element {
public:
    struct Entry {
        std::u16string name;
        std::uint32_t hash;
        E57Node value;
    };

    E57Node* find(std::u16string_view name) const;
    // The entry of `name`, created (kind 0) when absent.
    E57Node& findOrAdd(std::u16string_view name);
    std::size_t entryCount() const { return entries_.size(); }
    const std::vector<Entry>& entries() const { return entries_; }
    // Moves every entry of `other` into this map.
    void takeEntries(E57Element& other);

    E57Element* childElement(std::u16string_view name) const;
    // The "$" text of the child element `name`, or null.
    const std::u16string* childText(std::u16string_view name) const;

private:
    static constexpr std::size_t kIndexFrom = 32;
    std::vector<Entry> entries_;
    std::unique_ptr<std::unordered_map<std::u16string, std::size_t>> index_;
};

inline constexpr std::size_t kE57MaximumDepth = 4096;
inline constexpr std::size_t kE57MaximumAttributeName = 253;

// Parses the bytes of an XML section (one byte per character, the bytes
// from 0x80 on as the units 0xFF80 to 0xFFFF) with `parser`, which must
// hold the XML grammar; the document node, or null for a syntax error, a
// refused document (nesting beyond 4096 nodes, an attribute name over 253
// characters, a closing name that matches nothing) or exhausted memory.
std::unique_ptr<E57Node> parseXmlBytes(const GoldParser& parser, const std::uint8_t* bytes, std::size_t length);

} // namespace vm::laserscan
