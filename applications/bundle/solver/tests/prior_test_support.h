// Test support for the prior residuals: a dense stand-in for one camera's
// block, a camera mounted on a rig master, and kind-0 pose steps.
#pragma once

#include "applications/bundle/priors/residual_block.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/bundle/solver/testing/synthetic_bundle_problem.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace vm::prior_testing {

using testing_support::lookAtOrigin;
using testing_support::rotateSmall;

class DenseAccessor final : public BlockAccessor {
public:
    explicit DenseAccessor(std::uint64_t n) : n_(n), block(n * n, 0.0), rhs(n, 0.0) {}
    double* rhsBlock(std::uint32_t) override { return rhs.data(); }
    HRESULT matrixBlock(std::uint32_t row, std::uint32_t column, double** out, std::uint64_t* pitch) override
    {
        if (fail || row != column)
            return E_FAIL;
        *out = block.data();
        *pitch = n_;
        return S_OK;
    }
    std::uint64_t n_;
    std::vector<double> block, rhs;
    bool fail = false;
};

inline std::uint32_t parameterCount(const AdjustedCamera& c)
{
    ParameterBlockEntry entries[kMaxCameraBlocks];
    const std::uint32_t n = c.modelType->listParameterBlocks(&c, entries, kMaxCameraBlocks);
    std::uint32_t total = 0;
    for (std::uint32_t i = 0; i < n && i < kMaxCameraBlocks; ++i)
        total += entries[i].count;
    return total;
}

// A rig: master (index 0) and a camera mounted on it (index 1), both with
// the held-fixed intrinsics model, so their parameters are pose values only.
struct Rig {
    std::vector<AdjustedCamera> cameras;
    Matrix3 relRotation;
    Vector3 relTranslation;

    Rig(std::uint32_t cameraFlags, std::uint32_t masterFlags) : cameras(2)
    {
        AdjustedCamera& m = cameras[0];
        m = AdjustedCamera{};
        m.modelType = getCameraModelType(0x200);
        m.rotation = lookAtOrigin({8, 3, 2});
        testing_support::setCentre(m, {8, 3, 2});
        m.fixFlags = masterFlags;
        relRotation = Matrix3::identity();
        rotateSmall(relRotation, 0.2, -0.1, 0.3);
        relTranslation = {0.4, -0.2, 0.1};
        AdjustedCamera& c = cameras[1];
        c = AdjustedCamera{};
        c.modelType = getCameraModelType(0x01000200);
        c.rigLink = &cameras[0];
        c.fixFlags = cameraFlags;
        compose();
    }
    // The master itself as a free camera in the camera's place.
    void makeFree()
    {
        cameras[1] = cameras[0];
        cameras[1].fixFlags = 0;
    }
    // The camera's pose from the master's and the relative pose.
    void compose()
    {
        const AdjustedCamera& m = cameras[0];
        AdjustedCamera& c = cameras[1];
        multiplyMatrix3(relRotation, m.rotation, c.rotation);
        const Vector3& t = m.translation;
        for (int i = 0; i < 3; ++i) {
            const double v = relRotation(i, 0) * t.x + relRotation(i, 1) * t.y + relRotation(i, 2) * t.z;
            (&c.translation.x)[i] = v + (&relTranslation.x)[i];
        }
    }
};

// A kind-0 step of one pose value: rotation on the left of both R and t,
// translation added.
inline void stepPose(Matrix3& r, Vector3& t, std::uint32_t which, double h)
{
    if (which < 3) {
        double a[3] = {0, 0, 0};
        a[which] = h;
        rotateSmall(r, a[0], a[1], a[2]);
        Matrix3 d = Matrix3::identity();
        rotateSmall(d, a[0], a[1], a[2]);
        const Vector3 old = t;
        for (int i = 0; i < 3; ++i)
            (&t.x)[i] = d(i, 0) * old.x + d(i, 1) * old.y + d(i, 2) * old.z;
    } else {
        (&t.x)[which - 3] += h;
    }
}

