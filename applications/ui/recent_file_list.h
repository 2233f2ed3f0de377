// The recent-file list of the File menu: the projects opened last, newest
// first, at most ten, kept in the per-user hive under "Recent File List"
// as the text values "File1", "File2", ... Paths compare exactly
// (case-sensitive), as the file system does.
//
// Main thread only.
#pragma once

#include "applications/core/tasks/task.h"
#include "platform/hresult.h"
#include "platform/registry.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

inline constexpr std::size_t kRecentFileCapacity = 10;
inline constexpr const char16_t* kRecentFileKey = u"Recent File List";
// The longest path the list keeps or reads back; a longer stored value is
// damaged and skipped.
inline constexpr std::size_t kRecentFileMaxPath = 4096;

class RecentFileList {
public:
    explicit RecentFileList(std::size_t capacity = kRecentFileCapacity) : capacity_(capacity) {}

    // Puts `path` on top, taking out an equal entry further down and the
    // oldest beyond the capacity. E_INVALIDARG for a null, empty or too
    // long path.
    HRESULT add(const char16_t* path);
    // Takes out the first entry equal to `path`: S_OK, S_FALSE when none
    // is, E_INVALIDARG for a null path.
    HRESULT removeFirst(const char16_t* path);

    // Newest first.
    const std::vector<std::u16string>& entries() const { return entries_; }
    std::size_t capacity() const { return capacity_; }

    // Replaces the entries with the values "File1" to "File<capacity>" of
    // `key`, in that order; a missing, empty, damaged or too long value is
    // skipped, a path met twice is kept once. A missing key gives an empty
    // list and S_OK; a key that cannot be read, its error (the list is
    // then empty).
    HRESULT load(RegistryHive hive, const char16_t* key = kRecentFileKey);
    // Writes the entries as "File1" ... and deletes the values past them.
    // The first failure is returned.
    HRESULT save(RegistryHive hive, const char16_t* key = kRecentFileKey) const;

private:
    std::size_t capacity_;
    std::vector<std::u16string> entries_;
};

// The longest text a menu shows for an entry.
inline constexpr std::size_t kRecentFileDisplayLength = 30;

// How a menu shows `path` in at most `maxLength` characters: the path as it
// is when it fits, else the folders after the root cut from the left and
// replaced by "..." ("/.../photos/site.vmproj"), else the file name alone
// (even when that is longer: a name is never cut).
std::u16string recentFileDisplayName(std::u16string_view path, std::size_t maxLength = kRecentFileDisplayLength);

// The application's removal of a path from its list: E_FAIL without a list
// (the window has none yet), otherwise RecentFileList::removeFirst.
HRESULT removeFromRecentFileList(RecentFileList* list, const char16_t* path);

// The same removal as a task for the main queue, holding a copy of the
// path; the list (may be null: the task then answers E_FAIL) must outlive
// it. E_INVALIDARG for a null path, E_POINTER for a null out.
HRESULT createRecentFileRemovalTask(ITask** out, RecentFileList* list, const char16_t* path);

} // namespace vm
