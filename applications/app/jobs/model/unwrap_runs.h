// The unwrap step of the default unwrap job over a model container: the
// chart unwrap's parameters from the unwrap settings and the model's
// statistics, then by style the texel-size search that fits the texture
// count (style 0) or one unwrap (fixed style 1, adaptive style 2), and the
// checkerboard placeholder pages.
//
// Threads: the processing thread of the unwrap job.
#pragma once

#include "applications/app/jobs/model/unwrap_layout.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/texturing/unwrap/default_unwrap.h"

#include <cstdint>

namespace vm {

// What the model's statistics give the unwrap (model units).
struct UnwrapModelFigures {
    double area;
    double averageEdgeLength;
    double optimalTexelSize;
};

struct UnwrapRunResult {
    UnwrapResult fills{};
    std::uint32_t textures = 0; // pages the kept unwrap uses
    double texelSize = 0.0; // the kept unwrap's texel size
    TextureLayout layout{0, 0}; // style 0's layout (count limit, side)
};

// The pages the parts' texture maps reach: the largest first page plus
// page count (0 without maps).
std::uint32_t countModelTexturePages(IReconstruction* model);

// The chart unwrap's parameters: side, gutter and the texel sizes of the
// three choices over the optimal size (custom sizes are taken as model
// units), the large-triangle edge limit average edge x factor, adaptive
// for style 2; style 0 uses the optimal size.
UnwrapParameters unwrapChartParameters(const UnwrapSettings& settings, const UnwrapModelFigures& figures);

// The unwrap by style. `field` is needed for style 2 only; progress may be
// null. E_INVALIDARG for a style other than 0, 1 and 2, a null model or
// result, or (style 0) an area or optimal texel size that is not positive; E_UNEXPECTED when style 0 finds no texel size that fits the
// count; a failing unwrap's code, E_ABORT on a cancel request.
HRESULT runUnwrapStyle(const UnwrapSettings& settings, const UnwrapModelFigures& figures, IReconstruction* model,
                       ITexelSizeField* field, IProgressReportCallback* progress, UnwrapRunResult* result);

// The model's pages become `count` checkerboard pages (unwrapCheckerboardPixel)
// of side x side in one BGRA8 layer: the page table is cleared and
// re-initialised first. E_INVALIDARG for a null model, side 0 or a side
// above the page table's limit; E_UNEXPECTED without a page table.
HRESULT storeCheckerboardPages(IReconstruction* model, std::uint32_t side, std::uint32_t count);

} // namespace vm
