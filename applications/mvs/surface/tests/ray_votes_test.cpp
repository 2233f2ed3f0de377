// The camera ray votes and the surface stages over a real tetrahedralisation:
// a sphere seen by fourteen cameras becomes a closed sphere; the sorts, the
// image triangles, single rays, the point location and the camera source.
#include "applications/mvs/surface/part_surface_stages.h"
#include "applications/mvs/surface/ray_votes.h"
#include "applications/mvs/surface/sparse_camera_source.h"
#include "applications/mvs/surface/testing/preview_chain.h"
#include "applications/mvs/surface/testing/sphere_scene.h"

#include "applications/alignment/engine/testing/recording_progress.h"
#include "applications/core/math/round_down_scope.h"
#include "applications/core/tasks/parallel.h"
#include "applications/mvs/records/calculation_records.h"
#include "applications/mvs/tetra/tetra_predicates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace vm {
namespace {

using testing::FixedCamera;
using testing::SphereScene;

// One test scene. The makers fill the cameras first, because the sample set or its points and the
// camera table are both built from them.
struct Scene {
    std::vector<FixedCamera> cameras;
    Holder<ISampleSet> samples;
    Holder<IDepthSampleSource> source;
};

HRESULT makeScene(const SphereScene& s, Scene& out)
{
    out.cameras = testing::sphereCameras(s);
    VM_RETURN_IF_FAILED(testing::sphereSampleSet(s, out.cameras, out.samples.put()));
    Holder<ICameraImageSource> table;
    VM_RETURN_IF_FAILED(
        testing::createFixedCameraTable(table.put(), out.cameras.data(), std::uint32_t(out.cameras.size())));
    // The source gets the sample set's own box, so each camera's depth limit is the diagonal of
    // that box.
    Vector4f box[2];
    Vector4f grid[2];
    VM_RETURN_IF_FAILED(out.samples->getGrid(grid, box));
    return createSparseCameraSource(out.source.put(), box, table.get(), nullptr);
}

// Topology and size of a mesh as examine measures them. A closed sphere in one piece has closed
// and oneFanEach true, euler 2 and components 1. The flags start true and are only ever cleared.
struct SurfaceFacts {
    bool closed = true; // every directed edge once, its reverse once
    bool oneFanEach = true; // every vertex's triangles form one fan
    int euler = 0;
    std::size_t components = 0;
    double volume = 0;
};

// Walks the triangles once to collect directed edges, the triangles at each vertex and the signed
// volume, then derives the fans, components and Euler number from those. Triangle corners must be
// valid indices into mesh.positions. An empty mesh leaves both flags true and every number zero.
SurfaceFacts examine(const PartSurfaceMesh& mesh)
{
    SurfaceFacts f;
    std::set<std::pair<std::uint32_t, std::uint32_t>> edges;
    std::vector<std::vector<std::uint32_t>> around(mesh.positions.size());
    for (std::uint64_t i = 0; i < mesh.triangles.size(); ++i) {
        const MeshTriangle& t = mesh.triangles[i];
        for (int e = 0; e < 3; ++e) {
            // The insertion fails when two triangles run the same edge in the same direction,
            // which means opposite windings side by side or more than two triangles on one edge.
            if (!edges.insert({t.v[e], t.v[(e + 1) % 3]}).second)
                f.closed = false;
            around[t.v[e]].push_back(std::uint32_t(i));
        }
        const Vector4f& a = mesh.positions[t.v[0]];
        const Vector4f& p = mesh.positions[t.v[1]];
        const Vector4f& q = mesh.positions[t.v[2]];
        // Signed volume of the tetrahedron from the origin to the triangle, a · (p × q) / 6. Over
        // a closed mesh the sum is the enclosed volume, positive when the triangles face outward
        // and negative when they face inward.
        f.volume += (double(a.x) * (double(p.y) * q.z - double(p.z) * q.y) -
                     double(a.y) * (double(p.x) * q.z - double(p.z) * q.x) +
                     double(a.z) * (double(p.x) * q.y - double(p.y) * q.x)) /
                    6.0;
    }
    // A directed edge without its reverse lies on a border, with a triangle on one side only.
    for (const auto& [x, y] : edges)
        if (!edges.count({y, x}))
            f.closed = false;
    // Fans: around each vertex, the triangles linked through shared edges.
    std::size_t used = 0;
    for (std::uint32_t v = 0; v < around.size(); ++v) {
        if (around[v].empty())
            continue;
        ++used;
        // A triangle (v, a, b) is stored as a -> b, so following the map turns around v from one
        // triangle to the next. One full fan of six triangles is a single cycle of six steps.
        std::map<std::uint32_t, std::uint32_t> next; // outgoing neighbour -> incoming neighbour
        for (const std::uint32_t ti : around[v]) {
            const MeshTriangle& t = mesh.triangles[ti];
            int k = 0;
            // Ends by itself, since around[v] lists only triangles that have v as a corner.
            while (t.v[k] != v)
                ++k;
            // Two triangles with the same outgoing neighbour would overwrite each other here, but
            // they also repeat the directed edge from v, so closed is already false by then.
            next[t.v[(k + 1) % 3]] = t.v[(k + 2) % 3];
        }
        std::uint32_t start = next.begin()->first, at = start;
        std::size_t steps = 0;
        // The walk stops when it is back at the start, when it reaches a neighbour with no
        // outgoing entry, or when it exceeds the map's size. The last bound matters for a -> b, b
        // -> c, c -> b, which circles without meeting a again.
        do {
            const auto it = next.find(at);
            if (it == next.end())
                break;
            at = it->second;
            ++steps;
        } while (at != start && steps <= next.size());
        // Both conditions are needed. Two fans of three triangles touching at v return to the
        // start after 3 of 6 steps. An open fan a -> b -> c takes as many steps as there are
        // entries, 2, but ends at c and not at a.
        if (steps != next.size() || at != start)
            f.oneFanEach = false;
    }
    // Components by union over triangle corners.
    std::vector<std::uint32_t> parent(mesh.positions.size());
    for (std::uint32_t i = 0; i < parent.size(); ++i)
        parent[i] = i;
    // Finds the representative of a vertex's set and shortens the path on the way by pointing each
    // visited vertex at its grandparent, which keeps later lookups short.
    const auto root = [&](std::uint32_t x) {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    };
    for (const MeshTriangle& t : mesh.triangles)
        for (int e = 1; e < 3; ++e)
            parent[root(t.v[e])] = root(t.v[0]);
    // Positions that no triangle uses are their own root in parent, so they are skipped here and
    // do not count as components.
    std::set<std::uint32_t> roots;
    for (std::uint32_t v = 0; v < around.size(); ++v)
        if (!around[v].empty())
            roots.insert(root(v));
    f.components = roots.size();
    // Vertices minus edges plus faces. The set holds both directions of an edge, hence the half,
    // which is exact only for a closed mesh. A single tetrahedron gives 4 - 12 / 2 + 4 = 2.
    f.euler = int(used) - int(edges.size() / 2) + int(mesh.triangles.size());
    return f;
}

// Runs the whole chain from samples to surface and judges the mesh by its topology, its volume and
// the distance of its vertices from the unit sphere, then checks the order of the progress
// reports.
TEST(RayVotes, SphereSeenByFourteenCamerasBecomesAClosedSphere)
{
    SphereScene s;
    s.samples = 1500;
    Scene scene;
    ASSERT_EQ(makeScene(s, scene), S_OK);
    MvsGeometryParams params = defaultMvsParameters().geometry;
    testing::RecordingProgress progress;
    // Declared before the chain so that the mode covers both the tetrahedralisation and the
    // surface stages.
    RoundDownScope roundDown;
    testing::PreviewChain chain;
    ASSERT_EQ(testing::runPreviewChain(chain, scene.samples.get(), scene.source.get(), params, &progress), S_OK);

    EXPECT_GT(chain.surface.flow, 0);
    EXPECT_GT(chain.tetra.imageTriangleCentroids.size(), 100u);
    const PartSurfaceMesh& mesh = chain.surface.mesh;
    ASSERT_GT(mesh.triangles.size(), 100u);
    const SurfaceFacts f = examine(mesh);
    EXPECT_TRUE(f.closed);
    EXPECT_TRUE(f.oneFanEach);
    EXPECT_EQ(f.components, 1u);
    EXPECT_EQ(f.euler, 2);
    // Volume of the unit ball, about 4.19, so the mesh must enclose between about 3.77 and 4.61. A
    // surface wound inward would have a negative volume and fail the lower bound.
    const double ball = 4.0 / 3.0 * 3.14159265358979;
    EXPECT_GT(f.volume, 0.9 * ball);
    EXPECT_LT(f.volume, 1.1 * ball);
    // Counts by distance from the origin: near means within 0.05 of the unit sphere, far means
    // more than 0.5 off it. One vertex in a hundred may miss the near band, but none may be far.
    std::uint64_t near = 0, far = 0, withCameras = 0;
    for (std::uint64_t v = 0; v < mesh.positions.size(); ++v) {
        const Vector4f& p = mesh.positions[v];
        const double r = std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z);
        near += std::abs(r - 1.0) <= 0.05;
        far += std::abs(r - 1.0) > 0.5;
        withCameras += mesh.vertices[v].cameraCount > 0;
    }
    EXPECT_GE(double(near), 0.99 * double(mesh.positions.size()));
    EXPECT_EQ(far, 0u);
    EXPECT_GE(double(withCameras), 0.95 * double(mesh.positions.size()));
    EXPECT_LE(chain.surface.split.passes, kNonManifoldPassLimit);

