/*
 * Gathers image paths from path lists and folder trees into one vector. `parseLines` and
 * `expandListFile` call each other to follow nested lists, while `scanFolder` recurses through
 * folders and enters the same pair when it meets a list file. The public entry points start a
 * fresh read counter that is passed by reference through the whole recursion, so the limit covers
 * the entire call and not one branch. Folder scans also share a set of visited folder identities.
 * An error in any nested list or folder travels straight back to the caller.
 */
#include "applications/imaging/import/image_collection.h"

#include "applications/core/text/text_list.h"
#include "applications/imaging/import/image_list.h"
#include "platform/file_system.h"

#include <set>
#include <utility>

namespace vm {

namespace {

char16_t foldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool isTrimmed(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The text from the last "." of the name part, or null.
const char16_t* extensionOf(const std::u16string& path)
{
    // A dot before the last separator belongs to a folder: "a.b/c" has no extension, while
    // "a/c.tar.gz" yields ".gz". The result points into `path`, so it is valid only while that
    // string lives unchanged.
    const std::size_t dot = path.find_last_of(u'.');
    const std::size_t slash = path.find_last_of(u"\\/");
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash))
        return nullptr;
    return path.c_str() + dot;
}

bool equalsFolded(const char16_t* a, const char16_t* b)
{
    for (; *a && *b; ++a, ++b)
        if (foldAscii(*a) != foldAscii(*b))
            return false;
    // The loop stops at the shorter text, so the two are equal only if both ended there; ".jp"
    // does not equal ".jpg".
    return *a == *b;
}

bool isImageList(const std::u16string& path)
{
    const char16_t* ext = extensionOf(path);
    return ext && equalsFolded(ext, u".imagelist");
}

// List files one parse or folder scan may read: lists that name each other
// many times over stay within the nesting limit yet would be read a number
// of times exponential in it.
constexpr std::uint32_t kImageListReadLimit = 4096;

// Declared ahead because it and `expandListFile` call each other; the definition is further down,
// in the same unnamed namespace.
HRESULT parseLines(const char16_t* lines, const char16_t* listPath, std::int32_t depth,
                   std::vector<std::u16string>& list, std::uint32_t& reads);

HRESULT expandListFile(const std::u16string& path, std::int32_t depth, std::vector<std::u16string>& list,
                       std::uint32_t& reads)
{
    // The depth is tested first, so a list that is too deep is not counted. Depth alone is a weak
    // bound: if every list names two others, level 16 alone would need 2^16 = 65536 reads.
    if (depth > kImageListNestingLimit || ++reads > kImageListReadLimit)
        return E_UNEXPECTED;
    WideTextBuffer buffer;
    const HRESULT r = readTextFile(buffer, path.c_str());
    if (FAILED(r))
        return r;
    return parseLines(firstTextListLine(buffer), path.c_str(), depth, list, reads);
}

using FolderKey = std::pair<std::uint64_t, std::uint64_t>;

// `folder` must end with a separator, since entry names are appended to it directly.
HRESULT scanFolder(const std::u16string& folder, const char16_t* filter, bool subfolders, std::set<FolderKey>& seen,
                   std::vector<std::u16string>& list, std::uint32_t& reads)
{
    std::vector<FolderEntry> entries;
    FolderKey own{};
    if (FAILED(listFolder(folder.c_str(), entries, &own.first, &own.second)))
        return E_FAIL;
    // The caller skips folders already known by their entry; this second check uses the identity
    // reported for the folder that was actually listed. A repeat counts as success and adds
    // nothing.
    if (!seen.insert(own).second)
        return S_OK;
    for (const FolderEntry& entry : entries) {
        if (entry.name.empty() || entry.name[0] == u'.')
            continue;
        const std::u16string path = folder + entry.name;
        if (entry.isFolder) {
            if (!subfolders || seen.count({entry.device, entry.inode}))
                continue;
            const HRESULT r = scanFolder(path + u"/", filter, subfolders, seen, list, reads);
            if (FAILED(r))
                return r;
            continue;
        }
        // Tested before the filter, so a list file is expanded whatever the filter says and is
        // never added as an image itself.
        if (isImageList(path)) {
            const HRESULT r = expandListFile(path, 1, list, reads);
            if (FAILED(r))
                return r;
        } else if (matchesExtensionFilter(extensionOf(path), filter)) {
            list.push_back(path);
        }
    }
    return S_OK;
}

} // namespace

