// The part chain over real parts: two parts of a sphere side by side,
// stored in a part sample store, with two synthetic views. The stages run
// in order with their weights; a failed part is released without its block
// and its neighbour still meshes; a NaN smoothing weight smooths nothing;
// the preview chain runs its own stages.
#include "applications/mvs/partmesh/part_geometry.h"

#include "applications/core/math/round_down_scope.h"
#include "applications/core/tasks/parallel.h"
#include "applications/mvs/partition/testing/part_fixtures.h"
#include "applications/mvs/samples/testing/synthetic_results.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>


namespace vm {
namespace {

// Runs the part chain on a small sphere and checks what it leaves behind: the stage log, the mesh,
// the boundary block and the thread's floating-point state. A test builds a fixture, which stores
// both halves, takes parts from its list by cell index, and gives each its own context and output
// mesh. The recording sink turns the progress calls into a stage list for comparison. Both halves
// share the store, so the later one can take over the seam from the block the earlier one wrote. A
// run releases its part, so tests that repeat the chain build a new fixture.
constexpr HRESULT E_PENDING_TEST = HRESULT(0x7FFFFFFF);

// Teams of two for the parallel stages started by the calling thread (see
// CMakeLists.txt).
void useSmallTeams()
{
    setParallelMaxThreads(2);
}

class SmallTeams : public ::testing::Environment {
public:
    void SetUp() override { useSmallTeams(); }
};
// Registered during static initialisation, so it is in place before the tests run. The framework
// owns and deletes the object, hence the bare new.
const ::testing::Environment* const kSmallTeams = ::testing::AddGlobalTestEnvironment(new SmallTeams);

using testing::BoxSpec;

Vector4f v4(float x, float y, float z, float w = 0.0f) { return Vector4f{x, y, z, w}; }

// Records the progress calls.
class RecordingSink final : public ComObject<RecordingSink, IProgressReportCallback> {
public:
    struct Call {
        char kind; // 'B' begin, 'E' end, 'I' intermediate result
        std::uint32_t code;
        float weight;
        HRESULT hr;
    };
    void BeginStage(std::uint32_t code, float weight) override { calls.push_back({'B', code, weight, S_OK}); }
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t code, void* data) override
    {
        // The untyped pointer is read as an IUnknown, so the sender has to pass exactly that base.
        // A successful QueryInterface adds a reference, which the Release below gives back; null
        // or another kind of result leaves the tetrahedron count as it was.
        auto* unknown = static_cast<IUnknown*>(data);
        IPartTetrahedralizationResult* result = nullptr;
        if (unknown && SUCCEEDED(unknown->QueryInterface(iidOf<IPartTetrahedralizationResult>(),
                                                        reinterpret_cast<void**>(&result)))) {
            tetrahedra = result->tetrahedralization()->count;
            result->Release();
        }
        calls.push_back({'I', code, 0, S_OK});
        return S_OK;
    }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT hr, std::int32_t*) override { calls.push_back({'E', 0, 0, hr}); }
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    // Clears the out pointer before refusing, so a caller that looks at it finds null and not an
    // old value.
    HRESULT CreateChildSink(IProgressReportCallback** out) override { return *out = nullptr, E_NOTIMPL; }

    // A plain vector without a lock, so the callbacks have to come one at a time.
    std::vector<Call> calls;
    std::uint64_t tetrahedra = 0;

    // The stage codes in opening order, each with its closing result.
    std::vector<std::pair<std::uint32_t, HRESULT>> stages() const
    {
        std::vector<std::pair<std::uint32_t, HRESULT>> out;
        // A stack of positions in out. An end call carries no code, so it closes the innermost
        // open stage: begin A, begin B, end E_FAIL, end S_OK gives A with S_OK and B with E_FAIL.
        // An end with nothing open is ignored.
        std::vector<std::size_t> open;
        for (const Call& c : calls) {
            if (c.kind == 'B') {
                open.push_back(out.size());
                // A stage that is not closed keeps this marker. It is non-negative and would pass
                // SUCCEEDED, so results have to be compared with S_OK itself.
                out.push_back({c.code, E_PENDING_TEST});
            } else if (c.kind == 'E' && !open.empty()) {
                out[open.back()].second = c.hr;
                open.pop_back();
            }
        }
        return out;
    }
    float weightSum() const
    {
        float s = 0;
        for (const Call& c : calls)
            if (c.kind == 'B')
                s += c.weight;
        return s;
    }
};

