/*
 * Converts between sample distance, point count and raw size for one frame, and places the sample
 * lattice on its pixels. initSamplingGrid has to come first, because the conversions measure the
 * frame through the matrix and size it stores. It leaves distance, count and raw size alone, so
 * these describe the new frame only after one of the setters has run. computeSamplingSpacing
 * depends on its argument and the frame and does not touch the stored distance.
 */
#include "applications/ortho/ortho_sampling_grid.h"

#include <algorithm>
#include <cmath>

namespace vm {

namespace {

double distanceBetween(const Vector3& p, const Vector3& q)
{
    const double dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool positive(double v) { return std::isfinite(v) && v > 0; }

class SamplingGrid final : public ComObject<SamplingGrid, ISamplingGrid> {
public:
    HRESULT init()
    {
        matrix_ = Matrix4::identity();
        return S_OK;
    }

    HRESULT computeSamplingSpacing(double distance, SamplingSpacing* out) override
    {
        if (!out)
            return E_POINTER;
        if (!positive(distance) || !hasExtent())
            return E_INVALIDARG;
        double lx = 0, ly = 0;
        lengths(&lx, &ly);
        const double qx = lx / distance, qy = ly / distance;
        // Lengths over distance are intervals, so each quotient is pixels per interval, and the
        // two axes are averaged into one spacing. For 1001 x 501 pixels measuring 100 x 50 and a
        // distance of 0.3, both axes give 3.
        const double a = ((double(width_) - 1) / qx + (double(height_) - 1) / qy) / 2;
        if (!positive(a))
            return E_INVALIDARG;
        SamplingSpacing s;
        s.spacing = a;
        s.countX = (double(width_) - 1) / a;
        s.countY = (double(height_) - 1) / a;
        // Centres the lattice by halving what the whole intervals leave over. In that example 333
        // intervals cover 999 of 1001 pixels, so the first sample is at 1 and the last at 1000.
        s.offsetX = (double(width_) - std::floor(s.countX) * a) / 2;
        s.offsetY = (double(height_) - std::floor(s.countY) * a) / 2;
        *out = s;
        return S_OK;
    }

    std::uint32_t setSamplingDistance(double distance) override
    {
        distance_ = std::max(distance, minimum_);
        double lx = 0, ly = 0;
        lengths(&lx, &ly);
        const double b = lx / distance_ + 1;
        const double nx = std::trunc(b);
        // (W - 1) / b is a pixel step, which is then applied to the height. In a frame one pixel
        // wide that step is 0 and the quotient is not finite, so the count becomes 0.
        const double ny = std::trunc((double(height_) - 1) / ((double(width_) - 1) / b));
        const double count = nx * ny;
        // The minimum distance alone does not keep the cap: a square frame at that distance gives
        // 7724 * 7724 = 59660176 points, above 59652323.
        count_ = std::isfinite(count) && count > 0 ? std::uint32_t(std::min(count, double(kMaxSamplingPoints))) : 0;
        rawSize_ = count_ * kSamplingBytesPerPoint;
        return rawSize_;
    }
    double GetDistance() override { return distance_; }

    HRESULT setSamplingPointsCount(std::uint32_t count) override
    {
        if (count < 1)
            return E_INVALIDARG;
        const std::uint32_t n = std::min(count, kMaxSamplingPoints);
        std::uint32_t fitted = 0;
        double distance = 0;
        // Fitted into locals, so that a failure leaves count, distance and raw size as they were.
        VM_RETURN_IF_FAILED(fitSamplingGrid(n, &fitted, &distance));
        count_ = fitted;
        distance_ = distance;
        rawSize_ = count_ * kSamplingBytesPerPoint;
        return S_OK;
    }
    std::uint32_t GetPointsCount() override { return count_; }

    HRESULT setSamplingRawSize(std::uint32_t bytes) override
    {
        // Rounds down to whole points: 1000 bytes ask for 27 points, and fewer than 36 bytes ask
        // for 0, which is E_INVALIDARG.
        return setSamplingPointsCount(bytes / kSamplingBytesPerPoint);
    }
    std::uint32_t GetRawSize() override { return rawSize_; }

    HRESULT initSamplingGrid(IOrthoSampler* sampler, std::uint32_t width, std::uint32_t height) override
    {
        if (!sampler)
            return E_INVALIDARG;
        Matrix4 rows{};
        VM_RETURN_IF_FAILED(sampler->GetExportMatrix(0, 0, &rows));
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                matrix_(r, c) = rows(c, r);
        width_ = width;
        height_ = height;
        double lx = 0, ly = 0;
        // Reads matrix_, width_ and height_, so it must follow their assignment.
        lengths(&lx, &ly);
        minimum_ = std::max(lx, ly) / kSamplingMinimumDivisor;
        return S_OK;
    }

    HRESULT GetPixelToWorld(Matrix4* out) override
    {
        if (!out)
            return E_POINTER;
        *out = matrix_;
        return S_OK;
    }
    double GetMinimumDistance() override { return minimum_; }

private:
    // Two pixel centres at least along both axes.
    bool hasExtent() const { return width_ >= 2 && height_ >= 2; }

    void lengths(double* lx, double* ly) const
    {
        const Vector3 origin = samplingPixelToWorld(matrix_, 0.5, 0.5, 0);
        *lx = distanceBetween(origin, samplingPixelToWorld(matrix_, double(width_) - 0.5, 0.5, 0));
        *ly = distanceBetween(origin, samplingPixelToWorld(matrix_, 0.5, double(height_) - 0.5, 0));
    }

    // The lattice of about n points with the frame's proportions: its point
    // count and the distance between its samples.
    HRESULT fitSamplingGrid(std::uint32_t n, std::uint32_t* count, double* distance) const
    {
        if (n < 1 || !hasExtent())
            return E_INVALIDARG;
        double lx = 0, ly = 0;
        lengths(&lx, &ly);
        if (!positive(lx) || !positive(ly))
            return E_INVALIDARG;
        // Solves gx * gy = n with gx / gy = lx / ly. For n = 1000 and lengths 100 x 50 this gives
        // 44.72 by 22.36.
        double gx = std::sqrt(double(n) * lx / ly), gy = double(n) / gx;
        if (gx < 2) {
            gy = gy / (gx / 2);
            gx = 2;
        }
        if (gy < 2) {
            gx = gx / (gy / 2);
            gy = 2;
        }
        // Both counts are at least 2 by now, so the divisions by ix - 1 and iy - 1 below cannot
        // meet 0.
        const double ix = std::trunc(gx), iy = std::trunc(gy);
        const double rx = gx / std::ceil(gx), ry = gy / std::ceil(gy);
        double fitted = 0, d = 0;
        // Tries one more sample on the axis that truncation cuts hardest, if n allows it. In the
        // example rx = 0.994 and ry = 0.972, so x gets it: 45 * 22 = 990 points, and 45 samples
        // span 44 intervals, a distance of 100 / 44 = 2.27.
        if (rx <= ry && (iy + 1) * ix <= n) {
            fitted = (iy + 1) * ix;
            d = ly / iy;
        } else if (rx > ry && (ix + 1) * iy <= n) {
            fitted = (ix + 1) * iy;
            d = lx / ix;
        } else {
            fitted = ix * iy;
            // Without an extra sample, ix samples span ix - 1 intervals: n = 100 on a 90 x 90
            // frame gives 10 by 10 points at a distance of 90 / 9 = 10.
            d = gy / std::floor(gy) < gx / std::floor(gx) ? ly / (iy - 1) : lx / (ix - 1);
        }
        *count = std::uint32_t(std::min(fitted, double(kMaxSamplingPoints)));
        *distance = d;
        return S_OK;
    }

    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    double distance_ = 1.0;
    std::uint32_t count_ = 0;
    std::uint32_t rawSize_ = 0;
    Matrix4 matrix_{};
    double minimum_ = 0;
};

} // namespace

Vector3 samplingPixelToWorld(const Matrix4& m, double x, double y, double depth)
{
    double v[4];
    for (int r = 0; r < 4; ++r)
        v[r] = m(r, 0) * x + m(r, 1) * y + m(r, 2) * depth + m(r, 3);
    // A fourth component of 0 cannot divide, so the coordinates are then returned undivided.
    if (v[3] != 0)
        return {v[0] / v[3], v[1] / v[3], v[2] / v[3]};
    return {v[0], v[1], v[2]};
}

HRESULT createSamplingGrid(ISamplingGrid** out) { return createObject<ISamplingGrid, SamplingGrid>(out); }

HRESULT createSamplingGridFromProjection(IOrthoProjection* projection, ISamplingGrid** out)
{
    if (!out)
        return E_POINTER;
    if (!projection)
        return E_INVALIDARG;
    Holder<IOrthoSampler> sampler;
    VM_RETURN_IF_FAILED(createOrthoSampler(projection, sampler.put()));
    std::uint32_t width = 0, height = 0;
    VM_RETURN_IF_FAILED(projection->GetSize(&width, &height));
    // The holder releases the grid if its initialisation fails, and out is written only on
    // success.
    Holder<ISamplingGrid> grid;
    VM_RETURN_IF_FAILED(createSamplingGrid(grid.put()));
    VM_RETURN_IF_FAILED(grid->initSamplingGrid(sampler.get(), width, height));
    *out = grid.detach();
    return S_OK;
}

} // namespace vm
