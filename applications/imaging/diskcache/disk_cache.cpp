#include "applications/imaging/diskcache/disk_cache.h"

#include "applications/core/base/string_object.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/text/text_utilities.h"
#include "applications/imaging/diskcache/disk_cache_index.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "platform/threading.h"
#include "platform/tick.h"
#include "platform/wide_format.h"
#include "platform/wide_text.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace vm {

namespace {

constexpr std::uint32_t kKeyChars = 260;
constexpr std::uint32_t kEntryNameChars = 17;
// The file counter at this value has no number left to hand out.
constexpr std::uint32_t kNoMoreFiles = 0xFFFFFFFFu;
constexpr std::uint32_t kInitialFlushDelayMs = 60000;
constexpr std::uint32_t kLongestCountedWriteMs = 20000;
constexpr const char16_t* kIndexName = u"index.ovdb";
// The lock file of the process using a cache folder.
constexpr const char* kLockName = ".lock";
// Cache folders tried, the configured one included, before giving up.
constexpr std::uint32_t kMostCacheFolders = 64;

HRESULT appendHex(char16_t* buffer, std::uint32_t size, std::uint32_t value)
{
    const std::size_t used = textLength(buffer);
    if (used >= size)
        return STRSAFE_E_INSUFFICIENT_BUFFER;
    return formatTextChecked(buffer + used, size - used, u"_%x", value);
}

std::u16string withSlash(const char16_t* folder)
{
    std::u16string text = folder ? folder : u"";
    for (char16_t& c : text) {
        if (c == u'\\')
            c = u'/';
    }
    if (text.empty() || text.back() != u'/')
        text.push_back(u'/');
    return text;
}

std::u16string entryFileName(const std::u16string& folder, std::uint32_t tag, std::uint32_t number)
{
    char16_t name[32];
    formatText(name, 32, u"%08x_%08x", tag, number);
    return folder + name;
}

// The source of a copy or move must be a plain file.
HRESULT checkSource(const std::u16string& file)
{
    const HRESULT hr = fileExists(file.c_str());
    if (FAILED(hr))
        return hr;
    return hr == S_OK ? S_OK : kDiskCacheNotAPlainFile;
}

HRESULT copyPlainFile(const std::u16string& source, const char16_t* target)
{
    VM_RETURN_IF_FAILED(checkSource(source));
    return copyFileOverwriting(source.c_str(), target);
}

HRESULT readIndexFile(const std::u16string& path, DiskCacheIndexHeader* header, DiskCacheEntryMap& entries)
{
    // Only a plain file: opening a pipe or device of that name could block
    // the program's start for good.
    if (fileExists(path.c_str()) == S_FALSE)
        return E_INVALIDARG;
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(createFileStream(stream.put(), path.c_str(), 0));
    return readDiskCacheIndex(stream.get(), header, entries);
}

class DiskCache final : public ComObject<DiskCache, IFileDiskCache> {
public:
    ~DiskCache() override
    {
        // A cache whose set-up failed has nothing of its own to write: a
        // flush now would put an empty index over one it could not read, or
        // make a folder it refused.
        if (ready_)
            (void)close();
        {
            std::lock_guard<CriticalSection> hold(lock_);
            stopping_ = true;
            changed_.notify_all();
        }
        wakeEvent_.set();
        // Joined, never detached: the thread uses this object to its end.
        if (flushThread_.isStarted())
            (void)flushThread_.join();
    }

