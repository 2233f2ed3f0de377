// The exporters that write texture images: OBJ with its MTL, and the
// texture set alone. The texture grid, the tile names and the image writing
// are shared; the OBJ and MTL texts are written with CR LF line ends.
#include "applications/core/containers/growable_array.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"
#include "tools/importexport/exporter_objects.h"
#include "tools/importexport/output_file.h"

#include <cstdio>
#include <cstring>
#include <vector>

#ifndef VELDMARK_MAKER_WEB_ADDRESS
// Must be a string literal when the build defines it, because Begin joins it to its neighbours by
// literal concatenation.
#define VELDMARK_MAKER_WEB_ADDRESS ""
#endif

namespace vm::importexport {

using Orvanta::ModelExport::CameraExportSource;
using Orvanta::ModelExport::CameraImageWriter;

namespace {

// Smallest r with r * r >= n, so 5 gives 3 and 0 gives 0. The product is taken in 64 bits so that
// it cannot wrap for a large n.
std::uint32_t ceilSqrt(std::uint32_t n)
{
    std::uint32_t r = 0;
    while (std::uint64_t(r) * r < n)
        ++r;
    return r;
}

// Gives 1 for 0 and 1, and 4096 for 3000. The second condition stops at the top bit; without it
// the shift would turn p into 0 and the loop would not end for a larger n.
std::uint32_t roundUpPowerOfTwo(std::uint32_t n)
{
    std::uint32_t p = 1;
    while (p < n && p < 0x80000000u)
        p <<= 1;
    return p;
}

// Common part of both exporters. init copies the arguments, beginBase fixes the tile grid from the
// announced counts, and WriteTextures then writes either one image per texture or a single
// gathered image. A failure passed through fail() is remembered, which lets Finish report it even
// when the caller ignored it earlier.
template <class Derived>
class TextureExporterBase : public LibraryObject<Derived, IReconstructionExporter> {
public:
    HRESULT init(const char16_t* folder, const char16_t* name, const char16_t* textureBase,
                 const XmlModelExportParams* params)
    {
        if (!folder || !name || !textureBase || !params)
            return E_INVALIDARG;
        // Parameters and strings are copied, so the caller's pointers need to live only for this
        // call.
        std::memcpy(&params_, params, sizeof params_);
        folder_ = folder;
        name_ = name;
        textureBase_ = textureBase;
        textureFormat_ = fixedText(params_.textureFormat, 32);
        return listImageEncoders(encoders_);
    }

