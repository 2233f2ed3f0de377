/*
 * Checks the compressed write and inflate streams, the deflate encoders, the byte sinks and
 * unpackShuffled. Repeatable generated data goes through the code under test, and the result is
 * compared with the input or decoded by the separate zlib helper, so that an encoder and decoder
 * sharing one mistake do not pass unnoticed. In-memory recording streams stand at the file end,
 * where tests inspect the bytes, damage them or inject failures. Streams and key sources live on
 * the stack and are declared before the readers and writers that use them, so they are destroyed
 * after them.
 */
#include "applications/core/base/memory.h"
#include "applications/core/streams/compressed_streams.h"
#include "applications/core/streams/scrambled_file_stream.h"
#include "applications/core/streams/testing/zlib_reference.h"
#include "applications/core/streams/tests/test_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <vector>

namespace vm {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::RecordingStream;

// The same seed gives the same bytes on every run, so a failure can be repeated. The unsigned
// arithmetic wraps at 32 bits by design, and a shorter result is a prefix of a longer one with the
// same seed.
Bytes pattern(std::size_t n, std::uint32_t seed = 1)
{
    Bytes b(n);
    std::uint32_t x = seed;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        // Mostly small values so the data compress, with some noise.
        v = static_cast<std::uint8_t>((x >> 16) % 7 == 0 ? x >> 24 : (x >> 20) & 3);
    }
    return b;
}

// Independent zlib decoding of a whole buffer (windowBits 15 or -15).
bool inflateAll(const Bytes& in, int windowBits, Bytes& out)
{
    // True only when the decoder reaches the proper end of the stream, so a test that asserts it
    // also proves that the encoder finished its output.
    return testing::zlibInflate(in, windowBits, out);
}

TEST(ByteShuffle, GroupsBytesByPlaneOnlyForWholeRecords)
{
    struct Case {
        std::uint32_t itemSize;
        Bytes in;
        Bytes shuffled;
    };
    // With item size 4, eight bytes are two records: the first bytes of both (1, 5) come first,
    // then the second bytes (2, 6), and so on. Ten bytes leave a remainder of 2, so the whole
    // input keeps its order, not just the tail.
    const Case cases[] = {
        {4, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 5, 2, 6, 3, 7, 4, 8}},
        {2, {1, 2, 3, 4, 5, 6}, {1, 3, 5, 2, 4, 6}},
        {1, {1, 2, 3}, {1, 2, 3}},
        {4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, // not whole records
        {8, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},               // one record
    };
    for (const Case& c : cases) {
        Bytes out(c.in.size());
        shuffleBytes(c.in.data(), out.data(), c.in.size(), c.itemSize);
        EXPECT_EQ(c.shuffled, out) << "item size " << c.itemSize << " length " << c.in.size();
        Bytes back(c.in.size());
        unshuffleBytes(out.data(), back.data(), out.size(), c.itemSize);
        EXPECT_EQ(c.in, back);

        // The same order reaches the compressed data of one Write.
        RecordingStream sink;
        Holder<ICompressedWriteStream> writer;
        ASSERT_EQ(S_OK, createCompressedWriteStream(writer.put(), &sink, nullptr));
        ASSERT_EQ(S_OK, writer->SetItemSize(c.itemSize));
        ASSERT_EQ(S_OK, writer->Write(c.in.data(), static_cast<std::uint32_t>(c.in.size()), nullptr));
        ASSERT_EQ(S_OK, writer->Finish());
        Bytes plain;
        ASSERT_TRUE(inflateAll(sink.bytes, 15, plain));
        EXPECT_EQ(c.shuffled, plain);
    }
}

// Hands out the key pointer it was given without copying the bytes, so the array must outlive it.
// A null pointer is a valid value and means that there is no key.
class KeySource final : public CountOnlyObject<KeySource, IScrambleKeySource> {
public:
    explicit KeySource(const std::uint8_t* key) : key_(key) {}
    const std::uint8_t* GetScrambleKey() override { return key_; }

private:
    const std::uint8_t* key_;
};

const std::uint8_t kKey[32] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3,
                               2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};

// One Write or Read call. The length is in bytes, not records, and need not be a multiple of the
// item size.
struct WriteCall {
    std::uint32_t itemSize;
    std::uint32_t length;
};

