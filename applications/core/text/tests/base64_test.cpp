/*
 * Checks Base64 in both directions, with an alphabet whose last two symbols are the colon and the
 * semicolon. The encoder takes its size argument as the capacity and gives it back as the text
 * length. The encoding helper relies on this, and its output feeds the round trip, so an encoder
 * fault shows up there too.
 */
#include "applications/core/text/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

std::u16string encoded(const std::vector<std::uint8_t>& bytes)
{
    // The question marks let the zero check below pass only if the encoder wrote the terminator
    // itself, within the capacity.
    std::u16string out(base64EncodedCapacity(bytes.size()), u'?');
    std::uint64_t size = out.size();
    EXPECT_EQ(encodeBase64(bytes.data(), bytes.size(), out.data(), &size), S_OK);
    EXPECT_EQ(out[size], 0);
    out.resize(size);
    return out;
}

TEST(Base64, EncodesWithColonAndSemicolon)
{
    EXPECT_EQ(encoded({'a', 'b', 'c'}), u"YWJj");
    // 0xFB splits into 111110 (62, the colon) and 11, padded to 110000 (48, the w).
    EXPECT_EQ(encoded({0xFB}), u":w==");
    EXPECT_EQ(encoded({0xFB, 0xFF}), u":;8=");
    EXPECT_EQ(encoded({}), u"");
}

TEST(Base64, CapacityBelowMinimumIsRefusedAndReported)
{
    const std::uint8_t bytes[10] = {};
    // This is 85 / 6 + 17 = 31, so a capacity of 30 is refused and replaced by 31.
    const std::uint64_t minimum = (10 * 8 + 5) / 6 + 17;
    std::u16string out(minimum, u'\0');
    std::uint64_t size = minimum - 1;
    EXPECT_EQ(encodeBase64(bytes, 10, out.data(), &size), E_INVALIDARG);
    EXPECT_EQ(size, minimum);
    size = ~std::uint64_t(0);
    EXPECT_EQ(encodeBase64(bytes, ~std::uint64_t(0), out.data(), &size), E_INVALIDARG);
}

TEST(Base64, DecodesBothAlphabetsAndRoundTrips)
{
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(i);
    // These lengths leave remainders 0, 1 and 2 modulo three, so each padding form is decoded.
    for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 255u, 256u}) {
        std::vector<std::uint8_t> in(all.begin(), all.begin() + n);
        const std::u16string text = encoded(in);
        std::vector<std::uint8_t> out(n + 3);
        std::uint64_t count = 99;
        ASSERT_EQ(decodeBase64(text.c_str(), out.data(), out.size(), &count), S_OK) << n;
        out.resize(count);
        EXPECT_EQ(out, in);
    }
    std::uint8_t out[8];
    std::uint64_t count = 0;
    ASSERT_EQ(decodeBase64(u"+/8=", out, sizeof out, &count), S_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(out[0], 0xFB);
    EXPECT_EQ(out[1], 0xFF);
    ASSERT_EQ(decodeBase64(u":;8=", out, sizeof out, &count), S_OK);
    EXPECT_EQ(out[0], 0xFB);
}

TEST(Base64, RejectsBadTextAndOverflow)
{
    std::uint8_t out[8];
    std::uint64_t count = 7;
    const char16_t* bad[] = {u"YWJj\nYWJj", u"YWJ", u"Y===", u"YQ=x", u"YQ=", u"YW*j", u"YWJj====YWJj"};
    for (const char16_t* text : bad)
        EXPECT_EQ(decodeBase64(text, out, sizeof out, &count), E_INVALIDARG);
    EXPECT_EQ(count, 7u);
    // Room is judged by decoded bytes: the padded text below holds four, so three are too few and
    // four suffice.
    EXPECT_EQ(decodeBase64(u"YWJjYWJj", out, 5, &count), E_UNEXPECTED);
    EXPECT_EQ(decodeBase64(u"YWJjYQ==", out, 3, &count), E_UNEXPECTED);
    EXPECT_EQ(decodeBase64(u"YWJjYQ==", out, 4, &count), S_OK);
    EXPECT_EQ(count, 4u);
}

} // namespace
} // namespace vm