    HRESULT GetFileName(char16_t* buffer, std::uint32_t capacity) override
    {
        // The path is set by the derived Begin, so there is no name before that.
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
    // Calls that these exporters have no use for succeed, so a caller that makes them is not
    // stopped.
    HRESULT ReservedCall(float*) override { return S_OK; }
    HRESULT EndGeometry() override { return S_OK; }
    HRESULT WriteCameras(CameraExportSource*, CameraImageWriter*, IProgressReportCallback*) override { return S_OK; }

    HRESULT WriteTextures(ITextureSource* source, IProgressReportCallback* progress) override
    {
        return fail(writeTextures(source, progress));
    }

protected:
    HRESULT beginBase(const ExportBeginRecord* record)
    {
        if (!record)
            return E_INVALIDARG;
        // An object serves one export. The flag is set before the grid is checked, so a Begin that
        // fails on the grid cannot be repeated on the same object.
        if (begun_)
            return E_UNEXPECTED;
        begun_ = true;
        begin_ = *record;
        material_ = sanitizedName(name_);
        textureName_ = sanitizedName(textureBase_);
        // Tile type 2 has ten columns, which fits the 1001-based numbers made in suffix().
        // Otherwise the grid is as near to square as possible: 5 textures give 3 columns. With no
        // textures this can be 0, so code that divides by it must run only for an existing
        // texture.
        columns_ = params_.textureTileType == 2 ? 10 : ceilSqrt(begin_.textureCount);
        if (gathered()) {
            // The tiles share the largest permitted edge and are not enlarged beyond the texture
            // size. With 5 textures of 4096 and a limit of 8192, there are 3 columns, perColumn is
            // 2730, the content edge is 8190 and the power-of-two image edge is 8192.
            const std::int64_t perColumn = std::int64_t(params_.oneFileMaxResolution) / columns_;
            const std::int64_t edge = std::min<std::int64_t>(begin_.textureSize, perColumn);
            // An edge of 0 arises when the limit is smaller than the number of columns. The upper
            // bound keeps the content edge in 32 bits and within what roundUpPowerOfTwo can round
            // up.
            if (edge < 1 || std::int64_t(columns_) * edge > 0x40000000)
                return E_INVALIDARG;
            tileEdge_ = static_cast<std::uint32_t>(edge);
            contentEdge_ = columns_ * tileEdge_;
            imageEdge_ = params_.oneFilePowerOfTwo ? roundUpPowerOfTwo(contentEdge_) : contentEdge_;
        }
        return S_OK;
    }

    // Reads begin_, so it gives a useful answer only after beginBase has stored the record.
    bool gathered() const { return params_.exportTexturing && params_.textureOneFile && begin_.textureCount != 0; }

    // Name part for texture t. Type 2 counts on from 1001, so t = 11 gives ".1012"; otherwise
    // column and row are written from 1, so t = 4 in 3 columns gives "_u2_v2". Materials and image
    // files both use it, which keeps their names in step.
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
    // Built from the name written into the MTL, so the file on disk and the map_Kd entry agree.
    // The folder is joined without a separator and must already end with one.
    std::u16string texturePath(std::uint32_t t) const
    {
        const std::string relative = relativeTextureName(t);
        return folder_ + std::u16string(relative.begin(), relative.end());
    }

    HRESULT findEncoder(GUID* container) const
    {
        for (std::uint64_t i = 0; i < encoders_.size(); ++i) {
            // The comparison is exact, and an empty format is refused even if an encoder entry has
            // an empty extension. The first match wins; without one the container is left
            // untouched.
            if (fixedText(encoders_[i].extension, 32) == textureFormat_ && !textureFormat_.empty()) {
                *container = encoders_[i].container;
                return S_OK;
            }
        }
        return E_UNEXPECTED;
    }

    // Keeps the first failure and hands the given result back unchanged, so it can wrap a return
    // value. Later failures do not replace the cause that Finish reports.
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
        const std::uint64_t bytes = std::uint64_t(*width) * *height * 4;
        // The pixel copy takes a 32-bit byte count, so larger images are refused: 32768 by 32768
        // pixels would already need 4294967296 bytes.
        if (*width == 0 || *height == 0 || bytes >= 0xFFFFFFFFull)
            return E_FAIL;
        pixels.assign(static_cast<std::size_t>(bytes), 0);
        VM_RETURN_IF_FAILED(image->copyPixels(nullptr, pixels.data(), static_cast<std::uint32_t>(bytes), *width * 4));
        // Alpha is the last of the four bytes of a pixel, at offsets 3, 7, 11 and so on.
        if (!params_.textureAlpha)
            for (std::size_t i = 3; i < pixels.size(); i += 4)
                pixels[i] = 255;
        return S_OK;
    }

