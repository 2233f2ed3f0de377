/*
 * Grows a kd tree over the mesh with an explicit stack and writes its nodes, leaves, faces and
 * camera footprints into flat arrays. planTextureBlocks checks the input, startPlan fills level 0
 * and pushes the root, and the loop pops one entry at a time: enterBlockNode derives its level
 * from the one above, mustSplitBlockNode measures it, and splitBlockNode or emitLeaf records the
 * outcome through linkChild. The shared Planner holds levels that are valid only along the current
 * path, so a node must be entered before it is measured or emitted.
 */
#include "applications/texturing/atlas/texture_block_planner.h"

#include "applications/document/modelstore/model_store_types.h"
#include "applications/mesh/blocks/box_clipper.h"
#include "applications/mesh/blocks/part_mesh_arrays.h"

#include <cmath>

namespace vm {

// The floor of 100000 is applied first and the cap last, so a maxBlockTriangles of 50 yields 50.
// With 500000000 target bytes, a mesh of 1000 bytes and 10 triangles, the value before the cap is
// 5000000.
std::uint32_t blockTriangleLimit(const TextureBlockParams& params, std::uint64_t meshBytes, std::uint64_t triangleCount)
{
    std::uint32_t limit = 100000;
    if (meshBytes != 0) {
        const double v = std::floor(static_cast<double>(params.targetBlockBytes) / static_cast<double>(meshBytes) *
                                    static_cast<double>(triangleCount));
        // Truncated to 64 bits, of which the low 32 count.
        const std::uint64_t wide = v >= 18446744073709551616.0 ? 0 : static_cast<std::uint64_t>(v);
        limit = static_cast<std::uint32_t>(wide);
        if (limit < 100000)
            limit = 100000;
    }
    return limit < params.maxBlockTriangles ? limit : params.maxBlockTriangles;
}

std::uint32_t chooseSplitAxis(const Box& box)
{
    const float ex = box.max.x - box.min.x, ey = box.max.y - box.min.y, ez = box.max.z - box.min.z;
    if (ex >= ey && ex >= ez)
        return 0;
    if (ey >= ex && ey >= ez)
        return 1;
    return 2;
}

// The margin is added on both sides of each axis. A rectangle of 20 x 10 with margin 8 becomes 36
// x 26: side 36, 936 pixels.
FootprintSize footprintSize(const float rectMin[4], const float rectMax[4], std::uint32_t margin)
{
    const float m = static_cast<float>(2.0 * margin);
    const float w = rectMax[0] - rectMin[0] + m;
    const float h = rectMax[1] - rectMin[1] + m;
    // 4294967040 is the largest float below 2^32, which keeps the conversion defined; NaN and
    // negative lengths fail the comparison and give 0.
    const auto trunc32 = [](float x) {
        return x > 0.0f ? static_cast<std::uint32_t>(std::fmin(x, 4294967040.0f)) : 0u;
    };
    FootprintSize s;
    const std::uint32_t sw = trunc32(w), sh = trunc32(h);
    s.side = sw > sh ? sw : sh;
    const double p = static_cast<double>(w) * static_cast<double>(h);
    s.pixels = p > 0.0 && w > 0.0f && h > 0.0f ? static_cast<std::uint64_t>(std::fmin(p, 1.8e19)) : 0;
    return s;
}

double clippedTexelArea(const MeshDescription& mesh, const TexturePlanUv& uv, const std::uint32_t* faces,
                        std::uint64_t count, const Box& box)
{
    BoxClipper clipper;
    clipper.positions = mesh.positions;
    clipper.faces = mesh.triangles;
    const float bmin[4] = {box.min.x, box.min.y, box.min.z, box.min.w};
    const float bmax[4] = {box.max.x, box.max.y, box.max.z, box.max.w};
    for (int k = 0; k < 4; ++k) {
        clipper.boxMin[k] = bmin[k];
        clipper.boxMax[k] = bmax[k];
    }
    double sum = 0.0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint32_t f = faces[i];
        std::uint32_t mask = 0;
        bool anyInside = false, allInside = false;
        if (!classifyTriangleInBox(clipper, f, clipper.polygon[0], &mask, &anyInside, &allInside))
            continue;
        PolygonVertex* polygon = clipper.polygon[0];
        // fan counts the triangles of the polygon's fan, so the polygon has fan + 2 vertices; a
        // triangle wholly inside keeps fan 1 and its three corners.
        std::int32_t fan = 1;
        if (!allInside)
            clipTriangleToBox(clipper, mask, &polygon, &fan);
        if (fan < 1)
            continue;
        const std::uint32_t* c = uv.corners + 3 * static_cast<std::uint64_t>(f);
        const double t0[2] = {uv.points[2 * c[0]], uv.points[2 * c[0] + 1]};
        const double e1[2] = {uv.points[2 * c[1]] - t0[0], uv.points[2 * c[1] + 1] - t0[1]};
        const double e2[2] = {uv.points[2 * c[2]] - t0[0], uv.points[2 * c[2] + 1] - t0[1]};
        double tx[kMaxPolygonVertices], ty[kMaxPolygonVertices];
        for (std::int32_t k = 0; k < fan + 2; ++k) {
            const double s = polygon[k].weights[0], t = polygon[k].weights[1];
            tx[k] = t0[0] + s * e1[0] + t * e2[0];
            ty[k] = t0[1] + s * e1[1] + t * e2[1];
        }
        // Sums the triangles (0, k, k + 1) in texture space. The absolute value makes mirrored UVs
        // add area instead of cancelling it.
        for (std::int32_t k = 1; k + 1 < fan + 2; ++k) {
            const double ax = tx[k] - tx[0], ay = ty[k] - ty[0];
            const double bx = tx[k + 1] - tx[0], by = ty[k + 1] - ty[0];
            sum += 0.5 * std::fabs(ax * by - ay * bx);
        }
    }
    return sum;
}

