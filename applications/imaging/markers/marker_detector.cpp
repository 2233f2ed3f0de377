/*
 * Finds dark or bright blobs in a binarised image row by row and hands a patch around each
 * plausible one to a candidate sink. BinarizingSource thresholds each pixel against its local
 * mean; MarkerDetector labels runs, closes finished blobs, filters them by shape and queues a box
 * per survivor until enough rows have arrived. Patches are cut from a pyramid that keeps a limited
 * number of rows per level, so the order of steps within a row matters. A caller sets the sink and
 * filter, calls beginImage, then fills the row buffer and calls processRow once per row.
 * detectMarkersInSource wires the whole chain for one image.
 */
#include "applications/imaging/markers/marker_detector.h"

#include "applications/core/containers/growable_array.h"
#include "applications/core/geometry/union_find.h"
#include "applications/imaging/codecs/bitmap_source_object.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace vm {

HRESULT defaultDetectorParams(std::int32_t type, DetectorParams* out)
{
    if (!out)
        return E_POINTER;
    *out = DetectorParams{};
    if (type < 0 || type > 3)
        return E_NOTIMPL;
    // The scale is the target's outer radius over its centre radius, so a box grown from the
    // centre blob covers the outermost ring.
    out->regionScale = type == 3 ? 4.0 : 3.0;
    return S_OK;
}

// A twentieth of the longer side, held within 63 to 1023 and made odd so that the window has a
// centre pixel. A side of 4000 gives 200 and then 201.
std::int32_t markerThresholdWindow(std::uint32_t width, std::uint32_t height)
{
    const std::uint32_t side = std::max(width, height) / 20;
    return std::int32_t(std::max<std::uint32_t>(63, std::min<std::uint32_t>(side, 1023)) | 1u);
}

namespace {

// Strictly above n: 63 gives 64, but 64 gives 128. The ring buffers need a power of two because
// they find a slot by masking the row number.
std::uint32_t powerOfTwoAbove(std::uint32_t n)
{
    std::uint32_t p = 1;
    while (p <= n)
        p *= 2;
    return p;
}

// ---------------------------------------------------------------------------
// Binarising source.

class BinarizingSource final : public imaging::BitmapSourceObject<BinarizingSource, IWICBitmapSource> {
public:
    HRESULT init(const ThresholdParams& params, IWICBitmapSource* source)
    {
        // Tested before the range, so a window of 0 is reported as even.
        if (params.window % 2 == 0)
            return kMarkerEvenWindow;
        if (params.window < 1)
            return E_INVALIDARG;
        if (params.offsetMode < 0 || params.offsetMode > 2)
            return E_NOTIMPL;
        half_ = params.window / 2;
        area_ = std::int64_t(params.window) * params.window;
        offset_ = params.offsetMode == 0 ? 0 : params.offsetMode == 1 ? params.offset : -std::int32_t(params.offset);
        HRESULT hr = source->GetSize(&width_, &height_);
        if (FAILED(hr))
            return hr;
        if (width_ > (1u << 24) || height_ > (1u << 24))
            return E_INVALIDARG;
        hr = convertToPixelFormat(GUID_WICPixelFormat8bppGray, source, grey_.put());
        if (FAILED(hr))
            return hr;
        // One output row touches `window` source rows and window + 1 integral rows. A window of 63
        // gets 64 source slots and 128 integral slots, so no two rows in use share a slot.
        sourceSlots_ = powerOfTwoAbove(std::uint32_t(params.window));
        integralSlots_ = powerOfTwoAbove(std::uint32_t(params.window) + 1);
        VM_RETURN_IF_FAILED(sourceRows_.setSize(std::uint64_t(sourceSlots_) * width_));
        VM_RETURN_IF_FAILED(sourceTags_.setSize(sourceSlots_));
        VM_RETURN_IF_FAILED(integral_.setSize(std::uint64_t(integralSlots_) * (width_ + 1)));
        // Row numbers start at 0, so -1 marks an empty slot.
        std::fill(sourceTags_.begin(), sourceTags_.end(), -1);
        return S_OK;
    }

    HRESULT GetSize(std::uint32_t* w, std::uint32_t* h) override
    {
        if (!w || !h)
            return E_POINTER;
        *w = width_;
        *h = height_;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override
    {
        if (!format)
            return E_POINTER;
        *format = GUID_WICPixelFormat8bppGray;
        return S_OK;
    }
    HRESULT GetResolution(double* x, double* y) override { return grey_->GetResolution(x, y); }
    HRESULT CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }

