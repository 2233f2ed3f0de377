/*
 * Compresses and expands data with zlib, as streams, as steps into a byte sink or as whole blocks.
 * Items of more than one byte can be shuffled before compression, all first bytes, then all second
 * bytes and so on, and are put back in place after inflating. Compressed bytes may also be
 * scrambled with a key, after deflate on the way out and before inflate on the way in. A shuffle
 * spans one append or read call, so a reader must use the writer's item size and call lengths.
 * Compressed data are complete only after the finishing call, because deflate holds bytes back.
 */
#include "applications/core/streams/compressed_streams.h"

#include "applications/core/base/memory.h"
#include "applications/core/streams/own_stream.h"
#include "applications/core/streams/scrambled_file_stream.h"
#include "applications/core/streams/stream_copy.h"
#include "platform/little_endian.h"

#include <cstring>
#include <zlib.h>

namespace vm {

namespace {

// Shared by all deflate states here. Inflating does not need to know the level, so changing it
// leaves existing data readable.
constexpr int kCompressionLevel = 5;

// Walks the shuffled order: position = record * s + plane.
class PlaneCursor {
public:
    // Length 6 with item size 2 gives stride 2 and 3 records, so next() yields 0, 2, 4, 1, 3, 5.
    // Length 7 with item size 2 does not divide evenly and falls back to stride 1, the plain
    // order; item sizes 0 and 1 do the same, and testing for them first keeps the remainder from
    // dividing by zero.
    PlaneCursor(std::uint64_t length, std::uint32_t itemSize)
        : stride_(itemSize > 1 && length % itemSize == 0 ? itemSize : 1),
          records_(stride_ > 1 ? length / stride_ : length)
    {
    }
    // Good for at most `length` calls: the walk does not start over after the last plane. The
    // cursor keeps its place between calls, so one shuffle can be carried out over several
    // buffers.
    std::uint64_t next()
    {
        const std::uint64_t at = record_ * stride_ + plane_;
        if (++record_ == records_) {
            record_ = 0;
            ++plane_;
        }
        return at;
    }
    bool plain() const { return stride_ == 1; }

private:
    std::uint64_t stride_;
    std::uint64_t records_;
    std::uint64_t record_ = 0;
    std::uint64_t plane_ = 0;
};

// The next `count` bytes in shuffled order (scatter: back in place), `done`
// bytes into the data. An unshuffled copy is a move, so the public shuffle
// of a whole block may be done in place when nothing is shuffled.
void gather(const std::uint8_t* src, std::uint8_t* dst, std::uint64_t count, PlaneCursor& cursor,
            std::uint64_t done)
{
    // The plain case finds its place from `done` and leaves the cursor alone. The shuffled case
    // ignores `done` and relies on the cursor, so the pieces must come in order and share one
    // cursor.
    if (cursor.plain()) {
        // An empty call may come with null pointers, which memmove must not be given even for zero
        // bytes.
        if (count)
            std::memmove(dst, src + done, count);
        return;
    }
    for (std::uint64_t i = 0; i < count; ++i)
        dst[i] = src[cursor.next()];
}

// The inverse of gather: the cursor's positions now index the destination. A shuffled copy jumps
// around in the data, so source and destination must not overlap unless the order is plain.
void scatter(const std::uint8_t* src, std::uint8_t* dst, std::uint64_t count, PlaneCursor& cursor,
             std::uint64_t done)
{
    if (cursor.plain()) {
        if (count)
            std::memmove(dst + done, src, count);
        return;
    }
    for (std::uint64_t i = 0; i < count; ++i)
        dst[cursor.next()] = src[i];
}

// The keystream of scrambled compressed bytes; the counter counts every
// scrambled byte since the stream was made.
class ByteScrambler {
public:
    // Reads 32 key bytes as eight little-endian words, so the result is the same on every
    // platform. The words are copied, and the caller may drop the key afterwards. A null key turns
    // scrambling off.
    void setKey(const std::uint8_t* key)
    {
        active_ = key != nullptr;
        counter_ = 0;
        if (!key)
            return;
        for (int i = 0; i < 8; ++i)
            words_[i] = loadLe32(key + 4 * i);
    }
    bool active() const { return active_; }
    // XOR undoes itself, so the same call scrambles and unscrambles. The keystream depends on the
    // words and the counter and not on how the bytes are split into calls, but both sides must
    // start at counter 0 and pass each byte once, in order.
    void apply(std::uint8_t* bytes, std::uint32_t count)
    {
        for (std::uint32_t i = 0; i < count; ++i, ++counter_) {
            const std::uint32_t c = counter_;
            // The low three bits of the counter pick the words. Counter 10 gives sel 2, so words
            // 2, 4, 6 and 0 are used. Setting the lowest bit of a multiplier makes it odd, which
            // keeps the multiplication one-to-one in 32 bits.
            const std::uint32_t sel = c & 7;
            std::uint32_t t = c * (words_[sel] | 1u) + words_[(sel + 2) & 7];
            t = t * (words_[(sel + 4) & 7] | 1u) + words_[(sel + 6) & 7];
            bytes[i] ^= static_cast<std::uint8_t>(t ^ (t >> 11));
        }
    }

private:
    std::uint32_t words_[8] = {};
    std::uint32_t counter_ = 0;
    bool active_ = false;
};

// zlib's states come from the core heap, so allocation failures can be
// injected like any other.
voidpf zlibAlloc(voidpf, uInt items, uInt size) { return allocateBlock(saturatingBytes(items, size)); }
void zlibFree(voidpf, voidpf block) { freeBlock(block); }

void prepareStream(z_stream& strm)
{
    // Must run before the zlib init calls, which read the allocator fields and, for inflate,
    // next_in and avail_in as well. Leftover values there would be taken for real input or real
    // functions.
    std::memset(&strm, 0, sizeof strm);
    strm.zalloc = zlibAlloc;
    strm.zfree = zlibFree;
}

// A deflate state with its buffers: the compression loop of the encoder and
// of the compressed write stream. Compressed bytes are handed to
// `emit(bytes, count)` as they come; a failing emit ends the call.
class Deflater {
public:
    Deflater() = default;
    // zlib's internal state points back to its z_stream, so a copied Deflater would have a broken
    // state and would also end it twice.
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater()
    {
        // Without a successful init there is no zlib state to end.
        if (ready_)
            deflateEnd(&strm_);
    }

