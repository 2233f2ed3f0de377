/*
 * Builds a 2-D Delaunay triangulation by sweeping over points numbered in ascending y.
 * Initialisation sizes a bucket table, filling threads the points into it, and the sweep then
 * repeats four steps: waiting front edges claim their earliest point, claimed points are placed in
 * number order, points far enough behind are closed off the front, and queued inner edges are
 * flipped where needed. The steps share the triangulator's arrays and refer to entries by number,
 * with n and n + 1 standing for the sentinels. Filling relies on the scale and box set by
 * initialisation, so the order of the calls is fixed.
 */
#include "applications/mvs/surface/sweep_triangulator.h"

#include <cmath>
#include <cstring>

namespace vm {
namespace {

constexpr std::uint32_t kNone = kSweepSentinel;
constexpr std::uint8_t kPlaced = 1, kDropped = 2;
constexpr std::uint32_t kOnStack = 1, kDead = 2;
constexpr float kSentinelX = 1e20f;

// The working view of one run; it owns neither the triangulator nor the points. Point number,
// address within points and sweep order all rise together, and the code compares by whichever is
// at hand.
struct Sweep {
    SweepTriangulator& st;
    SweepPoint* points;
    std::uint32_t n;

    SweepPoint* point(std::uint32_t i) const { return i < n ? &points[i] : &st.sentinel[i - n]; }
    // A caller's index may also be 0xFFFFFFFF, so the address decides.
    bool isSentinel(const SweepPoint* p) const { return p->index == kSweepSentinel && (p == &st.sentinel[0] || p == &st.sentinel[1]); }

    std::uint32_t bucketOf(float x) const
    {
        // boxMin lies one cell left of the caller's box, so a point on the original left side
        // lands in bucket 1. The bucket never falls as x grows, so the points between two front
        // vertices sit in the buckets from one vertex's to the other's.
        const float b = std::rint((x - st.boxMin[0]) * st.scale);
        // Written as a negation so that NaN also ends in bucket 0.
        if (!(b > 0.0f))
            return 0;
        if (b >= static_cast<float>(st.bucketCount - 1))
            return st.bucketCount - 1;
        return static_cast<std::uint32_t>(b);
    }
    std::uint32_t bucketOfPoint(std::uint32_t i, bool right) const
    {
        if (i >= n)
            return right ? st.bucketCount - 1 : 0;
        return bucketOf(points[i].x);
    }

    // Puts e at the head of the list of edges that still look for a point. The flag makes a
    // repeated call do nothing; linking an edge twice would break the list.
    void waitOn(std::uint32_t e)
    {
        SweepFrontEdge& f = st.edges[e];
        if (f.waiting)
            return;
        f.waiting = true;
        f.waitPrev = kNone;
        f.waitNext = st.waitHead;
        if (st.waitHead != kNone)
            st.edges[st.waitHead].waitPrev = e;
        st.waitHead = e;
    }
    void stopWaiting(std::uint32_t e)
    {
        SweepFrontEdge& f = st.edges[e];
        if (!f.waiting)
            return;
        f.waiting = false;
        if (f.waitPrev != kNone)
            st.edges[f.waitPrev].waitNext = f.waitNext;
        else
            st.waitHead = f.waitNext;
        if (f.waitNext != kNone)
            st.edges[f.waitNext].waitPrev = f.waitPrev;
        f.waitPrev = f.waitNext = kNone;
    }

    // Takes an edge that close() gave back before growing the array; the free list runs through
    // next. Every field is reset, so nothing of the old edge survives.
    HRESULT newEdge(std::uint32_t left, std::uint32_t right, std::uint32_t* out)
    {
        std::uint32_t e = st.freeEdges;
        if (e != kNone) {
            st.freeEdges = st.edges[e].next;
        } else {
            VM_RETURN_IF_FAILED(st.edges.push(SweepFrontEdge{}));
            e = static_cast<std::uint32_t>(st.edges.size() - 1);
        }
        SweepFrontEdge& f = st.edges[e];
        f = SweepFrontEdge{left, right, kNone, kNone, 0, kNone, kNone, kNone, false};
        *out = e;
        return S_OK;
    }