// Writes each call's slice of `data`, then reads with the same calls.
void roundTrip(const std::vector<WriteCall>& calls, const std::uint8_t* key, bool confirm = true)
{
    std::size_t total = 0;
    for (const auto& c : calls)
        total += c.length;
    const Bytes data = pattern(total, 7);

    RecordingStream file;
    Holder<ICompressedWriteStream> writer;
    ASSERT_EQ(S_OK, createCompressedWriteStream(writer.put(), &file, key));
    std::size_t at = 0;
    // The item size is set before each call because it decides how that call's bytes are grouped.
    for (const auto& c : calls) {
        ASSERT_EQ(S_OK, writer->SetItemSize(c.itemSize));
        std::uint32_t written = 0;
        ASSERT_EQ(S_OK, writer->Write(data.data() + at, c.length, &written));
        EXPECT_EQ(c.length, written);
        at += c.length;
    }
    ASSERT_EQ(S_OK, writer->Finish());
    EXPECT_EQ(S_OK, writer->Finish()); // a second Finish adds nothing
    const std::size_t size = file.bytes.size();
    ASSERT_EQ(S_OK, writer->Finish());
    EXPECT_EQ(size, file.bytes.size());

    Bytes plain;
    // Only success or failure is checked here. The decoded bytes are still grouped by plane for
    // item sizes above 1, so they could not be compared with the input directly.
    EXPECT_EQ(key == nullptr, inflateAll(file.bytes, 15, plain)) << "keyed output must not be plain zlib";

    // The reader takes the stream from its current position, so it has to be put back to the first
    // compressed byte.
    file.position = 0;
    KeySource source(key);
    Holder<IInflateStream> reader;
    ASSERT_EQ(S_OK, createInflateStream(reader.put(), &file, key ? &source : nullptr));
    Bytes back(total);
    at = 0;
    // The reader must repeat the writer's item sizes and lengths, since the grouping depends on
    // both. In the plan with {4, 10}, for example, those 10 bytes were never grouped and must not
    // be ungrouped as part of a larger call.
    for (const auto& c : calls) {
        ASSERT_EQ(S_OK, reader->SetItemSize(c.itemSize));
        std::uint32_t got = 0;
        ASSERT_EQ(S_OK, reader->Read(back.data() + at, c.length, &got));
        ASSERT_EQ(c.length, got);
        at += c.length;
    }
    EXPECT_EQ(data, back);
    if (confirm) {
        EXPECT_EQ(S_OK, reader->ConfirmEnd());
    }
}

TEST(CompressedStreams, RoundTripWithTheWritersCallSizes)
{
    // The last plan starts with a zero-length call, which must report 0 bytes in both directions
    // and leave the 2 bytes after it intact. The third plan moves 48,000 bytes, then 1, then
    // 16,384, so its later calls start at odd offsets.
    const std::vector<std::vector<WriteCall>> plans = {
        {{1, 5}},
        {{4, 40000}, {4, 10}, {12, 36}},           // whole records, then a call left unshuffled
        {{16, 16 * 3000}, {1, 1}, {8, 8 * 2048}}, // calls crossing the 8 KiB pieces
        {{3, 0}, {2, 2}},
    };
    for (const auto& plan : plans) {
        SCOPED_TRACE(plan.size());
        // A fatal assertion inside the helper leaves only the helper, so the keyed run still takes
        // place after a failed plain one.
        roundTrip(plan, nullptr);
        roundTrip(plan, kKey);
    }
}

TEST(CompressedStreams, KeyedReaderNeedsTheKey)
{
    const Bytes data = pattern(5000);
    RecordingStream file;
    Holder<ICompressedWriteStream> writer;
    ASSERT_EQ(S_OK, createCompressedWriteStream(writer.put(), &file, kKey));
    ASSERT_EQ(S_OK, writer->Write(data.data(), 5000, nullptr));
    ASSERT_EQ(S_OK, writer->Finish());

    // A key source without a key (a plain file) leaves unscrambling off.
    KeySource none(nullptr);
    Holder<IInflateStream> reader;
    ASSERT_EQ(S_OK, createInflateStream(reader.put(), &file, &none));
    Bytes back(5000);
    std::uint32_t got = 0;
    const HRESULT hr = reader->Read(back.data(), 5000, &got);
    EXPECT_TRUE(FAILED(hr) || got < 5000);
    EXPECT_EQ(E_FAIL, reader->ConfirmEnd());
}