    HRESULT CopyPixels(const WICRect* rect, std::uint32_t stride, std::uint32_t bufferSize,
                       std::uint8_t* buffer) override
    {
        const WICRect r = rect ? *rect : WICRect{0, 0, std::int32_t(width_), std::int32_t(height_)};
        if (r.X < 0 || r.Y < 0 || r.Width < 0 || r.Height < 0 || std::int64_t(r.X) + r.Width > width_ ||
            std::int64_t(r.Y) + r.Height > height_)
            return E_INVALIDARG;
        if (std::uint64_t(bufferSize) < std::uint64_t(stride) * std::uint64_t(r.Height))
            return E_INVALIDARG;
        if (!buffer)
            return E_POINTER;
        // Only pixels whose full window lies inside the image are written. The border of half_
        // pixels keeps whatever the caller's buffer held, so the caller must fill it beforehand,
        // as runMarkerDetection does.
        const std::int64_t x0 = std::max<std::int64_t>(r.X, half_);
        const std::int64_t x1 = std::min<std::int64_t>(std::int64_t(r.X) + r.Width, std::int64_t(width_) - half_);
        const std::int64_t y0 = std::max<std::int64_t>(r.Y, half_);
        const std::int64_t y1 = std::min<std::int64_t>(std::int64_t(r.Y) + r.Height, std::int64_t(height_) - half_);
        if (x0 >= x1 || y0 >= y1)
            return S_OK;
        // Skips the unwritten border rows and columns, so that buffer[0] belongs to (x0, y0).
        buffer += std::uint64_t(y0 - r.Y) * stride + std::uint64_t(x0 - r.X);
        for (std::int64_t y = y0; y < y1; ++y, buffer += stride) {
            // Must come before the row pointers below are used, since it may overwrite ring slots.
            VM_RETURN_IF_FAILED(prepareIntegral(std::int32_t(y)));
            const std::uint8_t* centre = nullptr;
            VM_RETURN_IF_FAILED(sourceRow(std::int32_t(y), &centre));
            const std::uint32_t* top = integralRow(std::int32_t(y) - half_);
            const std::uint32_t* bottom = integralRow(std::int32_t(y) + half_ + 1);
            for (std::int64_t x = x0; x < x1; ++x) {
                const std::int64_t a = x - half_, b = x + half_ + 1;
                // Differences of wrapping 32-bit sums: a window sum is below 2^32.
                const std::uint32_t sum = bottom[b] - bottom[a] - top[b] + top[a];
                // Multiplying by the area avoids a division and its rounding. With a window of 63
                // the area is 3969; a centre of 100 and offset 5 give 416745, so a mean of 104
                // (412776) yields 255 and a mean of exactly 105 yields 0.
                const std::int64_t level = (std::int64_t(centre[x]) + offset_) * area_;
                buffer[x - x0] = std::int64_t(sum) < level ? 255 : 0;
            }
        }
        return S_OK;
    }

private:
    std::uint32_t* integralRow(std::int32_t r)
    {
        return integral_.data() + std::uint64_t(std::uint32_t(r) & (integralSlots_ - 1)) * (width_ + 1);
    }

    // The returned pointer stays good until a row that maps to the same slot is loaded.
    HRESULT sourceRow(std::int32_t r, const std::uint8_t** out)
    {
        const std::uint32_t slot = std::uint32_t(r) & (sourceSlots_ - 1);
        std::uint8_t* row = sourceRows_.data() + std::uint64_t(slot) * width_;
        if (sourceTags_[slot] != r) {
            // The tag is cleared before the read, so a failed CopyPixels cannot leave a
            // half-written row marked as valid.
            sourceTags_[slot] = -1;
            const WICRect rect{0, r, std::int32_t(width_), 1};
            VM_RETURN_IF_FAILED(grey_->CopyPixels(&rect, width_, width_, row));
            sourceTags_[slot] = r;
        }
        *out = row;
        return S_OK;
    }

    // Integral rows y - half to y + half + 1 valid.
    HRESULT prepareIntegral(std::int32_t y)
    {
        const std::int32_t low = y - half_, high = y + half_ + 1;
        // A jump backwards, or ahead past the last valid row, restarts the sums from zero at
        // `low`. Any start row will do, because CopyPixels uses only differences between rows and
        // the common base cancels out.
        if (lowValid_ < 0 || low < lowValid_ || low > highValid_) {
            std::memset(integralRow(low), 0, sizeof(std::uint32_t) * (width_ + 1));
            lowValid_ = highValid_ = low;
        }
        while (highValid_ < high) {
            const std::uint8_t* src = nullptr;
            // Integral row r + 1 is integral row r plus the running sum of source row r. On
            // failure highValid_ has not moved, so a later call resumes at the same row.
            VM_RETURN_IF_FAILED(sourceRow(highValid_, &src));
            const std::uint32_t* prev = integralRow(highValid_);
            std::uint32_t* next = integralRow(highValid_ + 1);
            std::uint32_t run = 0;
            next[0] = prev[0];
            for (std::uint32_t c = 0; c < width_; ++c) {
                run += src[c];
                next[c + 1] = prev[c + 1] + run;
            }
            ++highValid_;
            // The row just written may have replaced the oldest one in the ring, so the valid
            // range moves up with it.
            lowValid_ = std::max(lowValid_, highValid_ - std::int32_t(integralSlots_) + 1);
        }
        return S_OK;
    }

