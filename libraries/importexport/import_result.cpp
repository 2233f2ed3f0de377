/*
 * Lends the arrays of an import result to the caller and builds such results for the format
 * readers. createImporter makes the object, lets the reader fill its public arrays and hands it
 * out only on success. The getters then pass out pointers into those arrays through exposeArray,
 * without copying.
 */
#include "libraries/importexport/import_result.h"

namespace vm::importexport {

namespace {

// The count is in elements, not scalars: two triangles give 2, with six integers behind the
// pointer. The pointer is borrowed and ends with the result or the next change to the array.
template <class T, class E>
HRESULT exposeArray(const ImportArray<T>& array, std::uint64_t* count, const E** out)
{
    if (count)
        *count = array.size();
    // An empty array gives null, whatever its data() would return.
    if (out)
        *out = array.empty() ? nullptr : reinterpret_cast<const E*>(array.data());
    return S_OK;
}

} // namespace

HRESULT ImportResult::init(IProgressReportCallback* progress)
{
    progress_ = progress;
    // Paired with the Release in the destructor.
    if (progress_)
        progress_->AddRef();
    return S_OK;
}

ImportResult::~ImportResult()
{
    if (progress_)
        progress_->Release();
}

const char16_t* ImportResult::GetTextureName(std::uint32_t index)
{
    return index < textureNames.size() ? textureNames[index].c_str() : nullptr;
}

HRESULT ImportResult::GetVertices(std::uint64_t* count, const double** out)
{
    return exposeArray(vertices, count, out);
}
HRESULT ImportResult::GetVertexColors(std::uint64_t* count, const float** out)
{
    return exposeArray(colours, count, out);
}
HRESULT ImportResult::GetTriangles(std::uint64_t* count, const std::int32_t** out)
{
    return exposeArray(triangles, count, out);
}
HRESULT ImportResult::GetTexCoords(std::uint64_t* count, const double** out)
{
    return exposeArray(texCoords, count, out);
}
HRESULT ImportResult::GetTexCoordTriangles(std::uint64_t* count, const std::int32_t** out)
{
    return exposeArray(texTriangles, count, out);
}
HRESULT ImportResult::GetNormals(std::uint64_t* count, const float** out) { return exposeArray(normals, count, out); }
HRESULT ImportResult::GetNormalTriangles(std::uint64_t* count, const std::int32_t** out)
{
    return exposeArray(normalTriangles, count, out);
}

void ImportResult::clear()
{
    textureNames.clear();
    vertices.clear();
    colours.clear();
    normals.clear();
    texCoords.clear();
    triangles.clear();
    texTriangles.clear();
    normalTriangles.clear();
}

HRESULT createImporter(const char16_t* path, IProgressReportCallback* progress, ImportReader read,
                       IReconstructionImporter** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ImportResult* result = nullptr;
    HRESULT hr = createObject<ImportResult, ImportResult>(&result, progress);
    if (FAILED(hr))
        return hr;
    // A null path never reaches the reader; it fails here and takes the same release path as a
    // reader's error.
    hr = path ? read(path, *result) : E_POINTER;
    if (FAILED(hr)) {
        result->Release();
        return hr;
    }
    *out = result;
    return S_OK;
}

} // namespace vm::importexport