TEST(CompressedStreams, EncoderCountZeroStillFinishesAnEmptyStream)
{
    Holder<IDeflateEncoder> encoder;
    ASSERT_EQ(S_OK, createDeflateEncoder(encoder.put()));
    // A second interface of the same encoder, so both pointers work on one compression state: what
    // is finished through one affects the next call through the other.
    Holder<IDeflateEncoderSteps> steps;
    ASSERT_EQ(S_OK, encoder.queryTo(steps));
    Holder<IByteSink> sink;
    ASSERT_EQ(S_OK, createPagedByteSink(sink.put()));
    const std::uint8_t one = 1;
    // Zero items give S_FALSE, which still counts as success, and not even the zlib header reaches
    // the sink yet.
    EXPECT_EQ(S_FALSE, steps->AppendItems(4, 0, &one, sink.get()));
    EXPECT_EQ(0u, sink->GetSize());
    ASSERT_EQ(S_OK, steps->FinishEncoding(sink.get()));
    // An empty zlib stream is 8 bytes: 2 of header, 2 for an empty final block and 4 of checksum.
    ASSERT_EQ(8u, sink->GetSize());
    Bytes stream(8), plain;
    ASSERT_EQ(S_OK, sink->ReadAt(0, 8, stream.data()));
    ASSERT_TRUE(inflateAll(stream, 15, plain));
    EXPECT_TRUE(plain.empty());

    // After finishing, the encoder starts a new independent stream.
    const Bytes data = pattern(30000);
    // Removes the 8 bytes of the empty stream. Left in place, they would be decoded first and the
    // result would be empty again.
    sink->Clear();
    // A single call gives a complete stream: 15,000 items of 2 bytes cover all 30,000 bytes, and
    // the decoder below finds the end without a separate FinishEncoding.
    ASSERT_EQ(S_OK, encoder->EncodeItems(2, 15000, data.data(), sink.get()));
    Bytes second(static_cast<std::size_t>(sink->GetSize()));
    ASSERT_EQ(S_OK, sink->ReadAt(0, static_cast<std::uint32_t>(second.size()), second.data()));
    ASSERT_TRUE(inflateAll(second, 15, plain));
    Bytes shuffled(data.size());
    shuffleBytes(data.data(), shuffled.data(), data.size(), 2);
    EXPECT_EQ(shuffled, plain);
}

TEST(CompressedStreams, RawEncoderAndDeflateWriteStreamWriteRawDeflate)
{
    Holder<IDeflateEncoderSteps> raw;
    // An unknown mode is refused and the holder is then used again for the supported raw encoder.
    EXPECT_EQ(E_NOTIMPL, createDeflateEncoderWithMode(raw.put(), 7));
    ASSERT_EQ(S_OK, createRawDeflateEncoder(raw.put()));

    const Bytes data = pattern(20000);
    RecordingStream out;
    Holder<IStream> stream;
    ASSERT_EQ(S_OK, createDeflateWriteStream(stream.put(), &out));
    std::uint32_t written = 0;
    // The split at 12,345 falls at no round boundary. The two calls must still decode as one
    // continuous run.
    ASSERT_EQ(S_OK, stream->Write(data.data(), 12345, &written));
    EXPECT_EQ(12345u, written);
    ASSERT_EQ(S_OK, stream->Write(data.data() + 12345, 20000 - 12345, nullptr));
    // Commit has to end the deflate stream, not merely flush it, because the decoder succeeds only
    // at a real end marker.
    ASSERT_EQ(S_OK, stream->Commit(0));
    Bytes plain;
    ASSERT_TRUE(inflateAll(out.bytes, -15, plain));
    // The decoded bytes equal the input directly: this stream does no grouping by planes.
    EXPECT_EQ(data, plain);
    EXPECT_EQ(E_NOTIMPL, stream->Read(plain.data(), 1, nullptr));
    STATSTG st{};
    EXPECT_EQ(E_NOTIMPL, stream->Stat(&st, STATFLAG_NONAME));
}

