/*
 * Answers coordinate questions from data gathered once: init copies the projection's header, sets
 * up the frame math, fetches the coordinate system of a georeferenced projection and computes the
 * five export matrices. Pixel-to-export answers go through those matrices, answers in pixels
 * through the frame math, and the local and source conversions through the header's rotation and
 * origin together with the coordinate system. Nothing changes after init, so no method locks.
 */
#include "applications/document/ortho/ortho_sampler.h"

#include <cmath>

namespace vm {

namespace {

// Matrix slots in the order (axes 1, centre 0), (2, 0), (0, 0), (1, 1), (0, 1).
int matrixSlot(std::uint32_t centre, std::uint32_t axes)
{
    // The slot numbers must keep step with the order in which init fills matrices_; centre 1 with
    // axes 2 drops through to -1.
    if (centre == 0 && axes <= 2)
        return axes == 1 ? 0 : axes == 2 ? 1 : 2;
    if (centre == 1 && axes != 2 && axes <= 2)
        return axes == 1 ? 3 : 4;
    return -1;
}

// The conversion's result, a point it cannot express (x = +infinity)
// counting as a failure.
HRESULT convert(HRESULT converted, const double p[3])
{
    if (FAILED(converted))
        return converted;
    // The call that fills p is an argument of this one, so it has already run when p[0] is read
    // here.
    return std::isinf(p[0]) ? E_FAIL : S_OK;
}

class Sampler final : public ComObject<Sampler, IOrthoSampler> {
public:
    HRESULT init(IOrthoProjection* projection)
    {
        if (!projection)
            return E_INVALIDARG;
        projection_.retain(projection);
        Holder<IOrthoTileGrid> grid;
        VM_RETURN_IF_FAILED(projection_.queryTo(grid));
        header_ = *grid->GetHeader();
        setFrameMath(math_, header_.frame);
        // A georeferenced projection whose system cannot be made gets no sampler.
        if (header_.georeferenced)
            VM_RETURN_IF_FAILED(projection->GetCoordinateSystem(system_.put()));
        const Vector3 zero{0, 0, 0};
        // The negated header offset serves centre 1 and so goes into slots 3 and 4 alone.
        const Vector3 offset{-header_.offset[0], -header_.offset[1], -header_.offset[2]};
        projectionAxesExportMatrix(math_, zero, matrices_[0]);
        pixelAxesExportMatrix(math_, zero, matrices_[1]);
        worldAxesExportMatrix(math_, zero, matrices_[2]);
        projectionAxesExportMatrix(math_, offset, matrices_[3]);
        worldAxesExportMatrix(math_, offset, matrices_[4]);
        return S_OK;
    }