    // Corners are pointers into the caller's points or st.sentinel, so the triangles are usable
    // only while both stay where they are.
    HRESULT newTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t* out)
    {
        SweepTriangle t{};
        t.corner[0] = point(a);
        t.corner[1] = point(b);
        t.corner[2] = point(c);
        for (int k = 0; k < 3; ++k) {
            t.edge[k] = kNone;
            t.flag[k] = 0;
        }
        VM_RETURN_IF_FAILED(st.triangles.push(t));
        *out = static_cast<std::uint32_t>(st.triangles.size() - 1);
        return S_OK;
    }

    // The on-stack bit keeps a record on the stack at most once, so room for flips.size() entries,
    // reserved in joinEdge, is enough.
    void push(std::uint32_t r)
    {
        SweepFlipRecord& f = st.flips[r];
        if (f.state & (kOnStack | kDead))
            return;
        // The stack was reserved for every record, so this cannot fail.
        if (SUCCEEDED(st.flipStack.push(r)))
            f.state |= kOnStack;
    }

    // An inner-edge record between (t0, s0) and (t1, s1), pushed onto the
    // flip stack.
    HRESULT joinEdge(std::uint32_t t0, std::uint32_t s0, std::uint32_t t1, std::uint32_t s1)
    {
        VM_RETURN_IF_FAILED(st.flips.push(SweepFlipRecord{{t0, t1}, {s0, s1}, 0}));
        VM_RETURN_IF_FAILED(st.flipStack.reserve(st.flips.size()));
        const std::uint32_t r = static_cast<std::uint32_t>(st.flips.size() - 1);
        st.triangles[t0].edge[s0] = r;
        st.triangles[t0].flag[s0] = 1;
        st.triangles[t1].edge[s1] = r;
        st.triangles[t1].flag[s1] = 1;
        push(r);
        return S_OK;
    }

    // Slot s of t holds a front edge or an inner-edge record; both learn its
    // new place (nt, ns), which takes the reference over.
    void moveEdgeRef(std::uint32_t t, std::uint32_t s, std::uint32_t nt, std::uint32_t ns)
    {
        // The old slot keeps its stale reference, so the caller has to overwrite it; place() does
        // so with the joinEdge call that follows.
        const std::uint32_t ref = st.triangles[t].edge[s];
        const std::uint8_t flag = st.triangles[t].flag[s];
        st.triangles[nt].edge[ns] = ref;
        st.triangles[nt].flag[ns] = flag;
        if (ref == kNone)
            return;
        if (flag) {
            SweepFlipRecord& f = st.flips[ref];
            for (int i = 0; i < 2; ++i)
                if (f.triangle[i] == t && f.slot[i] == s) {
                    f.triangle[i] = nt;
                    f.slot[i] = ns;
                    break;
                }
        } else {
            st.edges[ref].triangle = nt;
            st.edges[ref].slot = ns;
        }
    }

    void attachFront(std::uint32_t e, std::uint32_t t, std::uint32_t s)
    {
        st.edges[e].triangle = t;
        st.edges[e].slot = s;
        st.triangles[t].edge[s] = e;
        st.triangles[t].flag[s] = 0;
    }

    // Puts point i back on its bucket's list, keeping the list in sweep order.
    void returnToBucket(std::uint32_t i)
    {
        std::uint32_t& head = st.buckets[bucketOf(points[i].x)];
        SweepPoint* p = &points[i];
        if (head == kNone || head > i) {
            p->link = head == kNone ? nullptr : &points[head];
            head = i;
            return;
        }
        SweepPoint* at = &points[head];
        // Pointer order is point order here: 9 returned to the list 4, 7, 12 goes between 7 and
        // 12.
        while (at->link && at->link < p)
            at = at->link;
        p->link = at->link;
        at->link = p;
    }

