/*
 * Checks that values written into compressed-vector packets come back unchanged, in order and
 * within the buffer limits, and that damaged sections are reported as failures. Most tests write
 * packets into an in-memory file, open its bytes and call readPacket until it returns 0 or
 * kE57PacketFailed. A call leaves its records in the reader's columns, where the tests read them
 * directly or through the point, colour and intensity readers. Field decoders and value buffers
 * are also tested on their own, without packets.
 */
#include "libraries/laserscan/e57_compressed_vector.h"

#include "libraries/laserscan/testing/e57_open_bytes.h"
#include "libraries/laserscan/testing/e57_scan_xml.h"
#include "libraries/laserscan/testing/e57_test_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vm::laserscan {
namespace {

using namespace testing;
using Packets = std::vector<std::vector<std::vector<std::uint8_t>>>;

// Holds the chain a packet reader is made from. Members are destroyed in reverse order, so the
// reader goes before the scan and the scan before the opened file; keep that order. A member stays
// null when the step before it failed, which is why tests assert on the reader first.
struct Built {
    std::unique_ptr<OpenedE57> opened;
    std::unique_ptr<E57Scan> scan;
    std::unique_ptr<E57PacketReader> reader;
};

// `damage` gets the finished bytes and the section's physical offset, which is an index into those
// bytes. It runs after the checksums were computed, so a callback that wants its page to pass the
// checksum has to renew it. `extra` is XML placed behind the points element.
Built build(const Packets& packets, std::uint64_t records, const std::string& prototype,
            std::vector<std::size_t> emptyAfter = {}, const std::string& extra = "",
            void (*damage)(std::vector<std::uint8_t>&, std::uint64_t) = nullptr)
{
    E57TestFile f;
    const std::uint64_t at = f.addCompressedVector(packets, emptyAfter);
    auto bytes = f.finish(e57Xml(scanXml("g", pointsXml(at, records, prototype) + extra)));
    if (damage)
        damage(bytes, at);
    Built b;
    b.opened = std::make_unique<OpenedE57>(bytes);
    if (b.opened->document)
        b.scan = b.opened->document->scan(0);
    if (b.scan && b.scan->points)
        b.reader = b.scan->points->createReader();
    return b;
}

TEST(E57CompressedVectorTest, FieldWidthsAndDecoders)
{
    struct Width {
        std::int64_t min, max;
        std::uint32_t bits;
    };
    // The width is that of max - min: 1000 for -500 to 500 needs 10 bits, and 256 needs 9 where
    // 255 needs 8. A single possible value needs no bits. The full 64-bit range has a difference
    // that does not fit a signed integer.
    const Width widths[] = {{0, 0, 0},   {0, 1, 1},       {0, 255, 8},
                            {0, 256, 9}, {-500, 500, 10}, {INT64_MIN, INT64_MAX, 64}};
    for (const auto& w : widths)
        EXPECT_EQ(bitWidthOfRange(w.min, w.max), w.bits) << w.min << " " << w.max;

    // No packets are needed, since the fields are looked up in the parsed prototype; offset and
    // record count are therefore 0.
    auto opened = std::make_unique<OpenedE57>(E57TestFile().finish(e57Xml(
        scanXml("g", pointsXml(0, 0,
                               integerField("a", 0, 255) + integerField("b", 0, 256) + floatField("c", "single") +
                                   floatField("d", "double") + floatField("e", "") + floatField("f", "half") +
                                   integerField("g", 5, 5) + "<h type=\"String\"/>")))));
    ASSERT_TRUE(opened->document);
    const E57Element* prototype = opened->document->root()
                                      .element()
                                      ->childElement(u"e57Root")
                                      ->childElement(u"data3D")
                                      ->childElement(u"vectorChild")
                                      ->childElement(u"points")
                                      ->childElement(u"prototype");
    ASSERT_TRUE(prototype);
    struct Expect {
        const char16_t* name;
        bool made;
        std::uint32_t word;
    };
    // Integer widths go up to the next word size, so the 9 bits of b make a 16-bit word. A float
    // without a precision counts as double. An unknown precision, an integer of zero width and a
    // string field get no decoder.
    const Expect expect[] = {{u"a", true, 8},  {u"b", true, 16}, {u"c", true, 32}, {u"d", true, 64},
                             {u"e", true, 64}, {u"f", false, 0}, {u"g", false, 0}, {u"h", false, 0}};
    for (const auto& e : expect) {
        E57FieldDecoder d;
        ASSERT_TRUE(prototype->childElement(e.name));
        EXPECT_EQ(makeE57FieldDecoder(*prototype->childElement(e.name), d), e.made);
        if (e.made) {
            EXPECT_EQ(d.wordBits, e.word);
        }
    }
}

TEST(E57CompressedVectorTest, ValueBuffersHoldAtMostTheirCapacityInOrder)
{
    for (E57BufferKind kind : {E57BufferKind::float64, E57BufferKind::uint32, E57BufferKind::uint16}) {
        E57ValueBuffer b(kind);
        // `next` is the value to append next and `first` the one expected at the front, so the
        // buffer should hold first to next - 1.
        std::uint32_t next = 0, first = 0;
        // Fill, then drop and append in turns, many capacities over.
        for (int round = 0; round < 5 * 65536 / 1000; ++round) {
            // A refused append leaves `next` as it is, so the same value is tried again after the
            // drop and the sequence has no gap.
            while (b.appendInt64(next))
                ++next;
            EXPECT_EQ(b.count(), E57ValueBuffer::kCapacity);
            b.dropFront(1000);
            first += 1000;
            double v = 0;
            ASSERT_TRUE(b.getDouble(0, v));
            // The 16-bit buffer keeps the low bits: once 66000 values are dropped, its front reads
            // 66000 - 65536 = 464.
            ASSERT_EQ(v, kind == E57BufferKind::uint16 ? first & 0xFFFF : first);
            ASSERT_TRUE(b.getDouble(b.count() - 1, v));
            ASSERT_EQ(v, kind == E57BufferKind::uint16 ? (next - 1) & 0xFFFF : next - 1);
            ASSERT_FALSE(b.getDouble(b.count(), v));
        }
    }
    E57ValueBuffer bytes(E57BufferKind::uint8);
    // The fraction is cut off and the rest kept modulo 256: 258.9 becomes 258 and then 2. NaN is
    // stored as 0.
    ASSERT_TRUE(bytes.appendDouble(258.9));
    ASSERT_TRUE(bytes.appendDouble(std::numeric_limits<double>::quiet_NaN()));
    std::uint8_t b = 0;
    ASSERT_TRUE(bytes.getByte(0, b));
    EXPECT_EQ(b, 2);
    ASSERT_TRUE(bytes.getByte(1, b));
    EXPECT_EQ(b, 0);
}

TEST(E57CompressedVectorTest, ValuesStraddlePacketsAndUnknownFieldsKeepTheirBytestream)
{
    // x: 10-bit scaled integers; a 3-bit state whose bits cross packets; an
    // unknown timeStamp field before the intensity.
    const std::vector<std::uint64_t> raw = {550, 0, 1000, 123, 999, 500, 7};
    const std::vector<std::uint64_t> state = {0, 1, 2, 3, 4, 5, 6};
    const auto xBytes = packBits(raw, 10);
    const auto stateBytes = packBits(state, 3); // 21 bits: 3 bytes
    // Three bytes hold 24 bits, which is two x values and 4 bits of the third. One state byte
    // likewise holds two states and 2 bits of the third, while 12 bytes hold three whole
    // intensities. The third record can therefore be completed only with the second packet, and
    // the reader must keep the leftover bits and the early intensity until then.
    const std::vector<std::uint8_t> xa(xBytes.begin(), xBytes.begin() + 3), xb(xBytes.begin() + 3, xBytes.end());
    const std::vector<std::uint8_t> sa(stateBytes.begin(), stateBytes.begin() + 1),
        sb(stateBytes.begin() + 1, stateBytes.end());
    const std::vector<float> intensity = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f};
    const auto all = rawValues(intensity);
    const std::vector<std::uint8_t> ia(all.begin(), all.begin() + 12);
    const std::vector<std::uint8_t> ib(all.begin() + 12, all.end());
    // The three timeStamp bytes do not match the seven records, which does no harm because the
    // field is not decoded. Its place among the bytestreams still counts: dropping it would make
    // the reader take these bytes for the intensity.
    const Packets packets = {{xa, sa, {1, 2}, ia}, {xb, sb, {3}, ib}};
    const std::string prototype = scaledField("cartesianX", -500, 500, 0.01) +
                                  integerField("cartesianInvalidState", 0, 7) + integerField("timeStamp", 0, 255) +
                                  floatField("intensity", "single");
    ::testing::internal::CaptureStderr();
    // The {0} puts a packet of type 2 between the two data packets, which the reader has to step
    // over. The message about the unknown field is written during build, so the capture has to
    // start before it.
    Built b = build(packets, 7, prototype, {0});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "unknown component: timeStamp\n");
    ASSERT_TRUE(b.reader);
    EXPECT_EQ(b.scan->points->filledSlots(), 3u);
    std::vector<double> x, s, in;
    for (;;) {
        // Column indices start again at 0 with each call, so the n records must be taken out
        // before the next one.
        const std::uint32_t n = b.reader->readPacket(*b.opened->file);
        ASSERT_NE(n, kE57PacketFailed);
        if (n == 0)
            break;
        for (std::uint32_t k = 0; k < n; ++k) {
            double v = 0;
            ASSERT_TRUE(b.reader->column(kSlotCartesianX)->getDouble(k, v));
            x.push_back(v);
            ASSERT_TRUE(b.reader->column(kSlotCartesianInvalidState)->getDouble(k, v));
            s.push_back(v);
            ASSERT_TRUE(b.reader->column(kSlotIntensity)->getDouble(k, v));
            in.push_back(v);
        }
    }
    ASSERT_EQ(x.size(), 7u);
    // The stored number is the offset from the minimum, then scaled: (550 - 500) * 0.01 = 0.5. Raw
    // 0 and 1000 are the two ends of the range. The tolerance is there because 0.01 has no exact
    // binary form.
    EXPECT_NEAR(x[0], 0.5, 1e-12);
    EXPECT_NEAR(x[1], -5.0, 1e-12);
    EXPECT_NEAR(x[2], 5.0, 1e-12);
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_NEAR(x[i], (static_cast<double>(raw[i]) - 500) * 0.01, 1e-12);
        EXPECT_EQ(s[i], static_cast<double>(state[i]));
        EXPECT_EQ(in[i], intensity[i]);
    }
}