    // The five stages in order, each closed with success.
    const std::vector<std::string> expected = {"begin 0x00001044 0.2",  "end 0x00000000",       "begin 0x00001045 0.1",
                                               "end 0x00000000",        "begin 0x00001047 0.2", "end 0x00000000",
                                               "begin 0x00001049 0.05", "end 0x00000000",       "begin 0x0000104a 0.05",
                                               "end 0x00000000"};
    EXPECT_EQ(progress.lines, expected);
}

// A dense cap of the sphere facing camera 0, seen by that camera only, with
// samples about 1.7 pixels apart (dense enough for image triangles).
HRESULT makeCapScene(const SphereScene& s, Scene& out)
{
    // Only camera 0 gets observations below, yet the full camera set goes into the table, so the
    // other cameras take part without any sample of their own.
    out.cameras = testing::sphereCameras(s);
    SampleSetData data;
    std::vector<Vector4f> points;
    // A fixed seed makes the cap the same on every run.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> jitter(-0.004, 0.004);
    for (int i = -12; i <= 12; ++i)
        for (int j = -12; j <= 12; ++j) {
            // A 25 by 25 grid on the plane x = 1 with step 0.02, pushed onto the sphere by the
            // division by n. The jitter of at most 0.004 breaks the regular pattern without
            // letting neighbours swap places, since two of them can close in by 0.008 at most.
            double d[3] = {1.0, 0.02 * i + jitter(rng), 0.02 * j + jitter(rng)};
            const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            points.push_back(Vector4f{float(s.centre[0] + d[0] / n), float(s.centre[1] + d[1] / n),
                                      float(s.centre[2] + d[2] / n), 0.05f});
        }
    const std::uint32_t count = std::uint32_t(points.size());
    VM_RETURN_IF_FAILED(data.points.reallocate(count));
    VM_RETURN_IF_FAILED(data.radii.reallocate(count));
    VM_RETURN_IF_FAILED(data.pairs.reallocate(count));
    VM_RETURN_IF_FAILED(data.lists.reallocate(1));
    // Starting from the first point needs at least one point; the grid always gives 625. Only x, y
    // and z are widened in the loop, so w keeps the radius of the first point.
    Vector4f lo = points[0], hi = points[0];
    for (std::uint32_t i = 0; i < count; ++i) {
        data.points[i] = points[i];
        data.radii[i] = 0.05f;
        // Pair i refers to point i with weight 1, so the list order is the point order.
        data.pairs[i] = ObservationPair{i, 1.0f};
        for (int a = 0; a < 3; ++a) {
            (&lo.x)[a] = std::min((&lo.x)[a], (&points[i].x)[a]);
            (&hi.x)[a] = std::max((&hi.x)[a], (&points[i].x)[a]);
        }
    }
    // The single list covers all count pairs.
    data.lists[0] = ImageList{0, 0, 0, count};
    data.min = lo;
    data.max = hi;
    data.cellSize = Vector4f{s.cellSize, s.cellSize, s.cellSize, 0.0f};
    data.partIndex = 0;
    // The data is handed over here, so nothing below may read it again.
    VM_RETURN_IF_FAILED(createSampleSetFromData(out.samples.put(), std::move(data)));
    Holder<ICameraImageSource> table;
    VM_RETURN_IF_FAILED(
        testing::createFixedCameraTable(table.put(), out.cameras.data(), std::uint32_t(out.cameras.size())));
    // The record's depth limit is the box diagonal: a box that reaches the
    // camera.
    const Vector4f box[2] = {{lo.x - 4, lo.y - 4, lo.z - 4, 0}, {hi.x + 4, hi.y + 4, hi.z + 4, 0}};
    return createSparseCameraSource(out.source.put(), box, table.get(), nullptr);
}