    // Gives each waiting edge the earliest free point above its x span, if that point is inside
    // the span. An edge that finds none stays on the list and tries again in the next round, when
    // a neighbour may have taken the point that was in its way.
    void match()
    {
        std::uint32_t e = st.waitHead;
        while (e != kNone) {
            SweepFrontEdge& f = st.edges[e];
            // stopWaiting clears the links of f, so the successor is read first.
            const std::uint32_t nextWaiting = f.waitNext;
            const std::uint32_t b0 = bucketOfPoint(f.left, false), b1 = bucketOfPoint(f.right, true);
            std::uint32_t best = kNone, bestBucket = 0;
            // Lists ascend, so a head is the earliest point of its bucket. An empty bucket holds
            // kNone, the largest number, and can never win.
            for (std::uint32_t b = b0; b <= b1; ++b)
                if (st.buckets[b] < best) {
                    best = st.buckets[b];
                    bestBucket = b;
                }
            if (best != kNone) {
                const float x = points[best].x;
                const float lx = f.left >= n ? -kSentinelX : points[f.left].x;
                const float rx = f.right >= n ? kSentinelX : points[f.right].x;
                // The end buckets also hold points of neighbouring spans, hence the exact test.
                // The span is open on the left and closed on the right, so a point straight above
                // a front vertex goes to the edge ending there and to no other.
                if (x > lx && x <= rx) {
                    SweepPoint* p = &points[best];
                    st.buckets[bestBucket] = p->link ? static_cast<std::uint32_t>(p->link - points) : kNone;
                    p->link = nullptr;
                    f.pending = best;
                    st.pointEdge[best] = e;
                    stopWaiting(e);
                }
            }
            e = nextWaiting;
        }
    }

    // Puts point i on the front between the ends of its edge e: e shrinks to a..i and a new edge
    // covers i..b. From here on pointEdge[i] no longer means the edge that i waits on but the
    // front edge ending at i, which close() needs.
    HRESULT place(std::uint32_t i)
    {
        const std::uint32_t e = st.pointEdge[i];
        const std::uint32_t a = st.edges[e].left, b = st.edges[e].right;
        const SweepPoint& p = points[i];
        const SweepPoint* pb = point(b);
        const SweepPoint* pa = point(a);
        st.edges[e].pending = kNone;
        // Comparing with b is enough for a front vertex at the same place, because match() hands
        // such a point to the edge ending there. The edge goes back to waiting for another point.
        if (b < n && p.x == pb->x && p.y == pb->y) {
            st.pointState[i] = kDropped;
            st.pointEdge[i] = kNone;
            waitOn(e);
            return S_OK;
        }
        std::uint32_t right = kNone;
        VM_RETURN_IF_FAILED(newEdge(i, b, &right));
        const std::uint32_t below = st.edges[e].triangle, slot = st.edges[e].slot;
        // A triangle a, b, i would have no area here, so the one below is divided instead.
        if (a < n && b < n && p.y == pa->y && p.y == pb->y && below != kNone) {
            // Collinear with a flat edge: split the triangle below at p. Its
            // slot holds B -> A, so B is corner `slot` and the opposite
            // corner is slot + 2.
            const std::uint32_t s1 = (slot + 1) % 3, s2 = (slot + 2) % 3;
            const std::uint32_t o = cornerNumber(st.triangles[below].corner[s2]);
            std::uint32_t t = kNone;
            VM_RETURN_IF_FAILED(newTriangle(o, b, i, &t));
            // With O opposite, the triangle below changes from (B, A, O) to (P, A, O), counted
            // from `slot`, and the new one is (O, B, P). The outer edge O -> B moves to slot 0 of
            // the new triangle, and O -> P becomes the shared edge.
            moveEdgeRef(below, s2, t, 0);
            st.triangles[below].corner[slot] = &points[i];
            st.edges[e].right = i;
            attachFront(e, below, slot);
            attachFront(right, t, 1);
            VM_RETURN_IF_FAILED(joinEdge(below, s2, t, 2));
            // Both outer edges now face a different corner or triangle, so they have to be tested
            // again.
            if (st.triangles[below].flag[s1])
                push(st.triangles[below].edge[s1]);
            if (st.triangles[t].flag[0])
                push(st.triangles[t].edge[0]);
        } else {
            std::uint32_t t = kNone;
            // Slot 0 is a -> b, shared with the triangle below; slots 1 and 2, b -> i and i -> a,
            // form the new front. Only the very first edge has nothing below it.
            VM_RETURN_IF_FAILED(newTriangle(a, b, i, &t));
            st.edges[e].right = i;
            attachFront(e, t, 2);
            attachFront(right, t, 1);
            if (below != kNone)
                VM_RETURN_IF_FAILED(joinEdge(t, 0, below, slot));
        }
        st.edges[right].next = st.edges[e].next;
        st.edges[e].next = right;
        if (b < n || b == n + 1)
            st.pointEdge[b] = right;
        st.pointEdge[i] = e;
        st.pointState[i] = kPlaced;
        waitOn(e);
        waitOn(right);
        return S_OK;
    }

