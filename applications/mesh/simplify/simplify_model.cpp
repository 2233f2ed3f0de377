/*
 * Reduces a whole model, with its parts kept or joined into one mesh, and converts between stored
 * part meshes and the engine's input and output. simplifyModel picks the route from a memory
 * estimate and hands the work to simplifyModelInParts. simplifyJoinedModel joins the parts, loads
 * the one mesh, runs it through fillSimplifyInput, simplifyMesh and buildSimplifiedPartMesh, and
 * stores the result back into the joined model. The source array of the engine's output ties the
 * two conversions together: it names, for each output vertex, the input vertex whose key, camera
 * entries and fallback colour it takes over.
 */
#include "applications/mesh/simplify/simplify_model.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_vertex_colours.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mesh/join/join_model_parts.h"
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/simplify/simplify_engine.h"
#include "applications/mesh/simplify/simplify_groups.h"
#include "applications/mesh/structures/mesh_description.h"
#include "platform/physical_memory.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vm {

// Parts without a record are skipped, so the result can be shorter than the model's part count and
// a position in it need not be a part index: with records for parts 0 and 2 only, part 2 sits at
// position 1.
std::vector<PartFigures> modelPartFigures(IReconstruction* model)
{
    std::vector<PartFigures> parts;
    const std::uint32_t n = model->getModelCount();
    parts.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const ModelPartInfo* info = model->getModelInfo(i);
        if (!info)
            continue;
        parts.push_back({info->triangleCount, info->vertexCount, info->meshMemoryBytes, info->colourMemoryBytes});
    }
    return parts;
}

HRESULT estimateSimplifyMemory(IReconstruction* model, std::uint64_t target, std::uint8_t* fits, std::uint32_t* largest)
{
    if (!model || !fits || !largest)
        return E_POINTER;
    const ReconstructionHeader* header = model->getHeader();
    const std::vector<PartFigures> parts = modelPartFigures(model);
    std::uint64_t triangles = 0;
    std::uint64_t vertices = 0;
    // Without a header or part records both totals stay 0 and the estimate still runs, so the
    // caller gets values in both outputs instead of an error.
    if (header && !parts.empty()) {
        triangles = header->totalTriangles;
        vertices = header->totalVertices;
    }
    const SimplifyMemoryEstimate estimate = estimateSimplifyMemoryFromTotals(triangles, vertices, parts, target,
                                                                             memoryBudget(0.6), physicalMemoryBytes());
    *fits = estimate.fits;
    *largest = estimate.largest;
    return S_OK;
}

HRESULT fillSimplifyInput(const MeshDescription& d, const Float4* colours, std::uint32_t colourCount,
                          SimplifyInput& input)
{
    return answerOutOfMemory([&] {
        input.positions.assign(d.positions, d.positions + d.vertexTotal);
        // The description holds a flat run of vertex indices, three to a triangle; the cast lets
        // triangleTotal count whole triangles in the copy.
        const auto* triangles = reinterpret_cast<const MeshTriangle*>(d.triangles);
        input.triangles.assign(triangles, triangles + d.triangleTotal);
        input.movable = d.owned.count;
        input.colours.clear();
        // Colours go in whole or not at all, because the copy reads vertexTotal entries: 900
        // colours for 1000 vertices leave the input uncoloured.
        if (colours && colourCount >= d.vertexTotal)
            input.colours.assign(colours, colours + d.vertexTotal);
        return S_OK;
    });
}

