// Stand-ins of the program's ortho objects for driving the GeoTIFF writer
// from tests and vmprobe: a projection with a chosen georeference, Proj4
// text and frame depth, a raster whose pixels come from a function, and a
// sampler that answers one matrix and records the kinds asked.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/image/image_source.h"
#include "applications/document/ortho/ortho_projection.h"
#include "applications/document/ortho/ortho_sampler.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace vm::importexport::testing {

// Lets a test drive code that expects a projection, an image source or a sampler, by filling
// public fields and then passing the object through its interface. The projection answers from its
// fields or with fixed values, the raster calls a function for each pixel requested, and the
// sampler hands out one matrix or a chosen failure. The raster and the sampler also record the
// calls they receive, for the test to read afterwards. No method clears those records, so an
// object used for several exports gathers the calls of them all.
class StandInProjection final : public ComObject<StandInProjection, IOrthoProjection> {
public:
    bool georeferenced = false;
    std::u16string definition;
    double depth = 8.0;

    HRESULT GetId(GUID* out) override { return zero(out); }
    HRESULT GetSourceModelId(GUID* out) override { return zero(out); }
    HRESULT GetFrame(OrthoFrame* out) override
    {
        // Clears the whole frame first, so members other than the matrix and the depth read as
        // zero and not as whatever the caller's memory held.
        std::memset(out, 0, sizeof *out);
        out->matrix = Matrix4::identity();
        out->depth = depth;
        return S_OK;
    }
    HRESULT Save(IStream*) override { return E_NOTIMPL; }
    HRESULT GetSize(std::uint32_t* width, std::uint32_t* height) override
    {
        *width = *height = 0;
        return S_OK;
    }
    const char16_t* GetCoordinateSystemDefinition() override
    {
        // An empty definition is answered as null, not as a pointer to an empty string. Otherwise
        // the pointer leads into `definition` and stays valid only until that string is changed or
        // the object is destroyed.
        return definition.empty() ? nullptr : definition.c_str();
    }
    const char16_t* GetCoordinateSystemName() override { return nullptr; }
    std::uint32_t GetTrailingValue() override { return 0; }
    std::uint8_t IsGeoreferenced() override { return georeferenced ? 1 : 0; }
    HRESULT GetCoordinateSystem(ICoordinateSystem** out) override
    {
        *out = nullptr;
        // Success with a null object: a caller has to test the pointer as well as the result.
        return S_OK;
    }
    HRESULT GetModelSimilarity(SimilarityTransform*) override { return E_NOTIMPL; }
    std::uint8_t HasColorLayer() override { return 1; }
    std::uint8_t HasDepthLayer() override { return 1; }

private:
    static HRESULT zero(GUID* out)
    {
        std::memset(out, 0, sizeof *out);
        return S_OK;
    }
};

// Pixels of four bytes each (32bppBGRA or one float) from `pixel`.
class StandInRaster final : public ComObject<StandInRaster, IImageSource> {
public:
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Must be set before a copy is made: the copy loop calls it without checking, and an empty
    // std::function throws.
    std::function<void(std::uint32_t x, std::uint32_t y, unsigned char out[4])> pixel;
    HRESULT failure = S_OK; // answered by every copy when set
    // Rectangles of the copies that passed the checks, in call order and with inclusive bounds; a
    // refused copy leaves no entry.
    std::vector<ImageRect> copies;

    std::uint32_t getWidth() override { return width; }
    std::uint32_t getHeight() override { return height; }
    std::uint32_t getPixelType() override { return 0; }
    HRESULT copyPixels(const ImageRect* rect, void* buffer, std::uint32_t bufferSize, std::uint32_t stride) override
    {
        // Tested ahead of everything else, so a chosen failure leaves the buffer untouched and
        // records no rectangle.
        if (FAILED(failure))
            return failure;
        // Bounds are inclusive, so a null rectangle on a 4 x 3 raster becomes {0, 0, 3, 2}. On an
        // empty raster the right edge becomes -1, which the next check refuses.
        const ImageRect r = rect ? *rect
                                 : ImageRect{0, 0, static_cast<std::int32_t>(width) - 1,
                                             static_cast<std::int32_t>(height) - 1};
        if (r.left < 0 || r.top < 0 || r.right >= static_cast<std::int32_t>(width) ||
            r.bottom >= static_cast<std::int32_t>(height) || r.right < r.left || r.bottom < r.top)
            return E_INVALIDARG;
        const std::uint64_t rows = static_cast<std::uint64_t>(r.bottom - r.top + 1);
        const std::uint64_t columns = static_cast<std::uint64_t>(r.right - r.left + 1);
        // The last row needs only its own pixels, not a full stride: 3 rows of 2 pixels with
        // stride 16 need 2 * 16 + 8 = 40 bytes. A buffer size of 0 skips the size check but not
        // the stride check.
        if (stride < columns * 4 || (bufferSize && bufferSize < (rows - 1) * stride + columns * 4))
            return E_INVALIDARG;
        copies.push_back(r);
        auto* out = static_cast<unsigned char*>(buffer);
        // The function gets raster coordinates while output starts at the buffer's beginning: for
        // a rectangle at (2, 1) the first call is for x = 2, y = 1 and writes at offset 0. Bytes
        // between a row's end and the next stride are left alone.
        for (std::uint64_t y = 0; y < rows; ++y)
            for (std::uint64_t x = 0; x < columns; ++x)
                pixel(static_cast<std::uint32_t>(r.left + x), static_cast<std::uint32_t>(r.top + y),
                      out + y * stride + x * 4);
        return S_OK;
    }
};

class StandInSampler final : public ComObject<StandInSampler, IOrthoSampler> {
public:
    Matrix4 matrix = Matrix4::identity();
    HRESULT failure = S_OK;
    std::vector<std::uint32_t> centres;
    std::vector<std::uint32_t> kinds;

    HRESULT GetExportMatrix(std::uint32_t centre, std::uint32_t axes, Matrix4* out) override
    {
        // Recorded before the failure test, so refused requests show up too. Both vectors grow
        // together: entry i of each belongs to the same call.
        centres.push_back(centre);
        kinds.push_back(axes);
        if (FAILED(failure))
            return failure;
        *out = matrix;
        return S_OK;
    }
    HRESULT PixelToExport(std::uint32_t, std::uint32_t, const Vector3&, Vector3*) override { return E_NOTIMPL; }
    Vector3 WorldToPixel(const Vector3&) override { return {}; }
    Vector3 PixelToWorld(const Vector3&) override { return {}; }
    HRESULT GetPixelSize(double*, double*) override { return E_NOTIMPL; }
    HRESULT LocalToSource(const Vector3&, Vector3*) override { return E_NOTIMPL; }
    HRESULT SourceToLocal(const Vector3&, Vector3*) override { return E_NOTIMPL; }
    Vector3 SourceToPixel(const Vector3&) override { return {}; }
    HRESULT GetCoordinateSystem(ICoordinateSystem** out) override
    {
        *out = nullptr;
        return S_OK;
    }
};

} // namespace vm::importexport::testing