// Points on a sphere of radius 0.6 about the origin of the samples' frame,
// cut into two parts at x = 0, and six views from the axes at distance 5,
// each seeing the points that face it.
struct SphereParts {
    // Members are built in this order and destroyed in reverse. The boxes have to precede the
    // regions made from them, and cache and regions the store, which is then destroyed before
    // them.
    testing::CacheFixture cache;
    std::vector<BoxSpec> boxes{{v4(-2, -1, -1), v4(0, 1, 1)}, {v4(0, -1, -1), v4(2, 1, 1)}};
    Holder<IRegionStructure> regions = testing::regionStructure(boxes);
    Holder<IPartSampleStore> store;
    std::vector<Holder<IDepthResult>> views;
    Holder<IDepthSampleSource> object;
    Holder<IMeshPartList> list;
    MvsGeometryParams params{};
    std::vector<Vector4f> all;
    std::vector<std::vector<std::uint32_t>> seenBy; // per view, indices into `all`
    static constexpr int kViews = 6;

    // Puts camera i on an axis, looking at the origin. The number 40 + i is also the one this
    // view's point lists carry in the constructor and in the preview test, so the three have to
    // stay in step.
    static testing::SyntheticView view(int i)
    {
        const double axis[6][3] = {{5, 0, 0}, {-5, 0, 0}, {0, 5, 0}, {0, -5, 0}, {0, 0, 5}, {0, 0, -5}};
        testing::SyntheticView v =
            testing::uniformView(64, 48, {axis[i][0], axis[i][1], axis[i][2]}, 4.0f, 6.0f, 500, 40 + i);
        const double f[3] = {-axis[i][0] / 5, -axis[i][1] / 5, -axis[i][2] / 5};
        // A right axis across the forward one, then down = forward x right.
        double r[3] = {f[1] + f[2], f[2] - f[0], -f[0] - f[1]};
        // r is f x (1, -1, 1), so it is at right angles to f and vanishes just for a view along
        // that diagonal. View 0 has f = (-1, 0, 0) and r = (0, 1, 1) of length 1.414; after the
        // division d has unit length too, (0, 0.707, -0.707).
        const double rn = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        for (double& x : r)
            x /= rn;
        const double d[3] = {f[1] * r[2] - f[2] * r[1], f[2] * r[0] - f[0] * r[2], f[0] * r[1] - f[1] * r[0]};
        for (int k = 0; k < 3; ++k) {
            v.rotation[3 * k] = r[k];
            v.rotation[3 * k + 1] = d[k];
            v.rotation[3 * k + 2] = f[k];
        }
        return v;
    }

