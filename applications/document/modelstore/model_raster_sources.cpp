/*
 * Adapts stored model objects to the interfaces that the raster passes and the mesh holder read
 * through. Each adapter retains its object and forwards every call to it, keeping no copy of
 * counts or arrays. The create functions refuse null objects, so their adapters call through
 * without testing, while PartTextureMapSource accepts a null map and tests it in each method.
 * Arrays are handed over by reinterpreting pointers, which ties the record layouts on both sides
 * together.
 */
#include "applications/document/modelstore/model_raster_sources.h"

#include <cstdint>

namespace vm {

namespace {

class TexturePageSource final : public ComObject<TexturePageSource, IPartElementSource> {
public:
    HRESULT init(ITexturePageTable* table)
    {
        table_.retain(table);
        return S_OK;
    }
    std::uint32_t GetPartCount() override { return table_->getPageCount(); }
    std::uint32_t GetElementCount() override { return table_->getLayerCount(); }
    HRESULT LoadElement(std::uint32_t element, std::uint32_t part, IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        Holder<IRasterImage> page;
        // The layer goes first and the page second, the reverse of how a part and its element are
        // usually named. Since *out was cleared above, a failed load leaves the caller with null.
        VM_RETURN_IF_FAILED(table_->loadPage(element, part, page.put()));
        *out = page.detach();
        return S_OK;
    }

private:
    Holder<ITexturePageTable> table_;
};

class PartMeshArraySource final : public ComObject<PartMeshArraySource, IMeshArraySource> {
public:
    HRESULT init(IPartMesh* mesh)
    {
        mesh_.retain(mesh);
        return S_OK;
    }
    HRESULT GetVertexArray(const Vector4f** vertices, std::uint32_t counts[4]) override
    {
        if (!vertices || !counts)
            return E_POINTER;
        Float4* positions = nullptr;
        VertexLayout layout{};
        VM_RETURN_IF_FAILED(mesh_->getVertexArrays(&positions, nullptr, &layout));
        // Both records are four floats; the mesh's blocks are allocated with
        // the alignment the vector needs.
        static_assert(sizeof(Float4) == sizeof(Vector4f));
        // The cast below is valid only for an address aligned for Vector4f. If that alignment is
        // 16, an address ending in hexadecimal 8 is refused.
        if (reinterpret_cast<std::uintptr_t>(positions) % alignof(Vector4f) != 0)
            return E_UNEXPECTED;
        *vertices = reinterpret_cast<const Vector4f*>(positions);
        // Words 1, 3 and 5 are skipped because they hold a zero, a repeat and a sum. A layout of 8
        // slots with 5 interior and 2 boundary vertices gives the counts 8, 5, 2, 1.
        counts[0] = layout.words[0];
        counts[1] = layout.words[2];
        counts[2] = layout.words[4];
        counts[3] = layout.words[6];
        return S_OK;
    }
    HRESULT GetTriangleArray(const MeshTriangle** triangles, std::uint32_t counts[3]) override
    {
        if (!triangles || !counts)
            return E_POINTER;
        MeshTriangle* array = nullptr;
        TriangleLayout layout{};
        VM_RETURN_IF_FAILED(mesh_->getTriangleArray(&array, &layout));
        *triangles = array;
        // With 12 slots and 9 interior triangles the counts are 12, 9, 3; the last is the number
        // of slots after the interior ones.
        counts[0] = layout.words[0];
        counts[1] = layout.words[2];
        counts[2] = layout.words[4];
        return S_OK;
    }

private:
    Holder<IPartMesh> mesh_;
};

} // namespace

HRESULT createTexturePageSource(IPartElementSource** out, ITexturePageTable* table)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Tested here because TexturePageSource uses its table without a check.
    if (!table)
        return E_POINTER;
    return createObject<IPartElementSource, TexturePageSource>(out, table);
}

std::uint32_t PartTextureMapSource::getFirstPage()
{
    return map_ ? map_->getFirstPage() : 0;
}

std::uint32_t PartTextureMapSource::getTexturePageCount()
{
    return map_ ? map_->getTexturePageCount() : 0;
}

// The count is in coordinate pairs, not floats: a count of 3 means that 6 floats can be read from
// uvs.
HRESULT PartTextureMapSource::getUvs(const float** uvs, std::uint64_t* count)
{
    if (!uvs || !count)
        return E_POINTER;
    if (!map_)
        return E_UNEXPECTED;
    std::uint32_t n = 0;
    TextureUv* data = nullptr;
    VM_RETURN_IF_FAILED(map_->getUvs(&n, &data));
    // A coordinate pair is two consecutive floats.
    static_assert(sizeof(TextureUv) == 2 * sizeof(float));
    *uvs = reinterpret_cast<const float*>(data);
    *count = n;
    return S_OK;
}

HRESULT PartTextureMapSource::getTriangleRecords(const TexturePageRecord** records, std::uint64_t* count)
{
    if (!records || !count)
        return E_POINTER;
    if (!map_)
        return E_UNEXPECTED;
    std::uint32_t n = 0;
    TextureTriangle* data = nullptr;
    VM_RETURN_IF_FAILED(map_->getTriangleRecords(&n, &data));
    // Only equal size is checked at compile time. The cast also relies on both records having the
    // same fields in the same order, so a change to one must be made in the other.
    static_assert(sizeof(TextureTriangle) == sizeof(TexturePageRecord));
    *records = reinterpret_cast<const TexturePageRecord*>(data);
    *count = n;
    return S_OK;
}

HRESULT createPartMeshArraySource(IMeshArraySource** out, IPartMesh* mesh)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!mesh)
        return E_POINTER;
    return createObject<IMeshArraySource, PartMeshArraySource>(out, mesh);
}

// Takes the holder's fields as they are at the call. A record made before the holder is
// initialised, or kept after it changes, does not follow it.
MeshRecord meshRecordOf(const SharedResourceHolder& holder)
{
    MeshRecord record;
    record.vertices = holder.vertices;
    record.vertexCount = holder.vertexCount;
    record.triangles = holder.triangles;
    record.triangleCount = holder.triangleCount;
    return record;
}

} // namespace vm
