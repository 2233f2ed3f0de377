// The polygon clipper, the per-triangle driver and the scanline converter of
// the software rasteriser, written once over the pass's corner source and
// pixel kernel.
//
// A corner source answers `corner(triangle, k, position, attributes)` for
// the triangle's own three corners. A kernel has a member `orientation` and
// `pixel(x, y, vector, oneOverInvW)`, called for every covered pixel with
// the interpolated vector (screen x, y, d/w, 1/w, then the attribute lanes)
// and 1 / (1/w); the kernel makes its own depth test.
//
// Rows and span ends are ceilings and coverage is top <= y < bottom and
// left <= x < right on pixel centres (the top-left rule). The conversions
// are explicit std::ceil / std::trunc, so the thread's rounding mode is
// never switched.
#pragma once

#include "applications/core/raster/raster_view.h"

#include <cmath>
#include <cstdint>

namespace vm::raster {

// How a fan vertex carries its attributes behind the screen lanes.
enum class AttributeLanes {
    none,    // only (sx, sy, d/w, 1/w)
    divided, // + (a0/w, a1/w, a2/w, 1)
    texel,   // + (u/w, v/w, 1, 1)
};

template <AttributeLanes L>
inline constexpr int kLaneCount = L == AttributeLanes::none ? 4 : 8;

template <int N>
struct Interp {
    float v[N];
};

inline Vector4f transformPoint(const Vector4f& p, const Matrix4f& m)
{
    Vector4f c;
    float* out = &c.x;
    for (int j = 0; j < 4; ++j)
        out[j] = ((p.x * m(0, j) + p.y * m(1, j)) + p.z * m(2, j)) + m(3, j);
    return c;
}

inline Vector4f screenOf(const Vector4f& clip, float zOffset)
{
    const float aw = static_cast<float>(std::fabs(static_cast<double>(clip.w)));
    return {clip.x / aw - 0.5f, clip.y / aw - 0.5f, clip.z + zOffset, clip.w};
}

inline float lane(const Vector4f& v, std::uint32_t i) { return (&v.x)[i]; }

inline Vector4f lerp4(const Vector4f& a, const Vector4f& b, float t)
{
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
}

inline float planeDistance(const ClipPlane& p, const Vector4f& c)
{
    return (((c.x - p.a.x) * p.b.x + (c.y - p.a.y) * p.b.y) + (c.z - p.a.z) * p.b.z) + (c.w - p.a.w) * p.b.w;
}

// One Sutherland-Hodgman step against plane `index`; returns the output
// count. Output beyond the buffer is dropped (a convex polygon never gets
// there).
inline int clipAgainstPlane(const RasterState& s, std::uint32_t index, const ClipVertex* in, int n, ClipVertex* out)
{
    const ClipPlane& pl = s.planes[index];
    int m = 0;
    auto emit = [&](const ClipVertex& v) {
        if (m < kClipBufferSize)
            out[m++] = v;
    };
    for (int i = 0; i < n; ++i) {
        const ClipVertex& cur = in[i];
        const ClipVertex& next = in[i + 1 < n ? i + 1 : 0];
        const float distCur = (lane(cur.screen, pl.axis) - pl.bound) * pl.sign;
        const float distNext = (lane(next.screen, pl.axis) - pl.bound) * pl.sign;
        if (distCur * distNext < 0.0f) {
            std::int32_t tag = 0;
            if (distCur > 0.0f) {
                emit(cur);
                tag = static_cast<std::int32_t>(index) + 1;
            }
            const float dCur = planeDistance(pl, cur.clip);
            const float dNext = planeDistance(pl, next.clip);
            const float t = dCur / (dCur - dNext);
            ClipVertex v;
            v.clip = lerp4(cur.clip, next.clip, t);
            v.attributes = lerp4(cur.attributes, next.attributes, t);
            v.screen = screenOf(v.clip, s.zOffset);
            v.tag = tag;
            emit(v);
        } else if (distCur >= 0.0f) {
            emit(cur);
        }
    }
    return m;
}

// Clips triangle `triangle` given by its corner source. Returns the fan
// count (n - 2) and the polygon in *out, or 0 and null when nothing is left.
template <class Corners>
int clipTriangle(RasterState& s, const Matrix4f& mvp, std::uint32_t triangle, Corners& corners,
                 const ClipVertex** out)
{
    *out = nullptr;
    ClipVertex* b0 = s.buffers[0];
    ClipVertex* b1 = s.buffers[1];
    for (int k = 0; k < 3; ++k) {
        Vector4f position;
        Vector4f attributes{0, 0, 0, 0};
        corners.corner(triangle, k, position, attributes);
        position.w = 1.0f;
        b0[k].clip = transformPoint(position, mvp);
        b0[k].screen = screenOf(b0[k].clip, s.zOffset);
        b0[k].attributes = attributes;
        b0[k].tag = 0;
    }
    int n = clipAgainstPlane(s, kPlaneNear, b0, 3, b1);
    if (n < 3)
        return 0;

    bool crossed[6] = {};
    for (int k = 0; k < 3; ++k) {
        const float lo = lane(s.clipMin, k);
        const float hi = lane(s.clipMax, k);
        bool allBeyondMax = true, allBelowMin = true;
        bool someBeyondMax = false, someNotBeyondMax = false, someBelowMin = false, someNotBelowMin = false;
        for (int i = 0; i < n; ++i) {
            const float v = lane(b1[i].screen, k);
            allBeyondMax = allBeyondMax && v > hi;
            allBelowMin = allBelowMin && v < lo;
            someBeyondMax = someBeyondMax || v > hi;
            someNotBeyondMax = someNotBeyondMax || v <= hi;
            someBelowMin = someBelowMin || v < lo;
            someNotBelowMin = someNotBelowMin || v >= lo;
        }
        if (allBeyondMax || allBelowMin)
            return 0;
        crossed[k] = someBeyondMax && someNotBeyondMax;
        crossed[3 + k] = someBelowMin && someNotBelowMin;
    }

    static constexpr std::uint32_t kOrder[5] = {kPlaneFar, kPlaneLeft, kPlaneRight, kPlaneTop, kPlaneBottom};
    ClipVertex* current = b1;
    ClipVertex* other = b0;
    for (std::uint32_t plane : kOrder) {
        if (!crossed[plane])
            continue;
        n = clipAgainstPlane(s, plane, current, n, other);
        ClipVertex* t = current;
        current = other;
        other = t;
        if (n < 3)
            return 0;
    }
    *out = current;
    return n - 2;
}

template <int N>
inline Interp<N> sub(const Interp<N>& a, const Interp<N>& b)
{
    Interp<N> r;
    for (int i = 0; i < N; ++i)
        r.v[i] = a.v[i] - b.v[i];
    return r;
}
template <int N>
inline Interp<N> add(const Interp<N>& a, const Interp<N>& b)
{
    Interp<N> r;
    for (int i = 0; i < N; ++i)
        r.v[i] = a.v[i] + b.v[i];
    return r;
}
template <int N>
inline Interp<N> scale(const Interp<N>& a, float f)
{
    Interp<N> r;
    for (int i = 0; i < N; ++i)
        r.v[i] = a.v[i] * f;
    return r;
}
template <int N>
inline Interp<N> divide(const Interp<N>& a, float f)
{
    Interp<N> r;
    for (int i = 0; i < N; ++i)
        r.v[i] = a.v[i] / f;
    return r;
}

// g(p -> q) = (q - p) / (q.y - p.y).
template <int N>
inline Interp<N> gradient(const Interp<N>& p, const Interp<N>& q)
{
    return divide(sub(q, p), q.v[1] - p.v[1]);
}

// Clamps to [lo, hi]; NaN gives lo.
inline float clampSpan(float v, float lo, float hi) { return v > lo ? (v < hi ? v : hi) : lo; }

// Scan-converts one triangle given as three interpolation vectors.
template <int N, class Kernel>
void scanTriangle(const RasterState& s, Kernel& kernel, const Interp<N>& a, const Interp<N>& b, const Interp<N>& c)
{
    const float ya = a.v[1], yb = b.v[1], yc = c.v[1];
    const Interp<N>*top, *mid, *bot;
    bool midLeft = false;
    if (yb > ya) {
        if (ya > yc) {
            top = &c, mid = &a, bot = &b;
        } else if (yc > yb) {
            top = &a, mid = &b, bot = &c;
        } else {
            top = &a, mid = &c, bot = &b, midLeft = true;
        }
    } else {
        if (yb > yc) {
            top = &c, mid = &b, bot = &a, midLeft = true;
        } else if (yc > ya) {
            top = &b, mid = &a, bot = &c, midLeft = true;
        } else {
            top = &b, mid = &c, bot = &a;
        }
    }

    const float width = s.spanMax.x;
    const float height = s.spanMax.y;
    const float yStartF = std::ceil(top->v[1] > 0.0f ? top->v[1] : 0.0f);
    const float yEndF = std::ceil(bot->v[1] < height ? bot->v[1] : height);
    if (!(yStartF < yEndF))
        return;
    const int yStart = static_cast<int>(yStartF);
    const int yEnd = static_cast<int>(yEndF);
    const float yMidF = std::ceil(mid->v[1] < height ? mid->v[1] : height);
    const bool upperHalf = yMidF > yStartF;
    const int yMid = upperHalf ? static_cast<int>(yMidF) : yStart;

    const Interp<N> gLong = gradient(*top, *bot);
    const Interp<N> gUpper = gradient(*top, *mid);
    const Interp<N> gLower = gradient(*mid, *bot);

    const Interp<N>& gShortH = upperHalf ? gUpper : gLower;
    const Interp<N>& gLeftH = midLeft ? gShortH : gLong;
    const Interp<N>& gRightH = midLeft ? gLong : gShortH;
    const Interp<N> h = divide(sub(gLeftH, gRightH), gLeftH.v[0] - gRightH.v[0]);

    Interp<N> longEdge = add(*top, scale(gLong, yStartF - top->v[1]));
    Interp<N> shortEdge = upperHalf ? add(*top, scale(gUpper, yStartF - top->v[1]))
                                    : add(*mid, scale(gLower, yStartF - mid->v[1]));
    const Interp<N>* gShort = upperHalf ? &gUpper : &gLower;

    for (int row = yStart; row < yEnd; ++row) {
        if (upperHalf && row == yMid) {
            shortEdge = add(*mid, scale(gLower, static_cast<float>(row) - mid->v[1]));
            gShort = &gLower;
        }
        const Interp<N>& left = midLeft ? shortEdge : longEdge;
        const Interp<N>& right = midLeft ? longEdge : shortEdge;
        const float xlF = std::ceil(clampSpan(left.v[0], 0.0f, width));
        const float xrF = std::ceil(clampSpan(right.v[0], 0.0f, width));
        if (xlF < xrF) {
            const int xl = static_cast<int>(xlF);
            const int xr = static_cast<int>(xrF);
            Interp<N> p = add(left, scale(h, xlF - left.v[0]));
            for (int x = xl; x < xr; ++x) {
                kernel.pixel(x, row, p.v, 1.0f / p.v[3]);
                p = add(p, h);
            }
        }
        longEdge = add(longEdge, gLong);
        shortEdge = add(shortEdge, *gShort);
    }
}

template <int N>
inline bool screenLanesFinite(const Interp<N>& v)
{
    return std::isfinite(v.v[0]) && std::isfinite(v.v[1]) && std::isfinite(v.v[2]) && std::isfinite(v.v[3]);
}

template <AttributeLanes L>
inline Interp<kLaneCount<L>> interpolationVector(const ClipVertex& p)
{
    Interp<kLaneCount<L>> r;
    const float w = p.screen.w;
    r.v[0] = p.screen.x;
    r.v[1] = p.screen.y;
    r.v[2] = p.screen.z / w;
    r.v[3] = 1.0f / w;
    if constexpr (L == AttributeLanes::divided) {
        r.v[4] = p.attributes.x / w;
        r.v[5] = p.attributes.y / w;
        r.v[6] = p.attributes.z / w;
        r.v[7] = 1.0f;
    } else if constexpr (L == AttributeLanes::texel) {
        r.v[4] = p.attributes.x / w;
        r.v[5] = p.attributes.y / w;
        r.v[6] = 1.0f;
        r.v[7] = 1.0f;
    }
    return r;
}

// Clips one triangle, tells the sink, and scans its fan. A fan triangle whose
// screen lanes are not all finite is skipped: a damaged vertex must not
// steer rows or spans outside the target.
template <AttributeLanes L, class Corners, class Kernel>
void triangleRasterizer(RasterState& s, const Matrix4f& mvp, std::uint32_t triangle, Corners& corners,
                        Kernel& kernel)
{
    const ClipVertex* poly = nullptr;
    const int fanCount = clipTriangle(s, mvp, triangle, corners, &poly);
    if (s.sink)
        s.sink->onTriangle(triangle, poly, poly ? fanCount : 0);
    if (!poly)
        return;
    constexpr int N = kLaneCount<L>;
    for (int i = 0; i < fanCount; ++i) {
        const ClipVertex& A = poly[0];
        const ClipVertex& B = poly[i + 1];
        const ClipVertex& C = poly[i + 2];
        const float e = (A.screen.x - C.screen.x) * (B.screen.y - C.screen.y) -
                        (A.screen.y - C.screen.y) * (B.screen.x - C.screen.x);
        const ClipVertex* second = &B;
        const ClipVertex* third = &C;
        if (e < 0.0f) {
            second = &C;
            third = &B;
            s.orientation = 0;
        } else {
            s.orientation = 1;
        }
        kernel.orientation = s.orientation;
        const Interp<N> a = interpolationVector<L>(A);
        const Interp<N> b = interpolationVector<L>(*second);
        const Interp<N> c = interpolationVector<L>(*third);
        if (!screenLanesFinite(a) || !screenLanesFinite(b) || !screenLanesFinite(c))
            continue;
        scanTriangle<N>(s, kernel, a, b, c);
    }
}

// Corner source of the depth-only passes: positions from the mesh record,
// zero attributes.
struct MeshCorners {
    const MeshRecord* mesh;
    void corner(std::uint32_t triangle, int k, Vector4f& position, Vector4f& /*attributes*/) const
    {
        position = mesh->vertices[mesh->triangles[triangle].v[k]];
    }
};

} // namespace vm::raster
