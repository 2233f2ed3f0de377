/*
 * Picks the cameras that best show a 3-D point and works out how their images should be turned and
 * zoomed to match the 3-D view. suggestionViewFrame first brings the view into component
 * coordinates, and the other calculations read that frame. chooseSuggestedCameras takes votes from
 * the tie points, scores the cameras that got one and fills the caller's proposals, best first.
 * The caller can then reorder these so that panes keep their images, and ask for rotation and zoom
 * for each. No state is kept between calls; results go to the caller's buffers.
 */
#include "applications/ui/control_point_camera_choice.h"

#include "applications/app/jobs/suggestions/suggestion_commit.h"
#include "applications/app/jobs/suggestions/suggestion_engine.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/math/matrix.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

namespace vm {

namespace {

double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Scales `v` to unit length. A zero, infinite or NaN length answers false and leaves `v` as it
// was; the negated comparison is what catches NaN.
bool normalised(double v[3])
{
    const double length = std::sqrt(dot3(v, v));
    if (!(length > 0.0) || !std::isfinite(length))
        return false;
    for (int k = 0; k < 3; ++k)
        v[k] /= length;
    return true;
}

// Row `r` of the camera's rotation, of unit length (left as it is when 0).
void rotationRow(const CameraRecord& camera, int r, double out[3])
{
    for (int k = 0; k < 3; ++k)
        out[k] = camera.rotation(r, k);
    (void)normalised(out);
}

// The view's axes seen in the camera's image plane: (R0·b, R1·b) and
// (R0·u, R1·u).
struct AxisPairs {
    double back[2];
    double up[2];
};

// Only the first two camera rows are used, so the part of an axis along the third row drops out:
// an axis lying in the image plane gives a pair of length 1, one perpendicular to it a pair of
// length 0.
AxisPairs axisPairs(const CameraRecord& camera, const SuggestionViewFrame& view)
{
    double r0[3];
    double r1[3];
    rotationRow(camera, 0, r0);
    rotationRow(camera, 1, r1);
    double b[3] = {view.back[0], view.back[1], view.back[2]};
    double u[3] = {view.up[0], view.up[1], view.up[2]};
    (void)normalised(b);
    (void)normalised(u);
    return {{dot3(r0, b), dot3(r1, b)}, {dot3(r0, u), dot3(r1, u)}};
}

// A pair shorter than 0.5 is lengthened to 0.5 along its direction, or
// becomes `fallback` when it has none.
void atLeastHalf(double pair[2], const double fallback[2])
{
    // Compared squared, so 0.25 stands for length 0.5. The pair (0.1, 0) has 0.01 and is scaled by
    // 5 to (0.5, 0). A NaN pair fails the comparison and is left as it is.
    const double squared = pair[0] * pair[0] + pair[1] * pair[1];
    if (!(squared < 0.25))
        return;
    if (!(squared > 0.0)) {
        pair[0] = fallback[0];
        pair[1] = fallback[1];
        return;
    }
    const double scale = 0.5 / std::sqrt(squared);
    pair[0] *= scale;
    pair[1] *= scale;
}

// The defaults describe an empty place: camera -1, and a score so large that an ordinary score
// takes the place.
struct ScoredCamera {
    double score = DBL_MAX;
    std::int32_t camera = -1;
    float x = 0.0f;
    float y = 0.0f;
};

// Keeps `list` in ascending score: from the front, each entry with a larger
// score gives its place to the carried one and is carried on, until an
// empty entry has been displaced (or the end is passed).
void insertAscending(std::vector<ScoredCamera>& list, ScoredCamera entry)
{
    for (ScoredCamera& place : list) {
        // Inserting 3 into (2, 5, empty): 2 stays, 3 takes the place of 5, 5 takes the empty place
        // and the walk ends, giving (2, 3, 5). In a full list the largest score falls off the end.
        // Equal scores do not swap, so the camera met first stays ahead.
        if (!(place.score > entry.score))
            continue;
        std::swap(place, entry);
        if (entry.camera < 0)
            return;
    }
}

// The result has `count` places whatever the number of cameras; those left over keep camera -1,
// which is where the caller stops reading. A camera drops out for having no vote, an unknown image
// size, a projection outside its image or a score that is not finite.
std::vector<ScoredCamera> scoreCameras(const CameraRecord* cameras, std::uint32_t cameraCount,
                                       const std::vector<std::uint32_t>& votes, ICameraModelProjector* projector,
                                       const CameraChoiceSources& sources, const SuggestionViewFrame& view,
                                       const double point[3], std::uint32_t count)
{
    std::vector<ScoredCamera> list(count);
    const double at[4] = {point[0], point[1], point[2], 1.0};
    for (std::uint32_t c = 0; c < cameraCount; ++c) {
        if (!votes[c])
            continue;
        const std::uint32_t input = cameras[c].inputIndex;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        if (!sources.imageSize || !sources.imageSize(input, &width, &height))
            continue;
        float xy[2];
        if (!projectsInsideImage(projector, cameras[c], at, width, height, xy))
            continue;
        double score = suggestionCameraScore(cameras[c], view, xy[0], xy[1]);
        if (!std::isfinite(score))
            continue;
        // Lower is better, so the factor favours the image: a shown one scoring 1.0 counts 0.6 and
        // beats a new one at 0.7.
        if (sources.shown && sources.shown(input))
            score *= kShownImageFactor;
        insertAscending(list, {score, static_cast<std::int32_t>(c), xy[0], xy[1]});
    }
    return list;
}

} // namespace

HRESULT suggestionViewFrame(const float cameraPose[16], const float camerasNodeWorld[16], float focal,
                            float viewportSize, SuggestionViewFrame* out)
{
    if (!cameraPose || !camerasNodeWorld || !out)
        return E_POINTER;
    Matrix4 world;
    for (int i = 0; i < 16; ++i)
        world.m[i] = camerasNodeWorld[i];
    Matrix4 inverse;
    // The negated comparison refuses a NaN determinant as well as 0; an infinite one is refused
    // after it.
    const double determinant = invertMatrix4(world, inverse);
    if (!(std::fabs(determinant) > 0.0) || !std::isfinite(determinant))
        return E_FAIL;
    // Row vectors: p' = p · M^-1, directions without the translation row.
    auto take = [&](int row, double w, double sign, double result[3]) {
        // `w` weights the translation row: 1 for the eye, which is a position, and 0 for the two
        // axes, which a shift of the node must not change.
        for (int c = 0; c < 3; ++c) {
            double sum = w * inverse(3, c);
            for (int k = 0; k < 3; ++k)
                sum += sign * cameraPose[4 * row + k] * inverse(k, c);
            result[c] = sum;
        }
    };
    // Filled apart from `*out`, which is written once both axes are known to have a usable length.
    SuggestionViewFrame frame;
    take(3, 1.0, 1.0, frame.eye);
    take(1, 0.0, 1.0, frame.up);
    take(0, 0.0, -1.0, frame.back);
    if (!normalised(frame.up) || !normalised(frame.back))
        return E_FAIL;
    frame.focal = focal;
    frame.viewportSize = viewportSize;
    *out = frame;
    return S_OK;
}

double suggestionCameraScore(const CameraRecord& camera, const SuggestionViewFrame& view, float x, float y)
{
    const AxisPairs pairs = axisPairs(camera, view);
    const double nb = std::hypot(pairs.back[0], pairs.back[1]);
    const double nu = std::hypot(pairs.up[0], pairs.up[1]);
    // Both terms are 0 when the two axes lie in the image plane. An axis the camera looks along
    // has length 0 and adds 0.5.
    const double tilt = 0.5 * std::fabs(nb - 1.0) + 0.5 * std::fabs(nu - 1.0);
    const double offset = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y);
    // The part of the up pair that lies along the back pair: 0 when the two are perpendicular.
    // Dividing by `nb` needs the length check first. With tilt and skew 0, a point at (0.3, 0.4)
    // has offset 0.5 and scores 1.2 × 0.5 = 0.6.
    const double skew = nb < kNoSkewLength ? 0.0
                                           : std::fabs(pairs.back[0] * pairs.up[0] + pairs.back[1] * pairs.up[1]) / nb;
    return kTiltWeight * tilt + kOffsetWeight * offset + kSkewWeight * skew;
}

