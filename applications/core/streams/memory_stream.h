// Streams over memory, with the stream rules every own stream follows:
// - MemoryStream: one fixed-size block the stream owns; writes never grow
//   it (what does not fit is cut off with E_FAIL).
// - PagedMemoryStream: grows in 64 KiB pages; a write first drops
//   everything after the position, so it is written front to back and a
//   write after seeking back replaces the tail.
// - ReadOnlyMemoryStream: reads bytes the caller owns and keeps alive.
// Reading past the end is not an error (S_FALSE with the shorter count);
// seeking out of range puts the position at the end and answers E_FAIL.
//
// Each exists on the heap (factory, freed at the last Release) and
// embedded in an owner or a local record (references counted, never
// freed by Release; the owner tears it down).
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/streams/own_stream.h"
#include "applications/core/streams/paged_byte_buffer.h"

#include <cstdint>

namespace vm {

// STATSTG modes the memory streams report.
inline constexpr std::uint32_t kMemoryStreamModeRead = 0;
inline constexpr std::uint32_t kMemoryStreamModeReadWrite = 2;

namespace detail {
// The new position of a Seek over `size` bytes; false when it falls outside
// 0..size (the caller then puts the position at the end).
bool seekTarget(std::uint64_t position, std::uint64_t size, std::int64_t move, std::uint32_t origin,
                std::uint64_t* target);
} // namespace detail

class MemoryStreamBase : public OwnStream {
public:
    HRESULT init(std::uint64_t size);

    HRESULT Read(void* buffer, std::uint32_t size, std::uint32_t* read) override;
    HRESULT Write(const void* buffer, std::uint32_t size, std::uint32_t* written) override;
    HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position) override;
    // A new block of `size` undefined bytes in place of the old contents,
    // position 0. E_OUTOFMEMORY leaves the stream empty.
    HRESULT SetSize(std::uint64_t size) override;
    HRESULT Stat(STATSTG* record, std::uint32_t flag) override;

    // For owners that fill the block themselves before use.
    CountedBuffer<std::uint8_t>& block() { return block_; }
    std::uint64_t position() const { return position_; }
    // Clamped to the block size.
    void setPosition(std::uint64_t position) { position_ = position < block_.size() ? position : block_.size(); }

protected:
    MemoryStreamBase() = default;
    ~MemoryStreamBase() = default;

private:
    CountedBuffer<std::uint8_t> block_;
    std::uint64_t position_ = 0;
};

using MemoryStream = HeapStream<MemoryStreamBase>;
using ByteArrayStream = EmbeddedStream<MemoryStreamBase>;

// A stream over a block of `size` undefined bytes, position 0. E_INVALIDARG
// for a size above the signed 64-bit range.
HRESULT createMemoryStream(IStream** out, std::uint32_t size);
HRESULT createMemoryStream64(IStream** out, std::uint64_t size);

// Empty block, position 0.
void initByteArrayStream(ByteArrayStream& stream);
// Frees the block; the stream ends empty.
void destroyByteArrayStream(ByteArrayStream& stream);

class PagedMemoryStreamBase : public OwnStream {
public:
    HRESULT Read(void* buffer, std::uint32_t size, std::uint32_t* read) override;
    HRESULT Write(const void* buffer, std::uint32_t size, std::uint32_t* written) override;
    HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position) override;
    // Grows the used size BY `size` (undefined bytes) and rewinds; it does
    // not set the size. E_OUTOFMEMORY leaves size and pages unchanged.
    HRESULT SetSize(std::uint64_t size) override;
    HRESULT Stat(STATSTG* record, std::uint32_t flag) override;

    PagedByteBuffer& buffer() { return buffer_; }
    const PagedByteBuffer& buffer() const { return buffer_; }
    std::uint64_t position() const { return position_; }
    void rewind() { position_ = 0; }

protected:
    PagedMemoryStreamBase() = default;
    ~PagedMemoryStreamBase() = default;

private:
    PagedByteBuffer buffer_;
    std::uint64_t position_ = 0;
};

using PagedMemoryStream = HeapStream<PagedMemoryStreamBase>;
using EmbeddedPagedMemoryStream = EmbeddedStream<PagedMemoryStreamBase>;

HRESULT createPagedMemoryStream(IStream** out);
void initPagedMemoryStream(EmbeddedPagedMemoryStream& stream);
// Frees every page and the page table; the stream ends empty.
void destroyPagedMemoryStream(EmbeddedPagedMemoryStream& stream);

// The stream's bytes as text, each byte one UTF-16 unit (0 to 255), in a
// new string that replaces the holder's. E_OUTOFMEMORY leaves the holder.
HRESULT pagedStreamText(const PagedMemoryStreamBase& stream, StringHolder& holder);

class ReadOnlyMemoryStreamBase : public OwnStream {
public:
    HRESULT Read(void* buffer, std::uint32_t size, std::uint32_t* read) override;
    HRESULT Write(const void*, std::uint32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position) override;
    HRESULT SetSize(std::uint64_t) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* record, std::uint32_t flag) override;

    // Position 0 over `size` bytes at `data`, which must outlive the stream.
    void setBuffer(const void* data, std::uint64_t size)
    {
        data_ = static_cast<const std::uint8_t*>(data);
        size_ = data ? size : 0;
        position_ = 0;
    }
    std::uint64_t position() const { return position_; }

protected:
    ReadOnlyMemoryStreamBase() = default;
    ~ReadOnlyMemoryStreamBase() = default;

private:
    const std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
};

using ReadOnlyMemoryStream = EmbeddedStream<ReadOnlyMemoryStreamBase>;

inline void initReadOnlyMemoryStream(ReadOnlyMemoryStream& stream) { stream.setBuffer(nullptr, 0); }
inline void setReadOnlyMemoryStreamBuffer(ReadOnlyMemoryStream& stream, const void* data, std::uint64_t size)
{
    stream.setBuffer(data, size);
}

} // namespace vm