// Both outputs are cleared first and outMesh is set only at the very end, so a failing call never
// hands out a half-filled mesh. result.source must hold one entry per output position, since the
// loops below read it by output vertex number.
HRESULT buildSimplifiedPartMesh(const MeshDescription& d, const double origin[3], const SimplifyOutput& result,
                                const Float4* colours, std::uint32_t colourCount, IPartMesh** outMesh,
                                IPartVertexColours** outColours)
{
    if (!outMesh)
        return E_POINTER;
    *outMesh = nullptr;
    if (outColours)
        *outColours = nullptr;
    const auto vertexCount = static_cast<std::uint32_t>(result.positions.size());
    const auto triangleCount = static_cast<std::uint32_t>(result.triangles.size());
    // The vertices after the movable range bound how many can still count as shared. With 100
    // output vertices, 80 of them movable, 20 lie behind: a source shared count of 12 stays 12,
    // one of 30 is cut to 20.
    const std::uint32_t behind = vertexCount - result.movable;
    const std::uint32_t shared = std::min(d.shared.count, behind);
    // Checked before anything is built, because the loops below use these numbers directly as
    // indices into renumber, the source keys and the colours.
    for (std::uint32_t src : result.source)
        if (src >= d.vertexTotal || (colours && src >= colourCount))
            return E_INVALIDARG;

    // The camera lists keep the vertices that survived, renumbered.
    std::vector<std::uint32_t> renumber;
    std::vector<CameraVertexList> lists;
    std::vector<std::uint32_t> indices;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        // Maps source vertex to output vertex, with 0xFFFFFFFF for one that went. If source is {5,
        // 2}, vertex 5 becomes 0 and vertex 2 becomes 1, so a camera list {2, 3, 5} turns into {1,
        // 0} with a count of 2.
        renumber.assign(d.vertexTotal, 0xFFFFFFFFu);
        for (std::uint32_t v = 0; v < vertexCount; ++v)
            renumber[result.source[v]] = v;
        for (std::uint32_t l = 0; l < d.cameraListCount; ++l) {
            const CameraListRecord& in = d.cameraLists[l];
            // The offset is the length of the common index array before this list adds to it, so
            // the lists lie back to back. A list that loses all its vertices is kept with count 0,
            // which keeps the number and order of lists as in the source.
            CameraVertexList list{in.camera, in.second, static_cast<std::uint32_t>(indices.size()), 0};
            for (std::uint32_t k = 0; k < in.count; ++k) {
                const std::uint32_t v = d.indexList[in.offset + k];
                if (v < d.vertexTotal && renumber[v] != 0xFFFFFFFFu) {
                    indices.push_back(renumber[v]);
                    ++list.count;
                }
            }
            lists.push_back(list);
        }
        return S_OK;
    }));

    Holder<IPartMesh> mesh;
    VM_RETURN_IF_FAILED(allocatePartMesh(mesh.put(), origin, makeVertexLayout(vertexCount, result.movable, shared),
                                         makeTriangleLayout(triangleCount, triangleCount),
                                         static_cast<std::uint32_t>(lists.size()),
                                         static_cast<std::uint32_t>(indices.size())));
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout vl{};
    MeshTriangle* triangles = nullptr;
    TriangleLayout tl{};
    VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, &records, &vl));
    VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &tl));
    for (std::uint32_t v = 0; v < vertexCount; ++v) {
        positions[v] = result.positions[v];
        if (d.keys)
            std::memcpy(&records[v], &d.keys[result.source[v]], sizeof(VertexRecord));
    }
    if (triangleCount)
        std::memcpy(triangles, result.triangles.data(), sizeof(MeshTriangle) * triangleCount);
    if (!lists.empty()) {
        CameraVertexList* outLists = nullptr;
        std::uint32_t listCount = 0;
        std::uint32_t* outIndices = nullptr;
        std::uint32_t indexCount = 0;
        VM_RETURN_IF_FAILED(mesh->getCameraVertexLists(&outLists, &listCount));
        VM_RETURN_IF_FAILED(mesh->getIndexList(&outIndices, &indexCount));
        // The copies below are sized by the local vectors, so the arrays inside the new mesh must
        // match them exactly or the copy would run past their end or leave a tail unwritten.
        if (listCount != lists.size() || indexCount != indices.size())
            return E_UNEXPECTED;
        std::memcpy(outLists, lists.data(), sizeof(CameraVertexList) * lists.size());
        if (!indices.empty())
            std::memcpy(outIndices, indices.data(), sizeof(std::uint32_t) * indices.size());
    }
    if (colours && outColours) {
        std::vector<Float4> kept;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            kept.reserve(vertexCount);
            // The engine's own colours where it carried them: a moved vertex
            // takes the colour at its new place.
            if (result.colours.size() == result.source.size())
                kept.assign(result.colours.begin(), result.colours.end());
            else
                for (std::uint32_t src : result.source)
                    kept.push_back(colours[src]);
            return S_OK;
        }));
        VM_RETURN_IF_FAILED(createVertexColoursFrom(outColours, vertexCount, kept.data()));
    }
    *outMesh = mesh.detach();
    return S_OK;
}

