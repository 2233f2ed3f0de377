// The image rows of camera export settings: the image format and pixel
// format of undistorted camera images ("calexUndistortImageFormat",
// "calexUndistortPixelFormat") and the "Layer" row of the image layers
// found beside the exported cameras' images ("calexImageLayerOptions").
// The exporter settings page and the model export panel hold one and pass
// it their row events (0x6000) and changed keys.
//
// Threads: the user-interface thread.
#pragma once

#include "applications/app/exports/calibration_export_settings.h"
#include "applications/app/exports/image_layer_options.h"
#include "applications/core/selection/id_set.h"
#include "applications/ui/panels/image_format_choice.h"

#include <cstdint>
#include <functional>

namespace vm {

inline constexpr char16_t kUndistortImageFormatKey[] = u"calexUndistortImageFormat";
inline constexpr char16_t kUndistortPixelFormatKey[] = u"calexUndistortPixelFormat";
inline constexpr char16_t kImageLayerOptionsKey[] = u"calexImageLayerOptions";
inline constexpr char16_t kImageLayerSuffixKey[] = u"calexImageLayerSuffix";

struct ImageFormatRows {
    ImageFormatRows() = default;
    explicit ImageFormatRows(ImageFormatChoiceServices services) : formats(std::move(services)) {}

    ImageFormatChoice formats;
    ImageLayerOptions layers;
};

// Binds the rows' format choice to the store and the two keys; without
// undistorted images only the keys are kept (no lists are read).
HRESULT initImageFormatRows(ImageFormatRows& rows, IPropertySet* store, const char16_t* imageKey,
                            const char16_t* pixelKey, bool notUndistorting);

// The chosen container, pixel format and extension of the rows;
// E_UNEXPECTED when either index is outside its list.
HRESULT readImageFormatSelection(const ImageFormatRows& rows, ImageFormatSelection& out);

// The rows for one export: the format choice over the two "calex" keys,
// then (with undistorted images) the cameras to export from the selection
// ("calexExportDisabled" says whether disabled ones count), whose image
// layers the layer options offer; without undistorted images no camera
// and so no layer.
HRESULT initUndistortedImageRows(ImageFormatRows& rows, IPropertySet* store, IComponent* component,
                                 ISfmPipeline* inputs, ICameraSet* selection, bool undistort);

// The "Layer" row's list values (0x6000 for "calexImageLayerOptions"):
// the list is "Input images" (0) and the suffixes (1, 2, ...); the current
// text is the chosen layer's name, and its suffix goes to
// "calexImageLayerSuffix" only when the store holds another one (a write
// announces a change, and the grid would ask again). S_FALSE for other
// events, keys and kinds.
HRESULT onImageLayerRowEvent(ImageLayerOptions& options, std::uint32_t code, void* data);

// A row event of the page passed on to the rows: the format keys' list
// values, then the layer row's. S_FALSE when none of them is served.
HRESULT onImageFormatRowEvent(ImageFormatRows& rows, std::uint32_t code, void* data);
// A changed key passed on to the format choice (S_FALSE when not its).
HRESULT onImageFormatRowChanged(ImageFormatRows& rows, const char16_t* key);

// The rows behind plain calls, for a page that reaches them through hooks:
// all four share one ImageFormatRows over the services' user store and
// broadcast, kept alive by the calls.
struct ImageRowHooks {
    std::function<HRESULT(IPropertySet* store, IComponent* component, ISfmPipeline* inputs, ICameraSet* selection,
                          bool undistort)>
        init;
    std::function<HRESULT(std::uint32_t code, void* data)> rowEvent;
    std::function<HRESULT(const char16_t* key)> keyChanged;
    std::function<HRESULT(ImageFormatSelection& out)> selection;
};
HRESULT createImageRowHooks(const AppServices& services, ImageRowHooks& out);

} // namespace vm
