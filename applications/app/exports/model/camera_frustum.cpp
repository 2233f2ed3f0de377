/*
 * Turns camera poses into small frustum meshes and presents them as one more part behind the parts
 * of a model. CameraFrustumModel::init does the work: it derives a depth for each camera from its
 * neighbours, computes the corners, and, if the model has textures and tiles are given, has the
 * atlas built from the layout, packing and coordinate functions here. The other methods of the
 * class then hand out what init stored or forward to the model, so init comes first. The two
 * triangle tables, the corner order and the coordinate order depend on one another and must be
 * changed together.
 */
#include "applications/app/exports/model/camera_frustum.h"

#include "applications/app/exports/model/camera_atlas_textures.h"
#include "applications/app/exports/model/model_texture_stream.h"
#include "applications/core/base/out_of_memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace vm {

// Corners 0 to 3 are the first ring of frustumVertices and 4 to 7 the second. The first eight
// triangles form the four sides, two for each; the last four close the two ends.
const std::uint32_t kFrustumTriangles[kFrustumTriangleCount][3] = {
    {0, 5, 4}, {5, 0, 1}, {1, 6, 5}, {6, 1, 2}, {2, 7, 6}, {7, 2, 3},
    {3, 4, 7}, {4, 3, 0}, {0, 2, 1}, {2, 0, 3}, {5, 7, 4}, {7, 5, 6},
};

// Row i textures row i of kFrustumTriangles. A side uses three points within one corner pixel of
// the tile, such as 0, 8 and 9 at the top left, where setCornerMeans has put the mean colour of
// the matching edge. The ends span the whole tile through points 0 to 3 and 4 to 7.
const std::uint32_t kFrustumTexTriangles[kFrustumTriangleCount][3] = {
    {0, 8, 9},   {0, 8, 9},   {1, 10, 11}, {1, 10, 11}, {2, 12, 13}, {2, 12, 13},
    {3, 14, 15}, {3, 14, 15}, {0, 2, 1},   {2, 0, 3},   {5, 7, 4},   {7, 5, 6},
};

// A tenth of the distance to the nearest other camera, which keeps neighbouring frusta small
// against their spacing: a neighbour 5 units away gives 0.5. Another camera at the same centre
// gives 0, which frustumVertices refuses. Each call goes through all centres, so the work for a
// whole set grows with the square of its size.
float frustumDepth(const std::vector<float>& centres, std::uint32_t c, double modelDiagonal)
{
    const std::size_t count = centres.size() / 3;
    if (c >= count)
        return 1.0f;
    float best = std::numeric_limits<float>::max();
    bool found = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (i == c)
            continue;
        const float d[3] = {centres[3 * i] - centres[3 * c], centres[3 * i + 1] - centres[3 * c + 1],
                            centres[3 * i + 2] - centres[3 * c + 2]};
        const float distance = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (distance <= best) {
            best = distance;
            found = true;
        }
    }
    if (!found) {
        // A lone camera: size the frustum by the model instead.
        return modelDiagonal > 0.0 && std::isfinite(modelDiagonal) ? float(modelDiagonal / 10.0) : 1.0f;
    }
    return best / 10.0f;
}

// Writes two rings of four corners, both centred on the line from the camera centre along the
// third row of R. With K[0] = 2000, K[2] = 1000, K[5] = 750 and depth 1, the second ring lies at
// distance 2 with half height 0.5 and half width 0.667. On failure the output may be partly
// written.
HRESULT frustumVertices(const FrustumCamera& camera, double depth, float out[kFrustumVertexCount][3])
{
    const double* K = camera.K;
    const double* R = camera.R;
    // K[2] and K[5] are divisors below. The negated comparison also catches a depth that is not a
    // number.
    if (K[2] == 0.0 || K[5] == 0.0 || !(depth > 0.0) || !std::isfinite(depth))
        return E_INVALIDARG;
    const double e = K[0] / K[2] * depth;
    const double d = K[2] / K[5];
    const double* u = R;
    const double* v = R + 3;
    const double* a = R + 6;
    const double corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    // The first ring has half the distance and half the size of the second, so the side edges run
    // along straight lines through the camera centre.
    for (int r = 0; r < 2; ++r) {
        const double along = r == 0 ? e / 2 : e;
        const double h = r == 0 ? depth / 4 : depth / 2;
        for (int k = 0; k < 4; ++k) {
            for (int axis = 0; axis < 3; ++axis) {
                const double value = camera.centre[axis] + along * a[axis] + corners[k][0] * h * d * u[axis] +
                                     corners[k][1] * h * v[axis];
                if (!std::isfinite(value))
                    return E_INVALIDARG;
                out[4 * r + k][axis] = static_cast<float>(value);
            }
        }
    }
    return S_OK;
}