    // The ASSERT macros cannot be used in a constructor, so a failed step is recorded with EXPECT
    // and the set-up goes on.
    SphereParts()
    {
        EXPECT_EQ(S_OK, createPartSampleStore(store.put(), cache.cache.get(), cache.key.get(), regions.get()));
        std::vector<IDepthResult*> raw;
        for (int i = 0; i < kViews; ++i) {
            Holder<IDepthResult> r;
            EXPECT_EQ(S_OK, testing::makeDepthResult(view(i), r.put()));
            // A borrowed pointer: the reference moves into views on the next line and keeps the
            // result alive as long as the fixture.
            raw.push_back(r.get());
            views.push_back(std::move(r));
        }
        EXPECT_EQ(S_OK, buildDepthSampleObject(object.put(), raw.data(), kViews, nullptr, nullptr));
        // A Fibonacci spiral, jittered so that no four points are cospherical
        // (a degenerate Delaunay would be tetrahedralised differently by the
        // two parts).
        std::mt19937 rng(5);
        // The fixed seed gives each fixture the same points, which the test comparing two runs bit
        // for bit relies on. The jitter stays under half a step, so the points keep their order in
        // z.
        std::uniform_real_distribution<double> jitter(-0.15, 0.15);
        const int n = 420;
        for (int i = 0; i < n; ++i) {
            const double z = 1.0 - (2.0 * (i + 0.5 + jitter(rng))) / n;
            // The max keeps a rounding error near a pole from putting a negative number under the
            // root.
            const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
            const double ph = 2.399963229728653 * (i + jitter(rng));
            all.push_back(v4(float(0.6 * r * std::cos(ph)), float(0.6 * r * std::sin(ph)), float(0.6 * z), 0.05f));
        }
        seenBy.resize(kViews);
        for (int i = 0; i < kViews; ++i) {
            const testing::SyntheticView v = view(i);
            for (std::uint32_t p = 0; p < all.size(); ++p) {
                // A point divided by the radius is its unit normal, so the test below asks for a
                // cosine above 0.2, or less than about 78 degrees between normal and line of
                // sight. From (5, 0, 0), point (0.6, 0, 0) gives 4.4 > 0.88 and is seen; (0, 0.6,
                // 0) gives -0.6 and is not.
                const double n[3] = {all[p].x / 0.6, all[p].y / 0.6, all[p].z / 0.6};
                const double to[3] = {v.centre.x - all[p].x, v.centre.y - all[p].y, v.centre.z - all[p].z};
                const double len = std::sqrt(to[0] * to[0] + to[1] * to[1] + to[2] * to[2]);
                if ((n[0] * to[0] + n[1] * to[1] + n[2] * to[2]) > 0.2 * len)
                    seenBy[std::size_t(i)].push_back(p);
            }
        }
        for (std::uint32_t k = 0; k < 2; ++k) {
            std::vector<Vector4f> points;
            // Maps an index into all to the index within this part, which the part's lists need.
            // The filler 0xFFFFFFFF marks points of the other part.
            std::vector<std::uint32_t> local(all.size(), 0xFFFFFFFFu);
            // A point with x = 0 goes to part 1, so each point lands in exactly one part.
            for (std::uint32_t p = 0; p < all.size(); ++p)
                if ((all[p].x < 0.0f) == (k == 0)) {
                    local[p] = std::uint32_t(points.size());
                    points.push_back(all[p]);
                }
            std::vector<testing::ListSpec> lists;
            for (int i = 0; i < kViews; ++i) {
                testing::ListSpec l{std::uint32_t(40 + i), {}};
                for (std::uint32_t p : seenBy[std::size_t(i)])
                    if (local[p] != 0xFFFFFFFFu)
                        l.points.push_back(local[p]);
                // View 0 sees just points with positive x, so part 0 has none for it and gets no
                // list; the same holds for part 1 and view 1.
                if (!l.points.empty())
                    lists.push_back(l);
            }
            Holder<ICellGrid> grid = testing::makeCellGrid(k, points, lists, boxes[k].min, boxes[k].max);
            EXPECT_EQ(S_OK, store->storePartSamples(k, grid.get()));
        }
        EXPECT_EQ(S_OK, createMeshPartList(list.put(), nullptr, store.get(), regions.get(), object.get()));
        const double* origin = object->getOrigin();
        // Points and boxes are written around zero, so they fit the views if the object's frame
        // has its origin there too. x is the axis the parts are cut on.
        EXPECT_NEAR(origin[0], 0.0, 1e-9);
        params.detailMode = 2;
        params.smoothingWeight = 1.5f;
        params.smoothingDiscontinuity = 4.0f;
        params.minComponentFaces = 100;
    }

    // Takes parts from the list until cell `index` comes.
    Holder<IMeshPart> take(std::uint32_t index, std::vector<Holder<IMeshPart>>& others)
    {
        // Parts passed over by an earlier call wait in others, so the caller can ask for cells in
        // an order other than the list's.
        for (std::size_t i = 0; i < others.size(); ++i)
            if (others[i]->index() == index) {
                Holder<IMeshPart> found = std::move(others[i]);
                // The moved-from holder has to go, or a later search would call index() through an
                // empty one.
                others.erase(others.begin() + std::ptrdiff_t(i));
                return found;
            }
        for (;;) {
            Holder<IMeshPart> next;
            // An empty holder, which tests false, tells the caller that the cell did not come
            // before the list failed or ran out.
            if (FAILED(list->nextPart(0xFFFFFFFFu, next.put())))
                return {};
            if (next->index() == index)
                return next;
            others.push_back(std::move(next));
        }
    }
};

