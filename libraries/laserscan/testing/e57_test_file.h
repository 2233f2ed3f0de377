// Builds E57 files in memory for the tests and the fuzz seeds: the header,
// pages with their CRC-32C, compressed-vector sections of data packets
// (bytestreams given per packet) and the XML section last.
#pragma once

#include "libraries/laserscan/e57_paged_file.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vm::laserscan::testing {

// Values of `bits` bits each as one little-endian bit stream.
inline std::vector<std::uint8_t> packBits(const std::vector<std::uint64_t>& values, unsigned bits)
{
    // Rounds up to whole bytes: seven 10-bit values take 70 bits, so (70 + 7) / 8 = 9 bytes, and
    // the two spare bits stay zero.
    std::vector<std::uint8_t> out((values.size() * bits + 7) / 8, 0);
    std::uint64_t position = 0;
    for (std::uint64_t v : values) {
        // The position runs on from one value to the next without realigning. 550 at 10 bits puts
        // 0x26 in byte 0 and its top two bits in byte 1, where the next value starts at bit 2.
        // Value bits from `bits` upwards are dropped.
        for (unsigned b = 0; b < bits; ++b, ++position)
            if ((v >> b) & 1)
                out[position / 8] |= static_cast<std::uint8_t>(1u << (position % 8));
    }
    return out;
}