    HRESULT init(int windowBits, int memLevel)
    {
        prepareStream(strm_);
        const int rc = deflateInit2(&strm_, kCompressionLevel, Z_DEFLATED, windowBits, memLevel, Z_DEFAULT_STRATEGY);
        // zlib's error codes are negative and so already count as failed HRESULTs; they are passed
        // on unchanged. A positive code would look like success and becomes E_FAIL.
        if (rc != Z_OK)
            return rc < 0 ? HRESULT(rc) : E_FAIL;
        ready_ = true;
        return S_OK;
    }

    // Compresses `length` bytes of `src`, shuffled by `itemSize`.
    template <class Emit>
    HRESULT append(const std::uint8_t* src, std::uint64_t length, std::uint32_t itemSize, Emit&& emit)
    {
        // A new cursor for each call: the shuffle covers exactly this call's bytes. Two appends of
        // 6 bytes are not the same data as one append of 12, unless the order is plain.
        PlaneCursor cursor(length, itemSize);
        std::uint64_t done = 0;
        while (done < length) {
            const std::uint64_t left = length - done;
            // Working in pieces also keeps the count within zlib's 32-bit avail_in, whatever the
            // 64-bit length is.
            const std::uint32_t piece = left < kDeflateBufferSize ? std::uint32_t(left) : kDeflateBufferSize;
            gather(src, in_, piece, cursor, done);
            done += piece;
            strm_.next_in = in_;
            strm_.avail_in = piece;
            // Goes on while input is left or the output buffer came back full, since a full buffer
            // can mean that deflate has more to hand out. Stopping there would let the next piece
            // overwrite in_ too early or leave output waiting.
            do {
                strm_.next_out = out_;
                strm_.avail_out = kDeflateBufferSize;
                // Without a flush deflate may keep everything to itself, so an append can succeed
                // and emit nothing.
                const int rc = deflate(&strm_, Z_NO_FLUSH);
                // No progress with all input taken is not a failure.
                if (rc == Z_BUF_ERROR && strm_.avail_in == 0)
                    break;
                if (rc < 0)
                    return rc;
                VM_RETURN_IF_FAILED(emitOutput(emit));
            } while (strm_.avail_in > 0 || strm_.avail_out == 0);
        }
        return S_OK;
    }

    // Ends the data: what deflate still holds, and the trailer.
    template <class Emit>
    HRESULT finish(Emit&& emit)
    {
        // append has already used up all its input, so only deflate's own remainder is left to
        // write.
        strm_.next_in = nullptr;
        strm_.avail_in = 0;
        for (;;) {
            strm_.next_out = out_;
            strm_.avail_out = kDeflateBufferSize;
            const int rc = deflate(&strm_, Z_FINISH);
            if (rc < 0)
                return rc;
            VM_RETURN_IF_FAILED(emitOutput(emit));
            // A result without Z_STREAM_END means the buffer was too small for the rest, so
            // another round with an empty buffer follows.
            if (rc == Z_STREAM_END)
                return S_OK;
        }
    }