    std::int32_t half_ = 0;
    std::int64_t area_ = 1;
    std::int32_t offset_ = 0;
    std::uint32_t width_ = 0, height_ = 0;
    Holder<IWICBitmapSource> grey_;
    std::uint32_t sourceSlots_ = 0, integralSlots_ = 0;
    GrowableArray<std::uint8_t> sourceRows_;
    GrowableArray<std::int32_t> sourceTags_;
    GrowableArray<std::uint32_t> integral_;
    // First and last integral rows currently in the ring; -1 means that none has been built.
    std::int32_t lowValid_ = -1, highValid_ = -1;
};

// ---------------------------------------------------------------------------
// Shape filter.

std::int32_t ratioUnits(float ratio) { return std::int32_t(std::floor(double(ratio) * 1024.0 + 0.5)); }

class BlobShapeFilter final : public ComObject<BlobShapeFilter, IBlobShapeFilter> {
public:
    HRESULT init(const BlobFilterParams& p)
    {
        minArea_ = p.minArea;
        minAspect_ = ratioUnits(p.minAspect);
        minFill_ = ratioUnits(p.minFill);
        maxFill_ = ratioUnits(p.maxFill);
        return S_OK;
    }

    // Returns 1 to drop the blob and 0 to keep it; null is dropped. Fill is the area over the
    // bounding box, about 804 units for a disc (pi/4). A 10 x 20 box against an aspect limit of
    // 512 compares 10240 with 10240 and is kept, as equality passes.
    int rejectBlob(const BlobComponent* c) override
    {
        if (!c || c->area < minArea_)
            return 1;
        const std::int64_t w = std::int64_t(c->endX) - c->minX, h = std::int64_t(c->endY) - c->minY;
        const std::int64_t area = std::int64_t(c->area) * 1024;
        if (area < std::int64_t(minFill_) * w * h || area > std::int64_t(maxFill_) * w * h)
            return 1;
        return std::min(w, h) * 1024 < std::max(w, h) * minAspect_ ? 1 : 0;
    }

private:
    std::int32_t minArea_ = 0, minAspect_ = 0, minFill_ = 0, maxFill_ = 0;
};

// ---------------------------------------------------------------------------
// Detector.

struct Run {
    std::int32_t start, end, component;
};

// The search box in full-resolution pixels, right and bottom exclusive, with the blob it was grown
// from.
struct CandidateEntry {
    std::int32_t component;
    std::int32_t left, top, right, bottom;
};

class MarkerDetector final : public ComObject<MarkerDetector, IMarkerDetector> {
public:
    HRESULT init(const DetectorParams& p)
    {
        if (p.polarity != 0 && p.polarity != 1)
            return E_NOTIMPL;
        // The negated comparison also turns away a NaN scale.
        if (p.patchSize < 1 || p.patchSize > 4096 || !(p.regionScale > 0.0) || p.regionScale > 1e6)
            return E_INVALIDARG;
        params_ = p;
        background_ = p.polarity == 0 ? 255 : 0;
        k_ = 0;
        // k_ is the smallest exponent with 2^k_ >= patchSize: a patch size of 100 gives 7, hence
        // patches up to 128 pixels a side.
        while ((1 << k_) < p.patchSize)
            ++k_;
        return S_OK;
    }

    void setCandidateSink(IMarkerCandidateSink* sink) override { sink_.retain(sink); }
    void setShapeFilter(IBlobShapeFilter* filter) override { filter_.retain(filter); }
    std::uint8_t backgroundByte() override { return background_; }