// The floating-point control state a stage may switch: the x87 control
// word and the SSE control bits (rounding, exception masks, flush to zero).
// The status flags and the x87 last-instruction fields change with any
// arithmetic on the thread, so they are left out.
struct FpControl {
    std::uint16_t x87 = 0;
    std::uint32_t sse = 0;
    bool operator==(const FpControl&) const = default;
};

// Reads glibc's x86 field names, so it depends on that platform. The mask drops the six sticky
// exception flags in the low bits of MXCSR: 0x1FA0 and 0x1F80 both give 0x1F80, though the first
// has recorded an inexact result.
FpControl currentControl()
{
    std::fenv_t env;
    std::fegetenv(&env);
    return {static_cast<std::uint16_t>(env.__control_word), env.__mxcsr & ~0x3Fu};
}

TEST(PartGeometry, StagesRunInOrderAndTheSecondPartTakesOverTheSeam)
{
    SphereParts s;
    std::vector<Holder<IMeshPart>> others;
    Holder<IMeshPart> first = s.take(0, others);
    Holder<IMeshPart> second = s.take(1, others);
    ASSERT_TRUE(first && second);

    const int roundingBefore = std::fegetround();
    Holder<RecordingSink> sink(new RecordingSink());
    PartPipelineContext c0;
    PartMesh mesh0;
    const HRESULT hr0 = calculatePartGeometry(c0, mesh0, nullptr, &s.params, first.get(), s.object.get(), sink.get());
    ASSERT_EQ(hr0, S_OK);
    EXPECT_EQ(std::fegetround(), roundingBefore);
    // The whole list is compared, so a stage that is skipped, repeated, out of order or left open
    // fails here. The codes are written out, so a changed stage constant is noticed as well.
    const std::vector<std::pair<std::uint32_t, HRESULT>> expected{
        {0x1041, S_OK}, {0x1042, S_OK}, {0x1043, S_OK}, {0x1044, S_OK}, {0x1045, S_OK}, {0x1046, S_OK}, {0x1047, S_OK},
        {0x1048, S_OK}, {0x1049, S_OK}, {0x104A, S_OK}, {0x104B, S_OK}, {0x104C, S_OK}, {0x104D, S_OK}};
    EXPECT_EQ(sink->stages(), expected);
    EXPECT_NEAR(sink->weightSum(), 1.15f, 1e-5f);
    ASSERT_FALSE(sink->calls.empty());
    EXPECT_EQ(sink->calls.back().kind, 'I');
    EXPECT_EQ(sink->calls.back().code, kTetrahedralizationResultCode);
    EXPECT_GT(sink->tetrahedra, 0u);
    // The part gives up its node while first still holds the part, and the block a neighbour needs
    // stays readable in the store.
    EXPECT_TRUE(c0.releasedWithBlock);
    EXPECT_EQ(first->node(), nullptr);
    MeshTriangle* tris = nullptr;
    std::uint32_t owned0 = 0;
    ASSERT_EQ(mesh0.getInteriorTriangles(&tris, &owned0), S_OK);
    EXPECT_GT(owned0, 0u);
    // Compared byte for byte: welding by exact position below works because both parts express
    // their vertices in the same frame.
    EXPECT_EQ(std::memcmp(mesh0.getOrigin(), s.object->getOrigin(), 3 * sizeof(double)), 0);
    Holder<IPartBoundaryBlock> block;
    ASSERT_EQ(s.store->readBoundaryBlock(0, block.put()), S_OK);

    // The second part imports the first one's block and anchors its seam.
    PartPipelineContext c1;
    PartMesh mesh1;
    ASSERT_EQ(calculatePartGeometry(c1, mesh1, nullptr, &s.params, second.get(), s.object.get(), nullptr), S_OK);
    // Above zero when labels were imported from the neighbour's block; in the failure test, where
    // there is no block, the same counter is zero.
    EXPECT_GT(c1.seams.fixedTetrahedra, 0u);
    EXPECT_FALSE(c1.seams.anchors.empty());
    std::uint32_t owned1 = 0;
    ASSERT_EQ(mesh1.getInteriorTriangles(&tris, &owned1), S_OK);
    EXPECT_GT(owned1, 0u);

    // Welded by exact position, the owned triangles of both parts close up
    // along the seam: every edge in two triangles, once each way, and the
    // surface is a sphere.
    std::map<std::array<float, 3>, std::uint32_t> weld;
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
    // Stops at the owned count. A mesh can also hold triangles it does not own, and counting those
    // could enter an edge at the seam twice.
    for (PartMesh* m : {&mesh0, &mesh1}) {
        std::uint32_t owned = 0;
        ASSERT_EQ(m->getInteriorTriangles(&tris, &owned), S_OK);
        for (std::uint32_t t = 0; t < owned; ++t) {
            std::uint32_t w[3];
            for (int k = 0; k < 3; ++k) {
                const Float4& p = m->positions()[tris[t].v[k]];
                // The size is read before the insertion, so a new position gets the next free
                // number and a known one returns the number it has. There is no tolerance: seam
                // vertices that differ in the last bit would stay two and leave the seam open.
                w[k] = weld.emplace(std::array<float, 3>{p.x, p.y, p.z}, std::uint32_t(weld.size())).first->second;
            }
            for (int k = 0; k < 3; ++k)
                ++directed[{w[k], w[(k + 1) % 3]}];
        }
    }
    std::size_t open = 0, doubled = 0;
    for (const auto& [edge, count] : directed) {
        // Edge 0 to 1 needs one other triangle running 1 to 0. A neighbour with flipped winding
        // would also run 0 to 1 and raise doubled; a missing one raises open.
        doubled += count > 1;
        const auto back = directed.find({edge.second, edge.first});
        open += back == directed.end() || back->second != count;
    }
    EXPECT_EQ(doubled, 0u);
    EXPECT_EQ(open, 0u) << "of " << directed.size() << " directed edges";
    // A sphere: Euler characteristic 2.
    const std::int64_t faces = std::int64_t(directed.size()) / 3;
    // In a closed surface an edge has two directed entries and a triangle three, hence the
    // divisions. An octahedron gives 6 - 24 / 2 + 24 / 3 = 2, while a torus gives 0 and two
    // separate spheres 4.
    EXPECT_EQ(std::int64_t(weld.size()) - std::int64_t(directed.size()) / 2 + faces, 2);
}