// The votes run on every worker in the caller's round-down mode and leave
// each worker's own mode as it was; the image triangles of a scene at
// negative coordinates match tetrahedron faces bit for bit.
TEST(RayVotes, WorkersKeepTheirRoundingModeAndCentroidsMatchFacesAtNegativeCoordinates)
{
    // The centre is moved so that all coordinates are negative. There rounding down and rounding
    // toward zero give different results, so a centroid computed in another mode can miss its face
    // by the last bit.
    SphereScene s;
    s.centre[0] = -7.3;
    s.centre[1] = -11.1;
    s.centre[2] = -5.6;
    Scene scene;
    ASSERT_EQ(makeCapScene(s, scene), S_OK);
    MvsGeometryParams params = defaultMvsParameters().geometry;
    // Puts every worker in a known mode first. Without this, the check at the end could not tell a
    // mode that the votes left behind from one that was there before.
    ASSERT_EQ(parallelRegion(
                  ParallelTeam::whole(), [] { return S_OK; },
                  [](int) {
                      std::fesetround(FE_TONEAREST);
                      return S_OK;
                  }),
              S_OK);
    std::uint64_t matched = 0, centroids = 0;
    {
        // The scope ends with this block, so the workers are checked after the caller has left
        // round-down mode.
        RoundDownScope roundDown;
        testing::PreviewChain chain;
        Vector4f O{}, C{};
        ASSERT_EQ(testing::tetrahedralizeSampleSet(chain, scene.samples.get(), &O, &C), S_OK);
        preparePartSurfaceState(chain.surface, chain.part, chain.tetra, scene.samples.get(), scene.source.get(), params,
                                O, C, nullptr, true);
        ASSERT_EQ(runRayVoteStage(chain.surface), S_OK);
        // The stage must leave the caller's mode alone as well as those of the workers.
        EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
        const PartTetrahedralization& t = chain.tetra;
        centroids = t.imageTriangleCentroids.size();
        // Visits the four faces of every tetrahedron, so a face between two tetrahedra is looked
        // up twice and a hull face once.
        for (std::uint64_t i = 0; i < t.count; ++i)
            for (int k = 0; k < 4; ++k) {
                const SampleRecord* c[3];
                for (int j = 0; j < 3; ++j)
                    c[j] = t.vertices[4 * i + kTetraFaces[k][j]];
                const float p0[3] = {c[0]->x, c[0]->y, c[0]->z}, p1[3] = {c[1]->x, c[1]->y, c[1]->z},
                            p2[3] = {c[2]->x, c[2]->y, c[2]->z};
                // The lookup is by exact position. The centroid is computed while round-down is
                // still in force, because the stored ones were made in that mode.
                matched += containsPosition(t.imageTriangleCentroids, faceCentroid(p0, p1, p2));
            }
    }
    // Most of the ~1100 image triangles of the cap are faces (seen from both
    // sides, so up to twice).
    EXPECT_GT(centroids, 800u);
    // A centroid can match at most twice, so this asks for more than half of them to be faces.
    // With 1000 centroids, 600 that are inner faces would give 1200 matches.
    EXPECT_GT(matched, centroids);
    // One slot per possible thread. A slot still at -1 belongs to a thread that did not run in the
    // region.
    std::vector<int> modes(std::size_t(parallelMaxThreads()), -1);
    ASSERT_EQ(parallelRegion(
                  ParallelTeam::whole(), [] { return S_OK; },
                  [&](int thread) {
                      // Each thread writes only its own slot, so no lock is needed.
                      modes[std::size_t(thread)] = std::fegetround();
                      return S_OK;
                  }),
              S_OK);
    for (const int m : modes)
        EXPECT_TRUE(m == FE_TONEAREST || m == -1);
}

