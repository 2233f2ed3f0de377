/*
 * Keeps the scene planes found during a run and turns them into epipolar hypotheses.
 * PlaneSearch::prepare must come first for each sampling set, since stored planes hold indices
 * into that set. matchKnownPlane looks for a stored plane that already explains a sample;
 * establishPlane verifies and refines a new homography in the shared scratch lists and appends it
 * to the PlaneList. The plane index either one gives leads generatePlaneParallaxEstimates to the
 * plane's homography and outliers, from which planeParallaxFundamental builds one matrix per
 * outlier pair.
 */
#include "applications/alignment/twoview/dominant_plane.h"

#include "applications/core/base/memory.h"
#include "applications/alignment/twoview/plane_homography.h"
#include "applications/numerics/correspondence_sampling.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vm {

struct PlaneList::Block {
    std::uint32_t header = kBlockPlanes;
    DominantPlane planes[kBlockPlanes];
};

PlaneList::Block* PlaneList::allocateBlock()
{
    void* memory = vm::allocateBlock(sizeof(Block));
    return memory ? new (memory) Block() : nullptr;
}

PlaneList::~PlaneList()
{
    // Every block holds 16 constructed records, used or not, so the capacity and not the size
    // decides what is destroyed.
    const std::uint64_t blocks = blockCount();
    for (std::uint64_t i = 0; i < blocks; ++i) {
        table_[i]->~Block();
        freeBlock(table_[i]);
    }
    freeBlock(table_);
}

// Index 37 is slot 5 of block 2. Growth copies only the table of pointers, so a reference to a
// plane stays valid while others are appended. The index is not checked.
DominantPlane& PlaneList::operator[](std::uint64_t i) { return table_[i / kBlockPlanes]->planes[i % kBlockPlanes]; }

const DominantPlane& PlaneList::operator[](std::uint64_t i) const
{
    return table_[i / kBlockPlanes]->planes[i % kBlockPlanes];
}

HRESULT PlaneList::grow()
{
    const std::uint64_t blocks = blockCount();
    Block** table = static_cast<Block**>(vm::allocateBlock(saturatingBytes(blocks + 1, sizeof(Block*))));
    if (!table)
        return E_OUTOFMEMORY;
    // Both allocations come before any member changes, so a failure only has to release the new
    // table.
    Block* block = allocateBlock();
    if (!block) {
        freeBlock(table);
        return E_OUTOFMEMORY;
    }
    if (blocks)
        std::memcpy(table, table_, blocks * sizeof(Block*));
    table[blocks] = block;
    freeBlock(table_);
    table_ = table;
    capacity_ += kBlockPlanes;
    return S_OK;
}

HRESULT PlaneList::append(std::uint64_t* index)
{
    // The index and the count change only once room is certain. A reused record still holds the
    // plane of an earlier run, so the caller must overwrite every field.
    if (count_ == capacity_) {
        const HRESULT hr = grow();
        if (FAILED(hr))
            return hr;
    }
    *index = count_++;
    return S_OK;
}

HRESULT PlaneSearch::prepare(std::uint32_t ns)
{
    planes.clear();
    HRESULT hr = scratch.setSize(kPlaneScratchLists * std::uint64_t(ns));
    if (FAILED(hr))
        return hr;
    return fit.reserve(ns);
}

HRESULT matchKnownPlane(const PlaneSearch& search, const TransferErrorSource& sample, const std::uint32_t* order,
                        std::uint32_t k, std::uint64_t* planeIndex, const ThresholdSet& set)
{
    // A plane is only as good as its worst sample point: errors {1, 5, 2} and {3, 3, 4} give 5 and
    // 4, so the second plane wins. With t² = 3 the limit is 6 and it is accepted. An empty list
    // leaves 1e10 in place.
    double bestError = 1e10;
    std::uint64_t best = 0;
    for (std::uint64_t p = 0; p < search.planes.size(); ++p) {
        const DominantPlane& plane = search.planes[p];
        float largest = 0.0f;
        for (std::uint32_t i = 0; i < k; ++i)
            largest = std::max(largest, plane.invertible
                                            ? sample.error(plane.homography, plane.inverse, order[i])
                                            : kUnboundedTransferError);
        if (largest < bestError) {
            bestError = largest;
            best = p;
        }
    }
    if (bestError < 2.0 * double(set.thresholdSq)) {
        *planeIndex = best;
        return S_OK;
    }
    return E_FAIL;
}

