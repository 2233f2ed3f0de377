/*
 * Creates, appends to, replaces and removes files and folders meant for the current user alone.
 * New files get mode 0600 and new folders 0700, and the calls that open files refuse a symbolic
 * link as the last path component. Existing objects are checked for type and owner before use.
 * Failures come back as result codes mapped from errno.
 */
#include "platform/private_append.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    // The open descriptor is checked, not the path, so the file examined is the one written. A
    // link count other than 1 means the file also has another name, or none any more.
    if (::fstat(fd, &info) != 0)
        hr = hresultFromErrno(errno);
    else if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1)
        hr = E_ACCESSDENIED;
    if (SUCCEEDED(hr)) {
        ssize_t written;
        do {
            // One write with O_APPEND puts the record at the end of the file in a single step. A
            // short write is reported rather than continued, since another process may have
            // appended in between.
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

namespace {

// No permission bit for group or others may be set: 0700 passes, while 0750 leaves 050 and is
// refused.
bool isPrivateFolder(const struct stat& info)
{
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

std::string withoutTrailingSlashes(const char* path)
{
    std::string folder = path;
    // With a slash at the end, lstat and open would follow a symbolic link instead of seeing it.
    // "/" itself is kept.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace

HRESULT createPrivateFolder(const char* path)
{
    if (!path || !path[0])
        return E_INVALIDARG;
    const std::string folder = withoutTrailingSlashes(path);
    // EEXIST isn't yet success: the name may be a file, a link or another user's folder, which the
    // lstat check below decides.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return hresultFromErrno(errno);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return hresultFromErrno(errno);
    return isPrivateFolder(info) ? S_OK : E_ACCESSDENIED;
}

HRESULT writePrivateFileReplacing(const char* folder, const char* name, const void* bytes, std::size_t size)
{
    if (!folder || !folder[0] || !name || !name[0] || std::strchr(name, '/') || std::strcmp(name, ".") == 0 ||
        std::strcmp(name, "..") == 0 || (!bytes && size))
        return E_INVALIDARG;
    const std::string folderPath = withoutTrailingSlashes(folder);
    // The later calls work relative to this descriptor, so they stay in the folder that was
    // checked even if its path is renamed meanwhile.
    const int dir = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return errno == ELOOP || errno == ENOTDIR ? E_ACCESSDENIED : hresultFromErrno(errno);
    struct stat info {};
    if (::fstat(dir, &info) != 0) {
        const HRESULT hr = hresultFromErrno(errno);
        ::close(dir);
        return hr;
    }
    if (!isPrivateFolder(info)) {
        ::close(dir);
        return E_ACCESSDENIED;
    }
    static unsigned counter = 0;
    char temporary[64];
    // Process id and counter keep concurrent writers apart; O_EXCL makes a leftover of the same
    // name an error rather than a file to reuse.
    std::snprintf(temporary, sizeof temporary, ".writing.%ld.%u.tmp", static_cast<long>(::getpid()),
                  __atomic_add_fetch(&counter, 1u, __ATOMIC_RELAXED));
    int fd;
    do {
        fd = ::openat(dir, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const HRESULT hr = hresultFromErrno(errno);
        ::close(dir);
        return hr;
    }
    HRESULT hr = S_OK;
    const char* next = static_cast<const char*>(bytes);
    std::size_t left = size;
    while (left && SUCCEEDED(hr)) {
        const ssize_t written = ::write(fd, next, left);
        if (written < 0) {
            // After EINTR nothing has moved, so the loop simply tries the same bytes again.
            if (errno != EINTR)
                hr = hresultFromErrno(errno);
        } else if (written == 0) {
            hr = E_FAIL;
        } else {
            next += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete contents.
    if (SUCCEEDED(hr) && ::fsync(fd) != 0)
        hr = hresultFromErrno(errno);
    if (::close(fd) != 0 && SUCCEEDED(hr))
        hr = hresultFromErrno(errno);
    // The rename replaces the old file in one step, so a reader opens either the old contents or
    // the new.
    if (SUCCEEDED(hr) && ::renameat(dir, temporary, dir, name) != 0)
        hr = hresultFromErrno(errno);
    // On failure the old file is untouched and only the temporary goes. On success the folder is
    // synced to make the rename last; its result is ignored because the replacement has already
    // happened.
    if (FAILED(hr))
        ::unlinkat(dir, temporary, 0);
    else
        (void)::fsync(dir);
    ::close(dir);
    return hr;
}

HRESULT createPrivateRunFolder(const char* prefix, std::string* path)
{
    if (!prefix || !path || std::strchr(prefix, '/'))
        return E_INVALIDARG;
    const char* base = std::getenv("TMPDIR");
    std::string folder = (base && *base) ? base : "/tmp";
    if (folder.back() != '/')
        folder += '/';
    folder += prefix;
    folder += "XXXXXX";
    // mkdtemp fills in the six X characters in place and creates the folder with mode 0700, so
    // `folder` then holds the real name.
    if (!::mkdtemp(folder.data()))
        return hresultFromErrno(errno);
    *path = folder;
    return S_OK;
}

HRESULT createPrivateFile(const char* path, int* file)
{
    if (!path || !file)
        return E_INVALIDARG;
    *file = -1;
    // O_EXCL fails if the name exists, so the descriptor is for a new file; the caller must close
    // it.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return hresultFromErrno(errno);
    *file = fd;
    return S_OK;
}

} // namespace vm
