/*
 * Cuts an OBJ mesh into up to 64 slices along x and stores each as a model of one new
 * reconstruction. The whole file is read into flat arrays first; then each triangle is assigned to
 * a slice, each vertex collects a bit mask of the slices that use it, and the parts are built one
 * after another from those masks. Within a part the owned vertices come before the shared ones,
 * and triangle corners are renumbered to that order. A failing step returns its HRESULT at once.
 */
#include "tools/vmprobe/probe_parted_obj_model.h"

#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_vertex_colours.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace vmprobe {

namespace {

using vm::Float4;
using vm::Holder;

// Vertex v takes positions 3v to 3v+2 and colours 4v to 4v+3; triangle t takes triangles 3t to
// 3t+2. colours stays empty when no colours were asked for.
struct ObjMesh {
    std::vector<double> positions; // x, y, z
    std::vector<float> colours; // b, g, r, a (0..255)
    std::vector<std::uint32_t> triangles;
};

constexpr std::uint64_t kMaxObjElements = 50000000;

// Lines that are neither v nor f are skipped, and a file without a single face is refused.
HRESULT readObj(const std::string& path, bool colours, ObjMesh& mesh)
{
    std::ifstream in(path);
    if (!in)
        return E_INVALIDARG;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "v") {
            double p[3];
            if (!(words >> p[0] >> p[1] >> p[2]))
                return E_INVALIDARG;
            mesh.positions.insert(mesh.positions.end(), p, p + 3);
            if (colours) {
                // A v line without three colour numbers is refused, which keeps colours in step
                // with positions. Blue is stored first: "255 0 0" becomes {0, 0, 255, 255}.
                double c[3] = {255, 255, 255};
                if (!(words >> c[0] >> c[1] >> c[2]))
                    return E_INVALIDARG;
                mesh.colours.insert(mesh.colours.end(), {float(c[2]), float(c[1]), float(c[0]), 255.0f});
            }
        } else if (kind == "f") {
            std::string corner;
            std::vector<std::uint32_t> face;
            while (words >> corner) {
                // strtoll stops at the first slash, so "7/2/5" gives 7, and a word without a
                // number gives 0, which is refused. The upper bound counts the vertices read so
                // far, so a face must follow its vertices.
                const long long index = std::strtoll(corner.c_str(), nullptr, 10);
                if (index < 1 || std::uint64_t(index) > mesh.positions.size() / 3)
                    return E_INVALIDARG;
                face.push_back(static_cast<std::uint32_t>(index - 1));
            }
            if (face.size() < 3)
                return E_INVALIDARG;
            // A polygon becomes a fan around its first corner: {4, 5, 6, 7} gives (4, 5, 6) and
            // (4, 6, 7).
            for (std::size_t k = 1; k + 1 < face.size(); ++k)
                mesh.triangles.insert(mesh.triangles.end(), {face[0], face[k], face[k + 1]});
        }
        // The limit applies to array entries, not to elements: with three entries each, at most
        // 16666666 vertices or triangles pass.
        if (mesh.positions.size() > kMaxObjElements || mesh.triangles.size() > kMaxObjElements)
            return E_INVALIDARG;
    }
    return mesh.triangles.empty() ? E_INVALIDARG : S_OK;
}

} // namespace