    HRESULT writeTextures(ITextureSource* source, IProgressReportCallback* progress)
    {
        if (!begun_)
            return E_UNEXPECTED;
        // The grid and the material names were derived from the count given to Begin, so a source
        // with another count would not match them.
        if (!source || source->GetTextureCount() != begin_.textureCount)
            return E_INVALIDARG;
        if (gathered())
            return writeGathered(source, progress);
        GUID container{};
        for (std::uint32_t t = 0; t < begin_.textureCount; ++t) {
            // Looked up inside the loop, so an export without textures does not fail on an unknown
            // image format.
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

    // Builds the single image one row of tiles at a time, so that only a strip of it is in memory.
    // WIC takes the scan lines from top to bottom, so textures have to be fetched in index order.
    // The file has the name of texture 0, the one Begin put into the material.
    HRESULT writeGathered(ITextureSource* source, IProgressReportCallback* progress)
    {
        GUID container{};
        VM_RETURN_IF_FAILED(findEncoder(&container));
        const std::uint64_t stripBytes = std::uint64_t(imageEdge_) * tileEdge_ * 4;
        // WritePixels takes a 32-bit buffer size. As tileEdge_ is at least 1, passing this check
        // also means that the stride, imageEdge_ * 4, fits in 32 bits.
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
        // The encoder may replace the requested format with the nearest one it supports and
        // reports it in the same variable, so the format is examined again afterwards.
        VM_RETURN_IF_FAILED(frame->SetPixelFormat(&format));
        const bool bgr = format == GUID_WICPixelFormat24bppBGR;
        if (!bgr && format != GUID_WICPixelFormat32bppBGRA)
            return E_NOTIMPL;
        // As wide as the whole image, not just the tiles; the columns right of the content stay
        // zero.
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
            // Other sizes are stretched to the square tile. Texture coordinates are relative to
            // the texture, so they still hit the same places.
            if (width == tileEdge_ && height == tileEdge_)
                std::memcpy(tile.data(), pixels.data(), tile.size());
            else
                VM_RETURN_IF_FAILED(resizeRgba8Pixels(WICBitmapInterpolationModeLinear, width, height, pixels.data(), 0,
                                                      false, tileEdge_, tileEdge_, tile.data()));
            const std::uint32_t c = t % columns_;
            // Copies the tile line by line into its column: with a tile edge of 2730, column 1
            // starts at byte 10920 of a strip line.
            for (std::uint32_t y = 0; y < tileEdge_; ++y)
                std::memcpy(strip.data() + std::size_t(y) * stride + std::size_t(c) * tileEdge_ * 4,
                            tile.data() + std::size_t(y) * tileEdge_ * 4, std::size_t(tileEdge_) * 4);
            // The strip goes out when its last column is filled, or at the last texture when the
            // final row is not full.
            if (c + 1 == columns_ || t + 1 == begin_.textureCount) {
                if (bgr) {
                    scratch.resize(std::size_t(imageEdge_) * tileEdge_ * 3);
                    for (std::size_t i = 0, o = 0; i < strip.size(); i += 4, o += 3) {
                        // The 24-bit format has no alpha, so colours are blended onto black: 200
                        // with alpha 128 becomes 100. Opaque pixels keep their values.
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
        if (rowsWritten < imageEdge_) {
            // The strip still holds the last tiles and must be cleared before it serves as
            // padding. Zeros suit both pixel formats, so the four-byte stride is kept; for 24-bit
            // output it merely leaves unused bytes at the end of a line.
            std::fill(strip.begin(), strip.end(), 0);
            // Never more lines than the strip holds. With 5 textures of edge 2730 in an 8192
            // image, 5460 lines are written and 2732 remain, which go out as 1024, 1024 and 684.
            const std::uint32_t chunk = std::min<std::uint32_t>(tileEdge_, 1024);
            while (rowsWritten < imageEdge_) {
                const std::uint32_t rows = std::min(chunk, imageEdge_ - rowsWritten);
                VM_RETURN_IF_FAILED(frame->WritePixels(rows, stride, rows * stride, strip.data()));
                rowsWritten += rows;
            }
        }
        // WIC needs the frame committed before its encoder; the file is complete only after both.
        VM_RETURN_IF_FAILED(frame->Commit());
        return encoder->Commit();
    }

    std::u16string folder_;
    std::u16string name_;
    std::u16string textureBase_;
    std::u16string material_;
    std::u16string textureName_;
    std::u16string textureFormat_;
    // Empty until Begin; GetFileName relies on that.
    std::u16string path_;
    XmlModelExportParams params_{};
    ExportBeginRecord begin_{};
    bool begun_ = false;
    std::uint32_t columns_ = 0;
    std::uint32_t tileEdge_ = 0;
    // Edge of the square grid of tiles in pixels. imageEdge_ is equal or larger, and their ratio
    // scales the gathered texture coordinates in the OBJ text.
    std::uint32_t contentEdge_ = 0;
    std::uint32_t imageEdge_ = 0;
    GrowableArray<ImageEncoderEntry> encoders_;
    HRESULT failure_ = S_OK;
};

// Ends with a line break, so a map_Kd line can follow directly. It is passed as a %s argument, not
// as part of a format.
constexpr const char* kMaterialBody = "Ka 1 1 1\r\nKd 1 1 1\r\nd 1\r\nNs 0\r\nillum 1\r\n";

// Writes the OBJ and MTL texts side by side. Begin opens both, the Write calls append in the order
// they arrive, and Finish commits or abandons the pair. Geometry may come in several deliveries;
// the running counters check them against the totals given to Begin and turn local coordinate
// indices into file-wide ones.
class ObjExporter final : public TextureExporterBase<ObjExporter> {
public:
    HRESULT init(const char16_t* folder, const char16_t* name, const char16_t* textureBase,
                 const XmlModelExportParams* params)
    {
        VM_RETURN_IF_FAILED(TextureExporterBase::init(folder, name, textureBase, params));
        const std::string n = numberFormatOf(params_);
        // The number format comes from the parameters and becomes part of printf formats that are
        // given doubles, so it has to be checked before the line formats are built. With "%.4f" a
        // vertex line is "v %.4f %.4f %.4f".
        if (!isNumberFormat(n))
            return E_INVALIDARG;
        plainVertex_ = "v " + n + " " + n + " " + n + "\r\n";
        colouredVertex_ = "v " + n + " " + n + " " + n + " %f %f %f\r\n";
        normal_ = "vn " + n + " " + n + " " + n + "\r\n";
        return S_OK;
    }

    HRESULT Begin(const ExportBeginRecord* record) override
    {
        VM_RETURN_IF_FAILED(fail(beginBase(record)));
        path_ = folder_ + name_ + u".obj";
        const std::string m = narrowAscii(material_);
        const std::u16string mtlName = material_ + u".mtl";
        if (FAILED(obj_.open(path_)))
            return fail(E_FAIL);
        if (FAILED(mtl_.open(folder_ + mtlName))) {
            // The OBJ file is already open here and is dropped, so that no half of the pair
            // remains.
            obj_.abandon();
            return fail(E_FAIL);
        }
        const char* version = "# Created in Veldmark v1.0.3.4658\r\n";
        const char* web = "# " VELDMARK_MAKER_WEB_ADDRESS "\r\n";
        mtl_.text("# \r\n# Wavefront material file\r\n");
        mtl_.text(version);
        mtl_.text(web);
        mtl_.text("# \r\n\r\n");
        obj_.text("# \r\n# Wavefront OBJ file\r\n");
        obj_.text(version);
        obj_.text(web);
        obj_.format("# %u vertices, %u faces\r\n# \r\n", begin_.vertexCount, begin_.triangleCount);
        obj_.format("mtllib %s\r\n\r\n", narrowAscii(mtlName).c_str());
        // A gathered export has one material, written and selected here once; WriteMaterials adds
        // none then. Otherwise this is a plain material without an image, used by faces that come
        // before any texture is selected.
        if (gathered()) {
            const std::string s = suffix(0);
            mtl_.format("\r\nnewmtl %s_Material%s\r\n%smap_Kd %s\r\n", m.c_str(), s.c_str(), kMaterialBody,
                        relativeTextureName(0).c_str());
            obj_.format("g default\r\nusemtl %s_Material%s\r\n", m.c_str(), s.c_str());
        } else {
            mtl_.format("newmtl %s_Material\r\n%s", m.c_str(), kMaterialBody);
            obj_.format("g default\r\nusemtl %s_Material\r\n", m.c_str());
        }
        // The results of the text calls above are not looked at one by one; the status of the two
        // files is read here instead.
        return fail(FAILED(obj_.status()) ? obj_.status() : mtl_.status());
    }

    HRESULT WriteVertices(std::uint32_t count, const double* positions, const std::uint32_t* colours,
                          const float* normals) override
    {
        if (!obj_.isOpen())
            return fail(E_UNEXPECTED);
        // Mode 0 takes a colour for each vertex and so needs the array, mode 1 uses the constant
        // colour, and mode 2 writes none.
        if (params_.colorMode < 0 || params_.colorMode > 2 || (params_.colorMode == 0 && !colours))
            return fail(E_UNEXPECTED);
        // The sum is made in 64 bits so that a huge count cannot wrap round and pass.
        if ((count && !positions) || std::uint64_t(verticesWritten_) + count > begin_.vertexCount)
            return fail(E_INVALIDARG);
        HRESULT hr = S_OK;
        for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
            const double* p = positions + std::size_t(i) * 3;
            if (params_.colorMode == 2) {
                hr = obj_.format(plainVertex_.c_str(), p[0], p[1], p[2]);
            } else {
                const std::uint32_t c = params_.colorMode == 1 ? params_.constantColor : colours[i];
                // Colours are packed with the first component in the lowest byte: 0x000080FF is
                // written as 1.000000 0.501961 0.000000.
                hr = obj_.format(colouredVertex_.c_str(), p[0], p[1], p[2], double((c & 0xFF) / 255.0f),
                                 double(((c >> 8) & 0xFF) / 255.0f), double(((c >> 16) & 0xFF) / 255.0f));
            }
        }
        if (params_.exportNormals && normals)
            for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
                // Normals have a stride of four floats, of which three are written; positions have
                // a stride of three doubles.
                const float* n = normals + std::size_t(i) * 4;
                hr = obj_.format(normal_.c_str(), double(n[0]), double(n[1]), double(n[2]));
            }
        verticesWritten_ += count;
        return fail(hr);
    }

    HRESULT WriteTriangles(std::uint32_t count, const std::int32_t* indices, ITexCoordSource* source) override
    {
        if (!obj_.isOpen())
            return fail(E_UNEXPECTED);
        if (std::uint64_t(trianglesWritten_) + count > begin_.triangleCount)
            return fail(E_INVALIDARG);
        // Indices count from 0 over the whole model, so they are checked against the announced
        // vertex total, not against the vertices written so far.
        VM_RETURN_IF_FAILED(fail(checkTriangleIndices(count, indices, begin_.vertexCount)));
        if (!params_.exportTexturing) {
            HRESULT hr = S_OK;
            for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
                const std::int32_t* t = indices + std::size_t(i) * 3;
                // OBJ indices start at 1.
                hr = obj_.format("f %d %d %d\r\n", t[0] + 1, t[1] + 1, t[2] + 1);
            }
            trianglesWritten_ += count;
            return fail(hr);
        }
        return fail(writeTexturedTriangles(count, indices, source));
    }

    HRESULT WriteMaterials(ITextureSource*, IProgressReportCallback* progress) override
    {
        if (!mtl_.isOpen())
            return fail(E_UNEXPECTED);
        const std::string m = narrowAscii(material_);
        for (std::uint32_t t = 0; t < begin_.textureCount; ++t) {
            if (!gathered()) {
                GUID container{};
                // Checked here too, so that the MTL does not name an image in a format for which
                // there is no encoder.
                VM_RETURN_IF_FAILED(fail(findEncoder(&container)));
                const std::string s = suffix(t);
                mtl_.format("\r\nnewmtl %s_Material%s\r\n%smap_Kd %s\r\n", m.c_str(), s.c_str(), kMaterialBody,
                            relativeTextureName(t).c_str());
            }
            VM_RETURN_IF_FAILED(fail(reportProgress(progress, t + 1, begin_.textureCount)));
        }
        return fail(mtl_.status());
    }

    HRESULT Finish() override
    {
        // An earlier failure comes first: it abandons both files even if the later calls
        // succeeded. Finish without an open OBJ file is an error of its own.
        HRESULT hr = failure_;
        if (!obj_.isOpen() && SUCCEEDED(hr))
            hr = E_UNEXPECTED;
        if (FAILED(hr)) {
            obj_.abandon();
            mtl_.abandon();
            return hr;
        }
        hr = obj_.commit();
        if (FAILED(hr)) {
            mtl_.abandon();
            return hr;
        }
        return mtl_.commit();
    }

private:
    // Checks the delivery, writes its texture coordinates, then its faces grouped by texture, and
    // last the faces without one. A coordinate record has four integers: the model-wide texture
    // index, or -1 for none, and three coordinate indices local to this delivery.
    HRESULT writeTexturedTriangles(std::uint32_t count, const std::int32_t* indices, ITexCoordSource* source)
    {
        if (!source)
            return E_UNEXPECTED;
        if (!gathered() && (params_.textureTileType < 0 || params_.textureTileType > 2))
            return E_UNEXPECTED;
        std::uint32_t coordCount = 0;
        const float* coords = nullptr;
        VM_RETURN_IF_FAILED(source->GetTexCoords(&coordCount, &coords));
        if (coordCount && !coords)
            return E_INVALIDARG;
        if (std::uint64_t(texCoordsWritten_) + coordCount > begin_.texCoordCount)
            return E_INVALIDARG;
        std::uint32_t tcCount = 0;
        const std::int32_t* tc = nullptr;
        VM_RETURN_IF_FAILED(source->GetTexCoordTriangles(&tcCount, &tc));
        // The source may describe more triangles than are delivered; the surplus is not read.
        if (tcCount < count || (count && !tc))
            return E_FAIL;
        const std::uint32_t partTextures = source->GetTextureCount();
        const std::uint32_t first = source->GetFirstTexture();
        if (std::uint64_t(first) + partTextures > begin_.textureCount)
            return E_INVALIDARG;
        // Every delivery is checked before anything of it is written.
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::int32_t* r = tc + std::size_t(i) * 4;
            if (r[0] < -1 || (r[0] >= 0 && std::uint32_t(r[0]) >= begin_.textureCount))
                return E_INVALIDARG;
            if (r[0] >= 0)
                for (int k = 1; k <= 3; ++k)
                    if (r[k] < 0 || std::uint32_t(r[k]) >= coordCount)
                        return E_INVALIDARG;
        }
        // Type 1 writes coordinates unchanged, so only the other cases need to know the tile a
        // coordinate lies in.
        const bool tiled = gathered() || params_.textureTileType != 1;
        std::vector<std::int32_t> textureOf;
        if (tiled) {
            // Found by way of the triangles that use the coordinate; -1 marks an unused one, which
            // gets no tile offset. An entry holds a single texture, the last one seen, so textures
            // should not share a coordinate.
            textureOf.assign(coordCount, -1);
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::int32_t* r = tc + std::size_t(i) * 4;
                if (r[0] >= 0)
                    for (int k = 1; k <= 3; ++k)
                        textureOf[std::size_t(r[k])] = r[0];
            }
        }
        // Taken before the counter moves on. After 100 earlier coordinates, local index 0 is
        // written as 0 + 100 + 1 = 101.
        const std::uint32_t base = texCoordsWritten_;
        HRESULT hr = S_OK;
        for (std::uint32_t i = 0; i < coordCount && SUCCEEDED(hr); ++i) {
            const float u = coords[std::size_t(i) * 2];
            const float v = coords[std::size_t(i) * 2 + 1];
            const std::int32_t t = tiled ? textureOf[i] : -1;
            const std::uint32_t c = t < 0 ? 0 : std::uint32_t(t) % columns_;
            const std::uint32_t r = t < 0 ? 0 : std::uint32_t(t) / columns_;
            if (gathered()) {
                // Moves the coordinate into its tile and shrinks it to the part of the image that
                // holds tiles. Rows count from the top but v from the bottom, hence the two
                // subtractions from 1. For texture 4 in 3 columns without padding, u 0.5 and v
                // 0.25 give x = 1.5 / 3 = 0.5 and y = 1 - 1.75 / 3 = 0.416667.
                const double x = (double(u) + c) / columns_ * contentEdge_ / imageEdge_;
                const double y = 1.0 - (1.0 - double(v) + r) / columns_ * contentEdge_ / imageEdge_;
                hr = obj_.format("vt %lf %lf\r\n", x, y);
            } else if (params_.textureTileType == 1) {
                hr = obj_.format("vt %f %f\r\n", double(u), double(v));
            } else {
                // Shifts by whole tiles: for type 2 and texture 11, both column and row are 1, so
                // 0.25 0.5 becomes 1.25 1.5.
                hr = obj_.format("vt %f %f\r\n", double(u + float(c)), double(v + float(r)));
            }
        }
        texCoordsWritten_ += coordCount;
        const std::string m = narrowAscii(material_);
        for (std::uint32_t i = 0; i < partTextures && SUCCEEDED(hr); ++i) {
            const std::int32_t t = std::int32_t(first + i);
            // The selected texture is kept between deliveries, so usemtl is written only on a
            // change. A gathered export skips it because its one material was selected in Begin.
            if (t != currentTexture_) {
                currentTexture_ = t;
                if (!gathered())
                    obj_.format("g default\r\nusemtl %s_Material%s\r\n", m.c_str(), suffix(std::uint32_t(t)).c_str());
            }
            // The triangles are scanned once for each texture of the part, which keeps the faces
            // of a material together under one usemtl.
            for (std::uint32_t j = 0; j < count && SUCCEEDED(hr); ++j) {
                const std::int32_t* r = tc + std::size_t(j) * 4;
                if (r[0] != currentTexture_)
                    continue;
                const std::int32_t* p = indices + std::size_t(j) * 3;
                hr = obj_.format("f %d/%u %d/%u %d/%u\r\n", p[0] + 1, std::uint32_t(r[1]) + base + 1, p[1] + 1,
                                 std::uint32_t(r[2]) + base + 1, p[2] + 1, std::uint32_t(r[3]) + base + 1);
            }
        }
        for (std::uint32_t j = 0; j < count && SUCCEEDED(hr); ++j) {
            const std::int32_t* r = tc + std::size_t(j) * 4;
            if (r[0] != -1)
                continue;
            const std::int32_t* p = indices + std::size_t(j) * 3;
            // Faces without a texture point at coordinate 1, to keep the vertex/coordinate form,
            // but only if at least one coordinate has been written; otherwise that index would not
            // exist.
            if (texCoordsWritten_ > 0)
                hr = obj_.format("f %d/1 %d/1 %d/1\r\n", p[0] + 1, p[1] + 1, p[2] + 1);
            else
                hr = obj_.format("f %d %d %d\r\n", p[0] + 1, p[1] + 1, p[2] + 1);
        }
        trianglesWritten_ += count;
        return hr;
    }

