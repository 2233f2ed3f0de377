// The disk side of the texturing block caches. A CacheEntryStore turns an
// entry number and a key into a named entry of the application's disk
// cache (kind 0x4000, named "<base>_<number>" through the store's own
// key-text interface) and moves whole blocks in and out of it;
// createTexturingBlockCache makes the block cache that matches an image
// kind, with the store as its companion.
//
// Threads: the store's lock covers setting the entry number and the disk
// cache's call that reads it back through the key text, so concurrent
// cache workers never see another call's number; the transfer on the
// returned stream runs outside the lock, each caller on its own stream.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/owned_critical_section.h"
#include "applications/core/base/string_object.h"
#include "applications/core/text/guid_value.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/texturing/tilecache/block_cache.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kTexturingCacheEntryKind = 0x4000;

struct ICacheEntryStore : IUnknown {
    static constexpr IID IID_ = makeGuid("E14872EB-42E9-47AD-8C7D-CBE2579DB914");
    // S_OK when the entry exists, 1 when its file is not found, else the
    // disk cache's failure.
    virtual HRESULT hasCacheEntry(std::int32_t number, std::uint32_t key) = 0;
    // S_OK after writing `size` bytes; E_FAIL for a short write. On any
    // failure the entry is removed, so that no partial entry is reported.
    virtual HRESULT writeCacheEntry(std::int32_t number, std::uint32_t key, std::uint32_t reserved, std::uint32_t size,
                                    const void* data) = 0;
    // S_OK after reading `size` bytes; 1 when the entry's file is not
    // found (nothing transferred); E_FAIL for a short read.
    virtual HRESULT readCacheEntry(std::int32_t number, std::uint32_t key, std::uint32_t reserved, std::uint32_t size,
                                   void* buffer) = 0;
};

class CacheEntryStore final : public ComObject<CacheEntryStore, ICacheEntryStore, IGuidValue> {
public:
    ~CacheEntryStore();

    HRESULT hasCacheEntry(std::int32_t number, std::uint32_t key) override;
    HRESULT writeCacheEntry(std::int32_t number, std::uint32_t key, std::uint32_t reserved, std::uint32_t size,
                            const void* data) override;
    HRESULT readCacheEntry(std::int32_t number, std::uint32_t key, std::uint32_t reserved, std::uint32_t size,
                           void* buffer) override;
    // "%s_%d" of the base name and the current entry number.
    HRESULT FormatText(char16_t* buffer, std::uint64_t size) override;

    // E_UNEXPECTED when the lock is already initialised; E_OUTOFMEMORY.
    HRESULT init(IFileDiskCache* diskCache, const char16_t* baseName);

private:
    Holder<IFileDiskCache> diskCache_;
    OwnedCriticalSection lock_;
    StringHolder baseName_;
    std::int32_t entryNumber_ = 0;
};

// E_POINTER for a null out, E_INVALIDARG for a null disk cache or name.
HRESULT openCacheEntryStore(IFileDiskCache* diskCache, const char16_t* name, ICacheEntryStore** out);

struct BlockCacheDescriptor {
    ITileImageSource* source;
    ICacheEntryStore* entryStore;
    std::uint64_t budget; // bytes
    std::int32_t kind; // 0 to 5
    std::int32_t workers;
};

// Bytes of one cache block (1024 x 1024 pixels) of an image kind: kinds 0,
// 1 and 4 4 MiB, 2 16 MiB, 3 1 MiB, 5 8 MiB; 0 for other kinds.
std::uint64_t texturingCacheUnitBytes(std::int32_t kind);

// The cache of the descriptor's kind over its source, the store its
// companion. E_INVALIDARG for a kind outside 0..5 (nothing created) and,
// from the cache factory, for a budget below one unit; E_POINTER for a null
// out; E_FAIL when the factory succeeded without an object.
HRESULT createTexturingBlockCache(const BlockCacheDescriptor& descriptor, IBlockCache** out);

} // namespace vm
