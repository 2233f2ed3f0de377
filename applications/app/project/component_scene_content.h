// The current component's cameras and tie points in the render scene: the
// camera cloud (one frustum per camera), the frusta of hot and selected
// cameras, the lines from camera position priors to the computed centres,
// and the sparse point cloud. Each builder removes the node it owns from
// its fixed group of the initial graph and, when the content is shown and
// there is something to show, adds a fresh one; only the sparse point
// cloud is refilled in place, so that what the renderer derives from it
// survives while its content key stays the same.
//
// The builders read the component and what `ComponentSceneInputs` hands
// them; they never write the component (the point marks they need live in
// a bit vector of their own, since statistics, connectivity and exports
// read the component's point flags on other threads).
//
// Threads: the user-interface thread, as every scene change.
#pragma once

#include "applications/app/context/scene_paths.h"
#include "applications/core/selection/id_set.h"
#include "applications/document/component/component.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/render/scene/highlight_nodes.h"
#include "applications/render/scene/point_set_node.h"
#include "applications/render/scene/scene_interfaces.h"

#include <cstdint>
#include <functional>

struct ICoordinateSystem;

namespace vm {

class UiServices;

// The groups of the initial graph the content goes into, and its nodes.
inline constexpr char16_t kCameraCloudNodeName[] = u"cameraCloud";
inline constexpr char16_t kHotCamerasNodeName[] = u"cameraHot";
inline constexpr char16_t kCameraResidualsNodeName[] = u"cameraResiduals";
inline constexpr char16_t kSparsePointsNodeName[] = u"sparsePointCloud";

// Colour words of lines, highlight records and points: red in the lowest
// byte.
inline constexpr std::uint32_t kSceneColourOrange = 0xFF55A1FF;
inline constexpr std::uint32_t kSceneColourGrey = 0xFFA0A0A0;

// The camera cloud's display modes (0 to 4) and their colours, which the
// cloud's renderer reads as 0xAARRGGBB; mode 4 is not drawn.
inline constexpr std::uint32_t kCameraModeColours[5] = {0xFFFFFFFF, 0x800000FF, 0x80808080, 0x8000FFFF, 0};
// The mode of a camera from the union of its input's and its own flags.
std::uint32_t cameraDisplayMode(std::uint32_t flags);

// The frustum size of a camera before the view's camera scale, over the
// component's scale.
inline constexpr float kCameraFrustumSize = 0.2f;
// Where a highlighted frustum's base sits, in multiples of its size.
inline constexpr float kHotCameraDepthFactor = 0.75f;

// Point flags that keep a tie point out of the cloud: below three cameras
// only the first mask applies.
inline constexpr std::uint32_t kPointFilterFewCameras = 0x20002;
inline constexpr std::uint32_t kPointFilter = 0x2000A;
inline constexpr std::uint32_t kPointFilterCameraLimit = 3;

// Component flags that say its cameras carry position priors, and the
// input flag that leaves a camera's prior out of the residual lines.
inline constexpr std::uint32_t kComponentPositionPriorFlags = 0x20000 | 0x80000;
inline constexpr std::uint32_t kInputPriorIgnored = 0x10000;

// Turns a prior position given in `system` into the component's frame
// before the georeference is applied (in place).
using PriorPositionConverter = std::function<HRESULT(ICoordinateSystem* system, double position[3])>;

// What the builders read besides the component and the scene.
struct ComponentSceneInputs {
    // The inputs by the input keys of the camera records.
    Holder<ISfmPipeline> frontEnd;
    // The selection holder's and the highlight holder's objects (null for
    // none).
    Holder<IUnknown> selection;
    Holder<IUnknown> highlight;
    // Tie points seen in fewer images are not drawn.
    std::uint32_t minTrackLength = 1;
    // The clip box (row vectors: the unit cube onto the box); points
    // outside it are not drawn. A box that is singular or not finite clips
    // nothing.
    bool hasClipBox = false;
    float clipBox[16] = {};
    // Null: prior positions are taken as they are.
    PriorPositionConverter convertPrior;
    // The display switches the whole content is built with.
    bool camerasVisible = true;
    bool residualsVisible = true;
    bool tiePointsVisible = true;
    bool controlPointsVisible = true;
    // Told which component is current before the content is built (may be
    // null).
    Holder<IControlPointStore> controlPoints;
    // Shows the wait cursor while the tie points fill (may be null; the
    // context that hands it outlives the call).
    UiServices* ui = nullptr;
};

// The sets camera highlights are drawn from: the hot cameras, the one hot
// measurement (only when the hot cameras are not a single camera), the
// selected cameras, and the selected measurements (only without selected
// cameras). Measurement values carry the camera's input key first.
struct CameraHighlightSets {
    Holder<ICameraSet> hotCameras;
    Holder<IMeasurementSet> hotMeasurement;
    Holder<ICameraSet> selectedCameras;
    Holder<IMeasurementSet> selectedMeasurements;
    bool empty() const { return !hotCameras && !hotMeasurement && !selectedCameras && !selectedMeasurements; }
};

// Reads the sets out of the holders' objects (either may be null).
void gatherHighlightSets(IUnknown* highlight, IUnknown* selection, CameraHighlightSets& out);
bool isCameraSelected(const CameraHighlightSets& sets, std::uint32_t inputKey);
bool isCameraHot(const CameraHighlightSets& sets, std::uint32_t inputKey);

// Each builder returns the first failure of a scene or node operation and
// leaves its node absent (the old one is removed first); a group path that
// does not resolve gives the look-up's code and changes nothing. A null
// component counts as one without cameras.

// "cameraCloud": one record per camera, its input's aspect and flags
// through the front end. A camera whose input cannot be had stops the
// fill; the node is then not added.
HRESULT buildCameraCloud(IComponent* component, bool show, IRenderScene* scene, const ComponentSceneInputs& inputs);
// "cameraHot": the frusta of the hot (grey) and selected (orange) cameras;
// no node when there are none.
HRESULT buildHotCameras(IComponent* component, bool show, IRenderScene* scene, const ComponentSceneInputs& inputs);
// "cameraResiduals": a line from each camera's position prior (in the
// georeferenced frame) to its centre, while the component carries priors.
HRESULT buildCameraResiduals(IComponent* component, bool show, IRenderScene* scene, const ComponentSceneInputs& inputs);
// The cloud, then the highlights with `cameras`, then the residual lines
// with `cameras && residuals`; the first failure stops.
HRESULT buildCameraContent(IComponent* component, bool cameras, bool residuals, IRenderScene* scene,
                           const ComponentSceneInputs& inputs);
// "sparsePointCloud", kept and refilled when it exists; removed when not
// shown or when the component has no cameras.
HRESULT buildSparsePoints(IComponent* component, bool show, IRenderScene* scene, const ComponentSceneInputs& inputs);

// Fills `points` with the component's drawn tie points, values their
// indexes, and writes the content key (when `contentKey` is given); then
// commits. The drawn points pass the filter, the track length and the clip
// box; with a tie-point selection of this component (kept only when not
// empty) the selected ones are orange and the others at half brightness,
// opaque. E_OUTOFMEMORY when the marks cannot be had.
HRESULT fillSparsePoints(IComponent* component, IScenePointSet* points, std::uint8_t* contentKey,
                         const ComponentSceneInputs& inputs);

// The first 28 bytes of the point cloud's content key: the component id,
// the drawn count, and the exclusive-or of the even and of the odd 32-bit
// words of the similarity.
inline constexpr std::size_t kPointCloudKeyBytes = 28;
void writePointCloudKey(const GUID& componentId, std::uint32_t count, const SimilarityTransform& similarity,
                        std::uint8_t key[kPointCloudKeyBytes]);

// The index of the component's camera of input `key`; a key several
// cameras hold answers with the last of them. kNoCameraIndex for a key no
// camera has, or a null component.
inline constexpr std::uint32_t kNoCameraIndex = 0xFFFFFFFFu;
std::uint32_t cameraIndexByInput(IComponent* component, std::uint32_t key);

// The frustum of the camera of input `key` (as cameraIndexByInput finds
// it): its pose (rotation rows, then the centre), focal, image aspect and
// size; the depth factor, opacity and colour are the caller's.
// E_INVALIDARG for a key no camera has, the input's or the geometry's
// failure as it comes.
HRESULT cameraFrustumByInput(IComponent* component, std::uint32_t key, const ComponentSceneInputs& inputs,
                             CameraFrustumRecord& out);

// The objects the context's selection and highlight holders hold (left
// empty when it has none).
void readHeldObjects(IUnknown* context, Holder<IUnknown>& selection, Holder<IUnknown>& highlight);

// The inputs from the application context: the front end, the holders'
// objects, the switches, the minimum track length, the control-point
// store and the shell's UI services. Members the context does not answer
// keep their defaults.
void readSceneInputs(IUnknown* context, ComponentSceneInputs& out);

} // namespace vm