    HRESULT beginImage(std::uint32_t width, std::uint32_t height) override
    {
        if (width == 0 || height == 0 || width > (1u << 24) || height > (1u << 24))
            return E_INVALIDARG;
        width_ = std::int32_t(width);
        height_ = std::int32_t(height);
        row_ = 0;
        // The row is padded to a multiple of 16, and the padding holds background so that it adds
        // nothing to the pyramid.
        const std::uint32_t blocks = (width + 15) / 16;
        VM_RETURN_IF_FAILED(rowBuffer_.setSize(std::uint64_t(blocks) * 16));
        std::memset(rowBuffer_.data(), background_, rowBuffer_.size());
        // Runs are separated by at least one background pixel, so a row has at most (width + 1) /
        // 2 of them.
        VM_RETURN_IF_FAILED(previous_.setSize((width + 1) / 2 + 1));
        VM_RETURN_IF_FAILED(current_.setSize((width + 1) / 2 + 1));
        VM_RETURN_IF_FAILED(changes_.setSize(std::uint64_t(width) * 2 + 2));
        previousCount_ = currentCount_ = 0;
        components_.setSize(0);
        open_.setSize(0);
        entries_.setSize(0);
        heap_.setSize(0);
        // Entry 0 is a placeholder in both the component list and the forest. The two must grow
        // together, since one index addresses both.
        VM_RETURN_IF_FAILED(components_.push(emptyComponent(0, 0)));
        VM_RETURN_IF_FAILED(resetUnionFind(sets_, 1));
        // Pyramid: 2^k rows per level.
        const std::int32_t side = std::max(width_, height_);
        levels_ = 1;
        if (side > (1 << k_)) {
            // Enough levels for a box as large as the image to fit into one patch. With side 4000
            // and k_ = 7, c is 12 and levels_ is 6; at level 5 the side is 125 pixels.
            std::int32_t c = 0;
            while ((1 << c) < side)
                ++c;
            levels_ = c - k_ + 1;
        }
        if (levels_ > kMaxLevels)
            return E_INVALIDARG;
        std::uint32_t levelBlocks = blocks;
        std::uint64_t total = 0;
        for (std::int32_t j = 0; j < levels_; ++j) {
            levelWidth_[j] = levelBlocks * 16;
            levelOffset_[j] = total;
            total += std::uint64_t(levelWidth_[j]) << k_;
            // Rounding up can make a level wider than half of the one below: 63 blocks (1008
            // pixels) lead to 32 blocks (512). addToPyramid fills the excess with background.
            levelBlocks = (levelBlocks + 1) / 2;
        }
        VM_RETURN_IF_FAILED(pyramid_.setSize(total));
        std::memset(pyramid_.data(), background_, total);
        VM_RETURN_IF_FAILED(patch_.setSize(std::uint64_t(1) << (2 * k_)));
        return S_OK;
    }

    HRESULT getRowBuffer(std::uint8_t** row, std::uint32_t* width) override
    {
        if (!row || !width)
            return E_POINTER;
        if (rowBuffer_.empty())
            return E_UNEXPECTED;
        *row = rowBuffer_.data();
        *width = std::uint32_t(width_);
        return S_OK;
    }

    HRESULT processRow() override
    {
        if (!sink_ || !filter_)
            return kMarkerStageMissing;
        if (rowBuffer_.empty() || row_ >= height_)
            return E_UNEXPECTED;
        // All growth for this row is reserved before anything changes, so the pushes further down
        // can ignore their results and a failed allocation leaves the row unprocessed.
        VM_RETURN_IF_FAILED(components_.reserve(components_.size() + width_ + 1));
        VM_RETURN_IF_FAILED(reserveUnionFind(sets_, static_cast<std::uint32_t>(components_.size() + width_ + 1)));
        VM_RETURN_IF_FAILED(open_.reserve(open_.size() + width_ + 1));
        VM_RETURN_IF_FAILED(entries_.reserve(entries_.size() + width_ + 1));
        VM_RETURN_IF_FAILED(heap_.reserve(heap_.size() + width_ + 1));
        const std::int32_t n = row_;
        findRuns();
        // The order is fixed. Merging first moves the end of each continued blob to n + 1, which
        // leaves endY == n only on blobs to close. Decoding comes before the pyramid takes row n,
        // because that row overwrites row n - 2^k_, which may be the top of a box that is due now.
        mergeRuns(n);
        closeComponents(n);
        decodeCompleted(n);
        addToPyramid(n);
        std::swap(previous_, current_);
        previousCount_ = currentCount_;
        ++row_;
        return S_OK;
    }

    // Also drops the sink and filter, so both must be set again, and beginImage called, before
    // further rows are accepted.
    void releaseResources() override
    {
        sink_.reset();
        filter_.reset();
        rowBuffer_.free();
        previous_.free();
        current_.free();
        changes_.free();
        components_.free();
        sets_ = UnionFind{};
        open_.free();
        entries_.free();
        heap_.free();
        pyramid_.free();
        patch_.free();
    }

private:
    static constexpr std::int32_t kMaxLevels = 32;

    static BlobComponent emptyComponent(std::int32_t self, std::int32_t row)
    {
        // The extreme limits let the first run's min and max replace them. minY is fixed at
        // creation, since later rows lie below; only absorb can lower it.
        return {INT_MAX, row, INT_MIN, INT_MIN, 0, self, 0, 0, 0, 0, 0};
    }

