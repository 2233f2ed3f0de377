/*
 * Turns a component's cameras and tie points into render nodes: a cloud with a record for each
 * camera, an overlay of hot and selected cameras, lines from prior positions to solved centres,
 * and the sparse points. The three camera builders remove their old node first and attach the new
 * one as their last step, while the sparse-point builder refills the node it finds.
 * `readSceneInputs` gathers the stores, held objects and switches, but the builders obey the
 * `show` argument they are given, not the switches in the inputs. Nothing is kept here between
 * calls; what lasts lives in the scene nodes.
 */
#include "applications/app/project/component_scene_content.h"

#include "applications/app/context/application_context.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/math/matrix.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/application_context_interface.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/render/scene/camera_cloud_node.h"
#include "applications/render/scene/geometry_batch_node.h"
#include "applications/render/scene/highlight_nodes.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace vm {

namespace {

// Marks of the point filter, kept beside the component's own flags.
inline constexpr std::uint8_t kMarkSelected = 0x1;
// Set while counting and read again while writing, so that both passes leave out the same points
// and the box is tested once per point.
inline constexpr std::uint8_t kMarkClipped = 0x2;

// A held object that offers no such set is not an error: the answer is null, and callers test for
// null instead of an HRESULT.
template <class I>
Holder<I> heldMember(IUnknown* held)
{
    Holder<I> member;
    if (held && FAILED(queryHeldObject(held, iidOf<I>(), reinterpret_cast<void**>(member.put()))))
        member.reset();
    return member;
}

// The group at `path` with its child `name` removed.
HRESULT clearedGroup(IRenderScene* scene, const char16_t* path, const char16_t* name, Holder<ISceneGroup>& group)
{
    if (!scene)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(scene->getNodeByPath(path, group.put()));
    if (!group)
        return E_FAIL;
    // `buildSparsePoints` passes a null name to keep its node for refilling. On a first build
    // there is no old child, so this relies on the removal succeeding for an absent name.
    if (name)
        VM_RETURN_IF_FAILED(group->removeChildByName(name));
    return S_OK;
}

// The camera builders call this last, once the node is filled, so a node whose records failed
// never reaches the scene.
template <class I>
HRESULT addNode(ISceneGroup* group, I* node)
{
    Holder<ISceneNode> sceneNode;
    VM_RETURN_IF_FAILED(node->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(sceneNode.put())));
    return group->addChild(sceneNode.get());
}

template <class I>
HRESULT setNodeDisplayFlags(I* node, std::uint32_t flags)
{
    Holder<ISceneNode> sceneNode;
    VM_RETURN_IF_FAILED(node->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(sceneNode.put())));
    return sceneNode->setDisplayFlags(flags);
}

// Null counts as no cameras, which lets the builders treat a missing component and an empty one
// alike.
std::uint32_t cameraCount(IComponent* component) { return component ? component->getCameraCount() : 0; }

// The centre -R^T t through the component's camera geometry.
HRESULT cameraCentre(IComponent* component, const CameraRecord& camera, double centre[4])
{
    ICameraModelProjector* projector = component->getCameraModelObject();
    if (!projector)
        return E_UNEXPECTED;
    projector->CameraCentre(camera, centre);
    return S_OK;
}

// A look-up that succeeds without giving an input becomes E_FAIL, so after success callers use
// `input` without a null test.
HRESULT cameraInput(const ComponentSceneInputs& inputs, std::uint32_t key, Holder<ISfmInput>& input)
{
    if (!inputs.frontEnd)
        return E_FAIL;
    VM_RETURN_IF_FAILED(inputs.frontEnd->getInput(key, input.put()));
    return input ? S_OK : E_FAIL;
}

// Height over width: a 4000 x 3000 image gives 0.75. An unreadable size or a zero width answers 1,
// a square, so that it neither divides by zero nor fails the whole cloud.
float imageAspect(ISfmInput* input)
{
    std::uint32_t width = 0, height = 0;
    if (FAILED(input->getSize(&width, &height)) || width == 0)
        return 1.0f;
    return static_cast<float>(static_cast<double>(height) / static_cast<double>(width));
}

