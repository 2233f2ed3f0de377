// Binary and text serialisation of FBX node records, and the binary reader.
#include "libraries/importexport/fbx/fbx_records.h"

#include <zlib.h>

#include <array>
#include <charconv>
#include <cstring>
#include <limits>

namespace vm::fbx {

// Turns a tree of named records into FBX bytes or FBX text, and turns binary FBX back into such a
// tree. Writing walks the tree depth first: each record emits its values, then its children, with
// a visitor choosing the encoding by the type a value holds. The binary writer leaves gaps for
// offsets and lengths and fills them once the record is complete. The reader follows those
// offsets, keeps each record inside the bounds of its parent and stops at the first inconsistency.
// The root record is only a container: its children are the top-level records, and its own name
// and values are not written.
Record& Record::add(std::string childName)
{
    children.emplace_back(std::move(childName));
    // The reference points into the children vector, so a later add on the same parent can
    // reallocate and leave it dangling. Finish with one child before adding its sibling.
    return children.back();
}

const Record* Record::find(const std::string& childName) const
{
    // Only direct children are searched, and with duplicate names the first in file order wins.
    for (const Record& child : children)
        if (child.name == childName)
            return &child;
    return nullptr;
}

namespace {

// The literal has 20 characters, and its terminating zero is part of the file's signature, which
// is why the writer and reader use sizeof without subtracting one.
constexpr char kBinaryMagic[] = "Kaydara FBX Binary  ";
// 21 signature bytes, two more bytes and the four-byte version: 21 + 2 + 4 = 27, the offset of the
// first record.
constexpr std::size_t kHeaderSize = 27;
// Counted in bytes, not items: 15 doubles (120 bytes) are stored raw, 16 doubles (128 bytes) are
// compressed.
constexpr std::size_t kCompressFrom = 128;
constexpr std::array<std::uint8_t, 16> kFooterId = {0xfa, 0xbc, 0xab, 0x09, 0xd0, 0xc8, 0xd4, 0x66,
                                                    0xb1, 0x76, 0xfb, 0x83, 0x1c, 0xf7, 0x26, 0x7e};
constexpr std::array<std::uint8_t, 16> kFooterMagic = {0xf8, 0x5a, 0x8c, 0x6a, 0xde, 0xf5, 0xd9, 0x7e,
                                                       0xec, 0xe9, 0x0c, 0xe3, 0x75, 0x8f, 0x29, 0x0b};

// ---------------------------------------------------------------- binary

class BinaryWriter {
public:
    // Appends to the caller's string and holds a reference to it, so the string must outlive the
    // writer. Record offsets are taken from the string's size, which is right only if the file
    // starts at its first byte.
    explicit BinaryWriter(std::string& out) : out_(out) {}

    // Writes the value's bytes in the machine's own order, and BinaryReader::read copies them back
    // the same way. T decides the width in the file, so callers spell it out where a literal would
    // otherwise give the wrong size.
    template <class T>
    void put(T value)
    {
        char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        out_.append(bytes, sizeof(T));
    }
    void putBytes(const void* data, std::size_t size) { out_.append(static_cast<const char*>(data), size); }
    // Overwrites four bytes that are already there; it never grows the string, so the gap must
    // have been written before.
    void patch32(std::size_t at, std::uint32_t value) { std::memcpy(&out_[at], &value, 4); }
    std::size_t size() const { return out_.size(); }

