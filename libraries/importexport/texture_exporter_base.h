// What the exporters that write texture images share: the texture grid of
// the tiles, their names, the gathered image and the writing of the
// texture files. The OBJ, texture-set and FBX exporters derive from it.
#pragma once

#include "applications/core/containers/growable_array.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"
#include "libraries/importexport/exporter_objects.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vm::importexport {

using Orvanta::ModelExport::CameraExportSource;
using Orvanta::ModelExport::CameraImageWriter;

// Smallest r with r * r >= n, found by counting up: 5 gives 3, 9 gives 3, 0 gives 0. The product
// is taken in 64 bits because r can reach 65536, whose square no longer fits in 32 bits.
inline std::uint32_t ceilSqrt(std::uint32_t n)
{
    std::uint32_t r = 0;
    while (std::uint64_t(r) * r < n)
        ++r;
    return r;
}

// Smallest power of two not below n, so 8190 gives 8192 and 8192 stays as it is; 0 gives 1. The
// second loop condition stops at 0x80000000, since one more shift would turn p into 0 and the loop
// would never end.
inline std::uint32_t roundUpPowerOfTwo(std::uint32_t n)
{
    std::uint32_t p = 1;
    while (p < n && p < 0x80000000u)
        p <<= 1;
    return p;
}

// Common state and steps of the texture writing exporters. init must come first, then a derived
// Begin that calls beginBase, which fixes the grid the other methods divide by. Results that pass
// through fail() are remembered in failure_, so that a derived Finish can still refuse the export
// after a caller has ignored an earlier error.
template <class Derived>
class TextureExporterBase : public LibraryObject<Derived, IReconstructionExporter> {
public:
    HRESULT init(const char16_t* folder, const char16_t* name, const char16_t* textureBase,
                 const XmlModelExportParams* params)
    {
        if (!folder || !name || !textureBase || !params)
            return E_INVALIDARG;
        // The parameters and the three strings are copied, so the caller's buffers need not
        // outlive this call.
        std::memcpy(&params_, params, sizeof params_);
        folder_ = folder;
        name_ = name;
        textureBase_ = textureBase;
        textureFormat_ = fixedText(params_.textureFormat, 32);
        // The encoder list is filled once here and searched later by findEncoder; if listing
        // fails, init fails with it.
        return listImageEncoders(encoders_);
    }

    HRESULT GetFileName(char16_t* buffer, std::uint32_t capacity) override
    {
        // path_ stays empty until a derived Begin has set it, so asking for the name earlier
        // fails.
        if (path_.empty())
            return E_FAIL;
        return copyText(path_, buffer, capacity);
    }
    HRESULT GetParams(XmlModelExportParams* out) override
    {
        if (!out)
            return E_POINTER;
        std::memcpy(out, &params_, sizeof params_);
        return S_OK;
    }
    HRESULT GetState(std::int32_t* out) override
    {
        if (!out)
            return E_POINTER;
        *out = 0;
        return S_OK;
    }
    HRESULT ReservedCall(float*) override { return S_OK; }
    HRESULT EndGeometry() override { return S_OK; }
    HRESULT WriteCameras(CameraExportSource*, CameraImageWriter*, IProgressReportCallback*) override { return S_OK; }

