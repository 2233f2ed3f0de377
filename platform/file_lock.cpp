#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vm {

namespace {

// Makes every folder of `path` up to its last '/'.
HRESULT makeParentFolders(const std::string& path)
{
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string folder = path.substr(0, at);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return hresultFromErrno(errno);
    }
    return S_OK;
}

} // namespace

FileLock::~FileLock() { release(); }

HRESULT FileLock::acquire(const std::string& path)
{
    release();
    if (path.empty())
        return E_INVALIDARG;
    if (const HRESULT made = makeParentFolders(path); FAILED(made))
        return made;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return hresultFromErrno(errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? S_FALSE : hresultFromErrno(err);
    }
    fd_ = fd;
    return S_OK;
}

void FileLock::release()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace vm
