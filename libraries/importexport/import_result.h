// The result object of a model import, shared by the importers: flat
// growable arrays that the importer fills and the program copies out
// through IReconstructionImporter. Appends fail with E_OUTOFMEMORY and
// leave the array as it was.
#pragma once

#include "libraries/importexport/exporter_objects.h"

#include <array>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace vm::importexport {

using Orvanta::ModelImport::IReconstructionImporter;

template <class T>
class ImportArray {
public:
    HRESULT append(const T& value)
    {
        try {
            if (items_.size() == items_.capacity())
                items_.reserve(items_.empty() ? 4 : items_.size() * 2);
            items_.push_back(value);
        } catch (const std::bad_alloc&) { // with length_error below: an oversized count answers the same
            return E_OUTOFMEMORY;
        } catch (const std::length_error&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    // `count` copies of `value` at the end.
    HRESULT appendRepeated(std::size_t count, const T& value)
    {
        try {
            items_.insert(items_.end(), count, value);
        } catch (const std::bad_alloc&) { // with length_error below: an oversized count answers the same
            return E_OUTOFMEMORY;
        } catch (const std::length_error&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    void clear() { items_.clear(); }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const T* data() const { return items_.data(); }
    const T& operator[](std::size_t i) const { return items_[i]; }

private:
    std::vector<T> items_;
};

using ImportVertex = std::array<double, 3>;
using ImportColour = std::array<float, 4>; // blue, green, red, alpha
using ImportNormal = std::array<float, 4>; // x, y, z, 1
using ImportTexCoord = std::array<double, 2>;
using ImportTriangle = std::array<std::int32_t, 3>;
using ImportTexTriangle = std::array<std::int32_t, 4>; // material, three coordinate indices

static_assert(sizeof(ImportVertex) == 24 && sizeof(ImportColour) == 16 && sizeof(ImportTexCoord) == 16);
static_assert(sizeof(ImportTriangle) == 12 && sizeof(ImportTexTriangle) == 16);

class ImportResult final : public LibraryObject<ImportResult, IReconstructionImporter> {
public:
    // Keeps one reference to `progress` (may be null) for its life.
    HRESULT init(IProgressReportCallback* progress);
    ~ImportResult() override;

    std::uint32_t GetTextureCount() override { return static_cast<std::uint32_t>(textureNames.size()); }
    const char16_t* GetTextureName(std::uint32_t index) override;
    HRESULT GetVertices(std::uint64_t* count, const double** out) override;
    HRESULT GetVertexColors(std::uint64_t* count, const float** out) override;
    HRESULT GetTriangles(std::uint64_t* count, const std::int32_t** out) override;
    HRESULT GetTexCoords(std::uint64_t* count, const double** out) override;
    HRESULT GetTexCoordTriangles(std::uint64_t* count, const std::int32_t** out) override;
    HRESULT GetNormals(std::uint64_t* count, const float** out) override;
    HRESULT GetNormalTriangles(std::uint64_t* count, const std::int32_t** out) override;

    // Empties every array.
    void clear();

    ImportArray<std::u16string> textureNames;
    ImportArray<ImportVertex> vertices;
    ImportArray<ImportColour> colours;
    ImportArray<ImportNormal> normals;
    ImportArray<ImportTexCoord> texCoords;
    ImportArray<ImportTriangle> triangles;
    ImportArray<ImportTexTriangle> texTriangles;
    ImportArray<ImportTriangle> normalTriangles;

private:
    IProgressReportCallback* progress_ = nullptr;
};

// A reader of one file format: fills `result` (emptied first) from the file
// at `path`.
using ImportReader = HRESULT (*)(const char16_t* path, ImportResult& result);

// The importers' factory: a result holding `progress`, filled by `read`;
// on a failure of the reader the result is released and the failure
// returned (`out` null).
HRESULT createImporter(const char16_t* path, IProgressReportCallback* progress, ImportReader read,
                       IReconstructionImporter** out);

HRESULT readObjFile(const char16_t* path, ImportResult& result);

inline HRESULT createObjImporter(const char16_t* path, IProgressReportCallback* progress, IReconstructionImporter** out)
{
    return createImporter(path, progress, readObjFile, out);
}

// Any model file assimp reads (FBX among them): its first mesh, found depth
// first, with one coordinate set, material numbers and diffuse texture
// names, and colours.
HRESULT readFbxFile(const char16_t* path, ImportResult& result);

inline HRESULT createFbxImporter(const char16_t* path, IProgressReportCallback* progress, IReconstructionImporter** out)
{
    return createImporter(path, progress, readFbxFile, out);
}

} // namespace vm::importexport
