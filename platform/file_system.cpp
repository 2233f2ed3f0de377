#include "platform/file_system.h"

#include "platform/file_io.h"
#include "platform/wide_text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <vector>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vm {

namespace {

std::u16string withSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder.push_back('/');
    return utf8ToUtf16(folder);
}

const char* environmentFolder(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// Writes all `size` bytes; file_io's writeFile takes 32-bit counts, so
// larger contents go in slices.
HRESULT writeAll(int out, const char* bytes, std::uint64_t size)
{
    for (std::uint64_t done = 0; done < size;) {
        const auto chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(size - done, 1u << 30));
        const HRESULT hr = writeFile(out, bytes + done, chunk, nullptr);
        if (FAILED(hr))
            return hr;
        done += chunk;
    }
    return S_OK;
}

// Reads the whole descriptor `in` into `out`, both at their positions.
HRESULT copyDescriptor(int in, int out)
{
    char buffer[1 << 16];
    for (;;) {
        std::uint32_t got = 0;
        HRESULT hr = readFile(in, buffer, sizeof buffer, &got);
        if (SUCCEEDED(hr) && got > 0)
            hr = writeFile(out, buffer, got, nullptr);
        // A short read is the end of the file.
        if (FAILED(hr) || got < sizeof buffer)
            return hr;
    }
}

// A name beside `target` that no other writer of this process or another
// one picks at the same time.
std::string temporaryBeside(const std::string& target)
{
    static unsigned counter = 0;
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", static_cast<long>(::getpid()),
                  __atomic_add_fetch(&counter, 1u, __ATOMIC_RELAXED));
    return target + suffix;
}

void syncFolderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

// A fresh temporary file for writing; a missing folder is reported as a
// missing path. -1 with `*hr` set on failure.
int openTemporary(const std::string& temporary, HRESULT* hr)
{
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        *hr = errno == ENOENT ? HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) : hresultFromLastErrno();
    return out;
}

// Ends the writing of `temporary` (`hr` is how the writing went): flushes
// and closes it, then renames it over `target`, or removes it on any
// failure so that the target keeps its previous contents.
HRESULT finishTemporary(int out, HRESULT hr, const std::string& temporary, const std::string& target)
{
    if (SUCCEEDED(hr) && ::fsync(out) != 0)
        hr = hresultFromLastErrno();
    if (::close(out) != 0 && SUCCEEDED(hr))
        hr = hresultFromLastErrno();
    if (SUCCEEDED(hr) && std::rename(temporary.c_str(), target.c_str()) != 0)
        hr = hresultFromLastErrno();
    if (FAILED(hr))
        ::unlink(temporary.c_str());
    else
        syncFolderOf(target);
    return hr;
}

// Copies the regular file `source` to a temporary file beside `target`,
// flushes it and renames it over `target`.
HRESULT copyThroughTemporary(const std::string& source, const std::string& target)
{
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return hresultFromLastErrno();
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    }
    const std::string temporary = temporaryBeside(target);
    HRESULT hr = S_OK;
    const int out = openTemporary(temporary, &hr);
    if (out < 0) {
        ::close(in);
        return hr;
    }
    hr = copyDescriptor(in, out);
    ::close(in);
    return finishTemporary(out, hr, temporary, target);
}

std::string decodeMountField(std::string_view field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && field.size() - i >= 4 && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' &&
            field[i + 3] <= '7') {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

bool readSmallFile(const std::string& path, std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return false;
    char buffer[64];
    const std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    text.assign(buffer, got);
    return true;
}

std::string lastComponent(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the block device behind `device` (e.g. /dev/nvme0n1p2) is a
// non-rotational one; a partition answers for its whole disk.
bool isNonRotational(const std::string& device, const std::string& sysBlock)
{
    std::string name = lastComponent(device);
    char resolved[PATH_MAX];
    if (::realpath(device.c_str(), resolved))
        name = lastComponent(resolved);
    if (name.empty() || name == "." || name == "..")
        return false;
    std::string node = sysBlock + "/" + name;
    struct stat st {};
    if (::stat((node + "/partition").c_str(), &st) == 0) {
        if (!::realpath(node.c_str(), resolved))
            return false;
        std::string whole = resolved;
        const std::size_t slash = whole.find_last_of('/');
        if (slash == std::string::npos || slash == 0)
            return false;
        node = whole.substr(0, slash);
    }
    std::string value;
    if (!readSmallFile(node + "/queue/rotational", value))
        return false;
    return !value.empty() && value[0] == '0';
}

} // namespace

HRESULT getTemporaryFolder(std::u16string& out)
{
    const char* folder = environmentFolder("VELDMARK_TEMP_DIR");
    if (!folder)
        folder = environmentFolder("TMPDIR");
    out = withSlash(folder ? folder : "/tmp");
    return S_OK;
}

HRESULT getProgramFile(std::u16string& out)
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return hresultFromLastErrno();
    path[n] = '\0';
    out = utf8ToUtf16(path);
    return S_OK;
}

