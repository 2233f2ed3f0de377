/*
 * Derives a pixel size for an ortho image from how much of the scene single camera pixels cover.
 * estimateCameraRecord and setEstimateFrame prepare the input, whose camera, point and index
 * arrays stay the caller's. estimateOrthoResolution walks the same samples twice through
 * forEachSample: the first pass finds their range, the second counts them into bins laid over that
 * range. The arrays must therefore not change during the call.
 */
#include "applications/ortho/ortho_resolution_estimate.h"

#include "applications/core/containers/counted_buffer.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace vm {
namespace {

// The sample of one camera at a projected point, when it is one.
bool sampleOf(const EstimateCameraRecord& c, const float x[3], bool inImage, float* g)
{
    const float* p = c.projection;
    float q[4];
    for (int k = 0; k < 4; ++k)
        q[k] = x[0] * p[k] + x[1] * p[4 + k] + x[2] * p[8 + k] + p[12 + k];
    if (inImage) {
        const float u = q[0] / q[3], v = q[1] / q[3];
        // Written as a negated conjunction so that a NaN from a division by q[3] = 0 is rejected
        // too.
        if (!(u > 0 && u < c.width && v > 0 && v < c.height && q[2] > 0 && q[2] < FLT_MAX))
            return false;
    }
    // A depth of 20 seen with a focal length of 4000 pixels gives 20 / 4000 = 0.005 scene units a
    // pixel.
    const float value = q[3] * c.inverseFocal;
    if (!std::isfinite(value) || !(value > 0))
        return false;
    *g = value;
    return true;
}

// Every sample of the tie points inside the box and of the face grid.
template <class Visit>
HRESULT forEachSample(const OrthoEstimateInput& in, const Matrix4f& inverseBox, Visit&& visit)
{
    for (std::uint32_t i = 0; i < in.pointCount; ++i) {
        const EstimateTiePoint& t = in.points[i];
        if (t.flags & 2)
            continue;
        // Summed in 64 bits, since first + count could wrap in 32 bits and pass. The test precedes
        // the box test, so a bad range fails the call even for a point outside the box.
        if (std::uint64_t(t.first) + t.count > in.observationCount)
            return E_INVALIDARG;
        const float x[3] = {float(t.position[0] / t.position[3]), float(t.position[1] / t.position[3]),
                            float(t.position[2] / t.position[3])};
        float b[4];
        for (int k = 0; k < 4; ++k)
            b[k] = x[0] * inverseBox(0, k) + x[1] * inverseBox(1, k) + x[2] * inverseBox(2, k) + inverseBox(3, k);
        bool inside = true;
        for (int k = 0; k < 3; ++k) {
            const float v = b[k] / b[3];
            // The box's rows are half-axes, so its inverse maps the inside to -1 to 1 on the three
            // axes. A NaN coordinate counts as outside.
            inside = inside && v > -1.0f && v < 1.0f;
        }
        if (!inside)
            continue;
        for (std::uint32_t o = 0; o < t.count; ++o) {
            const std::uint32_t camera = in.observations[t.first + o];
            float g = 0;
            if (camera < in.cameraCount && sampleOf(in.cameras[camera], x, false, &g))
                visit(g);
        }
    }
    // Ten float additions of 0.1f end just above 1, so l and m take ten values, 0 to about 0.9,
    // and the edges at 1 are not sampled.
    for (std::uint32_t c = 0; c < in.cameraCount; ++c)
        for (float l = 0; l <= 1.0f; l += 0.1f)
            for (float m = 0; m <= 1.0f; m += 0.1f) {
                float x[3];
                for (int k = 0; k < 3; ++k)
                    x[k] = in.origin[k] + l * in.edgeU[k] + m * in.edgeV[k] + in.offsetW[k];
                float g = 0;
                if (sampleOf(in.cameras[c], x, true, &g))
                    visit(g);
            }
    return S_OK;
}

} // namespace