// Size times scene scale stays constant: at a scale of 2 the frustum is half of
// `kCameraFrustumSize`. A scale of 0 cannot be divided by and leaves the constant as it is.
float frustumSize(IComponent* component)
{
    const float scale = component->getSceneScale();
    return scale != 0.0f ? kCameraFrustumSize / scale : kCameraFrustumSize;
}

// Rows 0 to 2 the camera's rotation rows (w 0), row 3 its centre (w 1).
void writePose(const CameraRecord& camera, const double centre[4], float pose[16])
{
    // Row-major, four floats to a row: rotation(1, 2) lands in pose[6] and the centre's y in
    // pose[13].
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            pose[4 * r + c] = static_cast<float>(camera.rotation(r, c));
        pose[4 * r + 3] = 0.0f;
    }
    for (int c = 0; c < 3; ++c)
        pose[12 + c] = static_cast<float>(centre[c]);
    pose[15] = 1.0f;
}

HRESULT fillCameraRecord(IComponent* component, std::uint32_t index, const ComponentSceneInputs& inputs, float size,
                         CameraCloudRecord& out)
{
    CameraRecord camera{};
    VM_RETURN_IF_FAILED(component->getCamera(index, &camera));
    Holder<ISfmInput> input;
    VM_RETURN_IF_FAILED(cameraInput(inputs, camera.inputIndex, input));
    double centre[4] = {};
    VM_RETURN_IF_FAILED(cameraCentre(component, camera, centre));
    // `out` is a slot in the cloud's own buffer, so it is reset first; a field not set below then
    // holds its default.
    out = CameraCloudRecord{};
    writePose(camera, centre, out.pose);
    out.depthFactor = static_cast<float>(camera.intrinsics.focal);
    out.aspect = imageAspect(input.get());
    out.size = size;
    // Two numberings meet here: `identifier` is the input key, by which the highlight sets are
    // searched, while `cameraIndex` and `group` are the position in the component's camera list.
    out.identifier = static_cast<std::int32_t>(camera.inputIndex);
    // A flag counts whether the input or the camera carries it. The mode also indexes the colour
    // table, which therefore needs entries 0 to 4.
    out.displayMode = cameraDisplayMode(input->getInputFlags() | camera.cameraFlags);
    out.cameraIndex = index;
    out.colour = kCameraModeColours[out.displayMode];
    out.group = static_cast<std::int32_t>(index);
    return S_OK;
}

// The hot colour before the selected one; 0 for a camera that is neither.
std::uint32_t hotCameraColour(const CameraHighlightSets& sets, std::uint32_t key)
{
    if (isCameraHot(sets, key))
        return kSceneColourGrey;
    if (isCameraSelected(sets, key))
        return kSceneColourOrange;
    // `buildHotCameras` skips a camera on 0, so neither scene colour may itself be 0.
    return 0;
}

// Takes pose, focal length, aspect and size from the same sources as `fillCameraRecord`, so a
// highlighted frustum matches the same camera's record in the cloud.
HRESULT fillFrustumRecord(IComponent* component, const CameraRecord& camera, const ComponentSceneInputs& inputs,
                          std::uint32_t colour, CameraFrustumRecord& out)
{
    Holder<ISfmInput> input;
    VM_RETURN_IF_FAILED(cameraInput(inputs, camera.inputIndex, input));
    double centre[4] = {};
    VM_RETURN_IF_FAILED(cameraCentre(component, camera, centre));
    out = CameraFrustumRecord{};
    writePose(camera, centre, out.pose);
    out.depthFactor = static_cast<float>(camera.intrinsics.focal);
    out.aspect = imageAspect(input.get());
    // The renderer reads the base depth as the shift and the opacity as
    // the extra value.
    out.shift = kHotCameraDepthFactor;
    out.size = frustumSize(component);
    out.extra = 1.0f;
    out.colour = colour;
    return S_OK;
}