// The lists of the sample set as the part's per-camera lists of its sample
// records (the chunk samples, in point order).
HRESULT addObservationLists(testing::PreviewChain& chain, Scene& scene)
{
    // Call this after the tetrahedralisation, which places the samples and thereby fixes
    // chunkStart, and before the votes that read the lists. It expects one list per camera, in
    // camera order.
    const ImageList* lists = nullptr;
    const ObservationPair* pairs = nullptr;
    std::uint64_t listCount = 0, pairCount = 0;
    VM_RETURN_IF_FAILED(scene.samples->getLists(&lists, &listCount));
    VM_RETURN_IF_FAILED(scene.samples->getPairs(&pairs, &pairCount));
    VM_RETURN_IF_FAILED(chain.part.cameraRanges.setSize(scene.cameras.size()));
    for (std::uint64_t c = 0; c < scene.cameras.size(); ++c) {
        // The range starts at the current end of the shared pair array, so it must be recorded
        // before this camera's pairs are pushed. A camera with an empty list gets a range of
        // length zero.
        chain.part.cameraRanges[c] = CameraSampleRange{chain.part.cameraSamples.size(), lists[c].pairCount};
        for (std::uint32_t k = 0; k < lists[c].pairCount; ++k) {
            // Point indices count within the sample set, while the part also holds samples ahead
            // of the chunk. With chunkStart 8, point 17 would become sample 25.
            const ObservationPair& p = pairs[lists[c].firstPair + k];
            VM_RETURN_IF_FAILED(chain.part.cameraSamples.push(
                CameraSamplePair{std::uint32_t(chain.part.chunkStart + p.pointIndex), p.weight}));
        }
    }
    return S_OK;
}

// With observation lists, a camera that sees samples but not the working
// box is hidden and still votes with its list; without lists it is left out.
TEST(RayVotes, HiddenCamerasVoteThroughTheirObservationLists)
{
    SphereScene s;
    s.samples = 300;
    Scene scene;
    ASSERT_EQ(makeScene(s, scene), S_OK);
    MvsGeometryParams params = defaultMvsParameters().geometry;
    RoundDownScope roundDown;
    std::int64_t source[2] = {0, 0};
    std::uint64_t hiddenCount[2] = {0, 0};
    // Run 0 has no observation lists and run 1 has them. The chain is rebuilt each time so that
    // the votes of the first run cannot leak into the second.
    for (int run = 0; run < 2; ++run) {
        testing::PreviewChain chain;
        Vector4f O{}, C{};
        ASSERT_EQ(testing::tetrahedralizeSampleSet(chain, scene.samples.get(), &O, &C), S_OK);
        if (run == 1) {
            ASSERT_EQ(addObservationLists(chain, scene), S_OK);
        }
        // A working box on the far side of the sphere from camera 0.
        chain.tetra.wMin = Vector4f{-1.2f, -0.3f, -0.3f, 0.0f};
        // The box spans x from -1.2 to -0.8 around the point of the sphere at x = -1. It has to be
        // in place before the context is built from the tetrahedralisation.
        chain.tetra.wMax = Vector4f{-0.8f, 0.3f, 0.3f, 0.0f};
        RayVoteContext ctx;
        ASSERT_EQ(buildRayVoteContext(ctx, kGraphCutConstants, params, scene.source.get(), scene.samples.get(),
                                      chain.tetra, chain.part, O, C, nullptr),
                  S_OK);
        // These lists serve the counts only. The cast below is not given them.
        GrowableArray<std::uint32_t> visible, hidden;
        ASSERT_EQ(classifyCamerasByFrustum(ctx, visible, hidden), S_OK);
        hiddenCount[run] = hidden.size();
        // With lists, every camera must be in exactly one of the two groups. Without lists this
        // reduces to no hidden camera, and the number of visible ones is left open.
        EXPECT_EQ(visible.size() + hidden.size(), run == 1 ? scene.cameras.size() : visible.size());
        ASSERT_EQ(castCameraRayVotes(ctx, kGraphCutConstants, params, scene.source.get()), S_OK);
        for (std::uint64_t i = 0; i < chain.tetra.count; ++i)
            source[run] += chain.tetra.records[i].votes.sourceWeight;
    }
    EXPECT_EQ(hiddenCount[0], 0u);
    EXPECT_GT(hiddenCount[1], 0u);
    // The outside votes are summed over all tetrahedra, so the surplus of run 1 comes from the
    // lists, the only thing that differs between the runs.
    EXPECT_GT(source[1], source[0]);
}

