/*
 * Checks the steps that collect the points of one part: grid sites, a neighbour's stored samples,
 * far-field points, chunk samples and the working box that bounds them. In-memory fakes stand in
 * for the part source, its queries and its levels, so the expected values can be worked out from
 * plain vectors. TwoParts fills such a source and runs the whole assembly for either part into a
 * context the test owns. Other tests call a single step on a bare context, whose point hash must
 * be initialised first.
 */
#include "applications/mvs/tetra/point_set_assembly.h"

#include "applications/core/math/round_down_scope.h"
#include "applications/mvs/tetra/block_tetrahedra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace vm {
namespace {

Vector4f v4(float x, float y, float z, float w = 0.0f) { return Vector4f{x, y, z, w}; }

// Answers from public vectors that the fake source fills before handing the query out. The getters
// return pointers into those vectors, so a result is valid only while the query lives and its
// vectors are not changed.
class FakeQuery final : public ComObject<FakeQuery, ICellGridQuery> {
public:
    std::vector<QueryPoint> points;
    std::vector<std::uint32_t> references;
    std::vector<ImageList> lists;
    Vector4f grid[2]{}, bounds[2]{};

    HRESULT getQueryPoints(const QueryPoint** outData, std::uint64_t* outCount) override
    {
        *outData = points.data();
        *outCount = points.size();
        return S_OK;
    }
    HRESULT getReferences(const std::uint32_t** outData, std::uint64_t* outCount) override
    {
        *outData = references.data();
        *outCount = references.size();
        return S_OK;
    }
    HRESULT getLists(const ImageList** outData, std::uint64_t* outCount) override
    {
        *outData = lists.data();
        *outCount = lists.size();
        return S_OK;
    }
    // Each output takes two vectors: origin and cell size in the first, minimum and maximum of the
    // bounds in the second.
    HRESULT getGrid(Vector4f* outOriginAndCell, Vector4f* outBounds) override
    {
        outOriginAndCell[0] = grid[0];
        outOriginAndCell[1] = grid[1];
        outBounds[0] = bounds[0];
        outBounds[1] = bounds[1];
        return S_OK;
    }
};

// Left unfilled, it reports zero positions, pairs and lists, which is how a part without far-field
// data looks to the assembly.
class FakeLevel final : public ComObject<FakeLevel, ISampleLevel> {
public:
    std::vector<LevelPosition> positions;
    std::vector<ObservationPair> pairs;
    std::vector<ImageList> lists;

    HRESULT getLevelPositions(const LevelPosition** outData, std::uint64_t* outCount) override
    {
        *outData = positions.data();
        *outCount = positions.size();
        return S_OK;
    }
    HRESULT getLevelPairs(const ObservationPair** outData, std::uint64_t* outCount) override
    {
        *outData = pairs.data();
        *outCount = pairs.size();
        return S_OK;
    }
    HRESULT getLevelLists(const ImageList** outData, std::uint64_t* outCount) override
    {
        *outData = lists.data();
        *outCount = lists.size();
        return S_OK;
    }
};

// What the fake source knows of one part. The two-element arrays hold minimum and maximum for box
// and bounds, but origin and cell size for grid.
struct StoredPart {
    Vector4f box[2];
    Vector4f grid[2];
    Vector4f bounds[2];
    std::vector<QueryPoint> points; // one camera reference each
    FakeLevel* level = nullptr;     // owned by the source
};

// Parts split along x by a tree of one or more splits.
class FakeSource final : public ComObject<FakeSource, IPartPointSource> {
public:
    std::vector<PartTreeSplit> splits;
    std::int32_t root = 0;
    std::vector<StoredPart> parts;
    std::map<std::uint32_t, std::uint32_t> cameraOfKey;

    // Gives back the one reference that is kept for each part's level, whether readPartLevel
    // created the level or a test put it there.
    ~FakeSource() override
    {
        for (StoredPart& p : parts)
            if (p.level)
                p.level->Release();
    }

