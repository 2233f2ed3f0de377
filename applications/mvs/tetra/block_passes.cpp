// Built with -frounding-math and, outside the thread-sanitizer build, with
// OpenMP: block and lattice indices are floors under the opener's round-down
// mode, which every worker of the class pass takes over and gives back.
#include "applications/mvs/tetra/block_tetrahedra.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/object_model.h"
#include "applications/core/math/round_down_scope.h"
#include "applications/core/math/rounding_mode_scope.h"
#include "applications/core/tasks/parallel.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>
#include <new>

namespace vm {

namespace {

// The result is indexed as [0], [1] and [2] for x, y and z, which relies on the three floats lying
// side by side in SampleRecord. An axis above 2 would read past the position.
const float* pos(const SampleRecord* r) { return &r->x; }

// The same indexing for Vector4f, by value here and by reference below, so that loops over an axis
// can both read and write a component.
float lane(const Vector4f& v, int a) { return (&v.x)[a]; }
float& lane(Vector4f& v, int a) { return (&v.x)[a]; }

// The six tetrahedra of a lattice cube as corner offsets (bit 0 = x,
// bit 1 = y, bit 2 = z): two corner tetrahedra and four around the
// diagonal c010-c101.
constexpr int kCubeTetra[6][4] = {
    {0b000, 0b010, 0b001, 0b100}, // c000 c010 c100 c001
    {0b010, 0b011, 0b001, 0b101}, // c010 c110 c100 c101
    {0b001, 0b101, 0b100, 0b010}, // c100 c101 c001 c010
    {0b101, 0b111, 0b110, 0b011}, // c101 c111 c011 c110
    {0b101, 0b110, 0b100, 0b010}, // c101 c011 c001 c010
    {0b010, 0b011, 0b101, 0b110}, // c010 c110 c101 c011
};

// Where face f of cube tetrahedron t leads: the cube offset along one axis
// (-1, 0 or +1, axis), the tetrahedron and its face there.
struct CubeFaceLink {
    int axis; // -1 inside the cube
    int step; // -1 or +1 along the axis
    int tetra;
    int face;
};

// The table is worked out from kCubeTetra by matching corners, so it follows a change of the split
// by itself, provided that opposite sides of the cube are cut along matching diagonals. Example
// inside the cube: face 0 of tetrahedron 0 has corners 100, 001 and 010, which are also face 1 of
// tetrahedron 2, so link[0][0] is {-1, 0, 2, 1}.
struct CubeLinks {
    CubeFaceLink link[6][4];

    CubeLinks()
    {
        auto corner = [](int tetra, int k, int(&c)[3]) {
            const int bits = kCubeTetra[tetra][k];
            c[0] = bits & 1;
            c[1] = (bits >> 1) & 1;
            c[2] = (bits >> 2) & 1;
        };
        for (int t = 0; t < 6; ++t)
            for (int f = 0; f < 4; ++f) {
                int cs[3][3];
                for (int i = 0; i < 3; ++i)
                    corner(t, kFaceCorners[f][i], cs[i]);
                // The -1 entries would survive only if no partner face were found; the six
                // tetrahedra of kCubeTetra give each face a partner, inside the cube or across one
                // side.
                link[t][f] = CubeFaceLink{-1, 0, -1, -1};
                // A face on the cube's side x = 0 or 1 (and so on) leads to
                // the next cube; the tetrahedra repeat in every cube.
                int axis = -1, step = 0;
                // Three distinct corners of a cube can agree in at most one coordinate, so at most
                // one axis is set. Face 1 of tetrahedron 0 has corners 100, 000 and 001, which all
                // have y = 0, hence axis 1 and step -1.
                for (int a = 0; a < 3; ++a)
                    if (cs[0][a] == cs[1][a] && cs[1][a] == cs[2][a]) {
                        axis = a;
                        step = cs[0][a] ? 1 : -1;
                    }
                for (int u = 0; u < 6; ++u)
                    for (int g = 0; g < 4; ++g) {
                        // Inside the cube a tetrahedron would otherwise match its own face. Across
                        // a side the same number may be a true partner, because it then belongs to
                        // the neighbouring cube.
                        if (axis < 0 && u == t)
                            continue;
                        int match = 0;
                        for (int i = 0; i < 3; ++i) {
                            int ci[3];
                            corner(u, kFaceCorners[g][i], ci);
                            // Moves the candidate corner into the neighbouring cube's place. For
                            // face 1 of tetrahedron 0, corners 010, 011 and 110 of the cube before
                            // it in y drop from y = 1 to y = 0 and match, which gives tetrahedron
                            // 5, face 2.
                            if (axis >= 0)
                                ci[axis] += step;
                            for (int j = 0; j < 3; ++j)
                                if (ci[0] == cs[j][0] && ci[1] == cs[j][1] && ci[2] == cs[j][2])
                                    ++match;
                        }
                        if (match == 3)
                            link[t][f] = CubeFaceLink{axis, step, u, g};
                    }
            }
    }

