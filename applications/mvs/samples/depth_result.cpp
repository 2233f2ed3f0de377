/*
 * Presents a point grid as a depth result, a grid of pieces that each carry a depth range and a
 * count. All checks run once in init, which copies the samples into pieces, finds the largest
 * depth and makes sure that the window lies within the image. Afterwards the pieces, their size
 * and the window are answered from these copies, while the index, key, scale, weight and matrices
 * are read from the grid at each call. A result read from a stream goes through the same init.
 */
#include "applications/mvs/samples/depth_result.h"

#include "applications/core/containers/counted_buffer.h"

#include <cmath>
#include <cstring>

namespace vm {

namespace {

// The window may end past the image by float rounding of the piece size.
constexpr double kWindowSlack = 0.5;

class DepthResult final : public ComObject<DepthResult, IDepthResult> {
public:
    HRESULT init(IPointGrid* grid)
    {
        if (!grid)
            return E_INVALIDARG;
        // Retained for the life of the result, since most getters and all the number setters go on
        // using the grid.
        grid_.retain(grid);
        const Vector3 zero{0.0, 0.0, 0.0};
        Matrix4f m;
        // The matrix is fetched only to refuse values that are not finite. It is not kept, because
        // getCameraRows asks for it again with the caller's origin.
        VM_RETURN_IF_FAILED(grid->getMatrixRelativeTo(&zero, &m));
        for (float v : m.m)
            if (!std::isfinite(v))
                return E_INVALIDARG;
        const Vector3 c = grid->getPosition();
        if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z))
            return E_INVALIDARG;

        std::uint32_t w = 0, h = 0;
        const GridPoint* points = nullptr;
        VM_RETURN_IF_FAILED(grid->getSamples(&w, &h, &points));
        // Widened before multiplying: 70000 by 70000 pieces is 4.9 billion, more than 32 bits
        // hold.
        const std::uint64_t n = std::uint64_t(w) * h;
        VM_RETURN_IF_FAILED(pieces_.reallocate(n));
        depthLimit_ = 0.0f;
        for (std::uint64_t i = 0; i < n; ++i) {
            DepthPiece& p = pieces_.data()[i];
            p.minDepth = points[i].x;
            p.maxDepth = points[i].y;
            // The third float carries the count as raw bits, so it is copied and not converted.
            // The bits of the integer 3 read as a float are a tiny fraction, which a cast would
            // turn into 0.
            std::memcpy(&p.count, &points[i].z, 4);
            if (!std::isfinite(p.minDepth) || !std::isfinite(p.maxDepth) || !(p.minDepth <= p.maxDepth))
                return E_INVALIDARG;
            // The first piece sets the limit whatever its sign: maxima of -5 and -3 give -3, not
            // the starting 0. A grid without pieces keeps 0.
            if (i == 0 || p.maxDepth > depthLimit_)
                depthLimit_ = p.maxDepth;
        }
        width_ = w;
        height_ = h;
        pieceWidth_ = grid->getCellWidth();
        pieceHeight_ = grid->getCellHeight();
        if (!std::isfinite(pieceWidth_) || !std::isfinite(pieceHeight_) || !(pieceWidth_ > 0.0f) ||
            !(pieceHeight_ > 0.0f))
            return E_INVALIDARG;

        RangeDescriptor d;
        VM_RETURN_IF_FAILED(grid->getDescriptor(&d));
        window_.left = std::int32_t(d.values[4]);
        window_.top = std::int32_t(d.values[5]);
        window_.imageWidth = std::int32_t(d.values[6]);
        window_.imageHeight = std::int32_t(d.values[7]);
        if (window_.left < 0 || window_.top < 0 || window_.imageWidth <= 0 || window_.imageHeight <= 0)
            return E_INVALIDARG;
        // Worked out in double to add no further rounding. Three pieces of 33.4 from left 0 end at
        // 100.2, which a 100 wide image accepts with the slack; pieces of 33.6 end at 100.8 and
        // are refused.
        const double right = double(window_.left) + double(w) * double(pieceWidth_);
        const double bottom = double(window_.top) + double(h) * double(pieceHeight_);
        if (!(right <= double(window_.imageWidth) + kWindowSlack) ||
            !(bottom <= double(window_.imageHeight) + kWindowSlack))
            return E_INVALIDARG;
        return S_OK;
    }