    HRESULT getTree(const PartTreeSplit** outSplits, std::uint64_t* outCount, std::int32_t* outRoot) override
    {
        *outSplits = splits.data();
        *outCount = splits.size();
        *outRoot = root;
        return S_OK;
    }
    std::uint32_t partCount() override { return std::uint32_t(parts.size()); }
    HRESULT getStoredPartGrid(std::uint32_t part, Vector4f* out) override
    {
        if (part >= parts.size())
            return E_INVALIDARG;
        out[0] = parts[part].grid[0];
        out[1] = parts[part].grid[1];
        return S_OK;
    }
    HRESULT getStoredNodeBox(std::uint32_t part, Vector4f* out) override
    {
        if (part >= parts.size())
            return E_INVALIDARG;
        out[0] = parts[part].box[0];
        out[1] = parts[part].box[1];
        return S_OK;
    }
    // Builds a new query per call and passes its reference to the caller. Stored points are copied
    // and their reference fields rewritten, so the stored ones stay as they are.
    HRESULT queryPartCellGrid(std::uint32_t part, const Vector4f& lo, const Vector4f& hi, ICellGridQuery** out) override
    {
        if (part >= parts.size())
            return E_INVALIDARG;
        FakeQuery* q = new FakeQuery;
        q->AddRef();
        const StoredPart& p = parts[part];
        q->grid[0] = p.grid[0];
        q->grid[1] = p.grid[1];
        q->bounds[0] = p.bounds[0];
        q->bounds[1] = p.bounds[1];
        // Two lists per query: key 100 + part belongs to this part alone, key 200 is common to
        // both. Every returned point refers to entries 0 and 1, so it is seen by both cameras.
        q->lists.push_back(ImageList{100 + part, part, 0, 0});
        q->lists.push_back(ImageList{200, 7, 0, 0});
        // Filters on x only and with half a unit to spare: for hi.x = 2.25, points up to 2.75 are
        // returned. The assembly has to cut to the exact box itself.
        for (const QueryPoint& qp : p.points)
            if (qp.x >= lo.x - 0.5f && qp.x <= hi.x + 0.5f) { // whole cells: a superset of the box
                QueryPoint copy = qp;
                // Taken before the two pushes below, so successive points start at 0, 2, 4 and so
                // on.
                copy.firstReference = std::uint32_t(q->references.size());
                copy.referenceCount = 2;
                q->references.push_back(0);
                q->references.push_back(1);
                q->points.push_back(copy);
            }
        *out = q;
        return S_OK;
    }
    // Levels 0 to 2 of a part share a single object, made empty on first use. Two references are
    // then held: one stays with the part for the destructor, the other goes to the caller.
    HRESULT readPartLevel(std::uint32_t part, std::uint32_t level, ISampleLevel** out) override
    {
        if (part >= parts.size() || level > 2)
            return E_INVALIDARG;
        FakeLevel* l = parts[part].level;
        if (!l) {
            l = new FakeLevel;
            l->AddRef();
            parts[part].level = l;
        }
        l->AddRef();
        *out = l;
        return S_OK;
    }
    // One more than the keys that TwoParts maps, so camera 3 exists without a key.
    std::uint32_t getCameraCount() override { return 4; }
    HRESULT getCameraOfKey(std::uint32_t key, std::uint32_t* outCamera) override
    {
        auto it = cameraOfKey.find(key);
        if (it == cameraOfKey.end())
            return E_FAIL;
        *outCamera = it->second;
        return S_OK;
    }
};

// The part's working box: the part box grown by min(C2, C / 4), snapped
// inward to a lattice of C / 64, cut by K.
void workingBox(const Vector4f& O, const Vector4f& C, const Vector4f& C2, const Vector4f P[2], const Vector4f K[2],
                Vector4f W[2])
{
    // Example for part 0 on x, with O = 0, C = 1, cell 0.25 and box 0 to 2: the margin is 0.25 and
    // the step 1/64. The minimum -0.25 is on lattice plane -16 and moves to -15, giving -0.234375;
    // the maximum 2.25 is on plane 144 and stays. Lanes are reached by index from x, so x, y and z
    // must lie next to each other.
    for (int a = 0; a < 3; ++a) {
        const float o = (&O.x)[a], c = (&C.x)[a];
        const float m = std::min((&C2.x)[a], 0.25f * c), s = c / 64.0f;
        (&W[0].x)[a] = std::max(o + (std::floor(((&P[0].x)[a] - m - o) / s) + 1.0f) * s, (&K[0].x)[a]);
        (&W[1].x)[a] = std::min(o + std::floor(((&P[1].x)[a] + m - o) / s) * s, (&K[1].x)[a]);
    }
}

// Two boxes that meet at x = 2, each with 300 random points. Their cell grids differ in origin and
// cell size, so sites that agree between the two runs can't come from the parts merely having the
// same grid.
struct TwoParts {
    Holder<FakeSource> source;
    Vector4f O = v4(0, 0, 0), C = v4(1, 1, 1);
    Vector4f K[2] = {v4(-1, -1, -1), v4(5, 3, 3)};