// Text before an entry's first dot is skipped and the rest is compared literally, so "*.*" is no
// wildcard. An entry "*.tar.gz" is compared as ".tar.gz", which the scan never offers because it
// passes only the last extension.
bool matchesExtensionFilter(const char16_t* extension, const char16_t* filter)
{
    if (!extension || !filter)
        return false;
    const char16_t* entry = filter;
    while (*entry) {
        const char16_t* end = entry;
        while (*end && *end != u';')
            ++end;
        const char16_t* dot = entry;
        while (dot < end && *dot != u'.')
            ++dot;
        if (dot < end) {
            const char16_t* e = extension;
            const char16_t* f = dot;
            while (f < end && *e && foldAscii(*e) == foldAscii(*f)) {
                ++e;
                ++f;
            }
            // Both sides must be used up: the entry "*.jp" runs out while ".jpg" still has its
            // "g", so it does not match.
            if (f == end && !*e)
                return true;
        }
        // Steps over the ";" or stops on the final 0. An empty entry, as in ";;", has no dot and
        // matches nothing.
        entry = *end ? end + 1 : end;
    }
    return false;
}

HRESULT parseImageList(const char16_t* lines, const char16_t* listPath, std::int32_t depth,
                       std::vector<std::u16string>& list)
{
    std::uint32_t reads = 0;
    return parseLines(lines, listPath, depth, list, reads);
}

namespace {

HRESULT parseLines(const char16_t* lines, const char16_t* listPath, std::int32_t depth,
                   std::vector<std::u16string>& list, std::uint32_t& reads)
{
    if (!lines || !listPath)
        return E_INVALIDARG;
    // Needed besides the check in `expandListFile`, because the starting depth comes from the
    // caller.
    if (depth > kImageListNestingLimit)
        return E_UNEXPECTED;
    for (const char16_t* line = lines; *line; line = nextTextListLine(line)) {
        std::u16string text(line);
        std::size_t begin = 0, end = text.size();
        while (begin < end && isTrimmed(text[begin]))
            ++begin;
        while (end > begin && isTrimmed(text[end - 1]))
            --end;
        if (begin == end)
            continue;
        // Trimming has to precede forming the path: with a leading blank, " /a.jpg" would be taken
        // for a relative line.
        text = text.substr(begin, end - begin);
        StringHolder formed;
        HRESULT r = formImageListPath(listPath, text.c_str(), formed);
        if (FAILED(r))
            return r;
        std::u16string path = stringText(formed);
        if (!isImageList(path)) {
            list.push_back(std::move(path));
            continue;
        }
        // The nested list's own path is passed on, so its relative lines start from its folder and
        // not from that of the outer list.
        r = expandListFile(path, depth + 1, list, reads);
        if (FAILED(r))
            return r;
    }
    return S_OK;
}

} // namespace

HRESULT collectFolderImages(const char16_t* folder, const char16_t* filter, bool subfolders,
                            std::vector<std::u16string>& list)
{
    if (!folder || !filter)
        return E_INVALIDARG;
    // Works on a copy with forward slashes and one closing separator: "\data\set" becomes
    // "/data/set/". An empty folder text stays empty.
    std::u16string start(folder);
    for (char16_t& c : start)
        if (c == u'\\')
            c = u'/';
    if (!start.empty() && start.back() != u'/')
        start.push_back(u'/');
    std::set<FolderKey> seen;
    std::uint32_t reads = 0;
    return scanFolder(start, filter, subfolders, seen, list, reads);
}

} // namespace vm