    // The mode is checked by createDiskCache, the only maker.
    HRESULT init(std::int32_t mode, const char16_t* folder)
    {
        // An empty path is no path: it would put the cache at the root.
        if (mode == kDiskCacheGivenFolder && (!folder || !*folder))
            mode = kDiskCacheUserTemp;
        mode_ = mode;
        std::u16string base;
        switch (mode) {
        case kDiskCacheDisabled:
        case kDiskCacheUserTemp:
            VM_RETURN_IF_FAILED(getTemporaryFolder(base));
            folder_ = base + u"Veldmark/";
            break;
        case kDiskCacheProgramTemp:
            VM_RETURN_IF_FAILED(getProgramFolder(base));
            folder_ = base + u"temp/";
            break;
        default:
            folder_ = withSlash(folder);
            break;
        }
        VM_RETURN_IF_FAILED(takeFolder());

        DiskCacheIndexHeader header;
        const HRESULT hr = readIndexFile(folder_ + kIndexName, &header, entries_);
        if (hr == E_OUTOFMEMORY)
            return hr;
        if (FAILED(hr)) {
            // The reader leaves no entry behind on failure, so the new
            // counters cannot hand out the file of a kept key.
            entries_.destroy();
            header = DiskCacheIndexHeader{};
            header.indexTag = tickCount();
        }
        accessCounter_ = header.accessCounter;
        fileCounter_ = header.fileCounter;
        indexTag_ = header.indexTag;
        // An index whose counter lags behind its own entries would name a
        // new entry with the number of an existing one once that file is
        // gone.
        for (const auto& node : entries_) {
            if (node.value.fileNumber >= fileCounter_)
                fileCounter_ = node.value.fileNumber == kNoMoreFiles ? kNoMoreFiles : node.value.fileNumber + 1;
        }
        ready_ = true;
        return S_OK;
    }

    // --- IDiskCache ---

    HRESULT Contains(std::uint32_t kind, IDiskCacheKey* key, std::uint32_t index) override
    {
        return exists(kind, key, index);
    }
    HRESULT AttachExternalFile(std::uint32_t flags, std::uint32_t kind, IDiskCacheKey* key, std::uint32_t index,
                               const char16_t* path) override
    {
        return setLink(static_cast<std::int32_t>(flags), kind, key, index, path);
    }
    HRESULT DetachExternalFile(std::uint32_t kind, IDiskCacheKey* key, std::uint32_t index) override
    {
        return removeLink(kind, key, index);
    }
    HRESULT Remove(std::uint32_t kind, IDiskCacheKey* key, std::uint32_t index) override
    {
        return removeEntry(kind, key, index);
    }
    HRESULT ExportTo(std::uint32_t flags, std::uint32_t kind, IDiskCacheKey* key, std::uint32_t index,
                     const char16_t* path) override
    {
        const HRESULT hr = exportEntry(static_cast<std::int32_t>(flags), kind, key, index, path);
        // Callers of this surface take success as "the file is at path".
        return hr == kDiskCacheNothingDone ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : hr;
    }

    // --- IFileDiskCache ---

    HRESULT exists(std::uint32_t kind, IUnknown* id, std::uint32_t sub) override
    {
        if (mode_ == kDiskCacheDisabled)
            return E_NOTIMPL;
        std::u16string file;
        VM_RETURN_IF_FAILED(resolveKey(kind, id, sub, false, file));
        return fileExists(file.c_str());
    }

    HRESULT putFile(std::uint32_t kind, IUnknown* id, std::uint32_t sub, const char16_t* source) override
    {
        if (mode_ == kDiskCacheDisabled)
            return E_NOTIMPL;
        if (!source)
            return E_INVALIDARG;
        std::u16string file;
        VM_RETURN_IF_FAILED(resolveKey(kind, id, sub, true, file));
        return copyFileOverwriting(source, file.c_str());
    }

    HRESULT createEntryStream(std::uint32_t kind, IUnknown* id, std::uint32_t sub, IStream** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (mode_ == kDiskCacheDisabled)
            return E_NOTIMPL;
        std::u16string file;
        VM_RETURN_IF_FAILED(resolveKey(kind, id, sub, true, file));
        const std::uint32_t flags = kFileStreamReadWrite | kFileStreamCreate;
        HRESULT hr = createFileStream(out, file.c_str(), flags);
        if (hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) {
            // Someone removed the folder under the cache: make it again once.
            VM_RETURN_IF_FAILED(createFolders(folder_.c_str()));
            hr = createFileStream(out, file.c_str(), flags);
        }
        return hr;
    }