    OutputFile obj_;
    OutputFile mtl_;
    std::string plainVertex_;
    std::string colouredVertex_;
    std::string normal_;
    // -1 matches no texture index, so the first texture, even 0, counts as a change.
    std::int32_t currentTexture_ = -1;
    std::uint32_t verticesWritten_ = 0;
    std::uint32_t trianglesWritten_ = 0;
    std::uint32_t texCoordsWritten_ = 0;
};

// Accepts the geometry and material calls without using them; only WriteTextures produces output.
// It uses the base init, so the number format is not examined.
class TextureSetExporter final : public TextureExporterBase<TextureSetExporter> {
public:
    HRESULT Begin(const ExportBeginRecord* record) override
    {
        VM_RETURN_IF_FAILED(fail(beginBase(record)));
        // Only the name that GetFileName reports; no file is opened under it.
        path_ = folder_ + name_ + u".obj";
        return S_OK;
    }
    HRESULT WriteVertices(std::uint32_t, const double*, const std::uint32_t*, const float*) override { return S_OK; }
    HRESULT WriteTriangles(std::uint32_t, const std::int32_t*, ITexCoordSource*) override { return S_OK; }
    HRESULT WriteMaterials(ITextureSource*, IProgressReportCallback*) override { return S_OK; }
    // There is nothing to commit, since the images were completed in WriteTextures; only a
    // remembered failure is passed on.
    HRESULT Finish() override { return failure_; }
};

} // namespace

HRESULT createObjExporter(const char16_t* folder, const char16_t* name, const char16_t* textureBase,
                          const XmlModelExportParams* params, IReconstructionExporter** out)
{
    return createObject<IReconstructionExporter, ObjExporter>(out, folder, name, textureBase, params);
}

HRESULT createTextureSetExporter(const char16_t* folder, const char16_t* name, const char16_t* textureBase,
                                 const XmlModelExportParams* params, IReconstructionExporter** out)
{
    return createObject<IReconstructionExporter, TextureSetExporter>(out, folder, name, textureBase, params);
}

} // namespace vm::importexport
