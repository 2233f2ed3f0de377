// `vmprobe raster` and `vmprobe box-view`: the software rasteriser's passes,
// normals and box tests run from text inputs. The view reader is declared
// here for the fuzz target.
#pragma once

#include "applications/core/raster/raster_view.h"
#include "platform/hresult.h"

#include <cstddef>
#include <cstdint>

namespace vmprobe {

// `W H MAXDEPTH`, then 16 view and 16 projection floats, row-major.
// E_INVALIDARG for a missing or malformed number, a zero size or more than
// 2^26 pixels.
HRESULT parseRasterView(const char* text, std::size_t size, vm::RasterView& view);

} // namespace vmprobe