TEST(CompressedStreams, WriterFailures)
{
    const Bytes data = pattern(100000, 3);
    {
        RecordingStream out;
        out.failWrites = E_ACCESSDENIED;
        Holder<ICompressedWriteStream> writer;
        ASSERT_EQ(S_OK, createCompressedWriteStream(writer.put(), &out, nullptr));
        HRESULT hr = writer->Write(data.data(), 100000, nullptr);
        // Deflate buffers its output, so the refusal may surface in Write or not until Finish.
        // Either is accepted, but the stream's own error code must come through unchanged.
        if (SUCCEEDED(hr))
            hr = writer->Finish();
        EXPECT_EQ(E_ACCESSDENIED, hr);
    }
    {
        RecordingStream out;
        // No error code is set on the stream this time. Its write limit alone has to end in
        // E_FAIL, so that lost output is not reported as success.
        out.writeLimit = 10;
        Holder<ICompressedWriteStream> writer;
        ASSERT_EQ(S_OK, createCompressedWriteStream(writer.put(), &out, nullptr));
        HRESULT hr = writer->Write(data.data(), 100000, nullptr);
        if (SUCCEEDED(hr))
            hr = writer->Finish();
        EXPECT_EQ(E_FAIL, hr);
    }
    {
        // Writing after Finish is refused by zlib with its own negative code.
        RecordingStream out;
        Holder<ICompressedWriteStream> writer;
        ASSERT_EQ(S_OK, createCompressedWriteStream(writer.put(), &out, nullptr));
        ASSERT_EQ(S_OK, writer->Finish());
        // Only the sign is tested: a negative zlib code is also a failed HRESULT, as failure is
        // the sign bit.
        EXPECT_LT(writer->Write(data.data(), 10, nullptr), 0);
        EXPECT_EQ(E_INVALIDARG, writer->SetItemSize(0));
        STATSTG st{};
        EXPECT_EQ(E_NOTIMPL, writer->Stat(&st, STATFLAG_NONAME));
    }
}

TEST(InflateStream, ShortDataAndStat)
{
    const Bytes data = pattern(50);
    RecordingStream file;
    ASSERT_EQ(S_OK, writeCompressedBlock(&file, data.data(), 1, 50, nullptr));
    file.position = 0;
    Holder<IInflateStream> reader;
    EXPECT_EQ(E_INVALIDARG, openInflateStream(nullptr, nullptr, reader.put()));
    ASSERT_EQ(S_OK, openInflateStream(&file, nullptr, reader.put()));
    STATSTG st{};
    ASSERT_EQ(S_OK, reader->Stat(&st, STATFLAG_NONAME));
    // The size reported is the largest signed 64-bit value, not the 50 bytes the block holds, so
    // it cannot be used to size a buffer.
    EXPECT_EQ(0x7FFFFFFFFFFFFFFFull, st.cbSize);
    EXPECT_EQ(STGTY_STREAM, st.type);
    Bytes back(100);
    std::uint32_t got = 0;
    // Asking for 100 bytes of a 50-byte block succeeds with a count of 50. A caller has to compare
    // the count, since the result code does not show the shortage.
    EXPECT_EQ(S_OK, reader->Read(back.data(), 100, &got));
    EXPECT_EQ(50u, got);
    EXPECT_EQ(S_OK, reader->ConfirmEnd());
    Holder<IStream> asStream;
    EXPECT_EQ(S_OK, reader.queryTo(asStream));
}

// Damage a block in different places: every reader must refuse it, never
// deliver it as data.
TEST(InflateStream, DamagedBlocksAreRefused)
{
    const Bytes data = pattern(60000, 11);
    RecordingStream good;
    std::uint64_t length = 0;
    ASSERT_EQ(S_OK, writeCompressedBlock(&good, data.data(), 4, 15000, &length));
    // The length handed back counts compressed bytes written, not the 60,000 bytes of input.
    ASSERT_EQ(good.bytes.size(), length);

    struct Case {
        const char* what;
        Bytes bytes;
    };
    // Works on a copy, so each case carries exactly one damaged byte. XOR with a non-zero value
    // always changes it: in the first header byte the method nibble 8 becomes 2, which zlib does
    // not know.
    auto flipped = [&](std::size_t at) {
        Bytes b = good.bytes;
        b[at] ^= 0x5A;
        return b;
    };
    std::vector<Case> cases;
    cases.push_back({"header", flipped(0)});
    cases.push_back({"checksum", flipped(good.bytes.size() - 1)});
    // Cuts 3 of the 4 checksum bytes. All the data could still be decoded, so this case fails only
    // if the reader insists on the end of the stream.
    cases.push_back({"truncated", Bytes(good.bytes.begin(), good.bytes.end() - 3)});
    cases.push_back({"cut in half", Bytes(good.bytes.begin(), good.bytes.begin() + good.bytes.size() / 2)});
    cases.push_back({"empty", Bytes()});
    // Starts after the 2-byte header and stays clear of the 4-byte checksum, so these flips land
    // in the deflate data at seven evenly spaced places.
    for (std::size_t at = 2; at + 4 < good.bytes.size(); at += good.bytes.size() / 7)
        cases.push_back({"body", flipped(at)});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingStream damaged(c.bytes);
        Bytes back(data.size());
        EXPECT_EQ(E_FAIL, readCompressedBlock(&damaged, back.data(), 4, 15000));
    }

    RecordingStream intact(good.bytes);
    Bytes back(data.size());
    ASSERT_EQ(S_OK, readCompressedBlock(&intact, back.data(), 4, 15000));
    EXPECT_EQ(data, back);
    // A reader that expects fewer records than the block holds is told so.
    RecordingStream longer(good.bytes);
    // One record fewer leaves 4 decoded bytes over. The block is refused even though everything
    // asked for would fit the buffer.
    EXPECT_EQ(E_FAIL, readCompressedBlock(&longer, back.data(), 4, 14999));
}

