// The default unwrap of a model: every triangle of every part gets texture
// coordinates on square pages of textureSide texels, charts never share
// texels, and the pages are filled as densely as the chart page packer
// allows. Per part: cube-projection charts, scaled to texels, split by
// labels and seams, sized to cell masks, packed and placed; the maps are
// built in temporary parts and handed into the model's parts only when
// every part succeeded.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/texturing/unwrap/chart_cell_masks.h"
#include "applications/texturing/unwrap/model_camera_set.h"
#include "applications/texturing/unwrap/texel_size_field.h"

#include <cstdint>

namespace vm {

struct UnwrapParameters {
    float maxEdgeLength; // longer triangle edges make shrunk charts; > 0
    std::uint32_t textureSide;
    std::int32_t gutter;
    float minTexelSize; // adaptive mode
    float maxTexelSize;
    float texelSize; // fixed mode; also sets the chart width in both modes
    bool adaptiveTexelSize;
};

struct UnwrapOptions {
    float maxChartWidth; // textureSide x texelSize / 3.3
    float maxChartHeight;
    float smallIslandArea; // the area of 1024 texels
    std::int32_t islandTriangleLimit;
    float maxEdgeLength;
    float texelSize;
    std::uint32_t textureSide;
    std::int32_t gutter;
    float minTexelSize;
    float maxTexelSize;
    bool adaptiveTexelSize;
};

// Means over all pages of the packer's two fill ratios, and the last
// page's.
struct UnwrapResult {
    float meanCoveredFill;
    float meanOccupiedFill;
    float lastCoveredFill;
    float lastOccupiedFill;
};

UnwrapOptions makeUnwrapOptions(const UnwrapParameters& parameters);

// E_INVALIDARG for options the unwrap cannot use: a non-positive chart
// size, edge length or (in its mode) texel size, a negative island area,
// textureSide 0, minTexelSize > maxTexelSize.
HRESULT checkUnwrapOptions(const UnwrapOptions& options);

// Scales every chart's UVs (model units) to texels: by 1 / texelSize, or
// in adaptive mode by 1 / d with d the smallest field value over the
// chart's 3-D vertices, clamped to [minTexelSize, maxTexelSize] (a chart
// the field has no camera for gets 1 / maxTexelSize). `vertexSizes` holds
// the field value of every mesh vertex (adaptive mode only).
HRESULT scaleChartsToTexels(ChartSet& set, const UnwrapOptions& options, const MeshTriangle* meshTriangles,
                            const float* vertexSizes);

// The per-part unwrap on the shared packer: the part's texture map, with
// firstPage = the packer's page count before it - 1 (the page the previous
// part left open) and pageCount covering the pages it reached; a part
// without triangles gets 0 and 0. `partsBox` in the model frame; `field`
// only in adaptive mode. Progress may be null (E_ABORT when it reports
// cancellation between steps).
struct PartUnwrapContext {
    const UnwrapOptions* options;
    ChartCellLayout layout;
    PartBox partsBox;
    double modelMatrix[9]; // the model's orientation, row-major
    ITexelSizeField* field;
    IChartPagePacker* packer;
};
// A part's charts in texels, shared by both unwraps: cube-projection charts
// scaled to texels (per vertex from `field` in the adaptive mode), then the
// positions of a fresh copy of the mesh turned by `orientation` (row-major)
// into the frame of `partsBox` and the charts split there by labels and
// seams. Nothing stored changes.
HRESULT segmentPartCharts(const UnwrapOptions& options, ITexelSizeField* field, const PartBox& partsBox,
                          const double orientation[9], IModelObject* part, ChartSet& set);
HRESULT unwrapPartCharts(const PartUnwrapContext& context, IModelObject* part, IProgressReportCallback* progress,
                         IPartTextureMap** out);

// The whole model: options checked, the per-part loop with progress i + 1
// of the part count, the page statistics, and the all-or-none hand-over.
// `field` must be given in adaptive mode (E_INVALIDARG otherwise): one the
// caller built (createUnwrapTexelField below), kept over repeated calls.
// The loop's duration goes into entry 9 of the model's time statistics
// (the model must be a `Reconstruction`), failed or not, and into
// `seconds` (may be null).
HRESULT unwrapCharts(const UnwrapOptions& options, IReconstruction* model, ITexelSizeField* field,
                     IProgressReportCallback* progress, UnwrapResult* result, double* seconds = nullptr);
HRESULT unwrapChartsFromParameters(const UnwrapParameters& parameters, IReconstruction* model, ITexelSizeField* field,
                                   IProgressReportCallback* progress, UnwrapResult* result, double* seconds = nullptr);

// The unwrap of a model computed from `component`, whose cameras
// `cameraSet` describes in the model's frame; both are needed in either
// mode (the fixed mode reads neither). Options are checked first; in
// adaptive mode the texel-size field is then built over the component's
// points (see createUnwrapTexelField), before the timed loop above runs
// with it. E_INVALIDARG for a null model, result, component or camera set.
HRESULT unwrapCharts(const UnwrapOptions& options, IComponent* component, IModelCameraSet* cameraSet,
                     IReconstruction* model, IProgressReportCallback* progress, UnwrapResult* result,
                     double* seconds = nullptr);
HRESULT unwrapChartsFromParameters(const UnwrapParameters& parameters, IComponent* component,
                                   IModelCameraSet* cameraSet, IReconstruction* model,
                                   IProgressReportCallback* progress, UnwrapResult* result, double* seconds = nullptr);

// The adaptive mode's field for a model: the union of the part boxes taken
// out of the model's frame (region rotation and shared origin) into model
// coordinates, the component's points brought there by
// componentToModelSimilarity, the cameras of `cameraSet`, and
// `defaultValue` where a leaf names no camera. Failures of the frame (parts
// with different origins give E_FAIL), of the similarity and of the build
// are returned.
HRESULT createUnwrapTexelField(IReconstruction* model, IComponent* component, IModelCameraSet* cameraSet,
                               float defaultValue, ITexelSizeField** out);

// E_INVALIDARG for a null result.
HRESULT averagePageFill(IChartPagePacker* packer, UnwrapResult* result);

} // namespace vm
