#include "applications/texturing/records/part_camera_scores.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace vm {

namespace {

void cameraPoint(const TexturingCamera& camera, const double p[3], double X[3])
{
    const double* R = camera.rotation;
    const double* t = camera.translation;
    for (int i = 0; i < 3; ++i)
        X[i] = R[3 * i] * p[0] + R[3 * i + 1] * p[1] + R[3 * i + 2] * p[2] + t[i];
}

double depthOf(const TexturingCamera& camera, const double X[3])
{
    const double* K = camera.projection;
    return K[6] * X[0] + K[7] * X[1] + K[8] * X[2];
}

} // namespace

double primaryCameraScore(const PartScoringInput& part, std::uint32_t slot)
{
    const std::uint32_t cam = part.candidates[slot];
    const CameraObservationEntry& entry = part.observationTable[cam];
    if (entry.camera != cam)
        return static_cast<double>(E_FAIL);
    const TexturingCamera& camera = part.cameras[cam];
    float lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
        const float h = (part.scoringBoxMax[i] - part.scoringBoxMin[i]) * 0.5f;
        lo[i] = part.scoringBoxMin[i] - h;
        hi[i] = part.scoringBoxMax[i] + h;
    }
    const float focal = static_cast<float>(camera.projection[0]);
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(entry.first) + entry.count, part.observationCount);
    double score = 0.0;
    for (std::uint64_t o = entry.first; o < end; ++o) {
        const std::uint32_t index = part.observationList[o];
        if (index >= part.pointCount)
            continue;
        const Float4& q = part.points[index];
        const double rel[3] = {double(q.x) - part.origin[0], double(q.y) - part.origin[1],
                               double(q.z) - part.origin[2]};
        bool inside = true;
        for (int i = 0; i < 3 && inside; ++i) {
            const double* r = part.boxFrame + 3 * i;
            const float b = static_cast<float>(r[0] * rel[0] + r[1] * rel[1] + r[2] * rel[2]);
            inside = !(b < lo[i] || b > hi[i]);
        }
        if (!inside)
            continue;
        const double p[3] = {double(q.x), double(q.y), double(q.z)};
        double X[3];
        cameraPoint(camera, p, X);
        const double depth = depthOf(camera, X);
        // A point at or behind the camera says nothing about how well the
        // camera sees the part.
        if (!(depth > 0.0))
            continue;
        score += static_cast<double>(1.0f / (static_cast<float>(depth) / focal));
    }
    return score;
}

double fallbackCameraScore(const PartScoringInput& part, std::uint32_t slot)
{
    const TexturingCamera& camera = part.cameras[part.candidates[slot]];
    const double* R = camera.rotation;
    const double* t = camera.translation;
    float centre[3];
    for (int j = 0; j < 3; ++j)
        centre[j] = static_cast<float>(-(R[j] * t[0] + R[3 + j] * t[1] + R[6 + j] * t[2]));
    const float originF[3] = {static_cast<float>(part.origin[0]), static_cast<float>(part.origin[1]),
                              static_cast<float>(part.origin[2])};
    const float focal = static_cast<float>(camera.projection[0]);
    double score = 0.0;
    for (std::uint32_t i = 0; i < part.vertexCount; ++i) {
        const Float4& v = part.vertices[i];
        const double p[3] = {double(v.x) + part.origin[0], double(v.y) + part.origin[1], double(v.z) + part.origin[2]};
        double X[3];
        cameraPoint(camera, p, X);
        const double depth = depthOf(camera, X);
        if (!(depth > 0.0))
            continue;
        float d[3] = {centre[0] - (v.x + originF[0]), centre[1] - (v.y + originF[1]), centre[2] - (v.z + originF[2])};
        const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (length != 0.0f)
            for (float& e : d)
                e /= length;
        const Float4& n = part.normals[i];
        const float c = std::max(0.0f, n.x * d[0] + n.y * d[1] + n.z * d[2]);
        const float D = c / static_cast<float>(depth) * focal;
        score += static_cast<double>(D * D);
    }
    return score;
}

HRESULT scorePartCameras(const PartScoringInput& part, CameraScorePair* scores)
{
    const std::uint32_t n = part.candidateCount;
    if (n == 0)
        return S_OK;
    if (!scores || !part.candidates || !part.cameras || !part.observationTable ||
        (part.vertexCount && (!part.vertices || !part.normals)) || (part.pointCount && !part.points) ||
        (part.observationCount && !part.observationList))
        return E_POINTER;
    for (std::uint32_t s = 0; s < n; ++s)
        if (part.candidates[s] >= part.cameraCount)
            return E_INVALIDARG;
    // Written by any iteration and read by all: relaxed order suffices, the
    // slot only stops further iterations from starting.
    std::atomic<HRESULT> failure{S_OK};
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t s = 0; s < std::int64_t{n}; ++s) {
        if (FAILED(failure.load(std::memory_order_relaxed)))
            continue;
        const auto slot = static_cast<std::uint32_t>(s);
        const double p = primaryCameraScore(part, slot);
        const double f = p == 0.0 ? fallbackCameraScore(part, slot) : 0.0;
        scores[slot] = {p, f};
    }
    return failure.load(std::memory_order_relaxed);
}

} // namespace vm