    // Layout: end offset, value count, value list length (four bytes each), name length (one
    // byte), name, values, children. Example: a record named A at offset 27 with one 32-bit
    // integer takes 13 + 1 + 5 bytes, so its end offset is 46, its count 1 and its list length 5.
    HRESULT record(const Record& record)
    {
        // The name length is stored in a single byte.
        if (record.name.size() > 255)
            return E_INVALIDARG;
        const std::size_t start = size();
        // The end offset and, two fields on, the list length are unknown until the contents are
        // written, so zeros hold their places.
        put<std::uint32_t>(0);
        put<std::uint32_t>(static_cast<std::uint32_t>(record.values.size()));
        put<std::uint32_t>(0);
        put<std::uint8_t>(static_cast<std::uint8_t>(record.name.size()));
        putBytes(record.name.data(), record.name.size());
        const std::size_t valuesStart = size();
        for (const Value& value : record.values)
            VM_RETURN_IF_FAILED(this->value(value));
        // Taken before the children are written, because the list length covers the values alone
        // while the end offset covers the children too.
        const std::size_t valuesEnd = size();
        for (const Record& child : record.children)
            VM_RETURN_IF_FAILED(this->record(child));
        // An empty record is an empty scope: readers tell a scope by its
        // closing null record.
        if (!record.children.empty() || record.values.empty())
            nullRecord();
        // The end offset is absolute and 32 bits wide, so the test looks at the whole output so
        // far and not at this record's own length.
        if (size() > std::numeric_limits<std::uint32_t>::max())
            return E_INVALIDARG;
        patch32(start, static_cast<std::uint32_t>(size()));
        patch32(start + 8, static_cast<std::uint32_t>(valuesEnd - valuesStart));
        return S_OK;
    }

    // 13 zero bytes are a complete header with 32-bit fields and an empty name; the zero end
    // offset is what marks the end of a list.
    void nullRecord() { out_.append(13, '\0'); }

private:
    // Writes the type code, item count, encoding (0 raw, 1 zlib) and stored byte size, then the
    // data. The count is in items and the stored size in bytes: three floats give count 3,
    // encoding 0 and size 12.
    template <class T>
    HRESULT array(char code, const std::vector<T>& items)
    {
        if (items.size() > std::numeric_limits<std::uint32_t>::max())
            return E_INVALIDARG;
        put<char>(code);
        put<std::uint32_t>(static_cast<std::uint32_t>(items.size()));
        const std::size_t bytes = items.size() * sizeof(T);
        if (bytes >= kCompressFrom) {
            // compressBound gives the worst case; compress2 then replaces packedSize with the real
            // size, so that value and not packed.size() is what gets written.
            uLongf packedSize = compressBound(static_cast<uLong>(bytes));
            std::string packed(packedSize, '\0');
            if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                          reinterpret_cast<const Bytef*>(items.data()), static_cast<uLong>(bytes),
                          Z_DEFAULT_COMPRESSION) != Z_OK)
                return E_OUTOFMEMORY;
            put<std::uint32_t>(1);
            put<std::uint32_t>(static_cast<std::uint32_t>(packedSize));
            putBytes(packed.data(), packedSize);
        } else {
            put<std::uint32_t>(0);
            put<std::uint32_t>(static_cast<std::uint32_t>(bytes));
            putBytes(items.data(), bytes);
        }
        return S_OK;
    }

    // Strings and raw bytes share this form: code, byte length, bytes. No terminator is written,
    // so embedded zeros survive.
    HRESULT counted(char code, const void* data, std::size_t size)
    {
        if (size > std::numeric_limits<std::uint32_t>::max())
            return E_INVALIDARG;
        put<char>(code);
        put<std::uint32_t>(static_cast<std::uint32_t>(size));
        putBytes(data, size);
        return S_OK;
    }