// Whole tiles only: a side of 4096 with tiles of 320 x 180 gives 12 per row, 22 per column and 264
// per page. Refusing tiles larger than the side keeps all three counts at 1 or more, and later
// code divides by them.
HRESULT cameraAtlasLayout(std::uint32_t side, std::uint32_t tileWidth, std::uint32_t tileHeight, CameraAtlasLayout* out)
{
    if (!out)
        return E_POINTER;
    if (tileWidth == 0 || tileHeight == 0 || tileWidth > side || tileHeight > side)
        return E_INVALIDARG;
    out->side = side;
    out->tileWidth = tileWidth;
    out->tileHeight = tileHeight;
    out->tilesPerRow = side / tileWidth;
    out->tilesPerColumn = side / tileHeight;
    out->tilesPerPage = out->tilesPerRow * out->tilesPerColumn;
    return S_OK;
}

// Sizes the tiles so that together they cover about the area of one page, with the mean ratio of
// long to short side as their shape. For 100 images of ratio 1.5 and side 1024 the height is 83
// and the width 124. A page then holds 8 x 12 = 96 of them, so whole tiles can still need a second
// page.
HRESULT cameraTileSize(const std::vector<std::uint32_t>& imageSizes, bool textured, std::uint32_t textureSide,
                       std::uint32_t* width, std::uint32_t* height)
{
    if (!width || !height)
        return E_POINTER;
    const std::size_t count = imageSizes.size() / 2;
    if (count == 0)
        return E_INVALIDARG;
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double w = imageSizes[2 * i], h = imageSizes[2 * i + 1];
        if (w == 0 || h == 0)
            return E_INVALIDARG;
        // Long side over short side is at least 1 for portrait images too, so the tile is never
        // narrower than it is high.
        sum += std::max(w, h) / std::min(w, h);
    }
    const double m = sum / double(count);
    double h = 180.0;
    if (textured) {
        if (textureSide < 2)
            return E_INVALIDARG;
        const double s = double(textureSide) - 1.0;
        // The upper bound equals the untextured height. The lower bound can exceed a very small
        // page, in which case cameraAtlasLayout refuses the tile.
        h = std::clamp(std::trunc(std::sqrt(s * s / double(count) / m)), 8.0, 180.0);
    }
    *height = static_cast<std::uint32_t>(h);
    *width = static_cast<std::uint32_t>(std::trunc(h * m));
    return S_OK;
}

// With 12 tiles per row and 264 per page, camera 277 takes slot 13, which is column 1 and row 1 on
// the second atlas page. The layout must come from cameraAtlasLayout, as its counts are divisors
// here.
void frustumTexCoords(const CameraAtlasLayout& layout, std::uint32_t j, std::uint32_t firstPage, float out[16][2],
                      std::uint32_t* page)
{
    const std::uint32_t slot = j % layout.tilesPerPage;
    const double col = slot % layout.tilesPerRow, row = slot / layout.tilesPerRow;
    const double w = layout.tileWidth, t = layout.tileHeight, S = layout.side;
    const double left = col * w, right = (col + 1) * w, top = row * t, bottom = (row + 1) * t;
    // Points 0 to 3 and again 4 to 7 are the centres of the tile's corner pixels; the half pixel
    // inset keeps them off the neighbouring tiles. Points 8 to 15 come in pairs, each pair within
    // one of those corner pixels, for the sides in kFrustumTexTriangles.
    const double px[16][2] = {
        {left + 0.5, top + 0.5},       {right - 0.5, top + 0.5},      {right - 0.5, bottom - 0.5},
        {left + 0.5, bottom - 0.5},    {left + 0.5, top + 0.5},       {right - 0.5, top + 0.5},
        {right - 0.5, bottom - 0.5},   {left + 0.5, bottom - 0.5},    {left + 0.75, top + 0.75},
        {left + 0.25, top + 0.75},     {right - 0.25, top + 0.75},    {right - 0.75, top + 0.75},
        {right - 0.25, bottom - 0.25}, {right - 0.75, bottom - 0.25}, {left + 0.75, bottom - 0.25},
        {left + 0.25, bottom - 0.25},
    };
    // Pixel rows count downwards and the second coordinate upwards, hence the subtraction from 1.
    for (int k = 0; k < 16; ++k) {
        out[k][0] = static_cast<float>(px[k][0] / S);
        out[k][1] = static_cast<float>(1.0 - px[k][1] / S);
    }
    if (page)
        *page = firstPage + j / layout.tilesPerPage;
}

