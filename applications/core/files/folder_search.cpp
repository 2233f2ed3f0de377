/*
 * Walks folder listings entry by entry and shows each match through a single record that the next
 * step overwrites. Both searches are built on the same helpers: openLevel lists a folder,
 * takeMatch moves the position to the next matching name, and fillEntry turns that name into the
 * record. The flat search holds one level, the recursive one a stack whose last element is the
 * folder being read. An ended search drops its levels, which is what IsDone reports. The ignore
 * list at the end is independent of the searches and compares names exactly.
 */
#include "applications/core/files/folder_search.h"

#include "applications/core/base/string_object.h"
#include "applications/core/text/text_list.h"
#include "platform/file_status.h"
#include "platform/file_system.h"

#include <string>
#include <vector>

namespace vm {
namespace {

// 259 units, which leaves one for the terminating zero.
constexpr std::uint32_t kMaxUnits = kFolderSearchPathUnits - 1;

char16_t foldAscii(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

// For "*.htm" and "a.b.htm" the star first takes nothing, then "a". The first "." matches but "h"
// fails against "b", so the star grows to "a.b", after which ".htm" matches to the end.
bool matchFrom(const char16_t* p, const char16_t* n)
{
    // Iterative with one back-track point per "*": linear in practice and
    // never deeper than one frame.
    const char16_t* star = nullptr;
    const char16_t* resume = nullptr;
    while (*n) {
        if (*p == u'*') {
            star = p++;
            resume = n;
        } else if (*p == u'?' || (*p && foldAscii(*p) == foldAscii(*n))) {
            ++p;
            ++n;
        } else if (star) {
            // Lets the latest star take one more unit and tries the rest of the pattern again from
            // there. Earlier stars need no second try, because the latest one can take up whatever
            // they would have.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over match nothing, so "a*" accepts "a"; any other rest of the pattern means the
    // name was too short.
    while (*p == u'*')
        ++p;
    return *p == 0;
}

// One open folder level: the folder's listing with "." and ".." first,
// and the position of the next entry.
struct FolderLevel {
    std::u16string folder;
    std::vector<FolderEntry> entries;
    std::size_t next = 0;
    // Device and inode identify the folder itself, whatever path led to it; the recursive search
    // compares them to avoid entering a folder twice on one path.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// Lists `folder` into `level`; false when it cannot be listed.
bool openLevel(const std::u16string& folder, FolderLevel& level)
{
    level.folder = folder;
    level.next = 0;
    std::vector<FolderEntry> listed;
    // Only the listing call gets "."; the level keeps the empty text, so that joined names do not
    // start with ".\".
    const std::u16string native = folder.empty() ? std::u16string(u".") : folder;
    if (FAILED(listFolder(native.c_str(), listed, &level.device, &level.inode)))
        return false;
    level.entries.clear();
    level.entries.reserve(listed.size() + 2);
    FolderEntry self;
    self.name = u".";
    self.isFolder = true;
    self.device = level.device;
    self.inode = level.inode;
    level.entries.push_back(self);
    FolderEntry parent;
    parent.name = u"..";
    parent.isFolder = true;
    level.entries.push_back(parent);
    for (FolderEntry& e : listed)
        level.entries.push_back(std::move(e));
    return true;
}

// The next entry of the level matching the pattern, or null.
const FolderEntry* takeMatch(FolderLevel& level, const std::u16string& pattern)
{
    // The position moves on before the test, so the next call continues after the returned entry.
    // The pointer refers into the level's own list and is valid only while that list is unchanged.
    while (level.next < level.entries.size()) {
        const FolderEntry& e = level.entries[level.next++];
        if (matchFrom(pattern.c_str(), e.name.c_str()))
            return &e;
    }
    return nullptr;
}

std::u16string joinPath(const std::u16string& folder, const std::u16string& name)
{
    if (folder.empty())
        return name;
    return folder + u"\\" + name;
}

// Fills the record from the entry found in `folder`; false when the name
// does not fit.
bool fillEntry(FolderSearchEntry& record, const std::u16string& folder, const FolderEntry& entry,
               const std::u16string& shownName)
{
    // Checked before the record is written, so a name that does not fit leaves the previous entry
    // intact.
    if (shownName.size() > kMaxUnits)
        return false;
    FileStatus status;
    const std::u16string full = joinPath(folder.empty() ? std::u16string(u".") : folder, entry.name);
    // An entry whose status cannot be read, for example because it has just been deleted, is still
    // shown: its kind comes from the listing, the other figures are the defaults.
    if (FAILED(getFileStatus(full.c_str(), &status))) {
        status = FileStatus{};
        status.isFolder = entry.isFolder;
    }
    record.validMask = 15;
    record.size = status.isFolder ? 0 : status.size;
    // Either source is enough to make the entry a folder.
    record.attributes = status.isFolder || entry.isFolder ? kFolderAttribute : kNormalFileAttribute;
    record.creationTime = status.creation;
    record.lastAccessTime = status.lastAccess;
    record.lastWriteTime = status.lastWrite;
    // copy writes no terminating zero, so the next line adds it.
    shownName.copy(record.name, shownName.size());
    record.name[shownName.size()] = 0;
    return true;
}

// Only null skips the check; an empty string is tested like any other name.
HRESULT checkFolder(const char16_t* folder)
{
    if (folder && !folderExists(folder))
        return E_UNEXPECTED;
    return S_OK;
}

class FolderSearch final : public ComObject<FolderSearch, IFolderSearch> {
public:
    HRESULT init(const char16_t* folder, const char16_t* pattern)
    {
        VM_RETURN_IF_FAILED(checkFolder(folder));
        folder_ = folder ? folder : u"";
        pattern_ = pattern ? pattern : u"*";
        // The folder, one separator and the pattern must fit a search path.
        if (folder_.size() + 1 + pattern_.size() > 1023)
            return STRSAFE_E_INSUFFICIENT_BUFFER;
        // The result is ignored because First returns E_FAIL when nothing matches, and such a
        // search is still made, with IsDone true from the start.
        First();
        return S_OK;
    }

    bool IsDone() override { return !open_; }

    HRESULT First() override
    {
        open_ = false;
        entry_ = FolderSearchEntry{};
        if (!openLevel(folder_, level_))
            return E_FAIL;
        open_ = true;
        // advance reports the end as S_FALSE, which counts as success, so the test is against
        // S_OK.
        if (advance() != S_OK)
            return E_FAIL;
        return S_OK;
    }

    HRESULT Next() override
    {
        if (!open_)
            return S_OK;
        return advance();
    }

    const FolderSearchEntry* Current() override { return &entry_; }

private:
    HRESULT advance()
    {
        // Entries that fillEntry refuses are passed over, and the search goes on with the next
        // match.
        while (const FolderEntry* e = takeMatch(level_, pattern_)) {
            if (fillEntry(entry_, folder_, *e, e->name))
                return S_OK;
        }
        // The record is not cleared at the end, so Current still shows the last entry; callers
        // have to ask IsDone first.
        open_ = false;
        level_ = FolderLevel{};
        return S_FALSE;
    }

    std::u16string folder_;
    std::u16string pattern_;
    FolderLevel level_;
    bool open_ = false;
    FolderSearchEntry entry_;
};

class RecursiveFolderSearch final : public ComObject<RecursiveFolderSearch, IFolderSearch> {
public:
    HRESULT init(const char16_t* folder, const char16_t* pattern)
    {
        VM_RETURN_IF_FAILED(checkFolder(folder));
        root_ = folder ? folder : u"";
        pattern_ = pattern ? pattern : u"*";
        // With the pattern "*.htm" a root of 253 units just fits (253 + 1 + 5 = 259), one of 254
        // does not.
        if (root_.size() + 1 + pattern_.size() > kMaxUnits)
            return E_FAIL;
        return First();
    }

    bool IsDone() override { return levels_.empty(); }

    HRESULT First() override
    {
        levels_.clear();
        entry_ = FolderSearchEntry{};
        FolderLevel level;
        if (!openLevel(root_, level))
            return E_FAIL;
        levels_.push_back(std::move(level));
        // The first match keeps its bare name, as found.
        while (const FolderEntry* e = takeMatch(levels_.back(), pattern_)) {
            if (fillEntry(entry_, root_, *e, e->name))
                return S_OK;
        }
        levels_.clear();
        return E_FAIL;
    }

    // With "*" and a root holding only "sub" with "b.txt" in it, First gives "." and the calls of
    // Next give "\..", then "." for sub, "\sub\..", "\sub\b.txt" and finally S_FALSE.
    HRESULT Next() override
    {
        if (levels_.empty())
            return S_OK;
        for (;;) {
            FolderLevel& level = levels_.back();
            const FolderEntry* e = takeMatch(level, pattern_);
            if (!e) {
                // The parent kept its own position, so it goes on right after the folder that has
                // just been finished.
                levels_.pop_back();
                if (levels_.empty())
                    return S_FALSE;
                continue;
            }
            // The test for a leading dot also keeps "." and ".." from being entered.
            if (e->isFolder && !e->name.empty() && e->name[0] != u'.') {
                const std::u16string inner = joinPath(level.folder, e->name);
                // A successful enter grows the stack, which may move the levels, so `level` must
                // not be used afterwards; hence the immediate return. A refused enter changes
                // nothing, and both `level` and `e` stay usable below.
                if (enter(inner, *e))
                    return S_OK;
                // Not entered: the folder shows as an entry of its parent.
            }
            const std::u16string shown = relativeName(level.folder, e->name);
            if (fillEntry(entry_, level.folder, *e, shown))
                return S_OK;
        }
    }

    const FolderSearchEntry* Current() override { return &entry_; }

private:
    // Opens the folder as a new level positioned on its first match; false
    // (nothing changed) when its search path does not fit, it is already
    // open on the path, or it cannot be listed or has no match.
    bool enter(const std::u16string& folder, const FolderEntry& entry)
    {
        if (folder.size() + 1 + pattern_.size() > kMaxUnits)
            return false;
        // Compares the identity given by the parent's listing, which spares opening a folder
        // already known to be on the path. The same test is repeated after opening with the
        // identity of the folder really listed, in case the two differ.
        for (const FolderLevel& open : levels_) {
            if (open.device == entry.device && open.inode == entry.inode)
                return false;
        }
        FolderLevel level;
        if (!openLevel(folder, level))
            return false;
        for (const FolderLevel& open : levels_) {
            if (open.device == level.device && open.inode == level.inode)
                return false;
        }
        while (const FolderEntry* first = takeMatch(level, pattern_)) {
            // Filled apart from entry_, so a folder without a usable match leaves the current
            // entry alone.
            FolderSearchEntry record;
            if (fillEntry(record, folder, *first, first->name)) {
                // The level is stored with its position already past this first match, so Next
                // does not show it again.
                levels_.push_back(std::move(level));
                entry_ = record;
                return true;
            }
        }
        return false;
    }

    // The part of the folder after the root, a separator and the name.
    std::u16string relativeName(const std::u16string& folder, const std::u16string& name) const
    {
        // The folder always starts with the root's text: for the root "data" and the folder
        // "data\sub", "\sub" remains and "b.txt" gives "\sub\b.txt". In the root itself nothing
        // remains, giving "\b.txt".
        std::u16string shown = folder.substr(root_.size());
        shown += u"\\";
        shown += name;
        return shown;
    }

    std::u16string root_;
    std::u16string pattern_;
    std::vector<FolderLevel> levels_;
    FolderSearchEntry entry_;
};

} // namespace

bool folderPatternMatches(const char16_t* pattern, const char16_t* name)
{
    // A null pattern accepts every name; a null name counts as empty, which "*" matches and "?"
    // does not.
    return matchFrom(pattern ? pattern : u"*", name ? name : u"");
}

HRESULT createFolderSearch(IFolderSearch** out, const char16_t* folder, const char16_t* pattern)
{
    return createObject<IFolderSearch, FolderSearch>(out, folder, pattern);
}

HRESULT createRecursiveFolderSearch(IFolderSearch** out, const char16_t* folder, const char16_t* pattern)
{
    return createObject<IFolderSearch, RecursiveFolderSearch>(out, folder, pattern);
}

HRESULT readIgnoreList(WideTextBuffer& buffer, const char16_t* folder)
{
    StringHolder path;
    VM_RETURN_IF_FAILED(setString(path, folder ? folder : u""));
    VM_RETURN_IF_FAILED(appendString(path, u"searchIgnoreFileList.txt"));
    return readTextFile(buffer, stringText(path));
}

bool isNameInList(const WideTextBuffer& list, const char16_t* name)
{
    if (!name || list.count() < 2)
        return false;
    // The walk ends at the first line of zero length.
    for (const char16_t* line = firstTextListLine(list); *line; line = nextTextListLine(line)) {
        const char16_t* a = line;
        const char16_t* b = name;
        while (*a && *a == *b) {
            ++a;
            ++b;
        }
        // Both texts must end together, so a listed "a.txt" does not exclude "a.txt.bak". Unlike
        // the patterns, this comparison does not fold case.
        if (*a == 0 && *b == 0)
            return true;
    }
    return false;
}

} // namespace vm