    HRESULT value(const Value& value)
    {
        struct Visitor {
            BinaryWriter& w;
            HRESULT operator()(bool v)
            {
                w.put<char>('C');
                w.put<std::uint8_t>(v ? 1 : 0);
                return S_OK;
            }
            HRESULT operator()(std::int16_t v)
            {
                w.put<char>('Y');
                w.put(v);
                return S_OK;
            }
            HRESULT operator()(std::int32_t v)
            {
                w.put<char>('I');
                w.put(v);
                return S_OK;
            }
            HRESULT operator()(std::int64_t v)
            {
                w.put<char>('L');
                w.put(v);
                return S_OK;
            }
            HRESULT operator()(float v)
            {
                w.put<char>('F');
                w.put(v);
                return S_OK;
            }
            HRESULT operator()(double v)
            {
                w.put<char>('D');
                w.put(v);
                return S_OK;
            }
            HRESULT operator()(const std::string& v) { return w.counted('S', v.data(), v.size()); }
            HRESULT operator()(const ObjectName& v)
            {
                std::string joined = v.name;
                // Name and class are joined by a zero byte and a one byte: Cube of class Model
                // becomes 4 + 2 + 5 = 11 bytes. Without a class no separator is written, so the
                // value reads back as a plain string and not as an ObjectName.
                if (!v.className.empty()) {
                    joined.push_back('\0');
                    joined.push_back('\1');
                    joined += v.className;
                }
                return w.counted('S', joined.data(), joined.size());
            }
            HRESULT operator()(const RawBytes& v) { return w.counted('R', v.bytes.data(), v.bytes.size()); }
            HRESULT operator()(const std::vector<std::int32_t>& v) { return w.array('i', v); }
            HRESULT operator()(const std::vector<std::int64_t>& v) { return w.array('l', v); }
            HRESULT operator()(const std::vector<float>& v) { return w.array('f', v); }
            HRESULT operator()(const std::vector<double>& v) { return w.array('d', v); }
            HRESULT operator()(const std::vector<std::uint8_t>& v) { return w.array('b', v); }
        };
        return std::visit(Visitor{*this}, value);
    }

    std::string& out_;
};

// ---------------------------------------------------------------- text

