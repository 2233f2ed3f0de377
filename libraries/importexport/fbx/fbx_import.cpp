// The layer's importer: assimp reads the file (format detected by assimp,
// polygons kept whole), and its scene is turned into the layer's objects.
#include "applications/core/base/out_of_memory.h"
#include "libraries/importexport/fbx/fbx_records.h"
#include "libraries/importexport/fbx/fbx_scene.h"
#include "platform/wide_text.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace vm::fbx {

namespace {

constexpr std::size_t kMaxIndex = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

std::string text(const aiString& s) { return std::string(s.C_Str(), s.length); }

// The layer material for assimp's material `index`, made once per import.
SurfacePhong* layerMaterial(Scene& scene, const aiScene& source, unsigned index, std::vector<SurfacePhong*>& made)
{
    if (made[index])
        return made[index];
    const aiMaterial* m = source.mMaterials[index];
    SurfacePhong* phong = scene.createPhong(m ? text(m->GetName()) : std::string());
    if (m && m->GetTextureCount(aiTextureType_DIFFUSE) > 0) {
        aiString file;
        aiTextureMapping mapping = aiTextureMapping_UV;
        if (m->GetTexture(aiTextureType_DIFFUSE, 0, &file, &mapping) == aiReturn_SUCCESS) {
            FileTexture* texture = scene.createFileTexture(text(file));
            texture->fileName = text(file);
            texture->relativeFileName = texture->fileName;
            texture->mappingType = mapping == aiTextureMapping_UV ? 6 : 0;
            phong->diffuseTexture = texture;
        }
    }
    made[index] = phong;
    return phong;
}

// One layer mesh from the meshes of `from`; false when an index assimp
// hands over does not fit (checked even though assimp validates).
bool convertMeshes(Scene& scene, const aiScene& source, const aiNode& from, Node& to, std::vector<SurfacePhong*>& made)
{
    std::vector<const aiMesh*> meshes;
    for (unsigned k = 0; k < from.mNumMeshes; ++k) {
        if (from.mMeshes[k] >= source.mNumMeshes || !source.mMeshes[from.mMeshes[k]])
            return false;
        meshes.push_back(source.mMeshes[from.mMeshes[k]]);
    }
    std::size_t vertexCount = 0;
    bool coordinates = false;
    bool colours = false;
    for (const aiMesh* m : meshes) {
        vertexCount += m->mNumVertices;
        coordinates = coordinates || m->HasTextureCoords(0);
        colours = colours || m->HasVertexColors(0);
        if (m->mMaterialIndex >= source.mNumMaterials)
            return false;
    }
    if (vertexCount > kMaxIndex)
        return false;

    Mesh* mesh = scene.createMesh(text(from.mName));
    mesh->initControlPoints(vertexCount);
    if (coordinates) {
        mesh->textureCoordinates = std::make_unique<LayerElement<Vector2>>();
        mesh->textureCoordinates->name = "UVChannel_1";
        mesh->textureCoordinates->direct.assign(vertexCount, Vector2{0, 0});
    }
    if (colours) {
        mesh->colours = std::make_unique<LayerElement<Colour>>();
        mesh->colours->direct.assign(vertexCount, Colour{1, 1, 1, 1});
    }
    mesh->materials = std::make_unique<MaterialElement>();

    std::size_t base = 0;
    for (const aiMesh* m : meshes) {
        // The node's material list holds each mesh material once, in order.
        SurfacePhong* phong = layerMaterial(scene, source, m->mMaterialIndex, made);
        std::int32_t materialIndex = -1;
        for (std::size_t k = 0; k < to.materials.size(); ++k)
            if (to.materials[k] == phong)
                materialIndex = static_cast<std::int32_t>(k);
        if (materialIndex < 0) {
            materialIndex = static_cast<std::int32_t>(to.materials.size());
            to.materials.push_back(phong);
        }
        for (unsigned v = 0; v < m->mNumVertices; ++v) {
            const aiVector3D& p = m->mVertices[v];
            mesh->controlPoints[base + v] = Vector4{p.x, p.y, p.z, 1.0};
            if (coordinates && m->HasTextureCoords(0)) {
                const aiVector3D& t = m->mTextureCoords[0][v];
                mesh->textureCoordinates->direct[base + v] = Vector2{t.x, t.y};
            }
            if (colours && m->HasVertexColors(0)) {
                const aiColor4D& c = m->mColors[0][v];
                mesh->colours->direct[base + v] = Colour{c.r, c.g, c.b, c.a};
            }
        }
        for (unsigned f = 0; f < m->mNumFaces; ++f) {
            const aiFace& face = m->mFaces[f];
            if (face.mNumIndices < 3)
                continue; // points and lines are no polygons
            mesh->beginPolygon();
            for (unsigned c = 0; c < face.mNumIndices; ++c) {
                if (face.mIndices[c] >= m->mNumVertices)
                    return false;
                mesh->addPolygonVertex(static_cast<std::int32_t>(base + face.mIndices[c]));
            }
            mesh->endPolygon();
            mesh->materials->index.push_back(materialIndex);
        }
        base += m->mNumVertices;
    }
    to.mesh = mesh;
    return true;
}

// A binary FBX file goes through the layer's own checked record reader
// first, so that damaged offsets, counts and arrays never reach assimp.
bool binaryRecordsReadable(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::vector<std::uint8_t> bytes;
    if (!answerOnOutOfMemory(false, [&] {
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            return true;
        }))
        return false;
    Record root;
    std::uint32_t version = 0;
    return SUCCEEDED(readBinary(bytes.data(), bytes.size(), root, &version));
}

} // namespace