    // Ready for new data after finish.
    void reset() { deflateReset(&strm_); }

private:
    template <class Emit>
    HRESULT emitOutput(Emit& emit)
    {
        const std::uint32_t produced = kDeflateBufferSize - strm_.avail_out;
        // Nothing produced means no call, so an emit function never sees a count of 0.
        if (produced == 0)
            return S_OK;
        return emit(out_, produced);
    }

    z_stream strm_;
    bool ready_ = false;
    std::uint8_t in_[kDeflateBufferSize];
    std::uint8_t out_[kDeflateBufferSize];
};

// ---------------------------------------------------------------------------

class PagedByteSink final : public ComObject<PagedByteSink, IByteSink> {
public:
    ~PagedByteSink() override
    {
        for (std::size_t i = 0; i < pageCount_; ++i)
            freeBlock(pages_[i]);
        freeBlock(pages_);
    }

    // Keeps the pages for later appends, so pageCount_ can be larger than size_ needs. The old
    // bytes stay in memory but can no longer be read, because reads are checked against size_.
    void Clear() override { size_ = 0; }
    std::uint64_t GetSize() override { return size_; }

    HRESULT Append(std::uint32_t count, const void* bytes) override
    {
        if (count == 0)
            return S_OK;
        if (!bytes)
            return E_POINTER;
        const std::uint64_t needed = size_ + count;
        // Rounds up to whole pages: with pages of 100 bytes, 100 bytes need 1 page and 101 need 2.
        const std::uint64_t pagesNeeded = (needed + kByteSinkPageSize - 1) / kByteSinkPageSize;
        // All pages are in place before the first byte is copied, so a failed allocation leaves
        // size and contents as they were.
        if (pagesNeeded > pageCount_)
            VM_RETURN_IF_FAILED(addPages(static_cast<std::size_t>(pagesNeeded)));
        const auto* src = static_cast<const std::uint8_t*>(bytes);
        forEachPiece(size_, count, [src](std::uint8_t* page, std::uint32_t done, std::uint32_t piece) {
            std::memcpy(page, src + done, piece);
        });
        size_ = needed;
        return S_OK;
    }

    HRESULT ReadAt(std::uint32_t offset, std::uint32_t count, void* destination) override
    {
        // The sum is made in 64 bits, because a large offset plus count would wrap in 32 and slip
        // past the check.
        if (std::uint64_t(offset) + count > size_)
            return E_INVALIDARG;
        if (!destination)
            return E_POINTER;
        auto* dst = static_cast<std::uint8_t*>(destination);
        forEachPiece(offset, count, [dst](const std::uint8_t* page, std::uint32_t done, std::uint32_t piece) {
            std::memcpy(dst + done, page, piece);
        });
        return S_OK;
    }

    HRESULT WriteTo(IStream* stream) override
    {
        if (!stream)
            return E_INVALIDARG;
        std::uint64_t done = 0;
        while (done < size_) {
            const std::uint64_t left = size_ - done;
            // The last page is written only up to its filled part. An empty sink writes nothing
            // and succeeds; after a failed write the earlier pages are already in the stream.
            const std::uint32_t piece = left < kByteSinkPageSize ? std::uint32_t(left) : kByteSinkPageSize;
            VM_RETURN_IF_FAILED(writeExactly(stream, pages_[done / kByteSinkPageSize], piece));
            done += piece;
        }
        return S_OK;
    }

private:
    // Calls `copy(place, done, piece)` for each piece of the `count` bytes
    // from `start` on that stays within one page; `place` is where the
    // piece starts in its page, `done` the bytes before it.
    template <class Copy>
    void forEachPiece(std::uint64_t start, std::uint32_t count, Copy copy) const
    {
        // With pages of 100 bytes, start 97 and count 10 give two pieces: 3 bytes at place 97 of
        // page 0 with `done` 0, then 7 bytes at the start of page 1 with `done` 3. The caller must
        // have checked that the pages exist.
        std::uint32_t done = 0;
        while (done < count) {
            const std::uint64_t at = start + done;
            const std::uint32_t inPage = static_cast<std::uint32_t>(at % kByteSinkPageSize);
            std::uint32_t piece = kByteSinkPageSize - inPage;
            if (piece > count - done)
                piece = count - done;
            copy(pages_[at / kByteSinkPageSize] + inPage, done, piece);
            done += piece;
        }
    }

    // All missing pages at once; on failure nothing is kept.
    HRESULT addPages(std::size_t total)
    {
        auto** table = static_cast<std::uint8_t**>(
            reallocateBlock(pages_, saturatingBytes(total, sizeof(std::uint8_t*))));
        if (!table)
            return E_OUTOFMEMORY;
        // Stored at once, even if the pages fail below, because the old table may have been moved
        // and freed. pageCount_ alone tells how many entries are valid.
        pages_ = table;
        std::size_t made = pageCount_;
        for (; made < total; ++made) {
            pages_[made] = static_cast<std::uint8_t*>(allocateBlock(kByteSinkPageSize));
            if (!pages_[made])
                break;
        }
        if (made < total) {
            // Frees just the pages made in this call. As pageCount_ is unchanged, the destructor
            // will not free them a second time.
            for (std::size_t i = pageCount_; i < made; ++i)
                freeBlock(pages_[i]);
            return E_OUTOFMEMORY;
        }
        pageCount_ = total;
        return S_OK;
    }