    HRESULT getFileName(std::uint32_t kind, IUnknown* id, std::uint32_t sub, bool create, std::uint32_t bufferChars,
                        char16_t* buffer) override
    {
        if (!buffer)
            return E_POINTER;
        std::u16string file;
        const HRESULT hr = resolveKey(kind, id, sub, create, file);
        if (FAILED(hr)) {
            if (bufferChars)
                buffer[0] = 0;
            return hr;
        }
        return copyTextToBuffer(file, buffer, bufferChars);
    }

    HRESULT openEntryStream(std::uint32_t kind, IUnknown* id, std::uint32_t sub, IStream** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (mode_ == kDiskCacheDisabled)
            return E_NOTIMPL;
        std::u16string file;
        VM_RETURN_IF_FAILED(resolveKey(kind, id, sub, false, file));
        return createFileStream(out, file.c_str(), kFileStreamReadWrite);
    }

    HRESULT setLink(std::int32_t group, std::uint32_t kind, IUnknown* id, std::uint32_t sub,
                    const char16_t* path) override
    {
        if (mode_ == kDiskCacheDisabled)
            return E_NOTIMPL;
        if (!path)
            return E_INVALIDARG;
        char16_t key[kKeyChars];
        VM_RETURN_IF_FAILED(buildCacheKey(kind, id, sub, key, kKeyChars));
        std::lock_guard<CriticalSection> hold(lock_);
        VM_RETURN_IF_FAILED(removeEntryLocked(key));
        return setLinkLocked(group, key, path);
    }

    HRESULT removeLinkGroup(std::int32_t group) override
    {
        std::lock_guard<CriticalSection> hold(lock_);
        std::vector<LinkMap::Node*> doomed;
        for (auto& node : links_) {
            if (node.value.group == group)
                doomed.push_back(&node);
        }
        for (LinkMap::Node* node : doomed)
            dropLink(node);
        return S_OK;
    }

    HRESULT removeLink(std::uint32_t kind, IUnknown* id, std::uint32_t sub) override
    {
        if (mode_ == kDiskCacheDisabled)
            return E_NOTIMPL;
        char16_t key[kKeyChars];
        VM_RETURN_IF_FAILED(buildCacheKey(kind, id, sub, key, kKeyChars));
        std::lock_guard<CriticalSection> hold(lock_);
        dropLink(links_.find(key));
        return S_OK;
    }

    HRESULT removeEntry(std::uint32_t kind, IUnknown* id, std::uint32_t sub) override
    {
        if (mode_ == kDiskCacheDisabled)
            return E_NOTIMPL;
        char16_t key[kKeyChars];
        VM_RETURN_IF_FAILED(buildCacheKey(kind, id, sub, key, kKeyChars));
        std::lock_guard<CriticalSection> hold(lock_);
        return removeEntryLocked(key);
    }

    HRESULT exportEntry(std::int32_t group, std::uint32_t kind, IUnknown* id, std::uint32_t sub,
                        const char16_t* target) override
    {
        if (mode_ == kDiskCacheDisabled)
            return E_NOTIMPL;
        if (!target)
            return E_INVALIDARG;
        char16_t key[kKeyChars];
        VM_RETURN_IF_FAILED(buildCacheKey(kind, id, sub, key, kKeyChars));
        std::lock_guard<CriticalSection> hold(lock_);
        LinkMap::Node* link = links_.find(key);
        DiskCacheEntryMap::Node* own = entries_.find(key);
        HRESULT hr = S_OK;
        if (own) {
            hr = moveOwnEntryLocked(own, target);
        } else if (link && !stringEquals(link->value.path, target)) {
            hr = copyPlainFile(stringText(link->value.path), target);
        } else if (link) {
            // Already there; the link still takes the caller's group below.
        } else if (ImportedMap::Node* imported = importedEntries_.find(key)) {
            // Imported files belong to another folder's index: hand over a
            // copy and leave theirs in place.
            hr = copyPlainFile(importedFileName(imported->value), target);
        } else {
            return kDiskCacheNothingDone;
        }
        if (FAILED(hr))
            return hr;
        return setLinkLocked(group, key, target);
    }