namespace {

// Gives each corner pixel the mean of one edge: top edge at the top left, right column at the top
// right, bottom edge at the bottom right, left column at the bottom left. This order matches the
// sides in kFrustumTexTriangles. The tile needs four bytes per pixel and at least one pixel.
void setCornerMeans(std::vector<std::uint8_t>& tile, std::uint32_t w, std::uint32_t h)
{
    const auto at = [&](std::uint32_t x, std::uint32_t y) { return &tile[(std::size_t(y) * w + x) * 4]; };
    const auto mean = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t dx, std::uint32_t dy, std::uint32_t n,
                          std::uint8_t out[4]) {
        std::uint64_t sum[4] = {};
        for (std::uint32_t i = 0; i < n; ++i)
            for (int c = 0; c < 4; ++c)
                sum[c] += at(x0 + i * dx, y0 + i * dy)[c];
        for (int c = 0; c < 4; ++c)
            out[c] = static_cast<std::uint8_t>(sum[c] / n);
    };
    // All four means are taken before any pixel is written, because every corner belongs to two
    // edges and an early write would alter the next mean.
    std::uint8_t top[4], rightColumn[4], bottom[4], leftColumn[4];
    mean(0, 0, 1, 0, w, top);
    mean(w - 1, 0, 0, 1, h, rightColumn);
    mean(0, h - 1, 1, 0, w, bottom);
    mean(0, 0, 0, 1, h, leftColumn);
    std::memcpy(at(0, 0), top, 4);
    std::memcpy(at(w - 1, 0), rightColumn, 4);
    std::memcpy(at(w - 1, h - 1), bottom, 4);
    std::memcpy(at(0, h - 1), leftColumn, 4);
}

} // namespace

// Tile i goes to slot i modulo the tiles per page, filling rows from the left, and slot 0 opens a
// new page. The tiles must all have the exact size; when one has not, pages may already hold those
// before it.
HRESULT packCameraTiles(const CameraAtlasLayout& layout, std::uint32_t bytesPerPixel,
                        const std::vector<std::vector<std::uint8_t>>& tiles,
                        std::vector<std::vector<std::uint8_t>>& pages)
{
    if (layout.tilesPerPage == 0 || bytesPerPixel == 0)
        return E_INVALIDARG;
    const std::size_t tileBytes = std::size_t(layout.tileWidth) * layout.tileHeight * bytesPerPixel;
    const std::size_t rowBytes = std::size_t(layout.tileWidth) * bytesPerPixel;
    const std::size_t pageRow = std::size_t(layout.side) * bytesPerPixel;
    return answerOutOfMemory([&] {
        pages.clear();
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            if (tiles[i].size() != tileBytes)
                return E_INVALIDARG;
            const std::uint32_t slot = static_cast<std::uint32_t>(i % layout.tilesPerPage);
            if (slot == 0)
                pages.emplace_back(pageRow * layout.side, std::uint8_t(0)); // every page its own, zeroed
            // Works on a copy, since setCornerMeans overwrites pixels and the caller's tiles stay
            // as they are.
            std::vector<std::uint8_t> tile = tiles[i];
            if (bytesPerPixel == 4)
                setCornerMeans(tile, layout.tileWidth, layout.tileHeight);
            const std::size_t x = std::size_t(slot % layout.tilesPerRow) * layout.tileWidth;
            const std::size_t y = std::size_t(slot / layout.tilesPerRow) * layout.tileHeight;
            std::vector<std::uint8_t>& page = pages.back();
            for (std::uint32_t r = 0; r < layout.tileHeight; ++r)
                std::memcpy(&page[(y + r) * pageRow + x * bytesPerPixel], &tile[r * rowBytes], rowBytes);
        }
        return S_OK;
    });
}

