/*
 * Implements one COM stream over several kinds of storage, plus a helper that drains a stream into
 * a heap block. A new object has no source; one of the Initialize methods picks a mode, and the
 * later calls branch on it. In whole-stream mode reads, writes and seeks go to the inner stream,
 * and in file modes to the file handle, while region and memory modes keep their own position and
 * bounds. Output to a file is staged, so Commit has to run before the last release for it to be
 * kept.
 */
#include "applications/imaging/codecs/wic_stream.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/object_model.h"
#include "applications/core/streams/file_stream.h"
#include "platform/file_io.h"

#include <cstring>
#include <string>

namespace vm::imaging {

namespace {

// No lock guards the members, and a region access is a seek followed by a read or write on the
// inner stream, so callers must serialise their calls when several threads use one object.
class WicStream final : public ComObject<WicStream, IWICStream> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // The base template is given only IWICStream, so its parent interfaces are answered here;
        // the same pointer serves all three because they form a single inheritance chain.
        if (iid == IID_IStream || iid == IID_ISequentialStream) {
            if (out) {
                *out = static_cast<IWICStream*>(this);
                AddRef();
            }
            return S_OK;
        }
        return ComObject::QueryInterface(iid, out);
    }

    ~WicStream() override
    {
        // The handle is closed before the delete, since Windows does not remove a file held open
        // without delete sharing. A failed Commit has already deleted the file and reset the mode,
        // so the second test then does nothing.
        if (file_ != kInvalidFileHandle)
            closeFile(file_);
        if (mode_ == Mode::FileWrite && !committed_)
            deleteFile(tempPath_.c_str());
    }

    HRESULT InitializeFromIStream(IStream* stream) override
    {
        if (!stream)
            return E_INVALIDARG;
        if (mode_ != Mode::None)
            return WINCODEC_ERR_WRONGSTATE;
        inner_.retain(stream);
        // Reads start wherever the caller left the stream, and both sides share that one seek
        // pointer from here on.
        mode_ = Mode::Forward;
        return S_OK;
    }