    TwoParts()
    {
        FakeSource* s = new FakeSource;
        s->AddRef();
        source = Holder<FakeSource>::adopt(s);
        // Splits axis 0 at x = 2. The children are complemented part indices, ~0 for part 0 on the
        // low side and ~1 for part 1 on the high side, while the root 0 is a plain index into the
        // splits.
        s->splits.push_back(PartTreeSplit{0, 2.0f, ~0, ~1});
        s->root = 0;
        s->parts.resize(2);
        s->parts[0].box[0] = v4(0, 0, 0);
        s->parts[0].box[1] = v4(2, 2, 2);
        s->parts[0].grid[0] = v4(0.01f, 0.02f, 0.0f);
        s->parts[0].grid[1] = v4(0.25f, 0.25f, 0.25f);
        s->parts[1].box[0] = v4(2, 0, 0);
        s->parts[1].box[1] = v4(4, 2, 2);
        s->parts[1].grid[0] = v4(0.03f, 0.0f, 0.01f);
        s->parts[1].grid[1] = v4(0.2f, 0.2f, 0.2f);
        // The fixed seed repeats the same points on every run with the same standard library.
        // Braced initialisation evaluates left to right, so x, y and z are drawn in that order.
        std::mt19937 rng(3);
        for (std::uint32_t p = 0; p < 2; ++p) {
            StoredPart& part = s->parts[p];
            part.bounds[0] = v4(part.box[0].x + 0.05f, 0.05f, 0.05f);
            part.bounds[1] = v4(part.box[1].x - 0.05f, 1.95f, 1.95f);
            std::uniform_real_distribution<float> dx(part.box[0].x, part.box[1].x), d(0.0f, 2.0f);
            for (std::uint32_t i = 0; i < 300; ++i)
                part.points.push_back(QueryPoint{dx(rng), d(rng), d(rng), 0.01f, 0, 0, 0.02f, i, p});
        }
        s->cameraOfKey = {{100, 0}, {101, 1}, {200, 2}};
    }

