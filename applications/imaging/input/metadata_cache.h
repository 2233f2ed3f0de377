// The per-folder metadata cache: one "ovmeta.db" beside the images maps
// each file name to an opaque blob, so that a warm open of an image input
// needs no access to the image file.
#pragma once

#include "applications/core/base/object_model.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

struct IMetadataBlob : IUnknown {
    static constexpr IID IID_ = makeGuid("D3202527-0161-4759-80F2-6B8C1DA5CAFE");
    // E_POINTER for a null pointer.
    virtual HRESULT getData(std::uint64_t* size, const std::uint8_t** data) = 0;
    // u64 size, then the bytes; a stream that takes fewer bytes gives E_FAIL.
    virtual HRESULT write(IStream* stream) = 0;
};

HRESULT createBlobFromBytes(IMetadataBlob** out, const void* data, std::uint64_t size);
// u64 size then the bytes; a size beyond what the stream holds gives
// E_INVALIDARG before anything is allocated.
HRESULT readBlob(IMetadataBlob** out, IStream* stream);

struct IFolderMetadata : IUnknown {
    static constexpr IID IID_ = makeGuid("BA4126E8-8094-41E2-893A-F09D2704DC48");
    virtual bool isDirty() = 0;
    // Replaces a blob of the same name; marks the folder dirty.
    virtual HRESULT store(const char16_t* name, IMetadataBlob* blob) = 0;
    // E_POINTER for a null out, E_FAIL when the name has no entry.
    virtual HRESULT get(const char16_t* name, IMetadataBlob** out) = 0;
    // The "TBFM" file: header with the entry count, then name and blob of
    // every entry. Clears the dirty flag once everything was written.
    virtual HRESULT write(IStream* stream) = 0;
};

// Takes over the caller's reference to `stream` and releases it in every
// case. E_FAIL for a short header, another tag or version, or a damaged
// entry; E_INVALIDARG for a null stream.
HRESULT readFolderMetadata(IFolderMetadata** out, IStream* stream);

// Name of the cache file in every image folder.
inline constexpr char16_t kMetadataCacheFileName[] = u"ovmeta.db";

struct IMetadataCache : IUnknown {
    static constexpr IID IID_ = makeGuid("3D237736-57C4-4BF2-9DBA-A4DC4348FE78");
    // The blob stored for the image path, with a reference. E_FAIL when
    // the folder file cannot be loaded or the name has no entry; a folder
    // that failed to load is tried again on the next call.
    virtual HRESULT getEntry(const char16_t* path, IMetadataBlob** out) = 0;
    // Keeps the blob for the path. A folder not yet in memory is loaded
    // from its file first, so that the next flush keeps the other entries.
    virtual HRESULT storeEntry(const char16_t* path, IMetadataBlob* blob) = 0;
    // Writes every dirty folder through a temporary file moved over
    // "ovmeta.db". A folder that could not be written stays dirty and is
    // written by a later flush. The result of the last folder written.
    virtual HRESULT flushMetadataCache() = 0;
    // Drops all folders without writing.
    virtual HRESULT clearMetadataCache() = 0;
    // Set by every store, cleared by flush (also when a folder failed, so
    // that a read-only folder does not queue flush after flush) and clear.
    virtual bool isDirty() = 0;
};

HRESULT createMetadataCache(IMetadataCache** out);

} // namespace vm
