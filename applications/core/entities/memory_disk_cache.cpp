/*
 * Keeps cache entries in memory, each found by kind, key hash and index. An entry can have a byte
 * copy, the path of an external file, or both, and counts as present while it has either. Put
 * supplies the copy; attaching or exporting to a file makes that file the entry's only source. The
 * key objects are asked for their hash and not kept.
 */
#include "applications/core/entities/disk_cache_interface.h"

#include "applications/core/base/string_object.h"
#include "platform/file_system.h"

#include <map>
#include <tuple>
#include <vector>

namespace vm {

namespace {

class MemoryDiskCache final : public ComObject<MemoryDiskCache, IMemoryDiskCache> {
public:
    // IDiskCache is the base of IMemoryDiskCache and is answered here; other ids go to the shared
    // helper.
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid == iidOf<IDiskCache>()) {
            if (out) {
                *out = static_cast<IDiskCache*>(static_cast<IMemoryDiskCache*>(this));
                AddRef();
            }
            return S_OK;
        }
        return queryInterfaces<IMemoryDiskCache>(this, iid, out);
    }

    HRESULT Contains(std::uint32_t kind, IDiskCacheKey* key, std::uint32_t index) override
    {
        if (disabled_)
            return E_NOTIMPL;
        if (!key)
            return E_INVALIDARG;
        const Entry* e = find(kind, key->GetKeyHash(), index);
        // An entry may exist with neither source, for instance after its only file was detached,
        // so finding it is not enough.
        return e && (e->hasCopy || e->external) ? S_OK : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }

    HRESULT AttachExternalFile(std::uint32_t, std::uint32_t kind, IDiskCacheKey* key, std::uint32_t index,
                               const char16_t* path) override
    {
        if (disabled_)
            return E_NOTIMPL;
        if (!key || !path)
            return E_INVALIDARG;
        Entry& e = entries_[{kind, key->GetKeyHash(), index}];
        // The copy is dropped because the file now stands for the content; a copy left here would
        // win in ExportTo.
        e.hasCopy = false;
        e.bytes.clear();
        return setString(e.external, path);
    }

    HRESULT DetachExternalFile(std::uint32_t kind, IDiskCacheKey* key, std::uint32_t index) override
    {
        if (!key)
            return E_INVALIDARG;
        // Leaves the entry and its copy in place. An unknown entry also answers S_OK.
        if (Entry* e = find(kind, key->GetKeyHash(), index))
            e->external.reset();
        return S_OK;
    }

    HRESULT Remove(std::uint32_t kind, IDiskCacheKey* key, std::uint32_t index) override
    {
        if (!key)
            return E_INVALIDARG;
        entries_.erase({kind, key->GetKeyHash(), index});
        return S_OK;
    }

    HRESULT ExportTo(std::uint32_t flags, std::uint32_t kind, IDiskCacheKey* key, std::uint32_t index,
                     const char16_t* path) override
    {
        if (disabled_)
            return E_NOTIMPL;
        if (!key || !path)
            return E_INVALIDARG;
        Entry* e = find(kind, key->GetKeyHash(), index);
        if (!e || (!e->hasCopy && !e->external))
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        // The copy takes precedence over the file, so bytes Put after an attach are the ones
        // exported. If the export fails, the entry is unchanged.
        if (e->hasCopy) {
            VM_RETURN_IF_FAILED(writeWholeFile(path, e->bytes.data(), e->bytes.size()));
        } else if (!stringEquals(e->external, path)) {
            VM_RETURN_IF_FAILED(copyFileOverwriting(stringText(e->external), path));
        }
        // The entry moves to the exported file. After Put and an export to a.bin, HoldsCopy is
        // false; a further export to b.bin copies a.bin and leaves the entry pointing at b.bin.
        return AttachExternalFile(flags, kind, key, index, path);
    }

    HRESULT Put(std::uint32_t kind, std::uint32_t keyHash, std::uint32_t index, const void* bytes,
                std::uint32_t size) override
    {
        if (size && !bytes)
            return E_POINTER;
        Entry& e = entries_[{kind, keyHash, index}];
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        // Size 0 with null bytes is an empty range, and the entry still counts as present through
        // hasCopy. An attached file stays attached.
        e.bytes.assign(p, p + size);
        e.hasCopy = true;
        return S_OK;
    }

    // The text belongs to the entry, so the pointer must not be used after the entry is removed or
    // its file changed.
    const char16_t* ExternalFile(std::uint32_t kind, std::uint32_t keyHash, std::uint32_t index) override
    {
        const Entry* e = find(kind, keyHash, index);
        return e && e->external ? stringText(e->external) : nullptr;
    }

    bool HoldsCopy(std::uint32_t kind, std::uint32_t keyHash, std::uint32_t index) override
    {
        const Entry* e = find(kind, keyHash, index);
        return e && e->hasCopy;
    }

    // Makes Contains, AttachExternalFile and ExportTo answer E_NOTIMPL. Entries are kept, and the
    // other methods still work on them.
    void SetDisabled(bool disabled) override { disabled_ = disabled; }

private:
    struct Entry {
        std::vector<std::uint8_t> bytes;
        bool hasCopy = false;
        StringHolder external;
    };
    using Key = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;

    Entry* find(std::uint32_t kind, std::uint32_t keyHash, std::uint32_t index)
    {
        auto it = entries_.find({kind, keyHash, index});
        return it == entries_.end() ? nullptr : &it->second;
    }

    std::map<Key, Entry> entries_;
    bool disabled_ = false;
};

} // namespace

HRESULT createMemoryDiskCache(IMemoryDiskCache** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IMemoryDiskCache, MemoryDiskCache>(out);
}

} // namespace vm