// The prior position in the georeferenced frame, or S_FALSE for a camera
// whose input has none (or whose prior is left out).
HRESULT priorPosition(IComponent* component, const CameraRecord& camera, const ComponentSceneInputs& inputs,
                      double out[3])
{
    Holder<ISfmInput> input;
    // An input that cannot be had only costs this camera its line, whereas in the cloud and the
    // overlay it fails the build. The flags are read only after the look-up succeeded, when
    // `input` is set.
    if (FAILED(cameraInput(inputs, camera.inputIndex, input)) || (input->getInputFlags() & kInputPriorIgnored))
        return S_FALSE;
    double pose[12] = {};
    std::uint32_t flags = 0;
    Holder<ICoordinateSystem> system;
    if (FAILED(input->getPosePrior(pose, &flags, system.put())) || !(flags & kPosePriorPosition))
        return S_FALSE;
    double p[3] = {pose[9], pose[10], pose[11]};
    // The conversion has to come before the origin is subtracted, because the origin is taken from
    // the converted position.
    if (system && inputs.convertPrior)
        VM_RETURN_IF_FAILED(inputs.convertPrior(system.get(), p));
    const double* origin = component->getOrigin();
    const double* rotation = component->getGeoRotation();
    double d[3];
    // The subtraction is done in doubles, before `addResidualLines` narrows to float. Near
    // 5,000,000 floats are 0.5 apart, so 5,000,000.25 would lose its quarter; less an origin of
    // 5,000,000 it is 0.25 and survives. A null origin subtracts nothing.
    for (int i = 0; i < 3; ++i)
        d[i] = p[i] - (origin ? origin[i] : 0.0);
    // The rotation is row-major, so out[1] uses elements 3 to 5; without one the shifted position
    // is passed on unchanged.
    for (int r = 0; r < 3; ++r)
        out[r] = rotation ? rotation[3 * r] * d[0] + rotation[3 * r + 1] * d[1] + rotation[3 * r + 2] * d[2] : d[r];
    return S_OK;
}

HRESULT addResidualLines(IComponent* component, const ComponentSceneInputs& inputs, IGeometryBatch* batch)
{
    const std::uint32_t cameras = component->getCameraCount();
    for (std::uint32_t i = 0; i < cameras; ++i) {
        CameraRecord camera{};
        VM_RETURN_IF_FAILED(component->getCamera(i, &camera));
        double prior[3] = {};
        const HRESULT hr = priorPosition(component, camera, inputs, prior);
        VM_RETURN_IF_FAILED(hr);
        // S_FALSE is a success code and passes the check above, so a camera without a prior needs
        // this test of its own.
        if (hr == S_FALSE)
            continue;
        double centre[4] = {};
        VM_RETURN_IF_FAILED(cameraCentre(component, camera, centre));
        VM_RETURN_IF_FAILED(batch->addLineUniform(static_cast<float>(prior[0]), static_cast<float>(prior[1]),
                                                  static_cast<float>(prior[2]), static_cast<float>(centre[0]),
                                                  static_cast<float>(centre[1]), static_cast<float>(centre[2]),
                                                  static_cast<std::int32_t>(camera.inputIndex), kSceneColourOrange));
    }
    return S_OK;
}

// The tie-point selection when it belongs to this component and holds
// something; null otherwise.
Holder<IPointSet> usablePointSelection(IUnknown* selection, const GUID& componentId)
{
    Holder<IPointSet> points = heldMember<IPointSet>(selection);
    // With a selection, `writeDrawnPoints` dims each point that is not in it. An empty one, or one
    // made for another component, would darken the whole cloud, so it is answered as null and the
    // points keep their own colours.
    if (points && (points->count() == 0 || points->scope() != componentId))
        points.reset();
    return points;
}

// The counting and the writing pass must call this with the same mask and minimum, or their totals
// differ. One mask bit set on the point is enough to drop it. The test for W also protects the
// divisions in `insideClipBox` and `writeDrawnPoints`.
bool passesFilter(const TrackPoint& point, std::uint32_t mask, std::uint32_t minTrackLength)
{
    // A point at infinity has no place in the cloud.
    return point.observationCount >= minTrackLength && (point.pointFlags & mask) == 0 && point.position[3] != 0.0;
}