HRESULT getProgramFolder(std::u16string& out)
{
    if (const char* folder = environmentFolder("VELDMARK_PROGRAM_DIR")) {
        out = withSlash(folder);
        return S_OK;
    }
    std::u16string file;
    const HRESULT hr = getProgramFile(file);
    if (FAILED(hr))
        return hr;
    const std::size_t slash = file.find_last_of(u'/');
    if (slash == std::u16string::npos)
        return E_FAIL;
    out = file.substr(0, slash + 1);
    return S_OK;
}

HRESULT getMachineDataFolder(std::u16string& out)
{
    const char* folder = environmentFolder("VELDMARK_MACHINE_DATA");
    out = withSlash(folder ? folder : "/var/lib");
    return S_OK;
}

HRESULT createFolders(const char16_t* path)
{
    if (!path || !*path)
        return E_INVALIDARG;
    std::string native = nativePath(path);
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    struct stat st {};
    if (::stat(native.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? S_OK : HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    // Each prefix in turn; one that another process creates meanwhile is
    // as good as one made here.
    for (std::size_t i = 1; i <= native.size(); ++i) {
        if (i != native.size() && native[i] != '/')
            continue;
        const std::string prefix = native.substr(0, i);
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
            return errno == ENOENT ? HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) : hresultFromLastErrno();
    }
    if (::stat(native.c_str(), &st) != 0)
        return hresultFromLastErrno();
    return S_ISDIR(st.st_mode) ? S_OK : HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
}

HRESULT fileExists(const char16_t* path)
{
    if (!path)
        return E_INVALIDARG;
    const std::string native = nativePath(path);
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        return hresultFromLastErrno();
    }
    return S_ISREG(st.st_mode) ? S_OK : S_FALSE;
}

bool folderExists(const char16_t* path)
{
    if (!path)
        return false;
    struct stat st {};
    return ::stat(nativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

HRESULT copyFileOverwriting(const char16_t* from, const char16_t* to)
{
    if (!from || !to)
        return E_INVALIDARG;
    // Opening the source reports a missing one: no separate look first.
    return copyThroughTemporary(nativePath(from), nativePath(to));
}

HRESULT moveFileWriteThrough(const char16_t* from, const char16_t* to)
{
    if (!from || !to)
        return E_INVALIDARG;
    const std::string source = nativePath(from);
    const std::string target = nativePath(to);
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0)
        return hresultFromLastErrno();
    if (!S_ISREG(st.st_mode))
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    if (std::rename(source.c_str(), target.c_str()) == 0) {
        syncFolderOf(target);
        return S_OK;
    }
    if (errno != EXDEV)
        return errno == ENOENT ? HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) : hresultFromLastErrno();
    // Another file system: the copy is complete on disk before the source
    // goes, so a crash in between leaves two copies, never none.
    const HRESULT hr = copyThroughTemporary(source, target);
    if (FAILED(hr))
        return hr;
    if (::unlink(source.c_str()) != 0)
        return hresultFromLastErrno();
    return S_OK;
}

HRESULT removeFile(const char16_t* path)
{
    if (!path)
        return E_INVALIDARG;
    if (folderExists(path))
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    return deleteFile(path);
}

HRESULT removeEmptyFolder(const char16_t* path)
{
    if (!path)
        return E_INVALIDARG;
    if (::rmdir(nativePath(path).c_str()) != 0)
        return hresultFromLastErrno();
    return S_OK;
}

HRESULT writeWholeFile(const char16_t* path, const void* bytes, std::uint64_t size)
{
    if (!path || (size && !bytes))
        return E_INVALIDARG;
    const std::string target = nativePath(path);
    const std::string temporary = temporaryBeside(target);
    HRESULT hr = S_OK;
    const int out = openTemporary(temporary, &hr);
    if (out < 0)
        return hr;
    hr = writeAll(out, static_cast<const char*>(bytes), size);
    return finishTemporary(out, hr, temporary, target);
}

bool onSameFileSystem(const char16_t* a, const char16_t* b)
{
    if (!a || !b)
        return false;
    struct stat first {};
    struct stat second {};
    return ::stat(nativePath(a).c_str(), &first) == 0 && ::stat(nativePath(b).c_str(), &second) == 0 &&
           first.st_dev == second.st_dev;
}

