/*
 * Implements streams over three kinds of storage: an owned flat block, a growing paged buffer and
 * bytes borrowed from the caller. Each stream keeps one position that Read, Write and Seek share
 * and advance. Flat reads go through readFlat and seeks through seekWithin, so the streams agree
 * on short reads and out-of-range moves. The storage size is looked up again on each call, because
 * an owner can change the block or buffer directly between calls.
 */
#include "applications/core/streams/memory_stream.h"

#include <cstring>
#include <limits>

namespace vm {

namespace {

// A Seek move is signed, so with sizes kept to this limit one move from the start can reach any
// position in the block.
constexpr std::uint64_t kMaxStreamSize = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Read from flat bytes: cut at the end (S_FALSE), copy, advance.
HRESULT readFlat(const std::uint8_t* data, std::uint64_t size, std::uint64_t& position, void* buffer,
                 std::uint32_t count, std::uint32_t* read)
{
    if (!buffer)
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    // An owner may have replaced the block under the position.
    const std::uint64_t remaining = position < size ? size - position : 0;
    std::uint64_t n = count;
    // A short read still delivers what is there: 8 bytes asked at position 6 of 10 copies 4,
    // reports 4 and returns S_FALSE. At the end it copies nothing and reports 0, which is how a
    // reading loop sees that it is done.
    if (n > remaining) {
        n = remaining;
        hr = S_FALSE;
    }
    if (n)
        std::memcpy(buffer, data + position, n);
    position += n;
    if (read)
        *read = static_cast<std::uint32_t>(n);
    return hr;
}

// Applies a seek to `position`: out of range puts it at the end, E_FAIL.
HRESULT seekWithin(std::uint64_t& position, std::uint64_t size, std::int64_t move, std::uint32_t origin,
                   std::uint64_t* newPosition)
{
    HRESULT hr = S_OK;
    // Starts as the current position, so an unknown origin returns E_INVALIDARG without moving the
    // stream, and `newPosition` still receives where it stands.
    std::uint64_t target = position;
    if (origin > STREAM_SEEK_END) {
        hr = E_INVALIDARG;
    } else if (!detail::seekTarget(position, size, move, origin, &target)) {
        target = size;
        hr = E_FAIL;
    }
    position = target;
    if (newPosition)
        *newPosition = position;
    return hr;
}

} // namespace

namespace detail {

bool seekTarget(std::uint64_t position, std::uint64_t size, std::int64_t move, std::uint32_t origin,
                std::uint64_t* target)
{
    const std::uint64_t base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? position : size;
    std::uint64_t result;
    if (move >= 0) {
        const std::uint64_t forward = static_cast<std::uint64_t>(move);
        // Compares by subtraction, so no sum can wrap. With size 10 and base 4, a move of 6 passes
        // (4 > 4 is false) and gives 10, the end itself; a move of 7 fails because 4 > 3.
        if (forward > size || base > size - forward)
            return false;
        result = base + forward;
    } else {
        // -(move + 1) + 1 avoids negating the smallest 64-bit value.
        const std::uint64_t back = static_cast<std::uint64_t>(-(move + 1)) + 1;
        if (back > base)
            return false;
        result = base - back;
    }
    *target = result;
    return true;
}

} // namespace detail

// ---------------------------------------------------------------------------
// MemoryStream

HRESULT MemoryStreamBase::init(std::uint64_t size)
{
    if (size > kMaxStreamSize)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(block_.reallocate(size));
    position_ = 0;
    return S_OK;
}

HRESULT MemoryStreamBase::Read(void* buffer, std::uint32_t size, std::uint32_t* read)
{
    return readFlat(block_.data(), block_.size(), position_, buffer, size, read);
}

HRESULT MemoryStreamBase::Write(const void* buffer, std::uint32_t size, std::uint32_t* written)
{
    if (!buffer)
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    const std::uint64_t remaining = position_ < block_.size() ? block_.size() - position_ : 0;
    std::uint64_t n = size;
    if (n > remaining) {
        n = remaining;
        // The part that fits is still stored and counted: 8 bytes at position 6 of a 10-byte block
        // copy 4, advance to 10, report 4 and return E_FAIL. Callers must therefore not take a
        // failure to mean that nothing changed.
        hr = E_FAIL;
    }
    if (n)
        std::memcpy(block_.data() + position_, buffer, n);
    position_ += n;
    if (written)
        *written = static_cast<std::uint32_t>(n);
    return hr;
}

HRESULT MemoryStreamBase::Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position)
{
    return seekWithin(position_, block_.size(), move, origin, position);
}

HRESULT MemoryStreamBase::SetSize(std::uint64_t size)
{
    if (size > kMaxStreamSize)
        return E_INVALIDARG;
    // Reset before reallocating, so the position is already 0 if that fails and leaves the block
    // empty.
    position_ = 0;
    return block_.reallocate(size);
}

