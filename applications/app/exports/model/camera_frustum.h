// The cameras of a model export as a model part: per camera a closed
// frustum of 8 vertices and 12 triangles looking along its viewing axis,
// its depth a tenth of the distance to the nearest other camera, and the
// camera images packed as tiles into texture pages.
#pragma once

#include "applications/app/exports/model/model_export_stream.h"
#include "platform/unknown.h"

#include <cstdint>
#include <vector>

namespace vm {

inline constexpr std::uint32_t kFrustumVertexCount = 8;
inline constexpr std::uint32_t kFrustumTriangleCount = 12;
inline constexpr std::uint32_t kFrustumTexCoordCount = 16;

// Three part-local vertex indices per triangle.
extern const std::uint32_t kFrustumTriangles[kFrustumTriangleCount][3];
// Texture-coordinate indices of the same triangles.
extern const std::uint32_t kFrustumTexTriangles[kFrustumTriangleCount][3];

// A tenth of the distance (in float) from camera `c` to the nearest other
// centre (x, y, z per camera). With no other camera: a tenth of the model's
// bounding-box diagonal (1.0 when that is not positive); 1.0 for a camera
// outside the list.
float frustumDepth(const std::vector<float>& centres, std::uint32_t c, double modelDiagonal);

struct FrustumCamera {
    double K[9]; // intrinsic matrix in pixels from the top-left corner, row by row
    double R[9]; // rotation, row by row
    double centre[3]; // relative to the part origin
};

// Near rectangle 0-3 at half the far distance e = (k00 / k02) depth along
// the axis (R row 2), far rectangle 4-7 at e; half sizes depth/4 and
// depth/2 across (R row 0, times k02 / k12) and down (R row 1).
// E_INVALIDARG for a zero k02 or k12, a non-positive depth or values that
// are not finite.
HRESULT frustumVertices(const FrustumCamera& camera, double depth, float out[kFrustumVertexCount][3]);

struct CameraAtlasLayout {
    std::uint32_t side = 0;
    std::uint32_t tileWidth = 0;
    std::uint32_t tileHeight = 0;
    std::uint32_t tilesPerRow = 0;
    std::uint32_t tilesPerColumn = 0;
    std::uint32_t tilesPerPage = 0;
};

// E_INVALIDARG when a tile is empty or does not fit the page.
HRESULT cameraAtlasLayout(std::uint32_t side, std::uint32_t tileWidth, std::uint32_t tileHeight,
                          CameraAtlasLayout* out);

// The tile size of the camera images: from the mean aspect (larger side
// over smaller) of the cameras, height 180 untextured, else from the
// texture side clamped to 8 ... 180. E_INVALIDARG without cameras or with
// an empty image.
HRESULT cameraTileSize(const std::vector<std::uint32_t>& imageSizes, bool textured, std::uint32_t textureSide,
                       std::uint32_t* width, std::uint32_t* height);

// The 16 texture coordinates of list position j and its page (first page
// `firstPage`).
void frustumTexCoords(const CameraAtlasLayout& layout, std::uint32_t j, std::uint32_t firstPage, float out[16][2],
                      std::uint32_t* page);

// Packs the tiles (tileWidth x tileHeight x bytesPerPixel each, in list
// order) into pages; every page starts zeroed. With 4-byte pixels the
// tile's corner pixels take the mean of the top row, right column, bottom
// row and left column.
HRESULT packCameraTiles(const CameraAtlasLayout& layout, std::uint32_t bytesPerPixel,
                        const std::vector<std::vector<std::uint8_t>>& tiles,
                        std::vector<std::vector<std::uint8_t>>& pages);

// A model's parts followed by one part holding the frusta of the cameras
// (no part for an empty list): 8 vertices and 12 triangles per camera in
// list order, the vertices relative to the first camera's centre, white
// vertex colours so that a coloured model keeps its colours. Beside a
// textured model with camera tiles the textures are the model's followed by
// the camera atlas pages (the combined texture list) and every frustum shows
// its camera's tile; without tiles the model's textures are passed on and
// the frusta are untextured.
struct CameraAtlasTiles;
class CameraFrustumModel final : public ModelStreamSource {
public:
    // `cameras` with their centres in the model's frame (not yet relative
    // to an origin); `modelDiagonal` sets the depth of a lone camera.
    // E_INVALIDARG for a camera whose frustum cannot be made or tiles that
    // do not fit the model's texture side.
    HRESULT init(ModelStreamSource& model, const std::vector<FrustumCamera>& cameras, double modelDiagonal,
                 const CameraAtlasTiles* tiles = nullptr);

    std::uint32_t partCount() override;
    HRESULT part(std::uint32_t index, ModelStreamPart* out) override;
    ITextureSource* textures() override;
    std::uint32_t textureSide() override;

private:
    ModelStreamSource* model_ = nullptr;
    bool hasCameraPart_ = false;
    double origin_[3] = {0, 0, 0};
    std::vector<ModelExportPoint> vertices_;
    std::vector<std::uint32_t> triangles_;
    std::vector<float> colours_;
    Holder<ITexCoordSource> untextured_;
    Holder<ITexCoordSource> atlasCoords_;
    Holder<ITextureSource> combined_;
};

} // namespace vm
