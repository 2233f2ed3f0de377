// zlib compression of the binary files' large arrays and of ZIP entries.
//
// - IByteSink receives compressed bytes: PagedByteSink keeps them in 16 KiB
//   pages, StreamByteSink writes them to a stream.
// - DeflateEncoder compresses arrays into a sink, in zlib format (level 5,
//   window bits 15, memory level 8) or as raw deflate data (window bits -15,
//   memory level 9).
// - DeflateWriteStream (raw) and CompressedWriteStream (zlib format) compress
//   what is written to them; InflateStream reads zlib data back.
//
// Byte-plane shuffle: before compression the bytes of records of s bytes
// are regrouped (byte 0 of every record, then byte 1, ...), which makes
// float and index arrays compress far better. It is applied per call, over
// the whole buffer of one Write / AppendItems, so readers must read with the
// same call sizes the writer used; a call whose length is not a multiple of
// s is left as it is.
//
// Lengths are 64-bit throughout and fed to zlib in 8 KiB pieces, so arrays
// of 4 GiB and more are compressed whole.
//
// The inflate stream fails a Read (E_FAIL) on damaged data or a failing
// inner read; a stream that simply ends early delivers fewer bytes, which
// readers compare against what they asked for. Block readers then call
// ConfirmEnd, which checks that the zlib stream ended there, trailer and
// checksum included.
//
// Optional keyed scrambling of the compressed bytes (a 32-byte key): the
// system's own writers pass no key, so their output is plain zlib data.
#pragma once

#include "applications/core/base/object_model.h"
#include "platform/stream.h"

#include <cstdint>

typedef struct z_stream_s z_stream;

namespace vm {

inline constexpr std::uint32_t kDeflateBufferSize = 8192;
inline constexpr std::uint32_t kByteSinkPageSize = 16384;
inline constexpr std::uint64_t kUnknownStreamSize = 0x7FFFFFFFFFFFFFFFull;

// dst[k] = src[p_k]: the bytes of `length` bytes of records of `itemSize`
// bytes, grouped by byte plane. A length that is not a whole multiple of the
// item size (or an item size of 0 or 1) is copied unchanged.
void shuffleBytes(const void* src, void* dst, std::uint64_t length, std::uint32_t itemSize);
// The inverse: dst[p_k] = src[k].
void unshuffleBytes(const void* src, void* dst, std::uint64_t length, std::uint32_t itemSize);

// Inflates one zlib stream of `packedSize` bytes (window bits 15) holding
// `count` records of `elementSize` bytes grouped by byte plane, and puts the
// bytes back record by record into `out`, which must hold count *
// elementSize bytes (callers check their capacity first). Returns 0 when all
// bytes came out before the stream reported its end, 1 when it ended with
// the last byte (both success), E_FAIL when it ended early, E_INVALIDARG
// when count * elementSize does not fit 64 bits, and zlib's negative status
// (damaged or cut data, Z_MEM_ERROR) unchanged otherwise. Bytes of the
// stream beyond the records are not read.
HRESULT unpackShuffled(std::uint64_t packedSize, const void* packed, std::uint32_t elementSize, std::uint64_t count,
                       void* out);

struct IByteSink : IUnknown {
    static constexpr IID IID_ = makeGuid("9C81E13F-C0B4-4D24-9466-866ED6B0A795");

    virtual void Clear() = 0;
    virtual std::uint64_t GetSize() = 0;
    virtual HRESULT Append(std::uint32_t count, const void* bytes) = 0;
    // E_INVALIDARG when offset + count exceeds the size; E_POINTER for a null
    // destination.
    virtual HRESULT ReadAt(std::uint32_t offset, std::uint32_t count, void* destination) = 0;
    virtual HRESULT WriteTo(IStream* stream) = 0;
};

// Pages of 16 KiB; Clear keeps them for reuse.
HRESULT createPagedByteSink(IByteSink** out);
// Appends go straight to `stream`; ReadAt and WriteTo give E_NOTIMPL.
HRESULT createStreamByteSink(IByteSink** out, IStream* stream);

struct IDeflateEncoder : IUnknown {
    static constexpr IID IID_ = makeGuid("21C839B6-685F-489A-8D91-B7BD7FBB38D7");