void appendNumber(std::string& out, double value)
{
    // to_chars gives the shortest text that reads back to the same double and ignores the locale,
    // so the decimal sign stays a point. Its result is not zero-terminated, hence the append up to
    // result.ptr.
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

template <class T>
void appendInteger(std::string& out, T value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

void appendQuoted(std::string& out, const std::string& text)
{
    out.push_back('"');
    for (const char c : text) {
        // A bare quote would end the string early; other characters go out as they are.
        if (c == '"')
            out += "&quot;";
        else
            out.push_back(c);
    }
    out.push_back('"');
}

// Emits the item count, then the items in a braced block. For 1, 2, 3 the text is *3 {, a line
// with a: 1,2,3 and a closing brace at the record's indent.
template <class T>
void appendArray(std::string& out, const std::vector<T>& items, const std::string& indent)
{
    out.push_back('*');
    appendInteger(out, items.size());
    out += " {\n";
    out += indent;
    out += "\ta: ";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out.push_back(',');
        if constexpr (std::is_floating_point_v<T>)
            appendNumber(out, items[i]);
        else
            appendInteger(out, static_cast<std::int64_t>(items[i]));
    }
    out += '\n';
    out += indent;
    out += "} ";
}

void appendValue(std::string& out, const Value& value, const std::string& indent)
{
    struct Visitor {
        std::string& out;
        const std::string& indent;
        void operator()(bool v) { out.push_back(v ? 'T' : 'F'); }
        void operator()(std::int16_t v) { appendInteger(out, v); }
        void operator()(std::int32_t v) { appendInteger(out, v); }
        void operator()(std::int64_t v) { appendInteger(out, v); }
        void operator()(float v) { appendNumber(out, v); }
        void operator()(double v) { appendNumber(out, v); }
        void operator()(const std::string& v) { appendQuoted(out, v); }
        void operator()(const ObjectName& v)
        {
            // Text puts the class first, the reverse of the binary order: Model::Cube here against
            // Cube, separator, Model there.
            appendQuoted(out, v.className.empty() ? v.name : v.className + "::" + v.name);
        }
        void operator()(const RawBytes& v) { appendArray(out, v.bytes, indent); }
        void operator()(const std::vector<std::int32_t>& v) { appendArray(out, v, indent); }
        void operator()(const std::vector<std::int64_t>& v) { appendArray(out, v, indent); }
        void operator()(const std::vector<float>& v) { appendArray(out, v, indent); }
        void operator()(const std::vector<double>& v) { appendArray(out, v, indent); }
        void operator()(const std::vector<std::uint8_t>& v) { appendArray(out, v, indent); }
    };
    std::visit(Visitor{out, indent}, value);
}

// Goes by position in the Value variant: alternatives from index 9 on count as arrays. Reordering
// or inserting alternatives in Value changes the answer without a compile error.
bool isArray(const Value& value) { return std::holds_alternative<RawBytes>(value) || value.index() >= 9; }

void appendTextRecord(std::string& out, const Record& record, const std::string& indent)
{
    out += indent;
    out += record.name;
    out += ": ";
    bool arrayValue = false;
    for (std::size_t i = 0; i < record.values.size(); ++i) {
        if (i)
            out += ", ";
        appendValue(out, record.values[i], indent);
        arrayValue = arrayValue || isArray(record.values[i]);
    }
    // The same condition as in BinaryWriter::record, so both formats open a scope for the same
    // records: those with children, and those with neither values nor children.
    if (!record.children.empty() || record.values.empty()) {
        out += record.values.empty() ? " {\n" : " {\n";
        for (const Record& child : record.children)
            appendTextRecord(out, child, indent + "\t");
        out += indent;
        out += "}\n";
    } else {
        if (arrayValue)
            out.pop_back();
        out += '\n';
    }
}

// ---------------------------------------------------------------- reader

class BinaryReader {
public:
    // Holds a pointer into the caller's bytes without their size. Bounds are kept by the methods,
    // which pass an end along and test against it before reading; wide selects 64-bit header
    // fields.
    BinaryReader(const std::uint8_t* data, bool wide) : data_(data), wide_(wide) {}

    // Reads records from `at` up to `end`; a null record ends the list (and
    // is stepped over).
    HRESULT records(std::size_t& at, std::size_t end, std::vector<Record>& out, std::uint32_t depth)
    {
        // Each nesting level is one recursive call, so the limit keeps a deeply nested file from
        // exhausting the stack.
        if (depth > kMaxRecordDepth)
            return E_FAIL;
        // Three fields and the name length byte: 3 * 8 + 1 = 25 or 3 * 4 + 1 = 13.
        const std::size_t headerSize = wide_ ? 25 : 13;
        while (at < end) {
            // Written as a subtraction because at is below end here, so nothing can wrap; the
            // header reads that follow rely on this test.
            if (end - at < headerSize)
                return E_FAIL;
            std::uint64_t endOffset = 0;
            std::uint64_t count = 0;
            std::uint64_t listLength = 0;
            if (wide_) {
                endOffset = read<std::uint64_t>(at);
                count = read<std::uint64_t>(at + 8);
                listLength = read<std::uint64_t>(at + 16);
            } else {
                endOffset = read<std::uint32_t>(at);
                count = read<std::uint32_t>(at + 4);
                listLength = read<std::uint32_t>(at + 8);
            }
            const std::uint8_t nameLength = data_[at + headerSize - 1];
            // A zero end offset is only accepted as a terminator when the rest of the header is
            // zero too.
            if (endOffset == 0) {
                if (count != 0 || listLength != 0 || nameLength != 0)
                    return E_FAIL;
                at += headerSize;
                return S_OK;
            }
            // End offsets count from the start of the file. The upper bound keeps a child within
            // its parent; the lower one covers the name bytes and makes the loop move forward with
            // each record.
            if (endOffset > end || endOffset < at + headerSize + nameLength)
                return E_FAIL;
            Record record(std::string(reinterpret_cast<const char*>(data_ + at + headerSize), nameLength));
            std::size_t cursor = at + headerSize + nameLength;
            if (listLength > endOffset - cursor)
                return E_FAIL;
            const std::size_t valuesEnd = cursor + static_cast<std::size_t>(listLength);
            // Each value takes at least two bytes.
            if (count > listLength / 2 + 1)
                return E_FAIL;
            for (std::uint64_t i = 0; i < count; ++i)
                VM_RETURN_IF_FAILED(value(cursor, valuesEnd, record.values));
            // The values must fill the announced list exactly; leftover bytes mean that count and
            // length disagree.
            if (cursor != valuesEnd)
                return E_FAIL;
            // Bytes left after the values are the child list. A lone null record there yields no
            // children, which is how an empty scope reads back.
            if (cursor < endOffset) {
                VM_RETURN_IF_FAILED(records(cursor, static_cast<std::size_t>(endOffset), record.children, depth + 1));
                if (cursor != endOffset)
                    return E_FAIL;
            }
            out.push_back(std::move(record));
            at = static_cast<std::size_t>(endOffset);
        }
        return S_OK;
    }

private:
    template <class T>
    T read(std::size_t at) const
    {
        // memcpy is used because values in the file have no alignment; the caller has already
        // checked that sizeof(T) bytes are there.
        T value;
        std::memcpy(&value, data_ + at, sizeof(T));
        return value;
    }

    template <class T>
    HRESULT array(std::size_t& at, std::size_t end, std::vector<Value>& out)
    {
        if (end - at < 12)
            return E_FAIL;
        const std::uint32_t count = read<std::uint32_t>(at);
        const std::uint32_t encoding = read<std::uint32_t>(at + 4);
        const std::uint32_t packedSize = read<std::uint32_t>(at + 8);
        at += 12;
        if (packedSize > end - at)
            return E_FAIL;
        // Multiplied in 64 bits, so even the largest 32-bit count of doubles cannot wrap and slip
        // under the limit.
        const std::uint64_t bytes = std::uint64_t(count) * sizeof(T);
        if (bytes > kMaxArrayBytes)
            return E_FAIL;
        std::vector<T> items;
        if (encoding == 0) {
            if (packedSize != bytes)
                return E_FAIL;
            items.resize(count);
            if (bytes)
                std::memcpy(items.data(), data_ + at, bytes);
        } else if (encoding == 1) {
            // zlib expands at most about 1032 : 1; a larger claim is damage
            // and is refused before anything is allocated.
            if (bytes > std::uint64_t(packedSize) * 1032 + 64)
                return E_FAIL;
            items.resize(count);
            // uncompress takes the buffer size in and gives the produced size back. Both are
            // compared, since a stream that ends early with Z_OK would otherwise leave zeros at
            // the end of the array.
            uLongf unpacked = static_cast<uLongf>(bytes);
            if (uncompress(reinterpret_cast<Bytef*>(items.data()), &unpacked, data_ + at, packedSize) != Z_OK ||
                unpacked != bytes)
                return E_FAIL;
        } else {
            return E_FAIL;
        }
        at += packedSize;
        out.emplace_back(std::move(items));
        return S_OK;
    }

    // Reads one code byte and its payload, appends one value and leaves at just behind it. An
    // unknown code fails the read, because its length is unknown and it cannot be skipped.
    HRESULT value(std::size_t& at, std::size_t end, std::vector<Value>& out)
    {
        if (at >= end)
            return E_FAIL;
        const char code = static_cast<char>(data_[at++]);
        // Evaluated after the code byte was consumed, so it asks whether the payload alone still
        // fits before end.
        const auto fixed = [&](std::size_t size) { return end - at >= size; };
        switch (code) {
        case 'C':
            if (!fixed(1))
                return E_FAIL;
            out.emplace_back(data_[at] != 0);
            at += 1;
            return S_OK;
        case 'Y':
            if (!fixed(2))
                return E_FAIL;
            out.emplace_back(read<std::int16_t>(at));
            at += 2;
            return S_OK;
        case 'I':
            if (!fixed(4))
                return E_FAIL;
            out.emplace_back(read<std::int32_t>(at));
            at += 4;
            return S_OK;
        case 'F':
            if (!fixed(4))
                return E_FAIL;
            out.emplace_back(read<float>(at));
            at += 4;
            return S_OK;
        case 'L':
            if (!fixed(8))
                return E_FAIL;
            out.emplace_back(read<std::int64_t>(at));
            at += 8;
            return S_OK;
        case 'D':
            if (!fixed(8))
                return E_FAIL;
            out.emplace_back(read<double>(at));
            at += 8;
            return S_OK;
        case 'S':
        case 'R': {
            if (!fixed(4))
                return E_FAIL;
            const std::uint32_t length = read<std::uint32_t>(at);
            at += 4;
            if (length > end - at)
                return E_FAIL;
            const char* text = reinterpret_cast<const char*>(data_ + at);
            if (code == 'R') {
                out.emplace_back(RawBytes{std::vector<std::uint8_t>(data_ + at, data_ + at + length)});
            } else {
                const std::string joined(text, length);
                // The length 2 is needed: the separator starts with a zero byte, and without it
                // the string would be built empty and match at position 0.
                const std::size_t split = joined.find(std::string("\0\1", 2));
                if (split == std::string::npos)
                    out.emplace_back(joined);
                else
                    out.emplace_back(ObjectName{joined.substr(0, split), joined.substr(split + 2)});
            }
            at += length;
            return S_OK;
        }
        case 'b':
            return array<std::uint8_t>(at, end, out);
        case 'i':
            return array<std::int32_t>(at, end, out);
        case 'l':
            return array<std::int64_t>(at, end, out);
        case 'f':
            return array<float>(at, end, out);
        case 'd':
            return array<double>(at, end, out);
        default:
            return E_FAIL;
        }
    }

    const std::uint8_t* data_;
    bool wide_;
};

} // namespace

