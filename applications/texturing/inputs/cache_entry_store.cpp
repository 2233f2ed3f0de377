/*
 * Moves whole blocks in and out of a disk cache that gets each entry's name back from the store
 * that calls it. The entry methods set entryNumber_ and call the disk cache under one lock, since
 * FormatText builds the name from that member; the stream transfer then runs unlocked. The free
 * functions open a store, give the block size of an image kind and choose the block cache factory
 * with the matching unit size.
 */
#include "applications/texturing/inputs/cache_entry_store.h"

#include "platform/wide_format.h"

namespace vm {

namespace {

constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002u);

// S_FALSE is a success code, so FAILED() does not catch a missing entry; callers must compare with
// S_OK to know that it is there.
HRESULT notFoundAsFalse(HRESULT hr) { return hr == kFileNotFound ? S_FALSE : hr; }

} // namespace

CacheEntryStore::~CacheEntryStore() { deleteOwnedCriticalSection(lock_); }

HRESULT CacheEntryStore::init(IFileDiskCache* diskCache, const char16_t* baseName)
{
    diskCache_.retain(diskCache);
    if (lock_.isInitialised())
        return E_UNEXPECTED;
    if (FAILED(formatString(baseName_, u"%s", baseName ? baseName : u"")))
        return E_OUTOFMEMORY;
    if (FAILED(initOwnedCriticalSection(lock_)))
        return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT CacheEntryStore::FormatText(char16_t* buffer, std::uint64_t size)
{
    if (!buffer || size == 0)
        return E_INVALIDARG;
    // Takes no lock itself: entryNumber_ is stable here because the entry methods hold lock_
    // around their disk cache calls. Base name "tiles" with number 12 gives "tiles_12".
    const char16_t* name = stringText(baseName_);
    return formatTextChecked(buffer, static_cast<std::size_t>(size), u"%s_%d", name ? name : u"", entryNumber_);
}

HRESULT CacheEntryStore::hasCacheEntry(std::int32_t number, std::uint32_t key)
{
    if (!diskCache_ || !lock_.isInitialised())
        return E_UNEXPECTED;
    LockGuard guard(lock_);
    entryNumber_ = number;
    return notFoundAsFalse(diskCache_->exists(kTexturingCacheEntryKind, static_cast<IGuidValue*>(this), key));
}

HRESULT CacheEntryStore::writeCacheEntry(std::int32_t number, std::uint32_t key, std::uint32_t /*reserved*/,
                                         std::uint32_t size, const void* data)
{
    if (!diskCache_ || !lock_.isInitialised())
        return E_UNEXPECTED;
    // A null pointer is accepted only together with a size of 0.
    if (!data && size)
        return E_POINTER;
    Holder<IStream> stream;
    {
        LockGuard guard(lock_);
        entryNumber_ = number;
        const HRESULT hr = diskCache_->createEntryStream(kTexturingCacheEntryKind, static_cast<IGuidValue*>(this), key,
                                                         stream.put());
        if (FAILED(hr)) {
            (void)diskCache_->removeEntry(kTexturingCacheEntryKind, static_cast<IGuidValue*>(this), key);
            return hr;
        }
    }
    std::uint32_t written = 0;
    HRESULT hr = stream ? stream->Write(data, size, &written) : E_FAIL;
    if (SUCCEEDED(hr) && written != size)
        hr = E_FAIL;
    // The stream is released before the removal below, so that this method no longer holds the
    // entry open when it is deleted.
    stream.reset();
    if (FAILED(hr)) {
        // A partial entry would be reported as present by hasCacheEntry.
        LockGuard guard(lock_);
        // The number must be set again: the lock was free during the write, and another thread may
        // have left its own number here, which would make the removal hit that thread's entry.
        entryNumber_ = number;
        (void)diskCache_->removeEntry(kTexturingCacheEntryKind, static_cast<IGuidValue*>(this), key);
        return hr;
    }
    return S_OK;
}

HRESULT CacheEntryStore::readCacheEntry(std::int32_t number, std::uint32_t key, std::uint32_t /*reserved*/,
                                        std::uint32_t size, void* buffer)
{
    if (!diskCache_ || !lock_.isInitialised())
        return E_UNEXPECTED;
    if (!buffer && size)
        return E_POINTER;
    Holder<IStream> stream;
    {
        LockGuard guard(lock_);
        entryNumber_ = number;
        const HRESULT hr = diskCache_->openEntryStream(kTexturingCacheEntryKind, static_cast<IGuidValue*>(this), key,
                                                       stream.put());
        // S_FALSE must leave here too, as FAILED() lets it pass; notFoundAsFalse returns it
        // unchanged and turns only the file-not-found failure into it.
        if (FAILED(hr) || hr == S_FALSE)
            return notFoundAsFalse(hr);
    }
    if (!stream)
        return E_FAIL;
    std::uint32_t read = 0;
    const HRESULT hr = stream->Read(buffer, size, &read);
    if (FAILED(hr))
        return hr;
    // An entry shorter than the block is a failure, not a miss, and the buffer may then be partly
    // filled.
    return read == size ? S_OK : E_FAIL;
}

HRESULT openCacheEntryStore(IFileDiskCache* diskCache, const char16_t* name, ICacheEntryStore** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!diskCache || !name)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED((createObject<ICacheEntryStore, CacheEntryStore>(out, diskCache, name)));
    return *out ? S_OK : E_FAIL;
}

std::uint64_t texturingCacheUnitBytes(std::int32_t kind)
{
    // Keep these groups in step with the switch in createTexturingBlockCache. Kind 2, for example,
    // gives 16 << 20 = 16777216 bytes, which is 16 bytes for each of 1024 x 1024 pixels.
    switch (kind) {
    case 0:
    case 1:
    case 4:
        return 4ull << 20;
    case 2:
        return 16ull << 20;
    case 3:
        return 1ull << 20;
    case 5:
        return 8ull << 20;
    default:
        return 0;
    }
}

HRESULT createTexturingBlockCache(const BlockCacheDescriptor& descriptor, IBlockCache** out)
{
    // Checked before `out` is touched, so a bad kind leaves the caller's pointer as it was.
    if (descriptor.kind < 0 || descriptor.kind > 5)
        return E_INVALIDARG;
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const auto kind = static_cast<std::uint32_t>(descriptor.kind);
    // Zero or negative worker counts become 1, which also keeps the cast from turning -1 into a
    // huge count.
    const auto workers = static_cast<std::uint32_t>(descriptor.workers > 0 ? descriptor.workers : 1);
    Holder<ITileImageSource> source(descriptor.source);
    Holder<ICacheEntryStore> store(descriptor.entryStore);
    HRESULT hr = E_INVALIDARG;
    switch (descriptor.kind) {
    case 0:
    case 1:
    case 4:
        hr = createBlockCacheUnits4M(out, kind, source.get(), store.get(), descriptor.budget, workers);
        break;
    case 2:
        hr = createBlockCacheUnits16M(out, kind, source.get(), store.get(), descriptor.budget, workers);
        break;
    case 3:
        hr = createBlockCacheUnits1M(out, kind, source.get(), store.get(), descriptor.budget, workers);
        break;
    // Only kind 5 gets here, because the range check above has rejected everything else.
    default:
        hr = createBlockCacheUnits8M(out, kind, source.get(), store.get(), descriptor.budget, workers);
        break;
    }
    if (FAILED(hr))
        return hr;
    return *out ? S_OK : E_FAIL;
}

} // namespace vm