    std::uint8_t** pages_ = nullptr;
    std::size_t pageCount_ = 0;
    std::uint64_t size_ = 0;
};

// Passes appended bytes straight on to a stream that it keeps a reference to. Nothing is stored
// here, so Clear cannot take back what was written, and reading back or copying out is not
// supported.
class StreamByteSink final : public ComObject<StreamByteSink, IByteSink> {
public:
    HRESULT init(IStream* stream)
    {
        if (!stream)
            return E_INVALIDARG;
        stream_.retain(stream);
        return S_OK;
    }

    void Clear() override {}
    std::uint64_t GetSize() override
    {
        // Reports the size of the whole stream, which includes bytes that were there before this
        // sink. A failing Stat also gives 0, so 0 does not prove an empty stream. STATFLAG_NONAME
        // asks for no name string, which would have to be freed here.
        STATSTG record{};
        if (FAILED(stream_->Stat(&record, STATFLAG_NONAME | STATFLAG_NOOPEN)))
            return 0;
        return record.cbSize;
    }
    HRESULT Append(std::uint32_t count, const void* bytes) override { return writeExactly(stream_.get(), bytes, count); }
    HRESULT ReadAt(std::uint32_t, std::uint32_t, void*) override { return E_NOTIMPL; }
    HRESULT WriteTo(IStream*) override { return E_NOTIMPL; }

private:
    Holder<IStream> stream_;
};

// ---------------------------------------------------------------------------

class DeflateEncoder final : public ComObject<DeflateEncoder, IDeflateEncoder, IDeflateEncoderSteps> {
public:
    // A window of 15 bits makes a zlib header and a checksum trailer; the negative value means raw
    // deflate without either. Other modes are refused before any zlib state is made.
    HRESULT init(std::uint32_t mode)
    {
        int windowBits = 0;
        int memLevel = 0;
        if (mode == kDeflateModeZlib) {
            windowBits = 15;
            memLevel = 8;
        } else if (mode == kDeflateModeRaw) {
            windowBits = -15;
            memLevel = 9;
        } else {
            return E_NOTIMPL;
        }
        return deflater_.init(windowBits, memLevel);
    }

    // Empty input makes AppendItems return S_FALSE, which is not a failure, so the finishing step
    // still writes a complete, empty compressed stream.
    HRESULT EncodeItems(std::uint32_t itemSize, std::uint64_t itemCount, const void* data, IByteSink* sink) override
    {
        VM_RETURN_IF_FAILED(AppendItems(itemSize, itemCount, data, sink));
        return FinishEncoding(sink);
    }

    HRESULT AppendItems(std::uint32_t itemSize, std::uint64_t itemCount, const void* data, IByteSink* sink) override
    {
        // Dividing first shows an overflow without causing it: for item size 8 the largest count
        // is UINT64_MAX / 8. The test for 0 guards the division.
        if (itemSize != 0 && itemCount > UINT64_MAX / itemSize)
            return E_INVALIDARG;
        const std::uint64_t length = std::uint64_t(itemSize) * itemCount;
        // Comes before the pointer checks, so empty input may have null data.
        if (length == 0)
            return S_FALSE;
        if (!data || !sink)
            return E_POINTER;
        return deflater_.append(static_cast<const std::uint8_t*>(data), length, itemSize,
                                [sink](const std::uint8_t* bytes, std::uint32_t count) {
                                    return sink->Append(count, bytes);
                                });
    }

    HRESULT FinishEncoding(IByteSink* sink) override
    {
        if (!sink)
            return E_POINTER;
        const HRESULT hr = deflater_.finish(
            [sink](const std::uint8_t* bytes, std::uint32_t count) { return sink->Append(count, bytes); });
        // Resets whether or not finishing worked, so the next append starts a new stream with the
        // same settings.
        deflater_.reset();
        return hr;
    }

private:
    Deflater deflater_;
};

// Streams with an interface of their own that extends IStream answer the
// stream IIDs with it too.
template <class Primary, class Object>
HRESULT queryStreamInterface(Object* object, const IID& iid, void** out)
{
    if (iid == IID_IStream || iid == IID_ISequentialStream) {
        // The conversion goes through Primary, because the object must answer the stream IIDs with
        // the IStream inside its own interface.
        Primary* itf = object;
        // With a null `out` the call just tells whether the interface is supported, and no
        // reference is added.
        if (out) {
            *out = static_cast<IStream*>(itf);
            itf->AddRef();
        }
        return S_OK;
    }
    return queryInterfaces<Primary>(object, iid, out);
}

// ---------------------------------------------------------------------------

class DeflateWriteStreamBase : public OwnStream {
public:
    // The output is wrapped in a sink, so compressed bytes reach it as soon as deflate releases
    // them. The format is raw deflate.
    HRESULT init(IStream* output)
    {
        if (!output)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(createStreamByteSink(sink_.put(), output));
        return createDeflateEncoderWithMode(encoder_.put(), kDeflateModeRaw);
    }

