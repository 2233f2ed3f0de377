/*
 * Keeps one record per camera and a square atlas with a thumbnail tile for each, and answers
 * bounds and picks from the records. The camera count fixes the layout: a new count goes through
 * relayout, which replaces both blocks and their sizes together. A writer then fills the records
 * through the pointer it was handed and commits them, while setThumbnail scales images straight
 * into the atlas; both steps send a change notice. A pick takes the cameras in order, each frustum
 * before its centre, and the best hit so far is kept in the pick record.
 */
#include "applications/render/scene/camera_cloud_node.h"

#include "applications/core/base/memory.h"
#include "applications/render/scene/ray_geometry.h"
#include "applications/render/scene/scene_block_bytes.h"
#include "applications/render/scene/scene_node.h"

#include <cmath>
#include <cstring>

namespace vm {

namespace {

constexpr std::uint32_t kLargestTile = 128;
constexpr std::uint64_t kAtlasBudgetSide = 1024;

// The tile side: from 128 down while a 1024-texel square cannot hold a tile
// per camera.
std::uint32_t tileSizeFor(std::uint32_t count)
{
    // A tile of 128 gives 8 x 8 = 64 places, so 64 cameras keep 128 and 65 drop to 64, with 16 x
    // 16 = 256 places. The 1024 texels only choose the tile: the spare tile can make the atlas
    // wider, as with 64 cameras, where it is 9 x 128 = 1152.
    std::uint32_t tile = kLargestTile;
    while (tile > 1) {
        const std::uint64_t perSide = kAtlasBudgetSide / tile;
        if (perSide * perSide >= count)
            break;
        tile /= 2;
    }
    return tile;
}

// The smallest c with c * c > count, so there is always a spare tile.
std::uint64_t tilesPerSideFor(std::uint32_t count)
{
    // The root is only a first guess; the loops settle it in whole numbers, whichever way it was
    // rounded. For 63 it goes from 7 to 8, which leaves one spare; for 64 from 8 to 9, since 8 x 8
    // would leave none.
    auto c = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(count)));
    while (c * c > count)
        --c;
    while (c * c <= count)
        ++c;
    return c;
}

// One byte channel of a texel.
std::uint32_t channel(std::uint32_t texel, int shift) { return (texel >> shift) & 0xFFu; }

// Owns both blocks and hands out plain pointers into them, so a pointer from resizeCameras,
// getCameras or getThumbnailAtlas is good only until the count changes or the node goes.
class CameraCloudNode final : public SceneNodeObject<CameraCloudNode, ICameraCloud> {
public:
    ~CameraCloudNode() override
    {
        freeBlock(records_);
        freeBlock(atlas_);
    }

    HRESULT init() { return setName(u"cameraCloud"); }

    // ICameraCloud.
    HRESULT resizeCameras(std::uint32_t count, CameraCloudRecord** records) override
    {
        // Zero is refused, so a cloud that has once been laid out never returns to count 0.
        if (count == 0)
            return E_INVALIDARG;
        if (!records)
            return E_POINTER;
        // relayout sends no change notice; that comes with commitCameras or setThumbnail.
        if (count != count_) {
            const HRESULT hr = relayout(count);
            if (FAILED(hr))
                return hr;
        }
        *records = records_;
        return S_OK;
    }

    HRESULT commitCameras() override { return notifyChange(NodeChangeFlags::ChangeGeometry); }

    HRESULT getCameras(std::uint32_t* count, CameraCloudRecord** records) override
    {
        // Before the first resizeCameras the answer is S_OK with count 0 and null records.
        if (!count || !records)
            return E_POINTER;
        *count = count_;
        *records = records_;
        return S_OK;
    }

    HRESULT getThumbnailAtlas(std::uint32_t* tileSize, std::uint32_t* atlasSide, const std::uint32_t** texels) override
    {
        if (!tileSize || !atlasSide || !texels)
            return E_POINTER;
        *tileSize = tileSize_;
        *atlasSide = atlasSide_;
        *texels = atlas_;
        return S_OK;
    }

