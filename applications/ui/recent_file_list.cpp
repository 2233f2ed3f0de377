/*
 * Keeps an ordered list of distinct paths in memory and moves it to and from numbered registry
 * values. Adding and removing change only the vector: nothing reaches the registry until save is
 * called, and load discards whatever the vector held. Both ways in, add and load, keep out empty,
 * over-long and repeated paths and stop at capacity_, so save can write each entry within its
 * loop. The removal task ends in the same removeFirst as a direct call.
 */
#include "applications/ui/recent_file_list.h"

#include "applications/core/base/out_of_memory.h"

#include <algorithm>
#include <string>

namespace vm {
namespace {

constexpr HRESULT kMissingFile = static_cast<HRESULT>(0x80070002);
constexpr HRESULT kMissingPath = static_cast<HRESULT>(0x80070003);

// Indexes count from 0 and names from 1: index 0 gives "File1", index 9 gives "File10".
std::u16string valueName(std::size_t index)
{
    std::u16string name = u"File";
    for (char c : std::to_string(index + 1))
        name += static_cast<char16_t>(c);
    return name;
}

bool isMissing(HRESULT hr) { return hr == kMissingFile || hr == kMissingPath; }

} // namespace

HRESULT RecentFileList::add(const char16_t* path)
{
    if (!path || !*path)
        return E_INVALIDARG;
    const std::u16string_view view(path);
    if (view.size() > kRecentFileMaxPath)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        // The new order is built aside and swapped in last, so running out of memory leaves the
        // old list whole. `path` may even point into entries_, since the swap follows the last use
        // of view. With capacity 3, adding c to a, b, c gives c, a, b.
        std::vector<std::u16string> next;
        next.reserve(capacity_);
        next.emplace_back(view);
        for (const std::u16string& entry : entries_)
            if (next.size() < capacity_ && entry != view)
                next.push_back(entry);
        // The new path went in without a capacity test, so a capacity of 0 is settled here.
        if (capacity_ == 0)
            next.clear();
        entries_.swap(next);
        return S_OK;
    });
}

// S_FALSE is a success code, so SUCCEEDED alone does not tell a caller that something was removed.
HRESULT RecentFileList::removeFirst(const char16_t* path)
{
    if (!path)
        return E_INVALIDARG;
    const auto found = std::find(entries_.begin(), entries_.end(), std::u16string_view(path));
    if (found == entries_.end())
        return S_FALSE;
    entries_.erase(found);
    return S_OK;
}

HRESULT RecentFileList::load(RegistryHive hive, const char16_t* key)
{
    // Cleared before the checks, so a null key or an unreadable one also leaves an empty list.
    entries_.clear();
    if (!key)
        return E_INVALIDARG;
    const HRESULT opened = registryOpenKey(hive, key);
    if (isMissing(opened))
        return S_OK;
    if (FAILED(opened))
        return opened;
    return answerOutOfMemory(
        [&] {
            for (std::size_t i = 0; i < capacity_; ++i) {
                std::u16string path;
                // A gap does not end the reading: with just File1 and File3 stored the list gets
                // two entries, which the next save writes as File1 and File2.
                if (FAILED(registryGetString(hive, key, valueName(i).c_str(), &path)))
                    continue;
                if (path.empty() || path.size() > kRecentFileMaxPath ||
                    std::find(entries_.begin(), entries_.end(), path) != entries_.end())
                    continue;
                entries_.push_back(std::move(path));
            }
            return S_OK;
        },
        [&] { entries_.clear(); });
}

HRESULT RecentFileList::save(RegistryHive hive, const char16_t* key) const
{
    if (!key)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        HRESULT first = registryCreateKey(hive, key);
        if (FAILED(first))
            return first;
        for (std::size_t i = 0; i < capacity_; ++i) {
            const std::u16string name = valueName(i);
            const HRESULT hr = i < entries_.size() ? registrySetString(hive, key, name.c_str(), entries_[i].c_str())
                                                   : registryDeleteValue(hive, key, name.c_str());
            // The loop goes on after a failure, so one bad value does not stop the others from
            // being written or deleted.
            if (FAILED(hr) && SUCCEEDED(first))
                first = hr;
        }
        return first;
    });
}

std::u16string recentFileDisplayName(std::u16string_view path, std::size_t maxLength)
{
    if (path.size() <= maxLength)
        return std::u16string(path);
    const std::size_t slash = path.rfind(u'/');
    if (slash == std::u16string_view::npos)
        return std::u16string(path);
    const std::u16string_view name = path.substr(slash + 1);
    // The path is longer than maxLength here, so it is not empty and path[0] exists.
    const std::u16string_view root = path.substr(0, path[0] == u'/' ? 1 : 0);
    // Drop whole folders from the left, one at a time, until the rest fits;
    // the last try keeps the name alone after the root.
    std::size_t from = root.size();
    while (from < slash) {
        const std::size_t next = path.find(u'/', from);
        if (next == std::u16string_view::npos || next > slash)
            break;
        from = next + 1;
        const std::u16string_view rest = path.substr(from);
        // The 4 is the length of ".../". For "/data/projects/photos/site.vmproj" (33 characters,
        // limit 30) the first cut needs 1 + 4 + 27 = 32 and fails; the second needs 1 + 4 + 18 =
        // 23 and gives "/.../photos/site.vmproj".
        if (root.size() + 4 + rest.size() <= maxLength)
            return std::u16string(root) + u".../" + std::u16string(rest);
    }
    return std::u16string(name);
}

HRESULT removeFromRecentFileList(RecentFileList* list, const char16_t* path)
{
    if (!list)
        return E_FAIL;
    return list->removeFirst(path);
}

namespace {

class RecentFileRemovalTask final : public ComObject<RecentFileRemovalTask, ITask> {
public:
    HRESULT init(RecentFileList* list, const char16_t* path)
    {
        if (!path)
            return E_INVALIDARG;
        // Borrowed, not owned. A null list is accepted here and shows up as E_FAIL when the task
        // runs.
        list_ = list;
        return answerOutOfMemory([&] {
            path_ = path;
            return S_OK;
        });
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        return removeFromRecentFileList(list_, path_.c_str());
    }

private:
    RecentFileList* list_ = nullptr;
    std::u16string path_;
};

} // namespace

HRESULT createRecentFileRemovalTask(ITask** out, RecentFileList* list, const char16_t* path)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, RecentFileRemovalTask>(out, list, path);
}

} // namespace vm
