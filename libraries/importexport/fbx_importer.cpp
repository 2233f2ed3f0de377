// The FBX importer: the layer reads the file through assimp into its own
// scene, and the first mesh of that scene fills the import result.
#include "libraries/importexport/fbx_importer.h"

#include "applications/core/base/out_of_memory.h"
#include "platform/wide_text.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace vm::importexport {

namespace {

using Orvanta::ImportExport::kFbxColourMapping;
using Orvanta::ImportExport::kFbxMaterialBeyondTextures;
using Orvanta::ImportExport::kFbxSceneFailure;
using Orvanta::ImportExport::kFbxTextureMapping;
using Orvanta::ImportExport::kFbxTextureUse;
using Orvanta::ImportExport::kFbxUnsupportedMapping;

// Compared with the raw value of the mapping in fillTexCoords, so that a by-edge layer answers
// kFbxUnsupportedMapping rather than kFbxSceneFailure.
constexpr std::int32_t kMappingByEdge = 4;
// Also a raw value: fillTexCoords treats this reference mode exactly like IndexToDirect.
constexpr std::int32_t kReferenceIndex = 1;
constexpr std::int32_t kTextureByCoordinates = 6;
constexpr std::int32_t kTextureUseStandard = 0;

// One fan triangle with where its corners come from.
struct Corners {
    // Position in polygonStarts; fillMaterials uses it to find the material of the polygon a
    // triangle was cut from.
    std::uint32_t polygon;
    // Positions in polygonVertices, not control point numbers. Two polygons that share a control
    // point still have distinct corners here, which is what coordinates mapped by polygon vertex
    // are keyed on.
    std::array<std::uint32_t, 3> polygonVertex; // running corner numbers
};

const fbx::Node* findMeshNode(const fbx::Scene& scene)
{
    // The walk keeps its own stack, so a deep scene does not use up the call stack. The const_cast
    // only serves to call rootNode() on a const scene; the nodes are read through const pointers.
    std::vector<const fbx::Node*> stack{const_cast<fbx::Scene&>(scene).rootNode()};
    while (!stack.empty()) {
        const fbx::Node* node = stack.back();
        stack.pop_back();
        if (node->mesh)
            return node;
        // Children go on in order and come off in reverse: with children A and B, B and everything
        // below it are searched before A. Changing this order changes which mesh a scene with
        // several meshes yields.
        for (const fbx::Node* child : node->children)
            if (child)
                stack.push_back(child);
    }
    return nullptr;
}

// Copies the control points as vertices and cuts each polygon into a fan around its first corner.
// One entry is added to corners for each triangle appended, so triangle t and corners[t] describe
// the same triangle; the later steps index both with the same t.
HRESULT fillTriangles(const fbx::Mesh& mesh, ImportResult& result, std::vector<Corners>& corners)
{
    const std::size_t points = mesh.controlPoints.size();
    const std::size_t total = mesh.polygonVertices.size();
    // Triangles hold signed 32-bit vertex numbers and Corners holds unsigned 32-bit corner
    // numbers, so larger counts are refused before the casts below could cut them short.
    if (points > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) ||
        total > std::numeric_limits<std::uint32_t>::max())
        return kFbxSceneFailure;
    for (const fbx::Vector4& p : mesh.controlPoints) {
        const ImportVertex v{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
        if (HRESULT hr = result.vertices.append(v); FAILED(hr))
            return hr;
    }
    for (std::size_t k = 0; k < mesh.polygonStarts.size(); ++k) {
        const std::size_t begin = mesh.polygonStarts[k];
        // A polygon ends where the next one starts, and the last one ends with the corner list.
        // With starts 0, 4 and 9 corners, the polygons are 0 to 3 and 4 to 8.
        const std::size_t end = k + 1 < mesh.polygonStarts.size() ? mesh.polygonStarts[k + 1] : total;
        if (begin > end || end > total)
            return kFbxSceneFailure;
        // All corners of the polygon are checked before any of its triangles is added, including
        // those of polygons too short to give a triangle.
        for (std::size_t c = begin; c < end; ++c)
            if (mesh.polygonVertices[c] < 0 || static_cast<std::size_t>(mesh.polygonVertices[c]) >= points)
                return kFbxSceneFailure;
        // A polygon of n corners gives n - 2 triangles. With five corners from 10 on, these are
        // (10, 11, 12), (10, 12, 13) and (10, 13, 14). With fewer than three corners the loop does
        // not run and the polygon adds nothing.
        for (std::size_t c = begin + 2; c < end; ++c) {
            const ImportTriangle t{mesh.polygonVertices[begin], mesh.polygonVertices[c - 1], mesh.polygonVertices[c]};
            if (HRESULT hr = result.triangles.append(t); FAILED(hr))
                return hr;
            corners.push_back({static_cast<std::uint32_t>(k),
                               {static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(c - 1),
                                static_cast<std::uint32_t>(c)}});
        }
    }
    return S_OK;
}

// Needs the triangles and corners of fillTriangles. Appends one coordinate triangle per mesh
// triangle, in the same order, with the material number in slot 0 and the three coordinate numbers
// in slots 1 to 3.
HRESULT fillTexCoords(const fbx::Mesh& mesh, ImportResult& result, const std::vector<Corners>& corners)
{
    const fbx::LayerElement<fbx::Vector2>& element = *mesh.textureCoordinates;
    const auto mapping = static_cast<std::int32_t>(element.mapping);
    const auto reference = static_cast<std::int32_t>(element.reference);
    const bool byPoint = element.mapping == fbx::Mapping::ByControlPoint;
    // Only coordinates per control point or per polygon corner can be followed. The other known
    // mappings are reported as unsupported, while a value outside the known set counts as a broken
    // scene.
    if (!byPoint && element.mapping != fbx::Mapping::ByPolygonVertex) {
        const bool known = element.mapping == fbx::Mapping::None || element.mapping == fbx::Mapping::ByPolygon ||
                           element.mapping == fbx::Mapping::AllSame || mapping == kMappingByEdge;
        return known ? kFbxUnsupportedMapping : kFbxSceneFailure;
    }
    const bool indexed = reference == kReferenceIndex || element.reference == fbx::Reference::IndexToDirect;
    if (!indexed && element.reference != fbx::Reference::Direct)
        return kFbxSceneFailure;
    // The whole direct array is copied, used or not, so that a position in it is also the number
    // of the coordinate in the result.
    for (const fbx::Vector2& uv : element.direct)
        if (HRESULT hr = result.texCoords.append({uv[0], uv[1]}); FAILED(hr))
            return hr;
    const std::size_t coordinates = element.direct.size();
    for (std::size_t t = 0; t < corners.size(); ++t) {
        ImportTexTriangle out{0, 0, 0, 0};
        for (int c = 0; c < 3; ++c) {
            // The key is the control point number or the running corner number, depending on the
            // mapping.
            std::size_t key = byPoint ? static_cast<std::size_t>(result.triangles[t][c]) : corners[t].polygonVertex[c];
            std::int64_t at = static_cast<std::int64_t>(key);
            // With a direct reference the key itself is the coordinate number. Otherwise it goes
            // through the index array: key 7 with index[7] = 2 selects coordinate 2.
            if (indexed) {
                if (key >= element.index.size())
                    return kFbxSceneFailure;
                at = element.index[key];
            }
            // The sign is tested first, because a negative number cast to unsigned would become a
            // huge one. This check also covers direct keys, which have not been compared with any
            // array size yet.
            if (at < 0 || static_cast<std::uint64_t>(at) >= coordinates)
                return kFbxSceneFailure;
            out[1 + c] = static_cast<std::int32_t>(at);
        }
        if (HRESULT hr = result.texTriangles.append(out); FAILED(hr))
            return hr;
    }
    return S_OK;
}

// The material numbers of the coordinate triangles; `largest` the largest
// used. Numbers must lie within the node's materials (material 0 alone
// when the node has none).
HRESULT fillMaterials(const fbx::Node& node, ImportResult& result, const std::vector<Corners>& corners,
                      std::int32_t& largest)
{
    largest = 0;
    const fbx::MaterialElement* element = node.mesh->materials.get();
    // Without a material element the triangles keep the material 0 that fillTexCoords gave them.
    if (!element)
        return S_OK;
    const std::size_t limit = node.materials.empty() ? 1 : node.materials.size();
    const auto valid = [limit](std::int32_t m) { return m >= 0 && static_cast<std::size_t>(m) < limit; };
    // The new numbers are set in a copy, so a material number that fails the check leaves the
    // coordinate triangles in the result as they were.
    std::vector<ImportTexTriangle> updated(result.texTriangles.data(),
                                           result.texTriangles.data() + result.texTriangles.size());
    if (element->mapping == fbx::Mapping::AllSame) {
        if (element->index.size() != 1 || !valid(element->index[0]))
            return kFbxSceneFailure;
        for (ImportTexTriangle& t : updated)
            t[0] = element->index[0];
        largest = element->index[0];
    } else if (element->mapping == fbx::Mapping::ByPolygon) {
        // There must be one material number per polygon, and coordinate triangles and corners must
        // match one to one, since both are indexed by t below.
        if (element->index.size() != node.mesh->polygonCount() || updated.size() != corners.size())
            return kFbxSceneFailure;
        for (std::size_t t = 0; t < updated.size(); ++t) {
            // Triangles cut from the same polygon share its material: both halves of a quad read
            // the same entry.
            const std::int32_t m = element->index[corners[t].polygon];
            if (!valid(m))
                return kFbxSceneFailure;
            updated[t][0] = m;
            largest = std::max(largest, m);
        }
    } else {
        return kFbxUnsupportedMapping;
    }
    result.texTriangles.clear();
    for (const ImportTexTriangle& t : updated)
        if (HRESULT hr = result.texTriangles.append(t); FAILED(hr))
            return hr;
    return S_OK;
}

// Takes what follows the last slash or backslash, so paths written with either separator work:
// "maps\wood.png" gives "wood.png". A name without a separator is kept whole.
std::u16string baseName(const std::string& fileName)
{
    const std::size_t slash = fileName.find_last_of("\\/");
    return utf8ToUtf16(slash == std::string::npos ? fileName : fileName.substr(slash + 1));
}

// One name per material of the node, in order. A material without a
// texture makes the model untextured: no names, and every coordinate
// triangle on material 0.
HRESULT fillTextureNames(const fbx::Node& node, ImportResult& result, std::int32_t largest)
{
    bool untextured = false;
    for (const fbx::SurfacePhong* material : node.materials) {
        if (!material)
            return kFbxSceneFailure;
        const fbx::FileTexture* texture = material->diffuseTexture;
        if (!texture) {
            untextured = true;
            // Materials after this one are not looked at, so neither their mapping nor their use
            // can fail the import any more.
            break;
        }
        if (texture->mappingType != kTextureByCoordinates)
            return kFbxTextureMapping;
        if (texture->textureUse != kTextureUseStandard)
            return kFbxTextureUse;
        if (HRESULT hr = result.textureNames.append(baseName(texture->fileName)); FAILED(hr))
            return hr;
    }
    if (untextured) {
        // Names gathered before the untextured material was met are dropped as well. With three
        // materials of which only the second lacks a texture, the first name is removed here and
        // the third was never added.
        result.textureNames.clear();
        std::vector<ImportTexTriangle> updated(result.texTriangles.data(),
                                               result.texTriangles.data() + result.texTriangles.size());
        result.texTriangles.clear();
        for (ImportTexTriangle t : updated) {
            t[0] = 0;
            if (HRESULT hr = result.texTriangles.append(t); FAILED(hr))
                return hr;
        }
        return S_OK;
    }
    if (!result.textureNames.empty() && result.textureNames.size() < static_cast<std::size_t>(largest) + 1)
        return kFbxMaterialBeyondTextures;
    return S_OK;
}

// Takes one colour per control point, so that colours and vertices share their numbering; any
// other mapping or count is refused.
HRESULT fillColours(const fbx::Mesh& mesh, ImportResult& result)
{
    const fbx::LayerElement<fbx::Colour>& element = *mesh.colours;
    if (element.mapping != fbx::Mapping::ByControlPoint)
        return kFbxColourMapping;
    if (element.direct.size() != mesh.controlPoints.size())
        return kFbxSceneFailure;
    for (const fbx::Colour& c : element.direct) {
        // The first three components are stored in reverse order, and the fourth is set to 1
        // whatever the scene holds.
        const ImportColour out{static_cast<float>(c[2]), static_cast<float>(c[1]), static_cast<float>(c[0]), 1.0f};
        if (HRESULT hr = result.colours.append(out); FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT fillResult(const fbx::Scene& scene, ImportResult& result);

} // namespace

HRESULT importFbxScene(const fbx::Scene& scene, ImportResult& result)
{
    try {
        return fillResult(scene, result);
    } catch (const std::bad_alloc&) { // with length_error below: an oversized count answers the same
        return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
        return E_OUTOFMEMORY;
    }
}

namespace {

// The order of the steps matters: coordinates need the triangles and corners, materials are
// written into the coordinate triangles, and the texture names need the largest material number
// and may reset those materials. The first failure skips the remaining steps and leaves what was
// already filled in the result.
HRESULT fillResult(const fbx::Scene& scene, ImportResult& result)
{
    result.clear();
    const fbx::Node* node = findMeshNode(scene);
    // A scene without a mesh is no error: the result stays empty.
    if (!node)
        return S_OK;
    const fbx::Mesh& mesh = *node->mesh;
    std::vector<Corners> corners;
    HRESULT hr = fillTriangles(mesh, result, corners);
    std::int32_t largest = 0;
    if (SUCCEEDED(hr) && mesh.textureCoordinates) {
        hr = fillTexCoords(mesh, result, corners);
        if (SUCCEEDED(hr))
            hr = fillMaterials(*node, result, corners, largest);
    }
    if (SUCCEEDED(hr))
        hr = fillTextureNames(*node, result, largest);
    if (SUCCEEDED(hr) && mesh.colours)
        hr = fillColours(mesh, result);
    return hr;
}

} // namespace

HRESULT importFailure(fbx::ImportStatus) { return E_FAIL; }

HRESULT readFbxFile(const char16_t* path, ImportResult& result)
{
    // Cleared before anything can fail, so a file that cannot be opened or read does not leave the
    // data of an earlier import behind.
    result.clear();
    // The manager, its settings and the scene live for this call only.
    std::unique_ptr<fbx::Manager> manager;
    fbx::Scene* scene = nullptr;
    if (FAILED(answerOnOutOfMemory(E_FAIL, [&] {
            manager = std::make_unique<fbx::Manager>();
            auto settings = std::make_unique<fbx::IOSettings>();
            settings->name = "IOSRoot";
            manager->setIOSettings(std::move(settings));
            scene = manager->createScene("My Scene");
            return S_OK;
        })))
        return E_FAIL;
    if (!scene)
        return E_FAIL;
    // Declared after the manager it refers to, so it is destroyed before it.
    fbx::Importer importer(*manager);
    if (FAILED(importer.initialize(path, -1, manager->ioSettings())))
        return E_FAIL;
    // Asked only after initialize has opened the file; the flags must be set before importScene.
    if (importer.isFbx()) {
        for (const char* key : {"Material", "Texture", "Link", "Shape", "Gobo", "Animation", "Global_Settings"})
            manager->ioSettings()->flags[std::string("Import|AdvOptGrp|FileFormat|Fbx|") + key] = true;
    }
    if (!importer.importScene(*scene))
        return importFailure(importer.status());
    return importFbxScene(*scene, result);
}

} // namespace vm::importexport
