// Builds TIFF directory blocks, EXIF and XMP APP1 segments and JPEG files
// carrying them, for tests that read image metadata.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vm::testing {

class TiffBuilder {
public:
    explicit TiffBuilder(bool bigEndian = false) : big_(bigEndian) { addDirectory(); }

    // Directory 0 exists from the start.
    int addDirectory()
    {
        directories_.emplace_back();
        return int(directories_.size() - 1);
    }

    void ascii(int dir, std::uint16_t tag, const std::string& text)
    {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        bytes.push_back(0);
        add(dir, tag, 2, std::uint32_t(bytes.size()), bytes);
    }
    void bytes(int dir, std::uint16_t tag, std::uint16_t type, const std::vector<std::uint8_t>& data)
    {
        add(dir, tag, type, std::uint32_t(data.size()), data);
    }
    void shorts(int dir, std::uint16_t tag, const std::vector<std::uint16_t>& values, std::uint16_t type = 3)
    {
        std::vector<std::uint8_t> out;
        for (auto v : values)
            put16(out, v);
        add(dir, tag, type, std::uint32_t(values.size()), out);
    }
    void longs(int dir, std::uint16_t tag, const std::vector<std::uint32_t>& values, std::uint16_t type = 4)
    {
        std::vector<std::uint8_t> out;
        for (auto v : values)
            put32(out, v);
        add(dir, tag, type, std::uint32_t(values.size()), out);
    }
    void rationals(int dir, std::uint16_t tag, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& values,
                   std::uint16_t type = 5)
    {
        std::vector<std::uint8_t> out;
        for (auto [n, d] : values) {
            put32(out, n);
            put32(out, d);
        }
        add(dir, tag, type, std::uint32_t(values.size()), out);
    }
    // A LONG entry holding the offset of another directory.
    void link(int dir, std::uint16_t tag, int child)
    {
        Entry e{tag, 4, 1, {}, child, false, 0};
        directories_[std::size_t(dir)].push_back(e);
    }
    // An entry whose value field is written as given, for damaged files.
    void raw(int dir, std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t field)
    {
        Entry e{tag, type, count, {}, -1, true, field};
        directories_[std::size_t(dir)].push_back(e);
    }

    std::vector<std::uint8_t> build() const
    {
        std::vector<std::uint32_t> offsets;
        std::uint32_t at = 8;
        for (const auto& d : directories_) {
            offsets.push_back(at);
            at += 2 + 12 * std::uint32_t(d.size()) + 4;
        }
        std::vector<std::uint8_t> out;
        if (big_) {
            out = {'M', 'M'};
        } else {
            out = {'I', 'I'};
        }
        put16(out, 42);
        put32(out, offsets[0]);
        std::vector<std::uint8_t> data;
        for (const auto& d : directories_) {
            put16(out, std::uint16_t(d.size()));
            for (const auto& e : d) {
                put16(out, e.tag);
                put16(out, e.type);
                put32(out, e.count);
                if (e.isRaw) {
                    put32(out, e.field);
                } else if (e.child >= 0) {
                    put32(out, offsets[std::size_t(e.child)]);
                } else if (e.bytes.size() <= 4) {
                    std::vector<std::uint8_t> field = e.bytes;
                    field.resize(4, 0);
                    out.insert(out.end(), field.begin(), field.end());
                } else {
                    put32(out, at + std::uint32_t(data.size()));
                    data.insert(data.end(), e.bytes.begin(), e.bytes.end());
                    if (data.size() & 1)
                        data.push_back(0);
                }
            }
            put32(out, 0);
        }
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }

private:
    struct Entry {
        std::uint16_t tag;
        std::uint16_t type;
        std::uint32_t count;
        std::vector<std::uint8_t> bytes;
        int child;
        bool isRaw;
        std::uint32_t field;
    };

    void add(int dir, std::uint16_t tag, std::uint16_t type, std::uint32_t count, const std::vector<std::uint8_t>& b)
    {
        directories_[std::size_t(dir)].push_back(Entry{tag, type, count, b, -1, false, 0});
    }
    void put16(std::vector<std::uint8_t>& out, std::uint16_t v) const
    {
        if (big_) {
            out.push_back(std::uint8_t(v >> 8));
            out.push_back(std::uint8_t(v));
        } else {
            out.push_back(std::uint8_t(v));
            out.push_back(std::uint8_t(v >> 8));
        }
    }
    void put32(std::vector<std::uint8_t>& out, std::uint32_t v) const
    {
        if (big_) {
            put16(out, std::uint16_t(v >> 16));
            put16(out, std::uint16_t(v));
        } else {
            put16(out, std::uint16_t(v));
            put16(out, std::uint16_t(v >> 16));
        }
    }

    bool big_;
    std::vector<std::vector<Entry>> directories_;
};

inline std::vector<std::uint8_t> app1Segment(const std::string& header, const std::vector<std::uint8_t>& body)
{
    const std::size_t length = 2 + header.size() + body.size();
    std::vector<std::uint8_t> out;
    out.reserve(2 + length);
    out.push_back(0xFF);
    out.push_back(0xE1);
    out.push_back(std::uint8_t(length >> 8));
    out.push_back(std::uint8_t(length));
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline std::vector<std::uint8_t> exifSegment(const std::vector<std::uint8_t>& tiff)
{
    return app1Segment(std::string("Exif\0\0", 6), tiff);
}

inline std::vector<std::uint8_t> xmpSegment(const std::string& packet)
{
    return app1Segment(std::string("http://ns.adobe.com/xap/1.0/\0", 29),
                       std::vector<std::uint8_t>(packet.begin(), packet.end()));
}

// `jpeg` with the segments inserted right after its start-of-image marker;
// an empty `jpeg` gives a bare SOI + segments + EOI block.
inline std::vector<std::uint8_t> jpegWithSegments(const std::vector<std::uint8_t>& jpeg,
                                                  const std::vector<std::vector<std::uint8_t>>& segments)
{
    std::vector<std::uint8_t> out = {0xFF, 0xD8};
    for (const auto& s : segments)
        out.insert(out.end(), s.begin(), s.end());
    if (jpeg.size() > 2)
        out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    else
        out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// An XMP packet with one rdf:Description per entry of `descriptions`
// (each the inside of the element's start tag and its content).
inline std::string xmpPacket(const std::vector<std::string>& descriptions)
{
    std::string out = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
    for (const auto& d : descriptions)
        out += "<rdf:Description rdf:about=\"\" " + d + "</rdf:Description>\n";
    out += "</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    return out;
}

} // namespace vm::testing