    HRESULT renameEntry(std::uint32_t kind, IUnknown* id, std::uint32_t sub, std::uint32_t newKind, IUnknown* newId,
                        std::uint32_t newSub, bool overwrite) override
    {
        if (mode_ == kDiskCacheDisabled)
            return E_NOTIMPL;
        char16_t oldKey[kKeyChars];
        char16_t newKey[kKeyChars];
        VM_RETURN_IF_FAILED(buildCacheKey(kind, id, sub, oldKey, kKeyChars));
        VM_RETURN_IF_FAILED(buildCacheKey(newKind, newId, newSub, newKey, kKeyChars));
        std::lock_guard<CriticalSection> hold(lock_);
        if (links_.find(oldKey))
            return E_FAIL;
        DiskCacheEntryMap::Node* old = entries_.find(oldKey);
        if (!old)
            return kDiskCacheNothingDone;
        if (textCompare(oldKey, newKey) == 0)
            return S_OK;
        const DiskCacheEntry moved = old->value;
        if (DiskCacheEntryMap::Node* existing = entries_.find(newKey)) {
            if (!overwrite)
                return E_FAIL;
            (void)removeFile(ownFileName(existing->value.fileNumber).c_str());
            existing->value = moved;
        } else {
            VM_RETURN_IF_FAILED(entries_.insertText(newKey, moved));
        }
        dropEntry(entries_.find(oldKey));
        (void)scheduleFlush();
        dropLink(links_.find(newKey));
        return S_OK;
    }

    HRESULT clear() override
    {
        std::lock_guard<CriticalSection> hold(lock_);
        for (const auto& node : entries_) {
            if (links_.find(stringText(node.key)))
                return E_UNEXPECTED;
        }
        for (const auto& node : entries_)
            (void)removeFile(ownFileName(node.value.fileNumber).c_str());
        accessCounter_ = 0;
        fileCounter_ = 0;
        indexTag_ = tickCount();
        entries_.destroy();
        const HRESULT hr = scheduleFlush();
        wakeEvent_.set();
        return hr;
    }

    HRESULT suspendFlush() override
    {
        std::lock_guard<CriticalSection> hold(lock_);
        ++suspendCount_;
        return S_OK;
    }

    HRESULT resumeFlush() override
    {
        std::lock_guard<CriticalSection> hold(lock_);
        if (suspendCount_ == 0)
            return E_FAIL;
        if (--suspendCount_ == 0 && flushPending_)
            return scheduleFlush();
        return S_OK;
    }

    HRESULT importIndex(const char16_t* folder) override
    {
        if (!folder)
            return E_INVALIDARG;
        const std::u16string base = withSlash(folder);
        DiskCacheIndexHeader header;
        DiskCacheEntryMap imported;
        VM_RETURN_IF_FAILED(readIndexFile(base + kIndexName, &header, imported));
        std::lock_guard<CriticalSection> hold(lock_);
        const auto folderIndex = static_cast<std::uint32_t>(importedFolders_.size());
        importedFolders_.push_back({base, header.indexTag});
        for (const auto& node : imported) {
            const ImportedEntry entry{folderIndex, node.value.fileNumber};
            if (ImportedMap::Node* existing = importedEntries_.find(stringText(node.key)))
                existing->value = entry;
            else
                VM_RETURN_IF_FAILED(importedEntries_.insert(node.key, entry));
        }
        return S_OK;
    }