    // Fills the context from the stored part, then runs the steps in order: hash, thread state,
    // base lattice, assembly. The lattice goes into c.samples first, so the assembly starts from a
    // set that is not empty. The block grid is local and gone on return; the context keeps the
    // samples that list points to.
    HRESULT assemble(std::uint32_t part, PartGeometryContext& c, SampleRecord** list)
    {
        FakeSource* s = static_cast<FakeSource*>(source.get());
        c.source = source.get();
        c.partIndex = part;
        c.globalGrid = GeometryBox{O, C};
        c.region = GeometryBox{K[0], K[1]};
        c.reach = GeometryBox{K[0], K[1]};
        c.partGrid = GeometryBox{s->parts[part].grid[0], s->parts[part].grid[1]};
        c.sampleBounds = GeometryBox{s->parts[part].bounds[0], s->parts[part].bounds[1]};
        c.partBox = GeometryBox{s->parts[part].box[0], s->parts[part].box[1]};
        Vector4f W[2];
        // Passes the part's own cell size as C2, so the two parts get different margins: 0.25 for
        // part 0 and 0.2 for part 1.
        workingBox(O, C, s->parts[part].grid[1], s->parts[part].box, K, W);
        c.work = GeometryBox{W[0], W[1]};
        RoundDownScope roundDown;
        BlockGrid grid;
        VM_RETURN_IF_FAILED(c.pointHash.init(64));
        VM_RETURN_IF_FAILED(prepareBlockThreadStates(grid, nullptr, 1));
        VM_RETURN_IF_FAILED(layBaseLattice(grid, O, C, K[0], K[1], K[0], K[1], c.samples));
        return assemblePartPoints(c, list);
    }
};

using Bits = std::array<std::uint32_t, 3>;
// Compares positions by their bits, which is stricter than float equality: 0.0 and -0.0 count as
// different. It copies twelve bytes starting at x, so y and z must follow x directly.
Bits bitsOf(const SampleRecord& r)
{
    Bits b;
    std::memcpy(b.data(), &r.x, sizeof b);
    return b;
}

// Closed at both ends, unlike the half-open test used for stored points further down.
bool inside(const SampleRecord& r, const GeometryBox& b)
{
    return r.x >= b.min.x && r.x <= b.max.x && r.y >= b.min.y && r.y <= b.max.y && r.z >= b.min.z && r.z <= b.max.z;
}

TEST(PointSetAssembly, SharedZonesAgreeBitForBitWhicheverPartRuns)
{
    TwoParts setup;
    PartGeometryContext a, b;
    SampleRecord* listA = nullptr;
    SampleRecord* listB = nullptr;
    ASSERT_EQ(setup.assemble(0, a, &listA), S_OK);
    ASSERT_EQ(setup.assemble(1, b, &listB), S_OK);
    ASSERT_NE(listA, nullptr);

    // The level of a site shared by a pair of parts: lower index plus part count times higher
    // index, 0 + 2 * 1 = 2, with the grid-site bit set. It is the same number whichever part is
    // being assembled.
    const std::uint32_t pairCode = (0 + 2 * 1) | kGridSiteBit;
    // Filters either context by both working boxes, so the two maps cover the same overlap, x from
    // 1.8125 to 2.25. Being keyed by position, they compare positions and codes but not the order
    // in which samples were added.
    auto zone = [&](const PartGeometryContext& c) {
        std::map<Bits, std::pair<std::uint32_t, std::uint32_t>> out;
        for (std::uint64_t i = 0; i < c.samples.size(); ++i) {
            const SampleRecord& r = c.samples[i];
            if (r.level == pairCode && inside(r, a.work) && inside(r, b.work))
                out[bitsOf(r)] = {r.code, r.level};
        }
        return out;
    };
    const auto zoneA = zone(a), zoneB = zone(b);
    // Without a lower bound on the size, two empty zones would also compare equal.
    EXPECT_GT(zoneA.size(), 100u);
    EXPECT_EQ(zoneA, zoneB);

    // B's samples in A's set are exactly B's stored points in B's box and
    // A's working box, coded by their point index.
    std::set<std::uint32_t> expected, found;
    const FakeSource* s = static_cast<const FakeSource*>(setup.source.get());
    // Lower faces count as inside and upper faces as outside. On x this leaves 2 up to 2.25, the
    // strip of part 1 that part 0's working box reaches.
    for (const QueryPoint& q : s->parts[1].points)
        if (q.x >= std::max(2.0f, a.work.min.x) && q.x < std::min(4.0f, a.work.max.x) && q.y >= a.work.min.y &&
            q.y < std::min(2.0f, a.work.max.y) && q.z >= a.work.min.z && q.z < std::min(2.0f, a.work.max.z))
            expected.insert(q.pointIndex);
    for (std::uint64_t i = 0; i < a.samples.size(); ++i) {
        const SampleRecord& r = a.samples[i];
        // The level is the bare part index, and far-field points of part 1 carry it too, so both
        // flag bits have to be clear for a stored sample.
        if (r.level == 1 && !(r.code & (kGridSiteBit | kFarFieldBit))) {
            found.insert(r.code);
            EXPECT_EQ(a.samples.radius(i), 0.02f);
        }
    }
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(found, expected);
    // Each neighbour sample has its seam record with both cameras mapped.
    EXPECT_EQ(a.seamRecords.size(), expected.size());
    // Many seam records share two entries: keys 101 and 200 are stored once each. A record reaches
    // them in two steps, from cameraStart into cameraIndexList and from there into cameraEntries,
    // and cameraId holds the key, not the camera index.
    EXPECT_EQ(a.cameraEntries.size(), 2u);
    for (std::uint64_t k = 0; k < a.seamRecords.size(); ++k) {
        const SeamRecord& seam = a.seamRecords[k];
        ASSERT_EQ(seam.cameraCount, 2u);
        EXPECT_EQ(a.cameraEntries[a.cameraIndexList[seam.cameraStart]].cameraId, 101u);
        EXPECT_EQ(a.cameraEntries[a.cameraIndexList[seam.cameraStart + 1]].cameraId, 200u);
    }
    ASSERT_EQ(a.neighbourBoxes.size(), 1u);
    // This float lane carries an integer as raw bits. Copying the bytes recovers the 1, whereas
    // reading the lane as a float would give a tiny denormal number.
    std::uint32_t cell;
    std::memcpy(&cell, &a.neighbourBoxes[0].v[2].x, sizeof cell);
    EXPECT_EQ(cell, 1u);

    // No position twice, and every new sample is on the list.
    std::set<Bits> positions;
    for (std::uint64_t i = 0; i < a.samples.size(); ++i)
        EXPECT_TRUE(positions.insert(bitsOf(a.samples[i])).second) << i;
    // Follows the links until null. The count is only bounded by the size of the set, since the
    // base lattice samples were there before the assembly built its list.
    std::uint64_t listed = 0;
    for (SampleRecord* r = listA; r; r = linkedSample(*r))
        ++listed;
    EXPECT_GT(listed, 0u);
    EXPECT_LE(listed, a.samples.size());
}

TEST(PointSetAssembly, GridSitesJitterByParityAndTakeOverLatticeSites)
{
    PartGeometryContext c;
    c.work = GeometryBox{v4(-2, -2, -2), v4(2, 2, 2)};
    // Smaller than the working box on purpose. Index 3 lies at x = 1.5, and an odd z index shifts
    // it to 1.50390625, which must be brought back to 1.5.
    c.reach = GeometryBox{v4(-1.5f, -1.5f, -1.5f), v4(1.5f, 1.5f, 1.5f)};
    ASSERT_EQ(c.pointHash.init(16), S_OK);
    RoundDownScope roundDown;
    // A lattice-like site at (1, 1, 1) with the all-ones level code.
    SampleRecord site{1.0f, 1.0f, 1.0f, 0.0f, kNoLink, kGridSiteBit | 5u, 0xFFFFFFFFu};
    ASSERT_EQ(c.samples.append(site, -1.0f), S_OK);
    // The hash has to know the sample as well, since the grid pass must recognise the existing
    // position instead of appending a second sample there.
    ASSERT_EQ(c.pointHash.insert(PointKey{1.0f, 1.0f, 1.0f, 0}), S_OK);

    const Vector4f G = v4(0, 0, 0), D = v4(0.5f, 0.5f, 0.5f);
    SampleRecord* list = nullptr;
    ASSERT_EQ(addGridSites(c, G, D, v4(-1, -1, -1), v4(1, 1, 1), 7, &list), S_OK);
    // Indices -2 .. 3 on every axis (the upper index is floor(max + 1)).
    EXPECT_EQ(c.samples.size(), 1u + 6 * 6 * 6 - 1);
    EXPECT_EQ(c.samples[0].level, 7u);
    // (1, 1, 1) is the site n = (2, 2, 2): index box from -2, six per axis.
    EXPECT_EQ(c.samples[0].code, kGridSiteBit | std::uint32_t((4 * 6 + 4) * 6 + 4));
    // A second pass with a larger level code leaves every site alone.
    const std::uint64_t before = c.samples.size();
    ASSERT_EQ(addGridSites(c, G, D, v4(-1, -1, -1), v4(1, 1, 1), 9, &list), S_OK);
    EXPECT_EQ(c.samples.size(), before);
    EXPECT_EQ(c.samples[0].level, 7u);

    // Floor-mod parity of negative indices, one step of D / 128.
    const Vector4f p = gridSitePosition(G, D, -1, -2, -3);
    EXPECT_EQ(p.x, -0.5f + 0.5f / 128.0f); // z = -3 is odd
    EXPECT_EQ(p.y, -1.0f + 0.5f / 128.0f); // x = -1 is odd
    EXPECT_EQ(p.z, -1.5f);                 // y = -2 is even
    // Sites beyond the reach box are clamped onto it.
    bool clamped = false;
    for (std::uint64_t i = 0; i < c.samples.size(); ++i) {
        const SampleRecord& r = c.samples[i];
        EXPECT_TRUE(r.x >= -1.5f && r.x <= 1.5f && r.z >= -1.5f && r.z <= 1.5f);
        clamped |= r.x == 1.5f;
    }
    EXPECT_TRUE(clamped);
}

TEST(PointSetAssembly, FarFieldPointsSnapMergeAndListTheirCameras)
{
    TwoParts setup;
    FakeSource* s = static_cast<FakeSource*>(setup.source.get());
    // B's level: one point inside A's working box, two far points that snap
    // to one centre, one beyond the reach box.
    FakeLevel* level = new FakeLevel;
    // This is the reference that the source's destructor releases, so the test itself must not
    // release the level.
    level->AddRef();
    s->parts[1].level = level;
    level->positions = {{1.0f, 1.0f, 1.0f}, {4.70f, 1.0f, 1.0f}, {4.7001f, 1.0f, 1.0f}, {9.0f, 1.0f, 1.0f}};
    // Pairs are point index and weight; a list gives key, start and count in its first, third and
    // fourth values. Key 100 covers pairs 0 to 2, that is points 1, 2 and 0 with weights 1, 2 and
    // 4. Key 200 covers pair 3, and key 999 has no camera.
    level->pairs = {{1, 1.0f}, {2, 2.0f}, {0, 4.0f}, {1, 0.5f}};
    level->lists = {{100, 0, 0, 3}, {200, 0, 3, 1}, {999, 0, 0, 1}};
    PartGeometryContext a;
    SampleRecord* list = nullptr;
    ASSERT_EQ(setup.assemble(0, a, &list), S_OK);

    std::vector<std::uint64_t> far;
    for (std::uint64_t i = 0; i < a.samples.size(); ++i)
        if ((a.samples[i].code & kFarFieldBit) && !(a.samples[i].code & kGridSiteBit))
            far.push_back(i);
    ASSERT_EQ(far.size(), 1u);
    const SampleRecord& r = a.samples[far[0]];
    // The merged sample keeps the index of the first point that fell into the cell, 1 and not 2.
    EXPECT_EQ(r.code, kFarFieldBit | 1u);
    EXPECT_EQ(r.level, 1u);
    // Far-field samples have no radius, which is marked by -1.
    EXPECT_EQ(a.samples.radius(far[0]), -1.0f);
    // The centre of a cell of the level's step, w = step / 8.
    const float step = 8.0f * r.w;
    // With C = 1, step * 64 being a power of two means the step is C / 64 doubled or halved a
    // whole number of times. A remainder of 0.5 then puts x midway between two cell faces.
    EXPECT_EQ(std::log2(step * 64.0f), std::floor(std::log2(step * 64.0f)));
    EXPECT_EQ(std::fmod(r.x / step, 1.0f), 0.5f);

    // Camera 0 saw both far points (weights 1 and 2: one sample, summed);
    // camera 2 saw the first again; the unknown key is left out.
    ASSERT_EQ(a.cameraRanges.size(), 4u);
    ASSERT_EQ(a.cameraRanges[0].count, 1u);
    EXPECT_EQ(a.cameraSamples[a.cameraRanges[0].start].sample, far[0]);
    EXPECT_EQ(a.cameraSamples[a.cameraRanges[0].start].weight, 3.0f);
    ASSERT_EQ(a.cameraRanges[2].count, 1u);
    EXPECT_EQ(a.cameraSamples[a.cameraRanges[2].start].weight, 0.5f);
    EXPECT_EQ(a.cameraRanges[1].count, 0u);
}

TEST(PointSetAssembly, ChunkSamplesInsideTheHalfOpenBox)
{
    PartGeometryContext c;
    ASSERT_EQ(c.pointHash.init(16), S_OK);
    // The second point lies on the upper face x = 1 and is left out, while the third lies on the
    // lower face z = 0 and is taken.
    const Vector4f points[] = {v4(0.5f, 0.5f, 0.5f, 0.1f), v4(1.0f, 0.2f, 0.2f), v4(0.2f, 0.9f, 0.0f)};
    const float radii[] = {0.1f, 0.2f, 0.3f};
    SampleRecord* list = nullptr;
    Vector4f lo{}, hi{};
    ASSERT_EQ(addChunkSamples(c, v4(0, 0, 0), v4(1, 1, 1), 3, 3, points, radii, &list, &lo, &hi), S_OK);
    ASSERT_EQ(c.chunkCount, 2u);
    EXPECT_EQ(c.chunkStart, 0u);
    EXPECT_EQ(c.samples[0].code, 0u);
    // Codes are input indices and not positions in the sample set, so the skipped point leaves a
    // gap: sample 1 has code 2 and takes radii[2].
    EXPECT_EQ(c.samples[1].code, 2u);
    EXPECT_EQ(c.samples[1].level, 3u);
    EXPECT_EQ(c.samples.radius(1), 0.3f);
    // New samples go to the front of the list, so the head is the last one added.
    EXPECT_EQ(list, &c.samples[1]);
    EXPECT_EQ(linkedSample(*list), &c.samples[0]);
    // The returned bounds enclose the accepted points alone; the rejected one would have raised
    // hi.x to 1.
    EXPECT_EQ(lo.x, 0.2f);
    EXPECT_EQ(hi.y, 0.9f);
    EXPECT_NE(c.pointHash.find(PointKey{0.5f, 0.5f, 0.5f, 0}), nullptr);

    PartGeometryContext empty;
    ASSERT_EQ(empty.pointHash.init(16), S_OK);
    // No point lies in this box, so the list is reset to null even though it still held the
    // earlier head. Both bounds collapse to the box centre: (2 + 4) / 2 = 3, (2 + 6) / 2 = 4 and
    // (2 + 8) / 2 = 5.
    ASSERT_EQ(addChunkSamples(empty, v4(2, 2, 2), v4(4, 6, 8), 0, 3, points, radii, &list, &lo, &hi), S_OK);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(lo.x, 3.0f);
    EXPECT_EQ(hi.x, 3.0f);
    EXPECT_EQ(lo.y, 4.0f);
    EXPECT_EQ(hi.z, 5.0f);
}

} // namespace
} // namespace vm

