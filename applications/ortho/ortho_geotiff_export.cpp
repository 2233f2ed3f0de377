/*
 * Passes one raster layer of an ortho projection to the exchange library's TIFF writer. The
 * projection is taken from the raster source itself, so the bitmap is the one input that names it,
 * and its size and pixel format are checked before the sampler and image source are built. The
 * sampler gives the geotransform, which is moved to the pixel centre on its way into the parameter
 * bag. The pointer bag holds raw pointers, so the local holders must outlive the writer's call.
 */
#include "applications/ortho/ortho_geotiff_export.h"

#include "applications/core/image/image_source.h"
#include "applications/document/ortho/ortho_sampler.h"
#include "applications/imaging/codecs/bitmap_image_source.h"
#include "libraries/importexport/include/importexport.h"

namespace vm {

namespace {

using Orvanta::ImportExport::ExportOrthoProjectionToTiff;
using Orvanta::ImportExport::TiffExportParameterBag;
using Orvanta::ImportExport::TiffExportPointerBag;

constexpr std::int32_t kRowsPerStrip = 256;

} // namespace

void orthoGeoTransformAtPixelCentre(const double corner[6], double out[6])
{
    for (int i = 0; i < 4; ++i)
        out[i] = corner[i];
    // Half a step along both pixel axes: a corner of {0.5, 0, 0, -0.5, 100, 200} gives the origin
    // (100.25, 199.75).
    out[4] = corner[4] + (corner[0] + corner[2]) / 2;
    out[5] = corner[5] + (corner[1] + corner[3]) / 2;
}

HRESULT exportOrthoToGeoTiff(std::uint32_t mode, std::uint32_t compression, IWICBitmapSource* source,
                             const char16_t* path, bool bigTiff, IProgressReportCallback* progress, bool* georeferenced)
{
    // Cleared ahead of the checks, so an early return leaves false and not the caller's old value.
    if (georeferenced)
        *georeferenced = false;
    if (!source || !path || mode > kTiffModeWorldElevation)
        return E_INVALIDARG;
    Holder<IWICBitmapSource> heldSource(source);
    Holder<IProgressReportCallback> heldProgress(progress);
    Holder<IOrthoRasterSource> raster;
    VM_RETURN_IF_FAILED(heldSource.queryTo(raster));
    Holder<IOrthoProjection> projection;
    VM_RETURN_IF_FAILED(raster->getProjection(projection.put()));
    std::uint32_t width = 0, height = 0;
    VM_RETURN_IF_FAILED(source->GetSize(&width, &height));
    // The parameter bag stores the sizes as signed 32-bit numbers; a larger one would turn
    // negative in the casts below.
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
        return E_INVALIDARG;
    WICPixelFormatGUID format{};
    VM_RETURN_IF_FAILED(source->GetPixelFormat(&format));
    const GUID& wanted = mode == kTiffModeColour ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat32bppGrayFloat;
    if (format != wanted)
        return E_INVALIDARG;
    Holder<IOrthoSampler> sampler;
    VM_RETURN_IF_FAILED(createOrthoSampler(projection.get(), sampler.put()));
    double corner[6];
    VM_RETURN_IF_FAILED(getOrthoGeoTransform(sampler.get(), 0, 0, corner));
    Holder<IImageSource> image;
    // The layer's bitmap crosses into the library as the program's image
    // source.
    VM_RETURN_IF_FAILED(createBitmapImageSource(image.put(), source, width, height, mode == kTiffModeColour ? 0u : 4u));

    TiffExportParameterBag parameters{};
    parameters.reserved = 0;
    parameters.layerIndex = 0;
    parameters.mode = std::int32_t(mode);
    parameters.compression = std::int32_t(compression);
    parameters.bigTiff = bigTiff ? 1 : 0;
    parameters.width = std::int32_t(width);
    parameters.height = std::int32_t(height);
    parameters.rowsPerStrip = kRowsPerStrip;
    orthoGeoTransformAtPixelCentre(corner, parameters.geoTransform);
    TiffExportPointerBag objects{projection.get(), image.get(), sampler.get(), progress};
    bool answered = false;
    // The answer goes to a local because the caller's pointer may be null; it is copied out even
    // when the writer fails.
    const HRESULT hr = ExportOrthoProjectionToTiff(&objects, &parameters, path, &answered);
    if (georeferenced)
        *georeferenced = answered;
    return hr;
}

} // namespace vm