HRESULT CameraFrustumModel::init(ModelStreamSource& model, const std::vector<FrustumCamera>& cameras,
                                 double modelDiagonal, const CameraAtlasTiles* tiles)
{
    // The model is kept by address and read by the other methods later, so it has to outlive its
    // use here.
    model_ = &model;
    hasCameraPart_ = false;
    vertices_.clear();
    triangles_.clear();
    colours_.clear();
    atlasCoords_.reset();
    combined_.reset();
    // Without cameras the object passes the model through with no part added.
    if (cameras.empty())
        return S_OK;
    // Corner indices are 32-bit numbers, so the total of corners must stay within that range.
    if (cameras.size() > 0xFFFFFFFFull / kFrustumVertexCount)
        return E_INVALIDARG;
    const auto count = static_cast<std::uint32_t>(cameras.size());
    // Corners are stored relative to the first camera, and part hands out this origin with them. A
    // float near 4,000,000 moves in steps of 0.25, too coarse for small frusta, so the subtraction
    // comes before the narrowing.
    for (int k = 0; k < 3; ++k)
        origin_[k] = cameras[0].centre[k];
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        std::vector<float> centres(3 * std::size_t(count));
        for (std::uint32_t c = 0; c < count; ++c)
            for (int k = 0; k < 3; ++k)
                centres[3 * c + k] = static_cast<float>(cameras[c].centre[k] - origin_[k]);
        vertices_.reserve(std::size_t(count) * kFrustumVertexCount);
        triangles_.reserve(std::size_t(count) * kFrustumTriangleCount * 3);
        for (std::uint32_t c = 0; c < count; ++c) {
            FrustumCamera local = cameras[c];
            for (int k = 0; k < 3; ++k)
                local.centre[k] = cameras[c].centre[k] - origin_[k];
            float corners[kFrustumVertexCount][3];
            VM_RETURN_IF_FAILED(frustumVertices(local, frustumDepth(centres, c, modelDiagonal), corners));
            for (const auto& p : corners)
                vertices_.push_back({p[0], p[1], p[2], 1.0f});
            for (const auto& t : kFrustumTriangles)
                for (const std::uint32_t corner : t)
                    triangles_.push_back(c * kFrustumVertexCount + corner);
        }
        // Four values of 255 for each vertex.
        colours_.assign(vertices_.size() * 4, 255.0f);
        return S_OK;
    }));
    ITextureSource* own = model.textures();
    // An atlas needs both tiles and a model with textures of its own; otherwise the frusta get no
    // images.
    if (own && tiles) {
        CameraAtlas atlas;
        // The model's texture count is the number of the first atlas page. This holds only because
        // the combined list below puts the model's textures first.
        VM_RETURN_IF_FAILED(buildCameraAtlas(model.textureSide(), own->GetTextureCount(), count, *tiles, atlas));
        Holder<ITextureSource> pages;
        VM_RETURN_IF_FAILED(createImageTextureList(atlas.pages, pages.put()));
        VM_RETURN_IF_FAILED((createObject<ITextureSource, CombinedTextureList>(
            combined_.put(), std::vector<ITextureSource*>{own, pages.get()})));
        VM_RETURN_IF_FAILED((createObject<ITexCoordSource, PartTexCoords>(
            atlasCoords_.put(), std::move(atlas.coordinates), std::move(atlas.records))));
    }
    // Set last, so that after a failure on the way partCount still reports the model's own parts
    // alone.
    hasCameraPart_ = true;
    return S_OK;
}

// The frusta of all cameras together form a single part.
std::uint32_t CameraFrustumModel::partCount() { return (model_ ? model_->partCount() : 0) + (hasCameraPart_ ? 1 : 0); }

// Indices below the model's count go to the model, and the one right after them is the camera
// part. The pointers handed out for it lead into this object's own storage, so another init makes
// them invalid.
HRESULT CameraFrustumModel::part(std::uint32_t index, ModelStreamPart* out)
{
    if (!out)
        return E_POINTER;
    if (!model_)
        return E_UNEXPECTED;
    const std::uint32_t own = model_->partCount();
    if (index < own)
        return model_->part(index, out);
    if (index != own || !hasCameraPart_)
        return E_INVALIDARG;
    *out = ModelStreamPart{};
    for (int k = 0; k < 3; ++k)
        out->origin[k] = origin_[k];
    out->vertices = vertices_.data();
    out->ownVertexCount = static_cast<std::uint32_t>(vertices_.size());
    out->triangles = triangles_.data();
    out->triangleCount = static_cast<std::uint32_t>(triangles_.size() / 3);
    out->hasColours = true;
    out->colours = colours_.data();
    out->colourCount = out->ownVertexCount;
    if (atlasCoords_) {
        const float* coordinates = nullptr;
        VM_RETURN_IF_FAILED(atlasCoords_->GetTexCoords(&out->texCoordCount, &coordinates));
        out->hasTexCoords = true;
        out->texCoords = atlasCoords_.get();
    } else if (model_->textures()) {
        // Without camera tiles the frusta are written untextured.
        if (!untextured_) {
            // Records have the same four values as in buildCameraAtlas, here -1, 0, 0, 0 for each
            // triangle: -1 takes the place of a page, and the zeros refer to nothing as the
            // coordinate list is empty.
            std::vector<std::int32_t> records(std::size_t(out->triangleCount) * 4, 0);
            for (std::size_t t = 0; t < out->triangleCount; ++t)
                records[4 * t] = -1;
            VM_RETURN_IF_FAILED(
                (createObject<ITexCoordSource, PartTexCoords>(untextured_.put(), std::vector<float>(), records)));
        }
        out->hasTexCoords = true;
        out->texCoords = untextured_.get();
    }
    return S_OK;
}

// The combined list stands in for the model's own as soon as an atlas exists, since the page
// numbers in the camera records count through both.
ITextureSource* CameraFrustumModel::textures()
{
    if (combined_)
        return combined_.get();
    return model_ ? model_->textures() : nullptr;
}

// One side serves the whole list, because init builds the atlas pages with the model's texture
// side.
std::uint32_t CameraFrustumModel::textureSide() { return model_ ? model_->textureSide() : 0; }

} // namespace vm
