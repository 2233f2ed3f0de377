// Folder searches, flat or recursive, over the platform's folder listings,
// and the list of file names a search ignores.
//
// A search lists, per folder, the entries "." and ".." first and then the
// folder's entries in `folderNameLess` order, so the order never depends on
// the file system; a pattern ("*", "*.htm", "?") matches names ASCII
// case-insensitively and applies to folder names too. Sizes and entry
// times (100-ns ticks since 1601) come from the file system's status of
// each entry.
//
// The recursive search walks depth first, a folder's contents right after
// the folder's own entry, and names entries relative to the root with a
// leading "\" and "\" between folders ("\sub\b.txt"); the entries of a
// folder just entered (its "." first) keep their bare names. Folders whose
// names start with a dot are not entered, nor is a folder already open on
// the search's path (same device and inode), so links cannot loop. Search
// paths and names live in 260-unit buffers: a folder whose search path
// would not fit is not entered and an entry whose name would not fit is
// left out; the search goes on with their siblings.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/text/wide_text_buffer.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kFolderSearchPathUnits = 260;
inline constexpr std::uint32_t kFolderAttribute = 0x10;
inline constexpr std::uint32_t kNormalFileAttribute = 0x80;
inline constexpr std::uint32_t kNoEntryAttributes = 0xFFFFFFFF;

struct FolderSearchEntry {
    std::uint32_t validMask = 0; // always 15 once filled
    char16_t name[kFolderSearchPathUnits] = {};
    std::uint64_t size = 0;
    std::uint32_t attributes = kNoEntryAttributes; // bit 0x10: a folder
    std::uint64_t creationTime = 0;
    std::uint64_t lastAccessTime = 0;
    std::uint64_t lastWriteTime = 0;
};

struct IFolderSearch : IUnknown {
    static constexpr IID IID_ = makeGuid("4AA354C3-0B01-4E38-B97F-25FFDEDD6C00");

    // True when no entry is current.
    virtual bool IsDone() = 0;
    // The next entry: S_OK; S_FALSE when the search has just ended (S_OK
    // when it had ended before).
    virtual HRESULT Next() = 0;
    // Starts again from the first entry: E_FAIL when there is none.
    virtual HRESULT First() = 0;
    // The current entry, valid until the next call.
    virtual const FolderSearchEntry* Current() = 0;
};

// A flat search of `folder` (null: the current folder) for `pattern` (null:
// "*"). E_UNEXPECTED when the folder is missing or not a folder; a search
// without matches is made and done at once.
HRESULT createFolderSearch(IFolderSearch** out, const char16_t* folder, const char16_t* pattern);
// The recursive search; the same checks, and E_FAIL when nothing matches
// at the root.
HRESULT createRecursiveFolderSearch(IFolderSearch** out, const char16_t* folder, const char16_t* pattern);

// Whether `name` matches the pattern: "*" any run, "?" one unit, other
// units equal with ASCII letters folded.
bool folderPatternMatches(const char16_t* pattern, const char16_t* name);

// The names of "searchIgnoreFileList.txt" in the folder, read as a text
// list; the file name is appended to the folder text directly, so the
// folder ends with a separator.
HRESULT readIgnoreList(WideTextBuffer& buffer, const char16_t* folder);
// Whether `name` equals one of the list's names, unit by unit.
bool isNameInList(const WideTextBuffer& list, const char16_t* name);

} // namespace vm
