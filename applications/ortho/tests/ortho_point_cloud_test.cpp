/*
 * Checks how an ortho projection's depths and colours become a cloud of coloured points, split
 * into parts that share their border samples. Tests that need particular depths or colours install
 * those functions first, because the projection is built from them and the cloud is created on top
 * of it. The layout is then asked back from the cloud, parts are read as points, and the points
 * are compared with positions worked out from the lattice. The layout arithmetic is also tested on
 * its own, without a projection.
 */
#include "applications/ortho/ortho_point_cloud.h"

#include "applications/coordsys/coordinate_system.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_vertex_colours.h"
#include "applications/ortho/ortho_sampling_grid.h"
#include "applications/ortho/tests/ortho_export_fixture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace vm {
namespace {

using testing::OrthoFixtureShape;

struct PartPoints {
    std::vector<Vector3> points; // local, offset added back
    std::vector<Float4> colours;
};

// The helpers that return a value use EXPECT, since googletest's ASSERT macros only compile in
// functions returning void. A failure therefore does not stop the test, and the caller has to
// check the result.
class OrthoPointCloudTest : public testing::OrthoExportTest {
protected:
    // Any depth and colour functions have to be set before the call, as the projection is built
    // here. The default frame {} leaves the points in the projection's own world coordinates.
    Holder<IReconstruction> cloud(const OrthoFixtureShape& shape, double distance, std::uint32_t maxPoints)
    {
        projection_ = build(shape);
        Holder<IReconstruction> c;
        EXPECT_EQ(S_OK, createOrthoPointCloud(c.put(), distance, projection_.get(), {}, maxPoints));
        return c;
    }

    // Copies one part out, so the result outlives the mesh and colour objects released at return.
    // When the part, its mesh or its colours cannot be had, both vectors come back empty.
    static PartPoints read(IReconstruction* c, std::uint32_t index)
    {
        PartPoints out;
        Holder<IModelObject> part;
        EXPECT_EQ(S_OK, c->getModel(index, part.put()));
        if (!part)
            return out;
        Holder<IPartMesh> mesh;
        Holder<IPartVertexColours> colours;
        EXPECT_EQ(S_OK, part->loadMesh(mesh.put()));
        EXPECT_EQ(S_OK, part->loadColours(colours.put()));
        if (!mesh || !colours)
            return out;
        Float4* p = nullptr;
        std::uint32_t n = 0;
        EXPECT_EQ(S_OK, mesh->getPositions(&p, &n));
        // Positions are single-precision offsets from a double-precision origin. Adding them in
        // double keeps large world coordinates precise enough to compare: a float near 5,000,000
        // can only move in steps of 0.5.
        const double* o = mesh->getOrigin();
        for (std::uint32_t i = 0; i < n; ++i)
            out.points.push_back({o[0] + p[i].x, o[1] + p[i].y, o[2] + p[i].z});
        Float4* c4 = nullptr;
        std::uint32_t m = 0;
        EXPECT_EQ(S_OK, colours->getColours(&c4, &m));
        out.colours.assign(c4, c4 + m);
        EXPECT_EQ(part->getVertexCount(), n);
        return out;
    }

    // The lattice the cloud was laid out on, as the sampling grid gives it.
    static OrthoPartLayout layoutOf(IReconstruction* c)
    {
        // The layout belongs to the cloud's current distance, so it has to be fetched again after
        // SetSamplingDistance.
        Holder<IOrthoPointCloudSampling> sampling;
        EXPECT_EQ(S_OK, Holder<IReconstruction>(c).queryTo(sampling));
        OrthoPartLayout l;
        EXPECT_EQ(S_OK, sampling->GetPartLayout(&l));
        return l;
    }