    // AppendItems followed by FinishEncoding.
    virtual HRESULT EncodeItems(std::uint32_t itemSize, std::uint64_t itemCount, const void* data,
                                IByteSink* sink) = 0;
};

struct IDeflateEncoderSteps : IUnknown {
    static constexpr IID IID_ = makeGuid("2DDC16B2-FF50-4C21-938F-09C612CC4C71");

    // S_FALSE (nothing done) for no bytes; a zlib failure as its negative
    // code; a sink failure as it is.
    virtual HRESULT AppendItems(std::uint32_t itemSize, std::uint64_t itemCount, const void* data,
                                IByteSink* sink) = 0;
    // Ends the zlib stream into the sink and resets the encoder for a new,
    // independent stream.
    virtual HRESULT FinishEncoding(IByteSink* sink) = 0;
};

inline constexpr std::uint32_t kDeflateModeZlib = 0;
inline constexpr std::uint32_t kDeflateModeRaw = 1;

HRESULT createDeflateEncoder(IDeflateEncoder** out);
HRESULT createRawDeflateEncoder(IDeflateEncoderSteps** out);
// kDeflateModeZlib or kDeflateModeRaw; any other mode gives E_NOTIMPL.
HRESULT createDeflateEncoderWithMode(IDeflateEncoderSteps** out, std::uint32_t mode);

// Raw deflate: Write compresses (unshuffled), Commit ends the data.
HRESULT createDeflateWriteStream(IStream** out, IStream* output);

struct ICompressedWriteStream : IStream {
    static constexpr IID IID_ = makeGuid("4BDDF847-BCA8-4A8F-9BCF-9188517E71ED");

    // E_INVALIDARG for 0.
    virtual HRESULT SetItemSize(std::uint32_t size) = 0;
    // Ends the zlib stream; a second Finish writes nothing more.
    virtual HRESULT Finish() = 0;
};

// `key`: 32 bytes to scramble the compressed bytes with, or null.
HRESULT createCompressedWriteStream(ICompressedWriteStream** out, IStream* inner, const std::uint8_t* key);

struct IInflateStream : IStream {
    static constexpr IID IID_ = makeGuid("EFCD911F-F952-4E46-94AC-3F6F77CBE0A4");

    // E_INVALIDARG for 0.
    virtual HRESULT SetItemSize(std::uint32_t size) = 0;
    // S_OK when the zlib stream ended, checksum verified, exactly where
    // reading stopped; E_FAIL when data remain, the stream is cut short or
    // damaged.
    virtual HRESULT ConfirmEnd() = 0;
};

class InflateStream;

// `keySource`: when it answers IScrambleKeySource with a key, the bytes of
// `inner` are unscrambled before inflating.
HRESULT createInflateStream(IInflateStream** out, IStream* inner, IUnknown* keySource);
// The same; E_INVALIDARG for a null inner stream.
HRESULT openInflateStream(IStream* inner, IUnknown* keySource, IInflateStream** out);

// The compressed-block pattern of the binary files: `count` records of
// `itemSize` bytes as one zlib stream, shuffled by byte plane, written at
// the stream's position. `compressedBytes` (optional) gets its length.
HRESULT writeCompressedBlock(IStream* stream, const void* data, std::uint32_t itemSize, std::uint64_t count,
                             std::uint64_t* compressedBytes);
// Reads such a block into `data` (room for count * itemSize bytes). E_FAIL
// when the block is damaged, shorter or longer than that.
HRESULT readCompressedBlock(IStream* stream, void* data, std::uint32_t itemSize, std::uint64_t count);

} // namespace vm
