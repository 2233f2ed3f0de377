/*
 * Draws small random samples of correspondences without near duplicates. The four public drawers
 * all run through drawDistinct, which picks an unused index with drawFreshIndex, copies the record
 * into the next slot and asks a test whether it may stay. The tests compare the candidate with the
 * slots accepted before it. The rigid and similarity tests also carry one flag across the draws of
 * a sample, which the drawer owns and starts at false on each call.
 */
#include "applications/alignment/absolute/absolute_sample_drawers.h"

#include "platform/runtime_random.h"

namespace vm {
namespace {

// Reads three elements, so a fourth coordinate stored behind them takes no part in the comparison.
double squaredDistance3(const double* a, const double* b)
{
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

double squaredDistance3(const Vector3& a, const Vector3& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// The camera is compared first, since equal image positions in two different cameras do not make a
// repeat. The distance is summed in single precision, and the limit of 1e-8 on the square means
// 1e-4 in image units.
bool sameCameraPoint(const RayPointCorrespondence& a, const RayPointCorrespondence& b)
{
    if (a.camera != b.camera)
        return false;
    const float dx = a.imagePoint[0] - b.imagePoint[0];
    const float dy = a.imagePoint[1] - b.imagePoint[1];
    const float squared = dx * dx + dy * dy;
    return squared < kSameImagePointSquared;
}

// The index of the next draw when `accepted` records were accepted from
// `count`: a raw draw equal to the index at position g stands for entry
// count - 1 - g, which may itself have been drawn, so the scan restarts.
std::uint32_t drawFreshIndex(const std::uint32_t* drawn, std::uint32_t accepted, std::uint32_t count)
{
    // Each accepted record shrinks the range by one. With count 5 and drawn {3, 1} the range is 0
    // .. 2: a raw 1 matches position 1 and becomes 5 - 2 = 3, which matches position 0 and becomes
    // 5 - 1 = 4. Raw 0 and 2 stay, so the three draws reach the three unused entries 0, 4 and 2.
    std::uint32_t i = drawRandomIndex(count - accepted);
    std::uint32_t g = accepted;
    while (g > 0) {
        if (i == drawn[g - 1]) {
            i = count - g; // count - 1 - (g - 1)
            g = accepted;
        } else {
            --g;
        }
    }
    return i;
}

template <class Record, class Accept>
HRESULT drawDistinct(Record* sample, std::uint32_t* indices, std::uint32_t size, const Record* records,
                     std::uint32_t count, Accept accept)
{
    // This also keeps count - accepted at 1 or more inside the loop, so drawFreshIndex always has
    // a range to draw from.
    if (count < size || count == 0 || !records)
        return E_FAIL;
    std::uint32_t accepted = 0;
    std::uint32_t rejected = 0;
    // The rejection budget covers the whole sample, not one slot: with 10 records the tenth
    // rejection ends the draw.
    while (accepted < size && rejected < count) {
        const std::uint32_t i = drawFreshIndex(indices, accepted, count);
        // A rejected index is overwritten at the same position, so it does not count as drawn and
        // may come up again.
        indices[accepted] = i;
        sample[accepted] = records[i];
        if (accept(sample[accepted], sample, accepted))
            ++accepted;
        else
            ++rejected;
    }
    return rejected < count ? S_OK : E_FAIL;
}

} // namespace

bool isDistinctPoseCorrespondence(const PoseCorrespondence& candidate, const PoseCorrespondence* sample,
                                  std::uint32_t count)
{
    for (std::uint32_t j = 0; j < count; ++j) {
        const PoseCorrespondence& e = sample[j];
        const float dx = candidate.image[0] - e.image[0];
        const float dy = candidate.image[1] - e.image[1];
        const float dw = candidate.image[2] - e.image[2];
        const float image = dx * dx + dy * dy + dw * dw;
        // Either match alone rejects: one image point seen with two scene points is refused just
        // like one scene point seen at two image points.
        if (image < kSameImagePointSquared || squaredDistance3(candidate.point, e.point) < kSamePositionSquared)
            return false;
    }
    return true;
}

bool isDistinctRigidSampleRecord(const RayPointCorrespondence& candidate, const RayPointCorrespondence* sample,
                                 std::uint32_t count, bool& coincidence)
{
    // The match is kept in a local until the loop ends, so a candidate that a later record rejects
    // does not use up the one coincidence the sample may have.
    bool coincides = false;
    for (std::uint32_t j = 0; j < count; ++j) {
        if (sameCameraPoint(candidate, sample[j]))
            return false;
        if (squaredDistance3(candidate.point, sample[j].point) < kSamePositionSquared) {
            if (coincidence)
                return false;
            coincides = true;
        }
    }
    if (coincides)
        coincidence = true;
    return true;
}

bool isDistinctSimilaritySampleRecord(const RayPointCorrespondence& candidate, const RayPointCorrespondence* sample,
                                      std::uint32_t count, bool& coincidence)
{
    // Counts the origins this candidate shares and starts at 0 for each candidate. Two shared
    // origins still pass, the third match rejects.
    std::uint32_t sharedOrigins = 0;
    for (std::uint32_t j = 0; j < count; ++j) {
        const RayPointCorrespondence& e = sample[j];
        if (sameCameraPoint(candidate, e))
            return false;
        const bool samePoint = squaredDistance3(candidate.point, e.point) < kSamePositionSquared;
        if (squaredDistance3(candidate.origin, e.origin) < kSamePositionSquared) {
            if (sharedOrigins >= 2 || samePoint)
                return false;
            ++sharedOrigins;
        } else if (samePoint) {
            if (coincidence)
                return false;
            coincidence = true;
        }
    }
    return true;
}

bool isDistinctScaleSampleRecord(const RayPointCorrespondence& candidate, const RayPointCorrespondence* sample,
                                 std::uint32_t count)
{
    for (std::uint32_t j = 0; j < count; ++j) {
        const RayPointCorrespondence& e = sample[j];
        if (squaredDistance3(candidate.point, e.point) < kSamePositionSquared)
            return false;
        // Neither equality is enough alone: rays may leave one origin in different directions, or
        // run parallel from different origins.
        if (squaredDistance3(candidate.origin, e.origin) < kSamePositionSquared &&
            squaredDistance3(candidate.direction, e.direction) < kSamePositionSquared)
            return false;
    }
    return true;
}

HRESULT drawPoseSample(PoseCorrespondence sample[6], std::uint32_t indices[6], const PoseCorrespondence* records,
                       std::uint32_t count)
{
    return drawDistinct(sample, indices, 6, records, count,
                        [](const PoseCorrespondence& c, const PoseCorrespondence* s, std::uint32_t k) {
                            return isDistinctPoseCorrespondence(c, s, k);
                        });
}

HRESULT drawRigidRaySample(RayPointCorrespondence sample[4], std::uint32_t indices[4],
                           const RayPointCorrespondence* records, std::uint32_t count)
{
    // Captured by reference below, so the flag lasts through all draws of this sample and no
    // longer.
    bool coincidence = false;
    return drawDistinct(sample, indices, 4, records, count,
                        [&](const RayPointCorrespondence& c, const RayPointCorrespondence* s, std::uint32_t k) {
                            return isDistinctRigidSampleRecord(c, s, k, coincidence);
                        });
}

HRESULT drawSimilarityRaySample(RayPointCorrespondence sample[4], std::uint32_t indices[4],
                                const RayPointCorrespondence* records, std::uint32_t count)
{
    bool coincidence = false;
    return drawDistinct(sample, indices, 4, records, count,
                        [&](const RayPointCorrespondence& c, const RayPointCorrespondence* s, std::uint32_t k) {
                            return isDistinctSimilaritySampleRecord(c, s, k, coincidence);
                        });
}

HRESULT drawScaleRaySample(RayPointCorrespondence sample[1], std::uint32_t indices[1],
                           const RayPointCorrespondence* records, std::uint32_t count)
{
    // With a single slot the test runs with k = 0 and accepts the first draw.
    return drawDistinct(sample, indices, 1, records, count,
                        [](const RayPointCorrespondence& c, const RayPointCorrespondence* s, std::uint32_t k) {
                            return isDistinctScaleSampleRecord(c, s, k);
                        });
}

} // namespace vm