namespace {

// Working state of one planning run; the pointers are borrowed from the caller. levels is indexed
// by depth and overwritten when the walk turns to a sibling, and cameraList is scratch space.
struct Planner {
    const TextureBlockParams* params = nullptr;
    const CameraViewSet* views = nullptr;
    MeshDescription mesh;
    const TexturePlanUv* uv = nullptr;
    std::uint32_t faceCount = 0;
    std::uint32_t triangleLimit = 0;
    BlockLevel levels[kBlockLevelCount];
    GrowableArray<KdStackEntry> stack;
    GrowableArray<std::uint32_t> cameraList;
    std::int32_t nextPlaceholder = 1;
};

// Which sides of the plane the triangle reaches: bit 0 below, bit 1 above;
// a triangle lying in the plane counts as above.
unsigned splitSides(const MeshDescription& mesh, std::uint32_t face, std::uint32_t axis, float split)
{
    unsigned sides = 0;
    for (int k = 0; k < 3; ++k) {
        const Float4& p = mesh.positions[mesh.triangles[3 * static_cast<std::uint64_t>(face) + k]];
        const float v = axis == 0 ? p.x : (axis == 1 ? p.y : p.z);
        if (v < split)
            sides |= 1u;
        else if (v > split)
            sides |= 2u;
    }
    return sides == 0 ? 2u : sides;
}

// Filters the parent's list, which works because depth-first order keeps levels[depth - 1] intact
// until both children are done. Say the parent lists A, B, C and owns A and B, where A straddles
// the plane and B and C lie below. The upper child lists and owns A; the lower one lists B, A, C
// and owns only B.
HRESULT selectNodeTriangles(Planner& p, const KdStackEntry& e, const KdNode& node)
{
    const BlockLevel& parent = p.levels[e.depth - 1];
    BlockLevel& level = p.levels[e.depth];
    level.faces.setSize(0);
    const unsigned mine = e.side == 1 ? 2u : 1u;
    // Owned faces first, in parent order, then the others.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::uint64_t i = 0; i < parent.faces.size(); ++i) {
            const std::uint32_t f = parent.faces[i];
            const unsigned sides = splitSides(p.mesh, f, node.axis, node.split);
            if (!(sides & mine))
                continue;
            const bool owned = i < parent.ownedCount && (e.side == 1 || !(sides & 2u));
            if (owned == (pass == 0))
                VM_RETURN_IF_FAILED(level.faces.push(f));
        }
        if (pass == 0)
            level.ownedCount = static_cast<std::uint32_t>(level.faces.size());
    }
    level.hasTriangles = !level.faces.empty();
    return S_OK;
}

HRESULT enterBlockNode(Planner& p, const KdStackEntry& e, const TextureBlockPlan& plan)
{
    if (e.depth == 0)
        return S_OK;
    const BlockLevel& parent = p.levels[e.depth - 1];
    BlockLevel& level = p.levels[e.depth];
    level.cell = e.cell;
    p.cameraList.setSize(0);
    // Only cameras with a footprint in the parent are tried again, so a view dropped once stays
    // dropped for the whole subtree.
    for (const ImageWindowRecord& r : parent.footprints)
        VM_RETURN_IF_FAILED(p.cameraList.push(r.camera));
    level.footprints.setSize(0);
    VM_RETURN_IF_FAILED(
        collectCameraFootprints(*p.views, p.cameraList.size(), p.cameraList.data(), e.cell, level.footprints));
    if (level.footprints.size() > p.views->states.size())
        return E_FAIL;
    return selectNodeTriangles(p, e, plan.nodes[static_cast<std::uint64_t>(e.parent)]);
}

