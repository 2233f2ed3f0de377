// The tetrahedralisation of a part while it is being built: tetrahedra in
// per-thread pages, the point pyramid that picks the next point to insert
// near a tetrahedron, the Delaunay insertion, and the block grid whose
// blocks are processed in 27 conflict-free classes.
//
// All float-to-index conversions here are floors; the callers run under
// round-down (RoundDownScope), and the parallel workers take the opener's
// rounding mode and restore their own.
//
// The blocks of one class run at the same time, each insertion kept inside
// its block's 3 x 3 x 3 neighbourhood by InsertionBounds: a block's thread
// changes only tetrahedra strictly inside the neighbourhood (shrunk by a
// margin, so that the neighbourhoods of one class keep a gap between them),
// reads only those, their face neighbours and the tetrahedra of the lists
// of its neighbourhood's blocks, and a block's lists only hold tetrahedra
// that touch the block. An insertion whose walk or cavity would go further
// leaves nothing changed; its point is deferred and inserted after the 27
// classes by a serial pass without bounds. With the points of a pass spread
// no more thinly than one site per cell of the pass's grid around where
// they are inserted (the lattice and the grid sites see to it), no point is
// deferred.
#pragma once

#include "applications/core/containers/chunked_array.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/math/matrix.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/mvs/tetra/sample_records.h"
#include "platform/hresult.h"

#include <atomic>
#include <cstdint>

namespace vm {

// Links of the circular lists a tetrahedron is in; a list's sentinel is a
// bare link. A tetrahedron linked to itself is in no list.
struct TetraLink {
    TetraLink* next;
    TetraLink* prev;

    void makeEmpty() { next = prev = this; }
    bool empty() const { return next == this; }
};

struct BlockTetrahedron : TetraLink {
    SampleRecord* vertex[4];
    BlockTetrahedron* neighbour[4];
    std::int32_t neighbourFace[4];
    std::int32_t stamp;
};

inline void unlinkTetra(TetraLink* t)
{
    t->prev->next = t->next;
    t->next->prev = t->prev;
    t->next = t->prev = t;
}
inline void pushBackTetra(TetraLink& list, TetraLink* t)
{
    t->prev = list.prev;
    t->next = &list;
    list.prev->next = t;
    list.prev = t;
}
inline void pushFrontTetra(TetraLink& list, TetraLink* t)
{
    t->next = list.next;
    t->prev = &list;
    list.next->prev = t;
    list.next = t;
}
// Moves every item of `from` to the end of `to`.
void spliceTetraList(TetraLink& to, TetraLink& from);

// The not yet inserted points of one block, hashed by cell at up to six
// levels (level topLevel is the finest).
struct PyramidNode {
    std::uint32_t keys[8];
    SampleRecord* points[8];
    std::uint32_t next;
};
struct PyramidBucket {
    std::uint32_t head;
    std::uint32_t count;
};

struct PointPyramid {
    static constexpr int kMaxLevels = 6;

