// The scene functions of report templates: "IterateImages"(body),
// "IterateCameras"(body), "IterateComponents"(body),
// "IterateModels"("{component id}", body), "IterateControlPoints"(body) and
// "IterateMeasurements"(point id, body) expand their body once per item
// with the item's variables bound:
//
// - images: inputIndex, inputImagePath, inputImageName, inputImageExt,
//   inputWidth, inputHeight, inputIsGeoreferenced, inputIsLatLong,
//   inputIsPointCloud, inputCalibrationPriorType, inputLat, inputLon,
//   inputAlt (degrees and metres of a geographic prior), inputX, inputY,
//   inputZ (a prior in another system), inputLatGPS, inputLonGPS,
//   inputAltGPS, inputF, inputPX, inputPY (times 35), inputAspect,
//   inputK1..inputK4, inputT1, inputT2. Every item starts from a cleared
//   record, so a value never comes from the input before;
// - cameras: cameraIndex, cameraImageIndex;
// - components: componentGUID, componentName, componentCamerasCount
//   (entries that cannot be read are left out);
// - models: modelGUID, modelName, modelTrianglesCount, modelVerticesCount;
// - control points: controlPointId, controlPointGUID,
//   controlPointMeasurementsCount, controlPointName ("Point%d" with the
//   store index for an unnamed point);
// - measurements: measurementIndex, measurementImage, measurementFeature,
//   measurementImageX, measurementImageY (pixels).
//
// Threads: the thread that expands the report.
#pragma once

#include "applications/app/jobs/reports/report_component_providers.h"
#include "applications/document/controlpoints/control_point_store.h"

#include <vector>

namespace vm {

// E_INVALIDARG when the front end, component or store is missing.
HRESULT createSceneDataProvider(ITemplateDataProvider** out, ReportComponentSource source, IComponent* component,
                                IControlPointStore* store, std::vector<std::uint32_t> controlPoints);

} // namespace vm