TEST(InflateStream, InnerReadFailureFailsTheRead)
{
    const Bytes data = pattern(40000, 5);
    RecordingStream file;
    ASSERT_EQ(S_OK, writeCompressedBlock(&file, data.data(), 1, 40000, nullptr));
    file.position = 0;
    file.failReads = HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    Holder<IInflateStream> reader;
    ASSERT_EQ(S_OK, createInflateStream(reader.put(), &file, nullptr));
    Bytes back(40000);
    // Starts at a value other than 0, so the check below notices a failed Read that leaves the
    // count untouched.
    std::uint32_t got = 7;
    // The inner stream's read error is not passed on but reported as E_FAIL, unlike a write error,
    // which the writer hands through.
    EXPECT_EQ(E_FAIL, reader->Read(back.data(), 40000, &got));
    EXPECT_EQ(0u, got);
    EXPECT_EQ(E_FAIL, reader->ConfirmEnd());
}

TEST(PagedByteSink, PagesAndBounds)
{
    Holder<IByteSink> sink;
    ASSERT_EQ(S_OK, createPagedByteSink(sink.put()));
    const Bytes data = pattern(40000);
    ASSERT_EQ(S_OK, sink->Append(100, data.data()));
    ASSERT_EQ(S_OK, sink->Append(39900, data.data() + 100));
    EXPECT_EQ(40000u, sink->GetSize());

    RecordingStream out;
    ASSERT_EQ(S_OK, sink->WriteTo(&out));
    // One write for each page: 16,384 + 16,384 + 7,232 = 40,000. The uneven appends of 100 and
    // 39,900 bytes leave no trace in the page layout.
    EXPECT_EQ((std::vector<std::uint32_t>{16384, 16384, 7232}), out.writes);
    EXPECT_EQ(data, out.bytes);

    std::uint8_t piece[20] = {};
    // The range would end at 40,010, past the 40,000 bytes held. It is refused as a whole instead
    // of being cut short.
    EXPECT_EQ(E_INVALIDARG, sink->ReadAt(39990, 20, piece));
    EXPECT_EQ(E_POINTER, sink->ReadAt(0, 1, nullptr));
    // Reads 10 bytes on each side of the page boundary at 16,384, so the copy has to join two
    // pages.
    ASSERT_EQ(S_OK, sink->ReadAt(16374, 20, piece));
    EXPECT_EQ(0, std::memcmp(piece, data.data() + 16374, 20));

    RecordingStream shortOut;
    shortOut.writeLimit = 100;
    EXPECT_EQ(E_FAIL, sink->WriteTo(&shortOut));

    // A failed growth keeps the size; Clear keeps the pages for reuse.
    {
        // The three pages in use have room for 49,152 bytes, so another 40,000 cannot fit without
        // a new allocation.
        vm::testing::FailAllocations fail(0, true);
        EXPECT_EQ(E_OUTOFMEMORY, sink->Append(40000, data.data()));
    }
    EXPECT_EQ(40000u, sink->GetSize());
    sink->Clear();
    EXPECT_EQ(0u, sink->GetSize());
    {
        // With allocations failing again, the append can only succeed on pages that Clear kept.
        vm::testing::FailAllocations fail(0, true);
        EXPECT_EQ(S_OK, sink->Append(40000, data.data()));
    }

    RecordingStream target;
    Holder<IByteSink> streamSink;
    EXPECT_EQ(E_INVALIDARG, createStreamByteSink(streamSink.put(), nullptr));
    ASSERT_EQ(S_OK, createStreamByteSink(streamSink.put(), &target));
    ASSERT_EQ(S_OK, streamSink->Append(10, data.data()));
    // The size is asked without a name and without opening, which own
    // streams refuse: 0.
    EXPECT_EQ(0u, streamSink->GetSize());
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 10), target.bytes);
    EXPECT_EQ(E_NOTIMPL, streamSink->ReadAt(0, 1, piece));
    EXPECT_EQ(E_NOTIMPL, streamSink->WriteTo(&out));
}

