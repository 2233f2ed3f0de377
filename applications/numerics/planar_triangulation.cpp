/*
 * Builds a Delaunay triangulation by inserting points one at a time. triangulate checks and sorts
 * the caller's array, seeds the active list with one huge enclosing triangle and passes each
 * distinct point to insert, which replaces the triangles whose circumcircle holds the point by a
 * fan around it. Since points come in ascending y, triangles whose circle the sweep has passed
 * move to a finished list and are not tested again. Results point into the caller's array and into
 * the object, so both must outlive their use.
 */
#include "applications/numerics/planar_triangulation.h"

#include "applications/core/containers/growable_array.h"
#include "applications/core/math/heap_sort.h"

#include <cmath>
#include <cstring>

namespace vm {
namespace {

// makeTriangle keeps the corners counter-clockwise, which inCircle needs for its sign. Of the
// centre only y is stored, as the sweep test in insert uses nothing else.
struct Triangle {
    const PlanarVertex* corner[3];
    double centreY;
    double radius; // infinite for a triangle without area
};

// Directed as its triangle runs counter-clockwise, so a neighbour across the same edge lists it
// from b to a.
struct Edge {
    const PlanarVertex* a;
    const PlanarVertex* b;
};

double orientation(const PlanarVertex* a, const PlanarVertex* b, const PlanarVertex* c)
{
    return (double{b->x} - a->x) * (double{c->y} - a->y) - (double{b->y} - a->y) * (double{c->x} - a->x);
}

// Positive when p lies inside the circumcircle of the counter-clockwise
// triangle.
double inCircle(const Triangle& t, const PlanarVertex* p)
{
    double m[3][3];
    for (int i = 0; i < 3; ++i) {
        const double dx = double{t.corner[i]->x} - p->x;
        const double dy = double{t.corner[i]->y} - p->y;
        m[i][0] = dx;
        m[i][1] = dy;
        m[i][2] = dx * dx + dy * dy;
    }
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Takes the corners in either order. For (0,0), (0,1), (1,0) the orientation is -1, so the last
// two swap; then d = 2, the centre is (0.5, 0.5) and the radius about 0.707.
Triangle makeTriangle(const PlanarVertex* a, const PlanarVertex* b, const PlanarVertex* c)
{
    if (orientation(a, b, c) < 0.0) {
        const PlanarVertex* s = b;
        b = c;
        c = s;
    }
    // The infinite radius keeps a triangle without area active, since the sweep test in insert
    // cannot be true for it.
    Triangle t{{a, b, c}, 0.0, INFINITY};
    const double ax = a->x, ay = a->y;
    const double bx = double{b->x} - ax, by = double{b->y} - ay;
    const double cx = double{c->x} - ax, cy = double{c->y} - ay;
    const double d = 2.0 * (bx * cy - by * cx);
    if (d != 0.0) {
        const double b2 = bx * bx + by * by;
        const double c2 = cx * cx + cy * cy;
        const double ux = (cy * b2 - by * c2) / d;
        const double uy = (bx * c2 - cx * b2) / d;
        t.centreY = ay + uy;
        t.radius = std::sqrt(ux * ux + uy * uy);
    }
    return t;
}

class Triangulator2D final : public ComObject<Triangulator2D, ITriangulator2D> {
public:
    HRESULT triangulate(PlanarVertex* vertices, std::uint32_t count, const std::uint32_t* constraints,
                        std::uint32_t constraintCount) override
    {
        if (!vertices)
            return E_INVALIDARG;
        // Emptied before the remaining checks, so a return from one of them leaves a count of
        // zero.
        active_.setSize(0);
        finished_.setSize(0);
        if (constraints && constraintCount)
            return E_NOTIMPL;
        if (count < 3)
            return S_FALSE;
        float minX = 1e38f, minY = 1e38f, maxX = -1e38f, maxY = -1e38f;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!std::isfinite(vertices[i].x) || !std::isfinite(vertices[i].y))
                return E_INVALIDARG;
            minX = std::fmin(minX, vertices[i].x);
            maxX = std::fmax(maxX, vertices[i].x);
            minY = std::fmin(minY, vertices[i].y);
            maxY = std::fmax(maxY, vertices[i].y);
        }
        const double width = double{maxX} - minX;
        const double height = double{maxY} - minY;
        // Catches points on one horizontal or vertical line; points on a slanted line have both
        // width and height and go on.
        if (!(width * height > 0.0))
            return S_FALSE;
        // The enclosing triangle must stay a finite float.
        if (std::fmax(std::fabs(double{minX}), std::fabs(double{maxX})) > 1e30 ||
            std::fmax(std::fabs(double{minY}), std::fabs(double{maxY})) > 1e30 || std::fmax(width, height) > 1e30)
            return E_INVALIDARG;

        // Must come before any triangle is built, because triangles keep pointers into this array.
        // The tie on x puts equal positions side by side, as the duplicate check below needs.
        heapSortBy(vertices, count, [](const PlanarVertex& a, const PlanarVertex& b) {
            return a.y > b.y || (a.y == b.y && a.x > b.x);
        });
        for (std::uint32_t i = 0; i < count; ++i) {
            vertices[i].binLink = nullptr;
            vertices[i].frontLink = nullptr;
        }

        // The enclosing triangle, far enough out that it leaves the
        // triangles among the points Delaunay but for hull slivers.
        const double side = 1000.0 * std::fmax(width, height);
        const double cx = 0.5 * (double{minX} + maxX);
        const double cy = 0.5 * (double{minY} + maxY);
        // For a box 2 wide and 1 high centred on the origin, side is 2000 and the corners are
        // (-2000, -2000), (2000, -2000) and (0, 2000).
        const double corners[3][2] = {{cx - side, cy - side}, {cx + side, cy - side}, {cx, cy + side}};
        for (int k = 0; k < 3; ++k) {
            std::memset(&artificial_[k], 0, sizeof artificial_[k]);
            artificial_[k].x = static_cast<float>(corners[k][0]);
            artificial_[k].y = static_cast<float>(corners[k][1]);
            artificial_[k].index = -1;
        }
        HRESULT hr = active_.push(makeTriangle(&artificial_[0], &artificial_[1], &artificial_[2]));
        for (std::uint32_t i = 0; SUCCEEDED(hr) && i < count; ++i) {
            if (i > 0 && vertices[i].x == vertices[i - 1].x && vertices[i].y == vertices[i - 1].y)
                continue; // a repeated position takes part in no triangle
            hr = insert(&vertices[i]);
        }
        // A failure inside insert can leave the active list half rewritten, so both lists are
        // dropped.
        if (FAILED(hr)) {
            active_.setSize(0);
            finished_.setSize(0);
            return hr;
        }
        return S_OK;
    }