HRESULT establishPlane(PlaneSearch& search, const Matrix3& h, const TransferErrorSource& samplingSet,
                       std::uint32_t ns, std::uint64_t* planeIndex, const ThresholdSet& set)
{
    if (search.scratch.size() < kPlaneScratchLists * std::uint64_t(ns)) {
        const HRESULT hr = search.scratch.setSize(kPlaneScratchLists * std::uint64_t(ns));
        if (FAILED(hr))
            return hr;
    }
    const PointCorrespondence* fitPoints = samplingSet.fitPoints();
    const float t = set.threshold;
    // The inliers of the current homography, of a four-point candidate and
    // of that candidate's refit.
    std::uint32_t* current = search.scratch.data();
    // The three lists lie end to end in one buffer. Later swaps exchange only the pointers, so
    // they stay distinct and no list is copied.
    std::uint32_t* fourList = current + ns;
    std::uint32_t* refitList = fourList + ns;

    float s0 = 0.0f;
    const std::uint32_t n0 = countHomographyInliers(samplingSet, ns, h, t, current, &s0);
    // The test for ns == 0 must precede the division. With a 30 percent minimum, 30 of 100 passes,
    // but 7 of 20 fails on the absolute count despite its 35 percent. A negative setting is raised
    // to 0 before the cast, which would otherwise make it huge.
    if (ns == 0 || std::uint64_t(n0) * 100 / ns < std::uint64_t(std::max(search.minimumInlierShare, 0)) || n0 <= 7)
        return E_FAIL;

    // From here on currentH, n, g and `current` describe the same homography: its matrix, inlier
    // count, error sum and inlier list. They must change together.
    Matrix3 currentH = h;
    std::uint32_t n = n0;
    float g = s0;
    // A failed refit keeps the homography that was verified.
    Matrix3 h1;
    if (fitHomographyLeastSquares(fitPoints, current, n0, h1, search.fit)) {
        float s1 = 0.0f;
        const std::uint32_t n1 = countHomographyInliers(samplingSet, ns, h1, t, fourList, &s1);
        if (n1 >= n0) {
            currentH = h1;
            n = n1;
            g = s1;
            std::swap(current, fourList);
        }
    }
    // d and f score the last accepted homography before its refit, while n and g score the refined
    // result. With d = 40 and n = 50, a draw explaining 45 still earns a refit, and it replaces
    // the current homography if the refit reaches 52.
    std::uint32_t d = n0;
    float f = s0;

    for (std::int32_t iteration = 0; iteration < search.localIterations; ++iteration) {
        PointCorrespondence four[4];
        std::uint32_t drawn[4];
        // Samples come from the current inliers only, so a better homography also improves later
        // draws. A failed draw uses up its iteration.
        if (FAILED(drawIndexSample(four, drawn, 4, fitPoints, current, n)))
            continue;
        Matrix3 h4;
        if (!homographyFromFourPoints(four, h4))
            continue;
        float o = 0.0f;
        const std::uint32_t m = countHomographyInliers(samplingSet, ns, h4, t, fourList, &o);
        if (!(m > d || (m == d && o < f)))
            continue;
        // The refit replaces the four-point candidate unless it explains
        // fewer; a failed refit leaves the four-point candidate.
        Matrix3 candidateH = h4;
        std::uint32_t candidateCount = m;
        float candidateSum = o;
        // Points at whichever list belongs to the winning candidate, so that one swap below makes
        // it current and frees the old list for reuse.
        std::uint32_t** candidateList = &fourList;
        Matrix3 h5;
        if (fitHomographyLeastSquares(fitPoints, fourList, m, h5, search.fit)) {
            float u5 = 0.0f;
            const std::uint32_t t5 = countHomographyInliers(samplingSet, ns, h5, t, refitList, &u5);
            if (t5 >= m) {
                candidateH = h5;
                candidateCount = t5;
                candidateSum = u5;
                candidateList = &refitList;
            }
        }
        if (candidateCount > n || (candidateCount == n && candidateSum < g)) {
            currentH = candidateH;
            n = candidateCount;
            g = candidateSum;
            std::swap(current, *candidateList);
            d = m;
            f = o;
        }
    }
    if (n <= 9)
        return E_FAIL;

    std::uint64_t index = 0;
    HRESULT hr = search.planes.append(&index);
    if (FAILED(hr))
        return hr;
    DominantPlane& plane = search.planes[index];
    // The append already counts this plane, so a failed allocation must drop it again or later
    // matches would read a half-filled record.
    if (FAILED(hr = plane.inliers.setSize(n)) || FAILED(hr = plane.outliers.setSize(ns - n))) {
        search.planes.dropLast();
        return hr;
    }
    plane.homography = currentH;
    bool singular = false;
    invertMatrix3(currentH, plane.inverse, &singular);
    plane.invertible = !singular;
    std::memcpy(plane.inliers.data(), current, sizeof(std::uint32_t) * n);
    const std::uint32_t outliers = listHomographyOutliers(samplingSet, ns, currentH, plane.outliers.data(), ns - n, t);
    // Cut to the number actually listed, because the hypothesis generator takes the array's size
    // as the number of outliers.
    plane.outliers.setSize(outliers);
    *planeIndex = index;
    return S_OK;
}

