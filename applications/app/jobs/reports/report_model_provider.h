// The model functions of report templates over one component entry:
// "ExportModels"(body) expands its body once per model with modelName,
// modelVertexCount, modelTriangleCount, modelPartCount, modelGuid,
// modelIsTextured, modelIsColored, modelUnitSize and modelUnits, and
// registers inside it "ExportTextureInfo"(body) (textured models only:
// modelTextureStyle, modelUnwrapStyle, modelTextureCount,
// modelTextureResolutionX/Y, modelTextureUtilization, modelTextureQuality,
// modelGutterSize, modelOptimalTexelSize, modelTexelSize),
// "ModelStats"("{model id}", body) (the stage times and their texts, 0 for
// stages the model keeps no time of) and "ModelSettings"("{model id}", body)
// (modelQuality, modelImageDownscaleFactor). "RenderMesh"("{model id}",
// "file", width, height, camera,) renders the model as a snapshot seen
// from the component's camera (-1: the first fly-over viewpoint) into the
// PNG or JPEG file.
//
// Threads: the thread that expands the report.
#pragma once

#include "applications/app/jobs/reports/report_component_providers.h"
#include "applications/document/model/model_document.h"
#include "applications/render/animation/clips.h"

#include <string>

namespace vm {

inline constexpr std::uint32_t kUnitsText = 4514;
inline constexpr std::uint32_t kUnknownStyleText = 4530;

// E_INVALIDARG without an entry.
HRESULT createModelDataProvider(ITemplateDataProvider** out, IComponentEntry* entry, ReportComponentSource source);

// The style names by code ("Unknown" beyond the table).
std::uint32_t texturingStyleText(std::uint32_t style);
std::uint32_t unwrapStyleText(std::uint32_t style);
std::uint32_t reconstructionQualityText(std::uint32_t quality);

// Where RenderMesh writes a file name: folder (with its separator; a bare
// name goes into `reportFolder`), base name and the format (3 JPEG, 2 PNG)
// with the extension written (".jpeg" becomes ".jpg"). E_INVALIDARG for
// another extension (compared case-sensitively).
struct RenderTarget {
    std::u16string folder;
    std::u16string baseName;
    std::uint32_t format = 0;
    std::u16string extension;
};
HRESULT splitRenderTarget(const std::u16string& name, const std::u16string& reportFolder, RenderTarget* out);

class FlyoverPath;

// RenderMesh's view for a width x height image: camera `camera` of the
// component as a fly-through key view, or for -1 the fly-over path's first
// viewpoint with focal length 1.22 (the path's zoom) and the principal
// point at the centre (E_INVALIDARG when the path has none). A camera the
// component does not have answers the component's failure.
HRESULT renderMeshView(IComponent* component, const FlyoverPath* flyover, std::int32_t camera, std::uint32_t width,
                       std::uint32_t height, ViewCameraRecord* out);
// Texturing (0) when some part of the model is textured, else its vertex
// colours (1).
std::uint32_t renderMeshColourType(IModelDocument* model);

} // namespace vm
