/*
 * Loads an OBJ file into a tagged part mesh in a fixed order: read, parse, check, allocate, fill,
 * wrap. The parsed mesh stays in the caller's obj, and the part mesh is filled from it in the same
 * vertex and triangle order, so an index means the same in both. Each failing step prints one line
 * to stderr and answers false, and out is touched only by the last step.
 */
#include "tools/vmprobe/probe_part_mesh_file.h"

#include "applications/document/modelstore/part_mesh.h"
#include "tools/vmprobe/probe_files.h"

#include <cinttypes>
#include <cstdio>

namespace vmprobe {

bool loadObjPartMesh(const char* probe, const char* name, std::uint32_t sharedFrom, ObjMesh& obj,
                     vm::Holder<vm::ITaggedPartMesh>& out)
{
    vm::GrowableArray<std::uint8_t> text;
    if (FAILED(readWholeFile(name, text, std::uint64_t(1) << 31))) {
        std::fprintf(stderr, "vmprobe %s: cannot read '%s'\n", probe, name);
        return false;
    }
    std::uint64_t badLine = 0;
    HRESULT hr = parseObjMesh(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(text.size()), obj,
                              &badLine);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe %s: %s:%" PRIu64 ": malformed v or f line (0x%08X)\n", probe, name, badLine,
                     static_cast<unsigned>(hr));
        return false;
    }
    const std::uint64_t v = obj.positions.size(), t = obj.triangles.size();
    // The casts below narrow to 32 bits, and three corners per triangle must fit as well: t has to
    // stay under 0xFFFFFFFF / 3 = 1431655765.
    if (v >= 0xFFFFFFFFull || t >= 0xFFFFFFFFull / 3) {
        std::fprintf(stderr, "vmprobe %s: %s: too large\n", probe, name);
        return false;
    }
    // Corners are copied unchanged into the part mesh, so an index at or past the vertex count has
    // to be refused here.
    for (const vm::MeshTriangle& tri : obj.triangles)
        for (std::uint32_t c : tri.v)
            if (c >= v) {
                std::fprintf(stderr, "vmprobe %s: %s: a face index is out of range\n", probe, name);
                return false;
            }
    const auto vc = static_cast<std::uint32_t>(v), tc = static_cast<std::uint32_t>(t);
    // Clamped so that owned and shared add up to vc: of 10 vertices, sharedFrom 4 gives 4 and 6,
    // sharedFrom 50 gives 10 and 0.
    const std::uint32_t owned = sharedFrom < vc ? sharedFrom : vc;
    const double origin[3] = {0, 0, 0};
    vm::Holder<vm::IPartMesh> mesh;
    hr = vm::allocatePartMesh(mesh.put(), origin, vm::makeVertexLayout(vc, owned, vc - owned),
                              vm::makeTriangleLayout(tc, tc), 0, 0);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe %s: cannot hold the mesh (0x%08X)\n", probe, static_cast<unsigned>(hr));
        return false;
    }
    vm::Float4* positions = nullptr;
    vm::VertexRecord* records = nullptr;
    vm::VertexLayout vl{};
    vm::MeshTriangle* triangles = nullptr;
    vm::TriangleLayout tl{};
    mesh->getVertexArrays(&positions, &records, &vl);
    mesh->getTriangleArray(&triangles, &tl);
    for (std::uint32_t i = 0; i < vc; ++i) {
        positions[i] = {obj.positions[i].x, obj.positions[i].y, obj.positions[i].z, 1.0f};
        records[i] = {100, i, 0.0f};
    }
    for (std::uint32_t i = 0; i < tc; ++i)
        triangles[i] = obj.triangles[i];
    hr = vm::wrapPartMeshWithTags(out.put(), 1, mesh.get());
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe %s: cannot tag the mesh (0x%08X)\n", probe, static_cast<unsigned>(hr));
        return false;
    }
    return true;
}

} // namespace vmprobe
