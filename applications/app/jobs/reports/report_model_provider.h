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
// "file", width, height, camera,) reads its arguments and answers
// E_NOTIMPL: this build has no off-screen renderer.
//
// Threads: the thread that expands the report.
#pragma once

#include "applications/app/jobs/reports/report_component_providers.h"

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

} // namespace vm
