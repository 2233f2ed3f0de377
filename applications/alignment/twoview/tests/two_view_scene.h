// Synthetic image pairs for the two-view tests: two cameras looking at a
// cloud of points (optionally mostly on one plane), projected through
// division-model lenses, with outliers and noise on request. The ground
// truth is written out independently of the code under test: the
// essential matrix [t]x R and the lenses.
#pragma once

#include "applications/core/math/matrix.h"
#include "applications/imaging/lens/camera_intrinsics.h"
#include "applications/imaging/lens/lens_projection.h"
#include "applications/numerics/point_correspondence.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace vm::testing {

struct SceneOptions {
    std::uint32_t count = 300;
    double outlierShare = 0.0;
    double planeShare = 0.0; // share of the true matches on the plane z = 6
    double noisePixels = 0.0;
    double pixelScale = 3072.0;
    CameraIntrinsics lensA{1.2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    CameraIntrinsics lensB{1.2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    std::uint32_t seed = 1;
};

struct Scene {
    std::vector<PointCorrespondence> points;
    std::vector<bool> inlier;
    std::vector<bool> onPlane;
    std::vector<PointCorrespondence> exact; // noise-free true matches (outliers hold their exact twin too)
    Matrix3 rotation; // camera B from camera A
    double translation[3];
    Matrix3 essential; // x_Bᵀ E x_A = 0 for camera rays
};

inline Matrix3 rotationAbout(double ax, double ay, double az)
{
    Matrix3 r;
    eulerToRotation(r, ax, ay, az);
    return r;
}

// Normalised image point of camera-frame point p through lens k.
inline void projectThrough(const CameraIntrinsics& k, const double p[3], double out[2])
{
    projectDivisionFocal(k, p, out);
    out[0] += k.cx;
    out[1] += k.cy;
}

inline Scene makeScene(const SceneOptions& options)
{
    Scene scene;
    scene.rotation = rotationAbout(0.05, -0.12, 0.03);
    scene.translation[0] = -1.0;
    scene.translation[1] = 0.1;
    scene.translation[2] = 0.15;
    const double* t = scene.translation;
    const Matrix3 tx{{0, -t[2], t[1], t[2], 0, -t[0], -t[1], t[0], 0}};
    multiplyMatrix3(tx, scene.rotation, scene.essential);

    std::mt19937 random(options.seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::normal_distribution<double> noise(0.0, options.noisePixels / options.pixelScale);
    const std::uint32_t outliers = std::uint32_t(options.outlierShare * options.count);
    for (std::uint32_t i = 0; i < options.count; ++i) {
        const bool plane = unit(random) * 0.5 + 0.5 < options.planeShare;
        double pa[3];
        double pb[3];
        double a[2], b[2];
        for (;;) {
            const double z = plane ? 6.0 : 4.0 + 4.0 * (unit(random) * 0.5 + 0.5);
            pa[0] = unit(random) * 0.55 * z;
            pa[1] = unit(random) * 0.38 * z;
            pa[2] = z;
            for (int r = 0; r < 3; ++r)
                pb[r] = scene.rotation.m[r * 3] * pa[0] + scene.rotation.m[r * 3 + 1] * pa[1] +
                        scene.rotation.m[r * 3 + 2] * pa[2] + t[r];
            projectThrough(options.lensA, pa, a);
            projectThrough(options.lensB, pb, b);
            if (pb[2] > 1.0 && std::fabs(pb[0] / pb[2]) < 0.55 && std::fabs(pb[1] / pb[2]) < 0.38)
                break;
        }
        PointCorrespondence exact{i, float(a[0]), float(a[1]), 1.0f, float(b[0]), float(b[1]), 1.0f};
        PointCorrespondence c = exact;
        c.x1 = float(a[0] + noise(random));
        c.y1 = float(a[1] + noise(random));
        c.x2 = float(b[0] + noise(random));
        c.y2 = float(b[1] + noise(random));
        const bool isOutlier = i < outliers;
        if (isOutlier) {
            c.x2 = float(unit(random) * 0.6);
            c.y2 = float(unit(random) * 0.4);
        }
        scene.points.push_back(c);
        scene.exact.push_back(exact);
        scene.inlier.push_back(!isOutlier);
        scene.onPlane.push_back(plane && !isOutlier);
    }
    // Outliers first would favour the samplers' early draws; mix them.
    for (std::uint32_t i = options.count; i-- > 1;) {
        const std::uint32_t j = random() % (i + 1);
        std::swap(scene.points[i], scene.points[j]);
        std::swap(scene.exact[i], scene.exact[j]);
        const bool inI = scene.inlier[i], inJ = scene.inlier[j];
        scene.inlier[i] = inJ;
        scene.inlier[j] = inI;
        const bool pI = scene.onPlane[i], pJ = scene.onPlane[j];
        scene.onPlane[i] = pJ;
        scene.onPlane[j] = pI;
    }
    return scene;
}

// The fundamental matrix between the undistorted normalised coordinates of
// lenses without distortion: K_B⁻ᵀ E K_A⁻¹ with K = [[f, 0, cx], [0, f, cy],
// [0, 0, 1]].
inline Matrix3 trueFundamental(const Scene& scene, const CameraIntrinsics& a, const CameraIntrinsics& b)
{
    const Matrix3 kaInv{{1 / a.focal, 0, -a.cx / a.focal, 0, 1 / a.focal, -a.cy / a.focal, 0, 0, 1}};
    const Matrix3 kbInv{{1 / b.focal, 0, -b.cx / b.focal, 0, 1 / b.focal, -b.cy / b.focal, 0, 0, 1}};
    Matrix3 left, f;
    multiplyTransposedMatrix3(kbInv, scene.essential, left);
    multiplyMatrix3(left, kaInv, f);
    return f;
}

// Angle-free comparison of two matrices up to scale and sign: the norm of
// the difference after both are scaled to unit Frobenius norm.
inline double distanceUpToScale(const Matrix3& a, const Matrix3& b)
{
    double na = 0, nb = 0, dot = 0;
    for (int i = 0; i < 9; ++i) {
        na += a.m[i] * a.m[i];
        nb += b.m[i] * b.m[i];
        dot += a.m[i] * b.m[i];
    }
    if (na == 0 || nb == 0)
        return 2.0;
    const double sign = dot < 0 ? -1.0 : 1.0;
    double d = 0;
    for (int i = 0; i < 9; ++i) {
        const double e = a.m[i] / std::sqrt(na) - sign * b.m[i] / std::sqrt(nb);
        d += e * e;
    }
    return std::sqrt(d);
}

} // namespace vm::testing