    Vector4f boxMin{}, boxMax{};
    std::uint32_t f = 2;
    float scale = 0.0f;
    int topLevel = 0;
    std::uint32_t levelMask[kMaxLevels] = {};
    std::uint64_t levelOffset[kMaxLevels] = {};
    CountedBuffer<PyramidBucket> buckets;
    GrowableArray<PyramidNode> nodes;
    // Where removePyramidPoint starts looking among the children; it goes on
    // by one per level visited and starts over for every block, so that a
    // block's order of insertion does not depend on the thread that runs it.
    std::uint32_t visitCounter = 0;
};

struct EdgeEntry {
    const SampleRecord* u;
    const SampleRecord* v;
    BlockTetrahedron* tetra;
    std::int32_t face;
    std::uint32_t next;
};

// The chained hash that pairs the new tetrahedra of one insertion across
// their faces through the new point.
struct EdgeTable {
    CountedBuffer<std::uint32_t> heads;
    GrowableArray<EdgeEntry> entries;
    std::uint32_t freeEntry = 0xFFFFFFFFu;
    std::uint64_t count = 0;
};

// The reach of the insertions of one block while the other blocks of its
// class run: [lo, hi] is the open box a changed tetrahedron must lie
// strictly inside, [homeLo, homeHi] the block's own box (a little widened)
// that a tetrahedron a cavity gives back must touch. Sides on the grid's
// outside are infinite.
struct InsertionBounds {
    float lo[3], hi[3];
    float homeLo[3], homeHi[3];
};

struct BlockThreadState {
    PointPyramid pyramid;
    ChunkedArray<BlockTetrahedron, 65536> pages;
    TetraLink freeList;
    TetraLink active;
    TetraLink inner;
    TetraLink boundary;
    EdgeTable edges;
    GrowableArray<BlockTetrahedron*> cavity;
    GrowableArray<BlockTetrahedron*> fresh;
    GrowableArray<BlockTetrahedron*> givenBack;
    // The points of the block being run.
    GrowableArray<SampleRecord*> blockPoints;
    // Points of the block being run whose insertion would have left its
    // bounds or that no tetrahedron of its lists led to, chained through
    // their links, and their number.
    SampleRecord* deferred = nullptr;
    std::uint64_t deferredCount = 0;

    BlockThreadState()
    {
        freeList.makeEmpty();
        active.makeEmpty();
        inner.makeEmpty();
        boundary.makeEmpty();
    }
    BlockThreadState(const BlockThreadState&) = delete;
    BlockThreadState& operator=(const BlockThreadState&) = delete;

    // Tetrahedra handed out of the pages (in use or on the free list).
    std::uint64_t allocated() const { return pages.handedOut(); }
};

struct Block {
    std::uint32_t index;
    SampleRecord* points;
    std::uint64_t count;
    TetraLink boundary;
    TetraLink inner;
};

class BlockGrid {
public:
    BlockGrid() { pending.makeEmpty(); }
    ~BlockGrid();
    BlockGrid(const BlockGrid&) = delete;
    BlockGrid& operator=(const BlockGrid&) = delete;

    Vector4f origin{};
    Vector4f blockSize{};
    Vector4f extent{};
    std::int32_t nx = 0, ny = 0, nz = 0;
    Block* blocks = nullptr;
    std::uint64_t blockCapacity = 0;
    IProgressReportCallback* progress = nullptr;
    std::atomic<std::int32_t> stamp{1};
    std::atomic<std::uint64_t> inserted{0};
    std::uint64_t totalPoints = 0;
    TetraLink pending;
    // Tetrahedra that the second pass leaves alone; they stay linked to
    // themselves, so that an insertion may take one over on any thread.
    std::uint64_t keptCount = 0;
    // Points the block passes deferred to their serial pass, over all passes.
    std::uint64_t deferredPoints = 0;

    BlockThreadState* states = nullptr;
    int stateCount = 0;