HRESULT mustSplitBlockNode(const Planner& p, std::uint32_t depth, bool* split)
{
    *split = false;
    // Runs before any measure, so a node with triangles at depth 46 fails even if it would have
    // fitted. The deepest possible leaf is at depth 45, and level indices stay below 48.
    if (depth >= kBlockLevelCount - 2)
        return E_BLOCK_TREE_TOO_DEEP;
    const BlockLevel& level = p.levels[depth];
    const TextureBlockParams& params = *p.params;
    if (level.faces.size() > p.triangleLimit) {
        *split = true;
        return S_OK;
    }
    std::uint32_t side = 0;
    std::uint64_t pixels = 0;
    for (const ImageWindowRecord& r : level.footprints) {
        const FootprintSize view = footprintSize(r.rectangleMin, r.rectangleMax, params.pixelMargin);
        const FootprintSize source = footprintSize(r.windowMin, r.windowMax, params.pixelMargin);
        side = view.side > side ? view.side : side;
        side = source.side > side ? source.side : side;
        // Each camera is charged once, with the larger of its two rectangles, and a sum that would
        // wrap sticks at 2^64 - 1. The byte product is therefore formed in 128 bits.
        const std::uint64_t larger = view.pixels > source.pixels ? view.pixels : source.pixels;
        pixels = pixels + larger < pixels ? ~0ull : pixels + larger;
    }
    const unsigned __int128 bytes = static_cast<unsigned __int128>(pixels) * params.bytesPerPixel;
    if (bytes > params.maxFootprintBytes || side > params.maxFootprintSide) {
        *split = true;
        return S_OK;
    }
    // Without UVs this limit does not apply. Only the part of a face inside the cell counts, so
    // splitting lowers the measure even where both children list the same face.
    if (p.uv &&
        clippedTexelArea(p.mesh, *p.uv, level.faces.data(), level.faces.size(), level.cell) > params.maxBlockTexelArea)
        *split = true;
    return S_OK;
}

// A value of 0 or more names a node, while a leaf is linked as the complement of its block index,
// so block 3 becomes -4. A negative parent marks the root entry.
void linkChild(TextureBlockPlan& plan, const KdStackEntry& e, std::int32_t value)
{
    if (e.parent < 0) {
        plan.root = value;
        return;
    }
    KdNode& parent = plan.nodes[static_cast<std::uint64_t>(e.parent)];
    (e.side == 0 ? parent.below : parent.above) = value;
}

HRESULT splitBlockNode(Planner& p, const KdStackEntry& e, TextureBlockPlan& plan)
{
    const std::uint32_t axis = chooseSplitAxis(e.cell);
    const float lo = axis == 0 ? e.cell.min.x : (axis == 1 ? e.cell.min.y : e.cell.min.z);
    const float hi = axis == 0 ? e.cell.max.x : (axis == 1 ? e.cell.max.y : e.cell.max.z);
    const float s = (lo + hi) * 0.5f;
    // Every split takes two fresh numbers, counted apart from the block indices. linkChild
    // overwrites each placeholder once the child becomes a node or a leaf; an empty child keeps
    // it.
    const std::int32_t k = p.nextPlaceholder;
    p.nextPlaceholder += 2;
    // Cells are halved at their middle, wherever the triangles lie, so splits can add nodes
    // without adding blocks. The nodes therefore have their own cap of 8 per allowed block.
    if (plan.nodes.size() >= 8ull * p.params->maxBlocks)
        return E_OUTOFMEMORY;
    const auto node = static_cast<std::int32_t>(plan.nodes.size());
    VM_RETURN_IF_FAILED(plan.nodes.push(KdNode{axis, s, ~k, ~(k + 1)}));
    linkChild(plan, e, node);
    KdStackEntry lower{e.depth + 1, node, 0, 0, e.cell};
    KdStackEntry upper{e.depth + 1, node, 1, 0, e.cell};
    float* lowerMax = axis == 0 ? &lower.cell.max.x : (axis == 1 ? &lower.cell.max.y : &lower.cell.max.z);
    float* upperMin = axis == 0 ? &upper.cell.min.x : (axis == 1 ? &upper.cell.min.y : &upper.cell.min.z);
    *lowerMax = s;
    *upperMin = s;
    // The upper child goes last, so it is taken first.
    VM_RETURN_IF_FAILED(p.stack.push(lower));
    return p.stack.push(upper);
}

