/*
 * Finishes a mesh that has been read in: gives its vertices colours, checks the model for
 * non-manifold edges and splits it when it has too many triangles. Colours are copied from the
 * file or computed from vertex normals under an ImportShading, which is built from fixed defaults
 * or from a colouring record. The functions share no state and pass results through out pointers.
 * These are set to null or false before the other arguments are looked at, so a call refused for a
 * bad argument leaves no stale value behind.
 */
#include "applications/app/exports/model/model_import_finish.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/geometry/mesh_normals.h"
#include "applications/mesh/checks/topology_check.h"
#include "applications/mvs/colour/colouring_params.h"
#include "applications/texturing/inputs/block_split.h"

#include <new>
#include <vector>

namespace vm {

namespace {

// An import has no camera footprints to plan its blocks by.
class NoImportCameras final : public ComObject<NoImportCameras, IImageDepthRanges> {
public:
    // With a count of zero no camera index is valid, so each query below that takes an index
    // answers E_INVALIDARG.
    std::uint32_t GetCount() override { return 0; }
    HRESULT GetCameraDescription(std::int32_t, const Vector3*, std::uint32_t, CameraDescription*) override
    {
        return E_INVALIDARG;
    }
    HRESULT GetCameraUsage(std::int32_t, CameraUsage*) override { return E_INVALIDARG; }
    CameraModelCode GetPixelModelCode() override { return 0x200; }
    HRESULT getDepthRange(std::uint32_t, float*, float*) override { return E_INVALIDARG; }
};

} // namespace

ImportShading defaultImportShading()
{
    // Value initialisation zeroes everything first, so lights 1 to 3 keep a black colour.
    ImportShading s{};
    s.ambient = Float4{20, 20, 20, 0};
    s.directions[0] = Float4{0, 0, 1, 0};
    s.colours[0] = Float4{200, 200, 200, 0};
    return s;
}

ImportShading importShadingFrom(const ColouringParams& colouring)
{
    ImportShading s{};
    s.ambient = {colouring.ambientColour[0], colouring.ambientColour[1], colouring.ambientColour[2],
                 colouring.ambientColour[3]};
    // Direction k and colour k belong to the same light, so both arrays must keep the same order.
    for (int k = 0; k < 4; ++k) {
        const float* d = colouring.lightDirections[k];
        const float* c = colouring.lightColours[k];
        s.directions[k] = {d[0], d[1], d[2], d[3]};
        s.colours[k] = {c[0], c[1], c[2], c[3]};
    }
    return s;
}

HRESULT createImportedVertexColours(IPartMesh* mesh, const float* colours, const ImportShading& shading,
                                    IPartVertexColours** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!mesh)
        return E_INVALIDARG;
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout layout{};
    VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, &records, &layout));
    MeshTriangle* triangles = nullptr;
    TriangleLayout triangleLayout{};
    VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &triangleLayout));
    const std::uint32_t v = layout.words[0];
    // A mesh without a triangle array counts as having no triangles.
    const std::uint32_t t = triangles ? triangleLayout.words[0] : 0;
    Holder<IPartVertexColours> made;
    // The macros inside the lambda return from the lambda only; the outer macro then passes a
    // failure on. `made` lives outside it, and `out` is set only after all steps succeeded.
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        if (colours) {
            // The input has a stride of four floats, the fourth being replaced by 255: vertex 2
            // takes floats 8, 9 and 10 and skips 11.
            std::vector<Float4> read(v);
            for (std::uint32_t i = 0; i < v; ++i)
                read[i] = {colours[4 * std::size_t(i)], colours[4 * std::size_t(i) + 1],
                           colours[4 * std::size_t(i) + 2], 255};
            VM_RETURN_IF_FAILED(createVertexColoursFrom(made.put(), v, read.data()));
        } else {
            // The spare element keeps the vector from being empty for a mesh of no vertices.
            std::vector<Vector4f> normals(std::size_t(v) + 1);
            computeVertexNormals(v, reinterpret_cast<const Vector4f*>(positions), t, triangles, normals.data());
            VM_RETURN_IF_FAILED(createVertexColours(made.put(), v));
            Holder<IVertexColours> shade;
            VM_RETURN_IF_FAILED(made->QueryInterface(IVertexColours::IID_, reinterpret_cast<void**>(shade.put())));
            VM_RETURN_IF_FAILED(shade->shadeFromNormals(shading.ambient, shading.directions, shading.colours, v,
                                                        reinterpret_cast<const Float4*>(normals.data())));
        }
        return S_OK;
    }));
    // The cast relies on both create functions above making a PartVertexColours; another class
    // behind the interface would make it undefined behaviour.
    static_cast<PartVertexColours*>(made.get())->setOrigin(mesh->getOrigin());
    *out = made.detach();
    return S_OK;
}

HRESULT importedModelHasNonManifoldEdges(IReconstruction* model, bool* nonManifoldEdges)
{
    if (!nonManifoldEdges)
        return E_POINTER;
    *nonManifoldEdges = false;
    if (!model)
        return E_INVALIDARG;
    TopologyCheckResult result{};
    VM_RETURN_IF_FAILED(checkTopology(model, nullptr, &result));
    *nonManifoldEdges = result.partsWithNonManifoldEdges > 0 || result.containsNonManifoldEdges != 0;
    return S_OK;
}

HRESULT repartitionModel(std::uint32_t triangleCap, IReconstruction* model, IReconstruction** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!model || triangleCap == 0)
        return E_INVALIDARG;
    const ReconstructionHeader* header = model->getHeader();
    if (!header)
        return E_INVALIDARG;
    // The cap is inclusive: with a cap of 1000, a model of 1000 triangles comes back itself and
    // one of 1001 is split. The added reference lets the caller release `out` the same way in both
    // cases.
    if (header->totalTriangles <= triangleCap) {
        model->AddRef();
        *out = model;
        return S_FALSE;
    }
    Holder<IImageDepthRanges> cameras;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    VM_RETURN_IF_FAILED((createObject<IImageDepthRanges, NoImportCameras>(cameras.put())));
    return splitLargeImportedModel(triangleCap, cameras.get(), model, out);
}

} // namespace vm
