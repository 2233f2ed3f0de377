// What the stored parts of a model share: the disk-cache codes of their
// entries, the result codes of the model data, the memory-footprint and
// store-binding interfaces, and the small records of the mesh layouts.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/imaging/image/raster_image.h"

#include <cstdint>
#include <type_traits>

namespace vm {

// Disk-cache codes of a part's entries and of the texture pages.
inline constexpr std::uint32_t kPartMeshEntryCode = 0x3003;
inline constexpr std::uint32_t kPartColoursEntryCode = 0x3005;
inline constexpr std::uint32_t kPartTextureMapEntryCode = 0x3006;
inline constexpr std::uint32_t kTexturePageEntryCode = 0x3015;

// A reconstruction block with another tag or an unsupported version.
inline constexpr HRESULT kReconstructionBlockUnknown = static_cast<HRESULT>(0x85000001u);
// A stored part entry exists but cannot be decoded.
inline constexpr HRESULT kPartEntryUndecodable = static_cast<HRESULT>(0x85000003u);
// A texture block with another tag or an unsupported version.
inline constexpr HRESULT kTextureBlockUnknown = static_cast<HRESULT>(0x85000004u);

// The memory footprint of a loaded object (64-bit: a part mesh can exceed
// 4 GiB).
using IByteSize = IImageByteSize;

// The footprint `object` reports, 0 when it does not answer IByteSize.
std::uint64_t queryByteSize(IUnknown* object);

// Binds an object to the disk cache its entries live in.
struct IStoreBinding : IUnknown {
    static constexpr IID IID_ = makeGuid("CC80E7FC-9542-44F2-B7E2-E7814285888A");
    // Releases the held store and keeps `store` (null allowed). S_OK.
    virtual HRESULT setStore(IFileDiskCache* store) = 0;
};

struct Float4 {
    float x, y, z, w;
};
static_assert(sizeof(Float4) == 16);

// Vertex layout: slot count, 0, interior, interior, boundary,
// interior + boundary, slot count − (interior + boundary).
struct VertexLayout {
    std::uint32_t words[7];
};
// Triangle layout: slot count, 0, interior, interior, slot count − interior.
struct TriangleLayout {
    std::uint32_t words[5];
};
static_assert(sizeof(VertexLayout) == 28 && sizeof(TriangleLayout) == 20);

inline VertexLayout makeVertexLayout(std::uint32_t slots, std::uint32_t interior, std::uint32_t boundary)
{
    return {{slots, 0, interior, interior, boundary, interior + boundary, slots - (interior + boundary)}};
}
inline TriangleLayout makeTriangleLayout(std::uint32_t slots, std::uint32_t interior)
{
    return {{slots, 0, interior, interior, slots - interior}};
}

// Writes an entry through `write` under a scratch key of `store` and
// renames it over (code, key, sub); the scratch entry is removed when
// anything fails, so the old entry stays as it was.
template <class Write>
HRESULT writeEntryReplacing(IFileDiskCache* store, std::uint32_t code, IUnknown* key, std::uint32_t sub,
                            Write&& write);
HRESULT replaceEntryFrom(IFileDiskCache* store, std::uint32_t code, IUnknown* key, std::uint32_t sub,
                         HRESULT (*write)(void* context, IStream* stream), void* context);

template <class Write>
HRESULT writeEntryReplacing(IFileDiskCache* store, std::uint32_t code, IUnknown* key, std::uint32_t sub,
                            Write&& write)
{
    return replaceEntryFrom(
        store, code, key, sub,
        [](void* context, IStream* stream) -> HRESULT { return (*static_cast<std::remove_reference_t<Write>*>(context))(stream); }, &write);
}

// Imports the file at `path` under a scratch key and renames it over (code,
// key, sub), as writeEntryReplacing does.
HRESULT importEntryReplacing(IFileDiskCache* store, std::uint32_t code, IUnknown* key, std::uint32_t sub,
                             const char16_t* path);

} // namespace vm
