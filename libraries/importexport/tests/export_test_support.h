// Small fixtures of the exporter tests: a model part's texture coordinates,
// a texture set in memory, initial export parameters and file reading.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/imaging/image/raster_image.h"
#include "libraries/importexport/include/importexport.h"
#include "platform/testing/temp_folder_test.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vm::importexport::testing {

using namespace Orvanta::ModelExport;
using Orvanta::ImportExport::IFormatsProvider;

// Supplies exporter tests with ready export parameters, in-memory sources of texture coordinates
// and texture images, and helpers for paths and file contents. A test adjusts single parameters,
// fills the public vectors of the sources and hands both to an exporter. Coordinates and triangles
// are passed out as pointers into those vectors, so the vectors must not be resized while an
// exporter may still read them; images are passed out with a reference added.
inline XmlModelExportParams initialParams()
{
    XmlModelExportParams p;
    // Options not set below start as zero, so a test has to switch on whatever else it needs, such
    // as normals.
    std::memset(&p, 0, sizeof p);
    p.reservedFlag = 1;
    p.exportTriangles = 1;
    p.exportTexturing = 1;
    p.constantColor = 0xFFFFFFFFu;
    p.oneFileMaxResolution = 32768;
    p.oneFilePowerOfTwo = 1;
    // The counts include the terminator: three letters plus one here, eight characters plus one
    // for the version below.
    std::memcpy(p.textureFormat, u"png", 4 * sizeof(char16_t));
    std::memcpy(p.versionId, u"obj 000 ", 9 * sizeof(char16_t));
    std::strcpy(p.numberFormat, "%.16e");
    return p;
}

class FakeTexCoords final : public ComObject<FakeTexCoords, ITexCoordSource> {
public:
    std::uint32_t first = 0;
    std::uint32_t textures = 0;
    std::vector<float> uv;
    // The exporter tests give the texture as its number in the whole set, not relative to `first`,
    // and use -1 for a triangle without a texture.
    std::vector<std::int32_t> triangles; // texture, three coordinate indices

    std::uint32_t GetTextureCount() override { return textures; }
    std::uint32_t GetFirstTexture() override { return first; }
    // Counts coordinate pairs, not floats: eight floats are reported as 4.
    HRESULT GetTexCoords(std::uint32_t* count, const float** coordinates) override
    {
        *count = static_cast<std::uint32_t>(uv.size() / 2);
        *coordinates = uv.data();
        return S_OK;
    }
    HRESULT GetTexCoordTriangles(std::uint32_t* count, const std::int32_t** out) override
    {
        *count = static_cast<std::uint32_t>(triangles.size() / 4);
        *out = triangles.data();
        return S_OK;
    }
};

class FakeTextures final : public ComObject<FakeTextures, ITextureSource> {
public:
    std::vector<Holder<IRasterImage>> images;

    // A texture of edge x edge pixels, each pixel's bytes from `pixel`.
    void add(std::uint32_t edge, std::uint32_t (*pixel)(std::uint32_t x, std::uint32_t y, std::size_t t))
    {
        Holder<IRasterImage> image;
        // A failed assertion leaves only this method, before an image is added; the calling test
        // carries on.
        ASSERT_EQ(S_OK, makeRgba8Image(image.put(), edge, edge));
        auto* p = static_cast<std::uint32_t*>(image->getPixels());
        // Rows are addressed without padding, at y * edge + x. The third argument is the new
        // texture's own index, because the image joins the list only after it is filled.
        for (std::uint32_t y = 0; y < edge; ++y)
            for (std::uint32_t x = 0; x < edge; ++x)
                p[y * edge + x] = pixel(x, y, images.size());
        images.push_back(std::move(image));
    }
    std::uint32_t GetTextureCount() override { return static_cast<std::uint32_t>(images.size()); }
    HRESULT GetTexture(std::uint32_t kind, std::uint32_t index, IRasterImage** out) override
    {
        // Only kind 0 is served; another kind is refused just like an index past the end.
        if (kind != 0 || index >= images.size())
            return E_INVALIDARG;
        *out = images[index].get();
        (*out)->AddRef();
        return S_OK;
    }
};

inline std::string readAll(const std::filesystem::path& path)
{
    // A file that cannot be opened gives an empty string, so its absence shows in the caller's
    // comparison.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::u16string folderOf(const std::filesystem::path& dir)
{
    // The slash at the end lets a file name be appended directly. Each byte becomes one UTF-16
    // unit, which suits ASCII paths.
    const std::string text = dir.string() + "/";
    return std::u16string(text.begin(), text.end());
}

} // namespace vm::importexport::testing
