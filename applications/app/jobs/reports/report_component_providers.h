// Report data about aligned components for export templates:
//
// - the component provider: "ComponentInfo" (componentName, componentId,
//   componentReconstructionId, componentCamerasCount, componentPointsCount,
//   componentControlPointsCountUsed, componentConstraintsCountUsed) and
//   "ComponentStats" (componentTotalProjection, componentAverageTrackLength,
//   componentMaximalError, componentMedianError, componentMeanError,
//   componentIsGeoreferenced, componentMetric, componentAlignmentTime), each
//   called as $Name("{component id}", body);
// - the camera errors provider: per camera of one component the
//   reprojection-error and track-length distributions and the image
//   coverage, computed once in Prepare; "CameraErrors"(index, body) binds
//   numPoints and imageCoverage and registers "ReprojectionError"(body) and
//   "TrackingError"(body), which bind min, max, mean, stdev, median, mode,
//   minDistBin, maxDistBin and distributionSize and register
//   "Distribution"(i, body) binding ithValue (bin i, "N/A" outside 0..15);
// - the histogram functions: "TiePointsHistogram" and "TracksStats"
//   ("{component id}", bin width, bin count, body) expand their body once
//   per bin with histIndex, histCount, histValue (the bin's upper edge) and
//   histCumsum, and histTotalSum and histMaxCount for the whole;
//   "TiePoints3DHistogram" and "CamerasConnectivityStats" answer E_NOTIMPL.
//
// Threads: a provider is used by the thread that runs its export.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/context_interfaces.h"
#include "applications/app/jobs/reports/report_statistics.h"
#include "applications/core/templates/template_data_provider.h"

#include <functional>

namespace vm {

// How the providers reach the project's components: by id (S_OK with the
// component and its name, S_FALSE when none has the id), the current one
// (S_FALSE for none), the component list (count, entry by index), and the
// inputs that give the image sizes.
struct ReportComponentSource {
    std::function<HRESULT(const GUID& id, IComponent** component, IString** name)> find;
    std::function<HRESULT(IComponent** component)> current;
    std::function<std::int32_t()> count;
    std::function<HRESULT(std::int32_t index, IComponentEntry** entry)> entry;
    Holder<ISfmPipeline> frontEnd;
};
// The components of the component list, with the project's front end.
ReportComponentSource reportComponentSourceOf(const AppServices& services);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" into a buffer of kGuidTextBytes.
void formatReportGuid(const GUID& id, char (&text)[40]);

HRESULT createReportDataObject(ITemplateDataProvider** out, ReportComponentSource source);
// E_INVALIDARG for a null component or front end.
HRESULT createCameraErrorsDataObject(ITemplateDataProvider** out, ISfmPipeline* images, IComponent* component);
HRESULT createHistogramFunctionsProvider(ITemplateDataProvider** out, ReportComponentSource source);

// The results of a prepared camera errors provider (null before Prepare or
// for another provider).
struct CameraErrorResults {
    std::vector<ImageCoverageGrid> coverage;
    std::vector<ErrorDistribution> reprojection;
    std::vector<ErrorDistribution> trackLength;
    std::vector<std::uint32_t> observations;
};
const CameraErrorResults* cameraErrorResults(ITemplateDataProvider* provider);

// "%02dh:%02dm:%02ds", with days "%02dd %02dh:%02dm:%02ds"; negative "---".
std::u16string formatReportDuration(double seconds);

} // namespace vm