// Multiplies the point as a row vector by the inverse box matrix, which maps the box to the cube
// from -1 to 1. If the box reaches 5 either way in x around the origin, x = 4 becomes 0.8 and is
// inside, x = 6 becomes 1.2 and is outside; exactly 1 is inside. W must not be 0, so
// `passesFilter` comes first.
bool insideClipBox(const TrackPoint& point, const Matrix4& inverse)
{
    const double w = point.position[3];
    const double p[4] = {point.position[0] / w, point.position[1] / w, point.position[2] / w, 1.0};
    for (int c = 0; c < 3; ++c) {
        double v = 0.0;
        for (int r = 0; r < 4; ++r)
            v += p[r] * inverse(r, c);
        if (v > 1.0 || v < -1.0)
            return false;
    }
    return true;
}

// A box that is not finite or is singular clips nothing.
bool clipBoxInverse(const float clipBox[16], Matrix4& inverse)
{
    Matrix4 box{};
    for (int k = 0; k < 16; ++k) {
        if (!std::isfinite(clipBox[k]))
            return false;
        box.m[k] = clipBox[k];
    }
    const double det = invertMatrix4(box, inverse);
    if (det == 0.0 || !std::isfinite(det))
        return false;
    // Single elements can overflow even when the determinant is finite and not 0. A NaN made from
    // them would fail both comparisons in `insideClipBox` and count as inside.
    for (double v : inverse.m)
        if (!std::isfinite(v))
            return false;
    return true;
}

// Counts the drawn points, marking those the clip box leaves out.
HRESULT countDrawnPoints(const TrackPoint* points, std::uint32_t count, std::uint32_t mask,
                         const ComponentSceneInputs& inputs, std::vector<std::uint8_t>& marks, std::uint32_t& drawn)
{
    Matrix4 inverse = Matrix4::identity();
    const bool clipped = inputs.hasClipBox && clipBoxInverse(inputs.clipBox, inverse);
    drawn = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // A filtered point is neither counted nor marked, which is why `writeDrawnPoints` runs the
        // filter again besides reading the clip mark.
        if (!passesFilter(points[i], mask, inputs.minTrackLength))
            continue;
        if (clipped && !insideClipBox(points[i], inverse))
            marks[i] |= kMarkClipped;
        else
            ++drawn;
    }
    return S_OK;
}

// Halves each colour byte, rounding down, and forces the alpha to opaque: 0xFF804020 becomes
// 0xFF402010, and a byte of 0xFF becomes 0x7F.
std::uint32_t halfBright(std::uint32_t colour)
{
    std::uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8)
        out |= ((((colour >> shift) & 0xFFu) * 128u) >> 8) << shift;
    return out;
}

// The set's keys are indices into the component's points. `marks` has `count` elements, so a key
// at or past that is skipped rather than written outside it. The clip marks stay, since the bits
// are separate.
void markSelected(IPointSet* selection, std::uint32_t count, std::vector<std::uint8_t>& marks)
{
    IdSetIterator it;
    for (selection->begin(it); it.node; it.table->next(it))
        if (it.node->key < count)
            marks[it.node->key] |= kMarkSelected;
}

HRESULT writeDrawnPoints(const TrackPoint* points, std::uint32_t count, std::uint32_t mask,
                         const ComponentSceneInputs& inputs, IPointSet* selection,
                         const std::vector<std::uint8_t>& marks, ScenePoint* out, std::uint32_t* values,
                         std::uint32_t drawn)
{
    std::uint32_t n = 0;
    // The buffers were sized from the counted number, so the bound on `n` keeps the writes inside
    // them.
    for (std::uint32_t i = 0; i < count && n < drawn; ++i) {
        const TrackPoint& point = points[i];
        if ((marks[i] & kMarkClipped) || !passesFilter(point, mask, inputs.minTrackLength))
            continue;
        const double w = point.position[3];
        std::uint32_t colour = point.colour;
        if (selection)
            colour = (marks[i] & kMarkSelected) ? kSceneColourOrange : halfBright(point.colour);
        out[n] = ScenePoint{static_cast<float>(point.position[0] / w), static_cast<float>(point.position[1] / w),
                            static_cast<float>(point.position[2] / w), colour};
        // Filtering shifts the positions, so each drawn point carries its index in the component:
        // if only points 0 and 2 pass, the values are 0 and 2.
        values[n] = i;
        ++n;
    }
    // Fewer points than counted would leave unwritten entries at the end of the buffers, so the
    // fill fails before they are committed.
    return n == drawn ? S_OK : E_UNEXPECTED;
}

} // namespace