HRESULT simplifyJoinedModel(IReconstruction* model, std::uint64_t goal, std::uint64_t initial, double edgeLengthLimit,
                            IReconstruction** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!model)
        return E_INVALIDARG;
    const ReconstructionHeader* header = model->getHeader();
    const std::uint64_t total = header ? header->totalTriangles : 0;

    Holder<IReconstruction> joined;
    Holder<GroupVertexIndex> index;
    VM_RETURN_IF_FAILED(joinModelParts(model, joined.put(), index.put()));
    // The vertex index of the join is not used here, so it is let go before the mesh is loaded and
    // the engine needs its memory.
    index.reset();
    // The goal is measured against the total of the model passed in, not against the joined mesh.
    // A joined model without parts also leaves here, since part 0 is loaded next.
    if (goal >= total || joined->getModelCount() == 0) {
        *out = joined.detach();
        return S_OK;
    }
    Holder<IModelObject> part;
    VM_RETURN_IF_FAILED(joined->getModel(0, part.put()));
    Holder<IPartMesh> mesh;
    VM_RETURN_IF_FAILED(part->loadMesh(mesh.put()));
    Holder<IPartVertexColours> colours;
    Float4* colourData = nullptr;
    std::uint32_t colourCount = 0;
    if (part->hasColours()) {
        VM_RETURN_IF_FAILED(part->loadColours(colours.put()));
        VM_RETURN_IF_FAILED(colours->getColours(&colourData, &colourCount));
    }
    // d carries raw pointers for the mesh just loaded, so mesh and colours stay held until
    // buildSimplifiedPartMesh has read from them.
    MeshDescription d;
    VM_RETURN_IF_FAILED(getMeshDescription(mesh.get(), d));

    SimplifyInput input;
    VM_RETURN_IF_FAILED(fillSimplifyInput(d, colourData, colourCount, input));
    SimplificationCounts counts;
    counts.target = goal;
    // The run is counted from the larger of the two totals. If an earlier pass took 1,000,000
    // triangles down to 400,000, initial stays 1,000,000 while current starts at the joined mesh's
    // own count; a caller passing 0 gets the model's total.
    counts.initial = std::max(initial, total);
    counts.current = d.triangleTotal;
    SimplificationTarget target;
    target.counts = &counts;
    target.lastCurrent = d.triangleTotal;
    SimplifyOutput result;
    // The mesh's own goal is 0 here, so the target comes from the shared counts alone; reducePart
    // in simplify_parts.cpp passes a real per-part goal in this place.
    VM_RETURN_IF_FAILED(simplifyMesh(input, 0, edgeLengthLimit, target, result));

    Holder<IPartMesh> reduced;
    Holder<IPartVertexColours> reducedColours;
    VM_RETURN_IF_FAILED(buildSimplifiedPartMesh(d, mesh->getOrigin(), result, colourData, colourCount, reduced.put(),
                                                colours ? reducedColours.put() : nullptr));
    IModelData* data = queryModelData(joined.get());
    IModelPart* edit = queryModelPart(part.get());
    if (!data || !edit)
        return E_NOINTERFACE;
    PartBox bounds{};
    // The bounds are computed from the reduced mesh and stored with it, as the old box was taken
    // over vertices that may have moved or gone.
    VM_RETURN_IF_FAILED(data->computeRotatedBounds(reduced.get(), &bounds));
    VM_RETURN_IF_FAILED(edit->storeMesh(bounds, reduced.get()));
    if (reducedColours)
        VM_RETURN_IF_FAILED(edit->storeColours(reducedColours.get()));
    // Recounting comes after the mesh and colours are stored, so that it sees the reduced part.
    // out is filled only once this has succeeded; an earlier failure leaves it null.
    VM_RETURN_IF_FAILED(data->recountModels());
    *out = joined.detach();
    return S_OK;
}

HRESULT simplifyModel(IReconstruction* model, const SimplificationParams& params, IReconstruction** out,
                      std::uint32_t* corrupted)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (corrupted)
        *corrupted = 0;
    if (!model)
        return E_INVALIDARG;
    // Joined into one mesh only when asked and when that fits in memory;
    // otherwise the parts are kept.
    bool oneMesh = false;
    if (!params.preserveParts) {
        const ReconstructionHeader* header = model->getHeader();
        const std::uint64_t total = header ? header->totalTriangles : 0;
        std::uint8_t fits = 0;
        std::uint32_t largest = 0;
        // The estimate is made for the same target the reduction would aim at. If the estimate
        // itself fails, the call ends with that error rather than falling back to keeping the
        // parts.
        VM_RETURN_IF_FAILED(estimateSimplifyMemory(model, simplifyTargetCount(total, params.relative, params.absolute),
                                                   &fits, &largest));
        oneMesh = fits != 0;
    }
    return simplifyModelInParts(model, params, oneMesh, nullptr, out, corrupted);
}

} // namespace vm
