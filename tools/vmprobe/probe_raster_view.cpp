/*
 * Parses a view description into a RasterView, refusing bad sizes before the matrices are read and
 * leaving the final set-up to initRasterView, whose result it returns.
 */
#include "tools/vmprobe/probe_raster.h"

namespace vmprobe {

HRESULT parseRasterView(const char* text, std::size_t size, vm::RasterView& view)
{
    RasterTokens t{text, text + size};
    std::uint32_t width = 0, height = 0;
    float maxDepth = 0;
    if (!t.integer(&width) || !t.integer(&height) || !t.number(&maxDepth))
        return E_INVALIDARG;
    // Multiplied in 64 bits: 65536 by 65536 would wrap to 0 in 32 bits and pass.
    if (width == 0 || height == 0 || std::uint64_t(width) * height > kMaxRasterPixels)
        return E_INVALIDARG;
    vm::Matrix4f m[2];
    for (vm::Matrix4f& matrix : m)
        for (float& e : matrix.m)
            if (!t.number(&e))
                return E_INVALIDARG;
    const char *a, *b;
    if (t.next(&a, &b))
        return E_INVALIDARG;
    return vm::initRasterView(view, maxDepth, m[0], m[1], width, height, 0, nullptr);
}

} // namespace vmprobe