// Fixed-point votes do not depend on thread timing, and with per-camera
// observation lists (every ray meeting the working box) a part gets the
// same votes as from the samples alone. A cancelled report ends the stage.
TEST(RayVotes, VotesAreRepeatableWithAndWithoutObservationLists)
{
    SphereScene s;
    s.samples = 300;
    Scene scene;
    ASSERT_EQ(makeScene(s, scene), S_OK);
    MvsGeometryParams params = defaultMvsParameters().geometry;
    RoundDownScope roundDown;
    // Tetrahedron numbers follow the threads of the block passes: records
    // are compared by their corners, facet weights by their face's corners.
    using Key = std::vector<float>;
    // Votes by the sorted corner coordinates of a tetrahedron, twelve floats, which do not depend
    // on its number or on the order of its corners.
    std::map<Key, std::vector<std::int64_t>> votes[2];
    for (int run = 0; run < 2; ++run) {
        testing::PreviewChain chain;
        Vector4f O{}, C{};
        ASSERT_EQ(testing::tetrahedralizeSampleSet(chain, scene.samples.get(), &O, &C), S_OK);
        // Only the second run gets lists. Everything else is built the same way, so any difference
        // in the votes comes from the lists or from thread timing.
        if (run == 1) {
            ASSERT_EQ(addObservationLists(chain, scene), S_OK);
        }
        preparePartSurfaceState(chain.surface, chain.part, chain.tetra, scene.samples.get(), scene.source.get(), params,
                                O, C, nullptr, true);
        ASSERT_EQ(runRayVoteStage(chain.surface), S_OK);
        for (std::uint64_t i = 0; i < chain.tetra.count; ++i) {
            const auto corner = [&](int k) {
                const SampleRecord* r = chain.tetra.vertices[4 * i + std::uint64_t(k)];
                return std::array<float, 3>{r->x, r->y, r->z};
            };
            std::array<std::array<float, 3>, 4> c = {corner(0), corner(1), corner(2), corner(3)};
            // Face k lies opposite corner k, so pairing facetWeight[k] with that corner names the
            // face without using its number.
            const TetrahedronVotes& v = chain.tetra.records[i].votes;
            // Each face by its opposite corner, in corner order.
            std::vector<std::pair<std::array<float, 3>, std::int64_t>> faces;
            for (int k = 0; k < 4; ++k)
                faces.push_back({c[std::size_t(k)], v.facetWeight[k]});
            // Sorting moves each weight along with its corner, so the same tetrahedron with its
            // corners stored in another order gives the same key and the same value.
            std::sort(faces.begin(), faces.end());
            Key key;
            for (const auto& f : faces)
                key.insert(key.end(), f.first.begin(), f.first.end());
            // Layout of a value: inside weight, outside weight, then the four facet weights in
            // sorted corner order. The totals below read entries 0 and 1.
            std::vector<std::int64_t> value = {v.sinkWeight, v.sourceWeight};
            for (const auto& f : faces)
                value.push_back(f.second);
            votes[run][key] = value;
        }
    }
    // Equal sizes matter because the comparison below walks only the keys of run 0.
    ASSERT_EQ(votes[0].size(), votes[1].size());
    // Which tetrahedron of a vertex's star takes a ray that grazes one of
    // its faces may depend on the shared starting hints: a few may differ.
    std::int64_t sink[2] = {0, 0}, source[2] = {0, 0};
    for (int run = 0; run < 2; ++run)
        for (const auto& [key, v] : votes[run]) {
            sink[run] += v[0];
            source[run] += v[1];
        }
    // Counts tetrahedra that are missing from run 1 or have any of their six numbers different.
    std::size_t differ = 0;
    for (const auto& [key, v] : votes[0]) {
        const auto it = votes[1].find(key);
        differ += it == votes[1].end() || it->second != v;
    }
    // Rules out two runs that agree only because no vote was cast.
    EXPECT_GT(sink[0], 0);
    // The weights are integers, so the sums are exact and independent of the order of addition. A
    // vote that lands in a neighbouring tetrahedron leaves the total unchanged.
    EXPECT_EQ(sink[0], sink[1]);
    EXPECT_EQ(source[0], source[1]);
    // One in a thousand, rounded down by the integer division: 1900 tetrahedra allow one
    // difference, fewer than 1000 allow none.
    EXPECT_LE(differ, votes[0].size() / 1000);

    testing::RecordingProgress progress;
    // Set before the stages start, so the first stage already meets the cancellation.
    progress.cancelled = true;
    testing::PreviewChain chain;
    Vector4f O{}, C{};
    ASSERT_EQ(testing::tetrahedralizeSampleSet(chain, scene.samples.get(), &O, &C), S_OK);
    preparePartSurfaceState(chain.surface, chain.part, chain.tetra, scene.samples.get(), scene.source.get(), params, O,
                            C, &progress, true);
    EXPECT_EQ(runPartSurfaceStages(chain.surface), E_ABORT);
    // The first stage is closed with the code of E_ABORT, and none of the later stages begins.
    const std::vector<std::string> expected = {"begin 0x00001044 0.2", "end 0x80004004"};
    EXPECT_EQ(progress.lines, expected);
}

TEST(RayVotes, RadixSortsOrderByYThenXAndKeepEqualKeysInOrder)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1e3f, 1e3f);
    // Both zeros, values near the largest float and a denormal, 1e-38, all with both signs: the
    // cases where a key made from the bits of a float is most easily wrong.
    const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-38f, -1e-38f, 3e38f, -3e38f};
    for (const std::uint32_t n : {1u, 7u, 2000u}) {
        std::vector<RayVoteSortRecord> a(n), b(n);
        std::vector<std::pair<float, float>> values(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            // Rounding to multiples of 100, and of 250 for y, leaves few distinct values and
            // therefore many ties, which the stability check needs. Small negative numbers also
            // round to -0. Since 3 and 8 share no factor, i % 8 reaches all eight specials.
            float x = (i % 3 == 0) ? specials[i % 8] : std::round(u(rng) / 100.0f) * 100.0f;
            float y = (i % 5 == 0) ? specials[(i / 5) % 8] : std::round(u(rng) / 250.0f) * 250.0f;
            values[i] = {x, y};
            a[i] = RayVoteSortRecord{floatSortKey(x), floatSortKey(y), i, i};
        }
        // The less significant key goes first. The pass by y is stable, so records with equal y
        // keep the x order from this pass; swapping the passes would order by x and then y.
        radixSortKeyX(a.data(), b.data(), n);
        std::vector<RayVoteSortRecord> c(n);
        radixSortKeyY(b.data(), c.data(), n);
        std::vector<std::uint32_t> expected(n);
        for (std::uint32_t i = 0; i < n; ++i)
            expected[i] = i;
        // The reference starts from the input order and is stable, so records equal in both keys
        // must come out by ascending index.
        std::stable_sort(expected.begin(), expected.end(), [&](std::uint32_t p, std::uint32_t q) {
            const float yp = values[p].second, yq = values[q].second;
            // -0 and +0 compare equal as floats but have different keys, so the sign bit is
            // checked too. Otherwise the two zeros would fall through to the comparison by x.
            if (yp != yq || std::signbit(yp) != std::signbit(yq))
                return floatSortKey(yp) < floatSortKey(yq);
            return floatSortKey(values[p].first) < floatSortKey(values[q].first);
        });
        for (std::uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(c[i].sample, expected[i]) << "n " << n << " at " << i;
    }
    // Keys order floats as numbers: -big < -small < -0 < +0 < small < big.
    const float ordered[] = {-3e38f, -1.0f, -1e-38f, -0.0f, 0.0f, 1e-38f, 1.0f, 3e38f};
    // The reference order above uses floatSortKey itself and would not notice a wrong key, so the
    // key is checked here on its own against plain numeric order.
    for (int i = 0; i + 1 < 8; ++i)
        EXPECT_LT(floatSortKey(ordered[i]), floatSortKey(ordered[i + 1]));
}