    Holder<IOrthoProjection> projection_;
};

// A side holds floor(sqrt(maxPoints)) samples, at least 2, and neighbours share a border, so parts
// advance by side - 1. A real count r means floor(r) + 1 samples. For 99.9 and a limit of 100
// points that is 100 samples, a side of 10 and ceil(99 / 9) = 11 parts.
TEST(OrthoPartLayout, PartsCoverEverySample)
{
    struct Case {
        double realX, realY;
        std::uint32_t maxPoints;
        std::uint32_t side, across, down;
    };
    const Case cases[] = {
        {79.9, 79.9, 100, 10, 9, 9}, // 80 samples a side: parts of 10 advance by 9
        {99.9, 49.9, 5000000, 2236, 1, 1}, {99.9, 49.9, 100, 10, 11, 6},
        {81.0, 9.0, 100, 10, 9, 1}, // 82 samples: 9 parts reach sample 81 exactly
        {0.5, 0.2, 100, 10, 1, 1}, // a single sample
        {10.0, 10.0, 1, 2, 10, 10}, // the side is at least 2
    };
    for (const Case& c : cases) {
        OrthoPartLayout l;
        ASSERT_EQ(S_OK, layoutOrthoParts(1.0, 0.5, 0.5, c.realX, c.realY, c.maxPoints, &l));
        EXPECT_EQ(c.side, l.partSide) << c.realX;
        EXPECT_EQ(c.across, l.partsAcross) << c.realX;
        EXPECT_EQ(c.down, l.partsDown) << c.realY;
        // The last part reaches the last sample, the one before does not.
        EXPECT_GE(std::uint64_t(l.partsAcross - 1) * (l.partSide - 1) + l.partSide, l.samplesAcross) << c.realX;
        // With a single part the unsigned partsAcross - 2 would wrap around to a huge number, so
        // this check needs two parts or more. For 82 samples and a side of 10, nine parts reach 8
        // * 9 + 10 = 82, eight only 73.
        if (l.partsAcross > 1) {
            EXPECT_LT(std::uint64_t(l.partsAcross - 2) * (l.partSide - 1) + l.partSide, l.samplesAcross);
        }
    }
    OrthoPartLayout l;
    EXPECT_EQ(E_INVALIDARG, layoutOrthoParts(0.0, 0.5, 0.5, 1, 1, 100, &l));
    EXPECT_EQ(E_INVALIDARG, layoutOrthoParts(1.0, 0.5, 0.5, -1, 1, 100, &l));
    EXPECT_EQ(E_INVALIDARG, layoutOrthoParts(1.0, 0.5, 0.5, std::nan(""), 1, 100, &l));
}

TEST_F(OrthoPointCloudTest, OnePartOfTheWholeLattice)
{
    OrthoFixtureShape shape;
    shape.width = 1000;
    shape.height = 500;
    shape.tileWidth = 512;
    shape.tileHeight = 256;
    shape.pixelSize = 0.1;
    Holder<IReconstruction> c = cloud(shape, 1.0, kDefaultMaxPointsPerPart);
    ASSERT_TRUE(c);
    const OrthoPartLayout l = layoutOf(c.get());
    // A distance of 1.0 over pixels of 0.1 is a spacing of 10 pixels. Across, 999 / 10 = 99.9
    // gives 100 samples spanning 990 pixels, and the 10 left over are split into 5 on either side.
    EXPECT_NEAR(10.0, l.spacing, 1e-9);
    EXPECT_NEAR(5.0, l.offsetX, 1e-9);
    EXPECT_NEAR(5.0, l.offsetY, 1e-9);
    ASSERT_EQ(1u, c->getModelCount());
    EXPECT_EQ(5000u, c->getModelVertexCount(0));
    EXPECT_EQ(5000u, read(c.get(), 0).points.size());
    Holder<IModelObject> none;
    EXPECT_EQ(E_INVALIDARG, c->getModel(1, none.put()));
    EXPECT_EQ(nullptr, c->getModelInfo(1));
    EXPECT_EQ(0u, c->getModelVertexCount(7));
    const ModelPartInfo* info = c->getModelInfo(0);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(1, info->hasMesh);
    EXPECT_EQ(0, info->hasTextureMap);
    EXPECT_EQ(1, info->hasColours);
}

TEST_F(OrthoPointCloudTest, DepthsAndColoursInterpolateBetweenPixelCentres)
{
    // A plane in pixel-centre coordinates and a colour field linear in them:
    // bilinear interpolation between centres gives both back exactly at
    // every sample, the last row and column included.
    const double a = 0.25, b = -0.125, c0 = 1.0;
    depthAt = [&](std::uint32_t x, std::uint32_t y) { return float(a * (x + 0.5) + b * (y + 0.5) + c0); };
    // Over the 21 by 13 frame red falls from 200 to 120, green rises to 106 and blue to 60, so no
    // channel leaves its byte and spills into the next.
    colour = [](std::uint32_t x, std::uint32_t y) {
        return 0xFF000000u | ((200u - 4 * x) << 16) | ((10u + 8 * y) << 8) | (3u * x);
    };
    OrthoFixtureShape shape;
    shape.width = 21;
    shape.height = 13;
    shape.tileWidth = 8;
    shape.tileHeight = 8;
    shape.pixelSize = 1;
    shape.depth = 40;
    // Spacing 0.7 pixels puts samples between centres and past the last one.
    for (double distance : {0.7, 1.0, 3.3}) {
        Holder<IReconstruction> cl = cloud(shape, distance, 50);
        ASSERT_TRUE(cl);
        const OrthoPartLayout l = layoutOf(cl.get());
        Holder<ISamplingGrid> grid;
        ASSERT_EQ(S_OK, createSamplingGridFromProjection(projection_.get(), grid.put()));
        Matrix4 m{};
        ASSERT_EQ(S_OK, grid->GetPixelToWorld(&m));
        for (std::uint32_t i = 0; i < cl->getModelCount(); ++i) {
            const PartPoints pts = read(cl.get(), i);
            ASSERT_EQ(pts.points.size(), pts.colours.size());
            // Parts are numbered row by row and start 6 samples apart, as 50 points allow a side
            // of 7. With 21 samples across there are 4 parts a row, so part 5 starts at sample (6,
            // 6).
            const std::uint32_t step = l.partSide - 1;
            const std::uint32_t cx = i % l.partsAcross, cy = i / l.partsAcross;
            // Follows the order of the points in a part, row by row, with the last parts cut off
            // at the lattice's edge. It stays in step only because this raster has depth
            // everywhere: a dropped sample would shift all later points.
            std::size_t n = 0;
            for (std::uint32_t my = cy * step; my < std::min(cy * step + l.partSide, l.samplesDown); ++my)
                for (std::uint32_t mx = cx * step; mx < std::min(cx * step + l.partSide, l.samplesAcross); ++mx) {
                    const double x = l.offsetX + mx * l.spacing, y = l.offsetY + my * l.spacing;
                    ASSERT_LT(n, pts.points.size());
                    const Vector3 want = samplingPixelToWorld(m, x, y, a * x + b * y + c0);
                    EXPECT_NEAR(want.x, pts.points[n].x, 1e-4) << distance << " " << x << " " << y;
                    EXPECT_NEAR(want.y, pts.points[n].y, 1e-4) << distance << " " << x << " " << y;
                    EXPECT_NEAR(want.z, pts.points[n].z, 1e-4) << distance << " " << x << " " << y;
                    // Blue, green, red in that order (the store's vertex
                    // colours, as the model export reads them); the field
                    // clamped at the frame's last centres.
                    const double cxp = std::min(std::max(x - 0.5, 0.0), 20.0);
                    const double cyp = std::min(std::max(y - 0.5, 0.0), 12.0);
                    // The colour function takes pixel indices, so half a pixel was taken off the
                    // position first. At x = 1.4 the index is 0.9, which gives blue 2.7 and red
                    // 196.4.
                    EXPECT_NEAR(3 * cxp, pts.colours[n].x, 1.0) << x;
                    EXPECT_NEAR(10 + 8 * cyp, pts.colours[n].y, 1.0) << y;
                    EXPECT_NEAR(200 - 4 * cxp, pts.colours[n].z, 1.0) << x;
                    EXPECT_EQ(255.0f, pts.colours[n].w);
                    ++n;
                }
            EXPECT_EQ(n, pts.points.size());
        }
    }
}

TEST_F(OrthoPointCloudTest, SharedBorderSamplesAppearInEveryPart)
{
    depthAt = [](std::uint32_t, std::uint32_t) { return 0.0f; };
    struct Case {
        std::uint32_t width, height;
        double pixel, distance;
        std::uint32_t maxPoints;
    };
    // The second lattice (spacing 3.5) puts samples exactly half a pixel
    // past pixel centres, where a position computed two ways can fall into
    // different rows.
    const Case cases[] = {{100, 60, 1.0, 1.0, 100}, {250, 200, 0.1, 0.35, 100}, {250, 200, 0.1, 0.35, 30}};
    for (const Case& k : cases) {
        OrthoFixtureShape shape;
        shape.width = k.width;
        shape.height = k.height;
        shape.tileWidth = 96;
        shape.tileHeight = 64;
        shape.pixelSize = k.pixel;
        Holder<IReconstruction> c = cloud(shape, k.distance, k.maxPoints);
        ASSERT_TRUE(c);
        const OrthoPartLayout l = layoutOf(c.get());
        // Counts points by position in thousandths of a pixel. The rounding lets copies of one
        // sample from different parts, which may differ in their last bits, fall under the same
        // key.
        std::map<std::pair<long, long>, int> seen;
        // Rows of parts from the last to the first, so that the row cache reloads.
        for (std::uint32_t i = c->getModelCount(); i-- > 0;)
            for (const Vector3& p : read(c.get(), i).points)
                ++seen[{std::lround(p.x / k.pixel * 1000), std::lround(p.y / k.pixel * 1000)}];
        EXPECT_EQ(std::size_t(l.samplesAcross) * l.samplesDown, seen.size()) << k.width;
        const std::uint32_t step = l.partSide - 1;
        // How many parts along one axis hold sample m. With a side of 10 and 100 samples, samples
        // 9, 18 and so on up to 90 end one part and start the next, while 99, also a multiple of
        // 9, is the last sample and has one part only.
        auto sharing = [&](std::uint32_t m, std::uint32_t count) {
            return (m % step == 0 && m > 0 && m + 1 < count) ? 2 : 1;
        };
        // Every lattice sample, as often as the parts that share it.
        int twice = 0, four = 0;
        for (std::uint32_t my = 0; my < l.samplesDown; ++my)
            for (std::uint32_t mx = 0; mx < l.samplesAcross; ++mx) {
                const double x = l.offsetX + mx * l.spacing, y = l.offsetY + my * l.spacing;
                // The world's origin is the middle of the frame and its y points up, while rows
                // count downwards, hence the reversed sign.
                const auto key = std::make_pair(std::lround((x - k.width / 2.0) * 1000),
                                                std::lround((k.height / 2.0 - y) * 1000));
                const int want = sharing(mx, l.samplesAcross) * sharing(my, l.samplesDown);
                ASSERT_EQ(want, seen[key]) << k.width << ": " << mx << " " << my;
                twice += want == 2;
                four += want == 4;
            }
        EXPECT_GT(twice, 0);
        EXPECT_GT(four, 0);
    }
}

TEST_F(OrthoPointCloudTest, SamplesNextToNoDataAreDropped)
{
    // -FLT_MAX stands for a pixel without data. Unit spacing gives the neighbouring pixels an
    // interpolation weight of zero, yet a sample is dropped if any of its four pixels is the hole:
    // here (3, 2), (4, 2), (3, 3) and (4, 3).
    depthAt = [](std::uint32_t x, std::uint32_t y) { return x == 4 && y == 3 ? -FLT_MAX : 0.5f; };
    OrthoFixtureShape shape;
    shape.width = 10;
    shape.height = 8;
    shape.pixelSize = 1;
    shape.tileWidth = shape.tileHeight = 8;
    Holder<IReconstruction> c = cloud(shape, 1.0, 1000);
    ASSERT_TRUE(c);
    ASSERT_EQ(1u, c->getModelCount());
    const PartPoints pts = read(c.get(), 0);
    // Unit spacing puts samples on pixel centres: the hole's own sample and
    // the three whose right or lower neighbours it is are gone.
    EXPECT_EQ(10u * 8u - 4u, pts.points.size());
    EXPECT_EQ(pts.points.size(), pts.colours.size());
}

TEST_F(OrthoPointCloudTest, PartsFromSeveralThreadsAndANewDistance)
{
    depthAt = [](std::uint32_t x, std::uint32_t y) { return float(0.01 * x - 0.02 * y); };
    OrthoFixtureShape shape;
    shape.width = 120;
    shape.height = 90;
    shape.tileWidth = shape.tileHeight = 64;
    shape.pixelSize = 1;
    Holder<IReconstruction> c = cloud(shape, 1.0, 64);
    ASSERT_TRUE(c);
    const std::uint32_t count = c->getModelCount();
    ASSERT_GT(count, 20u);
    std::vector<std::size_t> sequential(count);
    std::vector<double> firstZ(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const PartPoints p = read(c.get(), i);
        sequential[i] = p.points.size();
        firstZ[i] = p.points.empty() ? 0 : p.points.front().z;
    }
    std::vector<std::thread> threads;
    // One slot per thread, so the threads write without a lock; the slots are read only after the
    // joins.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (std::uint32_t k = 0; k < count; ++k) {
                // There are 17 * 13 = 221 parts, and 7 has no factor in common with 221, so each
                // thread visits every part once. The jumps and the different starting points keep
                // the threads asking for different rows of parts.
                const std::uint32_t i = (k * 7 + std::uint32_t(t) * 5) % count;
                const PartPoints p = read(c.get(), i);
                if (p.points.size() != sequential[i] || (!p.points.empty() && p.points.front().z != firstZ[i]))
                    ++mismatches[t];
            }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), mismatches);

    Holder<IOrthoPointCloudSampling> sampling;
    ASSERT_EQ(S_OK, c.queryTo(sampling));
    // Ten pixels between samples leave 12 by 9 samples. The limit of 64 points still holds, so
    // parts advance by 7 and there are ceil(11 / 7) * ceil(8 / 7) = 4 of them.
    ASSERT_EQ(S_OK, sampling->SetSamplingDistance(10.0));
    const OrthoPartLayout l = layoutOf(c.get());
    EXPECT_EQ(std::uint32_t(std::ceil(double(l.samplesAcross - 1) / 7)) *
                  std::uint32_t(std::ceil(double(l.samplesDown - 1) / 7)),
              c->getModelCount());
    std::size_t total = 0;
    for (std::uint32_t i = 0; i < c->getModelCount(); ++i)
        total += read(c.get(), i).points.size();
    // Shared borders count once per part, so the sum exceeds the lattice: columns 8 + 5 and rows 8
    // + 2 give 130 points for 108 samples.
    EXPECT_GE(total, std::size_t(l.samplesAcross) * l.samplesDown);
    Holder<IOrthoProjection> source;
    ASSERT_EQ(S_OK, sampling->GetSourceProjection(source.put()));
    EXPECT_EQ(projection_.get(), source.get());
}