TEST(PartGeometry, AFailedPartIsReleasedWithoutItsBlockAndItsNeighbourStillMeshes)
{
    // A stage from the middle of the chain and the last one. Each needs a new fixture, since the
    // run before has released its parts and written to the store.
    for (const std::uint32_t failing : {0x1047u, 0x104Du}) {
        SphereParts s;
        std::vector<Holder<IMeshPart>> others;
        Holder<IMeshPart> first = s.take(0, others);
        Holder<IMeshPart> second = s.take(1, others);
        ASSERT_TRUE(first && second);
        const FpControl before = currentControl();
        Holder<RecordingSink> sink(new RecordingSink());
        PartPipelineContext c0;
        // The context carries the stage to fail at, so this has to be set before the call.
        c0.failure.failStage = failing;
        PartMesh mesh0;
        EXPECT_EQ(calculatePartGeometry(c0, mesh0, nullptr, &s.params, first.get(), s.object.get(), sink.get()),
                  E_FAIL);
        // A failing stage leaves the chain early, so this checks that the control words are
        // restored on that path too.
        const FpControl after = currentControl();
        EXPECT_TRUE(before == after) << std::hex << failing;
        // The failing stage is the last one opened, closed with the code; the
        // intermediate result still comes.
        const auto stages = sink->stages();
        ASSERT_FALSE(stages.empty());
        EXPECT_EQ(stages.back(), std::make_pair(failing, HRESULT(E_FAIL)));
        EXPECT_EQ(sink->calls.back().kind, 'I');
        // Released while the caller still holds the part, without a block
        // (else the neighbour below would wait for it for ever).
        EXPECT_TRUE(c0.releasedWithoutBlock);
        ASSERT_EQ(first->node(), nullptr);
        Holder<IPartBoundaryBlock> block;
        EXPECT_TRUE(FAILED(s.store->readBoundaryBlock(0, block.put())));

        PartPipelineContext c1;
        PartMesh mesh1;
        ASSERT_EQ(calculatePartGeometry(c1, mesh1, nullptr, &s.params, second.get(), s.object.get(), nullptr), S_OK)
            << std::hex << failing;
        EXPECT_EQ(c1.seams.fixedTetrahedra, 0u);
        MeshTriangle* tris = nullptr;
        std::uint32_t owned = 0;
        ASSERT_EQ(mesh1.getInteriorTriangles(&tris, &owned), S_OK);
        EXPECT_GT(owned, 0u);
    }
}

