/*
 * These tests drive a camera cloud node through its interfaces: they size its records, fill them
 * in place, commit them, blend thumbnails into its atlas and then pick the cameras with synthetic
 * rays. The helpers build records from an axis frame and a centre, so that the expected depths and
 * pixel distances can be worked out by hand. Picks go through a PickRecord that carries the ray
 * and the best hit so far. A test that needs an empty start therefore makes a new record for each
 * pick, and one that tests ranking presets the record's depth.
 */
#include "applications/render/scene/camera_cloud_node.h"

#include "applications/render/scene/scene_node.h"
#include "applications/render/scene/tests/drawable_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vm {
namespace {

using testing::ChangeRecorder;
using testing::orthographicPick;
using testing::perspectivePick;

// The Holder returned by the query is a temporary that ends with this expression, so the raw
// pointer is good only while the caller still holds the cloud.
ISceneNode* asNode(ICameraCloud* cloud) { return queryNode<ISceneNode>(cloud).get(); }

// Direction vectors of a camera's own axes in the node's space; they become the first three rows
// of the pose.
struct Axes {
    float x[3], y[3], z[3];
};
// The camera looks along its z axis.
constexpr Axes kLookingForward = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
// Only z is flipped against the forward frame, which makes this a mirrored frame. The cameras here
// are symmetric about their axis, so the mirroring does not matter to the picks.
constexpr Axes kLookingBack = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
// The frustum extends along +x, square to a viewing ray near the z axis, so a pick near the centre
// can meet the centre without meeting the base.
constexpr Axes kLookingRight = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
constexpr Axes kLookingLeft = {{0, 1, 0}, {0, 0, 1}, {-1, 0, 0}};

// Builds an opaque white camera whose pose is laid out for row vectors: axes in rows 0 to 2,
// centre in row 3. With depth factor 1 and view scale 1 the base lies `size` away from the centre
// along z, so a camera at z = 10 looking back has its base at z = 9.
CameraCloudRecord camera(std::int32_t id, const Axes& axes, float cx, float cy, float cz, float size = 1.0f)
{
    // Zeroing the record also sets the fourth element of each axis row, which the loop below does
    // not write.
    CameraCloudRecord record{};
    for (int k = 0; k < 3; ++k) {
        record.pose[k] = axes.x[k];
        record.pose[4 + k] = axes.y[k];
        record.pose[8 + k] = axes.z[k];
    }
    record.pose[12] = cx;
    record.pose[13] = cy;
    record.pose[14] = cz;
    record.pose[15] = 1;
    record.depthFactor = 1;
    record.aspect = 0.75f;
    record.size = size;
    record.identifier = id;
    record.colour = 0xFFFFFFFF;
    return record;
}

// Follows the order the node expects: resize, write through the returned pointer, then commit. The
// checks are EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
// function that returns one.
Holder<ICameraCloud> makeCloud(std::initializer_list<CameraCloudRecord> cameras)
{
    Holder<ICameraCloud> cloud;
    EXPECT_EQ(createCameraCloudNode(cloud.put()), S_OK);
    CameraCloudRecord* records = nullptr;
    EXPECT_EQ(cloud->resizeCameras(static_cast<std::uint32_t>(cameras.size()), &records), S_OK);
    std::uint32_t i = 0;
    for (const CameraCloudRecord& c : cameras)
        records[i++] = c;
    // The records were written directly into the node's storage, so this call is what tells the
    // node that they changed.
    EXPECT_EQ(cloud->commitCameras(), S_OK);
    return cloud;
}

// The camera scale a view reports.
class ScaledView final : public ComObject<ScaledView, IPickViewParameters> {
public:
    // Answers parameter 0 alone; another index fails and leaves `out` unwritten.
    HRESULT getRendererParameter(std::uint32_t index, float* out) override
    {
        if (index != 0)
            return E_INVALIDARG;
        *out = scale;
        return S_OK;
    }
    float scale = 1.0f;
};

// In each case the side is the tile size times one more than the whole part of the count's square
// root. 64 cameras give (8 + 1) x 128 = 1152; one more camera keeps 9 tiles per side but halves
// the tile, giving 576.
TEST(CameraCloudTest, AtlasLayoutFollowsTheCameraCount)
{
    const struct {
        std::uint32_t count, tile, side;
    } cases[] = {{1, 128, 256}, {64, 128, 1152}, {65, 64, 576}, {256, 64, 1088}, {4096, 16, 1040}};
    for (const auto& c : cases) {
        Holder<ICameraCloud> cloud;
        ASSERT_EQ(createCameraCloudNode(cloud.put()), S_OK);
        CameraCloudRecord* records = nullptr;
        ASSERT_EQ(cloud->resizeCameras(c.count, &records), S_OK);
        std::uint32_t tile = 0, side = 0;
        const std::uint32_t* texels = nullptr;
        ASSERT_EQ(cloud->getThumbnailAtlas(&tile, &side, &texels), S_OK);
        EXPECT_EQ(tile, c.tile) << c.count;
        EXPECT_EQ(side, c.side) << c.count;
        // The first and last texels together show that the fill covers the whole square and not
        // just the tiles in use.
        EXPECT_EQ(texels[0], kEmptyThumbnailTexel);
        EXPECT_EQ(texels[static_cast<std::size_t>(side) * side - 1], kEmptyThumbnailTexel);
    }
}

TEST(CameraCloudTest, ResizingToTheSameCountKeepsRecordsAndAtlas)
{
    Holder<ICameraCloud> cloud;
    ASSERT_EQ(createCameraCloudNode(cloud.put()), S_OK);
    EXPECT_EQ(std::u16string(asNode(cloud.get())->getName()), u"cameraCloud");
    CameraCloudRecord* records = nullptr;
    EXPECT_EQ(cloud->resizeCameras(0, &records), E_INVALIDARG);
    EXPECT_EQ(cloud->resizeCameras(3, nullptr), E_POINTER);
    ASSERT_EQ(cloud->resizeCameras(3, &records), S_OK);
    records[2].identifier = 77;
    // Texels hold red in the lowest byte and alpha in the highest. A source of one colour blends
    // to exactly that colour, so the first atlas texel can be compared for equality.
    const std::uint32_t red[4] = {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF};
    ASSERT_EQ(cloud->setThumbnail(0, 2, 2, red), S_OK);

    CameraCloudRecord* again = nullptr;
    ASSERT_EQ(cloud->resizeCameras(3, &again), S_OK);
    // The same pointer coming back means that callers holding the records from the first call can
    // go on using them.
    EXPECT_EQ(again, records);
    EXPECT_EQ(again[2].identifier, 77);
    std::uint32_t tile = 0, side = 0, count = 0;
    const std::uint32_t* texels = nullptr;
    ASSERT_EQ(cloud->getThumbnailAtlas(&tile, &side, &texels), S_OK);
    EXPECT_EQ(texels[0], 0xFF0000FFu);
    ASSERT_EQ(cloud->getCameras(&count, &again), S_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(cloud->getCameras(nullptr, &again), E_POINTER);
    EXPECT_EQ(cloud->getThumbnailAtlas(&tile, nullptr, &texels), E_POINTER);
}

// A count whose record bytes overflow 32 bits is refused before anything
// is allocated, and the cloud keeps what it had.
TEST(CameraCloudTest, CountsTooLargeForTheRecordsAreRefused)
{
    Holder<ICameraCloud> cloud;
    ASSERT_EQ(createCameraCloudNode(cloud.put()), S_OK);
    CameraCloudRecord* records = nullptr;
    ASSERT_EQ(cloud->resizeCameras(2, &records), S_OK);
    // 38347923 records of 112 bytes are 80 bytes past 4 GiB.
    for (const std::uint32_t count : {38347923u, 0xFFFFFFFFu}) {
        CameraCloudRecord* refused = nullptr;
        // Cut to 32 bits, the first size would come out as 80 bytes, a request that would succeed
        // and leave the records far outside their block.
        EXPECT_EQ(cloud->resizeCameras(count, &refused), E_OUTOFMEMORY) << count;
        EXPECT_EQ(refused, nullptr);
    }
    std::uint32_t count = 0;
    CameraCloudRecord* kept = nullptr;
    ASSERT_EQ(cloud->getCameras(&count, &kept), S_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(kept, records);
}

TEST(CameraCloudTest, ThumbnailBlendsTheSourceIntoItsTile)
{
    ChangeRecorder recorder; // outlives the node that holds it
    Holder<ICameraCloud> cloud;
    ASSERT_EQ(createCameraCloudNode(cloud.put()), S_OK);
    CameraCloudRecord* records = nullptr;
    // 5 cameras: tiles of 128, 3 per side; camera 4 is in column 1, row 1.
    ASSERT_EQ(cloud->resizeCameras(5, &records), S_OK);
    // The listener is added after the resize, so the recorder holds just what setThumbnail
    // reports.
    ASSERT_EQ(asNode(cloud.get())->addListener(&recorder, 0, 0xFFFFFFFF), S_OK);
    // Red rises to the right, green downwards; the alpha bytes are ignored.
    const std::uint32_t source[4] = {0x00000000, 0x000000FF, 0x0000FF00, 0x1000FFFF};
    ASSERT_EQ(cloud->setThumbnail(4, 2, 2, source), S_OK);
    EXPECT_EQ(recorder.changes, std::vector<std::uint32_t>{NodeChangeFlags::ChangeImage});

    std::uint32_t tile = 0, side = 0;
    const std::uint32_t* atlas = nullptr;
    ASSERT_EQ(cloud->getThumbnailAtlas(&tile, &side, &atlas), S_OK);
    ASSERT_EQ(tile, 128u);
    ASSERT_EQ(side, 384u);
    // Reads a texel relative to the tile of camera 4: 4 = 1 x 3 + 1, so the tile starts at atlas
    // position (128, 128).
    const auto at = [&](std::uint32_t x, std::uint32_t y) { return atlas[(128 + y) * side + 128 + x]; };
    EXPECT_EQ(at(0, 0), 0xFF000000u);
    // Half way: 0.5 * 255 truncated.
    EXPECT_EQ(at(64, 0), 0xFF00007Fu);
    EXPECT_EQ(at(0, 64), 0xFF007F00u);
    std::uint32_t previousRed = 0;
    for (std::uint32_t y = 0; y < tile; ++y)
        for (std::uint32_t x = 0; x < tile; ++x) {
            const std::uint32_t texel = at(x, y);
            // The source alphas are 0 and 0x10, yet each texel of the tile must come out opaque.
            EXPECT_EQ(texel >> 24, 0xFFu);
            EXPECT_EQ((texel >> 16) & 0xFF, 0u);
            if (y == 0) {
                EXPECT_GE(texel & 0xFF, previousRed);
                previousRed = texel & 0xFF;
            }
        }
    // Column 64 is the halfway point, so column 127 weighs the right texel by 127/128 and red ends
    // at about 253, short of the full 255.
    EXPECT_GT(previousRed, 250u);
    // The tiles around it stay grey.
    EXPECT_EQ(atlas[128 * side + 127], kEmptyThumbnailTexel);
    // With the check above, these cover the texels just left of, above and below the tile's first
    // texel or its column, where a blend one texel too wide or too high would show.
    EXPECT_EQ(atlas[127 * side + 128], kEmptyThumbnailTexel);
    EXPECT_EQ(atlas[256 * side + 128], kEmptyThumbnailTexel);
}

// The blend reads one texel right of and below each sample: a source
// narrower or lower than 2 texels is refused before anything is read.
TEST(CameraCloudTest, ThumbnailSourcesBelowTwoByTwoAreRefused)
{
    Holder<ICameraCloud> cloud;
    ASSERT_EQ(createCameraCloudNode(cloud.put()), S_OK);
    CameraCloudRecord* records = nullptr;
    ASSERT_EQ(cloud->resizeCameras(2, &records), S_OK);
    const std::uint32_t one[1] = {0xFFFFFFFF};
    const std::uint32_t two[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    // The two cases with index 2 name a camera past the end of a two-camera cloud. The last of
    // them has an acceptable size, so the index alone must refuse it, before the two-texel buffer
    // is read as four.
    const struct {
        std::uint32_t index, width, height;
        const std::uint32_t* pixels;
    } cases[] = {{0, 1, 1, one}, {0, 1, 2, two}, {0, 2, 1, two}, {2, 2, 1, two}, {0, 2, 2, nullptr}, {2, 2, 2, two}};
    for (const auto& c : cases)
        EXPECT_EQ(cloud->setThumbnail(c.index, c.width, c.height, c.pixels), E_INVALIDARG)
            << c.index << " " << c.width << "x" << c.height;
    std::uint32_t tile = 0, side = 0;
    const std::uint32_t* atlas = nullptr;
    ASSERT_EQ(cloud->getThumbnailAtlas(&tile, &side, &atlas), S_OK);
    EXPECT_EQ(atlas[0], kEmptyThumbnailTexel);
}

// The pick uses 100 pixels per unit at depth 1, so a ray at pixel -2 is 0.1 off the axis at depth
// 5. Expected depths for base hits are the centre plus or minus the size: 10 - 1 = 9, and -0.5 + 2
// = 1.5 for the camera behind the viewer.
TEST(CameraCloudTest, CamerasAreHitThroughFrustumOrCentre)
{
    const struct {
        const char* what;
        CameraCloudRecord camera;
        float px, py;
        bool hit;
        float depth;
        float distanceSquared;
    } cases[] = {
        // The base (z = 9, 0.5 wide) faces the viewer.
        {"frustum base", camera(1, kLookingBack, 0, 0, 10), 1, 1, true, 9.0f, 0.0f},
        // The frustum points away from the ray; the centre is 2 pixels off.
        {"centre", camera(2, kLookingRight, 0, 0, 5), -2, 0, true, 5.0f, 4.0f},
        {"centre too far", camera(3, kLookingRight, 0, 0, 5), -7, 0, false, 0, 0},
        {"transparent camera",
         [] {
             CameraCloudRecord c = camera(4, kLookingBack, 0, 0, 10);
             // Only the alpha byte is cleared. Placement and pixel equal those of the first case,
             // so the miss can come only from the transparency.
             c.colour = 0x00FFFFFF;
             return c;
         }(),
         1, 1, false, 0, 0},
        // Behind the viewer, its frustum reaching past it: hit from inside.
        {"behind, frustum around the viewer", camera(5, kLookingForward, 0, 0, -0.5f, 2.0f), 1, 1, true, 1.5f, 0.0f},
        // Behind the viewer with the frustum away: the centre does not count.
        {"behind, frustum away", camera(6, kLookingRight, 0, 0, -0.5f), 0, 0, false, 0, 0},
    };
    for (const auto& c : cases) {
        Holder<ICameraCloud> cloud = makeCloud({c.camera});
        PickRecord record = perspectivePick(100, c.px, c.py);
        ASSERT_EQ(asNode(cloud.get())->hitTest(&record), S_OK);
        ASSERT_EQ(record.hitNode != nullptr, c.hit) << c.what;
        if (!c.hit)
            continue;
        EXPECT_EQ(record.hitNode, asNode(cloud.get())) << c.what;
        EXPECT_EQ(record.hitItem, c.camera.identifier) << c.what;
        EXPECT_EQ(record.hitItemKind, 0) << c.what;
        EXPECT_EQ(record.hitFlags, PickHitFlags::LineOrPointHit) << c.what;
        EXPECT_NEAR(record.bestDepth, c.depth, 1e-5f) << c.what;
        // A frustum hit counts as distance 0, while a centre hit keeps its squared pixel distance,
        // here 2 x 2 = 4.
        EXPECT_NEAR(record.bestDistanceSquared, c.distanceSquared, 1e-4f) << c.what;
        // The hit point lies on the ray at the best depth.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(record.hitPoint[k], record.rayOrigin[k] + c.depth * record.rayDirection[k], 1e-5f) << c.what;
    }
}

// The outcome depends on the order of the cameras. A frustum met first sets the best distance to
// 0, which a centre 2 pixels off cannot beat even when nearer. A centre met first is replaced by a
// frustum only when the frustum is nearer: the base at 9 loses to a centre at 5 and beats one at
// 12.
TEST(CameraCloudTest, FrustumAndCentreHitsCompete)
{
    // Camera 1's base faces the viewer at depth 9 on the ray; camera 2's
    // centre is 2 pixels off the ray at depth 5 or 12, its frustum pointing
    // away.
    const struct {
        const char* what;
        float centreDepth;
        bool centreFirst;
        std::int32_t winner;
    } cases[] = {
        {"nearer centre after a frustum: a frustum's distance is 0", 5, false, 1},
        {"nearer centre before a frustum", 5, true, 2},
        {"farther centre before a frustum", 12, true, 1},
    };
    for (const auto& c : cases) {
        const CameraCloudRecord frustum = camera(1, kLookingBack, 0, 0, 10);
        // The offset grows with depth so that it stays 2 pixels on screen: 0.02 x 100 = 2 at
        // either depth. The camera looks towards -x from a negative x, so its frustum leads away
        // from the ray at x = 0.
        const CameraCloudRecord centre = camera(2, kLookingLeft, -0.02f * c.centreDepth, 0, c.centreDepth);
        Holder<ICameraCloud> cloud = c.centreFirst ? makeCloud({centre, frustum}) : makeCloud({frustum, centre});
        PickRecord record = perspectivePick(100, 0, 0);
        ASSERT_EQ(asNode(cloud.get())->hitTest(&record), S_OK);
        EXPECT_EQ(record.hitItem, c.winner) << c.what;
    }
}

TEST(CameraCloudTest, TheViewsCameraScaleSizesTheFrusta)
{
    // A base 1 wide at depth 9 is missed 0.54 off its middle; at scale 4
    // the base is 4 wide at depth 6.
    Holder<ICameraCloud> cloud = makeCloud({camera(1, kLookingBack, 0, 0, 10)});
    Holder<IPickViewParameters> scaled;
    // The extra parentheses keep the comma in the template arguments from splitting the macro's
    // argument.
    ASSERT_EQ((createObject<IPickViewParameters, ScaledView>(scaled.put())), S_OK);
    // The downcast is valid because the object was created as a ScaledView just above.
    static_cast<ScaledView*>(scaled.get())->scale = 4;
    Holder<IPickViewParameters> unit;
    ASSERT_EQ((createObject<IPickViewParameters, ScaledView>(unit.put())), S_OK);
    ChangeRecorder plainView; // an object that is no view
    const struct {
        const char* what;
        IUnknown* view;
        bool hit;
    } cases[] = {
        {"no view", nullptr, false},
        {"a view without parameters", static_cast<IUnknown*>(&plainView), false},
        {"scale 1", unit.get(), false},
        {"scale 4", scaled.get(), true},
    };
    for (const auto& c : cases) {
        // Pixel 6 is 0.06 off the axis per unit of depth. That is 0.54 at depth 9, outside the
        // half width of 0.5, and 0.36 at depth 6, well inside the half width of 2.
        PickRecord record = perspectivePick(100, 6, 0);
        record.view = c.view;
        ASSERT_EQ(asNode(cloud.get())->hitTest(&record), S_OK);
        EXPECT_EQ(record.hitNode != nullptr, c.hit) << c.what;
        if (c.hit) {
            EXPECT_NEAR(record.bestDepth, 6.0f, 1e-5f);
            EXPECT_EQ(record.bestDistanceSquared, 0.0f);
        }
    }
}

TEST(CameraCloudTest, PicksFollowTheNodesWorldTransformAndDisplayFlags)
{
    Holder<ICameraCloud> cloud = makeCloud({camera(8, kLookingBack, 0, 0, 0)});
    // The translation sits in the last row. It moves the camera from the origin to z = 10, so the
    // base is again met at depth 9.
    const float shift[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 10, 1};
    ASSERT_EQ(asNode(cloud.get())->setLocalTransform(shift), S_OK);
    PickRecord record = perspectivePick(100, 1, 1);
    ASSERT_EQ(asNode(cloud.get())->hitTest(&record), S_OK);
    EXPECT_EQ(record.hitItem, 8);
    EXPECT_NEAR(record.bestDepth, 9.0f, 1e-5f);

    float lo[4], hi[4];
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_TRUE(asNode(cloud.get())->getBounds(identity, lo, hi));
    // The bounds follow the matrix passed in and not the node's own shift, which would give 10.
    // They also span the camera centres alone, since the base at z = -1 would lower the minimum.
    EXPECT_EQ(lo[2], 0.0f);
    EXPECT_EQ(hi[2], 0.0f);

    ASSERT_EQ(asNode(cloud.get())->setDisplayFlags(NodeDisplayFlags::NotPickable), S_OK);
    // A new record is needed here: the old one still names the node from the earlier hit.
    record = perspectivePick(100, 1, 1);
    ASSERT_EQ(asNode(cloud.get())->hitTest(&record), S_OK);
    EXPECT_EQ(record.hitNode, nullptr);

    Holder<ICameraCloud> empty;
    ASSERT_EQ(createCameraCloudNode(empty.put()), S_OK);
    // A node without cameras has no bounds and reports that by returning false.
    EXPECT_FALSE(asNode(empty.get())->getBounds(identity, lo, hi));
}

// In a parallel view w is 1 at every depth: a camera centre must rank by
// its view depth against a hit another node (a nearer point) already holds.
TEST(CameraCloudTest, ParallelViewsRankCentresByViewDepth)
{
    // At 10 pixels per unit, a centre 0.1 off the ray is 1 pixel away at any depth, so the two
    // cases differ in depth alone: 5 loses to the held 4 and 3 beats it.
    const struct {
        float centreDepth;
        bool wins;
    } cases[] = {{5, false}, {3, true}};
    for (const auto& c : cases) {
        Holder<ICameraCloud> cloud = makeCloud({camera(3, kLookingRight, 0.1f, 0, c.centreDepth)});
        PickRecord record = orthographicPick(10, 0, 0);
        // A point-set hit at depth 4 leaves the best distance alone.
        record.bestDepth = 4;
        ASSERT_EQ(asNode(cloud.get())->hitTest(&record), S_OK);
        EXPECT_EQ(record.hitNode != nullptr, c.wins) << c.centreDepth;
        // A centre that loses must leave the held depth at 4, or later nodes would be ranked
        // against a hit that was not taken.
        EXPECT_FLOAT_EQ(record.bestDepth, c.wins ? c.centreDepth : 4.0f) << c.centreDepth;
        if (c.wins) {
            EXPECT_NEAR(record.bestDistanceSquared, 1.0f, 1e-5f);
        }
    }
}

} // namespace
} // namespace vm
