// The FBX importer over layer scenes made from arbitrary bytes: polygons,
// element mappings, references, index arrays and material numbers all
// come from the input. The import answers with a result code, and every
// index it hands out lies inside the arrays it hands out.
#include "libraries/importexport/fbx_importer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Hands out the input front to back, one byte a call, and zeros once it is used up. Any input
// length therefore builds a whole scene: a count read past the end is 0 and its loop does not run.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Sign-extends the byte, so values run from -128 to 127: 0xFF gives -1. Indices can thus be
    // negative as well as past the end of their array.
    std::int32_t small() { return static_cast<std::int8_t>(byte()); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Unlike assert, this still stops the process when NDEBUG is defined, so the fuzzer sees a broken
// rule as a crash.
void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vm::fbx;
    Bytes in(data, size);
    Manager manager;
    Scene* scene = manager.createScene("fuzz");
    Node* node = scene->createNode("n");
    scene->rootNode()->addChild(node);
    Mesh* mesh = scene->createMesh("m");
    node->mesh = mesh;
    mesh->initControlPoints(in.byte() % 16);
    const int polygons = in.byte() % 8;
    for (int p = 0; p < polygons; ++p) {
        // The start is noted before the corners are added, so polygons of 3, 0 and 4 corners get
        // starts 0, 3 and 3. An empty polygon shares its start with the next one.
        mesh->polygonStarts.push_back(static_cast<std::uint32_t>(mesh->polygonVertices.size()));
        const int corners = in.byte() % 6;
        for (int c = 0; c < corners; ++c)
            mesh->polygonVertices.push_back(in.small());
    }
    // The low three bits choose the elements independently: 5 gives texture coordinates and
    // colours but no material element.
    const std::uint8_t flags = in.byte();
    if (flags & 1) {
        mesh->textureCoordinates = std::make_unique<LayerElement<Vector2>>();
        mesh->textureCoordinates->mapping = static_cast<Mapping>(in.byte() % 7);
        mesh->textureCoordinates->reference = static_cast<Reference>(in.byte() % 4);
        mesh->textureCoordinates->direct.assign(in.byte() % 16, Vector2{0.5, 0.5});
        // Drawn separately from the size of the direct array, so there may be too few indices, or
        // indices that point outside it.
        const int count = in.byte() % 32;
        for (int k = 0; k < count; ++k)
            mesh->textureCoordinates->index.push_back(in.small());
    }
    if (flags & 2) {
        mesh->materials = std::make_unique<MaterialElement>();
        mesh->materials->mapping = static_cast<Mapping>(in.byte() % 7);
        const int count = in.byte() % 10;
        for (int k = 0; k < count; ++k)
            mesh->materials->index.push_back(in.small());
    }
    if (flags & 4) {
        mesh->colours = std::make_unique<LayerElement<Colour>>();
        mesh->colours->mapping = static_cast<Mapping>(in.byte() % 7);
        mesh->colours->direct.assign(in.byte() % 16, Colour{1, 0, 0, 1});
    }
    // Zero to three materials, whatever numbers the material element holds, so those numbers may
    // name none of them.
    const int materials = in.byte() % 4;
    for (int m = 0; m < materials; ++m) {
        SurfacePhong* phong = scene->createPhong("m");
        if (in.byte() & 1) {
            phong->diffuseTexture = scene->createFileTexture("t");
            phong->diffuseTexture->fileName = "dir/tex.png";
        }
        node->materials.push_back(phong);
    }

    // Lives on the stack without init(), so progress_ stays null and the destructor has nothing to
    // release.
    vm::importexport::ImportResult result;
    if (FAILED(vm::importexport::importFbxScene(*scene, result)))
        return 0;
    const auto inside = [](std::int32_t i, std::size_t n) { return i >= 0 && static_cast<std::size_t>(i) < n; };
    for (std::size_t t = 0; t < result.triangles.size(); ++t)
        for (std::int32_t v : result.triangles[t])
            require(inside(v, result.vertices.size()));
    for (std::size_t t = 0; t < result.texTriangles.size(); ++t) {
        const auto& tt = result.texTriangles[t];
        // Without texture names the material number must be 0, hence the bound of 1.
        require(inside(tt[0], result.textureNames.empty() ? 1 : result.textureNames.size()));
        for (int c = 1; c < 4; ++c)
            require(inside(tt[c], result.texCoords.size()));
    }
    // Colours are all or nothing: none, or exactly one for each vertex.
    require(result.colours.empty() || result.colours.size() == result.vertices.size());
    return 0;
}