    // Takes point k off the front by covering it with the triangle a, k, b; e1 then spans a..b and
    // e2 is freed. Points are closed in number order, so k is the earliest one still on the front
    // and a neighbour that is no sentinel is not lower than k.
    HRESULT close(std::uint32_t k)
    {
        const std::uint32_t e1 = st.pointEdge[k];
        const std::uint32_t e2 = st.edges[e1].next;
        const std::uint32_t a = st.edges[e1].left, b = st.edges[e2].right;
        std::uint32_t t = kNone;
        VM_RETURN_IF_FAILED(newTriangle(a, k, b, &t));
        const std::uint32_t t1 = st.edges[e1].triangle, s1 = st.edges[e1].slot;
        const std::uint32_t t2 = st.edges[e2].triangle, s2 = st.edges[e2].slot;
        const std::uint32_t q1 = st.edges[e1].pending, q2 = st.edges[e2].pending;

        // An edge on the free list must not stay on the waiting list, since newEdge() resets its
        // links without unlinking it.
        stopWaiting(e2);
        st.edges[e1].right = b;
        st.edges[e1].next = st.edges[e2].next;
        st.edges[e2].next = st.freeEdges;
        st.edges[e2].pending = kNone;
        st.freeEdges = e2;
        st.pointEdge[b] = e1;
        attachFront(e1, t, 2);
        VM_RETURN_IF_FAILED(joinEdge(t, 0, t1, s1));
        VM_RETURN_IF_FAILED(joinEdge(t, 1, t2, s2));

        // Each pending point was the earliest of its own half, so the lower number is the earliest
        // of the joined span: with 12 and 15, 12 stays and 15 returns to its bucket. The edge has
        // its point and need not wait.
        if (q1 != kNone && q2 != kNone) {
            const std::uint32_t keep = q1 < q2 ? q1 : q2, back = q1 < q2 ? q2 : q1;
            st.edges[e1].pending = keep;
            st.pointEdge[keep] = e1;
            st.pointEdge[back] = kNone;
            returnToBucket(back);
            stopWaiting(e1);
        } else {
            // With one pending point at most, the other half may still hold an earlier one in the
            // buckets. The point is given back and the edge waits, so that match() chooses over
            // the whole span.
            const std::uint32_t back = q1 != kNone ? q1 : q2;
            st.edges[e1].pending = kNone;
            if (back != kNone) {
                st.pointEdge[back] = kNone;
                returnToBucket(back);
            }
            waitOn(e1);
        }
        return S_OK;
    }

    std::uint32_t cornerNumber(const SweepPoint* p) const
    {
        if (p == &st.sentinel[0])
            return n;
        if (p == &st.sentinel[1])
            return n + 1;
        return static_cast<std::uint32_t>(p - points);
    }