TEST(E57CompressedVectorTest, FullPacketsOfNarrowValuesNeverOverrunTheBuffers)
{
    // 100,000 one-bit states in the first packet; doubles spread over many.
    const std::uint32_t n = 100000;
    // The states take 12,500 bytes and arrive at once, while the same packet has x values for
    // 4,000 records. The reader has to hold back the remaining states, more than its buffer takes,
    // until the x values catch up.
    std::vector<std::uint64_t> states(n);
    for (std::uint32_t i = 0; i < n; ++i)
        states[i] = (i % 3) == 0;
    Packets packets;
    const std::uint32_t perPacket = 4000;
    for (std::uint32_t first = 0; first < n; first += perPacket) {
        std::vector<double> xs;
        for (std::uint32_t i = first; i < std::min(n, first + perPacket); ++i)
            xs.push_back(i * 0.5);
        // The later packets still list an empty state stream, so that the number of streams
        // matches the two fields of the prototype.
        packets.push_back({rawValues(xs), first == 0 ? packBits(states, 1) : std::vector<std::uint8_t>{}});
    }
    Built b = build(packets, n, floatField("cartesianX", "") + integerField("cartesianInvalidState", 0, 1));
    ASSERT_TRUE(b.reader);
    std::vector<double> x, s;
    std::uint32_t total = 0;
    for (;;) {
        const std::uint32_t count = b.reader->readPacket(*b.opened->file);
        ASSERT_NE(count, kE57PacketFailed);
        if (count == 0)
            break;
        ASSERT_LE(count, E57ValueBuffer::kCapacity);
        for (std::uint32_t k = 0; k < count; ++k) {
            double v = 0, st = 0;
            ASSERT_TRUE(b.reader->column(kSlotCartesianX)->getDouble(k, v));
            ASSERT_TRUE(b.reader->column(kSlotCartesianInvalidState)->getDouble(k, st));
            // `total` counts the records of earlier calls, so total + k is the record's number in
            // the whole vector. Halves of such integers are exact in a double, which allows the
            // plain comparison.
            ASSERT_EQ(v, (total + k) * 0.5);
            ASSERT_EQ(st, ((total + k) % 3) == 0 ? 1.0 : 0.0);
        }
        total += count;
    }
    EXPECT_EQ(total, n);
}