    HRESULT Read(void*, std::uint32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* written) override
    {
        // Item size 1 means no shuffling, so the caller may split the data into writes of any
        // length. A write of 0 bytes comes back as S_FALSE, which passes as success here.
        VM_RETURN_IF_FAILED(encoder_->AppendItems(1, size, data, sink_.get()));
        if (written)
            *written = size;
        return S_OK;
    }
    HRESULT Seek(std::int64_t, std::uint32_t, std::uint64_t*) override { return E_NOTIMPL; }
    HRESULT SetSize(std::uint64_t) override { return E_NOTIMPL; }
    // The bytes that deflate still holds reach the output here, so a writer must call this at the
    // end. The encoder is reset afterwards: a later Write begins a second deflate stream behind
    // the first. The commit flags are ignored.
    HRESULT Commit(std::uint32_t) override { return encoder_->FinishEncoding(sink_.get()); }
    HRESULT Stat(STATSTG*, std::uint32_t) override { return E_NOTIMPL; }

protected:
    DeflateWriteStreamBase() = default;
    ~DeflateWriteStreamBase() = default;

private:
    Holder<IByteSink> sink_;
    Holder<IDeflateEncoderSteps> encoder_;
};

// ---------------------------------------------------------------------------

class CompressedWriteStream final
    : public ComObject<CompressedWriteStream, OwnStreamOf<ICompressedWriteStream>> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        return queryStreamInterface<ICompressedWriteStream>(this, iid, out);
    }

    HRESULT init(IStream* inner, const std::uint8_t* key)
    {
        if (!inner)
            return E_INVALIDARG;
        inner_.retain(inner);
        scrambler_.setKey(key);
        return deflater_.init(15, 8);
    }

    // Applies to the writes that follow. Each Write is shuffled on its own: with item size 4, a
    // write of 12 bytes is shuffled as 3 records, while one of 10 bytes is stored in plain order.
    HRESULT SetItemSize(std::uint32_t size) override
    {
        if (size == 0)
            return E_INVALIDARG;
        itemSize_ = size;
        return S_OK;
    }

    HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* written) override
    {
        // Stays 0 if the append fails, although part of the compressed data may already be in the
        // inner stream. On success it counts the bytes taken in, not the compressed bytes.
        if (written)
            *written = 0;
        if (size > 0 && !data)
            return E_POINTER;
        VM_RETURN_IF_FAILED(deflater_.append(static_cast<const std::uint8_t*>(data), size, itemSize_,
                                             [this](std::uint8_t* bytes, std::uint32_t count) {
                                                 return emit(bytes, count);
                                             }));
        if (written)
            *written = size;
        return S_OK;
    }

    // Required once after the last Write. Unlike the encoder, this stream does not reset its
    // deflate state, so it takes no further data afterwards.
    HRESULT Finish() override
    {
        return deflater_.finish([this](std::uint8_t* bytes, std::uint32_t count) { return emit(bytes, count); });
    }

    HRESULT Read(void*, std::uint32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Seek(std::int64_t, std::uint32_t, std::uint64_t*) override { return E_NOTIMPL; }
    HRESULT SetSize(std::uint64_t) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, std::uint32_t) override { return E_NOTIMPL; }

private:
    // Scrambles in place in the deflate output buffer, which is refilled before its next use.
    // Every compressed byte passes through here in order, which keeps the counter in step with the
    // reader's.
    HRESULT emit(std::uint8_t* bytes, std::uint32_t count)
    {
        if (scrambler_.active())
            scrambler_.apply(bytes, count);
        return writeExactly(inner_.get(), bytes, count);
    }

    Holder<IStream> inner_;
    std::uint32_t itemSize_ = 1;
    ByteScrambler scrambler_;
    Deflater deflater_;
};

} // namespace

// ---------------------------------------------------------------------------