    HRESULT setThumbnail(std::uint32_t index, std::uint32_t width, std::uint32_t height,
                         const std::uint32_t* pixels) override
    {
        // The blend reads the texel right of and below every sample, so a
        // source needs two texels each way.
        if (index >= count_ || !pixels || width < 2 || height < 2)
            return E_INVALIDARG;
        // An index below count_ proves that a layout exists, so neither divisor is zero here. With
        // 100 cameras the tiles are 64 wide and 11 to a row, so camera 25 has column 3 and row 2
        // and its tile starts at texel (192, 128).
        const std::uint32_t tilesPerRow = atlasSide_ / tileSize_;
        const std::size_t left = static_cast<std::size_t>(index % tilesPerRow) * tileSize_;
        const std::size_t top = static_cast<std::size_t>(index / tilesPerRow) * tileSize_;
        // Dividing by the tile size, not by one less, keeps the last sample short of the last
        // source texel, so x0 + 1 stays inside the row. For 640 texels into a tile of 128 the step
        // is 639 / 128 = 4.992 and the last sample falls at 634.008, reading texels 634 and 635.
        const float stepX = static_cast<float>(width - 1) / static_cast<float>(tileSize_);
        const float stepY = static_cast<float>(height - 1) / static_cast<float>(tileSize_);
        for (std::uint32_t y = 0; y < tileSize_; ++y) {
            const float sy = static_cast<float>(y) * stepY;
            const auto y0 = static_cast<std::size_t>(sy);
            const float fy = sy - static_cast<float>(y0);
            const std::uint32_t* row0 = pixels + y0 * width;
            const std::uint32_t* row1 = row0 + width;
            std::uint32_t* out = atlas_ + (top + y) * atlasSide_ + left;
            for (std::uint32_t x = 0; x < tileSize_; ++x) {
                const float sx = static_cast<float>(x) * stepX;
                const auto x0 = static_cast<std::size_t>(sx);
                const float fx = sx - static_cast<float>(x0);
                // Alpha starts full and the loop covers only the three lower bytes, so the
                // source's alpha is dropped and its colour byte order kept.
                std::uint32_t texel = 0xFF000000u;
                for (int shift = 0; shift < 24; shift += 8) {
                    const float upper = static_cast<float>(channel(row0[x0], shift)) * (1.0f - fx) +
                                        static_cast<float>(channel(row0[x0 + 1], shift)) * fx;
                    const float lower = static_cast<float>(channel(row1[x0], shift)) * (1.0f - fx) +
                                        static_cast<float>(channel(row1[x0 + 1], shift)) * fx;
                    const auto value = static_cast<std::uint32_t>(upper * (1.0f - fy) + lower * fy);
                    texel |= (value > 0xFFu ? 0xFFu : value) << shift;
                }
                out[x] = texel;
            }
        }
        return notifyChange(NodeChangeFlags::ChangeImage);
    }

    // Node overrides.
    bool getBounds(const float matrix[16], float min[4], float max[4]) override
    {
        if (count_ == 0)
            return SceneNodeBase::getBounds(matrix, min, max);
        // The box holds the camera centres only, not the frustums, whose size depends on the
        // view's scale. The first centre sets all four components, so min and max need no starting
        // values.
        for (std::uint32_t i = 0; i < count_; ++i) {
            const float* centre = records_[i].pose + 12;
            float p[4];
            transformPoint(matrix, centre[0], centre[1], centre[2], p);
            for (int k = 0; k < 4; ++k) {
                if (i == 0 || p[k] < min[k])
                    min[k] = p[k];
                if (i == 0 || p[k] > max[k])
                    max[k] = p[k];
            }
        }
        return true;
    }

    HRESULT hitTest(PickRecord* record) override
    {
        if (!record)
            return E_POINTER;
        if (getDisplayFlags() & NodeDisplayFlags::NotPickable)
            return S_OK;
        // Frustums are tested in world space against the record's ray, centres in the space of the
        // pick matrix. With row vectors the product is world first, then pick matrix.
        const float scale = cameraScale(record->view);
        const float* world = getWorldTransform();
        float m[16];
        multiplyRowMatrices(world, record->pickMatrix, m);
        for (std::uint32_t i = 0; i < count_; ++i) {
            const CameraCloudRecord& camera = records_[i];
            if ((camera.colour >> 24) == 0)
                continue;
            hitFrustum(camera, world, scale, record);
            hitCentre(camera, m, record);
        }
        return S_OK;
    }

private:
    // Records and atlas are both made before either replaces the old ones,
    // so a refused count leaves the cloud as it was.
    HRESULT relayout(std::uint32_t count)
    {
        // For 100 cameras the tile is 64 and the side 11 x 64 = 704 texels, which makes 704 x 704
        // x 4 = 1982464 atlas bytes.
        const std::uint32_t tile = tileSizeFor(count);
        const std::uint64_t side = tilesPerSideFor(count) * tile;
        std::size_t recordBytes = 0;
        std::size_t atlasBytes = 0;
        if (!sceneBlockBytes(count, sizeof(CameraCloudRecord), &recordBytes) ||
            !sceneBlockBytes(side * side, sizeof(std::uint32_t), &atlasBytes))
            return E_OUTOFMEMORY;
        auto* records = static_cast<CameraCloudRecord*>(allocateAlignedBlock(recordBytes, 16));
        auto* atlas = static_cast<std::uint32_t*>(allocateBlock(atlasBytes));
        if (!records || !atlas) {
            freeBlock(records);
            freeBlock(atlas);
            return E_OUTOFMEMORY;
        }
        // A zeroed record has alpha 0, so a camera that is not filled yet cannot be picked.
        std::memset(records, 0, recordBytes);
        std::memset(atlas, 0x80, atlasBytes);
        freeBlock(records_);
        freeBlock(atlas_);
        records_ = records;
        atlas_ = atlas;
        count_ = count;
        tileSize_ = tile;
        atlasSide_ = static_cast<std::uint32_t>(side);
        return S_OK;
    }