HRESULT MemoryStreamBase::Stat(STATSTG* record, std::uint32_t flag)
{
    return fillStreamStat(record, flag, block_.size(), kMemoryStreamModeReadWrite);
}

HRESULT createMemoryStream(IStream** out, std::uint32_t size) { return createMemoryStream64(out, size); }

HRESULT createMemoryStream64(IStream** out, std::uint64_t size)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IStream, MemoryStream>(out, size);
}

void initByteArrayStream(ByteArrayStream& stream)
{
    stream.block().free();
    stream.setPosition(0);
}

void destroyByteArrayStream(ByteArrayStream& stream)
{
    stream.block().free();
    stream.setPosition(0);
}

// ---------------------------------------------------------------------------
// PagedMemoryStream

HRESULT PagedMemoryStreamBase::Read(void* buffer, std::uint32_t size, std::uint32_t* read)
{
    if (!buffer)
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    const std::uint64_t remaining = position_ < buffer_.size() ? buffer_.size() - position_ : 0;
    std::uint64_t n = size;
    if (n > remaining) {
        n = remaining;
        hr = S_FALSE;
    }
    // No check for n == 0 is needed here: copyOut then returns without touching the page table,
    // which is null while the buffer has no pages.
    buffer_.copyOut(position_, buffer, n);
    position_ += n;
    if (read)
        *read = static_cast<std::uint32_t>(n);
    return hr;
}

HRESULT PagedMemoryStreamBase::Write(const void* buffer, std::uint32_t size, std::uint32_t* written)
{
    if (!buffer)
        return E_INVALIDARG;
    // Cuts the used size back to the position, because the append below adds at the used end and
    // must land there. With 100 bytes used and position 40, writing 10 leaves 50 bytes. A write of
    // size 0 drops the tail as well.
    buffer_.truncate(position_);
    VM_RETURN_IF_FAILED(appendPagedBuffer(buffer_, buffer, size));
    position_ += size;
    if (written)
        *written = size;
    return S_OK;
}

HRESULT PagedMemoryStreamBase::Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position)
{
    return seekWithin(position_, buffer_.size(), move, origin, position);
}

HRESULT PagedMemoryStreamBase::SetSize(std::uint64_t size)
{
    // The position is rewound only after the growth succeeded; a failure keeps it where it was.
    // With 50 bytes used, a `size` of 100 gives 150.
    VM_RETURN_IF_FAILED(buffer_.grow(size));
    position_ = 0;
    return S_OK;
}

HRESULT PagedMemoryStreamBase::Stat(STATSTG* record, std::uint32_t flag)
{
    return fillStreamStat(record, flag, buffer_.size(), kMemoryStreamModeReadWrite);
}

HRESULT createPagedMemoryStream(IStream** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IStream, PagedMemoryStream>(out);
}

void initPagedMemoryStream(EmbeddedPagedMemoryStream& stream)
{
    stream.buffer().free();
    stream.rewind();
}

void destroyPagedMemoryStream(EmbeddedPagedMemoryStream& stream)
{
    stream.buffer().free();
    stream.rewind();
}

HRESULT pagedStreamText(const PagedMemoryStreamBase& stream, StringHolder& holder)
{
    const PagedByteBuffer& bytes = stream.buffer();
    const std::uint64_t n = bytes.size();
    HeapString* s = nullptr;
    // `n + 1` below, which makes room for the terminator, would wrap to 0 for this value.
    if (n == std::numeric_limits<std::uint64_t>::max())
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(allocHeapString(n + 1, &s));
    char16_t* units = nullptr;
    std::uint64_t count = 0;
    s->GetWritableBuffer(&units, &count);
    // Goes page by page because the bytes are contiguous only within a page: 70,000 bytes are
    // taken as 65,536 from page 0 and 4,464 from page 1. Each byte is widened on its own with no
    // decoding, so a multi-byte UTF-8 character becomes several units.
    for (std::uint64_t page = 0, i = 0; i < n; ++page) {
        const std::uint8_t* source = bytes.page(page);
        const std::uint64_t k = n - i < PagedByteBuffer::kPageSize ? n - i : PagedByteBuffer::kPageSize;
        for (std::uint64_t j = 0; j < k; ++j)
            units[i + j] = source[j];
        i += k;
    }
    units[n] = 0;
    // Handed over only once the text is complete, so the earlier failure returns leave the
    // holder's string in place.
    holder.attach(s);
    return S_OK;
}

// ---------------------------------------------------------------------------
// ReadOnlyMemoryStream

HRESULT ReadOnlyMemoryStreamBase::Read(void* buffer, std::uint32_t size, std::uint32_t* read)
{
    return readFlat(data_, size_, position_, buffer, size, read);
}

HRESULT ReadOnlyMemoryStreamBase::Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position)
{
    return seekWithin(position_, size_, move, origin, position);
}

HRESULT ReadOnlyMemoryStreamBase::Stat(STATSTG* record, std::uint32_t flag)
{
    return fillStreamStat(record, flag, size_, kMemoryStreamModeRead);
}

} // namespace vm