TEST_F(OrthoPointCloudTest, GeoreferencedPointsPassTheCoordinateSystemIntoTheWorkFrame)
{
    depthAt = [](std::uint32_t x, std::uint32_t y) { return float(0.05 * x - 0.1 * y); };
    // The same raster twice at the same place in UTM zone 33: once as plain
    // world coordinates, once georeferenced.
    OrthoFixtureShape shape;
    shape.width = 48;
    shape.height = 36;
    shape.tileWidth = shape.tileHeight = 32;
    shape.pixelSize = 2.0;
    shape.centred = true;
    shape.id.Data1 = 1;
    Holder<IOrthoProjection> plain = build(shape);
    shape.georeferenced = true;
    shape.id.Data1 = 2;
    Holder<IOrthoProjection> geo = build(shape);
    ASSERT_TRUE(plain && geo);

    // The work frame: east, north, up at the projection's centre.
    Holder<ICoordinateSystem> utm;
    ASSERT_EQ(S_OK, CreateCoordinateSystem(testing::kUtm33Definition, utm.put()));
    OrthoPointCloudFrame frame;
    // Starts as the projection's centre in UTM. transformPointWithFrame overwrites it with the
    // transformed point and fills the rotation, so the copy into frame.origin has to come after
    // that call.
    double o[3] = {shape.centre[0], shape.centre[1], shape.centre[2]};
    ASSERT_EQ(S_OK, utm->transformPointWithFrame(o, frame.rotation.m));
    std::memcpy(frame.origin, o, sizeof o);

    for (const std::uint32_t maxPoints : {kDefaultMaxPointsPerPart, 100u}) {
        Holder<IReconstruction> a, b;
        ASSERT_EQ(S_OK, createOrthoPointCloud(a.put(), 1.5, plain.get(), {}, maxPoints));
        ASSERT_EQ(S_OK, createOrthoPointCloud(b.put(), 1.5, geo.get(), frame, maxPoints));
        ASSERT_EQ(a->getModelCount(), b->getModelCount());
        // The 63 by 47 samples fit one part under the default limit, while 100 points a part give
        // a side of 10 and 7 * 6 = 42 parts.
        EXPECT_EQ(maxPoints == 100u, b->getModelCount() > 1);
        for (std::uint32_t i = 0; i < b->getModelCount(); ++i) {
            const PartPoints world = read(a.get(), i), local = read(b.get(), i);
            ASSERT_EQ(world.points.size(), local.points.size());
            ASSERT_GT(local.points.size(), 0u);
            EXPECT_EQ(world.colours.size(), local.colours.size());
            const ModelPartInfo* info = b->getModelInfo(i);
            ASSERT_NE(nullptr, info);
            for (std::size_t n = 0; n < local.points.size(); ++n) {
                double g[3] = {world.points[n].x, world.points[n].y, world.points[n].z};
                ASSERT_EQ(S_OK, utm->transformPoints(1, g));
                const double d[3] = {g[0] - o[0], g[1] - o[1], g[2] - o[2]};
                const double got[3] = {local.points[n].x, local.points[n].y, local.points[n].z};
                const float lo[3] = {info->boundsMin.x, info->boundsMin.y, info->boundsMin.z};
                const float hi[3] = {info->boundsMax.x, info->boundsMax.y, info->boundsMax.z};
                for (int r = 0; r < 3; ++r) {
                    const double want = frame.rotation(r, 0) * d[0] + frame.rotation(r, 1) * d[1] +
                                        frame.rotation(r, 2) * d[2];
                    ASSERT_NEAR(want, got[r], 2e-3) << i << " " << n << " " << r;
                    // Small local numbers, not the system's.
                    EXPECT_LT(std::abs(got[r]), 100.0);
                    EXPECT_GE(got[r] - info->origin[r], lo[r] - 1e-3);
                    EXPECT_LE(got[r] - info->origin[r], hi[r] + 1e-3);
                }
                EXPECT_EQ(world.colours[n].x, local.colours[n].x);
                EXPECT_EQ(world.colours[n].z, local.colours[n].z);
            }
        }
    }

    // A georeferenced projection whose system cannot be made has no cloud.
    shape.definition = u"+proj=nonsense";
    shape.id.Data1 = 3;
    Holder<IOrthoProjection> unusable = build(shape);
    // The raster itself can still be built; the bad definition only matters when the cloud is
    // created, which fails and leaves the holder empty.
    ASSERT_TRUE(unusable);
    Holder<IReconstruction> none;
    EXPECT_EQ(E_INVALIDARG, createOrthoPointCloud(none.put(), 1.5, unusable.get(), frame, 100));
    EXPECT_FALSE(none);
}

} // namespace
} // namespace vm