HRESULT chooseSuggestedCameras(IComponent* component, const CameraChoiceSources& sources,
                               const SuggestionViewFrame& view, const double point[3], CameraProposal* proposals,
                               std::uint32_t count, Holder<ICameraModelProjector>* projector)
{
    if (!point || (!proposals && count))
        return E_POINTER;
    if (count > kViewSlotCapacity)
        return E_INVALIDARG;
    // Emptied before the component is looked at, so that a failure to get cameras, points or
    // projector does not leave the caller with the projector of an earlier call.
    if (projector)
        projector->reset();
    if (!component)
        return E_FAIL;
    CameraRecord* cameras = nullptr;
    std::int32_t cameraCount = 0;
    VM_RETURN_IF_FAILED(component->getCameras(&cameras, &cameraCount));
    TrackPoint* points = nullptr;
    std::int32_t pointCount = 0;
    VM_RETURN_IF_FAILED(component->getPoints(&points, &pointCount));
    ICameraModelProjector* model = component->getCameraModelObject();
    if (!model || (cameraCount > 0 && !cameras))
        return E_FAIL;
    if (projector)
        *projector = Holder<ICameraModelProjector>(model);
    // A negative count is taken as 0. Without cameras the call still succeeds, with every proposal
    // empty.
    const std::uint32_t nCameras = cameraCount > 0 ? static_cast<std::uint32_t>(cameraCount) : 0;
    std::vector<std::uint32_t> votes;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        votes.assign(nCameras, 0u);
        return S_OK;
    }));
    // Fills `votes`, one counter per camera in the order of `cameras`; scoreCameras then skips the
    // cameras still at 0. A missing point array is passed with a count of 0.
    findNearestPointOnRays(votes.data(), nCameras, point, points,
                           pointCount > 0 && points ? static_cast<std::uint32_t>(pointCount) : 0, kSuggestionVoteRatio);
    std::vector<ScoredCamera> best;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        best = scoreCameras(cameras, nCameras, votes, model, sources, view, point, count);
        return S_OK;
    }));
    std::uint32_t filled = 0;
    // `best` has `count` places sorted by score with the empty ones last, so the first camera of
    // -1 ends the proposals.
    while (filled < count && best[filled].camera >= 0) {
        const ScoredCamera& entry = best[filled];
        CameraProposal& proposal = proposals[filled];
        proposal = CameraProposal{};
        proposal.camera = cameras[entry.camera];
        proposal.inputIndex = static_cast<std::int32_t>(proposal.camera.inputIndex);
        proposal.x = entry.x;
        proposal.y = entry.y;
        model->CameraCentre(proposal.camera, proposal.centre);
        ++filled;
    }
    // With 3 proposals for 5 panes, slot 3 repeats slot 0 and slot 4 repeats slot 1. The test on
    // `filled` also keeps the remainder from dividing by 0.
    for (std::uint32_t j = filled; j < count; ++j)
        proposals[j] = filled ? proposals[j % filled] : CameraProposal{};
    return S_OK;
}

