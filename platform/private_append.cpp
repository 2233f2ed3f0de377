#include "platform/private_append.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vm {

HRESULT appendToPrivateFile(const char* path, const void* bytes, std::size_t size)
{
    if (!path || !path[0] || (!bytes && size))
        return E_INVALIDARG;
    int fd;
    do {
        fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return hresultFromErrno(errno);
    struct stat info {};
    HRESULT hr = S_OK;
    if (::fstat(fd, &info) != 0)
        hr = hresultFromErrno(errno);
    else if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1)
        hr = E_ACCESSDENIED;
    if (SUCCEEDED(hr)) {
        ssize_t written;
        do {
            written = ::write(fd, bytes, size);
        } while (written < 0 && errno == EINTR);
        if (written < 0)
            hr = hresultFromErrno(errno);
        else if (static_cast<std::size_t>(written) != size)
            hr = E_FAIL;
    }
    ::close(fd);
    return hr;
}

HRESULT removePrivateFile(const char* path)
{
    if (!path || !path[0])
        return E_INVALIDARG;
    if (::unlink(path) == 0 || errno == ENOENT)
        return S_OK;
    return hresultFromErrno(errno);
}

} // namespace vm