    HRESULT close() override
    {
        {
            std::lock_guard<CriticalSection> hold(lock_);
            if (suspendCount_ != 0)
                (void)resumeFlush();
        }
        const HRESULT hr = scheduleFlush();
        std::unique_lock<CriticalSection> hold(lock_);
        if (!flushQueued_)
            return hr;
        // Waits for the round queued now (or already queued) to be written,
        // by count: a later round queued by someone else meanwhile cannot
        // release this wait early, and the flush never signals before its
        // write is complete.
        const std::uint64_t target = queuedRounds_;
        hold.unlock();
        wakeEvent_.set();
        hold.lock();
        changed_.wait(hold, [&] { return writtenRounds_ >= target; });
        return hr;
    }

    const char16_t* getFolder() override { return folder_.c_str(); }
    std::int32_t getMode() override { return mode_; }
    HRESULT getLastFlushResult() override
    {
        std::lock_guard<CriticalSection> hold(lock_);
        return lastFlushResult_;
    }

private:
    struct Link {
        StringHolder path;
        std::int32_t group = 0;
    };
    using LinkMap = NameMap<Link>;
    struct ImportedFolder {
        std::u16string folder;
        std::uint32_t indexTag;
    };
    struct ImportedEntry {
        std::uint32_t folderIndex = 0;
        std::uint32_t fileNumber = 0;
    };
    using ImportedMap = NameMap<ImportedEntry>;

    std::u16string ownFileName(std::uint32_t fileNumber) const { return entryFileName(folder_, indexTag_, fileNumber); }

    std::u16string importedFileName(const ImportedEntry& entry) const
    {
        const ImportedFolder& from = importedFolders_[entry.folderIndex];
        return entryFileName(from.folder, from.indexTag, entry.fileNumber);
    }

    HRESULT resolveKey(std::uint32_t kind, IUnknown* id, std::uint32_t sub, bool create, std::u16string& file)
    {
        char16_t key[kKeyChars];
        VM_RETURN_IF_FAILED(buildCacheKey(kind, id, sub, key, kKeyChars));
        std::lock_guard<CriticalSection> hold(lock_);
        return resolveLocked(key, create, file);
    }

    HRESULT resolveLocked(const char16_t* key, bool create, std::u16string& file)
    {
        if (LinkMap::Node* link = links_.find(key)) {
            file = stringText(link->value.path);
            return S_OK;
        }
        if (ImportedMap::Node* imported = importedEntries_.find(key)) {
            file = importedFileName(imported->value);
            return S_OK;
        }
        if (DiskCacheEntryMap::Node* own = entries_.find(key)) {
            own->value.lastUse = accessCounter_++;
            file = ownFileName(own->value.fileNumber);
            return S_OK;
        }
        if (!create)
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        // A leftover file of an earlier run under the same tag is never
        // overwritten: the counter moves past it. Numbers are never reused
        // within one index tag: after the last one the counter would wrap
        // onto numbers that kept keys still own, so new entries are refused
        // until the cache is cleared.
        for (;; ++fileCounter_) {
            if (fileCounter_ == kNoMoreFiles)
                return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
            file = ownFileName(fileCounter_);
            if (FAILED(fileExists(file.c_str())))
                break;
        }
        VM_RETURN_IF_FAILED(entries_.insertText(key, DiskCacheEntry{accessCounter_, fileCounter_}));
        ++fileCounter_;
        return scheduleFlush();
    }

    HRESULT setLinkLocked(std::int32_t group, const char16_t* key, const char16_t* path)
    {
        if (LinkMap::Node* link = links_.find(key)) {
            StringHolder text;
            VM_RETURN_IF_FAILED(setString(text, path));
            link->value.path = std::move(text);
            link->value.group = group;
            return S_OK;
        }
        Link link;
        VM_RETURN_IF_FAILED(setString(link.path, path));
        link.group = group;
        return links_.insertText(key, std::move(link));
    }