    void freeBlocks();
    void freeStates();
};

// Stamps for the walks: one fresh value, or two (s - 1 and s) for an
// insertion.
inline std::int32_t takeStamp(std::atomic<std::int32_t>& counter) { return counter.fetch_add(1) + 1; }
inline std::int32_t takeStampPair(std::atomic<std::int32_t>& counter) { return counter.fetch_add(2) + 2; }

// --- point pyramid and Delaunay insertion ---

HRESULT preparePointPyramid(BlockThreadState& state, const Vector4f& boxMin, const Vector4f& boxMax,
                            std::uint64_t pointCount);
HRESULT addPyramidPoint(BlockThreadState& state, SampleRecord* point);
void removePyramidPoint(BlockThreadState& state, SampleRecord* point);
// The pending point of a cell, or null (also when the cell is not there).
SampleRecord* findPyramidPoint(const BlockThreadState& state, int level, std::uint32_t x, std::uint32_t y,
                               std::uint32_t z);
// Finest-level cell coordinates of a position.
void pyramidCell(const PointPyramid& pyramid, const float* p, std::uint32_t cell[3]);

// Inserts the n points of the block (in the pyramid and in blockPoints);
// with bounds, a point whose insertion would leave them goes to the state's
// deferred chain, and so does every point still pending at the end.
HRESULT insertBlockPoints(BlockThreadState& state, std::uint64_t n, std::uint64_t total,
                          std::atomic<std::uint64_t>& inserted, std::atomic<std::int32_t>& stamps,
                          IProgressReportCallback* progress, const InsertionBounds* bounds = nullptr);
// The tetrahedron holding p, walking from start; null when bounds are given
// and the walk would start or step outside them (no stamp is then written
// outside them).
BlockTetrahedron* locatePoint(BlockTetrahedron* start, const SampleRecord* p, std::int32_t stamp,
                              const InsertionBounds* bounds = nullptr);
// Inserts p into the tetrahedralisation through its conflict zone around L
// (stamps s - 1 and s are this insertion's). New tetrahedra and tetrahedra
// given back by the cavity go to the front of the state's active list. An
// exact duplicate of a vertex gets no tetrahedron. With bounds, S_FALSE
// when the cavity or a tetrahedron next to it lies outside them, or a
// tetrahedron given back does not touch the block: nothing but stamps
// inside the bounds has then changed.
HRESULT insertPointDelaunay(BlockThreadState& state, BlockTetrahedron* L, SampleRecord* p, std::int32_t s,
                            const InsertionBounds* bounds = nullptr);

// A tetrahedron from the state's free list or pages, its links to itself.
HRESULT newTetrahedron(BlockThreadState& state, BlockTetrahedron** out);
void linkFaces(BlockTetrahedron* a, int fa, BlockTetrahedron* b, int fb);

// --- block passes ---

HRESULT prepareBlockThreadStates(BlockGrid& grid, IProgressReportCallback* progress);
HRESULT prepareBlockThreadStates(BlockGrid& grid, IProgressReportCallback* progress, int threads);

// Sites on the grid (O, C) over K (with a ring of outer sites 16 cells
// beyond) with codes relative to the index box of R, appended to `samples`,
// and six tetrahedra per lattice cube, made in the first thread state and
// put on the grid's pending list.
HRESULT layBaseLattice(BlockGrid& grid, const Vector4f& O, const Vector4f& C, const Vector4f& kMin,
                       const Vector4f& kMax, const Vector4f& rMin, const Vector4f& rMax, SampleStore& samples);

HRESULT buildBlockGrid(BlockGrid& grid, const Vector4f& G, const Vector4f& D, const Vector4f& xMin,
                       const Vector4f& xMax);
// Distributes the points and runs the 27 classes, then the deferred points.
HRESULT runBlockPass(BlockGrid& grid, SampleRecord* newPoints);
// Inserts the points the classes deferred (left on their blocks' point
// chains), block by block on one thread, each walked to from the last
// tetrahedron made; what an insertion makes goes to the boundary list of
// the block of its centroid.
HRESULT insertDeferredPoints(BlockGrid& grid);
// The new points onto their blocks' chains, then the pending tetrahedra
// onto their centroid blocks' lists: the blocks are found on the grid's
// team, the lists filled in the pending order.
void distributePointsToBlocks(BlockGrid& grid, SampleRecord* newPoints);
HRESULT runBlockClass(BlockGrid& grid, int k);
// The tetrahedra in use whose boxes meet the open zone (s0, s1) go to the
// pending list in page order (the others link to themselves and are kept);
// the zone widened by their centroids. The tests run on the grid's team.
void collectOverlappingTetrahedra(BlockGrid& grid, const Vector4f& s0, const Vector4f& s1, Vector4f* outMin,
                                  Vector4f* outMax);

inline constexpr int kBlockPassOrder[27] = {13, 12, 14, 10, 16, 4,  22, 1,  7,  19, 25, 3,  5, 21,
                                            23, 9,  11, 15, 17, 0,  2,  6,  8,  18, 20, 24, 26};

} // namespace vm
