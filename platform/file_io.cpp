#include "platform/file_io.h"

#include "platform/wide_text.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace vm {

namespace {

constexpr std::uint32_t kErrorNegativeSeek = 131;

// A missing parent folder (ERROR_PATH_NOT_FOUND) is reported apart from a
// missing file (ERROR_FILE_NOT_FOUND); ENOENT alone cannot tell them apart.
HRESULT openFailure(int err, const std::string& native)
{
    if (err == EEXIST)
        return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    if (err == ENOENT) {
        const std::size_t slash = native.find_last_of('/');
        if (slash != std::string::npos && slash != 0) {
            struct stat st {};
            const std::string parent = native.substr(0, slash);
            if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        }
    }
    return hresultFromErrno(err);
}

// A descriptor opened without the access a call needs answers EBADF; that
// is a refused access (ERROR_ACCESS_DENIED), not a bad handle.
HRESULT transferFailure(FileHandle file, int err)
{
    if (err == EBADF && ::fcntl(file, F_GETFD) != -1)
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    return hresultFromErrno(err);
}

} // namespace

std::string nativePath(const char16_t* path)
{
    std::string native = utf16ToUtf8(path);
    for (char& c : native) {
        if (c == '\\')
            c = '/';
    }
    return native;
}

HRESULT openFile(const char16_t* path, std::uint32_t access, std::uint32_t /*share*/, std::uint32_t disposition,
                 FileHandle* out)
{
    if (!out)
        return E_INVALIDARG;
    *out = kInvalidFileHandle;
    if (!path)
        return E_INVALIDARG;

    int flags = O_CLOEXEC;
    const bool reading = (access & GENERIC_READ) != 0;
    const bool writing = (access & GENERIC_WRITE) != 0;
    if (reading && writing)
        flags |= O_RDWR;
    else if (writing)
        flags |= O_WRONLY;
    else if (reading)
        flags |= O_RDONLY;
    else
        return E_INVALIDARG;

    switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: return E_INVALIDARG;
    }

    const std::string native = nativePath(path);
    if (native.empty())
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    int fd;
    do {
        fd = ::open(native.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return openFailure(errno, native);

    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return hresultFromErrno(err);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    }
    *out = fd;
    return S_OK;
}

void closeFile(FileHandle file)
{
    // A close interrupted by a signal has still released the descriptor on
    // Linux; retrying could close a descriptor another thread just got.
    if (file != kInvalidFileHandle)
        ::close(file);
}

HRESULT readFile(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* read)
{
    std::uint32_t done = 0;
    HRESULT hr = S_OK;
    if (size > 0 && !buffer)
        hr = E_INVALIDARG;
    while (SUCCEEDED(hr) && done < size) {
        const ssize_t n = ::read(file, static_cast<unsigned char*>(buffer) + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            hr = transferFailure(file, errno);
        } else if (n == 0) {
            break;
        } else {
            done += static_cast<std::uint32_t>(n);
        }
    }
    if (read)
        *read = done;
    return hr;
}

HRESULT writeFile(FileHandle file, const void* buffer, std::uint32_t size, std::uint32_t* written)
{
    std::uint32_t done = 0;
    HRESULT hr = S_OK;
    if (size > 0 && !buffer)
        hr = E_INVALIDARG;
    while (SUCCEEDED(hr) && done < size) {
        const ssize_t n = ::write(file, static_cast<const unsigned char*>(buffer) + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            hr = transferFailure(file, errno);
        } else if (n == 0) {
            // No progress and no error: report it rather than spin.
            hr = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
        } else {
            done += static_cast<std::uint32_t>(n);
        }
    }
    if (written)
        *written = done;
    return hr;
}

HRESULT seekFile(FileHandle file, std::int64_t move, std::uint32_t origin, std::uint64_t* position)
{
    int whence;
    switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
    }
    static_assert(sizeof(off_t) == 8, "large-file offsets are required");
    if (whence == SEEK_SET && move < 0)
        return HRESULT_FROM_WIN32(kErrorNegativeSeek);
    const off_t result = ::lseek(file, static_cast<off_t>(move), whence);
    if (result < 0) {
        // lseek answers a target before the start with EINVAL.
        if (errno == EINVAL && move < 0)
            return HRESULT_FROM_WIN32(kErrorNegativeSeek);
        return hresultFromErrno(errno);
    }
    if (position)
        *position = static_cast<std::uint64_t>(result);
    return S_OK;
}

HRESULT fileSize(FileHandle file, std::uint64_t* size)
{
    if (!size)
        return E_INVALIDARG;
    struct stat st {};
    if (::fstat(file, &st) != 0)
        return hresultFromErrno(errno);
    *size = static_cast<std::uint64_t>(st.st_size);
    return S_OK;
}

HRESULT truncateFile(FileHandle file, std::uint64_t size)
{
    if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
    int rc;
    do {
        rc = ::ftruncate(file, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? S_OK : hresultFromErrno(errno);
}

HRESULT moveFileReplacing(const char16_t* from, const char16_t* to)
{
    if (!from || !to)
        return E_INVALIDARG;
    const std::string source = nativePath(from);
    const std::string target = nativePath(to);
    if (std::rename(source.c_str(), target.c_str()) != 0)
        return openFailure(errno, target);
    return S_OK;
}

HRESULT deleteFile(const char16_t* path)
{
    if (!path)
        return E_INVALIDARG;
    const std::string native = nativePath(path);
    if (::unlink(native.c_str()) != 0)
        return openFailure(errno, native);
    return S_OK;
}

} // namespace vm
