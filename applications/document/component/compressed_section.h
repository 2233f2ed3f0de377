// Compressed sections of the component files: a u64 byte count, then that
// many bytes of one zlib stream. The writer collects the stream in memory
// first, so nothing reaches the file until the whole section exists; the
// reader takes the bytes from the file (bounded by what is left of it) and
// inflates them.
//
// Writes and reads are byte-shuffled by the element size set before them
// (see compressed_streams.h); both sides must use the same call lengths.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/streams/compressed_streams.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/paged_byte_buffer.h"
#include "applications/core/streams/stream_copy.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

// zlib's deflate never expands by more than about 1032 to 1; a count read
// inside a section is refused when its bytes could not have come from it.
inline constexpr std::uint64_t kInflateExpansionLimit = 1032;

// Writes the used bytes of the buffer as a u64 count and the pages, in
// writes of at most 65,536 bytes. A short write gives E_FAIL.
HRESULT writePagedBuffer(IStream* stream, const PagedByteBuffer& buffer);

class CompressedSectionWriter {
public:
    CompressedSectionWriter() { initPagedMemoryStream(pages_); }
    ~CompressedSectionWriter();
    CompressedSectionWriter(const CompressedSectionWriter&) = delete;
    CompressedSectionWriter& operator=(const CompressedSectionWriter&) = delete;

    HRESULT init();
    HRESULT setItemSize(std::uint32_t size) { return deflate_->SetItemSize(size); }
    // One write of `size` bytes (E_FAIL when short).
    HRESULT write(const void* data, std::uint32_t size);
    IStream* stream() { return deflate_.get(); }
    // Ends the zlib stream; the section is then complete in memory.
    HRESULT finish();
    // The finished section: count and bytes.
    HRESULT writeTo(IStream* stream) { return writePagedBuffer(stream, pages_.buffer()); }
    std::uint64_t size() const { return pages_.buffer().size(); }

private:
    EmbeddedPagedMemoryStream pages_;
    Holder<ICompressedWriteStream> deflate_;
};

class CompressedSectionReader {
public:
    CompressedSectionReader() = default;
    CompressedSectionReader(const CompressedSectionReader&) = delete;
    CompressedSectionReader& operator=(const CompressedSectionReader&) = delete;

    // Reads the byte count (short read E_FAIL), refuses one beyond the rest
    // of the stream (E_INVALIDARG), reads the bytes (short read E_FAIL) and
    // opens the inflating stream over them.
    HRESULT open(IStream* stream);
    HRESULT setItemSize(std::uint32_t size) { return inflate_->SetItemSize(size); }
    // Exactly `size` bytes or E_FAIL.
    HRESULT read(void* data, std::uint32_t size);
    IStream* stream() { return inflate_.get(); }
    // The most bytes the section can expand to.
    std::uint64_t expandedLimit() const;

private:
    CountedBuffer<std::uint8_t> bytes_;
    ReadOnlyMemoryStream source_;
    Holder<IInflateStream> inflate_;
};

} // namespace vm