    std::uint32_t getTriangleCount() override
    {
        return static_cast<std::uint32_t>(active_.size() + finished_.size());
    }

    HRESULT getTriangles(const PlanarVertex** out, std::uint32_t capacity) override
    {
        if (!out)
            return E_POINTER;
        if (capacity < getTriangleCount())
            return E_INVALIDARG;
        for (const GrowableArray<Triangle>* list : {&finished_, &active_})
            for (std::uint64_t t = 0; t < list->size(); ++t)
                for (int k = 0; k < 3; ++k)
                    *out++ = (*list)[t].corner[k];
        return S_OK;
    }

    std::uint32_t getAddedVertexCount() override { return 0; }

    HRESULT getAddedVertices(PlanarVertex* out, std::uint32_t) override { return out ? S_OK : E_POINTER; }

private:
    // One pass splits the active triangles three ways: passed by the sweep, removed because p is
    // in their circle, or kept. Kept ones are compacted in place; kept never exceeds t, so no
    // unread entry is overwritten.
    HRESULT insert(const PlanarVertex* p)
    {
        edges_.setSize(0);
        std::uint64_t kept = 0;
        for (std::uint64_t t = 0; t < active_.size(); ++t) {
            const Triangle tri = active_[t];
            // Points come in ascending y: a circle wholly below this one's
            // y never takes another point.
            if (tri.centreY + tri.radius * (1.0 + 1e-9) < p->y) {
                // With centre y 2 and radius 3 the circle's top is at 5: a point at y 6 retires
                // the triangle, one at y 5 does not. The 1e-9 margin holds back a triangle whose
                // top is within rounding of p.
                VM_RETURN_IF_FAILED(finished_.push(tri));
                continue;
            }
            // Strict, so a triangle whose circle value for p comes out as zero is kept.
            if (inCircle(tri, p) > 0.0) {
                for (int k = 0; k < 3; ++k)
                    VM_RETURN_IF_FAILED(edges_.push(Edge{tri.corner[k], tri.corner[(k + 1) % 3]}));
                continue;
            }
            active_[kept++] = tri;
        }
        VM_RETURN_IF_FAILED(active_.setSize(kept));
        // The cavity's boundary: edges of exactly one removed triangle.
        for (std::uint64_t e = 0; e < edges_.size(); ++e) {
            // Two removed neighbours give six edges; their common edge appears once in each
            // direction and drops out, so four remain and p gets four new triangles.
            bool shared = false;
            for (std::uint64_t f = 0; f < edges_.size() && !shared; ++f)
                shared = f != e && edges_[f].a == edges_[e].b && edges_[f].b == edges_[e].a;
            if (!shared)
                VM_RETURN_IF_FAILED(active_.push(makeTriangle(edges_[e].a, edges_[e].b, p)));
        }
        return S_OK;
    }

    // Triangles in both lists may point here, and the next run rewrites these vertices, so
    // pointers handed out earlier should not be used across runs.
    PlanarVertex artificial_[3] = {};
    GrowableArray<Triangle> active_;
    GrowableArray<Triangle> finished_;
    GrowableArray<Edge> edges_;
};

} // namespace

HRESULT createTriangulator2D(ITriangulator2D** out)
{
    return createObject<ITriangulator2D, Triangulator2D>(out);
}

} // namespace vm
