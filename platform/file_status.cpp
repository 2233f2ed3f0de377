#include "platform/file_status.h"

#include "platform/file_io.h"

#include <cerrno>
#include <ctime>
#include <sys/stat.h>

namespace vm {
namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDifference = 11644473600;

std::uint64_t ticksOf(const struct timespec& t)
{
    const std::int64_t seconds = std::int64_t(t.tv_sec) + kEpochDifference;
    if (seconds < 0)
        return 0;
    return std::uint64_t(seconds) * 10000000u + std::uint64_t(t.tv_nsec / 100);
}

} // namespace

HRESULT getFileStatus(const char16_t* path, FileStatus* out)
{
    if (!path || !out)
        return E_INVALIDARG;
    const std::string narrow = nativePath(path);
    struct stat st {};
    if (::stat(narrow.c_str(), &st) != 0)
        return hresultFromErrno(errno);
    out->size = std::uint64_t(st.st_size);
    out->isFolder = S_ISDIR(st.st_mode);
    out->creation = ticksOf(st.st_ctim);
    out->lastAccess = ticksOf(st.st_atim);
    out->lastWrite = ticksOf(st.st_mtim);
    return S_OK;
}

bool localTimeNow(SYSTEMTIME* out)
{
    if (!out)
        return false;
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    if (now == std::time_t(-1) || !::localtime_r(&now, &local))
        return false;
    out->wYear = std::uint16_t(local.tm_year + 1900);
    out->wMonth = std::uint16_t(local.tm_mon + 1);
    out->wDayOfWeek = std::uint16_t(local.tm_wday);
    out->wDay = std::uint16_t(local.tm_mday);
    out->wHour = std::uint16_t(local.tm_hour);
    out->wMinute = std::uint16_t(local.tm_min);
    out->wSecond = std::uint16_t(local.tm_sec);
    out->wMilliseconds = 0;
    return true;
}

} // namespace vm