    HRESULT GetExportMatrix(std::uint32_t centre, std::uint32_t axes, Matrix4* out) override
    {
        const int slot = matrixSlot(centre, axes);
        if (slot < 0)
            return E_INVALIDARG;
        if (!out)
            return E_POINTER;
        *out = matrices_[slot];
        return S_OK;
    }
    HRESULT PixelToExport(std::uint32_t centre, std::uint32_t axes, const Vector3& in, Vector3* out) override
    {
        // Fetching into a local matrix lets a wrong choice be reported before a null out.
        Matrix4 m{};
        VM_RETURN_IF_FAILED(GetExportMatrix(centre, axes, &m));
        if (!out)
            return E_POINTER;
        *out = transformRowPoint(m, in);
        return S_OK;
    }
    Vector3 WorldToPixel(const Vector3& in) override
    {
        // A georeferenced frame is already in its system's own units, so the point is used as it
        // stands; otherwise it is first turned into the local frame.
        Vector3 local = in;
        if (!header_.georeferenced && FAILED(SourceToLocal(in, &local)))
            return {0, 0, 0};
        return frameMathWorldToPixel(math_, local);
    }
    Vector3 PixelToWorld(const Vector3& in) override
    {
        Vector3 out{0, 0, 0};
        (void)PixelToExport(0, 0, in, &out);
        return out;
    }
    HRESULT GetPixelSize(double* x, double* y) override
    {
        // An axis 50 world units long over 200 pixels gives 0.25 units a pixel. Either pointer may
        // be null.
        if (x)
            *x = frameAxisLength(math_, kOrthoAxisColumn) / header_.frame.width;
        if (y)
            *y = frameAxisLength(math_, kOrthoAxisRow) / header_.frame.height;
        return S_OK;
    }
    HRESULT LocalToSource(const Vector3& in, Vector3* out) override
    {
        if (!out)
            return E_POINTER;
        const Matrix3& r = header_.rotation;
        double g[3];
        // Component k sums down column k, which applies the transposed rotation; SourceToLocal
        // subtracts the origin first and then sums along row k. The two undo each other only while
        // the matrix is a true rotation, whose inverse is its transpose.
        for (int k = 0; k < 3; ++k)
            g[k] = r(0, k) * in.x + r(1, k) * in.y + r(2, k) * in.z + header_.origin[k];
        HRESULT hr = S_OK;
        if (header_.georeferenced)
            hr = system_ ? convert(system_->transformPointsFromCommon(1, g), g) : E_UNEXPECTED;
        *out = {g[0], g[1], g[2]};
        return hr;
    }
    HRESULT SourceToLocal(const Vector3& in, Vector3* out) override
    {
        if (!out)
            return E_POINTER;
        double p[3] = {in.x, in.y, in.z};
        HRESULT hr = S_OK;
        if (header_.georeferenced)
            hr = system_ ? convert(system_->transformPoints(1, p), p) : E_UNEXPECTED;
        const Matrix3& r = header_.rotation;
        const double d[3] = {p[0] - header_.origin[0], p[1] - header_.origin[1], p[2] - header_.origin[2]};
        double l[3];
        for (int k = 0; k < 3; ++k)
            l[k] = r(k, 0) * d[0] + r(k, 1) * d[1] + r(k, 2) * d[2];
        *out = {l[0], l[1], l[2]};
        return hr;
    }
    Vector3 SourceToPixel(const Vector3& in) override
    {
        double p[3] = {in.x, in.y, in.z};
        if (header_.georeferenced && (!system_ || FAILED(convert(system_->transformPointsFromCommon(1, p), p))))
            return {0, 0, 0};
        return frameMathWorldToPixel(math_, Vector3{p[0], p[1], p[2]});
    }
    HRESULT GetCoordinateSystem(ICoordinateSystem** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (header_.georeferenced && system_)
            return system_.copyTo(out);
        return S_OK;
    }

private:
    Holder<IOrthoProjection> projection_;
    OrthoProjectionHeader header_{};
    OrthoFrameMath math_{};
    Holder<ICoordinateSystem> system_;
    Matrix4 matrices_[5]{};
};

} // namespace

HRESULT createOrthoSampler(IOrthoProjection* projection, IOrthoSampler** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IOrthoSampler, Sampler>(out, projection);
}

HRESULT getOrthoGeoTransform(IOrthoSampler* sampler, std::uint32_t centre, std::uint32_t axes, double out[6])
{
    if (!sampler)
        return E_INVALIDARG;
    Matrix4 m{};
    VM_RETURN_IF_FAILED(sampler->GetExportMatrix(centre, axes, &m));
    if (!out)
        return E_POINTER;
    // Points are row vectors, so the first two matrix rows hold the x and y steps per column and
    // per row, and elements 12 and 13 the shift: pixel (10, 20) lands at x = 10 * out[0] + 20 *
    // out[2] + out[4]. The third row, for depth, is left out.
    const int elements[6] = {0, 1, 4, 5, 12, 13};
    for (int k = 0; k < 6; ++k)
        out[k] = m.m[elements[k]];
    return S_OK;
}

} // namespace vm
