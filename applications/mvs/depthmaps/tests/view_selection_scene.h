// Scenes for the view-selection, visibility-grid, tiling and work-list
// tests: cameras that look at a target from chosen directions, tie points
// with their tracks, and a plain image-plane Delaunay triangulation (every
// triple whose circumcircle holds no other vertex) for small vertex sets.
#pragma once

#include "applications/mvs/depthmaps/mvs_camera.h"
#include "applications/mvs/depthmaps/tie_point_depth.h"
#include "applications/mvs/depthmaps/visibility_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vm::testing {

struct Point3 {
    double x, y, z;
};

inline Point3 operator-(Point3 a, Point3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Point3 cross(Point3 a, Point3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline Point3 unit(Point3 a)
{
    const double n = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return {a.x / n, a.y / n, a.z / n};
}

// The camera at `centre` looking at `target` with the image y axis close to
// world +y; principal point at the image centre.
inline CameraDescription lookAtDescription(Point3 centre, Point3 target, double focal, std::uint32_t width,
                                           std::uint32_t height)
{
    const Point3 z = unit(target - centre);
    const Point3 x = unit(cross({0, 1, 0}, z));
    const Point3 y = cross(z, x);
    CameraDescription d;
    std::memset(&d, 0, sizeof d);
    d.undistortedMatrix = {{focal, 0, 0.5 * width, 0, focal, 0.5 * height, 0, 0, 1}};
    d.rotation = {{x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z}};
    const Point3 rows[3] = {x, y, z};
    double t[3];
    for (int r = 0; r < 3; ++r)
        t[r] = -(rows[r].x * centre.x + rows[r].y * centre.y + rows[r].z * centre.z);
    d.translation = {t[0], t[1], t[2]};
    d.intrinsics.focal = focal;
    d.width = width;
    d.height = height;
    return d;
}

inline MvsCamera lookAtCamera(std::uint32_t index, Point3 centre, Point3 target, double focal, std::uint32_t width,
                              std::uint32_t height, std::uint8_t usable = 1)
{
    MvsCamera record;
    std::memset(&record, 0, sizeof record);
    EXPECT_EQ(S_OK, setupDepthCamera(&record, index, lookAtDescription(centre, target, focal, width, height),
                                     ImageSelectionRecord{1, 1, 0, 1.0f, 1.0f, 1}, usable));
    return record;
}

// The centre at distance `distance` from `target`, `polar` radians away from
// the -z direction, turned by `azimuth` about it.
inline Point3 orbit(Point3 target, double distance, double polar, double azimuth)
{
    return {target.x + distance * std::sin(polar) * std::cos(azimuth),
            target.y + distance * std::sin(polar) * std::sin(azimuth), target.z - distance * std::cos(polar)};
}

// Tie points with the images that observe each; one observation record per
// image from 0 to imageCount - 1 (images without points get an empty one
// unless `skipEmpty`).
struct TieScene {
    std::vector<TiePoint> points;
    std::vector<std::vector<std::uint32_t>> tracks;

    void add(Point3 p, std::vector<std::uint32_t> images)
    {
        points.push_back({float(p.x), float(p.y), float(p.z), 1.0f});
        tracks.push_back(std::move(images));
    }

    Holder<IPointCameraLists> source(std::uint32_t imageCount, bool skipEmpty = false) const
    {
        std::vector<TiePointTrack> trackRecords;
        std::vector<std::uint32_t> trackImages;
        for (const auto& t : tracks) {
            trackRecords.push_back({std::uint32_t(trackImages.size()), std::uint32_t(t.size())});
            trackImages.insert(trackImages.end(), t.begin(), t.end());
        }
        std::vector<std::uint32_t> indices;
        std::vector<TiePointObservations> records;
        for (std::uint32_t image = 0; image < imageCount; ++image) {
            const auto first = std::uint32_t(indices.size());
            for (std::uint32_t p = 0; p < tracks.size(); ++p)
                for (std::uint32_t i : tracks[p])
                    if (i == image)
                        indices.push_back(p);
            const auto count = std::uint32_t(indices.size()) - first;
            if (count || !skipEmpty)
                records.push_back({0, image, first, count});
        }
        TiePointArrays arrays{points.data(),      std::uint32_t(points.size()), indices.data(),
                              indices.size(),     records.data(),               std::uint32_t(records.size()),
                              trackRecords.data(), trackImages.data(),          trackImages.size()};
        Holder<IPointCameraLists> out;
        EXPECT_EQ(S_OK, createTiePointSource(out.put(), arrays));
        return out;
    }
};

// Every triple of vertices whose circumcircle holds no other vertex
// strictly inside; collinear triples are skipped. For small sets only.
inline HRESULT triangulateForTests(DepthVertex* v, std::uint32_t n, GrowableArray<VertexTriangle>& triangles)
{
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t j = i + 1; j < n; ++j)
            for (std::uint32_t k = j + 1; k < n; ++k) {
                const double ax = v[i].u, ay = v[i].v, bx = v[j].u, by = v[j].v, cx = v[k].u, cy = v[k].v;
                const double d = 2 * (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by));
                if (std::fabs(d) < 1e-9)
                    continue;
                const double a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
                const double ux = (a2 * (by - cy) + b2 * (cy - ay) + c2 * (ay - by)) / d;
                const double uy = (a2 * (cx - bx) + b2 * (ax - cx) + c2 * (bx - ax)) / d;
                const double r2 = (ax - ux) * (ax - ux) + (ay - uy) * (ay - uy);
                bool empty = true;
                for (std::uint32_t m = 0; m < n && empty; ++m)
                    if (m != i && m != j && m != k)
                        empty = (v[m].u - ux) * (v[m].u - ux) + (v[m].v - uy) * (v[m].v - uy) >= r2 * (1 - 1e-9);
                if (empty) {
                    const HRESULT hr = triangles.push({{&v[i], &v[j], &v[k]}});
                    if (FAILED(hr))
                        return hr;
                }
            }
    return S_OK;
}

} // namespace vm::testing