    // The view's renderer parameter 0; 1 when the pick names no view or the
    // view cannot tell.
    static float cameraScale(IUnknown* view)
    {
        Holder<IPickViewParameters> parameters = queryNode<IPickViewParameters>(view);
        float scale = 1.0f;
        // Whatever a failed call left in scale is discarded.
        if (parameters && FAILED(parameters->getRendererParameter(0, &scale)))
            scale = 1.0f;
        return scale;
    }

    // The hit point is taken along the ray at this depth, also for a centre hit. A frustum hit
    // stores distance 0; after it no centre can win, since no squared distance is below 0, and
    // only a nearer frustum can.
    void takeHit(const CameraCloudRecord& camera, float depth, float distanceSquared, PickRecord* record)
    {
        record->bestDepth = depth;
        record->bestDistanceSquared = distanceSquared;
        for (int k = 0; k < 3; ++k)
            record->hitPoint[k] = record->rayOrigin[k] + depth * record->rayDirection[k];
        record->hitPoint[3] = 1.0f;
        record->hitNode = node();
        record->hitItem = camera.identifier;
        record->hitItemKind = 0;
        record->hitFlags |= PickHitFlags::LineOrPointHit;
    }

    void hitFrustum(const CameraCloudRecord& camera, const float world[16], float scale, PickRecord* record)
    {
        float w[16];
        multiplyRowMatrices(camera.pose, world, w);
        // The base width after the view's scale. With unit axes, size 2, scale 1, aspect 0.75 and
        // depthFactor 0.5 the base is 2 wide and 1.5 high and lies 1 from the centre.
        const float length = camera.size * scale;
        float hx[3];
        float hy[3];
        float base[3];
        float apex[3];
        for (int k = 0; k < 3; ++k) {
            hx[k] = w[k] * length / 2.0f;
            hy[k] = w[4 + k] * length / 2.0f * camera.aspect;
            base[k] = w[12 + k] + w[8 + k] * length * camera.depthFactor;
            apex[k] = w[12 + k];
        }
        float corners[4][3];
        const float signs[4][2] = {{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}};
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 3; ++k)
                corners[c][k] = base[k] + signs[c][0] * hx[k] + signs[c][1] * hy[k];
        // Two triangles fill the base and four join its edges to the apex. This relies on the
        // corners running round the base, so that neighbours in the list share an edge.
        const float* faces[6][3] = {
            {corners[0], corners[1], corners[2]}, {corners[0], corners[2], corners[3]}, {corners[0], corners[1], apex},
            {corners[1], corners[2], apex},       {corners[2], corners[3], apex},       {corners[3], corners[0], apex},
        };
        for (const auto& face : faces) {
            float t = 0.0f;
            if (intersectRayTriangle(record->rayOrigin, record->rayDirection, face[0], face[1], face[2], &t) &&
                t < record->bestDepth)
                takeHit(camera, t, 0.0f, record);
        }
    }

    // The centre ranks by the view depth (the pick matrix's z), as every
    // other pickable kind does: in a parallel view w is 1 everywhere.
    void hitCentre(const CameraCloudRecord& camera, const float m[16], PickRecord* record)
    {
        float p[4];
        transformPoint(m, camera.pose[12], camera.pose[13], camera.pose[14], p);
        const float depth = p[2];
        // Written as negated tests so that a NaN depth or w is turned away too, and w is known to
        // be positive before the division.
        if (!(depth > 0.0f && depth < record->bestDepth) || !(p[3] > 0.0f))
            return;
        const float px = p[0] / p[3];
        const float py = p[1] / p[3];
        const float d2 = px * px + py * py;
        if (d2 < record->maxDistanceSquared && d2 < record->bestDistanceSquared)
            takeHit(camera, depth, d2, record);
    }

    CameraCloudRecord* records_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t* atlas_ = nullptr;
    // In texels, a whole multiple of tileSize_.
    std::uint32_t atlasSide_ = 0;
    std::uint32_t tileSize_ = 0;
};

} // namespace

HRESULT createCameraCloudNode(ICameraCloud** out) { return createSceneNode<ICameraCloud, CameraCloudNode>(out); }

} // namespace vm