    HRESULT InitializeFromFilename(const char16_t* path, std::uint32_t access) override
    {
        if (!path)
            return E_INVALIDARG;
        if (mode_ != Mode::None)
            return WINCODEC_ERR_WRONGSTATE;
        if (access & GENERIC_WRITE) {
            targetPath_ = path;
            // "a.png" is staged as "a.png.vmtmp" in the same directory, which keeps the later move
            // within one volume.
            tempPath_ = targetPath_ + u".vmtmp";
            VM_RETURN_IF_FAILED(
                openFile(tempPath_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, &file_));
            // The mode is set only after the open succeeds, so a failed open leaves the object
            // uninitialised and another Initialize call is accepted.
            mode_ = Mode::FileWrite;
            return S_OK;
        }
        VM_RETURN_IF_FAILED(openFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, &file_));
        mode_ = Mode::FileRead;
        return S_OK;
    }

    HRESULT InitializeFromMemory(std::uint8_t* buffer, std::uint32_t size) override
    {
        if (!buffer)
            return E_INVALIDARG;
        if (mode_ != Mode::None)
            return WINCODEC_ERR_WRONGSTATE;
        // The block is borrowed, not copied or freed: the caller must keep it alive while the
        // stream is in use, and writes change it directly.
        memory_ = buffer;
        size_ = size;
        mode_ = Mode::Memory;
        return S_OK;
    }

    HRESULT InitializeFromIStreamRegion(IStream* stream, std::uint64_t offset, std::uint64_t maxSize) override
    {
        if (!stream)
            return E_INVALIDARG;
        if (mode_ != Mode::None)
            return WINCODEC_ERR_WRONGSTATE;
        inner_.retain(stream);
        // The offset counts from the start of the inner stream, not from its current position.
        // Neither value is checked against the inner size here; a shorter inner stream shows up
        // later as short reads.
        offset_ = offset;
        size_ = maxSize;
        mode_ = Mode::Region;
        return S_OK;
    }

    HRESULT Read(void* buffer, std::uint32_t size, std::uint32_t* read) override
    {
        if (read)
            *read = 0;
        if (!buffer && size)
            return E_INVALIDARG;
        switch (mode_) {
        case Mode::Forward:
            return inner_->Read(buffer, size, read);
        case Mode::Region: {
            if (position_ >= size_)
                return size ? S_FALSE : S_OK;
            // With a region of 100 bytes and the position at 90, a request for 20 gives left = 10
            // and count = 10; the caller gets 10 bytes and S_FALSE.
            const std::uint64_t left = size_ - position_;
            const std::uint32_t count = left < size ? std::uint32_t(left) : size;
            // The inner pointer may have been moved by another user of that stream, so it is set
            // again before each transfer. It is not put back afterwards.
            VM_RETURN_IF_FAILED(inner_->Seek(std::int64_t(offset_ + position_), STREAM_SEEK_SET, nullptr));
            std::uint32_t got = 0;
            const HRESULT hr = inner_->Read(buffer, count, &got);
            position_ += got;
            if (read)
                *read = got;
            if (FAILED(hr))
                return hr;
            return got < size ? S_FALSE : S_OK;
        }
        case Mode::Memory: {
            const std::uint64_t left = position_ < size_ ? size_ - position_ : 0;
            const std::uint32_t count = left < size ? std::uint32_t(left) : size;
            // A zero-length read may come with a null buffer, which memcpy must not be given even
            // for zero bytes.
            if (count)
                std::memcpy(buffer, memory_ + position_, count);
            position_ += count;
            if (read)
                *read = count;
            return count < size ? S_FALSE : S_OK;
        }
        case Mode::FileRead:
        case Mode::FileWrite:
            return readFileForStream(file_, buffer, size, read);
        case Mode::None:
            break;
        }
        return WINCODEC_ERR_NOTINITIALIZED;
    }

    HRESULT Write(const void* buffer, std::uint32_t size, std::uint32_t* written) override
    {
        if (written)
            *written = 0;
        if (!buffer && size)
            return E_INVALIDARG;
        switch (mode_) {
        case Mode::Forward:
            return inner_->Write(buffer, size, written);
        case Mode::Region: {
            // The position is tested first so that the subtraction cannot wrap. A write that does
            // not fit is refused whole: at 90 of 100, 20 bytes fail and none are stored, unlike a
            // read, which is shortened.
            if (position_ > size_ || size > size_ - position_)
                return WINCODEC_ERR_STREAMWRITE;
            VM_RETURN_IF_FAILED(inner_->Seek(std::int64_t(offset_ + position_), STREAM_SEEK_SET, nullptr));
            std::uint32_t put = 0;
            const HRESULT hr = inner_->Write(buffer, size, &put);
            position_ += put;
            if (written)
                *written = put;
            return hr;
        }
        case Mode::Memory: {
            if (position_ > size_ || size > size_ - position_)
                return WINCODEC_ERR_STREAMWRITE;
            if (size)
                std::memcpy(memory_ + position_, buffer, size);
            position_ += size;
            if (written)
                *written = size;
            return S_OK;
        }
        case Mode::FileWrite:
            return writeFile(file_, buffer, size, written);
        case Mode::FileRead:
            return E_ACCESSDENIED;
        case Mode::None:
            break;
        }
        return WINCODEC_ERR_NOTINITIALIZED;
    }

    HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position) override
    {
        switch (mode_) {
        case Mode::Forward:
            return inner_->Seek(move, origin, position);
        case Mode::FileRead:
        case Mode::FileWrite:
            return seekFile(file_, move, origin, position);
        case Mode::Region:
        case Mode::Memory: {
            // Used only as the base for STREAM_SEEK_END. A region at offset 100 with size 50 over
            // a 120-byte stream ends at 20; if the inner size cannot be had, the declared size
            // stands in.
            std::uint64_t end = size_;
            if (mode_ == Mode::Region) {
                std::uint64_t innerSize = 0;
                if (SUCCEEDED(IStream_Size(inner_.get(), &innerSize)))
                    end = innerSize > offset_ ? (innerSize - offset_ < size_ ? innerSize - offset_ : size_) : 0;
            }
            const std::uint64_t base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? position_ : end;
            // An unknown origin has picked `end` as its base above, but is rejected here before
            // the base is used.
            if (origin > STREAM_SEEK_END)
                return E_INVALIDARG;
            if ((move < 0 && std::uint64_t(-move) > base) || (move > 0 && base + std::uint64_t(move) > size_))
                return E_INVALIDARG;
            // A negative move works through unsigned wraparound: base 20 and move -5 give 15.
            // Rejected moves return earlier and leave the position as it was.
            position_ = base + std::uint64_t(move);
            if (position)
                *position = position_;
            return S_OK;
        }
        case Mode::None:
            break;
        }
        return WINCODEC_ERR_NOTINITIALIZED;
    }

    HRESULT SetSize(std::uint64_t size) override
    {
        // Regions, memory blocks and read-only files have a fixed size; an uninitialised stream
        // also ends in E_NOTIMPL here.
        if (mode_ == Mode::Forward)
            return inner_->SetSize(size);
        if (mode_ == Mode::FileWrite)
            return truncateFile(file_, size);
        return E_NOTIMPL;
    }

    HRESULT CopyTo(IStream*, std::uint64_t, std::uint64_t*, std::uint64_t*) override { return E_NOTIMPL; }

    HRESULT Commit(std::uint32_t flags) override
    {
        if (mode_ == Mode::Forward)
            return inner_->Commit(flags);
        // There is nothing to publish in the other modes, and a repeated Commit succeeds without
        // moving anything.
        if (mode_ != Mode::FileWrite || committed_)
            return S_OK;
        // The handle was opened without delete sharing, which would block the rename on Windows,
        // so it has to be closed first.
        closeFile(file_);
        file_ = kInvalidFileHandle;
        const HRESULT hr = moveFileReplacing(tempPath_.c_str(), targetPath_.c_str());
        if (FAILED(hr)) {
            deleteFile(tempPath_.c_str());
            // Leaving write mode keeps the destructor from deleting the temporary path again, and
            // later reads and writes report an uninitialised stream.
            mode_ = Mode::None;
            return hr;
        }
        committed_ = true;
        return S_OK;
    }

    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }

    HRESULT Stat(STATSTG* record, std::uint32_t flag) override
    {
        if (!record)
            return E_INVALIDARG;
        if (mode_ == Mode::Forward)
            return inner_->Stat(record, flag);
        *record = STATSTG{};
        // Only the type and size are filled in; the name pointer stays null whatever `flag` asks
        // for.
        record->type = STGTY_STREAM;
        switch (mode_) {
        case Mode::Memory:
            record->cbSize = size_;
            return S_OK;
        case Mode::Region: {
            std::uint64_t innerSize = 0;
            // Unlike Seek, which falls back to the declared size, a failing inner size query is
            // passed on to the caller.
            VM_RETURN_IF_FAILED(IStream_Size(inner_.get(), &innerSize));
            const std::uint64_t left = innerSize > offset_ ? innerSize - offset_ : 0;
            record->cbSize = left < size_ ? left : size_;
            return S_OK;
        }
        case Mode::FileRead:
        case Mode::FileWrite:
            return fileSize(file_, &record->cbSize);
        default:
            return WINCODEC_ERR_NOTINITIALIZED;
        }
    }

    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

