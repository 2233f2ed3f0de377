// The node records of an FBX file: a tree of named records, each with a
// list of typed values and a list of child records, as the binary and text
// forms of FBX 7.4 both store them. The scene layer builds such a tree and
// these functions turn it into bytes; the binary reader turns bytes back
// into a tree (the tests read the writer's files through it).
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vm::fbx {

inline constexpr std::uint32_t kFbxVersion = 7400;

// Binary object names hold the name, the two bytes 0x00 0x01 and the class
// ("meshNode\0\1Model"); the text form writes "Model::meshNode".
struct ObjectName {
    std::string name;
    std::string className;
};

// Raw bytes (type code 'R').
struct RawBytes {
    std::vector<std::uint8_t> bytes;
};

// One value of a record, by its FBX type code: 'C' bool, 'Y' int16, 'I'
// int32, 'L' int64, 'F' float, 'D' double, 'S' string (an object name is a
// string), 'R' raw, and the arrays 'b' (bool bytes), 'i', 'l', 'f', 'd'.
using Value = std::variant<bool, std::int16_t, std::int32_t, std::int64_t, float, double, std::string, ObjectName,
                           RawBytes, std::vector<std::int32_t>, std::vector<std::int64_t>, std::vector<float>,
                           std::vector<double>, std::vector<std::uint8_t>>;

struct Record {
    std::string name;
    std::vector<Value> values;
    std::vector<Record> children;

    Record() = default;
    explicit Record(std::string recordName) : name(std::move(recordName)) {}

    // Appends a child and returns it (references into `children` stay valid
    // only until the next child is added).
    Record& add(std::string childName);
    template <class... Values>
    Record& add(std::string childName, Values&&... childValues)
    {
        Record& child = add(std::move(childName));
        (child.values.emplace_back(std::forward<Values>(childValues)), ...);
        return child;
    }
    // The first child of that name, or null.
    const Record* find(const std::string& childName) const;
};

// Serialises the top-level records of `root` (its own name and values are
// not written) as binary FBX of `version`, header and footer included.
// Arrays of 128 bytes or more are zlib-compressed. E_INVALIDARG when a
// record name is longer than 255 bytes or the file would pass 4 GiB (the
// format's offsets are 32-bit).
HRESULT writeBinary(const Record& root, std::uint32_t version, std::string& out);

// The same tree as FBX text, beginning "; FBX 7.4.0 project file".
HRESULT writeText(const Record& root, std::uint32_t version, std::string& out);

// Limits of the binary reader: nesting depth, and the largest array the
// reader unpacks (elements).
inline constexpr std::uint32_t kMaxRecordDepth = 64;
inline constexpr std::uint64_t kMaxArrayBytes = 1ull << 31;

// Reads binary FBX into `root` (top-level records become its children).
// Every offset, length and count is checked against the bytes there are;
// damaged input gives E_FAIL and never reads outside `data`.
HRESULT readBinary(const std::uint8_t* data, std::size_t size, Record& root, std::uint32_t* version);

} // namespace vm::fbx
