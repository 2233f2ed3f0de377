// The image data of exports: "SaveImage(SOURCE, "TARGET", W, H)" copies an
// input image (a quoted path or the index of an input) into the export,
// scaled down with cubic interpolation to fit W x H when both are at least
// 1 and the image is larger, copied byte for byte when the container stays
// the same, re-encoded otherwise; "GetImageInfo("PATH", BODY)" expands its
// body with width, height, ratio, relWidth and relHeight (all 0 for an
// image that cannot be read). Relative targets lie in the output folder.
#pragma once

#include "applications/core/templates/template_data_provider.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>

namespace vm {

// The container of a target path by its extension (".jpe", ".jpeg",
// ".jpg", ".png", ".bmp", ".dib", ".gif", ".tiff", ".tif", any case).
// E_FAIL for a path without an extension, E_NOTIMPL for another one; both
// reported to `progress` with the supported extensions.
HRESULT imageContainerForPath(const char16_t* path, GUID* out, IProgressReportCallback* progress);

// Copies `source` to `target` as described above.
HRESULT saveTemplateImage(const char16_t* source, const char16_t* target, std::int32_t maxWidth, std::int32_t maxHeight,
                          IProgressReportCallback* progress);

// `pipeline` (may be null) gives the paths of input images by index.
HRESULT createImageTemplateFunctions(ITemplateDataProvider** out, ISfmPipeline* pipeline);

} // namespace vm