// Refuses the first bytes it is given.
class RefusingSink final : public ComObject<RefusingSink, IByteSink> {
public:
    void Clear() override {}
    std::uint64_t GetSize() override { return 0; }
    // A code the test can recognise: seeing it come back from the encoder proves that output
    // reached this sink.
    HRESULT Append(std::uint32_t, const void*) override { return E_ABORT; }
    HRESULT ReadAt(std::uint32_t, std::uint32_t, void*) override { return E_NOTIMPL; }
    HRESULT WriteTo(IStream*) override { return E_NOTIMPL; }
};

// An array of 4 GiB and more is taken whole: its length is not cut to 32
// bits (4 GiB + 12 bytes would then be 12 bytes, too few for deflate to
// emit anything before the end). Zero pages cost no memory, and the first
// compressed output, which the sink refuses, ends the run early.
TEST(CompressedStreams, LengthsBeyondFourGiBAreNotCut)
{
    const std::uint64_t records = (std::uint64_t(1) << 30) + 3;
    const std::uint64_t length = records * 4;
    // Read-only is enough because the encoder only reads its input. A machine that cannot provide
    // the mapping skips the test instead of failing it.
    void* zeros = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (zeros == MAP_FAILED)
        GTEST_SKIP() << "no address space for a 4 GiB mapping";
    Holder<IDeflateEncoder> encoder;
    ASSERT_EQ(S_OK, createDeflateEncoder(encoder.put()));
    Holder<IDeflateEncoderSteps> steps;
    ASSERT_EQ(S_OK, encoder.queryTo(steps));
    Holder<IByteSink> sink;
    ASSERT_EQ(S_OK, (createObject<IByteSink, RefusingSink>(sink.put())));
    // The step call matters here. EncodeItems also finishes the stream and would reach the sink
    // even for 12 bytes, so a cut length would go unnoticed.
    EXPECT_EQ(E_ABORT, steps->AppendItems(4, records, zeros, sink.get()));
    ::munmap(zeros, length);
}

} // namespace
} // namespace vm

