// Feeds arbitrary text to the textured OBJ reader of `vmprobe split-model`:
// whatever it accepts has every face corner inside the positions and every
// UV index inside the texture coordinates.
#include "tools/vmprobe/probe_textured_obj.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    vmprobe::TexturedObj obj;
    std::size_t badLine = 0;
    if (FAILED(vmprobe::parseTexturedObj(text, obj, &badLine)))
        return 0;
    if (obj.triangles.empty() || (!obj.uvs.empty() && obj.uvTriangles.size() != obj.triangles.size()))
        __builtin_trap();
    for (std::size_t i = 0; i < obj.triangles.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            if (obj.triangles[i].v[k] >= obj.positions.size())
                __builtin_trap();
            if (!obj.uvs.empty() && obj.uvTriangles[i].v[k] >= obj.uvs.size())
                __builtin_trap();
        }
    return 0;
}