HRESULT Importer::initialize(const std::u16string& path, std::int32_t, const IOSettings*)
{
    fbx_ = false;
    path_.clear();
    if (path.empty())
        return E_FAIL;
    path_ = utf16ToUtf8(path);
    std::FILE* f = std::fopen(path_.c_str(), "rb");
    if (!f)
        return E_FAIL;
    char head[23] = {};
    const std::size_t got = std::fread(head, 1, sizeof(head), f);
    std::fclose(f);
    static constexpr char kBinaryMagic[] = "Kaydara FBX Binary  ";
    static constexpr char kTextMagic[] = "; FBX ";
    binary_ = got >= sizeof(kBinaryMagic) - 1 && std::memcmp(head, kBinaryMagic, sizeof(kBinaryMagic) - 1) == 0;
    fbx_ = binary_ || (got >= sizeof(kTextMagic) - 1 && std::memcmp(head, kTextMagic, sizeof(kTextMagic) - 1) == 0);
    status_ = ImportStatus::Success;
    return S_OK;
}

bool Importer::importScene(Scene& scene)
{
    try {
        return readScene(scene);
    } catch (const std::bad_alloc&) { // with length_error below: an oversized count answers the same
        // A model too large for memory is a failed import like any other.
        status_ = ImportStatus::Failure;
        return false;
    } catch (const std::length_error&) {
        status_ = ImportStatus::Failure;
        return false;
    }
}

bool Importer::readScene(Scene& scene)
{
    (void)manager_;
    status_ = ImportStatus::Failure;
    if (path_.empty() || (binary_ && !binaryRecordsReadable(path_)))
        return false;
    // assimp answers a file it cannot read with null (its logger stays the
    // silent default one); nothing of it outlives this call.
    Assimp::Importer reader;
    const aiScene* source = reader.ReadFile(path_, aiProcess_JoinIdenticalVertices | aiProcess_ValidateDataStructure);
    if (!source || !source->mRootNode || (source->mFlags & AI_SCENE_FLAGS_INCOMPLETE))
        return false;

    std::vector<SurfacePhong*> made(source->mNumMaterials, nullptr);
    // Depth first over an explicit stack, children in file order.
    std::vector<std::pair<const aiNode*, Node*>> pending{{source->mRootNode, scene.rootNode()}};
    while (!pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        if (from->mNumMeshes > 0 && !convertMeshes(scene, *source, *from, *to, made))
            return false;
        for (unsigned k = from->mNumChildren; k-- > 0;) {
            const aiNode* child = from->mChildren[k];
            if (!child)
                return false;
            pending.emplace_back(child, nullptr);
        }
        // The children were pushed last first; they are made first first,
        // so the layer keeps the file's order.
        for (std::size_t k = 0; k < from->mNumChildren; ++k) {
            auto& entry = pending[pending.size() - 1 - k];
            entry.second = scene.createNode(text(entry.first->mName));
            to->addChild(entry.second);
        }
    }
    status_ = ImportStatus::Success;
    return true;
}

} // namespace vm::fbx