TEST(PartGeometry, PartsMeshedAtTheSameTimeStitchTheirSeamOnce)
{
    SphereParts s;
    std::vector<Holder<IMeshPart>> others;
    // Both parts are taken before the threads start, because take and others are used without a
    // lock.
    Holder<IMeshPart> parts[2] = {s.take(0, others), s.take(1, others)};
    ASSERT_TRUE(parts[0] && parts[1]);
    PartPipelineContext contexts[2];
    PartMesh meshes[2];
    HRESULT results[2] = {E_PENDING_TEST, E_PENDING_TEST};
    const int rounding = std::fegetround();
    // Each worker writes to its own slots, which are read after the join. No assertion may return
    // between start and join: destroying a joinable std::thread ends the program.
    std::thread workers[2];
    for (int k = 0; k < 2; ++k)
        workers[k] = std::thread([&, k] {
            // The limit belongs to the calling thread, so each worker sets its own; the global
            // environment set it for the test's thread.
            useSmallTeams();
            results[k] = calculatePartGeometry(contexts[k], meshes[k], nullptr, &s.params, parts[k].get(),
                                               s.object.get(), nullptr);
        });
    for (std::thread& t : workers)
        t.join();
    EXPECT_EQ(std::fegetround(), rounding);
    ASSERT_EQ(results[0], S_OK);
    ASSERT_EQ(results[1], S_OK);
    // Whichever reached its seams later took over the other's: one imported
    // labels, the other none.
    const bool firstImported = contexts[0].seams.fixedTetrahedra > 0;
    const bool secondImported = contexts[1].seams.fixedTetrahedra > 0;
    EXPECT_NE(firstImported, secondImported);
    for (int k = 0; k < 2; ++k) {
        EXPECT_TRUE(contexts[k].releasedWithBlock);
        EXPECT_GT(meshes[k].triangles().size(), 0u);
    }
}

TEST(PartGeometry, ANaNSmoothingWeightSmoothsNothingLikeZero)
{
    // Tetrahedron numbering, and with it which tetrahedron a grazing ray
    // votes for, depends on how threads interleave; one thread makes the two
    // runs comparable bit for bit.
    struct OneThread {
        // Initialised before the constructor body lowers the limit, so it holds the old value. The
        // destructor restores it even when an ASSERT leaves the test early, so later tests keep
        // their team size.
        int before = parallelMaxThreads();
        OneThread() { setParallelMaxThreads(1); }
        ~OneThread() { setParallelMaxThreads(before); }
    } oneThread;
    std::vector<Float4> results[2];
    for (int run = 0; run < 2; ++run) {
        SphereParts s;
        // NaN fails every ordered comparison, so a check such as weight <= 0 would let it through,
        // and in the arithmetic it would spread to the positions.
        s.params.smoothingWeight = run == 0 ? 0.0f : std::numeric_limits<float>::quiet_NaN();
        std::vector<Holder<IMeshPart>> others;
        Holder<IMeshPart> first = s.take(0, others);
        Holder<RecordingSink> sink(new RecordingSink());
        PartPipelineContext c;
        PartMesh mesh;
        ASSERT_EQ(calculatePartGeometry(c, mesh, nullptr, &s.params, first.get(), s.object.get(), sink.get()), S_OK);
        // Starts false, so a chain that leaves the stage out fails as well: it has to open and
        // close with S_OK even with nothing to smooth.
        bool smoothingClosed = false;
        for (const auto& [code, hr] : sink->stages())
            if (code == kStageSmoothing)
                smoothingClosed = hr == S_OK;
        EXPECT_TRUE(smoothingClosed);
        results[run].assign(mesh.positions().begin(), mesh.positions().end());
        ASSERT_FALSE(results[run].empty());
        for (const Float4& p : results[run])
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.w));
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    // The sizes are checked first because memcmp reads the same length from both runs. Bytes are
    // stricter than ==, as 0 and -0 differ.
    EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(Float4)), 0);
}