class InflateStream final : public ComObject<InflateStream, OwnStreamOf<IInflateStream>> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        return queryStreamInterface<IInflateStream>(this, iid, out);
    }

    HRESULT init(IStream* inner, IUnknown* keySource)
    {
        if (!inner)
            return E_INVALIDARG;
        inner_.retain(inner);
        // The key source is optional, and an object without the key interface counts as having no
        // key: the data are then read as unscrambled. The key words are copied, so the source can
        // be released at once.
        if (keySource) {
            IScrambleKeySource* source = nullptr;
            if (SUCCEEDED(keySource->QueryInterface(iidOf<IScrambleKeySource>(), reinterpret_cast<void**>(&source))) &&
                source) {
                scrambler_.setKey(source->GetScrambleKey());
                source->Release();
            }
        }
        prepareStream(strm_);
        const int rc = inflateInit2(&strm_, 15);
        if (rc != Z_OK)
            return rc < 0 ? HRESULT(rc) : E_FAIL;
        ready_ = true;
        return S_OK;
    }
    ~InflateStream() override
    {
        if (ready_)
            inflateEnd(&strm_);
    }

    HRESULT SetItemSize(std::uint32_t size) override
    {
        if (size == 0)
            return E_INVALIDARG;
        itemSize_ = size;
        return S_OK;
    }

    // `read` is filled in even when the call fails, with the bytes delivered up to then. A short
    // count with S_OK marks the end of the data.
    HRESULT Read(void* destination, std::uint32_t size, std::uint32_t* read) override
    {
        std::uint64_t delivered = 0;
        const HRESULT hr = readItems(destination, size, itemSize_, &delivered);
        if (read)
            *read = static_cast<std::uint32_t>(delivered);
        return hr;
    }

    // Reads `length` bytes into `destination`, unshuffled by `itemSize` over
    // the whole length. S_OK with fewer bytes when the data end early; E_FAIL
    // for damaged data or a failing inner read.
    HRESULT readItems(void* destination, std::uint64_t length, std::uint32_t itemSize, std::uint64_t* delivered)
    {
        *delivered = 0;
        if (length > 0 && !destination)
            return E_POINTER;
        auto* dst = static_cast<std::uint8_t*>(destination);
        // The cursor is laid out for the full length, so a short read does not fill the front of
        // the destination. For length 6 and item size 2, three delivered bytes land at positions
        // 0, 2 and 4.
        PlaneCursor cursor(length, itemSize);
        std::uint64_t done = 0;
        HRESULT hr = S_OK;
        while (done < length) {
            // Inflated bytes left over from an earlier call are used up first, so reads need not
            // line up with the buffer.
            if (unread_ == 0) {
                hr = produce();
                if (FAILED(hr) || unread_ == 0)
                    break;
            }
            const std::uint64_t wanted = length - done;
            const std::uint32_t piece = wanted < unread_ ? std::uint32_t(wanted) : unread_;
            scatter(out_ + readPos_, dst, piece, cursor, done);
            readPos_ += piece;
            unread_ -= piece;
            done += piece;
        }
        *delivered = done;
        return FAILED(hr) ? hr : S_OK;
    }

    // Call it after the last read. The reader can have all its bytes before zlib has reached the
    // trailer and compared the checksum, so this inflates on to the end and fails on extra data,
    // damage or a missing trailer.
    HRESULT ConfirmEnd() override
    {
        if (unread_ > 0 || failed_)
            return E_FAIL;
        while (!ended_) {
            VM_RETURN_IF_FAILED(produce());
            if (unread_ > 0)
                return E_FAIL; // more data than the reader took
            if (!ended_ && innerEnded_ && strm_.avail_in == 0)
                return E_FAIL; // cut short before the trailer
        }
        return S_OK;
    }

    HRESULT Stat(STATSTG* record, std::uint32_t flag) override
    {
        return fillStreamStat(record, flag, kUnknownStreamSize, 0);
    }

    HRESULT Write(const void*, std::uint32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Seek(std::int64_t, std::uint32_t, std::uint64_t*) override { return E_NOTIMPL; }
    HRESULT SetSize(std::uint64_t) override { return E_NOTIMPL; }

private:
    // Fills the output buffer with the next inflated bytes. Leaves unread_ at
    // 0 (with S_OK) when the data ended or the input ran out.
    HRESULT produce()
    {
        // A failure is final: the position in the compressed data is lost, so later calls fail as
        // well.
        if (failed_)
            return E_FAIL;
        // One inflate call may just take in header bytes and produce nothing, so the loop goes on
        // until there is output or an end.
        while (unread_ == 0 && !ended_) {
            if (strm_.avail_in == 0 && !innerEnded_) {
                std::uint32_t got = 0;
                // Reads a full buffer's worth without knowing where the compressed data end, so
                // the inner stream may be left behind that point. A short read is normal; only 0
                // bytes count as the end.
                const HRESULT hr = inner_->Read(in_, kDeflateBufferSize, &got);
                if (FAILED(hr)) {
                    failed_ = true;
                    return E_FAIL;
                }
                // A count larger than the buffer would make zlib read past in_.
                if (got > kDeflateBufferSize) {
                    failed_ = true;
                    return E_FAIL;
                }
                if (got == 0)
                    innerEnded_ = true;
                // Runs once per input byte, right after reading, so the counter matches the one
                // used for writing. Input left over from the last round does not come through here
                // again.
                if (scrambler_.active())
                    scrambler_.apply(in_, got);
                strm_.next_in = in_;
                strm_.avail_in = got;
            }
            strm_.next_out = out_;
            strm_.avail_out = kDeflateBufferSize;
            const int rc = inflate(&strm_, Z_NO_FLUSH);
            readPos_ = 0;
            // Set before the result is checked, because the call that meets the trailer can also
            // deliver the last bytes.
            unread_ = kDeflateBufferSize - strm_.avail_out;
            if (rc == Z_STREAM_END) {
                ended_ = true;
            } else if (rc == Z_NEED_DICT || (rc < 0 && rc != Z_BUF_ERROR)) {
                failed_ = true;
                unread_ = 0;
                return E_FAIL;
            } else if (unread_ == 0 && strm_.avail_in == 0 && innerEnded_) {
                break; // the input ended before the data did
            }
        }
        return S_OK;
    }

    Holder<IStream> inner_;
    z_stream strm_;
    bool ready_ = false;
    // ended_ means zlib has seen the trailer, innerEnded_ that the inner stream gave no more
    // bytes. The second without the first, with no input left, means the data were cut short.
    bool ended_ = false;
    bool innerEnded_ = false;
    bool failed_ = false;
    std::uint32_t itemSize_ = 1;
    std::uint32_t readPos_ = 0;
    std::uint32_t unread_ = 0;
    ByteScrambler scrambler_;
    std::uint8_t in_[kDeflateBufferSize];
    std::uint8_t out_[kDeflateBufferSize];
};