private:
    // None turns into another mode once, through an Initialize method, and comes back only when
    // the move in Commit fails.
    enum class Mode { None, Forward, Region, Memory, FileRead, FileWrite };
    Mode mode_ = Mode::None;
    Holder<IStream> inner_;
    std::uint8_t* memory_ = nullptr;
    std::uint64_t offset_ = 0;
    // The memory block's length, or the region's upper bound, which may exceed what the inner
    // stream holds.
    std::uint64_t size_ = 0;
    // Relative to the start of the region or memory block; the other modes keep their position in
    // the inner stream or file handle.
    std::uint64_t position_ = 0;
    FileHandle file_ = kInvalidFileHandle;
    std::u16string targetPath_;
    std::u16string tempPath_;
    bool committed_ = false;
};

} // namespace

HRESULT createWicStream(IWICStream** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    return createObject<IWICStream, WicStream>(out);
}

HRESULT readWholeStream(IStream* stream, std::uint64_t limit, std::uint8_t** data, std::size_t* size)
{
    *data = nullptr;
    *size = 0;
    std::uint64_t position = 0;
    std::uint64_t total = 0;
    std::uint64_t expected = 0;
    if (SUCCEEDED(stream->Seek(0, STREAM_SEEK_CUR, &position)) && SUCCEEDED(IStream_Size(stream, &total)) &&
        total >= position)
        expected = total - position;
    // A stream that reports too much is refused before anything is allocated. On every failure the
    // outputs stay null and zero.
    if (expected > limit)
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    // The size is a hint only: streams without one are read in growing
    // blocks up to the limit.
    std::size_t capacity = expected ? std::size_t(expected) + 1 : 65536;
    // The extra byte lets the end be seen without growing: with 100 bytes expected, a read of 100
    // leaves room for one more request, which returns 0.
    std::uint8_t* block = static_cast<std::uint8_t*>(allocateBlock(capacity));
    if (!block)
        return E_OUTOFMEMORY;
    std::size_t used = 0;
    for (;;) {
        if (used == capacity) {
            if (capacity >= limit) {
                freeBlock(block);
                return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
            }
            std::size_t grown = capacity * 2;
            // Growth stops one byte past the limit, enough to detect an oversized stream: with
            // limit 100000, 65536 doubles to 131072 and is cut to 100001.
            if (grown > limit + 1)
                grown = std::size_t(limit) + 1;
            void* bigger = reallocateBlock(block, grown);
            if (!bigger) {
                freeBlock(block);
                return E_OUTOFMEMORY;
            }
            block = static_cast<std::uint8_t*>(bigger);
            capacity = grown;
        }
        const std::size_t room = capacity - used;
        // Read takes a 32-bit count, so large blocks are filled in steps of at most 1 GiB.
        const std::uint32_t ask = room > 0x40000000u ? 0x40000000u : std::uint32_t(room);
        std::uint32_t got = 0;
        const HRESULT hr = stream->Read(block + used, ask, &got);
        if (FAILED(hr)) {
            freeBlock(block);
            return hr;
        }
        used += got;
        // A short read with S_OK is not taken as the end; only zero bytes or S_FALSE stops the
        // loop.
        if (got == 0 || hr == S_FALSE)
            break;
    }
    // The first block can be larger than the limit: with limit 1000, a sizeless stream of 5000
    // bytes fits in 65536 and is caught only here.
    if (used > limit) {
        freeBlock(block);
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    }
    *data = block;
    *size = used;
    return S_OK;
}

} // namespace vm::imaging
