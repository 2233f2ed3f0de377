// Image layers of camera exports: files beside a camera's image whose name
// starts with the image's name and goes on with a suffix ("IMG_1_mask.png",
// "IMG_1.depth.exr"). The layers found beside the exported cameras' images
// are offered by suffix; the chosen one ("calexImageLayerOptions", 0 the
// images themselves, k the k-th layer) reaches the export through
// "calexImageLayerSuffix", and the image writer then undistorts a camera's
// layer in place of its image where the layer file exists.
//
// The pixel formats of written images: the distinct pairs of source and
// output pixel format over the exported cameras, and a report of them in
// the progress log when some pair changes the bit depth.
#pragma once

#include "applications/app/exports/camera_point_functions.h"
#include "applications/core/base/string_object.h"
#include "applications/core/properties/property_set.h"
#include "applications/document/component/component.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

inline constexpr std::uint32_t kInputImagesLayerName = 4501;
inline constexpr std::uint32_t kImageLayerHint = 3074;

struct ImageLayer {
    std::u16string suffix;
    std::uint32_t count = 0; // images that have it
};

struct ImageLayerOptions {
    std::u16string firstEntryName; // "Input images"
    Holder<IPropertySet> store;
    std::vector<ImageLayer> layers; // in the order found
};

// An image path split for the layer search: the folder up to and including
// its last "\" or "/" (empty without one), the search pattern (the name up
// to its last dot, then "*.*"), the extension with its dot (empty without
// one) and the length of the name without it.
struct LayerSearchPath {
    std::u16string folder;
    std::u16string pattern;
    std::u16string extension;
    std::uint32_t nameLength = 0;
};
HRESULT splitImagePathForLayers(const char16_t* path, LayerSearchPath& out);

// The layers beside the images of `count` cameras of the component: every
// file the pattern finds in the image's folder gives the suffix after the
// name (compared exactly; the image's own extension is the image itself and
// is skipped). A folder that cannot be searched skips that camera; a
// camera or input that cannot be read ends the scan with its failure.
HRESULT scanImageLayers(IComponent* component, ISfmPipeline* inputs, std::uint32_t count, const std::uint32_t* cameras,
                        std::vector<ImageLayer>& layers);

// Keeps the store, scans the layers, writes "calexImageLayerSuffix" (empty)
// and "calexInputHasLayers" (1 when a layer was found, else 0) and loads
// the first entry's name. E_INVALIDARG for a null store.
HRESULT initImageLayerOptions(ImageLayerOptions& options, IPropertySet* store, IComponent* component,
                              ISfmPipeline* inputs, std::uint32_t count, const std::uint32_t* cameras);

// The chosen layer by "calexImageLayerOptions" (default 0): for 1 <= k <=
// the number of layers both give the k-th suffix; otherwise the name is the
// first entry's name and the suffix empty.
std::u16string selectedLayerName(const ImageLayerOptions& options);
std::u16string selectedLayerSuffix(const ImageLayerOptions& options);

struct PixelFormatConversion {
    GUID source;
    GUID output;
    std::uint32_t count;
};

// The distinct (source, output) pairs of the images the cameras' export
// reads (their layer where `naming` has a suffix and the file exists) and
// `naming`'s output pixel format, in the order found. An image that cannot
// be opened ends the list with its failure.
HRESULT collectPixelFormatConversions(ISfmPipeline* inputs, IComponent* component, const CameraImageNaming& naming,
                                      std::uint32_t count, const std::uint32_t* cameras,
                                      std::vector<PixelFormatConversion>& out);

// The size class of a pixel format as undistortion renders it (4 for the
// 8-bit formats, 8 for 16-bit and half-float RGBA, 16 for float RGBA, ...;
// 0 for unknown ones).
std::uint32_t pixelFormatSizeClass(const GUID& format);
// True when some pair's formats are of different size classes.
bool bitDepthChanged(const std::vector<PixelFormatConversion>& conversions);

// When some conversion changes the bit depth, the report (title 6181, text
// 6182 over one line per pair, 6183 unchanged or 6184 converted) goes to
// the progress log; nothing when none does. Any failure while building the
// report suppresses it and is returned.
HRESULT reportPixelFormatConversions(ISfmPipeline* inputs, IComponent* component, const CameraImageNaming& naming,
                                     std::uint32_t count, const std::uint32_t* cameras,
                                     IProgressReportCallback* progress);
// The report's lines of a list, one per pair (S_FALSE and an empty text
// when no pair changes the bit depth).
HRESULT pixelFormatReportList(const std::vector<PixelFormatConversion>& conversions, std::u16string& out);
// The report's text for a list (S_FALSE and an empty text when no pair
// changes the bit depth).
HRESULT pixelFormatReportText(const std::vector<PixelFormatConversion>& conversions, std::u16string& out);

} // namespace vm