// Clears out before writing; after a failure it can hold a partial file, so use it only on
// success.
HRESULT writeBinary(const Record& root, std::uint32_t version, std::string& out)
{
    out.clear();
    BinaryWriter writer(out);
    writer.putBytes(kBinaryMagic, sizeof kBinaryMagic);
    writer.put<std::uint8_t>(0x1a);
    writer.put<std::uint8_t>(0x00);
    writer.put<std::uint32_t>(version);
    for (const Record& record : root.children)
        VM_RETURN_IF_FAILED(writer.record(record));
    // Ends the top-level list. The reader returns at this record and does not look at the footer
    // behind it.
    writer.nullRecord();
    writer.putBytes(kFooterId.data(), kFooterId.size());
    out.append(4, '\0');
    // Pads to the next multiple of 16 and always adds at least one byte: a size of 35 gets 13, a
    // size of 32 gets a full 16.
    std::size_t pad = ((out.size() + 15) & ~std::size_t(15)) - out.size();
    if (pad == 0)
        pad = 16;
    out.append(pad, '\0');
    writer.put<std::uint32_t>(version);
    out.append(120, '\0');
    writer.putBytes(kFooterMagic.data(), kFooterMagic.size());
    if (out.size() > std::numeric_limits<std::uint32_t>::max())
        return E_INVALIDARG;
    return S_OK;
}