// The order of the tests is the priority when several flags are set: 0x10005 gives 4, 0x5 gives 1,
// 0x44 gives 2, and 0x8, which is not tested, gives 0.
std::uint32_t cameraDisplayMode(std::uint32_t flags)
{
    if (flags & 0x10000)
        return 4;
    if (flags & 0x1)
        return 1;
    if (flags & 0x4)
        return 2;
    if (flags & 0x40)
        return 3;
    return 0;
}

void gatherHighlightSets(IUnknown* highlight, IUnknown* selection, CameraHighlightSets& out)
{
    out = CameraHighlightSets{};
    out.hotCameras = heldMember<ICameraSet>(highlight);
    // A highlight of exactly one camera settles the matter. Otherwise a hot measurement is looked
    // for too, and kept only when it is the sole one; a set of several hot cameras still stays in
    // `hotCameras`.
    if (!out.hotCameras || out.hotCameras->count() != 1) {
        out.hotMeasurement = heldMember<IMeasurementSet>(highlight);
        if (out.hotMeasurement && out.hotMeasurement->count() != 1)
            out.hotMeasurement.reset();
    }
    out.selectedCameras = heldMember<ICameraSet>(selection);
    // Measurements are asked for only when no camera set is selected, so at most one of the two
    // selected members is filled.
    if (!out.selectedCameras)
        out.selectedMeasurements = heldMember<IMeasurementSet>(selection);
}

bool isCameraSelected(const CameraHighlightSets& sets, std::uint32_t inputKey)
{
    if (sets.selectedCameras && sets.selectedCameras->containsId(inputKey))
        return true;
    if (!sets.selectedMeasurements)
        return false;
    MeasurementSetIterator it;
    // The first half of an entry's value is matched against the input key. The set is walked for
    // each camera asked about, so the cost grows with cameras times selected measurements.
    for (sets.selectedMeasurements->begin(it); it.node; it.table->next(it))
        if (it.node->value.first == inputKey)
            return true;
    return false;
}

bool isCameraHot(const CameraHighlightSets& sets, std::uint32_t inputKey)
{
    if (sets.hotCameras && sets.hotCameras->containsId(inputKey))
        return true;
    if (!sets.hotMeasurement)
        return false;
    MeasurementSetIterator it;
    // `gatherHighlightSets` keeps a hot measurement set only when it holds one entry, so looking
    // at the first entry is enough.
    sets.hotMeasurement->begin(it);
    return it.node && it.node->value.first == inputKey;
}

HRESULT buildCameraCloud(IComponent* component, bool show, IRenderScene* scene, const ComponentSceneInputs& inputs)
{
    Holder<ISceneGroup> group;
    VM_RETURN_IF_FAILED(clearedGroup(scene, kSceneCamerasPath, kCameraCloudNodeName, group));
    const std::uint32_t cameras = cameraCount(component);
    // The old node is already gone here, so returning now is what hides the cloud.
    if (!show || cameras == 0)
        return S_OK;
    Holder<ICameraCloud> cloud;
    VM_RETURN_IF_FAILED(createCameraCloudNode(cloud.put()));
    CameraCloudRecord* records = nullptr;
    VM_RETURN_IF_FAILED(cloud->resizeCameras(cameras, &records));
    const float size = frustumSize(component);
    // The records are written straight into the cloud's buffer and committed once all are filled.
    // A single failing camera ends the build, and the cloud is not attached.
    for (std::uint32_t i = 0; i < cameras; ++i)
        VM_RETURN_IF_FAILED(fillCameraRecord(component, i, inputs, size, records[i]));
    VM_RETURN_IF_FAILED(cloud->commitCameras());
    return addNode(group.get(), cloud.get());
}

