// The GeoTIFF writer of ortho rasters over libtiff and libgeotiff.
//
// Everything the parameters can get wrong is refused before a file is
// opened. The raster is streamed one strip at a time through one buffer;
// each strip is handed over with its own length (a short last strip
// included), so nothing of the strip before it reaches the file. The file
// is written under "<target>.new", its directory flushed and checked, and
// moved over the target only when every step succeeded.
#include "libraries/importexport/geotiff_writer.h"
#include "applications/document/ortho/ortho_projection.h"
#include "applications/document/ortho/ortho_sampler.h"
#include "platform/file_io.h"
#include "platform/wide_text.h"

#include <geotiff/geo_normalize.h>
#include <geotiff/geo_tiffp.h>
#include <geotiff/geotiff.h>
#include <geotiff/xtiffio.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace vm::importexport {

namespace {

using Orvanta::ImportExport::kTiffStripWriteFailed;

// The Proj4 text as ASCII; other characters become "?" (libgeotiff then
// refuses the text).
std::string asciiText(const char16_t* text)
{
    std::string out;
    for (; text && *text; ++text)
        out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return out;
}

void setTags(TIFF* tif, const TiffExportParameterBag& p)
{
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "Veldmark");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(p.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(p.height));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(p.rowsPerStrip));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (p.mode == 0) {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
        const std::uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    } else {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    }
    switch (p.compression) {
    case 0:
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        break;
    case 1:
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        break;
    case 2:
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
        break;
    default:
        break;
    }
}

void setGeoTags(TIFF* tif, const double g[6])
{
    // A NaN counts as a rotation.
    if (!(g[1] == 0.0) || !(g[2] == 0.0)) {
        const double matrix[16] = {g[0], g[2], 0.0, g[4] - (g[0] + g[2]) / 2.0,
                                   g[1], g[3], 0.0, g[5] - (g[1] + g[3]) / 2.0,
                                   0.0,  0.0,  0.0, 0.0,
                                   0.0,  0.0,  0.0, 1.0};
        TIFFSetField(tif, TIFFTAG_GEOTRANSMATRIX, 16, matrix);
        return;
    }
    // The centre of the first pixel (raster point 0.5, 0.5) lies at (g4, g5).
    const double scale[3] = {g[0], std::fabs(g[3]), 0.0};
    const double tie[6] = {0.5, 0.5, 0.0, g[4], g[5], 0.0};
    TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale);
    TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tie);
}

HRESULT writeKeys(TIFF* tif, IOrthoProjection* projection, bool* georeferenced)
{
    TIFFMethod methods;
    _GTIFSetDefaultTIFF(&methods);
    GTIF* keys = GTIFNewWithMethods(tif, &methods);
    if (!keys)
        return E_FAIL;
    const std::string proj4 = asciiText(projection->GetCoordinateSystemDefinition());
    if (GTIFSetFromProj4(keys, proj4.c_str())) {
        GTIFWriteKeys(keys);
        *georeferenced = true;
    }
    GTIFFree(keys);
    return S_OK;
}

class StripWriter {
public:
    StripWriter(TIFF* tif, const TiffExportParameterBag& p, const TiffExportPointerBag& objects)
        : tif_(tif), p_(p), objects_(objects)
    {
    }

    HRESULT run()
    {
        const std::uint64_t rows = std::min(p_.rowsPerStrip, p_.height);
        try {
            buffer_.resize(rows * static_cast<std::uint64_t>(p_.width) * 4u);
        } catch (const std::bad_alloc&) { // with length_error below: an oversized count answers the same
            return E_OUTOFMEMORY;
        } catch (const std::length_error&) {
            return E_OUTOFMEMORY;
        }
        Matrix4 m = Matrix4::identity();
        if (p_.mode != 0) {
            const HRESULT hr = objects_.sampler->GetExportMatrix(static_cast<std::uint32_t>(p_.layerIndex),
                                                                 p_.mode == 1 ? 1 : 0, &m);
            if (FAILED(hr))
                return hr;
        }
        for (std::int64_t y0 = 0, strip = 0; y0 < p_.height; y0 += p_.rowsPerStrip, ++strip) {
            const std::int64_t n = std::min<std::int64_t>(p_.rowsPerStrip, p_.height - y0);
            const std::uint64_t bytes = static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(p_.width) * 4u;
            const ImageRect rect{0, static_cast<std::int32_t>(y0), p_.width - 1, static_cast<std::int32_t>(y0 + n - 1)};
            HRESULT hr = objects_.raster->copyPixels(&rect, buffer_.data(), static_cast<std::uint32_t>(bytes),
                                                     static_cast<std::uint32_t>(p_.width) * 4u);
            if (FAILED(hr))
                return hr;
            hr = p_.mode == 0 ? swapToRgba(bytes) : toHeights(m, y0, n);
            if (FAILED(hr))
                return hr;
            if (TIFFWriteEncodedStrip(tif_, static_cast<std::uint32_t>(strip), buffer_.data(),
                                      static_cast<tmsize_t>(bytes)) == -1)
                return p_.bigTiff ? E_FAIL : kTiffStripWriteFailed;
            if (objects_.progress) {
                hr = objects_.progress->ReportProgress(static_cast<std::uint32_t>(y0 + n),
                                                       static_cast<std::uint32_t>(p_.height));
                if (FAILED(hr))
                    return hr;
            }
        }
        return S_OK;
    }

private:
    HRESULT swapToRgba(std::uint64_t bytes)
    {
        for (std::uint64_t i = 0; i < bytes; i += 4)
            std::swap(buffer_[i], buffer_[i + 2]);
        return S_OK;
    }