// Two records that each point the walk at the other: the walk gives up after
// as many steps as there are tetrahedra instead of cycling for ever.
TEST(RayVotes, PointLocationStopsOnACycle)
{
    // Positively oriented: every face's normal points away from its
    // opposite corner.
    SampleRecord corners[4] = {{1, 0, 0, 1, kNoLink, 0, 0},
                               {0, 0, 0, 1, kNoLink, 0, 0},
                               {0, 1, 0, 1, kNoLink, 0, 0},
                               {0, 0, 1, 1, kNoLink, 0, 0}};
    PartTetrahedralization t;
    t.count = 2;
    ASSERT_EQ(t.vertices.reallocate(8), S_OK);
    ASSERT_EQ(t.records.reallocate(2), S_OK);
    for (int i = 0; i < 2; ++i) {
        // Both records use the same four corners, so a point outside one is outside the other
        // through the same face.
        for (int k = 0; k < 4; ++k)
            t.vertices[4 * i + k] = &corners[k];
        t.records[i] = TetrahedronRecord{};
        // A neighbour is stored as 4 * tetrahedron + face. Face 3 of record 0 holds 7, which is
        // face 3 of record 1, and that one holds 3, which leads back.
        for (int k = 0; k < 4; ++k)
            t.records[i].neighbour[k] = std::uint32_t(1 - i) * 4 + std::uint32_t(k);
    }
    // A value no search can return here, to show that a failed search leaves the output untouched.
    std::uint32_t found = 99;
    // Beyond face 3 (z < 0) of both.
    EXPECT_FALSE(locateTetrahedron(t, 0, Vector4f{0.2f, 0.2f, -1.0f, 0}, &found));
    EXPECT_EQ(found, 99u);
    // A point inside stops at once.
    EXPECT_TRUE(locateTetrahedron(t, 1, Vector4f{0.1f, 0.1f, 0.1f, 0}, &found));
    // The walk started at record 1 and stayed there, although record 0 contains the point as well.
    EXPECT_EQ(found, 1u);
}

// One ray from a camera far outside to a sample vertex: its free-space votes
// run out of the hull, the outside vote lands on a hull tetrahedron and the
// inside vote behind the sample.
TEST(RayVotes, SingleRayVotesOutsideAtTheHullAndInsideBehindTheSample)
{
    SphereScene s;
    s.samples = 400;
    Scene scene;
    ASSERT_EQ(makeScene(s, scene), S_OK);
    MvsGeometryParams params = defaultMvsParameters().geometry;
    RoundDownScope roundDown;
    testing::PreviewChain chain;
    Vector4f O{}, C{};
    ASSERT_EQ(testing::tetrahedralizeSampleSet(chain, scene.samples.get(), &O, &C), S_OK);
    RayVoteContext ctx;
    ASSERT_EQ(buildRayVoteContext(ctx, kGraphCutConstants, params, scene.source.get(), scene.samples.get(), chain.tetra,
                                  chain.part, O, C, nullptr),
              S_OK);
    // An arbitrary sample of the chunk. Its position has to be exactly that of a vertex of the
    // tetrahedralisation.
    const SampleRecord& r = chain.part.samples[chain.part.chunkStart + 17];
    const Vector4f P{r.x, r.y, r.z, 0.05f};
    // The camera lies on the line from the origin through the sample, forty times as far out, so
    // the ray comes in from outside and continues into the sphere.
    const Vector4f X{P.x * 40.0f, P.y * 40.0f, P.z * 40.0f, 1.0f};
    castSampleRay(ctx, X, P, 0.5f);
    std::int64_t source = 0, sink = 0, facets = 0;
    std::uint64_t sourceTet = 0;
    for (std::uint64_t i = 0; i < chain.tetra.count; ++i) {
        const TetrahedronVotes& v = chain.tetra.records[i].votes;
        if (v.sourceWeight)
            sourceTet = i;
        source += v.sourceWeight;
        sink += v.sinkWeight;
        for (const std::int64_t f : v.facetWeight)
            facets += f;
    }
    // Votes are fixed-point with 4096 for weight 1, so weight 0.5 gives 2048. This total and the
    // next one each equal a single vote.
    EXPECT_EQ(source, 2048);
    EXPECT_EQ(sink, 2048);
    EXPECT_GT(facets, 2048);
    // Each crossed face gets the full weight, so the sum is a multiple of 2048. Being above 2048,
    // it stands for at least two crossings.
    EXPECT_EQ(facets % 2048, 0);
    bool onHull = false;
    // The total was one vote, so sourceTet is the only tetrahedron with an outside weight. A hull
    // tetrahedron has at least one face without a neighbour.
    for (const std::uint32_t nb : chain.tetra.records[sourceTet].neighbour)
        onHull = onHull || nb == kNoNeighbour;
    EXPECT_TRUE(onHull);
    // An unknown position casts nothing.
    castObservationRay(ctx, X, Vector4f{0.123f, 0.456f, 0.789f, 0.05f}, 1.0f);
    // The outside total must still be the 2048 of the first ray.
    std::int64_t after = 0;
    for (std::uint64_t i = 0; i < chain.tetra.count; ++i)
        after += chain.tetra.records[i].votes.sourceWeight;
    EXPECT_EQ(after, 2048);

    // A sample beyond the tetrahedralisation's box: the ray enters the box,
    // is located through the locator grid and votes free space across it,
    // outside where it leaves, never inside.
    for (std::uint64_t i = 0; i < chain.tetra.count; ++i)
        chain.tetra.records[i].votes = TetrahedronVotes{};
    // The sample is 3 beyond the box in x, and the camera below is 20 before it on the same line,
    // so the ray runs along x through the whole box.
    const Vector4f far{chain.tetra.kMax.x + 3.0f, 0.1f, 0.2f, 0.05f};
    castSampleRay(ctx, Vector4f{chain.tetra.kMin.x - 20.0f, 0.1f, 0.2f, 1.0f}, far, 1.0f);
    source = sink = facets = 0;
    for (std::uint64_t i = 0; i < chain.tetra.count; ++i) {
        const TetrahedronVotes& v = chain.tetra.records[i].votes;
        source += v.sourceWeight;
        sink += v.sinkWeight;
        for (const std::int64_t f : v.facetWeight)
            facets += f;
    }
    // Weight 1 gives 4096, one outside vote. There is no inside vote, because the end of the ray
    // lies outside the tetrahedralisation.
    EXPECT_EQ(source, 4096);
    EXPECT_EQ(sink, 0);
    EXPECT_GE(facets, 4096 * 5);
    // A ray from beyond the box away from it casts nothing.
    castSampleRay(ctx, Vector4f{chain.tetra.kMax.x + 20.0f, 0.1f, 0.2f, 1.0f}, far, 1.0f);
    // Both ends of that ray lie beyond kMax.x, by 20 and by 3, so the segment does not reach the
    // box and the total stays as it was.
    std::int64_t again = 0;
    for (std::uint64_t i = 0; i < chain.tetra.count; ++i)
        again += chain.tetra.records[i].votes.sourceWeight;
    EXPECT_EQ(again, 4096);
}