// A kind-1 step of one pose value: rotation on the right of R (t kept),
// translation added.
inline void stepPoseRight(Matrix3& r, Vector3& t, std::uint32_t which, double h)
{
    if (which < 3) {
        double a[3] = {0, 0, 0};
        a[which] = h;
        Matrix3 d = Matrix3::identity();
        rotateSmall(d, a[0], a[1], a[2]);
        Matrix3 out;
        multiplyMatrix3(r, d, out);
        r = out;
    } else {
        (&t.x)[which - 3] += h;
    }
}

// A test-only descriptor: the shipped one of Code without its pose kind
// bits, reporting Code (and so the kind in bits 16 to 23).
template <CameraModelCode Code>
CameraModelCode reportedCode()
{
    return Code;
}
template <CameraModelCode Code>
CameraModelType descriptorReporting()
{
    CameraModelType type = *getCameraModelType(Code & 0xFF00FFFFu);
    type.getModelCode = reportedCode<Code>;
    return type;
}

// Central differences of a 3-component residual f(camera) over the listed
// pose values (owner 0: the master, 1: the camera's own pose; a free camera
// is cameras[1] stepped directly), with left (kind 0) or right steps.
template <class Residual>
std::vector<std::array<double, 3>> poseDifferences(const Rig& rig, bool rigMounted,
                                                   const std::vector<std::pair<int, std::uint32_t>>& values,
                                                   bool rightSteps, Residual f)
{
    std::vector<std::array<double, 3>> j(values.size());
    for (std::size_t u = 0; u < values.size(); ++u) {
        const double h = 1e-6;
        double rp[3], rm[3];
        for (double sign : {1.0, -1.0}) {
            Rig moved = rig;
            moved.cameras[1].rigLink = rig.cameras[1].rigLink ? &moved.cameras[0] : nullptr;
            auto step = [&](Matrix3& r, Vector3& t) {
                if (rightSteps)
                    stepPoseRight(r, t, values[u].second, sign * h);
                else
                    stepPose(r, t, values[u].second, sign * h);
            };
            if (!rigMounted)
                step(moved.cameras[1].rotation, moved.cameras[1].translation);
            else if (values[u].first == 0)
                step(moved.cameras[0].rotation, moved.cameras[0].translation);
            else
                step(moved.relRotation, moved.relTranslation);
            if (rigMounted)
                moved.compose();
            f(moved.cameras[1], sign > 0 ? rp : rm);
        }
        for (int i = 0; i < 3; ++i)
            j[u][i] = (rp[i] - rm[i]) / (2 * h);
    }
    return j;
}

// A linearisation against J from central differences of the residual r:
// b = -J^T r and the upper triangle of H = J^T J, the lower left at zero.
inline void expectGaussNewtonTerms(const DenseAccessor& acc, const std::vector<std::array<double, 3>>& j,
                                   const double r[3])
{
    const std::size_t n = j.size();
    for (std::size_t u = 0; u < n; ++u) {
        EXPECT_NEAR(acc.rhs[u], -(j[u][0] * r[0] + j[u][1] * r[1] + j[u][2] * r[2]), 1e-6) << u;
        for (std::size_t v = 0; v < n; ++v) {
            const double expected = u <= v ? j[u][0] * j[v][0] + j[u][1] * j[v][1] + j[u][2] * j[v][2] : 0.0;
            EXPECT_NEAR(acc.block[u * n + v], expected, 1e-6) << u << "," << v;
        }
    }
}

// The listed pose values of the camera's block: (owner, which value).
inline std::vector<std::pair<int, std::uint32_t>> listedValues(std::uint32_t cameraFlags, std::uint32_t masterFlags)
{
    std::vector<std::pair<int, std::uint32_t>> out;
    for (int owner = 1; owner >= 0; --owner) {
        const std::uint32_t flags = owner == 1 ? cameraFlags : masterFlags;
        for (std::uint32_t k = 0; k < 6; ++k)
            if (!(flags & (k < 3 ? kFixRotation : kFixTranslation)))
                out.push_back({owner, k});
    }
    return out;
}

} // namespace vm::prior_testing