// ---------------------------------------------------------------------------

void shuffleBytes(const void* src, void* dst, std::uint64_t length, std::uint32_t itemSize)
{
    // Six bytes a0 a1 b0 b1 c0 c1 with item size 2 become a0 b0 c0 a1 b1 c1. A length that is not
    // a multiple of the item size is copied unchanged.
    PlaneCursor cursor(length, itemSize);
    gather(static_cast<const std::uint8_t*>(src), static_cast<std::uint8_t*>(dst), length, cursor, 0);
}

// Needs the same length and item size as the shuffle, since both decide the order.
void unshuffleBytes(const void* src, void* dst, std::uint64_t length, std::uint32_t itemSize)
{
    PlaneCursor cursor(length, itemSize);
    scatter(static_cast<const std::uint8_t*>(src), static_cast<std::uint8_t*>(dst), length, cursor, 0);
}

// Inflates from memory straight into the unshuffled places. Returns 1 when the trailer was reached
// together with the last byte, 0 when all bytes came without it, and a failure for damaged or
// short data. A total of 0 returns 0 without looking at the packed bytes.
HRESULT unpackShuffled(std::uint64_t packedSize, const void* packed, std::uint32_t elementSize, std::uint64_t count,
                       void* out)
{
    if (elementSize == 0 || count > ~std::uint64_t(0) / elementSize)
        return E_INVALIDARG;
    const std::uint64_t total = count * elementSize;
    if (total && (!packed || !out))
        return E_POINTER;
    z_stream strm;
    prepareStream(strm);
    const int started = inflateInit2(&strm, 15);
    if (started != Z_OK)
        return started < 0 ? HRESULT(started) : E_FAIL;

    auto* dst = static_cast<std::uint8_t*>(out);
    const auto* src = static_cast<const std::uint8_t*>(packed);
    std::uint64_t inputLeft = packedSize;
    std::uint64_t remaining = total;
    // The position walks one plane at a time: a record's stride apart, back
    // to the next plane's first byte once it passes the end.
    std::uint64_t pos = 0;
    std::uint64_t plane = 0;
    std::uint8_t buffer[kDeflateBufferSize];
    HRESULT result = 0;
    while (remaining > 0) {
        if (strm.avail_in == 0 && inputLeft > 0) {
            // avail_in has 32 bits, so larger input is fed in pieces of at most 0x40000000 bytes.
            const std::uint64_t piece = inputLeft < 0x40000000u ? inputLeft : 0x40000000u;
            strm.next_in = const_cast<Bytef*>(src);
            strm.avail_in = static_cast<uInt>(piece);
            src += piece;
            inputLeft -= piece;
        }
        // Never asks for more than is still missing, so surplus data cannot push `pos` beyond the
        // output.
        const std::uint32_t want = remaining < kDeflateBufferSize ? std::uint32_t(remaining) : kDeflateBufferSize;
        strm.next_out = buffer;
        strm.avail_out = want;
        const int status = inflate(&strm, Z_NO_FLUSH);
        if (status < 0) {
            result = status;
            break;
        }
        if (status == Z_NEED_DICT) {
            result = Z_DATA_ERROR;
            break;
        }
        const std::uint32_t produced = want - strm.avail_out;
        for (std::uint32_t i = 0; i < produced; ++i) {
            // For a total of 6 and element size 2, `pos` runs 0, 2, 4, then reaches 6 and restarts
            // at plane 1 for 1, 3, 5. The total is always a multiple of the element size, so no
            // plain fallback is needed.
            dst[pos] = buffer[i];
            pos += elementSize;
            if (pos >= total)
                pos = ++plane;
        }
        remaining -= produced;
        if (status == Z_STREAM_END) {
            result = remaining > 0 ? E_FAIL : 1;
            break;
        }
    }
    inflateEnd(&strm);
    return result;
}