TEST(E57CompressedVectorTest, EmptyVectorsDeliverNothingWithoutReading)
{
    E57TestFile f;
    // The offset lies far beyond the file, so a reader that looked at the section in spite of the
    // zero records would fail here.
    auto bytes = f.finish(e57Xml(scanXml("g", pointsXml(999999999, 0, floatField("cartesianX", "")))));
    OpenedE57 opened(bytes);
    ASSERT_TRUE(opened.document);
    auto scan = opened.document->scan(0);
    ASSERT_TRUE(scan && scan->points);
    auto reader = scan->points->createReader();
    EXPECT_EQ(reader->readPacket(*opened.file), 0u);
}

TEST(E57CompressedVectorTest, DamagedPacketsEndThePass)
{
    const std::vector<double> xs = {1, 2, 3, 4};
    // One packet with four doubles: 6 + 2 + 32 = 40 bytes.
    const Packets good = {{rawValues(xs)}};
    const std::string prototype = floatField("cartesianX", "");
    // In the packet, the type is at byte 0, the length minus one at 2, the stream count at 4 and
    // the first stream's length at 6. So 0xF0 claims 240 bytes within a 40-byte packet, a stored 3
    // means 4 bytes where the header alone has 6, and 0x0101 claims 257 streams.
    struct Case {
        const char* what;
        // Null leaves the bytes as built; the record count alone then causes the failure.
        void (*damage)(std::vector<std::uint8_t>&, std::uint64_t);
        std::uint64_t records;
    };
    // The section starts at `at` (in the first page); its first packet 32 bytes later.
    const Case cases[] = {
        {"wrong section id", [](auto& b, std::uint64_t at) { b[at] = 0; }, 4},
        {"unknown packet type", [](auto& b, std::uint64_t at) { b[at + 32] = 3; }, 4},
        {"buffer beyond its packet", [](auto& b, std::uint64_t at) { b[at + 32 + 6] = 0xF0; }, 4},
        {"packet shorter than its header", [](auto& b, std::uint64_t at) { b[at + 32 + 2] = 3, b[at + 32 + 3] = 0; },
         4},
        {"too many bytestreams", [](auto& b, std::uint64_t at) { b[at + 32 + 4] = 0x01, b[at + 32 + 5] = 0x01; }, 4},
        {"records beyond the packets", nullptr, 5},
        {"records beyond the section", nullptr, 1000000000000000000ull},
    };
    for (const auto& c : cases) {
        E57TestFile f;
        const std::uint64_t at = f.addCompressedVector(good);
        auto bytes = f.finish(e57Xml(scanXml("g", pointsXml(at, c.records, prototype))));
        if (c.damage) {
            c.damage(bytes, at);
            // The checksum of the first page is renewed, or the page could be refused before the
            // reader comes to the damaged field. Section and packet end at byte 120, well inside
            // this page.
            const std::uint32_t crc = crc32c(bytes.data(), 1020);
            for (int i = 0; i < 4; ++i)
                bytes[1020 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        }
        OpenedE57 opened(bytes);
        ASSERT_TRUE(opened.document) << c.what;
        auto scan = opened.document->scan(0);
        ASSERT_TRUE(scan && scan->points) << c.what;
        auto reader = scan->points->createReader();
        std::uint32_t n = 0;
        int calls = 0;
        // Good records may be delivered before the failure. The limit of 10 calls ends a reader
        // that goes on delivering; n is then an ordinary count and the expectation fails instead
        // of the test hanging.
        do
            n = reader->readPacket(*opened.file);
        while (n != 0 && n != kE57PacketFailed && ++calls < 10);
        EXPECT_EQ(n, kE57PacketFailed) << c.what;
    }
    // More than 256 fields.
    std::string wide;
    for (int i = 0; i < 300; ++i)
        wide += integerField("f" + std::to_string(i), 0, 1);
    // The reader is still created for 300 fields; the refusal comes with the first readPacket.
    Built b = build(good, 4, wide);
    ASSERT_TRUE(b.reader);
    EXPECT_EQ(b.reader->readPacket(*b.opened->file), kE57PacketFailed);
}

TEST(E57CompressedVectorTest, PointReadersSkipInvalidRecords)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Read down the columns: (1, 0, 0), the origin, a record of NaN and ones, (3, 4, 0) with range
    // 5, and (0, 2, 0), which has good coordinates and is refused for its state alone.
    const std::vector<float> xs = {1, 0, nan, 3, 0}, ys = {0, 0, 1, 4, 2}, zs = {0, 0, 1, 0, 0};
    const std::vector<std::uint64_t> state = {0, 0, 0, 0, 2};
    Built b = build({{rawValues(xs), rawValues(ys), rawValues(zs), packBits(state, 2)}}, 5,
                    floatField("cartesianX", "single") + floatField("cartesianY", "single") +
                        floatField("cartesianZ", "single") + integerField("cartesianInvalidState", 0, 2));
    ASSERT_TRUE(b.reader);
    // The packet has to be read first, since the point reader's index refers to the records now in
    // the columns.
    ASSERT_EQ(b.reader->readPacket(*b.opened->file), 5u);
    auto points = makeE57PointReader(*b.reader);
    ASSERT_TRUE(points);
    EXPECT_EQ(points->kind(), E57PointKind::cartesianState);
    float rae[3];
    ASSERT_TRUE(points->read(0, rae));
    EXPECT_FLOAT_EQ(rae[0], 1);
    EXPECT_FALSE(points->read(1, rae)); // the origin has no direction
    EXPECT_FALSE(points->read(2, rae)); // not finite
    ASSERT_TRUE(points->read(3, rae));
    EXPECT_FLOAT_EQ(rae[0], 5);
    EXPECT_NEAR(rae[1], std::atan2(4.0, 3.0), 1e-6);
    EXPECT_FALSE(points->read(4, rae)); // invalid state 2
    EXPECT_FALSE(points->read(5, rae)); // beyond the count
}