    std::uint32_t getImageIndex() override { return std::uint32_t(grid_->getSourceIndex()); }
    // The setters write into the grid itself, so whoever else holds that grid sees the new value.
    // The signed cast is undone on reading: 0xFFFFFFFF is stored as -1 and comes back unchanged.
    void setImageIndex(std::uint32_t index) override { grid_->setSourceIndex(std::int32_t(index)); }
    std::uint32_t getKey() override { return std::uint32_t(grid_->getSourceGroup()); }
    void setKey(std::uint32_t key) override { grid_->setSourceGroup(std::int32_t(key)); }
    float getScale() override { return grid_->getParameterA(); }
    void setScale(float scale) override { grid_->setParameterA(scale); }
    float getWeight() override { return grid_->getParameterB(); }
    float getDepthLimit() override { return depthLimit_; }

    // The piece pointer is borrowed from the buffer filled in init and must not be used after the
    // result is released. Pieces lie row after row, width times height of them.
    HRESULT getPieceGrid(std::uint32_t* width, std::uint32_t* height, const DepthPiece** pieces) override
    {
        if (!width || !height || !pieces)
            return E_POINTER;
        *width = width_;
        *height = height_;
        *pieces = pieces_.data();
        return S_OK;
    }

    // Either pointer may be null when the caller wants one side only.
    void getPieceSize(float* width, float* height) override
    {
        if (width)
            *width = pieceWidth_;
        if (height)
            *height = pieceHeight_;
    }

    Vector3 getCentre() override { return grid_->getPosition(); }

    HRESULT getCameraRows(const Vector3* origin, Matrix4f* out) override
    {
        return grid_->getMatrixRelativeTo(origin, out);
    }

    // The argument is ignored: the factor is the same everywhere and equals getScale, so setScale
    // changes both.
    float getSizeFactor(const Vector4f*) override { return grid_->getParameterA(); }
    DepthResultWindow getWindow() override { return window_; }

    HRESULT setSampleGrid(IRasterGrid* grid) override
    {
        if (!grid)
            return E_INVALIDARG;
        std::uint32_t tx = 0, ty = 0;
        grid->getTileCounts(&tx, &ty);
        // One tile per piece is required, so that a tile and a piece can be matched by the same
        // position. A refused grid leaves the one held before in place.
        if (tx != width_ || ty != height_)
            return E_INVALIDARG;
        samples_.retain(grid);
        return S_OK;
    }

    HRESULT getSampleGrid(IRasterGrid** out) override
    {
        // Null until setSampleGrid has succeeded once; init does not set it.
        IRasterGrid* held = samples_.get();
        return getHeldInterface(held, out);
    }

private:
    Holder<IPointGrid> grid_;
    Holder<IRasterGrid> samples_;
    CountedBuffer<DepthPiece> pieces_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    float pieceWidth_ = 0.0f;
    float pieceHeight_ = 0.0f;
    float depthLimit_ = 0.0f;
    DepthResultWindow window_{};
};

} // namespace

HRESULT createDepthResult(IDepthResult** out, IPointGrid* grid)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IDepthResult, DepthResult>(out, grid);
}

HRESULT readDepthResult(IDepthResult** out, IStream* stream)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stream)
        return E_INVALIDARG;
    Holder<IPointGrid> grid;
    // The holder releases this reference on return; a finished result keeps its own.
    VM_RETURN_IF_FAILED(readPointGridFromStream(grid.put(), stream));
    return createDepthResult(out, grid.get());
}

} // namespace vm