    HRESULT removeEntryLocked(const char16_t* key)
    {
        dropLink(links_.find(key));
        if (ImportedMap::Node* imported = importedEntries_.find(key)) {
            (void)removeFile(importedFileName(imported->value).c_str());
            // The key no longer resolves to the deleted file.
            importedEntries_.remove(imported);
            imported->key.reset();
        }
        if (DiskCacheEntryMap::Node* own = entries_.find(key)) {
            (void)removeFile(ownFileName(own->value.fileNumber).c_str());
            dropEntry(own);
            return scheduleFlush();
        }
        return S_OK;
    }

    HRESULT moveOwnEntryLocked(DiskCacheEntryMap::Node* own, const char16_t* target)
    {
        own->value.lastUse = accessCounter_++;
        const std::u16string file = ownFileName(own->value.fileNumber);
        VM_RETURN_IF_FAILED(checkSource(file));
        VM_RETURN_IF_FAILED(moveFileWriteThrough(file.c_str(), target));
        dropEntry(own);
        return scheduleFlush();
    }

    void dropLink(LinkMap::Node* node)
    {
        if (node && links_.remove(node)) {
            node->key.reset();
            node->value.path.reset();
        }
    }

    void dropEntry(DiskCacheEntryMap::Node* node)
    {
        if (node && entries_.remove(node))
            node->key.reset();
    }

    // Queues one index write unless one is queued already; the flush
    // thread starts with the first one and lives until the cache goes.
    HRESULT scheduleFlush()
    {
        std::lock_guard<CriticalSection> hold(lock_);
        if (suspendCount_ != 0) {
            flushPending_ = true;
            return S_OK;
        }
        if (!flushQueued_) {
            if (!flushThread_.isStarted())
                VM_RETURN_IF_FAILED(flushThread_.start(&DiskCache::flushMain, this, 0));
            flushQueued_ = true;
            ++queuedRounds_;
            changed_.notify_all();
        }
        flushPending_ = false;
        return S_OK;
    }

    static std::uint32_t flushMain(void* self)
    {
        static_cast<DiskCache*>(self)->flushLoop();
        return 0;
    }

    void flushLoop()
    {
        std::unique_lock<CriticalSection> hold(lock_);
        for (;;) {
            changed_.wait(hold, [&] { return flushQueued_ || stopping_; });
            if (!flushQueued_)
                return;
            const std::uint32_t delay = flushDelayMs_;
            hold.unlock();
            // Changes made while this waits are written by this same round.
            (void)wakeEvent_.wait(delay);
            const std::uint32_t start = tickCount();
            hold.lock();
            lastFlushResult_ = writeIndexLocked();
            flushQueued_ = false;
            ++writtenRounds_;
            std::uint32_t spent = tickCount() - start;
            if (spent > kLongestCountedWriteMs)
                spent = kLongestCountedWriteMs;
            flushDelayMs_ = 10 * spent > kInitialFlushDelayMs ? 10 * spent : kInitialFlushDelayMs;
            changed_.notify_all();
        }
    }

    // Written whole under a temporary name and renamed over the old index,
    // so a crash midway leaves the previous index, never half of one.
    HRESULT writeIndexLocked()
    {
        DiskCacheIndexHeader header;
        header.accessCounter = accessCounter_;
        header.fileCounter = fileCounter_;
        header.indexTag = indexTag_;
        std::vector<std::uint8_t> bytes;
        VM_RETURN_IF_FAILED(serializeDiskCacheIndex(header, entries_, bytes));
        const std::u16string index = folder_ + kIndexName;
        HRESULT hr = writeWholeFile(index.c_str(), bytes.data(), bytes.size());
        if (hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) && SUCCEEDED(createFolders(folder_.c_str())))
            hr = writeWholeFile(index.c_str(), bytes.data(), bytes.size());
        return hr;
    }