namespace vm {
namespace {

// Records packed the way the range files store them: independent zlib with
// the planes grouped by the reference helper, not by our encoder.
std::vector<std::uint8_t> packPlanes(const std::vector<std::uint8_t>& records, std::size_t elementSize)
{
    // The grouping spans the whole buffer: 3 records of 16 bytes become 16 planes of 3 bytes. The
    // size must be whole records, or the helper leaves the order as it is.
    const auto planes = testing::groupBytePlanes(records.data(), records.size(), elementSize);
    return testing::zlibCompress(planes.data(), planes.size(), 6);
}

TEST(UnpackShuffled, RestoresRecordsOfEverySizeAndCount)
{
    struct Case {
        std::uint32_t elementSize;
        std::uint64_t count;
    };
    // The sizes run from a single 16-byte record to 108,000 bytes, with 76-byte records whose size
    // is no power of two and an element size of 1, where there is nothing to regroup.
    for (const Case c : {Case{16, 1}, Case{16, 3}, Case{76, 33}, Case{8, 3840}, Case{12, 9000}, Case{1, 20000}}) {
        SCOPED_TRACE(::testing::Message() << c.elementSize << " x " << c.count);
        const auto records = pattern(std::size_t(c.elementSize * c.count), c.elementSize);
        const auto packed = packPlanes(records, c.elementSize);
        // One guard record after the output shows nothing is written past it.
        std::vector<std::uint8_t> out(records.size() + c.elementSize, 0xA5);
        const HRESULT hr = unpackShuffled(packed.size(), packed.data(), c.elementSize, c.count, out.data());
        // Both values are success: 1 is zlib's end of stream, and 0 means that all records were
        // out before the end was seen.
        EXPECT_TRUE(hr == 0 || hr == 1) << hr;
        EXPECT_TRUE(std::equal(records.begin(), records.end(), out.begin()));
        EXPECT_TRUE(std::all_of(out.begin() + records.size(), out.end(), [](std::uint8_t b) { return b == 0xA5; }));
    }
}

// Complements the test above: there the data came from the reference helper, here our own encoder
// and decoder must agree on the same layout, with 40 records of 76 bytes.
TEST(UnpackShuffled, ReadsWhatOurEncoderWrites)
{
    const auto records = pattern(76 * 40, 3);
    Holder<IByteSink> sink;
    Holder<IDeflateEncoder> encoder;
    ASSERT_EQ(S_OK, createPagedByteSink(sink.put()));
    ASSERT_EQ(S_OK, createDeflateEncoder(encoder.put()));
    ASSERT_EQ(S_OK, encoder->EncodeItems(76, 40, records.data(), sink.get()));
    Bytes packed(sink->GetSize());
    ASSERT_EQ(S_OK, sink->ReadAt(0, std::uint32_t(packed.size()), packed.data()));
    Bytes out(records.size());
    EXPECT_GE(unpackShuffled(packed.size(), packed.data(), 76, 40, out.data()), 0);
    EXPECT_EQ(records, out);
}

// Success depends on the records asked for, not on the stream being whole. The last request shows
// why the byte size is checked first: 2^61 records of 16 bytes make 2^65, which wraps to 0 in 64
// bits and would look like an empty output.
TEST(UnpackShuffled, AnswersShortCutAndDamagedStreams)
{
    const auto records = pattern(16 * 50, 5);
    const auto packed = packPlanes(records, 16);
    // Has room for 51 records, one more than the stream holds, so the request for one too many
    // stays within the buffer.
    Bytes out(16 * 51);
    // The stream holds 50 records; asking for 51 meets its end early.
    EXPECT_EQ(E_FAIL, unpackShuffled(packed.size(), packed.data(), 16, 51, out.data()));
    // Cut before its last record, the stream runs dry: zlib's own code.
    for (std::size_t cut : {std::size_t(0), std::size_t(2), packed.size() / 2}) {
        // The cuts leave nothing at all, just the zlib header, and half of the stream.
        SCOPED_TRACE(cut);
        EXPECT_LT(unpackShuffled(cut, packed.data(), 16, 50, out.data()), 0);
    }
    // Cut inside the checksum only, every record is out before the end is
    // seen: success without the end.
    EXPECT_EQ(0, unpackShuffled(packed.size() - 2, packed.data(), 16, 50, out.data()));
    Bytes damaged = packed;
    damaged[0] ^= 0xFF; // the zlib header
    EXPECT_LT(unpackShuffled(damaged.size(), damaged.data(), 16, 50, out.data()), 0);
    // A byte size beyond 64 bits is refused before anything is written.
    EXPECT_EQ(E_INVALIDARG, unpackShuffled(packed.size(), packed.data(), 16, std::uint64_t(1) << 61, out.data()));
}

// A record count whose byte size passes 2^32: the planes must keep the
// record stride instead of folding back at the 32-bit remainder. Only the
// first bytes arrive (the stream is short), so a small buffer holds them.
TEST(UnpackShuffled, ByteSizeBeyond32BitsKeepsTheRecordStride)
{
    // All 32 bytes belong to plane 0, as a plane of this request is over 2^28 bytes long. Values
    // start at 1 so that each differs from the zero fill.
    Bytes firstPlane(32);
    for (std::size_t i = 0; i < firstPlane.size(); ++i)
        firstPlane[i] = std::uint8_t(i + 1);
    const auto packed = testing::zlibCompress(firstPlane.data(), firstPlane.size(), 6);
    const std::uint64_t count = (std::uint64_t(1) << 28) + 1; // 16 x count = 2^32 + 16
    // Byte i lands at 16 * i, so the last one goes to offset 496 and 512 bytes are enough.
    Bytes out(16 * 32, 0);
    EXPECT_EQ(E_FAIL, unpackShuffled(packed.size(), packed.data(), 16, count, out.data()));
    // Expects 1 at offset 0, 2 at 16, 3 at 32, and zeros between. A size folded to 16 bytes would
    // mean planes of one byte, and the 2 would land at offset 1.
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(i % 16 == 0 ? std::uint8_t(i / 16 + 1) : 0, out[i]) << i;
}

} // namespace
} // namespace vm
