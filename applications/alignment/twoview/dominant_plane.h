// Dominant-plane handling of the seven-point estimators. A sample most of
// whose points lie on one scene plane fixes a homography and leaves the
// epipolar matrix to its two or three other points; such a sample yields
// plane-and-parallax hypotheses instead: the plane's homography combined with
// the epipole through pairs of correspondences off the plane. The planes a
// run finds are kept in its plane list, so later planar samples of the same
// run skip the verification.
//
// Owned by one estimator; not synchronised.
#pragma once

#include "applications/alignment/twoview/homography_fitting.h"
#include "applications/alignment/twoview/two_view_records.h"

#include <cstdint>

namespace vm {

// One plane found in a run: its homography (image A to image B), the
// inverse, and the sampling-set indices it explains and does not explain, in
// increasing order until draws reorder them.
struct DominantPlane {
    Matrix3 homography;
    Matrix3 inverse;
    bool invertible; // false: every point is judged an outlier
    IndexArray inliers;
    IndexArray outliers;
};

// Planes in blocks of 16 records, each block one allocation behind a 32-bit
// header holding 16. Clearing keeps the blocks and their index arrays for
// the next run; only growth allocates.
class PlaneList {
public:
    static constexpr std::uint32_t kBlockPlanes = 16;

    PlaneList() = default;
    PlaneList(const PlaneList&) = delete;
    PlaneList& operator=(const PlaneList&) = delete;
    ~PlaneList();

    std::uint64_t size() const { return count_; }
    std::uint64_t capacity() const { return capacity_; }
    std::uint64_t blockCount() const { return capacity_ / kBlockPlanes; }
    DominantPlane& operator[](std::uint64_t i);
    const DominantPlane& operator[](std::uint64_t i) const;

    void clear() { count_ = 0; }
    // One more block; E_OUTOFMEMORY leaves the list unchanged.
    HRESULT grow();
    // A plane record at the end (growing when full); its arrays keep the
    // capacity of an earlier run and must be sized by the caller.
    HRESULT append(std::uint64_t* index);
    // Drops the last plane (after a failure while filling it).
    void dropLast() { --count_; }

private:
    struct Block;
    static Block* allocateBlock();

    std::uint64_t count_ = 0;
    std::uint64_t capacity_ = 0;
    Block** table_ = nullptr;
};

// Index lists of Ns entries the verification of a plane works in.
inline constexpr std::uint32_t kPlaneScratchLists = 3;

// The plane-search state of an estimator: settings, the plane list, the
// scratch lists of the verification and the storage of its homography fits.
struct PlaneSearch {
    std::int32_t localIterations = 20;
    std::int32_t minimumInlierShare = 30; // percent of the sampling set
    PlaneList planes;
    IndexArray scratch;                   // kPlaneScratchLists lists of Ns entries
    HomographyFitWorkspace fit;

    // Empties the plane list and sizes the scratch storage for a sampling
    // set of ns correspondences. E_OUTOFMEMORY when it cannot be had.
    HRESULT prepare(std::uint32_t ns);
};

// The stored plane whose largest error over the k listed sample points is
// smallest, if that error is below 2 t² (t² of `set`): 0 with its index, or
// E_FAIL. `sample` judges the listed points (its fitPoints relate to the
// stored homographies).
HRESULT matchKnownPlane(const PlaneSearch& search, const TransferErrorSource& sample, const std::uint32_t* order,
                        std::uint32_t k, std::uint64_t* planeIndex, const ThresholdSet& set);

// Verifies the homography h on the whole sampling set (at least 30 % and
// more than 7 of it within t at first), refines it by local optimisation and
// least-squares refits, and stores it when more than 9 correspondences agree
// with the result: 0 with the new plane's index, E_FAIL when the plane is
// not confirmed, E_OUTOFMEMORY.
HRESULT establishPlane(PlaneSearch& search, const Matrix3& h, const TransferErrorSource& samplingSet,
                       std::uint32_t ns, std::uint64_t* planeIndex, const ThresholdSet& set);

// M = [e']ₓ H with e' the unit intersection of the lines x2 × H x1 of the two
// correspondences (zero when they are parallel), 64-bit arithmetic.
void planeParallaxFundamental(const Matrix3& h, const PointCorrespondence& a, const PointCorrespondence& b,
                              Matrix3& m);

// Writes the plane-and-parallax hypotheses of plane `planeIndex` (their
// `model` only) from pairs of its outliers: every pair when few, else
// min(capacity, 38) random pairs. Pairs whose points coincide are skipped,
// and so are pairs giving an all-zero or non-finite matrix. Never writes
// more than `capacity` records. Returns the number written.
std::uint32_t generatePlaneParallaxEstimates(PlaneSearch& search, std::uint64_t planeIndex, TwoViewEstimate* records,
                                             std::uint32_t capacity, const PointCorrespondence* samplingSet);

} // namespace vm