    // Samples below half the frame depth below zero (and NaN) are held at
    // that bound, then taken through the matrix as (x, y, v, 1) with the
    // column, the absolute row and the sample.
    HRESULT toHeights(const Matrix4& m, std::int64_t y0, std::int64_t n)
    {
        OrthoFrame frame{};
        const HRESULT hr = objects_.projection->GetFrame(&frame);
        if (FAILED(hr))
            return hr;
        const float bound = static_cast<float>(frame.depth) * -0.5f;
        for (std::int64_t r = 0; r < n; ++r) {
            const double y = static_cast<double>(y0 + r);
            unsigned char* row = buffer_.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(p_.width) * 4u;
            for (std::int32_t x = 0; x < p_.width; ++x) {
                float v;
                std::memcpy(&v, row + static_cast<std::size_t>(x) * 4u, 4);
                if (!(v >= bound))
                    v = bound;
                const double xd = x;
                const double vd = v;
                const double h = (xd * m(0, 2) + y * m(1, 2) + vd * m(2, 2) + m(3, 2)) /
                                 (xd * m(0, 3) + y * m(1, 3) + vd * m(2, 3) + m(3, 3));
                const float out = static_cast<float>(h);
                std::memcpy(row + static_cast<std::size_t>(x) * 4u, &out, 4);
            }
        }
        return S_OK;
    }

    TIFF* tif_;
    const TiffExportParameterBag& p_;
    const TiffExportPointerBag& objects_;
    std::vector<unsigned char> buffer_;
};

HRESULT checkParameters(const TiffExportPointerBag* objects, const TiffExportParameterBag* p, const char16_t* path,
                        bool* georeferenced)
{
    if (!objects || !p || !path || !georeferenced || !objects->projection || !objects->raster)
        return E_POINTER;
    if (p->mode < 0 || p->mode > 2 || p->width <= 0 || p->height <= 0 || p->rowsPerStrip <= 0 || !*path)
        return E_INVALIDARG;
    if (p->mode != 0 && !objects->sampler)
        return E_POINTER;
    // One strip's bytes and its stride go through 32-bit counts.
    const std::uint64_t rows = std::min(p->rowsPerStrip, p->height);
    if (rows * static_cast<std::uint64_t>(p->width) * 4u > std::numeric_limits<std::uint32_t>::max())
        return E_INVALIDARG;
    return S_OK;
}

} // namespace

HRESULT exportOrthoToTiff(TiffExportPointerBag* objects, const TiffExportParameterBag* parameters, const char16_t* path,
                          bool* georeferenced)
{
    HRESULT hr = checkParameters(objects, parameters, path, georeferenced);
    if (FAILED(hr))
        return hr;
    *georeferenced = false;
    const std::u16string target(path);
    const std::u16string temporary = target + u".new";
    (void)deleteFile(temporary.c_str());
    // The file-system form of the path, as every other file of the program.
    TIFF* tif = XTIFFOpen(nativePath(temporary.c_str()).c_str(), parameters->bigTiff ? "w8" : "w");
    if (!tif)
        return E_FAIL;
    setTags(tif, *parameters);
    if (objects->projection->IsGeoreferenced()) {
        setGeoTags(tif, parameters->geoTransform);
        hr = writeKeys(tif, objects->projection, georeferenced);
    } else {
        *georeferenced = true;
    }
    if (SUCCEEDED(hr))
        hr = StripWriter(tif, *parameters, *objects).run();
    // The directory goes out here; a full disk shows now, not at the close.
    if (SUCCEEDED(hr) && TIFFFlush(tif) != 1)
        hr = E_FAIL;
    XTIFFClose(tif);
    if (SUCCEEDED(hr))
        hr = moveFileReplacing(temporary.c_str(), target.c_str());
    if (FAILED(hr)) {
        (void)deleteFile(temporary.c_str());
        *georeferenced = false;
    }
    return hr;
}

} // namespace vm::importexport