// Copies the values' memory as it stands, so T must be trivially copyable and the byte order is
// the host's.
template <class T>
std::vector<std::uint8_t> rawValues(const std::vector<T>& values)
{
    std::vector<std::uint8_t> out(values.size() * sizeof(T));
    // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
    if (!values.empty())
        std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// Collects the file without checksums in logical_ and cuts it into pages in finish(). Sections
// have to be added before the XML is composed, because the XML names the physical offsets that the
// add methods return.
class E57TestFile {
public:
    explicit E57TestFile(std::uint64_t pageSize = 1024) : pageSize_(pageSize), logical_(48, 0) {}

    // Maps an offset counted without checksums to one in the file. With 1024-byte pages the
    // payload is 1020 bytes, so logical 1020 becomes 1024 and logical 2045 becomes 2 * 1024 + 5 =
    // 2053.
    std::uint64_t physicalOf(std::uint64_t logical) const
    {
        return logical / (pageSize_ - 4) * pageSize_ + logical % (pageSize_ - 4);
    }
    std::uint64_t logicalSize() const { return logical_.size(); }

    // One packet: the bytestream buffers in order. A packet of type 2 is
    // written between data packets where `emptyAfter` holds its index.
    std::uint64_t addCompressedVector(const std::vector<std::vector<std::vector<std::uint8_t>>>& packets,
                                      std::vector<std::size_t> emptyAfter = {})
    {
        // The section header, the padded data packets and the 16-byte empty ones are multiples of
        // 4 long, so aligning here aligns the packets too.
        align(4);
        const std::uint64_t section = logical_.size();
        logical_.resize(section + 32, 0);
        logical_[section] = 1;
        const std::uint64_t data = logical_.size();
        for (std::size_t p = 0; p < packets.size(); ++p) {
            const auto& streams = packets[p];
            // Streams of 6, 2, 1 and 16 bytes give 6 + 8 + 25 = 39 bytes, padded to 40 and stored
            // as 39, the length minus one.
            std::size_t length = 6 + 2 * streams.size();
            for (const auto& s : streams)
                length += s.size();
            const std::size_t padded = (length + 3) & ~std::size_t(3);
            std::vector<std::uint8_t> packet(padded, 0);
            packet[0] = 1;
            // put16 keeps 16 bits, so a padded packet may have at most 65536 bytes and a single
            // stream 65535; callers must split larger data.
            put16(packet, 2, padded - 1);
            put16(packet, 4, streams.size());
            std::size_t at = 6 + 2 * streams.size();
            for (std::size_t i = 0; i < streams.size(); ++i) {
                put16(packet, 6 + 2 * i, streams[i].size());
                std::copy(streams[i].begin(), streams[i].end(), packet.begin() + static_cast<std::ptrdiff_t>(at));
                at += streams[i].size();
            }
            logical_.insert(logical_.end(), packet.begin(), packet.end());
            for (std::size_t e : emptyAfter)
                if (e == p) {
                    std::vector<std::uint8_t> empty(16, 0);
                    empty[0] = 2;
                    put16(empty, 2, empty.size() - 1);
                    logical_.insert(logical_.end(), empty.begin(), empty.end());
                }
        }
        // The length is known once the packets are in. It counts the header and the packets of
        // type 2 in logical bytes, whereas the data offset is physical.
        put64(logical_, section + 8, logical_.size() - section);
        put64(logical_, section + 16, physicalOf(data));
        return physicalOf(section);
    }

    // A blob section holding `bytes`; its physical offset.
    std::uint64_t addBlob(const std::vector<std::uint8_t>& bytes)
    {
        align(4);
        const std::uint64_t section = logical_.size();
        logical_.resize(section + 16, 0);
        // The stored length includes the 16-byte section header.
        put64(logical_, section + 8, bytes.size() + 16);
        logical_.insert(logical_.end(), bytes.begin(), bytes.end());
        return physicalOf(section);
    }

    // The whole file with `xml` as its XML section; `crcLowFirst` stores the
    // checksums least significant byte first (a damaged file).
    std::vector<std::uint8_t> finish(const std::string& xml, bool crcLowFirst = false) const
    {
        std::vector<std::uint8_t> logical = logical_;
        const std::uint64_t xmlAt = logical.size();
        logical.insert(logical.end(), xml.begin(), xml.end());
        std::memcpy(logical.data(), "ASTM-E57", 8);
        put32(logical, 8, 1);
        put32(logical, 12, 0);
        const std::uint64_t data = pageSize_ - 4;
        const std::uint64_t pages = (logical.size() + data - 1) / data;
        // File length and XML offset count the checksum bytes, the XML length does not. 2041
        // logical bytes need three pages, so the file length is 3072.
        put64(logical, 16, pages * pageSize_);
        put64(logical, 24, physicalOf(xmlAt));
        put64(logical, 32, xml.size());
        put64(logical, 40, pageSize_);
        std::vector<std::uint8_t> out;
        for (std::uint64_t k = 0; k < pages; ++k) {
            std::vector<std::uint8_t> page(pageSize_, 0);
            const std::uint64_t from = k * data;
            const std::uint64_t n = std::min<std::uint64_t>(data, logical.size() - from);
            std::memcpy(page.data(), logical.data() + from, n);
            // Covers the whole payload, including the zeros that fill up the last page.
            const std::uint32_t crc = crc32c(page.data(), data);
            for (int i = 0; i < 4; ++i)
                page[data + i] = static_cast<std::uint8_t>(crcLowFirst ? crc >> (8 * i) : crc >> (24 - 8 * i));
            out.insert(out.end(), page.begin(), page.end());
        }
        return out;
    }

    // The vector must already reach past the bytes written; higher bits of v are dropped. The same
    // holds for put32 and put64.
    static void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v)
    {
        b[at] = static_cast<std::uint8_t>(v);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    static void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v)
    {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    static void put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }

private:
    void align(std::size_t n)
    {
        while (logical_.size() % n)
            logical_.push_back(0);
    }
    // Includes the 4 checksum bytes, so it must be greater than 4.
    std::uint64_t pageSize_;
    std::vector<std::uint8_t> logical_;
};

// The XML of a document with the given data3D children (whole
// "<vectorChild ...>...</vectorChild>" texts).
inline std::string e57Xml(const std::string& scans, const std::string& images = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<e57Root type=\"Structure\" xmlns=\"http://www.astm.org/COMMIT/E57/2010-e57-v1.0\">\n"
           "  <formatName type=\"String\"><![CDATA[ASTM E57 3D Imaging Data File]]></formatName>\n"
           "  <guid type=\"String\"><![CDATA[{file-guid}]]></guid>\n"
           "  <data3D type=\"Vector\" allowHeterogeneousChildren=\"1\">" +
           scans + "</data3D>\n  <images2D type=\"Vector\" allowHeterogeneousChildren=\"1\">" + images +
           "</images2D>\n</e57Root>\n";
}

} // namespace vm::laserscan::testing
