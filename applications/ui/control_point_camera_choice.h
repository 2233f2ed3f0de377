// The cameras the placement tool of the 3-D view shows a hovered point in:
// the current component's cameras that see tie points near the point, each
// scored by how closely its image plane follows the 3-D view's screen and
// how near the centre of its image the point falls, the best ones first,
// one per 2-D pane; and what a pane needs to show a proposal the way the
// 3-D view shows the point (the image's turn and zoom).
//
// Scores are lower for better cameras:
//   0.9 tilt + 1.2 offset + 1.1 skew,
// tilt how far the view's two screen axes, seen in the camera's image
// plane, are from unit length, offset the projection's distance from the
// image centre, skew how far from perpendicular they are; an image a pane
// already shows counts 0.6 of its score, so that panes keep their images.
//
// User-interface thread only; nothing here is kept between calls.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/document/component/component.h"
#include "applications/imaging/lens/camera_model_projector.h"
#include "applications/imaging/lens/camera_record.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vm {

// The panes a placement tool can take over, and the panes it looks for.
inline constexpr std::uint32_t kViewSlotCapacity = 16;
inline constexpr std::uint32_t kMaxTakenImagePanes = 13;

// The score's weights, and what a shown image's score is multiplied by.
inline constexpr double kTiltWeight = 0.9;
inline constexpr double kOffsetWeight = 1.2;
inline constexpr double kSkewWeight = 1.1;
inline constexpr double kShownImageFactor = 0.6;
// Below this length the view's screen axis has no direction in the
// camera's image plane (the camera looks along it), and skew counts 0.
inline constexpr double kNoSkewLength = 1e-9;

// The camera one pane is asked to show: the input (-1 for none), where the
// point projects in its image (normalised by the larger image side, origin
// at the centre), the camera's record and its centre in component
// coordinates (homogeneous, as the projector gives it).
struct CameraProposal {
    std::int32_t inputIndex = -1;
    float x = 0.0f;
    float y = 0.0f;
    CameraRecord camera{};
    double centre[4] = {0.0, 0.0, 0.0, 0.0};
};

// The 3-D view in component coordinates: the eye, the screen's up axis u
// and its second axis b (both of unit length), the view's focal as its
// projection uses it and the viewport extent (pixels) that focal is
// relative to.
struct SuggestionViewFrame {
    double eye[3] = {0.0, 0.0, 0.0};
    double up[3] = {0.0, 1.0, 0.0};
    double back[3] = {1.0, 0.0, 0.0};
    double focal = 1.0;
    double viewportSize = 1.0;
};

// The frame from the view camera's pose (row-major, row vectors: rows 0 to
// 2 the axes, row 3 the position, all in world coordinates) and the world
// matrix of the node the component's cameras hang under: u is the pose's
// row 1 and b its negated row 0, both taken into the node's coordinates and
// normalised. E_POINTER for null arguments; E_FAIL (out untouched) for a
// singular node matrix or an axis of zero length.
HRESULT suggestionViewFrame(const float cameraPose[16], const float camerasNodeWorld[16], float focal,
                            float viewportSize, SuggestionViewFrame* out);

// What the choice reads besides the component: the image size of an input
// (false when unknown) and whether an input is already shown in a pane.
struct CameraChoiceSources {
    std::function<bool(std::uint32_t input, std::uint32_t* width, std::uint32_t* height)> imageSize;
    std::function<bool(std::uint32_t input)> shown;
};

// One camera's score for the point's projection (x, y): tilt, offset and
// skew of its first two rotation rows against the view's axes. NaN or
// infinity for a camera that cannot be scored.
double suggestionCameraScore(const CameraRecord& camera, const SuggestionViewFrame& view, float x, float y);

// Fills `proposals[0 .. count)`: every camera with a vote (tie points
// within kSuggestionVoteRatio times the nearest tie point's distance of
// `point`) that sees the point in front of it and inside its image is
// scored; the `count` best in ascending score, repeated cyclically over
// the rest when there are fewer, all -1 when there is none. A camera whose
// score is not finite is left out. `projector` (may be null) gets the
// component's projector. E_POINTER for a null `point`, or null `proposals`
// with a count; E_INVALIDARG for a count above kViewSlotCapacity; E_FAIL
// without a component, its cameras or its projector.
HRESULT chooseSuggestedCameras(IComponent* component, const CameraChoiceSources& sources,
                               const SuggestionViewFrame& view, const double point[3], CameraProposal* proposals,
                               std::uint32_t count, Holder<ICameraModelProjector>* projector);

// The image's turn that makes the camera's image lie as the 3-D view shows
// the scene: the camera's normalised rows R0 and R1 give the pairs
// (R0·b, R1·b) and (R0·u, R1·u), each scaled up to length 0.5 when shorter
// (a pair of length 0 becomes half the identity's column), and the matrix
//   [[R0·b, −R0·u], [R1·b, −R1·u]]
// that turns an image point (as a row vector) into the view's screen
// directions. `rotation` gets it transposed, so that rotation · (x, y) is
// the turned point as ViewFocusSlot holds it; `offset` gets 0. Without
// `accommodate` the identity.
void computeImageRotation(const SuggestionViewFrame& view, const CameraRecord& camera, bool accommodate,
                          double rotation[2][2], double offset[2]);

// The zoom that shows the point's surroundings in the image at the size
// the 3-D view shows them:
//   (|C − P| / |E − P|) × (focal / fc) × (viewport / max(w, h)),
// C the proposal's camera centre, P the point, E the eye, fc the camera's
// focal length, w × h its image. 1 when a divisor is 0 or the result is
// not finite.
double suggestionZoom(const CameraProposal& proposal, const SuggestionViewFrame& view, const double point[3],
                      std::uint32_t width, std::uint32_t height);

// Swaps whole proposals so that a pane keeps its image while that image
// stays proposed: a slot whose shown input (shownInputs[i], -1 for none)
// differs from its proposal takes the proposal of another slot that wants
// that input and does not already keep it.
void reorderProposalsForShownImages(const std::vector<std::int32_t>& shownInputs, CameraProposal* proposals,
                                    std::uint32_t count);

} // namespace vm