    // Replaces the shared edge p-q by r-s within the same two triangle numbers and the same
    // record, so only slots and outer references change. Works from copies of both triangles,
    // because they are overwritten in place.
    void flipEdge(std::uint32_t r)
    {
        SweepFlipRecord& f = st.flips[r];
        const std::uint32_t t1 = f.triangle[0], e1 = f.slot[0], t2 = f.triangle[1], e2 = f.slot[1];
        const SweepTriangle o1 = st.triangles[t1], o2 = st.triangles[t2];
        const SweepPoint* p = o1.corner[e1];
        const SweepPoint* q = o1.corner[(e1 + 1) % 3];
        const SweepPoint* rr = o1.corner[(e1 + 2) % 3];
        const SweepPoint* s = o2.corner[(e2 + 2) % 3];
        // New t1 = (r, p, s): r -> p was t1's slot e1 + 2, p -> s was t2's
        // slot e2 + 1. New t2 = (s, q, r): s -> q was t2's slot e2 + 2, q -> r
        // was t1's slot e1 + 1. The diagonal is slot 2 of both.
        struct Ref {
            std::uint32_t edge;
            std::uint8_t flag;
        };
        const Ref rp{o1.edge[(e1 + 2) % 3], o1.flag[(e1 + 2) % 3]};
        const Ref qr{o1.edge[(e1 + 1) % 3], o1.flag[(e1 + 1) % 3]};
        const Ref ps{o2.edge[(e2 + 1) % 3], o2.flag[(e2 + 1) % 3]};
        const Ref sq{o2.edge[(e2 + 2) % 3], o2.flag[(e2 + 2) % 3]};
        // Entry i of the four tables describes one outer edge. With e1 = 0 and e2 = 1, r-p goes
        // from t1 slot 2 to t1 slot 0, p-s from t2 slot 2 to t1 slot 1, s-q stays in t2 slot 0,
        // and q-r goes from t1 slot 1 to t2 slot 1.
        const std::uint32_t oldT[4] = {t1, t2, t2, t1};
        const std::uint32_t oldS[4] = {(e1 + 2) % 3, (e2 + 1) % 3, (e2 + 2) % 3, (e1 + 1) % 3};
        const Ref refs[4] = {rp, ps, sq, qr};
        const std::uint32_t newT[4] = {t1, t1, t2, t2};
        const std::uint32_t newS[4] = {0, 1, 0, 1};

        SweepTriangle& n1 = st.triangles[t1];
        SweepTriangle& n2 = st.triangles[t2];
        n1.corner[0] = rr;
        n1.corner[1] = p;
        n1.corner[2] = s;
        n2.corner[0] = s;
        n2.corner[1] = q;
        n2.corner[2] = rr;
        n1.edge[2] = r;
        n1.flag[2] = 1;
        n2.edge[2] = r;
        n2.flag[2] = 1;
        f.slot[0] = 2;
        f.slot[1] = 2;
        // Every outer reference first goes to its new slot, then learns it.
        for (int i = 0; i < 4; ++i) {
            st.triangles[newT[i]].edge[newS[i]] = refs[i].edge;
            st.triangles[newT[i]].flag[newS[i]] = refs[i].flag;
        }
        for (int i = 0; i < 4; ++i) {
            if (refs[i].edge == kNone)
                continue;
            if (refs[i].flag) {
                SweepFlipRecord& g = st.flips[refs[i].edge];
                for (int j = 0; j < 2; ++j)
                    if (g.triangle[j] == oldT[i] && g.slot[j] == oldS[i]) {
                        g.triangle[j] = newT[i];
                        g.slot[j] = newS[i];
                        break;
                    }
            } else {
                st.edges[refs[i].edge].triangle = newT[i];
                st.edges[refs[i].edge].slot = newS[i];
            }
        }
        // The flip gave each outer edge a new opposite corner, so an edge that passed before may
        // fail now.
        for (int i = 0; i < 4; ++i)
            if (refs[i].flag)
                push(refs[i].edge);
    }