    // Records each column where the value changes and pairs the changes up, which relies on rows
    // holding just two values. With background 255, the row 0 0 255 0 gives changes 0, 2, 3; the
    // odd count is closed with width 4, making runs [0,2) and [3,4).
    void findRuns()
    {
        const std::uint8_t* row = rowBuffer_.data();
        std::int32_t count = 0;
        std::int32_t* changes = changes_.data();
        if (row[0] != background_)
            changes[count++] = 0;
        for (std::int32_t x = 1; x < width_; ++x)
            if (row[x] != row[x - 1])
                changes[count++] = x;
        if (count % 2)
            changes[count++] = width_;
        currentCount_ = count / 2;
        for (std::int32_t i = 0; i < currentCount_; ++i)
            current_[i] = {changes[2 * i], changes[2 * i + 1], -1};
    }

    std::int32_t findRoot(std::int32_t i) const { return static_cast<std::int32_t>(unionFindRoot(sets_, i)); }

    void absorb(BlobComponent& into, const BlobComponent& from)
    {
        into.minX = std::min(into.minX, from.minX);
        into.minY = std::min(into.minY, from.minY);
        into.endX = std::max(into.endX, from.endX);
        into.endY = std::max(into.endY, from.endY);
        into.area += from.area;
        into.sumX += from.sumX;
        into.sumY += from.sumY;
        into.sumXX += from.sumXX;
        into.sumXY += from.sumXY;
        into.sumYY += from.sumYY;
    }

    // Walks the sorted runs of both rows side by side. Runs join only when they share a column:
    // [0,3) above [3,5) stays separate, so diagonal contact does not connect. `first` stops at a
    // run that may still overlap the next current run too.
    void mergeRuns(std::int32_t n)
    {
        std::int32_t first = 0;
        for (std::int32_t j = 0; j < currentCount_; ++j) {
            Run& run = current_[j];
            while (first < previousCount_ && previous_[first].end <= run.start)
                ++first;
            std::int32_t comp = -1;
            for (std::int32_t i = first; i < previousCount_ && previous_[i].start < run.end; ++i) {
                // The stored index may have been merged away since, so the root is looked up each
                // time.
                const std::int32_t root = findRoot(previous_[i].component);
                if (comp < 0) {
                    comp = root;
                } else if (root != comp) {
                    // The blob whose root stays takes in the other's extent
                    // and sums.
                    (void)unionFindLink(sets_, comp, root);
                    // The link decides which root survives, so it is asked for afterwards and
                    // takes in the other's sums.
                    const std::int32_t kept = findRoot(comp);
                    absorb(components_[kept], components_[kept == comp ? root : comp]);
                    comp = kept;
                }
            }
            if (comp < 0) {
                comp = std::int32_t(components_.size());
                (void)components_.push(emptyComponent(comp, n)); // reserved
                (void)unionFindAppend(sets_); // reserved
                (void)open_.push(comp);
            }
            run.component = comp;
            BlobComponent& c = components_[comp];
            // Closed forms for the sums of x and x squared over the run, giving the moments
            // without visiting pixels. For s = 2, e = 5: (20 - 2) / 2 = 9 = 2 + 3 + 4, and (180 -
            // 6) / 6 = 29 = 4 + 9 + 16.
            const std::int64_t s = run.start, e = run.end, y = n;
            const std::int64_t sx = (e * (e - 1) - s * (s - 1)) / 2;
            c.area += std::int32_t(e - s);
            c.sumX += sx;
            c.sumXX += (e * (e - 1) * (2 * e - 1) - s * (s - 1) * (2 * s - 1)) / 6;
            c.sumY += (e - s) * y;
            c.sumXY += sx * y;
            c.sumYY += (e - s) * y * y;
            c.minX = std::min<std::int32_t>(c.minX, run.start);
            c.endX = std::max<std::int32_t>(c.endX, run.end);
            c.endY = n + 1;
        }
    }

    // A blob with endY == n got no run in row n and is finished. An index absorbed into another
    // blob also leaves the open list here, but the root test keeps it from becoming a second
    // candidate.
    void closeComponents(std::int32_t n)
    {
        for (std::uint64_t i = 0; i < open_.size();) {
            const std::int32_t index = open_[i];
            if (components_[index].endY != n) {
                ++i;
                continue;
            }
            // The last index takes the freed place, so i stays put to examine it next.
            open_[i] = open_[open_.size() - 1];
            (void)open_.setSize(open_.size() - 1);
            const BlobComponent& c = components_[index];
            if (findRoot(index) != index || filter_->rejectBlob(&c))
                continue;
            addCandidate(index);
        }
    }

