#include "applications/core/xml/byte_reader.h"

#include "applications/core/xml/tests/xml_test_streams.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

TEST(ByteReader, DeliversBytesAcrossRefillsAndReportsTheLastOne)
{
    std::string data(ByteReader::kBufferSize + 2, 'x');
    data[ByteReader::kBufferSize - 1] = 'a';
    data[ByteReader::kBufferSize] = 'b';
    testing::TextStream stream(data);
    ByteReader reader;
    initByteReader(reader);
    ASSERT_EQ(attachByteReaderStream(reader, stream.get()), S_OK);
    for (std::uint32_t i = 0; i + 1 < ByteReader::kBufferSize; ++i)
        ASSERT_EQ(advanceByteReader(reader), S_OK);
    EXPECT_EQ(advanceByteReader(reader), S_OK);
    EXPECT_EQ(reader.current, 'a');
    EXPECT_EQ(advanceByteReader(reader), S_OK);
    EXPECT_EQ(reader.current, 'b');
    reader.pushback = 1;
    EXPECT_EQ(advanceByteReader(reader), S_OK);
    EXPECT_EQ(reader.current, 'b');
    EXPECT_EQ(advanceByteReader(reader), S_FALSE); // the last byte
    EXPECT_EQ(reader.current, 'x');
    EXPECT_TRUE(reader.endOfData);
    EXPECT_EQ(advanceByteReader(reader), kReadPastEndOfData);
    EXPECT_EQ(stream.reads(), 3u);
}

TEST(ByteReader, SkipsAndExpects)
{
    testing::TextStream stream(" \t\r\n<--x; y");
    ByteReader reader;
    initByteReader(reader);
    ASSERT_EQ(attachByteReaderStream(reader, stream.get()), S_OK);
    EXPECT_EQ(expectChar(reader, '<'), S_OK);
    std::memcpy(reader.skipSet, "-\0\0\0\0\0\0", 8);
    EXPECT_EQ(nextSignificantByte(reader), S_OK);
    EXPECT_EQ(reader.current, 'x');
    EXPECT_EQ(expectChar(reader, ':'), E_INVALIDARG);
    EXPECT_EQ(skipWhitespace(reader), S_FALSE);
    EXPECT_EQ(reader.current, 'y');
    releaseByteReaderStream(reader);
}

class FailingReadBase : public ReadOnlyMemoryStreamBase {
public:
    HRESULT Read(void*, std::uint32_t, std::uint32_t*) override { return E_ACCESSDENIED; }
};

TEST(ByteReader, StreamFailuresArePassedOn)
{
    EmbeddedStream<FailingReadBase> stream;
    ByteReader reader;
    initByteReader(reader);
    EXPECT_EQ(attachByteReaderStream(reader, &stream), E_ACCESSDENIED);
    releaseByteReaderStream(reader);
}

} // namespace
} // namespace vm
