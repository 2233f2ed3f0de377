/*
 * Serves stream calls straight from one file handle, which open obtains and the destructor closes.
 * The handle and the open flags are the only state kept here, with no buffer or position, so open
 * has to succeed before the other calls are useful.
 */
#include "applications/core/streams/file_stream.h"

namespace vm {

FileStreamBase::~FileStreamBase()
{
    closeFile(file_);
    file_ = kInvalidFileHandle;
}

HRESULT FileStreamBase::open(const char16_t* path, std::uint32_t flags)
{
    if (isOpen())
        return E_UNEXPECTED;
    std::uint32_t disposition = OPEN_EXISTING;
    // The create-new bit is tested first, so 0x7000 gives CREATE_NEW; without 0x1000 the other two
    // bits have no effect, and 0x2001 still means OPEN_EXISTING.
    if (flags & kFileStreamCreate)
        disposition = (flags & kFileStreamCreateNew)    ? CREATE_NEW
                      : (flags & kFileStreamOpenAlways) ? OPEN_ALWAYS
                                                        : CREATE_ALWAYS;
    // Opened into a local so that a failure leaves the members untouched and open can be called
    // again.
    FileHandle file = kInvalidFileHandle;
    VM_RETURN_IF_FAILED(
        openFile(path, fileStreamAccess(flags), FILE_SHARE_READ | FILE_SHARE_WRITE, disposition, &file));
    file_ = file;
    flags_ = flags;
    return S_OK;
}

std::uint32_t fileStreamAccess(std::uint32_t flags)
{
    if (flags & kFileStreamReadWrite)
        return GENERIC_READ | GENERIC_WRITE;
    if (flags & kFileStreamWrite)
        return GENERIC_WRITE;
    return GENERIC_READ;
}

HRESULT readFileForStream(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* read)
{
    std::uint32_t got = 0;
    const HRESULT hr = readFile(file, buffer, size, &got);
    // Stored before the failure check, so the caller gets the count even when the read fails.
    if (read)
        *read = got;
    if (FAILED(hr))
        return hr;
    // A request for 0 bytes gives S_OK, since 0 < 0 is false.
    return got < size ? S_FALSE : S_OK;
}

HRESULT FileStreamBase::Read(void* buffer, std::uint32_t size, std::uint32_t* read)
{
    return readFileForStream(file_, buffer, size, read);
}

HRESULT FileStreamBase::Write(const void* buffer, std::uint32_t size, std::uint32_t* written)
{
    std::uint32_t put = 0;
    const HRESULT hr = writeFile(file_, buffer, size, &put);
    if (written)
        *written = put;
    return FAILED(hr) ? hr : S_OK;
}

HRESULT FileStreamBase::Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position)
{
    return seekFile(file_, move, origin, position);
}

HRESULT FileStreamBase::SetSize(std::uint64_t /*size*/)
{
    std::uint64_t current = 0;
    return fileSize(file_, &current);
}

HRESULT FileStreamBase::Stat(STATSTG* record, std::uint32_t flag)
{
    if (!record)
        return E_INVALIDARG;
    // Queried on each call, so growth through Write shows up.
    std::uint64_t size = 0;
    VM_RETURN_IF_FAILED(fileSize(file_, &size));
    return fillStreamStat(record, flag, size, flags_);
}

HRESULT createFileStream(IStream** out, const char16_t* path, std::uint32_t flags)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IStream, FileStream>(out, path, flags);
}

HRESULT openFileStream(const char16_t* path, std::uint32_t flags, IStream** out)
{
    return createFileStream(out, path, flags);
}

} // namespace vm