// Produces the text form from the same tree. The version appears only in the leading comment, with
// its digits split up: 7400 gives 7.4.0.
HRESULT writeText(const Record& root, std::uint32_t version, std::string& out)
{
    out.clear();
    out += "; FBX ";
    appendInteger(out, version / 1000);
    out.push_back('.');
    appendInteger(out, version / 100 % 10);
    out.push_back('.');
    appendInteger(out, version % 100 / 10);
    out += " project file\n";
    out += "; ----------------------------------------------------\n\n";
    for (const Record& record : root.children) {
        appendTextRecord(out, record, "");
        out += '\n';
    }
    return S_OK;
}

// Replaces root's former contents. version may be null; otherwise it is set once the header is
// accepted, even if a record fails later, and root may then hold the records read before the
// failure.
HRESULT readBinary(const std::uint8_t* data, std::size_t size, Record& root, std::uint32_t* version)
{
    root = Record();
    if (!data || size < kHeaderSize || std::memcmp(data, kBinaryMagic, sizeof kBinaryMagic) != 0)
        return E_FAIL;
    std::uint32_t fileVersion = 0;
    std::memcpy(&fileVersion, data + 23, 4);
    if (version)
        *version = fileVersion;
    // The version in the file decides the header width for the entire tree: from 7500 on the three
    // fields take eight bytes each.
    BinaryReader reader(data, fileVersion >= 7500);
    std::size_t at = kHeaderSize;
    return reader.records(at, size, root.children, 0);
}

} // namespace vm::fbx