namespace vm {
namespace {

// The working box under round-down: grown by min(C2, C / 4), snapped inward
// to C / 64 (a minimum that lands on a lattice plane moves one step in, a
// maximum stays), cut by K; the fourth lanes stay P's.
TEST(PointSetAssembly, WorkingBoxSnapsInwardAndIsCutByTheReachBox)
{
    // One number per quantity, used for all three axes: origin, cell, part cell, part box, reach
    // box and the expected working box.
    struct Case {
        float o, c, c2, p0, p1, k0, k1, w0, w1;
    };
    // First row: margin 0.1 and step 1/64. The minimum is -6.4 steps, floor -7 plus one gives -6,
    // or -0.09375; the maximum is 70.4 steps, cut to 70, or 1.09375. Last row: margin 0.2 and step
    // 1/32, so 25.6 becomes 26 and 70.4 becomes 70, counted from 10.
    const Case cases[] = {
        {0, 1, 0.1f, 0, 1, -5, 5, -0.09375f, 1.09375f},
        {0, 1, 1, 0.25f, 0.75f, -5, 5, 0.015625f, 1.0f}, // margin C / 4; both ends on the lattice
        {0, 1, 0.1f, 0, 1, 0.5f, 0.6f, 0.5f, 0.6f},     // cut by K
        {10, 2, 0.2f, 11, 12, 0, 20, 10.8125f, 12.1875f},
    };
    for (const Case& t : cases) {
        RoundDownScope roundDown;
        // The marks 7 and 8 sit in the fourth lane of P, while K has zero there. Cutting all four
        // lanes by K would turn the 8 into 0 and be noticed below.
        const Vector4f P[2] = {v4(t.p0, t.p0, t.p0, 7), v4(t.p1, t.p1, t.p1, 8)};
        const Vector4f K[2] = {v4(t.k0, t.k0, t.k0), v4(t.k1, t.k1, t.k1)};
        Vector4f W[2];
        partWorkingBox(v4(t.o, t.o, t.o), v4(t.c, t.c, t.c), v4(t.c2, t.c2, t.c2), P, K, W);
        for (int a = 0; a < 3; ++a) {
            // Exact equality holds because the snapped results are multiples of 1/64, which floats
            // represent exactly, and the cut ones are taken unchanged from K.
            EXPECT_EQ((&W[0].x)[a], t.w0) << t.p0 << " axis " << a;
            EXPECT_EQ((&W[1].x)[a], t.w1) << t.p1 << " axis " << a;
        }
        EXPECT_EQ(W[0].w, 7.0f);
        EXPECT_EQ(W[1].w, 8.0f);
    }
}

} // namespace
} // namespace vm