TEST(RayVotes, ImageTrianglesNeedTenSamplesAndAreInsertedOnce)
{
    SphereScene s;
    Scene scene;
    ASSERT_EQ(makeCapScene(s, scene), S_OK);
    MvsGeometryParams params = defaultMvsParameters().geometry;
    RoundDownScope roundDown;
    testing::PreviewChain chain;
    Vector4f O{}, C{};
    ASSERT_EQ(testing::tetrahedralizeSampleSet(chain, scene.samples.get(), &O, &C), S_OK);
    RayVoteContext ctx;
    ASSERT_EQ(buildRayVoteContext(ctx, kGraphCutConstants, params, scene.source.get(), scene.samples.get(), chain.tetra,
                                  chain.part, O, C, nullptr),
              S_OK);
    // The test calls collectImageTriangles directly, so it has to ready the centroid set and every
    // scratch array itself before the first call.
    ASSERT_EQ(chain.tetra.imageTriangleCentroids.init(16), S_OK);
    const DepthSampleCamera& camera = *scene.source->getCamera(0);
    std::uint32_t n = 0, m = 0;
    ASSERT_EQ(scene.samples->getListCount(camera.key, 0, &n, &m), S_OK);
    ASSERT_GT(n, 20u);
    ASSERT_EQ(ctx.scratch.positions.setSize(n), S_OK);
    ASSERT_EQ(ctx.scratch.weights.setSize(n), S_OK);
    // Two buffers of equal size, since each sorting pass reads one array and writes another.
    ASSERT_EQ(ctx.scratch.sort[0].setSize(n), S_OK);
    ASSERT_EQ(ctx.scratch.sort[1].setSize(n), S_OK);
    ASSERT_EQ(ctx.scratch.projected.setSize(n), S_OK);
    ASSERT_EQ(ctx.scratch.points.setSize(n), S_OK);
    ASSERT_EQ(ctx.scratch.cells.setSize(1), S_OK);
    SampleListHeader header;
    ASSERT_EQ(
        scene.samples->getList(camera.key, 0, n, 1, ctx.scratch.positions.data(), ctx.scratch.weights.data(), &header),
        S_OK);
    // One cell that spans the whole list but claims only 9 samples, one below the minimum. The
    // call then returns 1, a success code other than S_OK, and inserts nothing. Zero samples give
    // the same answer.
    ctx.scratch.cells[0] = RayVoteCell{header.min, header.max, 9, 0, {0, 0}};
    EXPECT_EQ(collectImageTriangles(ctx, camera, n, 1), 1);
    EXPECT_EQ(chain.tetra.imageTriangleCentroids.size(), 0u);
    EXPECT_EQ(collectImageTriangles(ctx, camera, 0, 1), 1);

    // The same cell with its real count passes the minimum, so the sample count alone makes the
    // difference.
    ctx.scratch.cells[0].count = n;
    EXPECT_EQ(collectImageTriangles(ctx, camera, n, 1), S_OK);
    const std::uint64_t first = chain.tetra.imageTriangleCentroids.size();
    EXPECT_GT(first, 500u);
    // The same triangles again add nothing.
    EXPECT_EQ(collectImageTriangles(ctx, camera, n, 1), S_OK);
    // Centroids are kept as a set of positions, and the second pass computes the same ones again.
    EXPECT_EQ(chain.tetra.imageTriangleCentroids.size(), first);
}