std::u16string chooseFastDrive(const char* mountTable, const char* sysBlock)
{
    const std::string blocks = sysBlock ? sysBlock : "/sys/class/block";
    FILE* table = std::fopen(mountTable ? mountTable : "/proc/self/mounts", "r");
    if (!table)
        return {};
    std::string best;
    unsigned long long bestBytes = 0;
    std::vector<dev_t> seen;
    char line[4096];
    while (std::fgets(line, sizeof line, table)) {
        std::string_view rest(line, std::strlen(line));
        const std::size_t first = rest.find(' ');
        if (first == std::string_view::npos)
            continue;
        const std::size_t second = rest.find(' ', first + 1);
        if (second == std::string_view::npos)
            continue;
        const std::string device = decodeMountField(rest.substr(0, first));
        const std::string mountPoint = decodeMountField(rest.substr(first + 1, second - first - 1));
        if (device.rfind("/dev/", 0) != 0 || mountPoint.empty() || mountPoint[0] != '/')
            continue;
        if (!isNonRotational(device, blocks))
            continue;
        // A file system mounted twice (bind mounts) is one candidate: its
        // free space, read a moment later, may differ only because others
        // are writing to it, and the first mount must keep its place.
        struct stat where {};
        if (::stat(mountPoint.c_str(), &where) != 0)
            continue;
        if (std::find(seen.begin(), seen.end(), where.st_dev) != seen.end())
            continue;
        seen.push_back(where.st_dev);
        struct statvfs fs {};
        if (::statvfs(mountPoint.c_str(), &fs) != 0)
            continue;
        const unsigned long long bytes =
            static_cast<unsigned long long>(fs.f_bavail) * static_cast<unsigned long long>(fs.f_frsize);
        if (best.empty() || bytes > bestBytes) {
            best = mountPoint;
            bestBytes = bytes;
        }
    }
    std::fclose(table);
    if (best.empty())
        return {};
    return withSlash(best);
}

bool folderNameLess(const std::u16string& a, const std::u16string& b)
{
    const auto fold = [](char16_t c) {
        return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
    };
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t x = fold(a[i]), y = fold(b[i]);
        if (x != y)
            return x < y;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

HRESULT listFolder(const char16_t* folder, std::vector<FolderEntry>& out, std::uint64_t* folderDevice,
                   std::uint64_t* folderInode)
{
    out.clear();
    if (!folder)
        return E_INVALIDARG;
    std::string native = nativePath(folder);
    if (native.empty())
        native = ".";
    struct stat own {};
    if (::stat(native.c_str(), &own) != 0)
        return hresultFromErrno(errno);
    if (folderDevice)
        *folderDevice = static_cast<std::uint64_t>(own.st_dev);
    if (folderInode)
        *folderInode = static_cast<std::uint64_t>(own.st_ino);
    DIR* dir = ::opendir(native.c_str());
    if (!dir)
        return hresultFromErrno(errno);
    if (native.back() != '/')
        native.push_back('/');
    HRESULT result = S_OK;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0)
                result = hresultFromErrno(errno);
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        FolderEntry item;
        item.name = utf8ToUtf16(name);
        struct stat st {};
        if (::stat((native + entry->d_name).c_str(), &st) == 0) {
            item.isFolder = S_ISDIR(st.st_mode);
            item.device = static_cast<std::uint64_t>(st.st_dev);
            item.inode = static_cast<std::uint64_t>(st.st_ino);
        }
        out.push_back(std::move(item));
    }
    ::closedir(dir);
    if (FAILED(result)) {
        out.clear();
        return result;
    }
    std::sort(out.begin(), out.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return folderNameLess(a.name, b.name); });
    return S_OK;
}

HRESULT createPrivateFolder(const char16_t* parent, const char16_t* prefix, std::u16string& out)
{
    if (!parent || !*parent || !prefix)
        return E_INVALIDARG;
    std::string templ = nativePath(parent);
    if (templ.back() != '/')
        templ += '/';
    templ += utf16ToUtf8(prefix);
    templ += "XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back(0);
    if (!::mkdtemp(buffer.data()))
        return errno == ENOENT ? HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) : hresultFromLastErrno();
    out = withSlash(std::string(buffer.data()));
    return S_OK;
}

bool isPlainFile(const char16_t* path)
{
    struct stat st {};
    return path && ::lstat(nativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

HRESULT removeFileOrLink(const char16_t* path)
{
    if (!path)
        return E_INVALIDARG;
    const std::string native = nativePath(path);
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0)
        return hresultFromLastErrno();
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    return ::unlink(native.c_str()) == 0 ? S_OK : hresultFromLastErrno();
}

} // namespace vm