HRESULT buildHotCameras(IComponent* component, bool show, IRenderScene* scene, const ComponentSceneInputs& inputs)
{
    Holder<ISceneGroup> group;
    VM_RETURN_IF_FAILED(clearedGroup(scene, kSceneCamerasPath, kHotCamerasNodeName, group));
    if (!show || !component)
        return S_OK;
    CameraHighlightSets sets;
    gatherHighlightSets(inputs.highlight.get(), inputs.selection.get(), sets);
    if (sets.empty())
        return S_OK;
    const std::uint32_t cameras = component->getCameraCount();
    std::vector<CameraFrustumRecord> kept;
    // How many cameras match is known only after the loop, so the records gather in a vector sized
    // for all of them and the node gets just the first `n`.
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        kept.resize(cameras);
        return S_OK;
    }));
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < cameras; ++i) {
        CameraRecord camera{};
        VM_RETURN_IF_FAILED(component->getCamera(i, &camera));
        const std::uint32_t colour = hotCameraColour(sets, camera.inputIndex);
        if (colour == 0)
            continue;
        VM_RETURN_IF_FAILED(fillFrustumRecord(component, camera, inputs, colour, kept[n]));
        ++n;
    }
    // The held sets may name only cameras of other components; then no node is added.
    if (n == 0)
        return S_OK;
    Holder<ICameraHighlightList> list;
    VM_RETURN_IF_FAILED(createCameraHighlightNode(list.put(), kHotCamerasNodeName));
    // The overlay's records are filled without an identifier, unlike those of the cloud, so the
    // overlay is kept out of picking.
    VM_RETURN_IF_FAILED(setNodeDisplayFlags(list.get(), NodeDisplayFlags::NotPickable));
    CameraFrustumRecord* records = nullptr;
    VM_RETURN_IF_FAILED(list->resize(n, &records));
    // A raw byte copy, so `CameraFrustumRecord` must stay trivially copyable.
    std::memcpy(records, kept.data(), n * sizeof(CameraFrustumRecord));
    VM_RETURN_IF_FAILED(list->commit());
    return addNode(group.get(), list.get());
}

HRESULT buildCameraResiduals(IComponent* component, bool show, IRenderScene* scene, const ComponentSceneInputs& inputs)
{
    Holder<ISceneGroup> group;
    VM_RETURN_IF_FAILED(clearedGroup(scene, kSceneCamerasPath, kCameraResidualsNodeName, group));
    // The order matters: a null component counts as 0 cameras, so `getFlags` is reached only with
    // a real one.
    if (!show || cameraCount(component) == 0 || !(component->getFlags() & kComponentPositionPriorFlags))
        return S_OK;
    Holder<IGeometryBatch> batch;
    VM_RETURN_IF_FAILED(createRenderNode(batch.put(), kCameraResidualsNodeName, nullptr));
    VM_RETURN_IF_FAILED(setNodeDisplayFlags(batch.get(), NodeDisplayFlags::NotPickable));
    VM_RETURN_IF_FAILED(addResidualLines(component, inputs, batch.get()));
    return addNode(group.get(), batch.get());
}

HRESULT buildCameraContent(IComponent* component, bool cameras, bool residuals, IRenderScene* scene,
                           const ComponentSceneInputs& inputs)
{
    // Each builder is called even when its content is hidden, because the call is what removes the
    // old node. A failure stops the sequence, and the nodes of the later builders then stay as
    // they were. Residuals are shown only together with the cameras.
    VM_RETURN_IF_FAILED(buildCameraCloud(component, cameras, scene, inputs));
    VM_RETURN_IF_FAILED(buildHotCameras(component, cameras, scene, inputs));
    return buildCameraResiduals(component, cameras && residuals, scene, inputs);
}