HRESULT estimateCameraRecord(const PinholeCamera& camera, std::uint32_t width, std::uint32_t height,
                             EstimateCameraRecord* out)
{
    if (!out)
        return E_POINTER;
    CameraMatrixBlock block{};
    VM_RETURN_IF_FAILED(invertCameraMatrices(camera, block));
    std::memcpy(out->projection, block.projection, sizeof out->projection);
    out->width = float(width);
    out->height = float(height);
    out->inverseFocal = float(1.0 / camera.intrinsic(0, 0));
    return S_OK;
}

void setEstimateFrame(const Matrix4f& box, const OrthoViewFrame& f, OrthoEstimateInput& in)
{
    in.box = box;
    const float su = float(f.sizeU), sv = float(f.sizeV), sw = float(f.sizeW);
    for (int k = 0; k < 3; ++k) {
        in.origin[k] = float(f.centre[k]) - su / 2 * f.u[k] - sv / 2 * f.v[k] + sw / 2 * f.w[k];
        in.edgeU[k] = su * f.u[k];
        in.edgeV[k] = sv * f.v[k];
        // Takes the origin from one face to the opposite one: with sizeW = 10 it goes from +5 w to
        // -5 w.
        in.offsetW[k] = -sw * f.w[k];
    }
    in.origin[3] = 1;
    in.edgeU[3] = in.edgeV[3] = in.offsetW[3] = 0;
    in.extentH = su;
    in.extentV = sv;
}

HRESULT estimateOrthoResolution(const OrthoEstimateInput& in, float downscale, OrthoResolutionEstimate* out)
{
    if (!out)
        return E_POINTER;
    if ((in.cameraCount && !in.cameras) || (in.pointCount && !in.points) || (in.observationCount && !in.observations))
        return E_INVALIDARG;
    Matrix4f inverse{};
    invertMatrix4f(inverse, nullptr, in.box);
    float maximum = -FLT_MAX, minimum = FLT_MAX;
    VM_RETURN_IF_FAILED(forEachSample(in, inverse, [&](float g) {
        maximum = std::max(maximum, g);
        minimum = std::min(minimum, g);
    }));
    const float d = maximum - minimum;
    // Without samples d is negative infinity and with equal samples it is 0; both must leave
    // before d becomes a divisor.
    if (!(d > 0))
        return S_FALSE;
    CountedBuffer<std::uint32_t> bins;
    VM_RETURN_IF_FAILED(bins.reallocateFilled(kResolutionHistogramBins, 0));
    VM_RETURN_IF_FAILED(forEachSample(in, inverse, [&](float g) {
        const float at = std::trunc((g - minimum) / d * float(kResolutionHistogramBins - 1));
        const std::uint32_t bin = at >= 0 ? std::min(std::uint32_t(at), kResolutionHistogramBins - 1) : 0;
        ++bins.data()[bin];
    }));
    double total = 0;
    for (std::uint32_t j = 0; j < kResolutionHistogramBins; ++j)
        total += bins.data()[j];
    double running = 0;
    std::uint32_t chosen = kResolutionHistogramBins - 1;
    for (std::uint32_t j = 0; j < kResolutionHistogramBins; ++j) {
        running += bins.data()[j];
        // With ten samples in ten different bins, 1 / 10 does not exceed 0.1f, so the second
        // smallest sample's bin is chosen.
        if (running / total > kResolutionQuantile) {
            chosen = j;
            break;
        }
    }
    OrthoResolutionEstimate r;
    r.minimum = minimum;
    r.maximum = maximum;
    r.quantile = d / float(kResolutionHistogramBins - 1) * float(chosen) + minimum;
    r.pixelSize = r.quantile * kResolutionReduction * downscale;
    const float w = std::trunc(in.extentH / r.pixelSize), h = std::trunc(in.extentV / r.pixelSize);
    // Converting a float outside the 32-bit range is undefined, so such a size becomes 0.
    r.width = w >= 0 && w < 4294967296.0f ? std::uint32_t(w) : 0;
    r.height = h >= 0 && h < 4294967296.0f ? std::uint32_t(h) : 0;
    *out = r;
    return S_OK;
}

} // namespace vm