HRESULT emitLeaf(Planner& p, const KdStackEntry& e, TextureBlockPlan& plan)
{
    const BlockLevel& level = p.levels[e.depth];
    if (plan.blocks.size() >= p.params->maxBlocks)
        return E_OUTOFMEMORY;
    PlannedBlock b{};
    b.index = static_cast<std::uint32_t>(plan.blocks.size());
    b.cell = e.cell;
    b.ownedCount = level.ownedCount;
    // Offsets are read before the appends, so they point at this block's first entry. A face that
    // several blocks list is stored once for each of them.
    b.firstFace = plan.faces.size();
    b.faceCount = static_cast<std::uint32_t>(level.faces.size());
    b.firstFootprint = plan.footprints.size();
    b.footprintCount = static_cast<std::uint32_t>(level.footprints.size());
    VM_RETURN_IF_FAILED(plan.faces.append(level.faces.data(), level.faces.size()));
    VM_RETURN_IF_FAILED(plan.footprints.append(level.footprints.data(), level.footprints.size()));
    VM_RETURN_IF_FAILED(plan.blocks.push(b));
    linkChild(plan, e, ~static_cast<std::int32_t>(b.index));
    return S_OK;
}

// Level 0 lists and owns every planned face without testing it against rootBox, and offers every
// camera to the footprint search. With no faces, hasTriangles stays false and no block is made.
HRESULT startPlan(Planner& p, const Box& rootBox)
{
    BlockLevel& root = p.levels[0];
    root.cell = rootBox;
    root.faces.setSize(0);
    VM_RETURN_IF_FAILED(root.faces.reserve(p.faceCount));
    for (std::uint32_t f = 0; f < p.faceCount; ++f)
        VM_RETURN_IF_FAILED(root.faces.push(f));
    root.ownedCount = p.faceCount;
    root.hasTriangles = p.faceCount > 0;
    const auto n = static_cast<std::uint32_t>(p.views->states.size());
    p.cameraList.setSize(0);
    for (std::uint32_t c = 0; c < n; ++c)
        VM_RETURN_IF_FAILED(p.cameraList.push(c));
    root.footprints.setSize(0);
    VM_RETURN_IF_FAILED(
        collectCameraFootprints(*p.views, p.cameraList.size(), p.cameraList.data(), rootBox, root.footprints));
    return p.stack.push(KdStackEntry{0, -1, kRootSide, 0, rootBox});
}

} // namespace

HRESULT planTextureBlocks(const TextureBlockParams& params, const Box& rootBox, IUnknown* mesh, const TexturePlanUv* uv,
                          const CameraViewSet& views, TextureBlockPlan& plan)
{
    if (!mesh)
        return E_POINTER;
    Holder<IByteSize> size;
    VM_RETURN_IF_FAILED(mesh->QueryInterface(IByteSize::IID_, reinterpret_cast<void**>(size.put())));
    Planner p;
    p.params = &params;
    p.views = &views;
    VM_RETURN_IF_FAILED(readPartMeshArrays(mesh, p.mesh));
    // With shareMeshAccess equal to 1 only the leading ownTriangles.count faces are planned, yet
    // the UV arrays must still cover all triangles of the mesh.
    p.faceCount = params.shareMeshAccess == 1 ? p.mesh.ownTriangles.count : p.mesh.triangleTotal;
    if (p.faceCount > p.mesh.triangleTotal)
        return E_INVALIDARG;
    if (uv) {
        if (uv->triangleCount != p.mesh.triangleTotal || (uv->triangleCount && (!uv->corners || !uv->points)))
            return E_INVALIDARG;
        for (std::uint64_t i = 0; i < 3ull * uv->triangleCount; ++i)
            if (uv->corners[i] >= uv->pointCount)
                return E_INVALIDARG;
        p.uv = uv;
    }
    p.triangleLimit = blockTriangleLimit(params, size->getByteSize(), p.faceCount);
    // Cleared only after the input checks: an earlier failure leaves the plan's old content, a
    // later one leaves it partly built.
    plan.blocks.setSize(0);
    plan.faces.setSize(0);
    plan.footprints.setSize(0);
    plan.nodes.setSize(0);
    // -1 equals ~0, so a plan without faces and one with the single block 0 end with the same
    // root; blocks.size() tells them apart.
    plan.root = -1;
    VM_RETURN_IF_FAILED(startPlan(p, rootBox));
    while (!p.stack.empty()) {
        const KdStackEntry e = p.stack[p.stack.size() - 1];
        p.stack.setSize(p.stack.size() - 1);
        VM_RETURN_IF_FAILED(enterBlockNode(p, e, plan));
        if (!p.levels[e.depth].hasTriangles)
            continue; // the parent keeps its placeholder child
        bool split = false;
        VM_RETURN_IF_FAILED(mustSplitBlockNode(p, e.depth, &split));
        if (split)
            VM_RETURN_IF_FAILED(splitBlockNode(p, e, plan));
        else
            VM_RETURN_IF_FAILED(emitLeaf(p, e, plan));
    }
    return S_OK;
}

} // namespace vm
