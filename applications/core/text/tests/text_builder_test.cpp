#include "applications/core/text/text_builder.h"

#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vm {
namespace {

TEST(TextBuilder, GrowthDoublesFromFourAndKeepsContents)
{
    TextBuilder b;
    ASSERT_EQ(b.putByte('a'), S_OK);
    EXPECT_EQ(b.capacity(), 4u);
    ASSERT_EQ(b.appendBytes("bcde", 4), S_OK);
    EXPECT_EQ(b.capacity(), 8u);
    ASSERT_EQ(b.growByteBuffer(33), S_OK);
    EXPECT_EQ(b.capacity(), 64u); // 16, 32, 64
    ASSERT_EQ(b.growByteBufferOnce(), S_OK);
    EXPECT_EQ(b.capacity(), 128u);
    EXPECT_EQ(std::string(b.text(), b.length()), "abcde");
    b.clear();
    EXPECT_EQ(b.length(), 0u);
    EXPECT_EQ(b.capacity(), 128u);
}

TEST(TextBuilder, WideAsBytesStopsAtCountOrTerminator)
{
    TextBuilder b;
    EXPECT_EQ(b.appendWideAsBytes(nullptr, 10), S_FALSE);
    ASSERT_EQ(b.appendWideAsBytes(u"h\u00e9llo", 3), S_OK);
    ASSERT_EQ(b.appendWideAsBytes(u"!", 100), S_OK);
    ASSERT_EQ(b.length(), 4u);
    EXPECT_EQ(std::memcmp(b.bytes(), "h\xe9l!", 4), 0);
}

TEST(TextBuilder, FailedGrowthLeavesBuilderUnchanged)
{
    TextBuilder b;
    ASSERT_EQ(b.appendBytes("abcd", 4), S_OK);
    {
        testing::FailAllocations fail(0);
        EXPECT_EQ(b.putByte('e'), E_OUTOFMEMORY);
    }
    EXPECT_EQ(b.length(), 4u);
    EXPECT_EQ(b.capacity(), 4u);
    EXPECT_EQ(std::string(b.text(), 4), "abcd");
    EXPECT_EQ(b.appendBytes("x", ~std::uint64_t(0)), E_OUTOFMEMORY);
}

} // namespace
} // namespace vm
