/*
 * Hands pixel patches with a known pixel-to-target matrix to the decoder and looks at which codes
 * reach a recording sink. Drawn targets cover every type and many rotations, while patches painted
 * zone by zone set single grey values or break one rule at a time. A patch without a readable code
 * is not an error: decodeMarker still returns S_OK, so the tests must look at the sink to tell
 * reading from rejection. The sink collects codes over calls, which is why the table tests build a
 * new chain for each case.
 */
#include "applications/imaging/markers/marker_decoder.h"

#include "applications/imaging/markers/tests/marker_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vm {
namespace {

using testing::drawTarget;
using testing::RecordingDetectionSink;
using testing::wholeTargetCandidate;

struct Chain {
    Holder<IMarkerDecoder> decoder;
    Holder<RecordingDetectionSink> sink;
    explicit Chain(std::int32_t type)
    {
        // The checks here are EXPECT because ASSERT returns from the function, which a constructor
        // does not allow.
        EXPECT_EQ(createMarkerDecoder(type, decoder.put()), S_OK);
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's arguments.
        EXPECT_EQ((createObject<RecordingDetectionSink, RecordingDetectionSink>(sink.put())), S_OK);
        decoder->setDetectionSink(sink.get());
    }
};

TEST(MarkerDecoder, ReadsEveryTypeAtAnyRotation)
{
    struct Case {
        std::int32_t type;
        std::uint32_t code;
    };
    for (const Case& c : {Case{0, 71}, Case{0, 819}, Case{1, 263}, Case{1, 11631}, Case{2, 1049}, Case{2, 174783},
                          Case{3, 1}, Case{3, 2045}, Case{3, 1237}}) {
        const testing::DrawnTarget target = drawTarget(c.type, 301, c.code);
        Chain chain(c.type);
        for (int step = 0; step < 36; ++step) {
            // Steps of 10 degrees would put every third angle on an edge of the 30 degree sectors;
            // the added 0.013 radians keeps them off it.
            const double angle = step * (2.0 * M_PI / 36) + 0.013;
            const MarkerCandidate cand = wholeTargetCandidate(target, angle);
            ASSERT_EQ(chain.decoder->decodeMarker(cand, target.pixels.data()), S_OK);
        }
        // One chain serves all 36 angles, so a single unread angle shows as a smaller count.
        // ASSERT stops here before the codes are compared.
        ASSERT_EQ(chain.sink->codes.size(), 36u) << c.type << " " << c.code;
        for (std::int32_t code : chain.sink->codes)
            EXPECT_EQ(code, std::int32_t(c.code)) << c.type;
    }
}

// A patch painted zone by zone: centre, quiet ring, a code ring whose bits
// follow `code` (black value `dark`), and for two rings an orientation
// ring with the given white twelfths.
std::vector<std::uint8_t> paintZones(std::uint32_t size, double unit, std::uint8_t centre, std::uint8_t quiet,
                                     std::uint32_t code, std::uint32_t bits, std::uint8_t dark,
                                     std::uint32_t whiteTwelfths = 1, std::uint32_t outerFlip = 0)
{
    std::vector<std::uint8_t> p(std::size_t(size) * size, 255);
    // The division is an integer one: for 241 the centre is pixel 120. Callers must build toTarget
    // from the same value or the zones shift against the matrix.
    const double h = size / 2;
    for (std::uint32_t row = 0; row < size; ++row)
        for (std::uint32_t col = 0; col < size; ++col) {
            const double x = (col - h) / unit, y = (h - row) / unit;
            const double r = std::sqrt(x * x + y * y);
            double a = std::atan2(y, x);
            // atan2 returns negative angles for the lower half; they are moved up by a full turn
            // because a negative value must not reach the unsigned cast below.
            if (a < 0)
                a += 2 * M_PI;
            std::uint8_t v = 255;
            if (r <= 2)
                v = centre;
            else if (r <= 4)
                v = quiet;
            else if (r <= 6) {
                // The remainder catches an angle that rounds to a full turn, which would otherwise
                // give sector 12 of 12.
                const std::uint32_t k = std::uint32_t(a / (2 * M_PI / bits)) % bits;
                const bool set = (code >> k) & 1u;
                // Only the outer half of the ring, from radius 5 to 6, is inverted, so the two
                // halves of sector k contradict each other.
                const bool flip = r > 5 && ((outerFlip >> k) & 1u);
                v = (set != flip) ? dark : 255;
            } else if (r <= 8 && bits == 12 && whiteTwelfths) {
                const std::uint32_t k = std::uint32_t(a / (2 * M_PI / 12)) % 12;
                v = ((whiteTwelfths >> k) & 1u) ? 255 : 0;
            }
            p[std::size_t(row) * size + col] = v;
        }
    return p;
}

TEST(MarkerDecoder, ZoneThresholds)
{
    const std::uint32_t size = 241;
    const double unit = 15.0; // pixels per target unit
    MarkerCandidate cand;
    cand.right = cand.bottom = std::int32_t(size);
    const double s = 1.0 / unit, h = size / 2;
    // Maps pixel 120 to 0 and pixel 240 to (240 - 120) / 15 = 8, the outer edge of the orientation
    // ring, so all zones fit the patch.
    cand.toTarget = Matrix3{{s, 0, -h * s, 0, s, -h * s, 0, 0, 1}};
    struct Case {
        const char* what;
        std::uint8_t centre, quiet, dark;
        bool read;
    };
    // Pairs one grey level apart pin each limit: centre 18 against 19, quiet ring 217 against 216,
    // and a black sector 114 against 115.
    const Case cases[] = {
        {"clean", 0, 255, 0, true},
        {"centre 18 passes", 18, 255, 0, true},
        {"centre 19 fails", 19, 255, 0, false},
        {"quiet 217 passes", 0, 217, 0, true},
        {"quiet 216 fails", 0, 216, 0, false},
        {"dark 114 is a one", 0, 255, 114, true},
        {"dark 115 is ambiguous", 0, 255, 115, false},
        {"dark 140 is ambiguous", 0, 255, 140, false},
    };
    for (const Case& c : cases) {
        Chain chain(0);
        // Rows run down, so the printed counter-clockwise bits come out as
        // a rotation: 71 is its own minimal rotation.
        const auto patch = paintZones(size, unit, c.centre, c.quiet, 71, 12, c.dark, 0);
        ASSERT_EQ(chain.decoder->decodeMarker(cand, patch.data()), S_OK);
        EXPECT_EQ(chain.sink->codes.size(), c.read ? 1u : 0u) << c.what;
        if (c.read && !chain.sink->codes.empty()) {
            // This also pins the direction in which the ring is read: 71 taken in mirror image
            // would have 113 as its smallest rotation.
            EXPECT_EQ(chain.sink->codes[0], 71) << c.what;
        }
    }
    // A bright "one" of 141 is a zero: every bit white gives a word of
    // zero, below the smallest code.
    Chain chain(0);
    auto patch = paintZones(size, unit, 0, 255, 71, 12, 141, 0);
    ASSERT_EQ(chain.decoder->decodeMarker(cand, patch.data()), S_OK);
    EXPECT_TRUE(chain.sink->codes.empty());
}

TEST(MarkerDecoder, RejectsInconsistentRingsAndSmallCodes)
{
    const std::uint32_t size = 241;
    const double unit = 15.0;
    MarkerCandidate cand;
    cand.right = cand.bottom = std::int32_t(size);
    const double s = 1.0 / unit, h = size / 2;
    cand.toTarget = Matrix3{{s, 0, -h * s, 0, s, -h * s, 0, 0, 1}};
    struct Case {
        const char* what;
        std::int32_t type;
        std::uint32_t code, whiteTwelfths, outerFlip;
        std::int32_t expected; // -1: nothing
    };
    // 15 and 17 both have even parity and are their own smallest rotations, so only the lower
    // limit on codes separates them. For type 3, 5 ends in the required 01 while 7 has bit 1 set,
    // and two white twelfths leave the start of the code undecided. In the first case sector 4,
    // clear in 71, is white inside and black outside.
    const Case cases[] = {
        {"outer half disagrees in one bit", 0, 71, 0, 1u << 4, -1},
        {"odd parity", 0, 7, 0, 0, -1},
        {"minimal rotation 15", 0, 15, 0, 0, -1},
        {"minimal rotation 17", 0, 17, 0, 0, 17},
        {"two white twelfths", 3, 5, 0b11, 0, -1},
        {"one white twelfth", 3, 5, 0b1, 0, 5},
        {"wrong fixed bits", 3, 7, 0b1, 0, -1},
    };
    for (const Case& c : cases) {
        Chain chain(c.type);
        const auto patch = paintZones(size, unit, 0, 255, c.code, 12, 0, c.whiteTwelfths, c.outerFlip);
        ASSERT_EQ(chain.decoder->decodeMarker(cand, patch.data()), S_OK) << c.what;
        if (c.expected < 0) {
            EXPECT_TRUE(chain.sink->codes.empty()) << c.what;
        } else {
            ASSERT_EQ(chain.sink->codes.size(), 1u) << c.what;
            EXPECT_EQ(chain.sink->codes[0], c.expected) << c.what;
        }
    }
}

TEST(MarkerDecoder, EmptyRingsMissingSinkAndSinkResult)
{
    // A small patch never reaches the code ring: its bins stay empty.
    const testing::DrawnTarget target = drawTarget(0, 301, 71);
    MarkerCandidate small = wholeTargetCandidate(target);
    // Only the bounds shrink; toTarget stays as made for the whole drawing. The right and bottom
    // bounds are exclusive, 180 - 120 = 60 pixels, and the patch is packed to that width.
    small.left = small.top = 120;
    small.right = small.bottom = 180;
    std::vector<std::uint8_t> patch(60 * 60);
    for (int r = 0; r < 60; ++r)
        for (int c = 0; c < 60; ++c)
            patch[r * 60 + c] = target.pixels[std::size_t(r + 120) * 301 + c + 120];
    Chain chain(0);
    EXPECT_EQ(chain.decoder->decodeMarker(small, patch.data()), S_OK);
    EXPECT_TRUE(chain.sink->codes.empty());

    chain.sink->answer = E_ABORT;
    // The sink's own result is handed back to the caller of decodeMarker.
    EXPECT_EQ(chain.decoder->decodeMarker(wholeTargetCandidate(target), target.pixels.data()), E_ABORT);

    Holder<IMarkerDecoder> bare;
    ASSERT_EQ(createMarkerDecoder(2, bare.put()), S_OK);
    // A missing sink is reported even though this patch holds no code to deliver.
    EXPECT_EQ(bare->decodeMarker(small, patch.data()), kMarkerStageMissing);
    EXPECT_EQ(createMarkerDecoder(4, bare.put()), E_NOTIMPL);
    EXPECT_EQ(createMarkerDecoder(0, nullptr), E_POINTER);
}

TEST(MarkerDecoder, ArcTangentFollowsTheQuadrants)
{
    for (double a = -3.1; a < 3.14; a += 0.05) {
        // The arguments come in the order of atan2, y first. The result is an approximation, hence
        // the tolerance of 2e-4.
        const double got = markerArcTangent(std::sin(a), std::cos(a));
        EXPECT_NEAR(got, a, 2e-4) << a;
    }
    // On the axes the result is exact, but equal to these nine-digit constants and not to M_PI,
    // which differs by about 9e-8.
    EXPECT_EQ(markerArcTangent(0.0, -1.0), 3.14159274);
    EXPECT_EQ(markerArcTangent(1.0, 0.0), 1.57079637);
}

} // namespace
} // namespace vm