    void legalizeEdges()
    {
        while (!st.flipStack.empty()) {
            const std::uint32_t r = st.flipStack[st.flipStack.size() - 1];
            (void)st.flipStack.setSize(st.flipStack.size() - 1);
            SweepFlipRecord& f = st.flips[r];
            // Cleared before the test, so that a later flip next to this edge can queue it again.
            f.state &= ~kOnStack;
            if (f.state & kDead)
                continue;
            const SweepTriangle& a = st.triangles[f.triangle[0]];
            const SweepTriangle& b = st.triangles[f.triangle[1]];
            const std::uint32_t e1 = f.slot[0], e2 = f.slot[1];
            const SweepPoint* p = a.corner[e1];
            const SweepPoint* q = a.corner[(e1 + 1) % 3];
            const SweepPoint* r3 = a.corner[(e1 + 2) % 3];
            const SweepPoint* s = b.corner[(e2 + 2) % 3];
            // Flipping would trade this edge for one that runs to a sentinel.
            if (isSentinel(r3) || isSentinel(s))
                continue;
            bool flip = false;
            // An edge to a sentinel has no usable circle test. It is flipped when r, s and the
            // real end make a left turn in the order of the new triangle, which fills a notch in
            // the outline with a real triangle.
            if (isSentinel(p)) {
                flip = cross(s->x - r3->x, s->y - r3->y, q->x - s->x, q->y - s->y) > 1e-7;
            } else if (isSentinel(q)) {
                flip = cross(p->x - r3->x, p->y - r3->y, s->x - p->x, s->y - p->y) > 1e-7;
            } else {
                // In-circle determinant, taken relative to s to keep the numbers small. For p (0,
                // 0), q (2, 0), r (1, 1), s = (1, -0.5) lies inside the circle, gives 1.5 and
                // flips; s = (1, -2) gives -6 and does not. Four points on one circle give about
                // 0, and the threshold keeps them from flipping back and forth.
                const double ax = double(p->x) - s->x, ay = double(p->y) - s->y;
                const double bx = double(q->x) - s->x, by = double(q->y) - s->y;
                const double cx = double(r3->x) - s->x, cy = double(r3->y) - s->y;
                const double a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
                const double det = ax * (by * c2 - b2 * cy) - ay * (bx * c2 - b2 * cx) + a2 * (bx * cy - by * cx);
                flip = det > 1e-4;
            }
            if (flip)
                flipEdge(r);
        }
    }

    static double cross(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }
};

} // namespace

HRESULT initSweepTriangulation(SweepTriangulator& st, const float boxMin[2], const float boxMax[2], std::uint32_t n)
{
    (void)st.triangles.setSize(0);
    (void)st.flips.setSize(0);
    (void)st.flipStack.setSize(0);
    (void)st.edges.setSize(0);
    st.freeEdges = st.waitHead = st.firstEdge = kNone;
    st.bucketCount = 0;
    st.pointCount = n;
    const float width = boxMax[0] - boxMin[0], height = boxMax[1] - boxMin[1];
    // The area of a square cell when the box is cut into 2n of them. A 100 x 50 box with 100
    // points gives 25, so s = 0.2, the padding is 5 and the padded width of 110 makes 23 buckets.
    const float a = width * height / (2.0f * static_cast<float>(n));
    // Zero points give infinity or NaN and end here too. The 1 is not a failure code, so callers
    // must compare with S_OK to notice it.
    if (!(a > 0.0f) || !std::isfinite(a))
        return 1;
    float s = 1.0f / std::sqrt(a);
    // A nearly flat box gives a tiny cell and a huge bucket count; keep
    // the count at most 4n + 1.
    const double limit = 4.0 * n - 2.0;
    // For 10 points in a 1000 x 0.001 box, s would be about 4.47 and ask for some 4470 buckets;
    // the limit of 38 lowers it to 0.038.
    if (!(static_cast<double>(width) * s <= limit))
        s = static_cast<float>(limit / width);
    // The division may round s up a little past the limit; step down until it fits.
    while (s > 0.0f && !(static_cast<double>(width) * s + 2.0 <= limit + 2.0))
        s = std::nextafter(s, 0.0f);
    if (!(s > 0.0f))
        return 1;
    st.scale = s;
    const float pad = 1.0f / s;
    st.boxMin[0] = boxMin[0] - pad;
    st.boxMin[1] = boxMin[1] - pad;
    st.boxMax[0] = boxMax[0] + pad;
    st.boxMax[1] = boxMax[1] + pad;
    // The padded corners are rounded to float as well, so the count is capped once more.
    const double buckets = std::trunc((static_cast<double>(st.boxMax[0]) - st.boxMin[0]) * s) + 1.0;
    std::uint32_t count = buckets > 4.0 * n + 1.0 ? 4 * n + 1 : static_cast<std::uint32_t>(buckets);
    if (count < 1)
        count = 1;
    st.bucketCount = count;
    VM_RETURN_IF_FAILED(st.buckets.setSize(count));
    // Two entries more than points, for the sentinel numbers n and n + 1. The contents are set by
    // triangulateSweep, those of the buckets by fillSweepBuckets.
    VM_RETURN_IF_FAILED(st.pointEdge.setSize(static_cast<std::uint64_t>(n) + 2));
    VM_RETURN_IF_FAILED(st.pointState.setSize(n));
    const float cy = 0.5f * (boxMin[1] + boxMax[1]);
    for (int i = 0; i < 2; ++i) {
        st.sentinel[i] = SweepPoint{};
        st.sentinel[i].x = i == 0 ? -kSentinelX : kSentinelX;
        st.sentinel[i].y = cy;
        st.sentinel[i].position = Vector4f{st.sentinel[i].x, cy, 0.0f, 0.0f};
        st.sentinel[i].index = kSweepSentinel;
    }
    return S_OK;
}