void planeParallaxFundamental(const Matrix3& h, const PointCorrespondence& a, const PointCorrespondence& b,
                              Matrix3& m)
{
    // The line joins x2 to the point where the plane would put x1. For a point off the plane it
    // passes through the epipole of image B, so two such lines fix it. With H the identity, (0, 0)
    // to (1, 0) gives the line y = 0 and (1, 1) to (1, 2) gives x = 1; they meet at the epipole
    // (1, 0).
    auto line = [&](const PointCorrespondence& c, double l[3]) {
        const double x1[3] = {c.x1, c.y1, c.w1};
        const double x2[3] = {c.x2, c.y2, c.w2};
        double hx[3];
        for (int i = 0; i < 3; ++i)
            hx[i] = h.m[i * 3] * x1[0] + h.m[i * 3 + 1] * x1[1] + h.m[i * 3 + 2] * x1[2];
        l[0] = x2[1] * hx[2] - x2[2] * hx[1];
        l[1] = x2[2] * hx[0] - x2[0] * hx[2];
        l[2] = x2[0] * hx[1] - x2[1] * hx[0];
    };
    double la[3], lb[3];
    line(a, la);
    line(b, lb);
    Vector3 e{la[1] * lb[2] - la[2] * lb[1], la[2] * lb[0] - la[0] * lb[2], la[0] * lb[1] - la[1] * lb[0]};
    normalize3(e);
    const Matrix3 cross{{0, -e.z, e.y, e.z, 0, -e.x, -e.y, e.x, 0}};
    multiplyMatrix3(cross, h, m);
}

std::uint32_t generatePlaneParallaxEstimates(PlaneSearch& search, std::uint64_t planeIndex, TwoViewEstimate* records,
                                             std::uint32_t capacity, const PointCorrespondence* samplingSet)
{
    DominantPlane& plane = search.planes[planeIndex];
    // With room for 38 records, 8 outliers give 64 / 2 = 32 and all 28 pairs are tried; 9 give 40
    // and pairs are drawn at random.
    const std::uint32_t n = std::min<std::uint32_t>(capacity, 38);
    const std::uint64_t c = plane.outliers.size();
    // These are indices into the sampling set the plane was established on, so `samplingSet` must
    // be that same array in the same order.
    std::uint32_t* outliers = plane.outliers.data();
    std::uint32_t written = 0;
    auto emit = [&](const PointCorrespondence& a, const PointCorrespondence& b) {
        Matrix3 m;
        planeParallaxFundamental(plane.homography, a, b, m);
        if (isUsableModel(m))
            records[written++].model = m;
    };
    // In 64 bits: c * c overflows 32 bits above 65535 outliers.
    if (c * c / 2 < n) {
        for (std::uint64_t i = 0; i < c && written < capacity; ++i)
            for (std::uint64_t j = i + 1; j < c && written < capacity; ++j) {
                const PointCorrespondence& a = samplingSet[outliers[i]];
                const PointCorrespondence& b = samplingSet[outliers[j]];
                if (correspondencesCoincide(a, b))
                    continue;
                emit(a, b);
            }
        return written;
    }
    // Each attempt writes at most one record and n is no larger than the capacity, so no bound
    // check is needed here. Failed draws and unusable matrices are not retried.
    for (std::uint32_t attempt = 0; attempt < n; ++attempt) {
        PointCorrespondence pair[2];
        std::uint32_t drawn[2];
        if (FAILED(drawIndexSample(pair, drawn, 2, samplingSet, outliers, std::uint32_t(c))))
            continue;
        emit(pair[0], pair[1]);
    }
    return written;
}

} // namespace vm
