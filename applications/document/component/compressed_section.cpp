/*
 * Moves compressed sections between component files and memory, both ways by way of a complete
 * copy of the compressed bytes. On the way out, data runs through the deflate stream into paged
 * memory, and writePagedBuffer puts out count and pages once finish() has ended the zlib stream.
 * On the way in, open() loads all counted bytes and sets the inflate stream over them. A writer
 * therefore needs init, writes, finish and writeTo in that order, and a reader needs open before
 * anything else.
 */
#include "applications/document/component/compressed_section.h"

#include "applications/core/base/object_model.h"

namespace vm {

HRESULT writePagedBuffer(IStream* stream, const PagedByteBuffer& buffer)
{
    if (!stream)
        return E_INVALIDARG;
    const std::uint64_t size = buffer.size();
    VM_RETURN_IF_FAILED(writeExactly(stream, &size, 8));
    for (std::uint64_t done = 0; done < size;) {
        const std::uint64_t left = size - done;
        const std::uint32_t piece =
            static_cast<std::uint32_t>(left < PagedByteBuffer::kPageSize ? left : PagedByteBuffer::kPageSize);
        VM_RETURN_IF_FAILED(writeExactly(stream, buffer.at(done), piece));
        done += piece;
    }
    return S_OK;
}

CompressedSectionWriter::~CompressedSectionWriter()
{
    // The deflate stream writes into pages_, so it has to be released before the pages are
    // destroyed.
    deflate_.reset();
    destroyPagedMemoryStream(pages_);
}

HRESULT CompressedSectionWriter::init()
{
    return createCompressedWriteStream(deflate_.put(), &pages_, nullptr);
}

HRESULT CompressedSectionWriter::write(const void* data, std::uint32_t size)
{
    return writeExactly(deflate_.get(), data, size);
}

HRESULT CompressedSectionWriter::finish()
{
    return deflate_->Finish();
}

HRESULT CompressedSectionReader::open(IStream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    std::uint64_t count = 0;
    VM_RETURN_IF_FAILED(readExactly(stream, &count, 8));
    std::uint64_t total = 0;
    std::uint64_t position = 0;
    VM_RETURN_IF_FAILED(IStream_Size(stream, &total));
    VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_CUR, &position));
    // Checked before the allocation, so a damaged count cannot request more memory than the file
    // has bytes left.
    if (position > total || count > total - position)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(bytes_.reallocate(count));
    for (std::uint64_t done = 0; done < count;) {
        const std::uint64_t left = count - done;
        const std::uint32_t piece = static_cast<std::uint32_t>(left < 65536 ? left : 65536);
        VM_RETURN_IF_FAILED(readExactly(stream, bytes_.data() + done, piece));
        done += piece;
    }
    // source_ refers to bytes_ and inflate_ to source_, so bytes_ must not be reallocated while
    // the section is being read.
    source_.setBuffer(bytes_.data(), count);
    return openInflateStream(&source_, nullptr, inflate_.put());
}

HRESULT CompressedSectionReader::read(void* data, std::uint32_t size)
{
    return readExactly(inflate_.get(), data, size);
}

std::uint64_t CompressedSectionReader::expandedLimit() const
{
    // A few bytes of slack for the zlib header and the smallest blocks.
    return bytes_.size() * kInflateExpansionLimit + 1024;
}

} // namespace vm
