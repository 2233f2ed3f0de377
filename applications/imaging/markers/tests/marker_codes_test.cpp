/*
 * Checks the code lists, the completion of codes and the target drawings against values worked out
 * by hand. The list tests check each word against the rules for its type, and the renderer tests
 * draw a target and read its zones and code ring back from the pixels. Types 0 to 2 are coded by
 * parity and smallest rotation, while type 3 has two fixed low bits and an orientation ring, so
 * most loops branch on the type. Type 4 stands for an unknown type throughout.
 */
#include "applications/imaging/markers/marker_codes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vm {
namespace {

TEST(MarkerCodes, ListsBeginWithTheKnownCodesAndHoldOnlyValidWords)
{
    struct Case {
        std::int32_t type;
        std::vector<std::uint32_t> start;
    };
    // The first entries follow from the lowest identifiers: type 0 starts at 17, 4 * 17 + 1 = 69
    // has three ones, and setting bit 1 for even parity gives 71. Type 3 has no parity bit, so its
    // codes simply step by four from 1.
    const Case cases[] = {
        {0, {71, 75, 77, 83, 85, 89, 95, 99}},
        {1, {263, 267, 269, 275, 277, 281}},
        {2, {1031, 1035, 1037, 1043, 1045, 1049}},
        {3, {1, 5, 9, 13, 17}},
    };
    for (const Case& c : cases) {
        std::uint32_t max = 0, bits = 0;
        ASSERT_EQ(markerMaxCount(c.type, &max), S_OK);
        ASSERT_EQ(markerCodeBits(c.type, &bits), S_OK);
        std::vector<std::uint32_t> codes(max);
        ASSERT_EQ(listMarkerCodes(c.type, max, codes.data()), S_OK) << c.type;
        for (std::size_t i = 0; i < c.start.size(); ++i)
            EXPECT_EQ(codes[i], c.start[i]) << c.type << " " << i;
        // Strictly rising order also rules out duplicates. Types 0 to 2 must be their own smallest
        // rotation because the ring has no marked start; type 3 has one, so only its low bits, 01,
        // are fixed.
        for (std::uint32_t i = 0; i < max; ++i) {
            EXPECT_LT(codes[i], 1u << bits);
            EXPECT_EQ(codes[i] & 1u, 1u);
            if (i) {
                EXPECT_LT(codes[i - 1], codes[i]);
            }
            if (c.type != 3) {
                EXPECT_EQ(codeParity(codes[i]), 0u) << codes[i];
                EXPECT_EQ(minimalRotation(codes[i], bits), codes[i]) << codes[i];
            } else {
                EXPECT_EQ(codes[i] & 2u, 0u);
            }
        }
        // One more than a run may print is refused without writing.
        std::vector<std::uint32_t> untouched(max + 1, 7);
        EXPECT_EQ(listMarkerCodes(c.type, max + 1, untouched.data()), E_INVALIDARG);
        // No list starts with 7, so a changed first element would show that the refused call had
        // written.
        EXPECT_EQ(untouched[0], 7u);
    }
    std::vector<std::uint32_t> type0(123);
    ASSERT_EQ(listMarkerCodes(0, 123, type0.data()), S_OK);
    EXPECT_LT(type0.back(), 4096u);
    std::uint32_t out = 0;
    EXPECT_EQ(listMarkerCodes(4, 1, &out), E_NOTIMPL);
    EXPECT_EQ(markerCodeBits(4, &out), E_NOTIMPL);
    EXPECT_EQ(out, 0u);
}

TEST(MarkerCodes, IdentifierRangesAndCompletion)
{
    struct Range {
        std::int32_t type;
        std::uint32_t first, last;
    };
    for (const Range& r : {Range{0, 17, 511}, Range{1, 65, 8191}, Range{2, 257, 131071}, Range{3, 0, 511}}) {
        std::uint32_t bits = 0, first = 0, last = 0;
        ASSERT_EQ(markerCodeBits(r.type, &bits), S_OK);
        ASSERT_EQ(markerIdRange(bits, r.type, &first, &last), S_OK);
        EXPECT_EQ(first, r.first) << r.type;
        EXPECT_EQ(last, r.last) << r.type;
    }
    std::uint32_t code = 69; // three ones: the parity bit makes it 71
    ASSERT_EQ(completeMarkerCode(12, &code, 0), S_OK);
    EXPECT_EQ(code, 71u);
    // 1093 has bits 0, 2, 6 and 10 set; turned so that bit 10 comes to bit 0 it reads 277, which
    // is smaller. The refusal shows only in the all-ones value, since the call still returns S_OK,
    // so callers must compare the code.
    code = 4 * 17 + 1 + 4 * 256; // even parity, but a rotation of it is smaller
    ASSERT_EQ(completeMarkerCode(12, &code, 0), S_OK);
    EXPECT_EQ(code, 0xFFFFFFFFu);
    // Type 3 codes pass through unchanged, even one such as 6 whose low bits are not 01.
    code = 6;
    ASSERT_EQ(completeMarkerCode(12, &code, 3), S_OK);
    EXPECT_EQ(code, 6u);
    EXPECT_EQ(completeMarkerCode(12, &code, 4), E_NOTIMPL);
    // Bits 11 and 0 are neighbours across the wrap, so the smallest rotation is 3.
    EXPECT_EQ(minimalRotation(0b100000000001u, 12), 0b11u);
}

// The code ring sampled half a sector in, the way a printed sheet is read.
std::uint32_t readRing(const std::vector<std::uint8_t>& image, std::uint32_t size, double radius, std::uint32_t bits)
{
    std::uint32_t word = 0;
    for (std::uint32_t k = 0; k < bits; ++k) {
        // With 12 bits, sector 0 is read at 15 degrees, as far as possible from both of its edges.
        const double angle = (k + 0.5) * 2.0 * M_PI / bits;
        const int col = int(std::lround(size / 2 + radius * std::cos(angle)));
        // Angles run counter-clockwise while rows run down, hence the minus sign.
        const int row = int(std::lround(size / 2 - radius * std::sin(angle)));
        if (image[std::size_t(row) * size + col] == 0)
            word |= 1u << k;
    }
    return word;
}

TEST(MarkerRenderer, DrawsZonesAndCodeRingAtThePrintedSize)
{
    Holder<IMarkerRenderer> renderer;
    ASSERT_EQ(createMarkerRenderer(renderer.put()), S_OK);
    const std::uint32_t size = 625;
    std::vector<std::uint8_t> image(size * size);
    struct Case {
        std::int32_t type;
        std::uint32_t code, bits, radius;
    };
    for (const Case& c :
         {Case{0, 71, 12, 103}, Case{1, 8191 * 4 + 1, 16, 103}, Case{2, 1049, 20, 103}, Case{3, 2045, 12, 77}}) {
        ASSERT_EQ(renderer->drawMarker(c.type, size, c.code, image.data()), S_OK) << c.type;
        const auto at = [&](double x, double y) {
            return image[std::size_t(std::lround(size / 2 - y)) * size + std::size_t(std::lround(size / 2 + x))];
        };
        EXPECT_EQ(at(0, 0), c.type == 3 ? 0 : 255) << "centre dot only on single-ring targets";
        EXPECT_EQ(at(0.5 * c.radius, 0.5 * c.radius), 0);
        EXPECT_EQ(at(0, 1.5 * c.radius), 255);
        // This pair brackets the edge of the centre disc to about five pixels either way. In units
        // of its radius, the quiet ring reaches to 2, the code ring to 3 and the orientation ring
        // of type 3 to 4.
        EXPECT_EQ(at(-double(c.radius) * 1.05, 0), 255);
        EXPECT_EQ(at(-double(c.radius) * 0.95, 0), 0);
        EXPECT_EQ(readRing(image, size, 2.5 * c.radius, c.bits), c.code & ((1u << c.bits) - 1)) << c.type;
        if (c.type == 3) {
            // The orientation ring is black except its first twelfth.
            EXPECT_EQ(at(3.5 * c.radius * std::cos(M_PI / 12), 3.5 * c.radius * std::sin(M_PI / 12)), 255);
            EXPECT_EQ(at(3.5 * c.radius * std::cos(-M_PI / 12), 3.5 * c.radius * std::sin(-M_PI / 12)), 0);
            EXPECT_EQ(at(0, -3.5 * c.radius), 0);
        }
        EXPECT_EQ(image[0], 255);
    }
    // 4096 is the first value that does not fit in 12 bits.
    EXPECT_EQ(renderer->drawMarker(0, size, 4096, image.data()), E_INVALIDARG);
    EXPECT_EQ(renderer->drawMarker(4, size, 71, image.data()), E_INVALIDARG);
    EXPECT_EQ(renderer->drawMarker(0, size, 71, nullptr), E_POINTER);
}

TEST(MarkerRenderer, SizesAndSectorLookup)
{
    Holder<IMarkerRenderer> held;
    ASSERT_EQ(createMarkerRenderer(held.put()), S_OK);
    // The cast reaches the concrete class; the pointer is only borrowed and is valid as long as
    // the holder keeps the object.
    auto* renderer = static_cast<MarkerRenderer*>(held.get());
    ASSERT_EQ(renderer->configure(0, 625, 71), S_OK);
    EXPECT_EQ(renderer->radiusSquared(), 103u * 103u);
    EXPECT_FALSE(renderer->current());
    renderer->draw();
    EXPECT_TRUE(renderer->current());
    renderer->markStale();
    EXPECT_FALSE(renderer->current());
    ASSERT_EQ(renderer->configure(3, 625, 5), S_OK);
    EXPECT_EQ(renderer->radiusSquared(), 77u * 77u);
    // Without a size the renderer falls back to size 6 and radius 1; the 625 of the call before is
    // not kept.
    ASSERT_EQ(renderer->configure(0, 71), S_OK);
    EXPECT_EQ(renderer->size(), 6u);
    EXPECT_EQ(renderer->radiusSquared(), 1u);
    // 71 = bits 0, 1, 2 and 6. A negative angle counts from the half turn.
    ASSERT_EQ(renderer->configure(0, 625, 71), S_OK);
    // Sectors are pi / 6, about 0.524, wide, so 0.1 falls in sector 0 and the next angle in the
    // middle of sector 3, which 71 leaves clear.
    EXPECT_EQ(renderer->bitAtAngle(0.1f), 1u);
    EXPECT_EQ(renderer->bitAtAngle(float(3.5 * M_PI / 6)), 0u);
    EXPECT_EQ(renderer->bitAtAngle(float(-M_PI + 0.1)), 1u); // sector 6
    EXPECT_EQ(renderer->bitAtAngle(float(-M_PI + 0.6)), 0u); // sector 7
}

} // namespace
} // namespace vm