    // One cache at a time uses a folder: two would number their entries
    // from the same counter and write each other's files and index. A
    // folder another process (or another cache of this one) holds sends
    // this cache to the first free sibling, "<folder>-2/", "<folder>-3/"
    // and on; later runs find those siblings again, so they stay few.
    HRESULT takeFolder()
    {
        const std::u16string configured = folder_;
        for (std::uint32_t n = 1; n <= kMostCacheFolders; ++n) {
            std::u16string candidate = configured;
            if (n > 1) {
                if (configured.size() < 2)
                    break;
                char16_t suffix[16];
                formatText(suffix, 16, u"-%u/", n);
                candidate.pop_back();
                candidate += suffix;
            }
            // Every entry file name ("%08x_%08x" in the folder) must fit the
            // 260 characters callers hold names in; a folder too deep for
            // that is refused now rather than failing every entry later.
            if (candidate.size() + kEntryNameChars >= kKeyChars)
                return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
            VM_RETURN_IF_FAILED(createFolders(candidate.c_str()));
            const HRESULT hr = folderLock_.acquire(utf16ToUtf8(candidate) + kLockName);
            if (FAILED(hr))
                return hr;
            if (hr == S_OK) {
                folder_ = candidate;
                return S_OK;
            }
        }
        return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
    }

    std::int32_t mode_ = kDiskCacheUserTemp;
    std::u16string folder_;
    FileLock folderLock_;
    CriticalSection lock_{4000};
    std::condition_variable_any changed_;
    Event wakeEvent_{false};
    std::uint32_t accessCounter_ = 0;
    std::uint32_t fileCounter_ = 0;
    std::uint32_t indexTag_ = 0;
    bool flushQueued_ = false;
    bool flushPending_ = false;
    bool stopping_ = false;
    bool ready_ = false; // set-up completed; only then is there an index to write
    std::int32_t suspendCount_ = 0;
    std::uint32_t flushDelayMs_ = kInitialFlushDelayMs;
    std::uint64_t queuedRounds_ = 0;
    std::uint64_t writtenRounds_ = 0;
    HRESULT lastFlushResult_ = S_OK;
    DiskCacheEntryMap entries_;
    std::vector<ImportedFolder> importedFolders_;
    ImportedMap importedEntries_;
    LinkMap links_;
    Thread flushThread_;
};

} // namespace

HRESULT buildCacheKey(std::uint32_t kind, IUnknown* id, std::uint32_t sub, char16_t* buffer, std::uint32_t size)
{
    if (!buffer)
        return E_POINTER;
    if (size == 0)
        return STRSAFE_E_INSUFFICIENT_BUFFER;
    buffer[0] = 0;
    HRESULT hr = S_OK;
    if (!id) {
        hr = formatTextChecked(buffer, size, u"0");
    } else {
        Holder<ICacheKeySource> source;
        Holder<IDiskCacheKey> hashed;
        if (SUCCEEDED(id->QueryInterface(iidOf<ICacheKeySource>(), reinterpret_cast<void**>(source.put())))) {
            hr = source->FormatText(buffer, size);
            // Key sources report a short buffer as a bad argument.
            if (FAILED(hr))
                hr = STRSAFE_E_INSUFFICIENT_BUFFER;
        } else if (SUCCEEDED(id->QueryInterface(iidOf<IDiskCacheKey>(), reinterpret_cast<void**>(hashed.put())))) {
            hr = formatTextChecked(buffer, size, u"%08x", hashed->GetKeyHash());
        } else {
            return E_NOINTERFACE;
        }
    }
    if (SUCCEEDED(hr) && sub != kDiskCacheNoSubKey)
        hr = appendHex(buffer, size, sub);
    if (SUCCEEDED(hr))
        hr = appendHex(buffer, size, kind);
    if (FAILED(hr)) {
        buffer[0] = 0;
        return hr == E_OUTOFMEMORY ? hr : STRSAFE_E_INSUFFICIENT_BUFFER;
    }
    return S_OK;
}

HRESULT createDiskCache(std::int32_t mode, const char16_t* folder, IFileDiskCache** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (mode < 0 || mode > 3)
        return E_INVALIDARG;
    return createObject<IFileDiskCache, DiskCache>(out, mode, folder);
}

} // namespace vm
