/*
 * Turns errno values into result codes in two steps: a switch picks the Win32 error, then
 * HRESULT_FROM_WIN32 moves it into the 0x8007xxxx facility. ENOENT becomes 2 and then 0x80070002.
 */
#include "platform/hresult.h"

#include <cerrno>

std::uint32_t win32ErrorFromErrno(int err)
{
    switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EFBIG: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
    case ETXTBSY: return ERROR_BUSY;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EIO: return ERROR_IO_DEVICE;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    // 122 becomes 0x8007007A, the same value as STRSAFE_E_INSUFFICIENT_BUFFER.
    case ERANGE: return ERROR_INSUFFICIENT_BUFFER;
    default: return ERROR_INVALID_FUNCTION;
    }
}

HRESULT hresultFromErrno(int err)
{
    if (err == 0)
        return E_FAIL;
    // The switch would give 8 and so 0x80070008, which a caller comparing with E_OUTOFMEMORY
    // (0x8007000E) would miss.
    if (err == ENOMEM)
        return E_OUTOFMEMORY;
    return HRESULT_FROM_WIN32(win32ErrorFromErrno(err));
}

// Call it directly after the failed call, as any library call in between may change errno.
HRESULT hresultFromLastErrno() { return hresultFromErrno(errno); }