void fillSweepBuckets(SweepTriangulator& st, SweepPoint* points, std::uint32_t n)
{
    Sweep sw{st, points, n};
    for (std::uint32_t b = 0; b < st.bucketCount; ++b)
        st.buckets[b] = kNone;
    // Going from the last point to the first and adding at the head leaves each list ascending: 2,
    // 5 and 9 in one bucket are linked 2, 5, 9. match() depends on this.
    for (std::uint32_t i = n; i-- > 0;) {
        std::uint32_t& head = st.buckets[sw.bucketOf(points[i].x)];
        points[i].link = head == kNone ? nullptr : &points[head];
        head = i;
    }
}

HRESULT triangulateSweep(SweepTriangulator& st, SweepPoint* points, std::uint32_t n)
{
    Sweep sw{st, points, n};
    for (std::uint32_t i = 0; i < n; ++i) {
        st.pointState[i] = 0;
        st.pointEdge[i] = kNone;
    }
    std::uint32_t first = kNone;
    // The front starts as one edge from sentinel to sentinel. Splits and closings keep the left
    // edge's number, so this one stays the leftmost.
    VM_RETURN_IF_FAILED(sw.newEdge(n, n + 1, &first));
    st.firstEdge = first;
    st.pointEdge[n] = kNone;
    st.pointEdge[n + 1] = first;
    sw.waitOn(first);

    // How far closing trails placing, in points. With 10 buckets the lag is 9, and once next is 15
    // the points 0 to 5 are closed. A point closed too soon would lose its place on the front to a
    // long edge.
    const std::uint32_t lag = st.bucketCount - 1;
    std::uint32_t next = 0, closeNext = 0;
    while (next < n) {
        sw.match();
        const std::uint32_t before = next;
        // Points are placed strictly in number order, so the run stops at the first one that no
        // edge has claimed, even if later ones are claimed.
        while (next < n && st.pointEdge[next] != kNone && st.pointState[next] == 0) {
            VM_RETURN_IF_FAILED(sw.place(next));
            ++next;
        }
        // Without a placement the sweep cannot go on; this does not happen
        // on sorted points, and unsorted ones end the sweep here.
        if (next == before)
            break;
        // After the last placement the lag no longer counts and the whole front is closed. Placing
        // and closing add one triangle each, so 100 distinct points end with 200, sentinel
        // triangles included.
        for (; closeNext < next && (next == n || closeNext + lag < next); ++closeNext)
            if (st.pointState[closeNext] == kPlaced)
                VM_RETURN_IF_FAILED(sw.close(closeNext));
        sw.legalizeEdges();
    }
    // Has work left only when the sweep ended early; the points placed so far are then still
    // closed and S_OK is returned.
    for (; closeNext < next; ++closeNext)
        if (st.pointState[closeNext] == kPlaced)
            VM_RETURN_IF_FAILED(sw.close(closeNext));
    sw.legalizeEdges();
    return S_OK;
}

HRESULT triangulate2D(SweepTriangulator& st, const float boxMin[2], const float boxMax[2], SweepPoint* points,
                      std::uint32_t n)
{
    if (n < 3) {
        (void)st.triangles.setSize(0);
        return S_OK;
    }
    const HRESULT hr = initSweepTriangulation(st, boxMin, boxMax, n);
    // Initialisation has already emptied the triangles, so a box without area returns 0 with no
    // result.
    if (hr != S_OK)
        return FAILED(hr) ? hr : S_OK;
    fillSweepBuckets(st, points, n);
    return triangulateSweep(st, points, n);
}

} // namespace vm
