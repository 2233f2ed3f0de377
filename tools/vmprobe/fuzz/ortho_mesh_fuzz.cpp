// Feeds arbitrary bytes to the mesh reader of `vmprobe ortho-calc` (binary
// PLY with vertex colours, or OBJ with texture coordinates): a bad header,
// counts past the data, indices out of range and non-numbers must give an
// error code, never a crash, a hang or a huge allocation; whatever it
// accepts has every index inside its arrays.
#include "tools/vmprobe/probe_ortho_mesh.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vmprobe::OrthoMeshFile mesh;
    if (FAILED(vmprobe::parseOrthoMeshBytes(data, size, mesh)))
        return 0;
    if (mesh.triangles.empty() || mesh.triangles.size() % 3 != 0)
        __builtin_trap();
    for (std::uint32_t v : mesh.triangles)
        if (v >= mesh.positions.size())
            __builtin_trap();
    if (!mesh.colours.empty() && mesh.colours.size() != mesh.positions.size())
        __builtin_trap();
    if (!mesh.triangleUvs.empty()) {
        if (mesh.triangleUvs.size() != mesh.triangles.size())
            __builtin_trap();
        for (std::uint32_t t : mesh.triangleUvs)
            if (t >= mesh.uvs.size())
                __builtin_trap();
    }
    return 0;
}
