// The report data provider of the project's ortho projections: template
// functions that walk the projections, measure their volumes and areas,
// map points onto a scaled picture of a projection and save its layers.
//
//   IterateOrthoProjections(body): "orthoIndex", "orthoGuid" (braced, wide)
//       and "orthoName" for each projection in turn.
//   OrthoProjectionVolume(id, body): "orthoCutVolume", "orthoFillVolume",
//       "orthoArea2d", "orthoArea3d" over the projection's own depth range.
//   BeginOrthoProjections(id, boxWidth, boxHeight, body): defines, inside
//       its body only, Project(x, y, z, body), which binds "oxpx" and "oypx",
//       the pixel of a source point scaled by min(boxH / H, boxW / W).
//   SaveOrtho(id, "color"|"depth"|"altitude", "file", maxWidth, maxHeight):
//       the layer scaled into the box; a relative file name is taken in the
//       report's output folder, the name's text as UTF-8.
//   ExportOrthoProjection(id, body): name, size, pixel sizes, the
//       coordinate system's names, "orthoGUID" and "componentGUID" (8-bit).
//
// An identifier is a quoted text: "{" then 36 characters and "}" at
// position 38, or 36 bare characters; anything else fails with E_FAIL.
// Every scope a function pushes is popped on every path.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/templates/template_data_provider.h"
#include "applications/document/ortho/ortho_document.h"

#include <cstdint>

namespace vm {

// The flags: bit 1; no attachments folder is asked for.
inline constexpr std::uint32_t kOrthoReportProviderFlags = 2;
// The expansion weight of a projection per pixel.
inline constexpr double kOrthoReportWeightPerPixel = 2e-7;

// Holds a reference to each non-null document, in the given order; the
// component list finds projections by identifier (null: only the documents
// given are searched). E_INVALIDARG for a null array with a count.
HRESULT createOrthoReportDataObject(ITemplateDataProvider** out, IComponentStore* components,
                                    IOrthoDocument* const* documents, std::uint32_t count);

} // namespace vm