    // Face f lists the three corners other than corner f, so a face's number is that of the vertex
    // opposite. The matching above ignores the order of the corners within a row.
    static constexpr int kFaceCorners[4][3] = {{3, 2, 1}, {3, 0, 2}, {3, 1, 0}, {0, 1, 2}};
};

const CubeLinks& cubeLinks()
{
    // Built on the first call and shared from then on; the language makes the initialisation of a
    // local static run once even when threads race to it.
    static const CubeLinks links;
    return links;
}

// The first lattice index whose position O + L C is at or above `value`,
// starting from the floor estimate.
std::int64_t firstIndexAtOrAbove(float value, float o, float c, std::int64_t guess)
{
    // Steps down while the index before still qualifies, then up while this one does not. The test
    // computes float(L) * c + o in the same form as addLatticeSites, so the choice agrees with the
    // rounded positions and not with the ideal ones. With o = 0, c = 0.5 and value 1.2 the answer
    // is 3: site 2 lies at 1.0, site 3 at 1.5. The loops need c above zero, which latticeRange
    // checks first.
    while (float(guess - 1) * c + o >= value)
        --guess;
    while (float(guess) * c + o < value)
        ++guess;
    return guess;
}

// The last lattice index whose position is at or below `value`.
std::int64_t lastIndexAtOrBelow(float value, float o, float c, std::int64_t guess)
{
    while (float(guess + 1) * c + o <= value)
        ++guess;
    while (float(guess) * c + o > value)
        --guess;
    return guess;
}

bool floorIndex(double v, std::int64_t* out)
{
    // The limits of 2^30 either way leave room for callers to add one or take differences in 64
    // bits. When the floor is refused, *out stays unwritten, so callers must test the result
    // before they use it.
    std::int32_t i;
    if (!floorToInt32(v, -(1 << 30), 1 << 30, &i))
        return false;
    *out = i;
    return true;
}

void tetraBox(const BlockTetrahedron* t, float lo[3], float hi[3])
{
    for (int a = 0; a < 3; ++a) {
        lo[a] = hi[a] = pos(t->vertex[0])[a];
        for (int k = 1; k < 4; ++k) {
            lo[a] = std::min(lo[a], pos(t->vertex[k])[a]);
            hi[a] = std::max(hi[a], pos(t->vertex[k])[a]);
        }
    }
}

// Whether t's bounding box lies apart from the open zone (s0, s1) on an axis.
bool apartFromZone(const BlockTetrahedron* t, const Vector4f& s0, const Vector4f& s1)
{
    float tlo[3], thi[3];
    tetraBox(t, tlo, thi);
    bool outside = false;
    // Boxes that merely touch the zone count as apart: with a zone from 0 to 10, a box from 10 to
    // 12 is outside. One separating axis is enough.
    for (int a = 0; a < 3; ++a)
        if (thi[a] <= lane(s0, a) || lane(s1, a) <= tlo[a])
            outside = true;
    return outside;
}

std::int32_t clampIndex(double v, std::int32_t high)
{
    // A value that floorToInt32 refuses ends on the nearer end of the range, so the result can
    // index an array of high + 1 entries without a further test.
    std::int32_t i = 0;
    if (!floorToInt32(v, 0, high, &i))
        i = v > 0.0 ? high : 0;
    return i;
}

// The reach of block (a, b, c) among the blocks of its class: its
// neighbourhood shrunk by 1/64 block, and its own box widened by half that.
InsertionBounds blockBounds(const BlockGrid& grid, std::int32_t a, std::int32_t b, std::int32_t c)
{
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    const std::int32_t index[3] = {a, b, c};
    const std::int32_t count[3] = {grid.nx, grid.ny, grid.nz};
    InsertionBounds bounds;
    // Blocks of one class are three apart on an axis, so their reaches must not meet. With size
    // 64, origin 0 and index 3, the margin is 1, the reach runs from 129 to 319 and the home box
    // from 191.5 to 256.5. The next block of the class, index 6, starts its reach at 321, two
    // margins further on. At the grid's ends there is no such neighbour, hence the infinities.
    for (int ax = 0; ax < 3; ++ax) {
        const float size = lane(grid.blockSize, ax), origin = lane(grid.origin, ax);
        const float margin = size / 64.0f;
        const bool first = index[ax] == 0, last = index[ax] >= count[ax] - 1;
        bounds.lo[ax] = first ? -kInfinity : float(index[ax] - 1) * size + origin + margin;
        bounds.hi[ax] = last ? kInfinity : float(index[ax] + 2) * size + origin - margin;
        bounds.homeLo[ax] = first ? -kInfinity : float(index[ax]) * size + origin - 0.5f * margin;
        bounds.homeHi[ax] = last ? kInfinity : float(index[ax] + 1) * size + origin + 0.5f * margin;
    }
    return bounds;
}

// Inserts the points of block (a, b, c); bounds null only when no other
// block runs at the same time.
HRESULT tetrahedraliseBlock(BlockGrid& grid, BlockThreadState& state, std::int32_t a, std::int32_t b, std::int32_t c,
                            const InsertionBounds* bounds)
{
    // The caller must own this block and its up to 26 neighbours, since the lists of all of them
    // are changed without a lock. The block's points go into the pyramid and state.blockPoints,
    // its tetrahedra and the overlapping ones nearby into state.active; insertBlockPoints then
    // sorts its results into the inner, boundary and deferred lists, which go back to the block.
    Block& block = grid.blocks[std::uint64_t(a) +
                               std::uint64_t(grid.nx) * (std::uint64_t(b) + std::uint64_t(grid.ny) * std::uint64_t(c))];
    // t is the low corner and o the high corner of the block's box; both are used again below to
    // choose tetrahedra from the neighbours.
    Vector4f t{float(a) * grid.blockSize.x + grid.origin.x, float(b) * grid.blockSize.y + grid.origin.y,
               float(c) * grid.blockSize.z + grid.origin.z, 0.0f};
    Vector4f o{t.x + grid.blockSize.x, t.y + grid.blockSize.y, t.z + grid.blockSize.z, 0.0f};
    // Leaves the list heads of the worker's state empty for its next block. It does not free or
    // relink tetrahedra, so anything still wanted must have been spliced away before.
    auto reset = [&] {
        state.active.makeEmpty();
        state.inner.makeEmpty();
        state.boundary.makeEmpty();
    };
    HRESULT hr = preparePointPyramid(state, t, o, block.count);
    if (FAILED(hr)) {
        reset();
        return hr;
    }
    // Clears what the previous block of this worker left behind, so that its points and its
    // deferred list cannot be counted for this block.
    state.blockPoints.setSize(0);
    state.deferred = nullptr;
    state.deferredCount = 0;
    for (SampleRecord* p = block.points; p;) {
        // Read before the point is handed on, so that the walk does not depend on what happens to
        // the point's link afterwards.
        SampleRecord* next = linkedSample(*p);
        hr = state.blockPoints.push(p);
        if (SUCCEEDED(hr))
            hr = addPyramidPoint(state, p);
        if (FAILED(hr)) {
            reset();
            return hr;
        }
        p = next;
    }
    // Cleared only once every point has been taken over; an earlier failure returns with the
    // block's point list and tetrahedron lists still in place.
    block.points = nullptr;

    state.active.makeEmpty();
    spliceTetraList(state.active, block.inner);
    spliceTetraList(state.active, block.boundary);
    // The neighbourhood is one block either way, cut off at the grid's edge. For a block at index
    // 3 it covers 2 to 4 and for the next of its class, at 6, it covers 5 to 7, so two blocks that
    // run together never take from the same list. Only boundary lists are searched:
    // distributePointsToBlocks keeps a tetrahedron on an inner list only when it lies strictly
    // inside its own block.
    for (std::int32_t z = std::max(c - 1, 0); z <= std::min(c + 1, grid.nz - 1); ++z)
        for (std::int32_t y = std::max(b - 1, 0); y <= std::min(b + 1, grid.ny - 1); ++y)
            for (std::int32_t x = std::max(a - 1, 0); x <= std::min(a + 1, grid.nx - 1); ++x) {
                if (x == a && y == b && z == c)
                    continue;
                Block& other =
                    grid.blocks[std::uint64_t(x) + std::uint64_t(grid.nx) *
                                                       (std::uint64_t(y) + std::uint64_t(grid.ny) * std::uint64_t(z))];
                for (TetraLink* l = other.boundary.next; l != &other.boundary;) {
                    // The successor is saved first, because moving l to state.active rewrites its
                    // links and the walk would go on in the wrong list.
                    TetraLink* next = l->next;
                    float lo[3], hi[3];
                    tetraBox(static_cast<BlockTetrahedron*>(l), lo, hi);
                    bool outside = false;
                    // Touching the block's box is not overlap, so such a tetrahedron stays with
                    // its neighbour.
                    for (int ax = 0; ax < 3; ++ax)
                        if (hi[ax] <= lane(t, ax) || lane(o, ax) <= lo[ax])
                            outside = true;
                    if (!outside) {
                        unlinkTetra(l);
                        pushBackTetra(state.active, l);
                    }
                    l = next;
                }
            }

    hr = insertBlockPoints(state, block.count, grid.totalPoints, grid.inserted, grid.stamp, grid.progress, bounds);
    if (FAILED(hr)) {
        // The tetrahedra stay with the block, so that nothing is lost.
        spliceTetraList(block.boundary, state.active);
        spliceTetraList(block.boundary, state.inner);
        spliceTetraList(block.boundary, state.boundary);
        reset();
        return hr;
    }
    // Tetrahedra borrowed from neighbours do not go back to the lists they came from: what the
    // insertion leaves on the state's lists now belongs to this block. A later class finds those
    // that reach out of it on the boundary list.
    spliceTetraList(block.inner, state.inner);
    spliceTetraList(block.boundary, state.boundary);
    // The deferred points wait on the block for the serial pass.
    block.points = state.deferred;
    block.count = state.deferredCount;
    state.deferred = nullptr;
    state.deferredCount = 0;
    reset();
    return S_OK;
}

// The block coordinates whose box holds the centroid of t (clamped to the
// grid).
void centroidBlockCoordinates(const BlockGrid& grid, const BlockTetrahedron* t, std::int32_t (&b)[3])
{
    const std::int32_t high[3] = {grid.nx - 1, grid.ny - 1, grid.nz - 1};
    // The centroid is summed in float and in a fixed order, the same expression as in
    // collectOverlappingTetrahedra, so both get the same value for the same tetrahedron. The
    // division is done in double. With x at 1, 2, 3 and 6, origin 0 and block size 2, the centroid
    // is 3, the quotient 1.5 and the block index 1.
    for (int a = 0; a < 3; ++a) {
        const float centroid = (((pos(t->vertex[0])[a] + pos(t->vertex[1])[a]) + pos(t->vertex[2])[a]) +
                                pos(t->vertex[3])[a]) *
                               0.25f;
        b[a] = clampIndex((double(centroid) - lane(grid.origin, a)) / lane(grid.blockSize, a),
                          std::min(high[a], std::int32_t(lane(grid.extent, a))));
    }
}

std::uint64_t blockIndex(const BlockGrid& grid, const std::int32_t (&b)[3])
{
    // x runs fastest, then y, then z. The factors are widened before they are multiplied, since a
    // product of two 32-bit dimensions need not fit in 32 bits.
    return std::uint64_t(b[0]) +
           std::uint64_t(grid.nx) * (std::uint64_t(b[1]) + std::uint64_t(grid.ny) * std::uint64_t(b[2]));
}

// The block whose box holds the centroid of t (clamped to the grid).
Block& centroidBlock(BlockGrid& grid, const BlockTetrahedron* t)
{
    std::int32_t b[3];
    centroidBlockCoordinates(grid, t, b);
    return grid.blocks[blockIndex(grid, b)];
}

} // namespace

BlockGrid::~BlockGrid()
{
    freeBlocks();
    freeStates();
}

void BlockGrid::freeBlocks()
{
    freeBlock(blocks);
    blocks = nullptr;
    blockCapacity = 0;
    // With zero dimensions, runBlockClass and insertDeferredPoints find no blocks to visit, so a
    // grid whose allocation failed is not read through the null pointer there.
    nx = ny = nz = 0;
}

void BlockGrid::freeStates()
{
    // The states were made by placement new in one raw allocation, so each needs its destructor
    // called by hand before the memory goes back. stateCount must therefore equal the number of
    // constructed objects.
    for (int i = 0; i < stateCount; ++i)
        states[i].~BlockThreadState();
    freeBlock(states);
    states = nullptr;
    stateCount = 0;
}

HRESULT prepareBlockThreadStates(BlockGrid& grid, IProgressReportCallback* progress)
{
    return prepareBlockThreadStates(grid, progress, ParallelTeam::ofThisThread().size());
}

HRESULT prepareBlockThreadStates(BlockGrid& grid, IProgressReportCallback* progress, int threads)
{
    // The old states go first, even when the thread count then proves invalid or memory runs out;
    // after such a failure stateCount is 0 and the other passes refuse to run. A count of 0 is
    // raised to 1.
    grid.freeStates();
    if (threads < 0)
        return E_INVALIDARG;
    threads = std::max(threads, 1);
    void* memory = allocateBlock(saturatingBytes(std::uint64_t(threads), sizeof(BlockThreadState)));
    if (!memory)
        return E_OUTOFMEMORY;
    grid.states = static_cast<BlockThreadState*>(memory);
    for (int i = 0; i < threads; ++i)
        ::new (static_cast<void*>(grid.states + i)) BlockThreadState();
    grid.stateCount = threads;
    grid.progress = progress;
    // Lattice tetrahedra are stamped 0, so the counter starts above them and their mark is not
    // mistaken for its first value.
    grid.stamp.store(1);
    // The pending list links tetrahedra held in the pages of the states, and the old states are
    // gone, so the old links must not be followed again.
    grid.pending.makeEmpty();
    grid.keptCount = 0;
    return S_OK;
}

namespace {

// The base lattice's index ranges per axis: sites lo .. hi over K with one
// outer site either side (n in all), and the region's first site r0 and
// site count rn, which number the grid sites.
struct LatticeRange {
    std::int64_t lo[3], hi[3], r0[3], rn[3], n[3];
};

HRESULT latticeRange(const Vector4f& O, const Vector4f& C, const Vector4f& kMin, const Vector4f& kMax,
                     const Vector4f& rMin, const Vector4f& rMax, LatticeRange& g)
{
    for (int a = 0; a < 3; ++a) {
        const float o = lane(O, a), c = lane(C, a);
        // The tests are written as negations so that a NaN fails them too.
        if (!(c > 0.0f) || !(lane(kMin, a) <= lane(kMax, a)))
            return E_INVALIDARG;
        std::int64_t l, h, r1;
        // Floors give starting guesses, with one added for the upper end. With O = 0, C = 1 and K
        // from 0.3 to 2.6 they are 0 and 3, and the searches below keep both. With K.max exactly 3
        // the guess is 4, and the search steps back to 3; otherwise sites 3 and 4 would both be
        // clamped to 3 and the cubes between them would be flat.
        if (!floorIndex((double(lane(kMin, a)) - o) / c, &l) ||
            !floorIndex((double(lane(kMax, a)) - o) / c + 1.0, &h) ||
            !floorIndex((double(lane(rMin, a)) - o) / c, &g.r0[a]) ||
            !floorIndex((double(lane(rMax, a)) - o) / c + 1.0, &r1))
            return E_INVALIDARG;
        // The last site at or below K.min and the first at or above K.max:
        // neighbouring sites never clamp to the same position.
        g.lo[a] = lastIndexAtOrBelow(lane(kMin, a), o, c, l);
        // At least one cell per axis remains, even when K has no width and lies exactly on a site.
        g.hi[a] = std::max(firstIndexAtOrAbove(lane(kMax, a), o, c, h), g.lo[a] + 1);
        g.rn[a] = r1 - g.r0[a] + 1;
        // The inner sites number hi - lo + 1 and the two outer ones bring it to + 3: lo = 0 and hi
        // = 3 give 6.
        g.n[a] = g.hi[a] - g.lo[a] + 3;
    }
    return S_OK;
}

// The lattice's sites in x-fastest order: inner sites clamped into K and
// numbered in the region's grid, outer ones 16 cells outside K.
HRESULT addLatticeSites(const LatticeRange& g, const Vector4f& O, const Vector4f& C, const Vector4f& kMin,
                        const Vector4f& kMax, SampleStore& samples, CountedBuffer<SampleRecord*>& site)
{
    // s counts in the order of the three loops, z outermost, and addLatticeTetrahedra relies on
    // that order when it looks up a corner as (z * n[1] + y) * n[0] + x.
    std::uint64_t s = 0;
    for (std::int64_t z = g.lo[2] - 1; z <= g.hi[2] + 1; ++z)
        for (std::int64_t y = g.lo[1] - 1; y <= g.hi[1] + 1; ++y)
            for (std::int64_t x = g.lo[0] - 1; x <= g.hi[0] + 1; ++x) {
                const std::int64_t L[3] = {x, y, z};
                SampleRecord r{};
                bool outer = false;
                float p[3];
                // Each axis is placed on its own, and one axis beyond the range is enough to make
                // the site an outer one. With O = 0, C = 1 and K from 0.3 to 2.6, the positions
                // along an axis are -15.7, 0.3, 1, 2, 2.6 and 18.6.
                for (int a = 0; a < 3; ++a) {
                    const float c = lane(C, a);
                    if (L[a] > g.hi[a]) {
                        outer = true;
                        p[a] = lane(kMax, a) + 16.0f * c;
                    } else if (L[a] < g.lo[a]) {
                        outer = true;
                        p[a] = lane(kMin, a) - 16.0f * c;
                    } else {
                        p[a] = std::clamp(float(L[a]) * c + lane(O, a), lane(kMin, a), lane(kMax, a));
                    }
                }
                r.x = p[0];
                r.y = p[1];
                r.z = p[2];
                r.w = 0.0f;
                r.link = kNoLink;
                r.level = 0xFFFFFFFFu;
                if (outer) {
                    r.code = kOuterSiteCode;
                } else {
                    // The number counts from the region's first site r0, not from lo, so it does
                    // not depend on where K begins. With rn = (4, 5, ...) and a site 2, 1 and 1
                    // steps from r0, it is (1 * 5 + 1) * 4 + 2 = 26.
                    const std::uint64_t linear = (std::uint64_t(z - g.r0[2]) * std::uint64_t(g.rn[1]) +
                                                  std::uint64_t(y - g.r0[1])) *
                                                     std::uint64_t(g.rn[0]) +
                                                 std::uint64_t(x - g.r0[0]);
                    r.code = kGridSiteBit | std::uint32_t(linear);
                }
                VM_RETURN_IF_FAILED(samples.append(r, -1.0f, &site[s]));
                ++s;
            }
    return S_OK;
}

// Six tetrahedra per cube, linked inside the cube and to the cubes before
// it in x, y and z.
HRESULT addLatticeTetrahedra(BlockGrid& grid, const std::int64_t (&n)[3], const CountedBuffer<SampleRecord*>& site)
{
    const CubeLinks& links = cubeLinks();
    // A row of n sites has n - 1 cubes between them. Each cube takes six consecutive entries in
    // cubes, which lets a later cube find an earlier one's tetrahedra by index alone.
    const std::int64_t cx = n[0] - 1, cy = n[1] - 1, cz = n[2] - 1;
    CountedBuffer<BlockTetrahedron*> cubes;
    VM_RETURN_IF_FAILED(cubes.reallocate(std::uint64_t(cx * cy * cz) * 6));
    // The lattice is built by one thread, so all its tetrahedra come from the first state.
    BlockThreadState& state = grid.states[0];
    for (std::int64_t z = 0; z < cz; ++z)
        for (std::int64_t y = 0; y < cy; ++y)
            for (std::int64_t x = 0; x < cx; ++x) {
                const std::uint64_t cube = std::uint64_t((z * cy + y) * cx + x);
                BlockTetrahedron** tet = &cubes[cube * 6];
                for (int t = 0; t < 6; ++t) {
                    VM_RETURN_IF_FAILED(newTetrahedron(state, &tet[t]));
                    for (int k = 0; k < 4; ++k) {
                        const int bits = kCubeTetra[t][k];
                        const std::int64_t sx = x + (bits & 1), sy = y + ((bits >> 1) & 1), sz = z + ((bits >> 2) & 1);
                        tet[t]->vertex[k] = site[std::uint64_t((sz * n[1] + sy) * n[0] + sx)];
                    }
                    tet[t]->stamp = 0;
                    pushBackTetra(grid.pending, tet[t]);
                }
                // A pair of faces is linked when the later of its two tetrahedra is reached, so
                // the partner already exists and the pair is handled once. Inside a cube this is
                // the test l.tetra < t; between cubes only steps of -1 are followed, and a step of
                // +1 waits for the next cube. Faces on the lattice's outside have no partner.
                for (int t = 0; t < 6; ++t)
                    for (int f = 0; f < 4; ++f) {
                        const CubeFaceLink& l = links.link[t][f];
                        if (l.axis < 0) {
                            if (l.tetra < t)
                                linkFaces(tet[t], f, tet[l.tetra], l.face);
                        } else if (l.step < 0) {
                            // One coordinate goes back by one and the others stay. A negative
                            // result means that the face lies on the low outer side of the
                            // lattice.
                            const std::int64_t q[3] = {x - (l.axis == 0), y - (l.axis == 1), z - (l.axis == 2)};
                            if (q[0] >= 0 && q[1] >= 0 && q[2] >= 0) {
                                const std::uint64_t other = std::uint64_t((q[2] * cy + q[1]) * cx + q[0]);
                                linkFaces(tet[t], f, cubes[other * 6 + std::uint64_t(l.tetra)], l.face);
                            }
                        }
                    }
            }
    return S_OK;
}

} // namespace

HRESULT layBaseLattice(BlockGrid& grid, const Vector4f& O, const Vector4f& C, const Vector4f& kMin,
                       const Vector4f& kMax, const Vector4f& rMin, const Vector4f& rMax, SampleStore& samples)
{
    // The thread states must be prepared beforehand, as the tetrahedra are taken from the first of
    // them.
    if (grid.stateCount < 1)
        return E_UNEXPECTED;
    LatticeRange g;
    VM_RETURN_IF_FAILED(latticeRange(O, C, kMin, kMax, rMin, rMax, g));
    const std::uint64_t sites = std::uint64_t(g.n[0]) * std::uint64_t(g.n[1]) * std::uint64_t(g.n[2]);
    // The limit is tested before the pointer array is allocated. Later failures return at once and
    // leave the sites and tetrahedra added so far in samples and on the pending list.
    if (sites > (std::uint64_t(1) << 31))
        return E_OUTOFMEMORY;
    CountedBuffer<SampleRecord*> site;
    VM_RETURN_IF_FAILED(site.reallocate(sites));
    VM_RETURN_IF_FAILED(addLatticeSites(g, O, C, kMin, kMax, samples, site));
    return addLatticeTetrahedra(grid, g.n, site);
}

HRESULT buildBlockGrid(BlockGrid& grid, const Vector4f& G, const Vector4f& D, const Vector4f& xMin,
                       const Vector4f& xMax)
{
    std::int64_t I[3], J[3];
    for (int a = 0; a < 3; ++a) {
        const float s = 1.5f * lane(D, a);
        if (!(s > 0.0f))
            return E_INVALIDARG;
        lane(grid.blockSize, a) = s;
        if (!floorIndex((double(lane(xMin, a)) - lane(G, a)) / s, &I[a]) ||
            !floorIndex((double(lane(xMax, a)) - lane(G, a)) / s + 1.0, &J[a]) || J[a] < I[a])
            return E_INVALIDARG;
        lane(grid.origin, a) = lane(G, a) + float(I[a]) * s;
        lane(grid.extent, a) = float(J[a] - I[a]);
    }
    grid.blockSize.w = grid.origin.w = grid.extent.w = 0.0f;
    const std::uint64_t nx = std::uint64_t(J[0] - I[0] + 1), ny = std::uint64_t(J[1] - I[1] + 1),
                        nz = std::uint64_t(J[2] - I[2] + 1);
    // Every dimension is tested first, so that nx * ny stays below 2^62; once that product is
    // known to be at most 2^31, multiplying by nz cannot wrap in 64 bits either.
    if (nx > 0x7FFFFFFF || ny > 0x7FFFFFFF || nz > 0x7FFFFFFF || nx * ny > (std::uint64_t(1) << 31) ||
        nx * ny * nz > (std::uint64_t(1) << 31))
        return E_OUTOFMEMORY;
    const std::uint64_t count = nx * ny * nz;
    // A large enough array is used again. The old contents are not copied when it grows, since the
    // loop below sets every block anew.
    if (grid.blockCapacity < count) {
        grid.freeBlocks();
        void* memory = allocateBlock(saturatingBytes(count, sizeof(Block)));
        if (!memory)
            return E_OUTOFMEMORY;
        grid.blocks = static_cast<Block*>(memory);
        grid.blockCapacity = count;
    }
    grid.nx = std::int32_t(nx);
    grid.ny = std::int32_t(ny);
    grid.nz = std::int32_t(nz);
    // Emptying the lists only forgets the tetrahedra, which live in the pages of the states. Those
    // still needed must be on the pending list by then, from which distributePointsToBlocks shares
    // them out.
    for (std::uint64_t i = 0; i < count; ++i) {
        Block& b = grid.blocks[i];
        b.index = std::uint32_t(i);
        b.points = nullptr;
        b.count = 0;
        b.boundary.makeEmpty();
        b.inner.makeEmpty();
    }
    grid.inserted.store(0);
    grid.totalPoints = 0;
    return S_OK;
}

namespace {

// Where a pending tetrahedron goes: twice the index of the block holding its
// centroid (clamped to the grid's extent), plus one when its box lies
// strictly inside that block.
std::uint64_t pendingPlace(const BlockGrid& grid, const BlockTetrahedron* t)
{
    std::int32_t b[3];
    centroidBlockCoordinates(grid, t, b);
    float lo[3], hi[3];
    tetraBox(t, lo, hi);
    bool inside = true;
    for (int a = 0; a < 3; ++a) {
        const float m = float(b[a]) * lane(grid.blockSize, a) + lane(grid.origin, a);
        // A box that touches a side of the block is not inside, and neither is one with a NaN. A
        // tetrahedron inside block 7 gives 15, and one that reaches out of it gives 14; the
        // callers undo this with a shift and a mask.
        if (!(lo[a] > m && hi[a] < m + lane(grid.blockSize, a)))
            inside = false;
    }
    return 2 * blockIndex(grid, b) + (inside ? 1 : 0);
}

} // namespace

void distributePointsToBlocks(BlockGrid& grid, SampleRecord* newPoints)
{
    for (SampleRecord* p = newPoints; p;) {
        // setLinkedSample below overwrites this link. Each point goes to the front of its block's
        // list, so the lists end up in reverse order of arrival.
        SampleRecord* next = linkedSample(*p);
        // A point a rounding step beyond the grid goes to the nearest block.
        std::int32_t b[3];
        const std::int32_t high[3] = {grid.nx - 1, grid.ny - 1, grid.nz - 1};
        for (int a = 0; a < 3; ++a)
            b[a] = clampIndex((double(pos(p)[a]) - lane(grid.origin, a)) / lane(grid.blockSize, a), high[a]);
        Block& block =
            grid.blocks[std::uint64_t(b[0]) +
                        std::uint64_t(grid.nx) * (std::uint64_t(b[1]) + std::uint64_t(grid.ny) * std::uint64_t(b[2]))];
        setLinkedSample(*p, block.points);
        block.points = p;
        ++block.count;
        ++grid.totalPoints;
        p = next;
    }
    // The pending tetrahedra, by the block of their centroid: their blocks
    // side by side, then each joins its block's list in the pending order.
    std::uint64_t pending = 0;
    for (TetraLink* l = grid.pending.next; l != &grid.pending; l = l->next)
        ++pending;
    CountedBuffer<BlockTetrahedron*> order;
    CountedBuffer<std::uint64_t> place;
    // The parallel way needs both arrays. Without the memory, or with fewer than two tetrahedra,
    // the serial loop at the end gives the same lists in the same order.
    if (pending > 1 && SUCCEEDED(order.reallocate(pending)) && SUCCEEDED(place.reallocate(pending))) {
        std::uint64_t i = 0;
        for (TetraLink* l = grid.pending.next; l != &grid.pending; l = l->next)
            order[i++] = static_cast<BlockTetrahedron*>(l);
        grid.pending.makeEmpty();
        // The rounding mode belongs to each thread, so it is read here in the opener and handed to
        // the workers.
        const int mode = std::fegetround();
        ParallelChunks chunks(pending, 2048);
        (void)parallelRegion(
            ParallelTeam(grid.stateCount), [] { return S_OK; },
            [&](int) -> HRESULT {
                const RoundingModeScope callerMode(mode);
                std::uint64_t first = 0, end = 0;
                while (chunks.next(first, end))
                    for (std::uint64_t j = first; j < end; ++j)
                        place[j] = pendingPlace(grid, order[j]);
                return S_OK;
            });
        // The lists are filled by one thread in pending order, so their order does not depend on
        // the number of workers or on which chunk finished first.
        for (std::uint64_t j = 0; j < pending; ++j) {
            Block& block = grid.blocks[place[j] >> 1];
            pushBackTetra((place[j] & 1) ? block.inner : block.boundary, order[j]);
        }
        return;
    }
    while (!grid.pending.empty()) {
        BlockTetrahedron* t = static_cast<BlockTetrahedron*>(grid.pending.next);
        // Taken off the pending list first, since the same links then serve the block's list.
        unlinkTetra(t);
        const std::uint64_t p = pendingPlace(grid, t);
        Block& block = grid.blocks[p >> 1];
        pushBackTetra((p & 1) ? block.inner : block.boundary, t);
    }
}

HRESULT runBlockClass(BlockGrid& grid, int k)
{
    if (k < 0 || k > 26 || grid.stateCount < 1)
        return E_INVALIDARG;
    // The class number is k = dx + 3 dy + 9 dz, each offset from 0 to 2: k = 14 gives 2, 1 and 1.
    // The counts round up: with nx = 7, offset 0 has three blocks (0, 3 and 6) and offset 2 has
    // two (2 and 5). A grid too small for an offset gives 0 and the class is empty.
    const std::int32_t dx = k % 3, dy = (k % 9) / 3, dz = k / 9;
    const std::int32_t cx = (grid.nx - dx + 2) / 3, cy = (grid.ny - dy + 2) / 3, cz = (grid.nz - dz + 2) / 3;
    if (cx <= 0 || cy <= 0 || cz <= 0)
        return S_OK;
    const std::int64_t count = std::int64_t(cx) * cy * cz;
    FirstFailure failure;
    const int mode = std::fegetround();
    ParallelChunks chunks(static_cast<std::uint64_t>(count), 1);
    (void)parallelRegion(
        ParallelTeam(grid.stateCount), [] { return S_OK; },
        [&](int thread) -> HRESULT {
            // Every worker rounds as the opener does and restores its own mode.
            const RoundingModeScope callerMode(mode);
            // A state is used without a lock, so no two workers may share one; the team is opened
            // with stateCount threads for that reason.
            BlockThreadState& state = grid.states[thread % grid.stateCount];
            std::uint64_t first = 0, end = 0;
            while (chunks.next(first, end)) {
                const std::int64_t i = static_cast<std::int64_t>(first);
                // After a failure the remaining chunks are drawn but skipped, while blocks already
                // under way run to their end.
                if (failure.failed())
                    continue;
                // Turns the number within the class into block coordinates. With cx = 3, cy = 2
                // and i = 7, the steps are 1, 0 and 1, so the block is (dx + 3, dy, dz + 3).
                const std::int32_t a = dx + 3 * std::int32_t(i % cx);
                const std::int32_t b = dy + 3 * std::int32_t((i / cx) % cy);
                const std::int32_t c = dz + 3 * std::int32_t(i / (std::int64_t(cx) * cy));
                const Block& block =
                    grid.blocks[std::uint64_t(a) + std::uint64_t(grid.nx) *
                                                       (std::uint64_t(b) + std::uint64_t(grid.ny) * std::uint64_t(c))];
                // A block without points keeps its tetrahedra as they are; its neighbours can
                // still take those on its boundary list.
                if (block.count == 0)
                    continue;
                const InsertionBounds bounds = blockBounds(grid, a, b, c);
                failure.record(tetrahedraliseBlock(grid, state, a, b, c, &bounds));
            }
            return S_OK;
        });
    return failure.result();
}

HRESULT runBlockPass(BlockGrid& grid, SampleRecord* newPoints)
{
    distributePointsToBlocks(grid, newPoints);
    // The classes run one after another, because blocks of different classes may be neighbours and
    // change each other's lists. A failure ends the pass before the deferred points are tried.
    for (int k : kBlockPassOrder)
        VM_RETURN_IF_FAILED(runBlockClass(grid, k));
    return insertDeferredPoints(grid);
}

HRESULT insertDeferredPoints(BlockGrid& grid)
{
    if (grid.stateCount < 1)
        return E_UNEXPECTED;
    const std::uint64_t blocks = std::uint64_t(grid.nx) * std::uint64_t(grid.ny) * std::uint64_t(grid.nz);
    BlockThreadState& state = grid.states[0];
    // A walk can begin at any tetrahedron in use, so one is looked for only when the first waiting
    // point turns up.
    BlockTetrahedron* start = nullptr;
    for (std::uint64_t i = 0; i < blocks; ++i) {
        Block& block = grid.blocks[i];
        if (!block.points)
            continue;
        if (!start) {
            // Any tetrahedron of a list is in use.
            for (std::uint64_t j = 0; j < blocks && !start; ++j) {
                const Block& other = grid.blocks[j];
                if (!other.inner.empty())
                    start = static_cast<BlockTetrahedron*>(other.inner.next);
                else if (!other.boundary.empty())
                    start = static_cast<BlockTetrahedron*>(other.boundary.next);
            }
            if (!start)
                return E_UNEXPECTED;
        }
        while (SampleRecord* p = block.points) {
            // The point leaves the list before the attempt; if that fails, the points behind it
            // are still on the block.
            block.points = linkedSample(*p);
            --block.count;
            state.active.makeEmpty();
            BlockTetrahedron* L = locatePoint(start, p, takeStamp(grid.stamp));
            const HRESULT hr = insertPointDelaunay(state, L, p, takeStampPair(grid.stamp));
            // What the insertion made or gave back joins the lists, also when
            // it failed, so that nothing is lost.
            while (!state.active.empty()) {
                BlockTetrahedron* t = static_cast<BlockTetrahedron*>(state.active.next);
                unlinkTetra(t);
                // The boundary list suits any tetrahedron, since blocks nearby search it; the
                // inner list would first need the strict box test.
                pushBackTetra(centroidBlock(grid, t).boundary, t);
                // The insertion may have removed the old start, so the next walk begins at a
                // tetrahedron just put on a list.
                start = t;
            }
            VM_RETURN_IF_FAILED(hr);
            ++grid.deferredPoints;
            grid.inserted.fetch_add(1);
        }
        block.count = 0;
    }
    return S_OK;
}

void collectOverlappingTetrahedra(BlockGrid& grid, const Vector4f& s0, const Vector4f& s1, Vector4f* outMin,
                                  Vector4f* outMax)
{
    // The scan below goes through whole pages, where free slots look like any other. Marking the
    // free ones with a fresh stamp lets it skip them and leaves their free list links alone.
    const std::int32_t stamp = takeStamp(grid.stamp);
    for (int i = 0; i < grid.stateCount; ++i)
        for (TetraLink* l = grid.states[i].freeList.next; l != &grid.states[i].freeList; l = l->next)
            static_cast<BlockTetrahedron*>(l)->stamp = stamp;
    Vector4f lo = s0, hi = s1;
    // The chosen tetrahedra are relinked straight from the pages and not taken off the block lists
    // first. Those lists must be emptied, as buildBlockGrid does, before they are walked again.
    grid.pending.makeEmpty();
    std::uint64_t largest = 0;
    // One array serves all the states in turn, so it has the size of the largest.
    for (int i = 0; i < grid.stateCount; ++i)
        largest = std::max(largest, grid.states[i].allocated());
    // A byte per tetrahedron of a state: whether it meets the zone. Without
    // it the tests run one after another.
    CountedBuffer<std::uint8_t> meets;
    const bool sideBySide = SUCCEEDED(meets.reallocate(std::max<std::uint64_t>(largest, 1)));
    const ParallelTeam team(grid.stateCount);
    const int mode = std::fegetround();
    for (int i = 0; i < grid.stateCount; ++i) {
        BlockThreadState& state = grid.states[i];
        const std::uint64_t n = state.allocated();
        // The tests side by side: a tetrahedron apart from the zone links to
        // itself and stays; the others are marked. Then the marked ones join
        // the pending list in page order.
        std::atomic<std::uint64_t> kept{0};
        if (sideBySide) {
            ParallelChunks chunks(n, 4096);
            (void)parallelRegion(
                team, [] { return S_OK; },
                [&](int) -> HRESULT {
                    const RoundingModeScope callerMode(mode);
                    std::uint64_t first = 0, end = 0, apart = 0;
                    while (chunks.next(first, end)) {
                        for (std::uint64_t j = first; j < end; ++j) {
                            BlockTetrahedron* t = &state.pages[j];
                            // Written before any test, because the entry may still hold the answer
                            // for the previous state. Each mark is a whole byte, so workers can
                            // write neighbouring entries without a data race.
                            meets[j] = 0;
                            if (t->stamp == stamp)
                                continue;
                            if (apartFromZone(t, s0, s1)) {
                                // A list of one: the tetrahedron no longer points into the lists
                                // it was on before.
                                t->next = t->prev = t;
                                ++apart;
                            } else {
                                meets[j] = 1;
                            }
                        }
                    }
                    // Each worker adds its own total once, and the sum is read only after the
                    // region, so nothing else depends on the order of the additions.
                    kept.fetch_add(apart, std::memory_order_relaxed);
                    return S_OK;
                });
            grid.keptCount += kept.load(std::memory_order_relaxed);
        }
        // One thread does the linking, so the pending order follows states and pages and not the
        // timing of the workers.
        for (std::uint64_t j = 0; j < n; ++j) {
            BlockTetrahedron* t = &state.pages[j];
            if (sideBySide) {
                if (!meets[j])
                    continue;
            } else {
                if (t->stamp == stamp)
                    continue;
                if (apartFromZone(t, s0, s1)) {
                    t->next = t->prev = t;
                    ++grid.keptCount;
                    continue;
                }
            }
            pushBackTetra(grid.pending, t);
            for (int a = 0; a < 3; ++a) {
                const float centroid = (((pos(t->vertex[0])[a] + pos(t->vertex[1])[a]) + pos(t->vertex[2])[a]) +
                                        pos(t->vertex[3])[a]) *
                                       0.25f;
                // The range starts as the zone and grows to take in each centroid. With a zone up
                // to 10 and vertices at 8, 9, 12 and 19, the centroid 12 raises the upper end to
                // 12. A block grid laid over the result then covers the centroids by which
                // pendingPlace chooses a block.
                lane(lo, a) = std::min(lane(lo, a), centroid);
                lane(hi, a) = std::max(lane(hi, a), centroid);
            }
        }
    }
    *outMin = lo;
    *outMax = hi;
}

} // namespace vm