TEST(PartGeometry, PreviewRunsItsOwnStagesAndOwnsEveryTriangle)
{
    SphereParts s;
    // One part holding all the points, with no store or neighbour, so the indices in seenBy serve
    // without the fixture's local renumbering.
    SampleSetData data;
    data.partIndex = 0;
    data.origin = v4(0, 0, 0, 0);
    data.cellSize = v4(1, 1, 1, 1);
    data.min = v4(-0.6f, -0.6f, -0.6f, 0.05f);
    data.max = v4(0.6f, 0.6f, 0.6f, 0.05f);
    std::vector<float> radii(s.all.size(), 0.5f);
    std::vector<ObservationPair> pairs;
    std::vector<ImageList> lists;
    for (int i = 0; i < SphereParts::kViews; ++i) {
        // Written before the view's pairs are appended, while pairs.size() is still their start.
        // If view 0 saw 150 points, the list of view 1 would start at 150.
        lists.push_back({std::uint32_t(40 + i), std::uint32_t(40 + i), std::uint32_t(pairs.size()),
                         std::uint32_t(s.seenBy[std::size_t(i)].size())});
        for (std::uint32_t p : s.seenBy[std::size_t(i)])
            pairs.push_back({p, 1.0f});
    }
    ASSERT_EQ(data.points.assign(s.all.data(), s.all.size()), S_OK);
    ASSERT_EQ(data.radii.assign(radii.data(), radii.size()), S_OK);
    ASSERT_EQ(data.pairs.assign(pairs.data(), pairs.size()), S_OK);
    ASSERT_EQ(data.lists.assign(lists.data(), lists.size()), S_OK);
    Holder<ISampleSet> set;
    ASSERT_EQ(createSampleSetFromData(set.put(), std::move(data)), S_OK);

    const int before = std::fegetround();
    Holder<RecordingSink> sink(new RecordingSink());
    PartPipelineContext c;
    PartMesh mesh;
    ASSERT_EQ(calculatePreviewPartGeometry(c, mesh, nullptr, &s.params, set.get(), s.object.get(), sink.get()), S_OK);
    EXPECT_EQ(std::fegetround(), before);
    std::vector<std::uint32_t> codes;
    for (const auto& [code, hr] : sink->stages()) {
        codes.push_back(code);
        EXPECT_EQ(hr, S_OK);
    }
    // The full chain's order without 0x1041, 0x1046, 0x1048 and 0x104B.
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{0x1042, 0x1043, 0x1044, 0x1045, 0x1047, 0x1049, 0x104A, 0x104C,
                                                  0x104D}));
    EXPECT_NEAR(sink->weightSum(), 1.0f, 1e-5f);
    // The single part has no neighbour to leave a triangle to, so the owned count has to equal the
    // whole surface.
    EXPECT_EQ(c.ownedTriangles, c.surface.mesh.triangles.size());
    MeshTriangle* tris = nullptr;
    std::uint32_t owned = 0;
    ASSERT_EQ(mesh.getInteriorTriangles(&tris, &owned), S_OK);
    EXPECT_EQ(owned, mesh.triangles().size());
    EXPECT_GT(owned, 0u);
}

TEST(PartGeometry, MissingArgumentsAreRefused)
{
    SphereParts s;
    PartPipelineContext c;
    PartMesh mesh;
    std::vector<Holder<IMeshPart>> others;
    Holder<IMeshPart> first = s.take(0, others);
    // Each call nulls one required argument and gives the others, so the refusal comes from that
    // one. The third argument and the sink are also null in runs that succeed, so they are
    // optional.
    EXPECT_EQ(calculatePartGeometry(c, mesh, nullptr, &s.params, nullptr, s.object.get(), nullptr), E_POINTER);
    EXPECT_EQ(calculatePartGeometry(c, mesh, nullptr, &s.params, first.get(), nullptr, nullptr), E_POINTER);
    EXPECT_EQ(calculatePartGeometry(c, mesh, nullptr, nullptr, first.get(), s.object.get(), nullptr), E_POINTER);
    EXPECT_EQ(calculatePreviewPartGeometry(c, mesh, nullptr, &s.params, nullptr, s.object.get(), nullptr), E_POINTER);
}

} // namespace
} // namespace vm