TEST(E57CompressedVectorTest, ColoursAndIntensitiesAreScaledAndClamped)
{
    // 300 and 5000 lie above the limits used below, to show the clamping. The intensity range up
    // to 8191 is what makes its width 13 bits.
    const std::vector<std::uint64_t> red = {0, 65535, 32768, 1}, green = {0, 255, 128, 300},
                                     intensity = {0, 4095, 2048, 5000};
    const std::vector<double> xs = {1, 1, 1, 1};
    Built b = build({{rawValues(xs), rawValues(xs), rawValues(xs), packBits(red, 16), packBits(green, 16),
                      packBits(green, 16), packBits(intensity, 13)}},
                    4,
                    floatField("cartesianX", "") + floatField("cartesianY", "") + floatField("cartesianZ", "") +
                        integerField("colorRed", 0, 65535) + integerField("colorGreen", 0, 65535) +
                        integerField("colorBlue", 0, 65535) + integerField("intensity", 0, 8191));
    ASSERT_TRUE(b.reader);
    ASSERT_EQ(b.reader->readPacket(*b.opened->file), 4u);
    // Red scaled by 16-bit limits, green taken unscaled (equal limits),
    // blue without limits of its own as 8-bit values.
    E57ColorLimits limits;
    limits.colorRedMaximum = 65535;
    // Equal limits leave no span to divide by, so the value is taken as it is and clamped: 128
    // stays 128 and 300 becomes 255.
    limits.colorGreenMinimum = limits.colorGreenMaximum = 7;
    limits.colorBlueMaximum = 255;
    E57ColorReader colours(*b.reader, &limits);
    E57IntensityLimits il{0, 4095};
    E57IntensityReader in(*b.reader, il);
    // Scaled values are rounded: 32768 * 255 / 65535 = 127.5 gives 128, and so does 2048 * 255 /
    // 4095. Intensity 5000 is clamped to its limit of 4095 and gives 255. Blue was packed from the
    // green values, so it shares their expectations.
    const std::uint8_t expectRed[] = {0, 255, 128, 0}, expectGreen[] = {0, 255, 128, 255},
                       expectIntensity[] = {0, 255, 128, 255};
    for (std::uint32_t k = 0; k < 4; ++k) {
        E57Rgbi p{};
        ASSERT_TRUE(colours.read(k, p));
        ASSERT_TRUE(in.read(k, p));
        EXPECT_EQ(p.red, expectRed[k]) << k;
        EXPECT_EQ(p.green, expectGreen[k]) << k;
        EXPECT_EQ(p.blue, expectGreen[k]) << k;
        EXPECT_EQ(p.intensity, expectIntensity[k]) << k;
    }
    // Without limits nothing is scaled, so green 128 passes unchanged in the same record.
    auto unlimited = makeE57ColorReader(*b.reader, nullptr);
    ASSERT_TRUE(unlimited);
    E57Rgbi p{};
    ASSERT_TRUE(unlimited->read(2, p));
    EXPECT_EQ(p.green, 128);
    EXPECT_EQ(p.red, 255); // 32768 clamped
}

} // namespace
} // namespace vm::laserscan
