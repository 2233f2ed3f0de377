// What the project contexts use of the disk cache: entries are named by a
// kind, a key object (IDiskCacheKey) and an index, and hold either a cache
// file of their own or a link to an external file (a data file of the
// project). The real cache lives with the image services; MemoryDiskCache
// is an in-memory stand-in with the same rules for tests and tools.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

// Identifies an object's entry in the disk cache; the object itself is the
// key passed to the cache.
struct IDiskCacheKey : IUnknown {
    static constexpr IID IID_ = makeGuid("05755FB1-28AD-4131-BB51-F213D0C6A8C8");

    // A 32-bit hash of the object's 16-byte id.
    virtual std::uint32_t GetKeyHash() = 0;
    virtual std::uint32_t GetKind() = 0;
    virtual std::uint32_t GetIndex() = 0;
};

struct IDiskCache : IUnknown {
    static constexpr IID IID_ = makeGuid("6A1D0E39-92C4-4B7F-8E25-3C0F4A7B91D2");

    // S_OK (or S_FALSE) when the cache holds a file for the key; the file
    // error (Win32 facility) when it does not; E_NOTIMPL when disabled.
    virtual HRESULT Contains(std::uint32_t kind, IDiskCacheKey* key, std::uint32_t index) = 0;
    // Removes the cached copy, then records that the key's data live in the
    // external file at `path`.
    virtual HRESULT AttachExternalFile(std::uint32_t flags, std::uint32_t kind, IDiskCacheKey* key,
                                       std::uint32_t index, const char16_t* path) = 0;
    // Forgets the external file of the key.
    virtual HRESULT DetachExternalFile(std::uint32_t kind, IDiskCacheKey* key, std::uint32_t index) = 0;
    // Forgets the external file and deletes the cache file.
    virtual HRESULT Remove(std::uint32_t kind, IDiskCacheKey* key, std::uint32_t index) = 0;
    // Moves the cached file to `path` (copies it when the key is linked to
    // another external file already), then attaches `path`.
    virtual HRESULT ExportTo(std::uint32_t flags, std::uint32_t kind, IDiskCacheKey* key, std::uint32_t index,
                             const char16_t* path) = 0;
};

struct IMemoryDiskCache : IDiskCache {
    static constexpr IID IID_ = makeGuid("C43E8B51-0F7A-4E62-9D18-75B2A6E0C3F9");

    // Stores `size` bytes as the cached file of the entry.
    virtual HRESULT Put(std::uint32_t kind, std::uint32_t keyHash, std::uint32_t index, const void* bytes,
                        std::uint32_t size) = 0;
    // The external file linked to the entry, or null.
    virtual const char16_t* ExternalFile(std::uint32_t kind, std::uint32_t keyHash, std::uint32_t index) = 0;
    // Whether the entry holds cached bytes of its own.
    virtual bool HoldsCopy(std::uint32_t kind, std::uint32_t keyHash, std::uint32_t index) = 0;
    // Contains, AttachExternalFile and ExportTo answer E_NOTIMPL, as a
    // disabled cache does.
    virtual void SetDisabled(bool disabled) = 0;
};

HRESULT createMemoryDiskCache(IMemoryDiskCache** out);

} // namespace vm