HRESULT buildSparsePoints(IComponent* component, bool show, IRenderScene* scene, const ComponentSceneInputs& inputs)
{
    Holder<ISceneGroup> group;
    VM_RETURN_IF_FAILED(clearedGroup(scene, kSceneGeometryPath, nullptr, group));
    if (!show || cameraCount(component) == 0) {
        VM_RETURN_IF_FAILED(group->removeChildByName(kSparsePointsNodeName));
        return S_OK;
    }
    Holder<ISceneNode> node;
    Holder<IScenePointSet> points;
    // A node that is already in the group is reused and its points are replaced in place; a failed
    // search simply leads to a new node.
    if (SUCCEEDED(group->findByPath(kSparsePointsNodeName, node.put())) && node)
        VM_RETURN_IF_FAILED(node->QueryInterface(IScenePointSet::IID_, reinterpret_cast<void**>(points.put())));
    if (!points) {
        VM_RETURN_IF_FAILED(createPointSetNode(points.put(), kSparsePointsNodeName));
        VM_RETURN_IF_FAILED(points->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(node.put())));
        // The new node joins the group before it is filled, so a failure in `fillSparsePoints`
        // leaves it there, and the next call finds it and fills it again.
        VM_RETURN_IF_FAILED(group->addChild(node.get()));
    }
    return fillSparsePoints(component, points.get(), node->getContentKey(), inputs);
}

HRESULT fillSparsePoints(IComponent* component, IScenePointSet* points, std::uint8_t* contentKey,
                         const ComponentSceneInputs& inputs)
{
    if (!component || !points)
        return E_INVALIDARG;
    TrackPoint* track = nullptr;
    std::int32_t signedCount = 0;
    VM_RETURN_IF_FAILED(component->getPoints(&track, &signedCount));
    // A negative count or a missing array is treated as no points. The routine still runs on, so
    // that a reused node is emptied instead of keeping its old points.
    const std::uint32_t count = signedCount > 0 && track ? static_cast<std::uint32_t>(signedCount) : 0;
    // The comparison is strict: a component with exactly `kPointFilterCameraLimit` cameras already
    // gets `kPointFilter`.
    const std::uint32_t mask = component->getCameraCount() < kPointFilterCameraLimit ? kPointFilterFewCameras
                                                                                     : kPointFilter;
    std::vector<std::uint8_t> marks;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        marks.assign(count, 0);
        return S_OK;
    }));
    std::uint32_t drawn = 0;
    // Counting comes first because both the content key and the buffer sizes need the number of
    // drawn points.
    VM_RETURN_IF_FAILED(countDrawnPoints(track, count, mask, inputs, marks, drawn));
    if (contentKey) {
        GUID id{};
        VM_RETURN_IF_FAILED(component->getId(&id));
        const SimilarityTransform* similarity = component->getSimilarity();
        writePointCloudKey(id, drawn, similarity ? *similarity : kIdentitySimilarity, contentKey);
    }
    ScenePoint* out = nullptr;
    std::uint32_t* values = nullptr;
    // Also done for 0 points, which is how earlier content leaves a reused node.
    VM_RETURN_IF_FAILED(points->resizePoints(drawn, &out));
    VM_RETURN_IF_FAILED(points->resizePointValues(drawn, &values));
    if (drawn > 0) {
        GUID id{};
        VM_RETURN_IF_FAILED(component->getId(&id));
        const Holder<IPointSet> selection = usablePointSelection(inputs.selection.get(), id);
        if (selection)
            markSelected(selection.get(), count, marks);
        VM_RETURN_IF_FAILED(writeDrawnPoints(track, count, mask, inputs, selection.get(), marks, out, values, drawn));
    }
    return points->commitPoints();
}

// Writes 28 bytes: the component id, the point count, and two words folded from the similarity, so
// the key buffer must hold at least that many. Colours and selection are not part of it; a change
// of selection alone gives the same key.
void writePointCloudKey(const GUID& componentId, std::uint32_t count, const SimilarityTransform& similarity,
                        std::uint8_t key[kPointCloudKeyBytes])
{
    // The copy and the fold cover exactly 26 words, or 104 bytes; a change in the structure's size
    // stops the build here.
    static_assert(sizeof(SimilarityTransform) == 26 * sizeof(std::uint32_t));
    std::uint32_t words[26];
    std::memcpy(words, &similarity, sizeof words);
    std::uint32_t even = 0, odd = 0;
    // Words 0, 2, up to 24 are combined by exclusive or into `even`, and 1, 3, up to 25 into
    // `odd`. Even words of 5 and 3 with the rest 0 give 6, and two equal words cancel out.
    for (int i = 0; i < 26; i += 2) {
        even ^= words[i];
        odd ^= words[i + 1];
    }
    std::memcpy(key, &componentId, 16);
    std::memcpy(key + 16, &count, 4);
    std::memcpy(key + 20, &even, 4);
    std::memcpy(key + 24, &odd, 4);
}