    HRESULT WriteTextures(ITextureSource* source, IProgressReportCallback* progress) override
    {
        return fail(writeTextures(source, progress));
    }

protected:
    // Validates and copies the begin record, then derives the names and the tile grid from it. It
    // runs once per object: begun_ is set before the size checks, so a Begin that fails there
    // cannot be repeated on the same object.
    HRESULT beginBase(const ExportBeginRecord* record)
    {
        if (!record)
            return E_INVALIDARG;
        if (begun_)
            return E_UNEXPECTED;
        begun_ = true;
        begin_ = *record;
        material_ = sanitizedName(name_);
        textureName_ = sanitizedName(textureBase_);
        // Tile type 2 uses a fixed row length of 10, matching the numbering in suffix(). The other
        // types use the smallest square grid that holds all textures: 5 textures give 3 columns.
        // No textures give 0 columns there, so columns_ may be a divisor only where a texture
        // exists.
        columns_ = params_.textureTileType == 2 ? 10 : ceilSqrt(begin_.textureCount);
        if (gathered()) {
            // Each tile gets an equal share of the permitted image width, but is never larger than
            // the model's texture size. With 3 columns, a limit of 8192 and textures of 4096, the
            // share is 2730 and wins, giving a content edge of 8190 and, when rounded to a power
            // of two, an image edge of 8192.
            const std::int64_t perColumn = std::int64_t(params_.oneFileMaxResolution) / columns_;
            const std::int64_t edge = std::min<std::int64_t>(begin_.textureSize, perColumn);
            // A limit that is negative or smaller than the column count leaves no whole pixel per
            // tile. The upper bound keeps columns_ * tileEdge_ within 32 bits and lets the
            // rounding below end at 0x40000000 at most.
            if (edge < 1 || std::int64_t(columns_) * edge > 0x40000000)
                return E_INVALIDARG;
            tileEdge_ = static_cast<std::uint32_t>(edge);
            contentEdge_ = columns_ * tileEdge_;
            imageEdge_ = params_.oneFilePowerOfTwo ? roundUpPowerOfTwo(contentEdge_) : contentEdge_;
        }
        return S_OK;
    }

    // True when all textures go into one image. The count test also guarantees columns_ is not
    // zero wherever the gathered paths divide by it.
    bool gathered() const { return params_.exportTexturing && params_.textureOneFile && begin_.textureCount != 0; }

    // Tile part of texture and material names, counted from 1 along the rows. Texture 12 is
    // ".1013" for tile type 2; with 3 columns, texture 4 is "_u2_v2" for the other types. columns_
    // must not be zero in the second form.
    std::string suffix(std::uint32_t t) const
    {
        char text[64];
        if (params_.textureTileType == 2)
            std::snprintf(text, sizeof text, ".%u", 1001u + t);
        else
            std::snprintf(text, sizeof text, "_u%u_v%u", t % columns_ + 1, t / columns_ + 1);
        return text;
    }

    // The name written into the files: texture base (sanitised) + S(t) + "." + T.
    std::string relativeTextureName(std::uint32_t t) const
    {
        return narrowAscii(textureName_) + suffix(t) + "." + narrowAscii(textureFormat_);
    }
    // Uses the same relative name that is written into the material file, so reference and file on
    // disk agree. The folder is prefixed as it stands, with no separator added, and the name is
    // widened character by character, which suits ASCII text only.
    std::u16string texturePath(std::uint32_t t) const
    {
        const std::string relative = relativeTextureName(t);
        return folder_ + std::u16string(relative.begin(), relative.end());
    }

    // Looks up the container of the first encoder whose extension equals the requested format
    // exactly. An empty format matches nothing, even if an encoder entry has an empty extension.
    HRESULT findEncoder(GUID* container) const
    {
        for (std::uint64_t i = 0; i < encoders_.size(); ++i) {
            if (fixedText(encoders_[i].extension, 32) == textureFormat_ && !textureFormat_.empty()) {
                *container = encoders_[i].container;
                return S_OK;
            }
        }
        return E_UNEXPECTED;
    }

    // One part's coordinates and coordinate triangles (a texture or -1 and
    // three coordinate indices each).
    struct TexCoordDelivery {
        std::uint32_t coordCount = 0;
        const float* coords = nullptr;
        const std::int32_t* triangles = nullptr;
        std::uint32_t firstTexture = 0;
        std::uint32_t textureCount = 0;
    };

