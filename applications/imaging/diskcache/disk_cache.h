// DiskCache: large intermediate results kept as numbered files of one cache
// folder, found again by a key text built from a kind, an id object and a
// sub-key. The folder's "index.ovdb" remembers which key owns which file; a
// background flush thread rewrites it a while after changes (at once on
// clear and close), always under a temporary name renamed over the old one.
//
// Every map and counter is guarded by the cache's one lock; the flush thread
// takes the same lock while it writes. `close` waits for the flush and must
// therefore never be called while the caller holds that lock (no callback
// of the cache runs under it, so this only concerns code inside the cache).
#pragma once

#include "applications/core/entities/disk_cache_interface.h"
#include "applications/core/text/guid_value.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

// Objects that name themselves for caches answer the system's one key-text
// interface, through which GUID objects print themselves as well.
using ICacheKeySource = IGuidValue;

// Where the cache folder lives.
enum DiskCacheMode : std::int32_t {
    kDiskCacheDisabled = 0, // folder as for 1; entry operations answer E_NOTIMPL
    kDiskCacheUserTemp = 1, // the user's temporary folder + "Veldmark/"
    kDiskCacheProgramTemp = 2, // the program's folder + "temp/"
    kDiskCacheGivenFolder = 3, // the caller's folder (without one: as 1)
};

inline constexpr std::uint32_t kDiskCacheNoSubKey = 0xFFFFFFFFu;
// exportEntry found nothing to hand over: not an error.
inline constexpr HRESULT kDiskCacheNothingDone = 2;
// A file the cache was asked to copy or move is not a plain file.
inline constexpr HRESULT kDiskCacheNotAPlainFile = static_cast<HRESULT>(0x89000000u);

// The key text of an entry: the id object's cache key (or "0" without one),
// "_" + the sub-key in lower-case hexadecimal unless it is
// kDiskCacheNoSubKey, then "_" + the kind in lower-case hexadecimal. Id
// objects name themselves through ICacheKeySource (IGuidValue); an object
// that only answers IDiskCacheKey is named by its 32-bit key hash ("%08x").
// STRSAFE_E_INSUFFICIENT_BUFFER when the key does not fit `size` units with
// its terminator; E_NOINTERFACE for an id object that cannot name itself.
HRESULT buildCacheKey(std::uint32_t kind, IUnknown* id, std::uint32_t sub, char16_t* buffer, std::uint32_t size);

// The cache's full surface. Entry operations (exists, putFile,
// createEntryStream, openEntryStream, setLink, removeLink, removeEntry,
// exportEntry, renameEntry) answer E_NOTIMPL in mode 0. The IDiskCache
// operations map onto them: Contains = exists, AttachExternalFile = setLink
// (flags are the link group), DetachExternalFile = removeLink, Remove =
// removeEntry, ExportTo = exportEntry with "nothing there" reported as
// 0x80070002.
struct IFileDiskCache : IDiskCache {
    static constexpr IID IID_ = makeGuid("13B91717-6AEF-491B-8050-0E9B2672380B");

    // S_OK for an existing plain file, S_FALSE for something else of that
    // name, otherwise the file-system error (0x80070002 for no entry).
    virtual HRESULT exists(std::uint32_t kind, IUnknown* id, std::uint32_t sub) = 0;
    // Copies `source` over the key's file, creating the entry.
    virtual HRESULT putFile(std::uint32_t kind, IUnknown* id, std::uint32_t sub, const char16_t* source) = 0;
    // Creates (truncating) the key's file for reading and writing.
    virtual HRESULT createEntryStream(std::uint32_t kind, IUnknown* id, std::uint32_t sub, IStream** out) = 0;
    // The file the key resolves to: its link, an imported entry, its own
    // entry, or (with `create`) a new entry. 0x80070002 when none;
    // STRSAFE_E_INSUFFICIENT_BUFFER when the name does not fit;
    // ERROR_DISK_FULL when the index has used up its file numbers (clear
    // starts them again).
    virtual HRESULT getFileName(std::uint32_t kind, IUnknown* id, std::uint32_t sub, bool create,
                                std::uint32_t bufferChars, char16_t* buffer) = 0;
    // Opens the key's existing file for reading and writing.
    virtual HRESULT openEntryStream(std::uint32_t kind, IUnknown* id, std::uint32_t sub, IStream** out) = 0;
    // Removes the key's entry and makes it resolve to `path`.
    virtual HRESULT setLink(std::int32_t group, std::uint32_t kind, IUnknown* id, std::uint32_t sub,
                            const char16_t* path) = 0;
    virtual HRESULT removeLinkGroup(std::int32_t group) = 0;
    // Forgets the key's link; no file is touched.
    virtual HRESULT removeLink(std::uint32_t kind, IUnknown* id, std::uint32_t sub) = 0;
    // Forgets the link and deletes the file the key then resolves to.
    virtual HRESULT removeEntry(std::uint32_t kind, IUnknown* id, std::uint32_t sub) = 0;
    // Hands the entry over to `target` (moved when it is the cache's own
    // file, copied otherwise) and links the key to it.
    virtual HRESULT exportEntry(std::int32_t group, std::uint32_t kind, IUnknown* id, std::uint32_t sub,
                                const char16_t* target) = 0;
    // Gives the old key's file to the new key. E_FAIL for a linked old key
    // or an existing new key without `overwrite`; kDiskCacheNothingDone
    // when the old key has no entry.
    virtual HRESULT renameEntry(std::uint32_t kind, IUnknown* id, std::uint32_t sub, std::uint32_t newKind,
                                IUnknown* newId, std::uint32_t newSub, bool overwrite) = 0;
    // Deletes every entry file and starts a new, empty index (written at
    // once). E_UNEXPECTED, changing nothing, while any entry key is linked.
    virtual HRESULT clear() = 0;
    virtual HRESULT suspendFlush() = 0;
    // E_FAIL when not suspended.
    virtual HRESULT resumeFlush() = 0;
    // Makes the entries of another cache folder's index resolvable, in place.
    virtual HRESULT importIndex(const char16_t* folder) = 0;
    // Ends suspension once and writes the index, returning after the write.
    virtual HRESULT close() = 0;

    // The cache folder (ending in '/') and the mode in use.
    virtual const char16_t* getFolder() = 0;
    virtual std::int32_t getMode() = 0;
    // The result of the last index write (S_OK before the first one).
    virtual HRESULT getLastFlushResult() = 0;
};

// Creates the cache in the folder of `mode` (for mode 3, `folder`, created
// when missing; a null or empty `folder` means mode 1) and reads its index;
// an unreadable or foreign index starts a new one. The cache holds its
// folder's ".lock" until it is destroyed; while another cache holds it, the
// first free "<folder>-N/" (N = 2, 3, ...) serves instead (getFolder names
// it), and ERROR_SHARING_VIOLATION comes back when 64 folders are taken. E_INVALIDARG for a mode
// outside 0..3; ERROR_FILENAME_EXCED_RANGE for a folder too deep for its
// entry file names to fit 260 characters; the folder's error when it cannot
// be created; E_OUTOFMEMORY when the index could not be held (the index
// file is left as it was).
HRESULT createDiskCache(std::int32_t mode, const char16_t* folder, IFileDiskCache** out);

} // namespace vm