    static std::int32_t bound(double v) { return std::int32_t(std::trunc(v + 0.5)); }

    // Grows the blob's bounding box about its centre and clips it to the image. For minX = 100,
    // endX = 110 and scale 3 the centre is 104.5 and the half width 15, so the box covers columns
    // 90 to 120 with right = 121.
    void addCandidate(std::int32_t index)
    {
        const BlobComponent& c = components_[index];
        const double cx = double(c.minX + c.endX - 1) / 2.0, cy = double(c.minY + c.endY - 1) / 2.0;
        const double halfW = double(c.endX - c.minX) / 2.0 * params_.regionScale;
        const double halfH = double(c.endY - c.minY) / 2.0 * params_.regionScale;
        CandidateEntry e{index, std::max(0, bound(cx - halfW)), std::max(0, bound(cy - halfH)),
                         std::min(bound(cx + halfW) + 1, width_), std::min(bound(cy + halfH) + 1, height_)};
        if (e.right <= e.left || e.bottom <= e.top)
            return;
        const std::int32_t slot = std::int32_t(entries_.size());
        (void)entries_.push(e); // reserved
        (void)heap_.push(slot);
        // The heap algorithms keep the greatest element on top; the reversed comparison makes that
        // the smallest bottom row.
        std::push_heap(heap_.begin(), heap_.end(), heapOrder());
    }

    // Orders the heap of entry indices by bottom row, smallest on top.
    struct HeapOrder {
        // Points at the array object and not its storage, so it survives growth of the list.
        const GrowableArray<CandidateEntry>* entries;
        bool operator()(std::int32_t a, std::int32_t b) const { return (*entries)[a].bottom > (*entries)[b].bottom; }
    };
    HeapOrder heapOrder() const { return HeapOrder{&entries_}; }

    // Each level is a ring of 2^k_ rows, so a row can be read only until the one 2^k_ below it is
    // written.
    std::uint8_t* levelRow(std::int32_t level, std::int32_t r)
    {
        return pyramid_.data() + levelOffset_[level] +
               std::uint64_t(std::uint32_t(r) & ((1u << k_) - 1)) * levelWidth_[level];
    }

    void decodeCompleted(std::int32_t n)
    {
        // Rows up to n - 1 are in the pyramid here, so a box with exclusive bottom n is complete.
        while (!heap_.empty() && entries_[heap_[0]].bottom <= n) {
            std::pop_heap(heap_.begin(), heap_.end(), heapOrder());
            const CandidateEntry e = entries_[heap_[heap_.size() - 1]];
            (void)heap_.setSize(heap_.size() - 1);
            decodeEntry(e);
        }
    }

    void decodeEntry(const CandidateEntry& e)
    {
        // Picks the finest level at which the longer side fits into 2^k_ pixels. With k_ = 7 and d
        // = 300, lg ends at 8 and the level is 2, giving 75 pixels; level 1 holds only up to 256.
        const std::int32_t d = std::max(e.right - e.left, e.bottom - e.top);
        std::int32_t level = 0;
        if (d > (1 << k_)) {
            std::int32_t lg = 0;
            while ((2 << lg) <= d - 1)
                ++lg;
            level = lg + 1 - k_;
        }
        if (level >= levels_)
            return;
        MarkerCandidate cand;
        cand.level = level;
        cand.left = e.left >> level;
        cand.top = e.top >> level;
        // The size is shifted rather than the right and bottom edges, so the patch cannot end
        // beyond the shifted box, whose rows are already written.
        cand.right = cand.left + ((e.right - e.left) >> level);
        cand.bottom = cand.top + ((e.bottom - e.top) >> level);
        const std::int32_t pw = cand.right - cand.left, ph = cand.bottom - cand.top;
        if (pw <= 0 || ph <= 0 || pw > (1 << k_) || ph > (1 << k_))
            return;
        if (!ellipseMap(components_[e.component], level, cand.toTarget))
            return; // a degenerate blob has no map to the target plane
        // Copied row by row into packed form, because consecutive rows may wrap around the ring.
        // The sink's result is dropped, so a failing candidate does not stop the scan.
        for (std::int32_t i = 0; i < ph; ++i)
            std::memcpy(patch_.data() + std::size_t(i) * pw, levelRow(level, cand.top + i) + cand.left,
                        std::size_t(pw));
        (void)sink_->decodeMarker(cand, patch_.data());
    }