void computeImageRotation(const SuggestionViewFrame& view, const CameraRecord& camera, bool accommodate,
                          double rotation[2][2], double offset[2])
{
    offset[0] = offset[1] = 0.0;
    if (!accommodate) {
        rotation[0][0] = rotation[1][1] = 1.0;
        rotation[0][1] = rotation[1][0] = 0.0;
        return;
    }
    AxisPairs pairs = axisPairs(camera, view);
    // The fallbacks make a vanished pair the identity's column (the up
    // pair enters negated).
    const double backFallback[2] = {0.5, 0.0};
    // With both fallbacks in use the result is half the identity, since the second row below takes
    // the up pair negated: (0, -0.5) becomes (0, 0.5).
    const double upFallback[2] = {0.0, -0.5};
    atLeastHalf(pairs.back, backFallback);
    atLeastHalf(pairs.up, upFallback);
    // M = [[R0·b, −R0·u], [R1·b, −R1·u]] acts on row vectors; stored
    // transposed for column vectors.
    rotation[0][0] = pairs.back[0];
    rotation[0][1] = pairs.back[1];
    rotation[1][0] = -pairs.up[0];
    rotation[1][1] = -pairs.up[1];
}

double suggestionZoom(const CameraProposal& proposal, const SuggestionViewFrame& view, const double point[3],
                      std::uint32_t width, std::uint32_t height)
{
    const double w = proposal.centre[3];
    double toCamera = 0.0;
    double toEye = 0.0;
    for (int k = 0; k < 3; ++k) {
        // The centre is homogeneous and is divided by its fourth value; with a fourth value of 0
        // the three coordinates are used as they stand.
        const double c = w != 0.0 ? proposal.centre[k] / w : proposal.centre[k];
        toCamera += (c - point[k]) * (c - point[k]);
        toEye += (view.eye[k] - point[k]) * (view.eye[k] - point[k]);
    }
    const double fc = proposal.camera.intrinsics.focal;
    const double side = std::max(width, height);
    if (toEye == 0.0 || fc == 0.0 || side == 0.0)
        return 1.0;
    // A camera twice as far from the point as the eye, equal focals, a viewport of 1000 and an
    // image side of 4000 give 2 × 1 × 0.25 = 0.5.
    const double zoom = std::sqrt(toCamera) / std::sqrt(toEye) * (view.focal / fc) * (view.viewportSize / side);
    return std::isfinite(zoom) ? zoom : 1.0;
}

void reorderProposalsForShownImages(const std::vector<std::int32_t>& shownInputs, CameraProposal* proposals,
                                    std::uint32_t count)
{
    if (!proposals)
        return;
    // Slots beyond the shorter of the two lists are neither moved nor searched.
    const std::uint32_t n = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(shownInputs.size()));
    auto keeps = [&](std::uint32_t slot) { return proposals[slot].inputIndex == shownInputs[slot]; };
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::int32_t shown = shownInputs[i];
        if (shown < 0 || keeps(i))
            continue;
        for (std::uint32_t j = 0; j < n; ++j) {
            // Shown inputs (7, 3) with proposals (3, 7) become (7, 3) in one swap, and both slots
            // then keep their image. Skipping a slot that already keeps its image matters with
            // cyclic repeats, where several slots can hold the same input.
            if (j != i && proposals[j].inputIndex == shown && !keeps(j)) {
                std::swap(proposals[i], proposals[j]);
                break;
            }
        }
    }
}

} // namespace vm
