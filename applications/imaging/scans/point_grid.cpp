/*
 * Holds a grid of 3-D points with its placement and converts it to and from a binary stream. The
 * two factory functions clear the output pointer and let createObject reach the matching init: one
 * copies a description, the other reads a fixed header followed by the counted point array.
 * writePointGrid stores at the same offsets the reading init loads from, so the two must change
 * together. The placement is split into a single-precision matrix and a double-precision origin,
 * which setPose replaces as a pair and getMatrixRelativeTo and getPosition recombine.
 */
#include "applications/imaging/scans/point_grid.h"

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/streams/stream_arrays.h"
#include "platform/little_endian.h"

#include <cstring>

namespace vm {

namespace {

constexpr std::uint32_t kPointGridTag = 0x48544254; // "TBTH"
constexpr std::uint32_t kPointGridVersion = 1;
// The descriptor, the last field, ends at 196 + 36 = 232, so bytes 232 to 239 carry nothing, and
// neither do bytes 80 to 143 between the matrix and the origin. The reader ignores both ranges and
// the writer leaves them zero.
constexpr std::uint32_t kPointGridHeaderBytes = 240;
// Times the 12 bytes of a GridPoint this gives 2^63 - 8, so the byte size of an accepted grid
// still fits a signed 64-bit number.
constexpr std::uint64_t kMaxGridPoints = 0x0AAAAAAAAAAAAAAAull;

// The helpers go through an integer of the same width and memcpy, which fixes the byte order of
// the file and avoids reading a float through a misaligned or wrongly typed pointer.
float loadFloat(const std::uint8_t* p)
{
    const std::uint32_t bits = loadLe32(p);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

double loadDouble(const std::uint8_t* p)
{
    const std::uint64_t bits = loadLe64(p);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

void storeFloat(std::uint8_t* p, float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    storeLe32(p, bits);
}

void storeDouble(std::uint8_t* p, double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    storeLe64(p, bits);
}

// Once an init has succeeded, samples_ holds exactly width_ x height_ points and is not resized
// again; getSamples and the stream form rely on that.
class PointGrid final : public ComObject<PointGrid, IPointGrid> {
public:
    HRESULT init(const PointGridDescription& d)
    {
        setFields(d);
        // Widened before multiplying, since 65536 x 65536 would wrap to 0 in 32 bits. An empty
        // grid may come without a points pointer.
        const std::uint64_t n = std::uint64_t(d.width) * d.height;
        if (n > kMaxGridPoints || (n && !d.points))
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(samples_.reallocate(n));
        // Starting at zero makes the result 0 when every y is negative; y values of -2, 3 and 1
        // give 3. A NaN fails the comparison below and is passed over.
        maxSecond_ = 0.0f;
        for (std::uint64_t i = 0; i < n; ++i) {
            samples_.data()[i] = d.points[i];
            if (d.points[i].y > maxSecond_)
                maxSecond_ = d.points[i].y;
        }
        return S_OK;
    }

    HRESULT init(IStream* stream)
    {
        if (!stream)
            return E_INVALIDARG;
        std::uint8_t h[kPointGridHeaderBytes];
        std::uint32_t got = 0;
        VM_RETURN_IF_FAILED(stream->Read(h, sizeof h, &got));
        if (got < sizeof h)
            return E_FAIL;
        if (loadLe32(h) != kPointGridTag || loadLe32(h + 4) != kPointGridVersion)
            return E_INVALIDARG;
        cellWidth_ = loadFloat(h + 8);
        cellHeight_ = loadFloat(h + 12);
        for (int i = 0; i < 16; ++i)
            matrix_.m[i] = loadFloat(h + 16 + 4 * i);
        origin_ = {loadDouble(h + 144), loadDouble(h + 152), loadDouble(h + 160)};
        // Taken as stored; it is not recomputed from the points that follow.
        maxSecond_ = loadFloat(h + 168);
        width_ = loadLe32(h + 172);
        height_ = loadLe32(h + 176);
        sourceGroup_ = std::int32_t(loadLe32(h + 180));
        sourceIndex_ = std::int32_t(loadLe32(h + 184));
        parameterA_ = loadFloat(h + 188);
        parameterB_ = loadFloat(h + 192);
        for (int i = 0; i < 9; ++i)
            descriptor_.values[i] = loadLe32(h + 196 + 4 * i);
        // The array reader bounds the count by the stream before sizing
        // anything; callers index width x height points, so no other count
        // is accepted.
        VM_RETURN_IF_FAILED(readStreamArray(stream, samples_));
        if (samples_.size() != std::uint64_t(width_) * height_) {
            samples_.free();
            return E_INVALIDARG;
        }
        return S_OK;
    }

    HRESULT getMatrixRelativeTo(const Vector3* o, Matrix4f* out) override
    {
        if (!o)
            return E_INVALIDARG;
        if (!out)
            return E_POINTER;
        *out = matrix_;
        // The origins are subtracted in double so that large coordinates cancel before anything is
        // rounded: a translation of 1.5, an origin of 50000000.25 and an o of 50000000 give 1.75.
        // A float could not hold that origin's fraction.
        out->m[12] = float(double(matrix_.m[12]) + (origin_.x - o->x));
        out->m[13] = float(double(matrix_.m[13]) + (origin_.y - o->y));
        out->m[14] = float(double(matrix_.m[14]) + (origin_.z - o->z));
        out->m[15] = 1.0f;
        return S_OK;
    }

    HRESULT setPose(const GridPose* pose, const Vector3* origin) override
    {
        if (!pose)
            return E_INVALIDARG;
        Matrix34 placed;
        // The product is formed in double and narrowed only for the inversion. Elements 12 to 14
        // of the 4 x 4 matrix stay zero from its initialisation, and element 15 is set to 1 below.
        multiplyMatrix3By34(pose->a, pose->rotationTranslation, placed);
        Matrix4f single{};
        for (int i = 0; i < 12; ++i)
            single.m[i] = float(placed.m[i]);
        single.m[15] = 1.0f;
        invertMatrix4f(matrix_, nullptr, single);
        // A null origin resets the stored one instead of keeping it, because the new matrix is no
        // longer relative to the former origin.
        origin_ = origin ? *origin : Vector3{0.0, 0.0, 0.0};
        return S_OK;
    }

    Vector3 getPosition() override
    {
        return {matrix_.m[12] + origin_.x, matrix_.m[13] + origin_.y, matrix_.m[14] + origin_.z};
    }

    HRESULT getDescriptor(RangeDescriptor* out) override
    {
        if (!out)
            return E_POINTER;
        *out = descriptor_;
        return S_OK;
    }

    float getCellWidth() override { return cellWidth_; }
    float getCellHeight() override { return cellHeight_; }
    float getMaxSecond() override { return maxSecond_; }
    float getParameterB() override { return parameterB_; }
    std::uint32_t getWidth() override { return width_; }
    std::uint32_t getHeight() override { return height_; }
    std::int32_t getSourceIndex() override { return sourceIndex_; }
    std::int32_t getSourceGroup() override { return sourceGroup_; }
    void setSourceIndex(std::int32_t value) override { sourceIndex_ = value; }
    void setSourceGroup(std::int32_t value) override { sourceGroup_ = value; }
    float getParameterA() override { return parameterA_; }
    void setParameterA(float value) override { parameterA_ = value; }

    // The returned pointer refers to the grid's own buffer, so it is valid only while the caller
    // keeps the grid alive.
    HRESULT getSamples(std::uint32_t* width, std::uint32_t* height, const GridPoint** points) override
    {
        if (!width || !height || !points)
            return E_POINTER;
        *width = width_;
        *height = height_;
        *points = samples_.data();
        return S_OK;
    }

    HRESULT writePointGrid(IStream* stream) override
    {
        if (!stream)
            return E_INVALIDARG;
        std::uint8_t h[kPointGridHeaderBytes] = {};
        storeLe32(h, kPointGridTag);
        storeLe32(h + 4, kPointGridVersion);
        storeFloat(h + 8, cellWidth_);
        storeFloat(h + 12, cellHeight_);
        for (int i = 0; i < 16; ++i)
            storeFloat(h + 16 + 4 * i, matrix_.m[i]);
        storeDouble(h + 144, origin_.x);
        storeDouble(h + 152, origin_.y);
        storeDouble(h + 160, origin_.z);
        storeFloat(h + 168, maxSecond_);
        storeLe32(h + 172, width_);
        storeLe32(h + 176, height_);
        storeLe32(h + 180, std::uint32_t(sourceGroup_));
        storeLe32(h + 184, std::uint32_t(sourceIndex_));
        storeFloat(h + 188, parameterA_);
        storeFloat(h + 192, parameterB_);
        for (int i = 0; i < 9; ++i)
            storeLe32(h + 196 + 4 * i, descriptor_.values[i]);
        std::uint32_t written = 0;
        // A stream can report success for fewer bytes than asked, so the count is checked as well
        // as the result.
        VM_RETURN_IF_FAILED(stream->Write(h, sizeof h, &written));
        if (written < sizeof h)
            return E_FAIL;
        // The array carries its own count, which the reading init compares with the width and
        // height stored above.
        return writeStreamArray(stream, samples_);
    }

private:
    void setFields(const PointGridDescription& d)
    {
        matrix_ = d.matrix;
        origin_ = d.origin;
        sourceIndex_ = d.sourceIndex;
        sourceGroup_ = d.sourceGroup;
        parameterA_ = d.parameterA;
        parameterB_ = d.parameterB;
        cellWidth_ = d.cellWidth;
        cellHeight_ = d.cellHeight;
        width_ = d.width;
        height_ = d.height;
        descriptor_ = d.descriptor;
    }

    Matrix4f matrix_{};
    Vector3 origin_{};
    std::int32_t sourceIndex_ = 0;
    std::int32_t sourceGroup_ = 0;
    float parameterA_ = 0.0f;
    float parameterB_ = 0.0f;
    float cellWidth_ = 0.0f;
    float cellHeight_ = 0.0f;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    RangeDescriptor descriptor_{};
    CountedBuffer<GridPoint> samples_;
    float maxSecond_ = 0.0f;
};

} // namespace

HRESULT createPointGrid(IPointGrid** out, const PointGridDescription& description)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IPointGrid, PointGrid>(out, description);
}

HRESULT readPointGridFromStream(IPointGrid** out, IStream* stream)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stream)
        return E_INVALIDARG;
    return createObject<IPointGrid, PointGrid>(out, stream);
}

} // namespace vm