    // Builds the map from the blob's second moments. A filled disc of radius R has variance R^2 /
    // 4 along each axis, so one standard deviation is R / 2 and the blob's edge falls at 2 target
    // units, the centre zone the decoder expects.
    bool ellipseMap(const BlobComponent& c, std::int32_t level, Matrix3& toTarget) const
    {
        const double n = c.area;
        const double mx = double(c.sumX) / n, my = double(c.sumY) / n;
        const double sx = double(c.sumX), sy = double(c.sumY);
        const double a = (double(c.sumXX) - 2.0 * mx * sx + n * mx * mx) / n;
        const double b = (double(c.sumXY) - my * sx - mx * sy + mx * n * my) / n;
        const double cc = (double(c.sumYY) - 2.0 * my * sy + n * my * my) / n;
        const double m[4] = {a, b, b, cc};
        double values[2], vectors[4];
        eigenSymmetric2x2(m, values, vectors);
        double ux = vectors[0], uy = vectors[1];
        // A zero eigenvector gives no direction, so the x axis stands in.
        if (ux == 0.0 && uy == 0.0)
            ux = 1.0;
        const double s = 1.0 / double(1 << level);
        // Rounding can push a tiny eigenvalue below zero, which would make the root NaN.
        const double s1 = std::sqrt(std::max(values[0], 0.0)), s2 = std::sqrt(std::max(values[1], 0.0));
        // The second axis is the first turned by 90 degrees, so the determinant is not negative
        // and the map does not mirror the code. Positions shift by half a pixel around the scaling
        // because pixel centres are whole numbers: mx = 101 at level 2 becomes 101.5 / 4 - 0.5 =
        // 24.875.
        const Matrix3 forward{{s1 * ux * s, -s2 * uy * s, (mx + 0.5) * s - 0.5, s1 * uy * s, s2 * ux * s,
                               (my + 0.5) * s - 0.5, 0.0, 0.0, 1.0}};
        bool singular = false;
        invertMatrix3(forward, toTarget, &singular);
        return !singular;
    }

    void addToPyramid(std::int32_t n)
    {
        std::memcpy(levelRow(0, n), rowBuffer_.data(),
                    levelWidth_[0] < std::uint32_t(rowBuffer_.size()) ? levelWidth_[0]
                                                                      : std::uint32_t(rowBuffer_.size()));
        std::int32_t m = n;
        // An odd row completes a pair, which yields one row of the next level, and the loop climbs
        // while that row is odd too. Row 7 produces row 3 of level 1, row 1 of level 2 and row 0
        // of level 3, as far as levels exist.
        for (std::int32_t j = 0; (m & 1) && j + 1 < levels_; ++j) {
            const std::uint8_t* r0 = levelRow(j, m - 1);
            const std::uint8_t* r1 = levelRow(j, m);
            std::uint8_t* out = levelRow(j + 1, (m - 1) / 2);
            const std::uint32_t outWidth = levelWidth_[j + 1];
            for (std::uint32_t i = 0; i < outWidth; ++i) {
                const std::uint32_t c0 = 2 * i, c1 = 2 * i + 1;
                if (c1 >= levelWidth_[j]) {
                    out[i] = background_;
                    continue;
                }
                // Averages 2 x 2 pixels in two steps, each rounding halves up: 0, 255 over 0, 0
                // gives 128 and 0, then 64.
                const std::uint32_t h0 = (r0[c0] + r0[c1] + 1u) >> 1;
                const std::uint32_t h1 = (r1[c0] + r1[c1] + 1u) >> 1;
                out[i] = std::uint8_t((h0 + h1 + 1u) >> 1);
            }
            m /= 2;
        }
    }

    DetectorParams params_;
    std::uint8_t background_ = 255;
    std::int32_t k_ = 7;
    std::int32_t width_ = 0, height_ = 0, row_ = 0;
    Holder<IMarkerCandidateSink> sink_;
    Holder<IBlobShapeFilter> filter_;
    GrowableArray<std::uint8_t> rowBuffer_;
    GrowableArray<Run> previous_, current_;
    std::int32_t previousCount_ = 0, currentCount_ = 0;
    GrowableArray<std::int32_t> changes_;
    GrowableArray<BlobComponent> components_;
    // The blobs' forest, one element per component: a root is a whole blob.
    UnionFind sets_;
    // Indices of blobs that may still grow; processRow scans only these for finished ones.
    GrowableArray<std::int32_t> open_;
    GrowableArray<CandidateEntry> entries_;
    // Indices into entries_, which itself only grows until the next beginImage.
    GrowableArray<std::int32_t> heap_;
    std::int32_t levels_ = 1;
    std::uint32_t levelWidth_[kMaxLevels] = {};
    std::uint64_t levelOffset_[kMaxLevels] = {};
    GrowableArray<std::uint8_t> pyramid_;
    GrowableArray<std::uint8_t> patch_;
};

} // namespace