TEST(SparseCameraSource, RecordsBackProjectPixelsAndAnswerTheConstants)
{
    SphereScene s;
    const std::vector<FixedCamera> cameras = testing::sphereCameras(s);
    Holder<ICameraImageSource> table;
    // Only the first three cameras go into the table, which is the count expected from the source
    // below.
    ASSERT_EQ(testing::createFixedCameraTable(table.put(), cameras.data(), 3), S_OK);
    const Vector4f box[2] = {{-1, -2, -3, 0}, {1, 2, 3, 0}};
    for (const bool rotated : {false, true}) {
        // A quarter turn about z: (x, y, z) -> (-y, x, z).
        const float turn[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
        Holder<IDepthSampleSource> source;
        ASSERT_EQ(createSparseCameraSource(source.put(), box, table.get(), rotated ? turn : nullptr), S_OK);
        EXPECT_EQ(source->getCameraCount(), 3u);
        EXPECT_EQ(source->getCameraOfKey(2), 2u);
        EXPECT_EQ(source->getLeafCount(), 1u);
        EXPECT_EQ(source->getNodeCount(), 0u);
        EXPECT_EQ(source->getBlockCount(), 0u);
        ASSERT_NE(source->getLeaf(0), nullptr);
        EXPECT_EQ(source->getLeaf(0)->boxMax.z, 3.0f);
        EXPECT_EQ(source->getLeaf(1), nullptr);
        EXPECT_EQ(source->getOrigin()[0], 0.0);
        // Starts as a non-null value so that the check for null proves the call wrote to it.
        IDepthResult* none = reinterpret_cast<IDepthResult*>(1);
        EXPECT_EQ(source->getDataObject(0, &none), S_OK);
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(source->writeDepthSamples(nullptr), E_INVALIDARG);
        for (std::uint32_t i = 0; i < 3; ++i) {
            const DepthSampleCamera& c = *source->getCamera(i);
            EXPECT_EQ(c.window[0], 0.0f);
            EXPECT_EQ(c.window[2], 1.0f);
            EXPECT_EQ(c.pieceWidth, 1.0f);
            EXPECT_EQ(c.piecesX, 320u);
            EXPECT_EQ(c.piecesY, 240u);
            EXPECT_EQ(c.key, i);
            EXPECT_EQ(c.cameraIndex, i);
            // The box measures 2 by 4 by 6, so the limit is the square root of 56, about 7.48.
            EXPECT_NEAR(c.depthLimit, std::sqrt(4.0f + 16.0f + 36.0f), 1e-5f);
            // A world point back from its pixel and depth.
            const double p[3] = {0.3, -0.2, 0.1};
            double u, v, depth;
            testing::projectPoint(cameras[i], p, &u, &v, &depth);
            for (int a = 0; a < 3; ++a) {
                // Rows 12 to 14 hold the camera position, 0 to 2 and 4 to 6 the change of
                // direction per pixel in u and v, and 8 to 10 the direction at pixel (0, 0). The
                // direction scaled by the depth leads from the camera to the point.
                const double got = c.rows[12 + a] + depth * (u * c.rows[a] + v * c.rows[4 + a] + c.rows[8 + a]);
                // The projection used the unrotated camera, so with the turn the source must
                // return the turned point: (0.3, -0.2, 0.1) becomes (0.2, 0.3, 0.1).
                const double want = rotated ? (a == 0 ? -p[1] : a == 1 ? p[0] : p[2]) : p[a];
                EXPECT_NEAR(got, want, 1e-4) << i << " " << a;
            }
        }
        // Centre (1, 2, 3), axes along the coordinates, half sizes (0.5, 1, 2). Unrotated, x
        // starts at 1 - 0.5 = 0.5, y ends at 2 + 1 = 3 and z starts at 3 - 2 = 1.
        ReconstructionRegionBox region{{1, 2, 3}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0.5f, 1, 2}};
        RegionInFrame frame{};
        ASSERT_EQ(source->regionBoundsInFrame(&region, &frame), S_OK);
        if (!rotated) {
            EXPECT_EQ(frame.min.x, 0.5f);
            EXPECT_EQ(frame.max.y, 3.0f);
            EXPECT_EQ(frame.min.z, 1.0f);
        } else {
            // The turned x is -y, so the range 1 to 3 in y becomes -3 to -1. The turned y is x,
            // which ends at 1 + 0.5 = 1.5.
            EXPECT_EQ(frame.min.x, -3.0f);
            EXPECT_EQ(frame.max.y, 1.5f);
        }
        EXPECT_EQ(source->regionBoundsInFrame(nullptr, &frame), E_INVALIDARG);
        EXPECT_EQ(source->regionBoundsInFrame(&region, nullptr), E_POINTER);
    }
}

TEST(PartSurfaceStages, CleanUpMinimumComesFromTheParameters)
{
    MvsGeometryParams params = defaultMvsParameters().geometry;
    EXPECT_EQ(minComponentSize(params), 100u);
    params.minComponentFaces = 7;
    PartGeometryContext part;
    PartTetrahedralization tetra;
    PartSurfaceState state;
    // Null samples and source are enough here, because the state is only prepared and no stage
    // runs.
    preparePartSurfaceState(state, part, tetra, nullptr, nullptr, params, Vector4f{}, Vector4f{1, 1, 1, 0}, nullptr,
                            true);
    EXPECT_EQ(state.minComponentSize, 7u);
    // A negative setting becomes 0 and does not wrap round to a huge unsigned minimum.
    params.minComponentFaces = -3;
    EXPECT_EQ(minComponentSize(params), 0u);
}

} // namespace
} // namespace vm