// Like the other create functions, clears `out` before creating, so the caller finds null there if
// the creation fails.
HRESULT createPagedByteSink(IByteSink** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IByteSink, PagedByteSink>(out);
}

HRESULT createStreamByteSink(IByteSink** out, IStream* stream)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IByteSink, StreamByteSink>(out, stream);
}

HRESULT createDeflateEncoder(IDeflateEncoder** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IDeflateEncoder, DeflateEncoder>(out, kDeflateModeZlib);
}

HRESULT createDeflateEncoderWithMode(IDeflateEncoderSteps** out, std::uint32_t mode)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IDeflateEncoderSteps, DeflateEncoder>(out, mode);
}

HRESULT createRawDeflateEncoder(IDeflateEncoderSteps** out)
{
    return createDeflateEncoderWithMode(out, kDeflateModeRaw);
}

// Produces raw deflate, which the inflate stream here cannot read because it expects a zlib
// header.
HRESULT createDeflateWriteStream(IStream** out, IStream* output)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IStream, HeapStream<DeflateWriteStreamBase>>(out, output);
}

HRESULT createCompressedWriteStream(ICompressedWriteStream** out, IStream* inner, const std::uint8_t* key)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ICompressedWriteStream, CompressedWriteStream>(out, inner, key);
}

HRESULT createInflateStream(IInflateStream** out, IStream* inner, IUnknown* keySource)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IInflateStream, InflateStream>(out, inner, keySource);
}

// A null inner stream is reported first, even if `out` is null too, and `out` is then left
// untouched.
HRESULT openInflateStream(IStream* inner, IUnknown* keySource, IInflateStream** out)
{
    if (!inner)
        return E_INVALIDARG;
    return createInflateStream(out, inner, keySource);
}

// Compresses into memory first, so a failing compression leaves the stream unchanged. Neither the
// size nor the count is stored with the data; the caller must keep them for reading.
HRESULT writeCompressedBlock(IStream* stream, const void* data, std::uint32_t itemSize, std::uint64_t count,
                             std::uint64_t* compressedBytes)
{
    if (!stream)
        return E_INVALIDARG;
    Holder<IDeflateEncoder> encoder;
    VM_RETURN_IF_FAILED(createDeflateEncoder(encoder.put()));
    Holder<IByteSink> sink;
    VM_RETURN_IF_FAILED(createPagedByteSink(sink.put()));
    VM_RETURN_IF_FAILED(encoder->EncodeItems(itemSize, count, data, sink.get()));
    VM_RETURN_IF_FAILED(sink->WriteTo(stream));
    if (compressedBytes)
        *compressedBytes = sink->GetSize();
    return S_OK;
}

HRESULT readCompressedBlock(IStream* stream, void* data, std::uint32_t itemSize, std::uint64_t count)
{
    if (!stream)
        return E_INVALIDARG;
    if (itemSize != 0 && count > UINT64_MAX / itemSize)
        return E_INVALIDARG;
    InflateStream* reader = nullptr;
    // Created as the concrete class, because the block is shuffled over its full 64-bit length and
    // has to be read by one readItems call; Read takes just 32 bits.
    const HRESULT made = createObject<InflateStream, InflateStream>(&reader, stream, nullptr);
    if (FAILED(made))
        return made;
    // Takes over the reference from the creation, so each return below releases the reader.
    Holder<IInflateStream> owner = Holder<IInflateStream>::adopt(reader);
    const std::uint64_t length = std::uint64_t(itemSize) * count;
    std::uint64_t delivered = 0;
    VM_RETURN_IF_FAILED(reader->readItems(data, length, itemSize, &delivered));
    // readItems reports data that end early as S_OK, so the shortage has to be caught here.
    if (delivered != length)
        return E_FAIL;
    return reader->ConfirmEnd();
}

} // namespace vm