    // Fetches a part's delivery for `count` triangles and checks it whole
    // before anything of it is written: the source and tile type, the
    // coordinates against the begin record's total (`written` of them so
    // far), a record per triangle, the part's texture range, every texture
    // within the model's and every textured corner within the part's
    // coordinates.
    HRESULT readTexCoordDelivery(std::uint32_t count, ITexCoordSource* source, std::uint32_t written,
                                 TexCoordDelivery* out) const
    {
        if (!source)
            return E_UNEXPECTED;
        // The tile type decides how coordinates are shifted, so an unknown one is refused; a
        // gathered image places them by its own rule and does not need it.
        if (!gathered() && (params_.textureTileType < 0 || params_.textureTileType > 2))
            return E_UNEXPECTED;
        VM_RETURN_IF_FAILED(source->GetTexCoords(&out->coordCount, &out->coords));
        if (out->coordCount && !out->coords)
            return E_INVALIDARG;
        // Summed in 64 bits so that a huge count cannot wrap around and pass the check.
        if (std::uint64_t(written) + out->coordCount > begin_.texCoordCount)
            return E_INVALIDARG;
        std::uint32_t records = 0;
        VM_RETURN_IF_FAILED(source->GetTexCoordTriangles(&records, &out->triangles));
        if (records < count || (count && !out->triangles))
            return E_FAIL;
        out->textureCount = source->GetTextureCount();
        out->firstTexture = source->GetFirstTexture();
        if (std::uint64_t(out->firstTexture) + out->textureCount > begin_.textureCount)
            return E_INVALIDARG;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::int32_t* r = out->triangles + std::size_t(i) * 4;
            // Each record is four integers: the texture, or -1 for none, then three indices into
            // this part's coordinates. The indices of an untextured record are not checked, so
            // nothing may use them.
            if (r[0] < -1 || (r[0] >= 0 && std::uint32_t(r[0]) >= begin_.textureCount))
                return E_INVALIDARG;
            if (r[0] >= 0)
                for (int k = 1; k <= 3; ++k)
                    if (r[k] < 0 || std::uint32_t(r[k]) >= out->coordCount)
                        return E_INVALIDARG;
        }
        return S_OK;
    }

    // The texture of each coordinate of a checked delivery (-1 for one no
    // textured triangle uses).
    static std::vector<std::int32_t> textureOfCoordinates(const TexCoordDelivery& d, std::uint32_t count)
    {
        std::vector<std::int32_t> textureOf(d.coordCount, -1);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::int32_t* r = d.triangles + std::size_t(i) * 4;
            if (r[0] >= 0)
                for (int k = 1; k <= 3; ++k)
                    textureOf[std::size_t(r[k])] = r[0];
        }
        return textureOf;
    }

    // A part coordinate of texture t (-1 for none) placed into the gathered
    // image, which holds the tiles column by column, rows from the top.
    void gatheredCoordinate(float u, float v, std::int32_t t, double* x, double* y) const
    {
        const std::uint32_t c = t < 0 ? 0 : std::uint32_t(t) % columns_;
        const std::uint32_t r = t < 0 ? 0 : std::uint32_t(t) / columns_;
        *x = (double(u) + c) / columns_ * contentEdge_ / imageEdge_;
        *y = 1.0 - (1.0 - double(v) + r) / columns_ * contentEdge_ / imageEdge_;
    }

    // Keeps the first failure only, as later ones are often its consequence, and hands hr back
    // unchanged so that calls can be wrapped in a return.
    HRESULT fail(HRESULT hr)
    {
        if (FAILED(hr) && SUCCEEDED(failure_))
            failure_ = hr;
        return hr;
    }

    // The texture t as tightly packed BGRA bytes of its own (the source's
    // pixels are never changed), opaque unless alpha is kept.
    HRESULT fetchTexture(ITextureSource* source, std::uint32_t t, std::vector<std::uint8_t>& pixels,
                         std::uint32_t* width, std::uint32_t* height) const
    {
        Holder<IRasterImage> image;
        VM_RETURN_IF_FAILED(source->GetTexture(0, t, image.put()));
        if (!image)
            return E_FAIL;
        if (image->getPixelType() != kPixelBgra8)
            return E_INVALIDARG;
        *width = image->getWidth();
        *height = image->getHeight();
        // The size is worked out in 64 bits, because copyPixels takes it as a 32 bit number; empty
        // images are refused as well.
        const std::uint64_t bytes = std::uint64_t(*width) * *height * 4;
        if (*width == 0 || *height == 0 || bytes >= 0xFFFFFFFFull)
            return E_FAIL;
        pixels.assign(static_cast<std::size_t>(bytes), 0);
        VM_RETURN_IF_FAILED(image->copyPixels(nullptr, pixels.data(), static_cast<std::uint32_t>(bytes), *width * 4));
        // The fourth byte of each BGRA pixel is its alpha.
        if (!params_.textureAlpha)
            for (std::size_t i = 3; i < pixels.size(); i += 4)
                pixels[i] = 255;
        return S_OK;
    }

    // Writes one file per texture, or the single gathered image. It needs the counts and grid of
    // beginBase, and the source must report exactly the texture count announced there, because
    // names and tiles are numbered by it.
    HRESULT writeTextures(ITextureSource* source, IProgressReportCallback* progress)
    {
        if (!begun_)
            return E_UNEXPECTED;
        if (!source || source->GetTextureCount() != begin_.textureCount)
            return E_INVALIDARG;
        if (gathered())
            return writeGathered(source, progress);
        GUID container{};
        for (std::uint32_t t = 0; t < begin_.textureCount; ++t) {
            // Looked up inside the loop, so a model without textures succeeds even when no encoder
            // matches the format.
            VM_RETURN_IF_FAILED(findEncoder(&container));
            std::vector<std::uint8_t> pixels;
            std::uint32_t width = 0;
            std::uint32_t height = 0;
            VM_RETURN_IF_FAILED(fetchTexture(source, t, pixels, &width, &height));
            {
                ImagingHelper helper;
                VM_RETURN_IF_FAILED(helper.writeImageFile(texturePath(t).c_str(), container,
                                                          GUID_WICPixelFormat32bppBGRA, width, height, width * 4,
                                                          pixels.data()));
            }
            VM_RETURN_IF_FAILED(reportProgress(progress, t + 1, begin_.textureCount));
        }
        return S_OK;
    }

    // Builds the image one row of tiles at a time and hands each finished strip to the encoder, so
    // memory holds a strip rather than the whole image. Rows must arrive from top to bottom, which
    // the ascending texture order ensures.
    HRESULT writeGathered(ITextureSource* source, IProgressReportCallback* progress)
    {
        GUID container{};
        VM_RETURN_IF_FAILED(findEncoder(&container));
        // WritePixels takes its buffer size in 32 bits. Since a tile has at least one row, this
        // test also ensures that the stride of imageEdge_ * 4 fits. The 8192 image with tiles of
        // 2730 needs 89,456,640 bytes per strip.
        const std::uint64_t stripBytes = std::uint64_t(imageEdge_) * tileEdge_ * 4;
        if (stripBytes >= 0xFFFFFFFFull)
            return E_FAIL;
        ImagingHelper helper;
        Holder<IWICBitmapEncoder> encoder;
        VM_RETURN_IF_FAILED(helper.createImageFileEncoder(texturePath(0).c_str(), container, encoder.put()));
        Holder<IWICBitmapFrameEncode> frame;
        VM_RETURN_IF_FAILED(encoder->CreateNewFrame(frame.put(), nullptr));
        VM_RETURN_IF_FAILED(frame->Initialize(nullptr));
        VM_RETURN_IF_FAILED(frame->SetSize(imageEdge_, imageEdge_));
        GUID format = GUID_WICPixelFormat32bppBGRA;
        // WIC may replace the requested format with one the encoder supports, so the value has to
        // be read back. Only BGRA and 24 bit BGR are handled below.
        VM_RETURN_IF_FAILED(frame->SetPixelFormat(&format));
        const bool bgr = format == GUID_WICPixelFormat24bppBGR;
        if (!bgr && format != GUID_WICPixelFormat32bppBGRA)
            return E_NOTIMPL;
        // Zeroed at the start because tiles cover only contentEdge_ pixels of each row; the
        // padding to the right of them stays transparent black.
        std::vector<std::uint8_t> strip(static_cast<std::size_t>(stripBytes), 0);
        std::vector<std::uint8_t> tile(std::size_t(tileEdge_) * tileEdge_ * 4);
        std::vector<std::uint8_t> scratch;
        std::uint32_t rowsWritten = 0;
        const std::uint32_t stride = imageEdge_ * 4;
        for (std::uint32_t t = 0; t < begin_.textureCount; ++t) {
            std::vector<std::uint8_t> pixels;
            std::uint32_t width = 0;
            std::uint32_t height = 0;
            VM_RETURN_IF_FAILED(fetchTexture(source, t, pixels, &width, &height));
            // Textures of another size are resampled to the tile edge, such as 4096 down to 2730;
            // equal sizes skip the filter and keep their pixels exactly.
            if (width == tileEdge_ && height == tileEdge_)
                std::memcpy(tile.data(), pixels.data(), tile.size());
            else
                VM_RETURN_IF_FAILED(resizeRgba8Pixels(WICBitmapInterpolationModeLinear, width, height, pixels.data(), 0,
                                                      false, tileEdge_, tileEdge_, tile.data()));
            const std::uint32_t c = t % columns_;
            // Copies row by row because the strip is wider than the tile. Column 1 with tiles of
            // 2730 starts 10920 bytes into each strip row.
            for (std::uint32_t y = 0; y < tileEdge_; ++y)
                std::memcpy(strip.data() + std::size_t(y) * stride + std::size_t(c) * tileEdge_ * 4,
                            tile.data() + std::size_t(y) * tileEdge_ * 4, std::size_t(tileEdge_) * 4);
            // A strip is complete at the last column, or at the last texture when the final row is
            // only partly filled.
            if (c + 1 == columns_ || t + 1 == begin_.textureCount) {
                if (bgr) {
                    scratch.resize(std::size_t(imageEdge_) * tileEdge_ * 3);
                    for (std::size_t i = 0, o = 0; i < strip.size(); i += 4, o += 3) {
                        // BGR has no alpha, so colours are multiplied by it, which blends them
                        // onto black: 200 with alpha 128 becomes 100.
                        const float alpha = strip[i + 3] / 255.0f;
                        for (int k = 0; k < 3; ++k)
                            scratch[o + k] = static_cast<std::uint8_t>(strip[i + k] * alpha);
                    }
                    VM_RETURN_IF_FAILED(frame->WritePixels(tileEdge_, imageEdge_ * 3,
                                                           static_cast<std::uint32_t>(scratch.size()), scratch.data()));
                } else {
                    VM_RETURN_IF_FAILED(
                        frame->WritePixels(tileEdge_, stride, static_cast<std::uint32_t>(stripBytes), strip.data()));
                }
                rowsWritten += tileEdge_;
            }
            VM_RETURN_IF_FAILED(reportProgress(progress, t + 1, begin_.textureCount));
        }
        // The frame was declared square, so the rows below the last strip must be supplied too. In
        // the example, 5 textures fill two strips, 5460 rows, and the remaining 2732 go out as
        // 1024, 1024 and 684. The chunk never exceeds tileEdge_, so the zeroed strip is always
        // large enough.
        if (rowsWritten < imageEdge_) {
            std::fill(strip.begin(), strip.end(), 0);
            const std::uint32_t chunk = std::min<std::uint32_t>(tileEdge_, 1024);
            while (rowsWritten < imageEdge_) {
                const std::uint32_t rows = std::min(chunk, imageEdge_ - rowsWritten);
                VM_RETURN_IF_FAILED(frame->WritePixels(rows, stride, rows * stride, strip.data()));
                rowsWritten += rows;
            }
        }
        // WIC needs the frame committed before the encoder; without both commits the file is not
        // complete.
        VM_RETURN_IF_FAILED(frame->Commit());
        return encoder->Commit();
    }

    std::u16string folder_;
    std::u16string name_;
    std::u16string textureBase_;
    std::u16string material_;
    std::u16string textureName_;
    std::u16string textureFormat_;
    std::u16string path_;
    XmlModelExportParams params_{};
    ExportBeginRecord begin_{};
    bool begun_ = false;
    // Tiles per row; set by beginBase, like the three edges below, which stay 0 unless the
    // textures are gathered.
    std::uint32_t columns_ = 0;
    std::uint32_t tileEdge_ = 0;
    std::uint32_t contentEdge_ = 0;
    std::uint32_t imageEdge_ = 0;
    GrowableArray<ImageEncoderEntry> encoders_;
    // First failure seen by fail(); it is never reset.
    HRESULT failure_ = S_OK;
};

} // namespace vm::importexport