HRESULT buildPartedObjModel(const std::string& path, std::uint32_t parts, bool colours, vm::IFileDiskCache* cache,
                            const GUID& componentId, const double similarity[13], vm::IReconstruction** out)
{
    using namespace vm;
    // The upper bound of 64 comes from users below, which holds one bit per part in a 64-bit word.
    if (!out || parts == 0 || parts > 64)
        return E_INVALIDARG;
    ObjMesh obj;
    VM_RETURN_IF_FAILED(readObj(path, colours, obj));
    const std::size_t vertexCount = obj.positions.size() / 3;
    const std::size_t triangleCount = obj.triangles.size() / 3;
    double low = DBL_MAX, high = -DBL_MAX;
    for (std::size_t v = 0; v < vertexCount; ++v) {
        low = std::min(low, obj.positions[3 * v]);
        high = std::max(high, obj.positions[3 * v]);
    }
    // A mesh that is flat in x would divide by zero; with width 1 its triangles all land in part
    // 0.
    const double width = high > low ? high - low : 1.0;
    std::vector<std::uint32_t> partOf(triangleCount);
    // Bit p of users[v]: part p uses vertex v.
    std::vector<std::uint64_t> users(vertexCount, 0);
    for (std::size_t t = 0; t < triangleCount; ++t) {
        double x = 0;
        for (int k = 0; k < 3; ++k)
            x += obj.positions[3 * std::size_t(obj.triangles[3 * t + k])] / 3.0;
        // With low 0, width 8 and 4 parts, a centroid at x = 5 gives floor(2.5) = part 2. A
        // centroid exactly at high would give 4, so it is clamped to 3.
        const auto p = static_cast<std::uint32_t>(
            std::clamp<double>(std::floor((x - low) / width * parts), 0.0, double(parts - 1)));
        partOf[t] = p;
        for (int k = 0; k < 3; ++k)
            users[obj.triangles[3 * t + k]] |= 1ull << p;
    }

    Holder<IReconstruction> model;
    VM_RETURN_IF_FAILED(createReconstructionForImport(cache, model.put()));
    IModelData* data = queryModelData(model.get());
    if (!data)
        return E_NOINTERFACE;
    data->getHeaderForWrite()->componentId = componentId;
    std::memcpy(data->getHeaderForWrite()->transform, similarity, 13 * sizeof(double));

    for (std::uint32_t p = 0; p < parts; ++p) {
        // A vertex whose mask is exactly bit p is owned by p. Mask 0b011 makes it shared in parts
        // 0 and 1, and a vertex no triangle uses goes into no part.
        std::vector<std::uint32_t> owned, shared;
        for (std::size_t v = 0; v < vertexCount; ++v) {
            if (!(users[v] & (1ull << p)))
                continue;
            (users[v] == (1ull << p) ? owned : shared).push_back(static_cast<std::uint32_t>(v));
        }
        // Maps a vertex index of the file to its index in this part. It is filled in the vertex
        // loop, which therefore has to run before the triangles are renumbered.
        std::vector<std::uint32_t> local(vertexCount, ~0u);
        std::vector<std::uint32_t> order = owned;
        order.insert(order.end(), shared.begin(), shared.end());
        // A slice without triangles gets no model, so the part numbers stored can have gaps.
        if (order.empty())
            continue;
        // The origin is the mean of the part's vertices, rounded to whole units. It is subtracted
        // in double before the cast to float, so that far-off coordinates lose less precision.
        double origin[3] = {0, 0, 0};
        for (std::uint32_t v : order)
            for (int k = 0; k < 3; ++k)
                origin[k] += obj.positions[3 * std::size_t(v) + k] / double(order.size());
        for (double& o : origin)
            o = std::round(o);
        std::vector<MeshTriangle> tris;
        for (std::size_t t = 0; t < triangleCount; ++t)
            if (partOf[t] == p)
                tris.push_back({{obj.triangles[3 * t], obj.triangles[3 * t + 1], obj.triangles[3 * t + 2]}});
        const auto n = static_cast<std::uint32_t>(order.size());
        const auto tn = static_cast<std::uint32_t>(tris.size());
        Holder<IPartMesh> mesh;
        VM_RETURN_IF_FAILED(allocatePartMesh(
            mesh.put(), origin,
            makeVertexLayout(n, static_cast<std::uint32_t>(owned.size()), static_cast<std::uint32_t>(shared.size())),
            makeTriangleLayout(tn, tn), 0, 0));
        Float4* positions = nullptr;
        VertexRecord* records = nullptr;
        VertexLayout layout{};
        VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, &records, &layout));
        std::vector<Float4> partColours;
        // Owned vertices come first in order, so i < owned.size() tells the two kinds apart. Their
        // first key field is 1 + p, at most 64, and cannot meet the 0x10000 of shared ones.
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t v = order[i];
            local[v] = i;
            const double* q = &obj.positions[3 * std::size_t(v)];
            positions[i] = {float(q[0] - origin[0]), float(q[1] - origin[1]), float(q[2] - origin[2]), 1};
            // Shared vertices carry the same key in every part that holds them.
            records[i] = i < owned.size() ? VertexRecord{1 + p, i, 0} : VertexRecord{0x10000u, v, 0};
            if (colours)
                partColours.push_back({obj.colours[4 * std::size_t(v)], obj.colours[4 * std::size_t(v) + 1],
                                       obj.colours[4 * std::size_t(v) + 2], obj.colours[4 * std::size_t(v) + 3]});
        }
        MeshTriangle* triangles = nullptr;
        TriangleLayout triangleLayout{};
        VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &triangleLayout));
        for (std::uint32_t t = 0; t < tn; ++t)
            for (int k = 0; k < 3; ++k)
                triangles[t].v[k] = local[tris[t].v[k]];
        PartBox bounds{};
        VM_RETURN_IF_FAILED(data->computeRotatedBounds(mesh.get(), &bounds));
        Holder<IModelObject> part;
        VM_RETURN_IF_FAILED(createModelObject(static_cast<std::int32_t>(p), bounds, origin, cache, part.put()));
        IModelPart* writer = queryModelPart(part.get());
        if (!writer)
            return E_NOINTERFACE;
        VM_RETURN_IF_FAILED(writer->storeMesh(bounds, mesh.get()));
        if (colours) {
            Holder<IPartVertexColours> made;
            VM_RETURN_IF_FAILED(createVertexColoursFrom(made.put(), n, partColours.data()));
            VM_RETURN_IF_FAILED(writer->storeColours(made.get()));
        }
        VM_RETURN_IF_FAILED(data->addModel(part.get()));
    }
    // *out is assigned after this last step that can fail; on an earlier return it stays as the
    // caller left it.
    VM_RETURN_IF_FAILED(data->recountModels());
    *out = model.detach();
    return S_OK;
}

} // namespace vmprobe