HRESULT createBinarizingSource(IWICBitmapSource** out, const ThresholdParams* params, IWICBitmapSource* source)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!source)
        return E_POINTER;
    return createObject<IWICBitmapSource, BinarizingSource>(out, params ? *params : ThresholdParams{}, source);
}

HRESULT createBlobShapeFilter(IBlobShapeFilter** out, const BlobFilterParams* params)
{
    return createObject<IBlobShapeFilter, BlobShapeFilter>(out, params ? *params : BlobFilterParams{});
}

HRESULT createMarkerDetector(IMarkerDetector** out, const DetectorParams* params)
{
    return createObject<IMarkerDetector, MarkerDetector>(out, params ? *params : DetectorParams{});
}

// Rows are read from the source itself with a stride of `width` bytes, so it must deliver one byte
// per pixel. The first failing step ends the run with its code.
HRESULT runMarkerDetection(IWICBitmapSource* source, IMarkerDetector* detector)
{
    if (!source || !detector)
        return E_POINTER;
    {
        Holder<IWICBitmapSource> grey;
        VM_RETURN_IF_FAILED(convertToPixelFormat(GUID_WICPixelFormat8bppGray, source, grey.put()));
    }
    std::uint32_t width = 0, height = 0;
    VM_RETURN_IF_FAILED(source->GetSize(&width, &height));
    VM_RETURN_IF_FAILED(detector->beginImage(width, height));
    std::uint8_t* row = nullptr;
    std::uint32_t rowWidth = 0;
    // Fetched after beginImage, which may reallocate the buffer; processRow does not resize it, so
    // one pointer serves the whole loop.
    VM_RETURN_IF_FAILED(detector->getRowBuffer(&row, &rowWidth));
    const std::uint8_t background = detector->backgroundByte();
    for (std::uint32_t y = 0; y < height; ++y) {
        // The source may leave border pixels unwritten, and without this fill they would still
        // show the previous row.
        std::memset(row, background, width);
        const WICRect rect{0, std::int32_t(y), std::int32_t(width), 1};
        VM_RETURN_IF_FAILED(source->CopyPixels(&rect, width, width, row));
        VM_RETURN_IF_FAILED(detector->processRow());
    }
    return S_OK;
}

// Inverts the candidate's map and rescales it to full resolution. Results count from the pixel's
// edge, so pixel 101 has its centre at 101.5: 24.875 at level 2 gives 4 x 25.375 = 101.5. `out` is
// written only on success.
HRESULT targetToImage(const MarkerCandidate& candidate, Matrix3* out)
{
    if (!out)
        return E_POINTER;
    Matrix3 inverse;
    bool singular = false;
    invertMatrix3(candidate.toTarget, inverse, &singular);
    if (singular)
        return E_FAIL;
    const double scale = double(std::int64_t(1) << candidate.level);
    // Adding half of the third row shifts the position by 0.5 after the projective division; that
    // row itself stays unscaled.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            inverse.m[r * 3 + c] = scale * (inverse.m[r * 3 + c] + 0.5 * inverse.m[6 + c]);
    *out = inverse;
    return S_OK;
}

// Rejects an unsupported type before any work on the image. Threshold settings other than the
// window, and the shape filter's limits, stay at their defaults.
HRESULT detectMarkersInSource(IWICBitmapSource* grey, std::int32_t type, IMarkerDetectionSink* sink)
{
    if (!grey || !sink)
        return E_POINTER;
    DetectorParams detectorParams;
    VM_RETURN_IF_FAILED(defaultDetectorParams(type, &detectorParams));
    std::uint32_t width = 0, height = 0;
    VM_RETURN_IF_FAILED(grey->GetSize(&width, &height));
    ThresholdParams threshold;
    threshold.window = markerThresholdWindow(width, height);
    Holder<IWICBitmapSource> binary;
    VM_RETURN_IF_FAILED(createBinarizingSource(binary.put(), &threshold, grey));
    Holder<IMarkerDetector> detector;
    VM_RETURN_IF_FAILED(createMarkerDetector(detector.put(), &detectorParams));
    Holder<IBlobShapeFilter> filter;
    VM_RETURN_IF_FAILED(createBlobShapeFilter(filter.put(), nullptr));
    Holder<IMarkerDecoder> decoder;
    VM_RETURN_IF_FAILED(createMarkerDecoder(type, decoder.put()));
    decoder->setDetectionSink(sink);
    detector->setCandidateSink(decoder.get());
    detector->setShapeFilter(filter.get());
    const HRESULT hr = runMarkerDetection(binary.get(), detector.get());
    // Runs on success and failure alike, so neither the detector nor the decoder still holds its
    // sink when the result is returned.
    detector->releaseResources();
    decoder->setDetectionSink(nullptr);
    return hr;
}

} // namespace vm