std::uint32_t cameraIndexByInput(IComponent* component, std::uint32_t key)
{
    std::uint32_t found = kNoCameraIndex;
    if (!component)
        return found;
    const std::uint32_t count = component->getCameraCount();
    // The search does not stop at a hit, so the last camera with the key wins: for keys 7, 4, 7
    // the key 7 gives index 2. A camera that cannot be read is passed over.
    for (std::uint32_t i = 0; i < count; ++i) {
        CameraRecord camera{};
        if (SUCCEEDED(component->getCamera(i, &camera)) && camera.inputIndex == key)
            found = i;
    }
    return found;
}

HRESULT cameraFrustumByInput(IComponent* component, std::uint32_t key, const ComponentSceneInputs& inputs,
                             CameraFrustumRecord& out)
{
    const std::uint32_t index = cameraIndexByInput(component, key);
    CameraRecord camera{};
    if (index == kNoCameraIndex || FAILED(component->getCamera(index, &camera)))
        return E_INVALIDARG;
    // No highlight state is looked up here, so the record goes back with colour 0.
    return fillFrustumRecord(component, camera, inputs, 0, out);
}

// Each holder is optional: when one cannot be had, its output stays as passed in and the other is
// still read. A failing `Get` is ignored for the same reason.
void readHeldObjects(IUnknown* context, Holder<IUnknown>& selection, Holder<IUnknown>& highlight)
{
    ISelectionProvider* holders = context ? borrowInterface<ISelectionProvider>(context) : nullptr;
    if (!holders)
        return;
    Holder<ISelectionHolder> selected;
    if (SUCCEEDED(holders->GetSelectionHolder(selected.put())) && selected)
        (void)selected->Get(selection.put());
    Holder<IHighlightHolder> hot;
    if (SUCCEEDED(holders->GetHighlightHolder(hot.put())) && hot)
        (void)hot->Get(highlight.put());
}

// An interface the context does not offer leaves its fields as they came in, so `out` should
// arrive with usable defaults. The clip box and the prior conversion are not set here at all.
void readSceneInputs(IUnknown* context, ComponentSceneInputs& out)
{
    if (!context)
        return;
    readHeldObjects(context, out.selection, out.highlight);
    Holder<IProjectStores> stores;
    if (SUCCEEDED(context->QueryInterface(IProjectStores::IID_, reinterpret_cast<void**>(stores.put())))) {
        // Both objects are retained, so that they outlast the local `stores`.
        out.frontEnd.retain(stores->sfmPipeline());
        out.controlPoints.retain(stores->controlPointStore());
    }
    Holder<ISceneViews> views;
    if (SUCCEEDED(context->QueryInterface(ISceneViews::IID_, reinterpret_cast<void**>(views.put())))) {
        out.camerasVisible = views->getSceneSwitch(SceneSwitch::Cameras);
        out.residualsVisible = views->getSceneSwitch(SceneSwitch::CameraResiduals);
        out.tiePointsVisible = views->getSceneSwitch(SceneSwitch::TiePoints);
        out.controlPointsVisible = views->getSceneSwitch(SceneSwitch::ControlPoints);
        out.minTrackLength = views->getSceneDisplayValue(SceneDisplayValue::MinimumTrackLength);
    }
    Holder<IAppShell> shell;
    if (SUCCEEDED(context->QueryInterface(IAppShell::IID_, reinterpret_cast<void**>(shell.put()))))
        out.ui = shell->uiServices();
}

} // namespace vm
