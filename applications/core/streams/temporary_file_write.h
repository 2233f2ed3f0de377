// Writing a data file safely: the new content goes into "<target>.new",
// created exclusively, which then replaces the target, so that a failure
// midway leaves the previous file as it was.
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/own_stream.h"
#include "platform/file_io.h"

namespace vm {

namespace detail {

// A write stream over a file handle it does not own.
class HandleWriteStreamBase : public OwnStream {
public:
    void setHandle(FileHandle file) { file_ = file; }
    HRESULT Read(void*, std::uint32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Write(const void* buffer, std::uint32_t size, std::uint32_t* written) override
    {
        std::uint32_t done = 0;
        const HRESULT hr = writeFile(file_, buffer, size, &done);
        if (written)
            *written = done;
        return hr;
    }
    HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position) override
    {
        return seekFile(file_, move, origin, position);
    }
    HRESULT SetSize(std::uint64_t size) override { return truncateFile(file_, size); }
    HRESULT Stat(STATSTG* record, std::uint32_t flag) override
    {
        std::uint64_t size = 0;
        VM_RETURN_IF_FAILED(fileSize(file_, &size));
        return fillStreamStat(record, flag, size, kFileStreamWrite);
    }

protected:
    HandleWriteStreamBase() = default;
    ~HandleWriteStreamBase() = default;

private:
    FileHandle file_ = kInvalidFileHandle;
};

inline bool isMissingFileResult(HRESULT hr)
{
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

// `body(stream)` writes the new content into "<target>.new", created
// exclusively (a stale entry of that name, a link included, is removed
// first and never followed), which then replaces the target. A failure
// removes the temporary file and leaves the target as it was.
} // namespace detail

template <class Body>
HRESULT writeFileThroughTemporary(const char16_t* target, Body&& body)
{
    StringHolder temporary;
    VM_RETURN_IF_FAILED(setString(temporary, target));
    VM_RETURN_IF_FAILED(appendString(temporary, u".new"));
    const HRESULT removed = deleteFile(stringText(temporary));
    if (FAILED(removed) && !detail::isMissingFileResult(removed))
        return removed;
    FileHandle file = kInvalidFileHandle;
    VM_RETURN_IF_FAILED(openFile(stringText(temporary), GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, &file));
    HRESULT hr;
    {
        EmbeddedStream<detail::HandleWriteStreamBase> stream;
        stream.setHandle(file);
        hr = body(static_cast<IStream*>(&stream));
    }
    closeFile(file);
    if (SUCCEEDED(hr))
        hr = moveFileReplacing(stringText(temporary), target);
    if (FAILED(hr))
        (void)deleteFile(stringText(temporary));
    return hr;
}

} // namespace vm
