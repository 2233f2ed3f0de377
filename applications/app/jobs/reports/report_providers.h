// Report data about the project for export templates: the input statistics
// ("ExportImageResolutionStats" binds imageWidth, imageHeight and
// imageCount once per image size; "ExportCameraModels" binds cameraModel
// once per camera model, laser scans left out, "Unknown Camera" for inputs
// without one) and the project information ("ExportProjectInfo" binds
// projectName, projectPath, imageCount, componentCount,
// actualComponentGUID and actualModelGUID inside its call, and
// imagesWithGps, the inputs whose pose prior uses its position, counted
// once when first asked for).
//
// Threads: a provider is used by the thread that expands its report.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/templates/template_data_provider.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>
#include <vector>

namespace vm {

// "Unknown Camera".
inline constexpr std::uint32_t kUnknownCameraText = 4525;

// One size of the resolution table and how many inputs have it.
struct ResolutionCount {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t count;
};

// The resolution table: bucket (width x 30097 + height x 7) mod the bucket
// count, 4 buckets at first, doubled when the entries reach four per
// bucket; a bucket keeps its entries in the order they came.
class ResolutionTable {
public:
    HRESULT add(std::uint32_t width, std::uint32_t height);
    // The entries in bucket order.
    std::vector<ResolutionCount> rows() const;
    std::uint64_t bucketCount() const { return buckets_.empty() ? 4 : buckets_.size(); }

private:
    std::vector<std::vector<ResolutionCount>> buckets_;
    std::uint64_t entries_ = 0;
};

// Kind 2; its cost is 0.001 per input of the front end (null: the
// registered application's).
HRESULT createInputStatisticsProvider(ITemplateDataProvider** out, ISfmPipeline* frontEnd = nullptr);
// Registers both functions in the context's innermost scope for the
// provider, which must outlive the context's use of them.
HRESULT registerInputStatisticsFunctions(ITemplateDataProvider* provider, TemplateContext* context);

// A snapshot of the project now: its name and path, input and component
// counts and the ids of the current component and active model.
HRESULT createProjectInfoProvider(ITemplateDataProvider** out, const AppServices& services);
// Keeps the context and registers "ExportProjectInfo" in it.
HRESULT registerProjectInfoFunctions(ITemplateDataProvider* provider, TemplateContext* context);
// The provider's own variable: only "imagesWithGps" (Int32, pointing at
// the count); any other name E_INVALIDARG. A failure of the count is
// returned once; the count keeps what was counted.
HRESULT getProjectInfoVariable(ITemplateDataProvider* provider, const char* name, TemplateValue* value,
                               const void** reference);

} // namespace vm
