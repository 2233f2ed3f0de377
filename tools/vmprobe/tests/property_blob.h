// A reader and a writer of the binary property-set form written from its
// layout alone, for the tests that check what vmprobe writes and reads
// without linking the core (little-endian: u32 count; per entry u16 key
// length, UTF-16 key, u32 type 1 Int32 / 2 UInt32 / 3 Bool / 4 Double /
// 5 Text, then a 4-byte integer, 1 byte, 8-byte double, or u16 length and
// UTF-16 units).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vm::testing {

using Bytes = std::vector<std::uint8_t>;

struct BlobEntry {
    std::uint32_t type = 0;
    std::uint64_t number = 0; // integer, bool byte or double bits
    std::u16string text;
};
using BlobStore = std::map<std::u16string, BlobEntry>;

// Little-endian fields of a blob, each checked against its end.
class BlobReader {
public:
    explicit BlobReader(const Bytes& bytes) : bytes_(bytes) {}
    bool get(std::uint64_t& v, int n)
    {
        if (bytes_.size() - pos_ < std::size_t(n))
            return false;
        v = 0;
        for (int i = 0; i < n; ++i)
            v |= std::uint64_t(bytes_[pos_ + i]) << (8 * i);
        pos_ += n;
        return true;
    }
    bool units(std::u16string& s)
    {
        std::uint64_t n = 0;
        if (!get(n, 2))
            return false;
        s.clear();
        for (std::uint64_t i = 0; i < n; ++i) {
            std::uint64_t u = 0;
            if (!get(u, 2))
                return false;
            s.push_back(char16_t(u));
        }
        return true;
    }
    std::size_t position() const { return pos_; }

private:
    const Bytes& bytes_;
    std::size_t pos_ = 0;
};

// The entries of a whole blob; nothing for an unknown type, a repeated key,
// a field cut short or bytes left over.
inline std::optional<BlobStore> parseBlob(const Bytes& bytes)
{
    BlobReader r(bytes);
    std::uint64_t count = 0;
    if (!r.get(count, 4))
        return std::nullopt;
    BlobStore out;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::u16string key;
        std::uint64_t type = 0;
        if (!r.units(key) || !r.get(type, 4))
            return std::nullopt;
        BlobEntry e;
        e.type = std::uint32_t(type);
        bool ok = false;
        switch (type) {
        case 1:
        case 2: ok = r.get(e.number, 4); break;
        case 3: ok = r.get(e.number, 1); break;
        case 4: ok = r.get(e.number, 8); break;
        case 5: ok = r.units(e.text); break;
        default: ok = false;
        }
        if (!ok || out.count(key))
            return std::nullopt;
        out[key] = e;
    }
    if (r.position() != bytes.size())
        return std::nullopt;
    return out;
}

inline void put(Bytes& b, std::uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(std::uint8_t(v >> (8 * i)));
}

inline void putUnits(Bytes& b, const std::u16string& s)
{
    put(b, s.size(), 2);
    for (char16_t c : s)
        put(b, c, 2);
}

// The entries in key order.
inline Bytes writeBlob(const BlobStore& store)
{
    Bytes b;
    put(b, store.size(), 4);
    for (const auto& [key, e] : store) {
        putUnits(b, key);
        put(b, e.type, 4);
        switch (e.type) {
        case 1:
        case 2: put(b, e.number, 4); break;
        case 3: put(b, e.number, 1); break;
        case 4: put(b, e.number, 8); break;
        default: putUnits(b, e.text); break;
        }
    }
    return b;
}

} // namespace vm::testing
