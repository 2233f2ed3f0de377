#include "applications/core/entities/data_paths.h"

#include "applications/core/base/memory.h"
#include "platform/file_io.h"
#include "platform/wide_text.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vm {

namespace {

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool hasDrive(const char16_t* p)
{
    return ((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z')) && p[1] == u':';
}

bool isDotDot(const char16_t* seg, std::uint64_t n) { return n == 2 && seg[0] == u'.' && seg[1] == u'.'; }

// Whether any segment between separators is "..".
bool hasDotDotSegment(const char16_t* path)
{
    const char16_t* p = path;
    while (*p) {
        const char16_t* seg = p;
        while (*p && !isSeparator(*p))
            ++p;
        if (isDotDot(seg, std::uint64_t(p - seg)))
            return true;
        while (*p && isSeparator(*p))
            ++p;
    }
    return false;
}

} // namespace

HRESULT normalizeDataPath(const char16_t* path, StringHolder& out)
{
    if (!path)
        return E_INVALIDARG;
    const std::uint64_t n = textLength(path);
    auto* buf = static_cast<char16_t*>(allocateBlock(saturatingBytes(n + 1, sizeof(char16_t))));
    if (!buf)
        return E_OUTOFMEMORY;
    std::uint64_t len = 0;
    std::uint64_t i = 0;
    bool absolute = false;
    if (hasDrive(path)) {
        buf[len++] = path[0];
        buf[len++] = u':';
        i = 2;
    }
    if (i < n && isSeparator(path[i])) {
        absolute = true;
        buf[len++] = u'\\';
        ++i;
        // A network path keeps its two leading separators.
        if (len == 1 && i < n && isSeparator(path[i])) {
            buf[len++] = u'\\';
            ++i;
        }
    }
    const std::uint64_t root = len;
    const bool trailing = n > root && isSeparator(path[n - 1]);
    while (i < n) {
        const std::uint64_t start = i;
        while (i < n && !isSeparator(path[i]))
            ++i;
        const std::uint64_t segLen = i - start;
        while (i < n && isSeparator(path[i]))
            ++i;
        if (segLen == 0 || (segLen == 1 && path[start] == u'.'))
            continue;
        if (isDotDot(path + start, segLen)) {
            // Take back the last part unless there is none, or it is itself
            // a climb out of a relative start.
            std::uint64_t lastStart = len;
            while (lastStart > root && buf[lastStart - 1] != u'\\')
                --lastStart;
            if (len > root && !isDotDot(buf + lastStart, len - lastStart)) {
                len = lastStart > root ? lastStart - 1 : root;
                continue;
            }
            if (absolute)
                continue; // nothing above the root
        }
        if (len > root)
            buf[len++] = u'\\';
        for (std::uint64_t k = 0; k < segLen; ++k)
            buf[len++] = path[start + k];
    }
    if (trailing && len > root)
        buf[len++] = u'\\';
    const HRESULT hr = setStringN(out, buf, len);
    freeBlock(buf);
    return hr;
}

bool isInsideFolder(const char16_t* folder, const char16_t* path)
{
    if (!folder || !path)
        return false;
    std::uint64_t f = textLength(folder);
    while (f > 0 && folder[f - 1] == u'\\')
        --f;
    if (f == 0)
        return false;
    for (std::uint64_t k = 0; k < f; ++k)
        if (path[k] != folder[k])
            return false;
    if (path[f] != u'\\' || path[f + 1] == 0)
        return false;
    // Normalised paths keep ".." only where they climb out of their start.
    return !hasDotDotSegment(path);
}

bool isInsideFolderOnDisk(const char16_t* folder, const char16_t* path)
{
    if (!isInsideFolder(folder, path))
        return false;
    std::string parent = nativePath(path);
    const std::size_t cut = parent.find_last_of('/');
    if (cut == std::string::npos)
        return false;
    parent.resize(cut == 0 ? 1 : cut);
    char resolvedFolder[PATH_MAX];
    char resolvedParent[PATH_MAX];
    if (!::realpath(nativePath(folder).c_str(), resolvedFolder) || !::realpath(parent.c_str(), resolvedParent))
        return false;
    const std::string_view base(resolvedFolder);
    const std::string_view inner(resolvedParent);
    if (inner == base)
        return true;
    return inner.size() > base.size() && inner.compare(0, base.size(), base) == 0 &&
           (base.back() == '/' || inner[base.size()] == '/');
}

bool isPlainRelativeName(const char16_t* name)
{
    if (!name || !*name || isSeparator(name[0]) || hasDrive(name))
        return false;
    return !hasDotDotSegment(name);
}

} // namespace vm
