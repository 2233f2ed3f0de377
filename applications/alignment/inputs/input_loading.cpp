/*
 * Brings inputs into the engine in two stages, feeding and loading. Feeding settles which features
 * can be reused from run components, loads each input's features on parallel threads, then adds
 * the inputs one at a time in input order. Adding checks an input's arrays against one feature
 * count before a camera is numbered, then builds the camera's feature records over them. Loading
 * gives each camera its component slot, calibration and adjustment blocks, and prepares the
 * per-thread estimators and pair contexts. Because loading resets the blocks and calibration,
 * poses taken from run components survive only if they are added after it.
 */
#include "applications/alignment/inputs/input_loading.h"

#include "applications/alignment/adjustment/adjustment_problem.h"
#include "applications/alignment/constraints/group_priors.h"
#include "applications/alignment/engine/camera_model.h"
#include "applications/alignment/features/feature_cache.h"
#include "applications/alignment/features/feature_detector.h"
#include "applications/alignment/inputs/feature_selection.h"
#include "applications/alignment/pairs/pair_geometry.h"
#include "applications/alignment/tracks/point_triangulator.h"
#include "applications/core/base/memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/tasks/parallel.h"
#include "applications/document/component/alignment_component.h"
#include "applications/imaging/camera/camera_image_source.h"
#include "applications/imaging/lens/camera_record.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace vm {
namespace {

// Element sizes of the arrays a camera takes from its input.
constexpr std::uint32_t kPositionBytes = 8;
// Colours, scan values, scales and feature indexes all hold one 32-bit word per feature.
constexpr std::uint32_t kWordBytes = 4;

// The array of `kind`, checked against the element size and the count n:
// S_OK with the array, S_FALSE when the input has none, E_INVALIDARG for
// another element size or count.
HRESULT takeCheckedArray(ISfmInput* input, std::uint32_t kind, std::uint32_t elementSize, std::uint32_t n,
                         Holder<IFeatureArray>& out)
{
    out.reset();
    // A failed read counts as an absent array, not as an error, which lets callers treat the kind
    // as optional. The holder is emptied so that S_FALSE comes with a null array.
    if (FAILED(input->getFeatureArray(kind, out.put())) || !out) {
        out.reset();
        return S_FALSE;
    }
    // A present array of the wrong shape is a hard error: with n = 100, an array of 99 elements is
    // refused, since the feature loop indexes every array up to n - 1.
    if (out->getElementSize() != elementSize || out->getCount() != n)
        return E_INVALIDARG;
    return S_OK;
}

// Puts an array into a camera's slot, which owns one reference to it. A null array just empties
// the slot.
void keepArray(IUnknown*& slot, IFeatureArray* array)
{
    // The new reference is taken before the old one is released, so storing the array the slot
    // already holds cannot drop its count to zero in between.
    if (array)
        array->AddRef();
    if (slot)
        slot->Release();
    slot = array;
}

// Sets bounds symmetric about zero, in units of twice the longer side. A 4000 x 3000 image without
// features gets xmax 4000 / 8000 = 0.5 and ymax 3000 / 8000 = 0.375; with features one pixel is
// added to each side first, giving 4001 / 8000 and 3001 / 8000.
void setBounds(SfmCamera& camera, std::uint32_t w, std::uint32_t h, bool withFeatures)
{
    const float longest = 2.0f * static_cast<float>(std::max(w, h));
    const float extra = withFeatures ? 1.0f : 0.0f;
    // An image of size zero gets zero bounds instead of a division by zero.
    camera.xmax = longest > 0.0f ? (static_cast<float>(w) + extra) / longest : 0.0f;
    camera.ymax = longest > 0.0f ? (static_cast<float>(h) + extra) / longest : 0.0f;
    camera.xmin = -camera.xmax;
    camera.ymin = -camera.ymax;
}

// Writes only rotation and translation, so the block's other fields keep their values.
void setIdentityPose(AdjustedCamera& block)
{
    std::memset(&block.rotation, 0, sizeof block.rotation);
    std::memset(&block.translation, 0, sizeof block.translation);
    double* r = reinterpret_cast<double*>(&block.rotation);
    // Elements 0, 4 and 8 are the diagonal of the 3 x 3 matrix.
    r[0] = r[4] = r[8] = 1.0;
}

} // namespace

// Combines the bits for the model's intrinsics form with one bit for a model without distortion.
// Form 0 without distortion gives 0x38 | 0x100 = 0x138.
std::uint16_t outputModelFixedFlags(std::int32_t outputModel)
{
    static constexpr std::uint16_t kByIntrinsics[6] = {0x38, 0x30, 0x3C, 0x3C, 0, 0};
    const std::uint32_t code = static_cast<std::uint32_t>(outputModel);
    const std::uint32_t form = cameraModelForm(code);
    // Forms 4 and 5 add no bits, and a form outside the table is treated the same way instead of
    // being read past its end.
    std::uint16_t flags = form < 6 ? kByIntrinsics[form] : 0;
    if (cameraModelDistortion(code) == kDistortionNone)
        flags |= 0x100;
    return flags;
}

// A null input, or one whose class id cannot be read, counts as not being a scan.
bool isLaserScanInput(ISfmInput* input)
{
    GUID kind{};
    return input && SUCCEEDED(input->getClassId(&kind)) && kind == kLaserScanInputKind;
}

// Fills all nine estimator records of a thread. The pixel thresholds scale with the maximum error:
// with maxError 2, place 0 gets 4 and 16, and place 7 gets 16 and 64.
void setUpThreadEstimators(EngineThreadState& thread, const AlignmentSettings& settings)
{
    const double e = settings.maxError;
    // Each record is reset before its values are set, so fields not named here hold their defaults
    // and nothing stays from an earlier setup.
    const auto set = [&](std::uint32_t place, std::int32_t rounds, std::int32_t hypotheses, double t1, double t2) {
        RobustEstimatorSettings& s = thread.estimators[place];
        s = RobustEstimatorSettings{};
        s.rounds = rounds;
        s.hypothesesPerRound = hypotheses;
        s.blockSize = 50;
        s.firstThreshold = t1;
        s.secondThreshold = t2;
    };
    // The seed homography test, the second first-family record, the three
    // pose estimators of image pairs and scans, the two angular ray-point
    // estimators and the scale-about-camera estimator.
    set(0, 10, 10, 2.0 * e, 8.0 * e);
    set(1, 10, 10, e, 8.0 * e);
    set(2, 25, 50, 2.0 * e, 8.0 * e);
    set(3, 25, 50, 2.0 * e, 8.0 * e);
    set(4, 25, 50, 2.0 * e, 8.0 * e);
    // Angular thresholds are expressed as 1 - cos(angle), about 0.00015 for one degree and 0.00137
    // for three. They do not depend on the maximum error.
    const double oneDegree = 1.0 - static_cast<double>(std::cos(static_cast<float>(M_PI / 180.0)));
    const double threeDegrees = 1.0 - static_cast<double>(std::cos(static_cast<float>(3.0 * M_PI / 180.0)));
    set(5, 25, 20, oneDegree, threeDegrees);
    set(6, 25, 20, oneDegree, threeDegrees);
    set(7, 25, 50, 8.0 * e, 32.0 * e);
    // The last record has no tuned values and is left at its defaults.
    thread.estimators[8] = RobustEstimatorSettings{};
    std::memset(thread.scratch, 0, sizeof thread.scratch);
}

// ---------------------------------------------------------------------------
// Adding inputs.

HRESULT SfmEngine::numberCamera(std::uint32_t inputId, std::uint32_t* out)
{
    // The main lock covers only the numbering. The caller fills in the numbered camera after the
    // lock is released.
    std::lock_guard<CriticalSection> guard(mainLock);
    return inputs.numberCamera(inputId, out);
}

// Turns an input with loaded features into an engine camera. All checks and the feature allocation
// come before numbering, so an input refused there leaves no half-filled camera behind.
HRESULT SfmEngine::addInputWithFeatures(ISfmInput* input, const DetectorSettings* detectorSettings)
{
    if (!input)
        return E_INVALIDARG;
    const std::uint32_t id = static_cast<std::uint32_t>(input->getInputIndex());
    Holder<IFeatureArray> positions;
    VM_RETURN_IF_FAILED(input->getFeatureArray(kFeaturePositions, positions.put()));
    if (!positions || positions->getElementSize() != kPositionBytes)
        return E_INVALIDARG;
    // The position count is the yardstick: every other array must hold exactly this many elements.
    const std::uint32_t n = positions->getCount();
    const bool scan = isLaserScanInput(input);
    // An image without features is skipped with a success code and gets no camera. A scan goes on
    // even with none.
    if (n == 0 && !scan)
        return S_FALSE;

    // Every array comes from the cache or a component: each must hold n
    // elements of its kind's size before the camera reads it.
    Holder<IFeatureArray> colours, scanValues, descriptors, scales, indexes;
    // Colours are required, unlike descriptors, scales and indexes, so a failed read ends the
    // call.
    VM_RETURN_IF_FAILED(input->getFeatureArray(kFeatureColours, colours.put()));
    if (!colours || colours->getElementSize() != kWordBytes || colours->getCount() != n)
        return E_INVALIDARG;
    std::uint32_t w = 0, h = 0;
    VM_RETURN_IF_FAILED(input->getSize(&w, &h));
    // Scans must bring their scan values, because finishCameraBlocks later uses this array as the
    // depth table.
    if (scan) {
        VM_RETURN_IF_FAILED(input->getFeatureArray(kFeatureScanValues, scanValues.put()));
        if (!scanValues || scanValues->getElementSize() != kWordBytes || scanValues->getCount() != n)
            return E_INVALIDARG;
    }
    // Descriptors are optional. Without them the camera is flagged below and its features carry
    // null descriptor pointers.
    HRESULT hr = takeCheckedArray(input, kFeatureDescriptors, kEngineDescriptorBytes, n, descriptors);
    VM_RETURN_IF_FAILED(hr);
    if (hr == S_OK) {
        // Scales are asked for only along with descriptors. If they are absent the S_FALSE passes
        // as success, and the features get a scale word of 0.
        VM_RETURN_IF_FAILED(takeCheckedArray(input, kFeatureKeys, kWordBytes, n, scales));
    } else {
        descriptors.reset();
    }
    hr = takeCheckedArray(input, kFeatureIndexes, kWordBytes, n, indexes);
    VM_RETURN_IF_FAILED(hr);
    if (hr != S_OK)
        indexes.reset();

    SfmFeature* features = nullptr;
    // A scan with no features keeps a null block here; the loop further down then does nothing.
    if (n) {
        features = static_cast<SfmFeature*>(allocateBlock(saturatingBytes(n, sizeof(SfmFeature))));
        if (!features)
            return E_OUTOFMEMORY;
    }
    std::uint32_t c = 0;
    hr = numberCamera(id, &c);
    // Nobody else owns the feature block before adoptFeatures, so this exit has to free it.
    if (FAILED(hr)) {
        freeBlock(features);
        return hr;
    }

    SfmCamera& camera = inputs.cameras[c];
    // Taking the new reference first keeps the input alive even when the camera already holds this
    // same one.
    input->AddRef();
    if (camera.input)
        camera.input->Release();
    camera.input = input;
    if (scan)
        camera.flags |= kCameraLaserScan;
    if (!descriptors)
        camera.flags |= kCameraNoDescriptors;
    camera.detector = detectorSettings ? *detectorSettings : DetectorSettings{};
    // The camera takes its own references because the input drops its arrays at the end of this
    // method, while the features keep pointing into the descriptor bytes. Slot 2 is the one
    // finishCameraBlocks reads for scans.
    keepArray(camera.featureArrays[0], descriptors.get());
    keepArray(camera.featureArrays[1], indexes.get());
    keepArray(camera.featureArrays[2], scanValues.get());
    keepArray(camera.featureArrays[3], positions.get());
    camera.inputId = id;
    camera.width = w;
    camera.height = h;
    camera.working[0] = camera.working[1] = nullptr;
    // Features are present, so the bounds include the extra pixel.
    setBounds(camera, w, h, true);

    const float* xy = static_cast<const float*>(positions->getData());
    const std::uint8_t* descriptorBytes = descriptors ? static_cast<const std::uint8_t*>(descriptors->getData())
                                                      : nullptr;
    const std::uint32_t* scaleWords = scales ? static_cast<const std::uint32_t*>(scales->getData()) : nullptr;
    // Taken now: the colour array goes with the input's other arrays below.
    const auto* colourWords = static_cast<const std::uint32_t*>(colours->getData());
    for (std::uint32_t i = 0; i < n; ++i) {
        SfmFeature& f = features[i];
        // The descriptor is a pointer into the array held by slot 0, not a copy, and is valid only
        // as long as that slot keeps its array.
        f.descriptor = descriptorBytes ? descriptorBytes + std::size_t(i) * kEngineDescriptorBytes : nullptr;
        f.point = nullptr;
        f.camera = &camera;
        // The feature's place in this input's arrays. The index array, when there is one, stays
        // separately in slot 1.
        f.index = i;
        f.minDistance = scaleWords ? scaleWords[i] : 0;
        f.x = xy[2 * i];
        f.y = xy[2 * i + 1];
        f.observationLink = nullptr;
        f.nextObservation = nullptr;
        f.flags = 0;
        f.colour = colourWords ? colourWords[i] : 0;
        // Links the features in array order: with n = 3 the chain is 0, 1, 2, null.
        f.next = i + 1 < n ? &features[i + 1] : nullptr;
        f.cameraIndex = c;
    }
    // Hands the block over to the input table; this method must not free it from here on.
    inputs.adoptFeatures(c, features, n);
    (void)input->dropFeatureArrays(0xFFFFFFFEu);
    return S_OK;
}

// Gives an input a camera without reading any feature array. The detector settings are reset and
// the bounds take the plain image size, without the extra pixel used for features.
HRESULT SfmEngine::addInputWithoutFeatures(ISfmInput* input)
{
    if (!input)
        return E_INVALIDARG;
    const std::uint32_t id = static_cast<std::uint32_t>(input->getInputIndex());
    std::uint32_t w = 0, h = 0;
    VM_RETURN_IF_FAILED(input->getSize(&w, &h));
    std::uint32_t c = 0;
    VM_RETURN_IF_FAILED(numberCamera(id, &c));
    SfmCamera& camera = inputs.cameras[c];
    if (isLaserScanInput(input))
        camera.flags |= kCameraLaserScan;
    // Same order as in addInputWithFeatures: take the new reference, then release the old one.
    input->AddRef();
    if (camera.input)
        camera.input->Release();
    camera.input = input;
    camera.detector = DetectorSettings{};
    camera.inputId = id;
    camera.width = w;
    camera.height = h;
    setBounds(camera, w, h, false);
    return S_OK;
}

// Copies pose and calibration from a component's camera records to the cameras of the same inputs.
// Inputs must already be numbered to be found, and loadCamera must have run, since it would reset
// the blocks written here.
HRESULT SfmEngine::addRunComponentCameras(std::uint32_t componentIndex, IComponent* component)
{
    if (!component)
        return E_INVALIDARG;
    const CameraModelCode code = component->getCameraModelCode();
    // Identity stands in when the component has no geographic rotation, so the product below
    // leaves the camera rotation as it is.
    double frame[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (const double* m = component->getGeoRotation())
        std::memcpy(frame, m, sizeof frame);
    const std::uint32_t n = component->getCameraCount();
    for (std::uint32_t i = 0; i < n; ++i) {
        CameraRecord record{};
        VM_RETURN_IF_FAILED(component->getCamera(i, &record));
        // The record is matched by input id, not by its position in the component. Records of
        // unknown inputs, or flagged as not using theirs, are skipped without an error.
        const auto* node = inputs.inputIdMap.find(record.inputIndex);
        if (!node || (record.cameraFlags & kRunRecordNotUsingInput))
            continue;
        SfmCamera& camera = inputs.cameras[node->value];
        // The camera owns a reference to its run component. Adding before releasing matters when
        // it already points to this one.
        component->AddRef();
        if (camera.runComponent)
            camera.runComponent->Release();
        camera.runComponent = component;
        camera.indexInRunComponent = static_cast<std::int32_t>(i);
        camera.runComponentIndex = static_cast<std::int32_t>(componentIndex);

        // Multiplies the record's rotation by the frame from the right. The result goes to a
        // separate array because each row of the old rotation is needed for all three of its new
        // columns.
        double rotated[9];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                rotated[3 * r + c] = record.rotation(r, 0) * frame[c] + record.rotation(r, 1) * frame[3 + c] +
                                     record.rotation(r, 2) * frame[6 + c];
        std::memcpy(record.rotation.m, rotated, sizeof rotated);

        // Copied before the record is changed below, so the prior keeps the component's own
        // principal point, aspect, skew and unconverted distortion.
        camera.priorCalibration = record.intrinsics;
        camera.priorDistortionModel = static_cast<std::int32_t>(code);
        camera.priorFlags = kCalibrationComponentPrior;
        double converted[6];
        // The blocks and the current calibration use the division model. The result code is kept,
        // because it decides below whether the camera stays linked to the component.
        const HRESULT hr = convertDistortion(record.intrinsics, code, kDistortionDivision, converted);
        // Only a record marked as calibrated replaces the camera's current calibration; for others
        // just the prior and the blocks change.
        if (record.cameraFlags & kRunRecordCalibrated) {
            CameraIntrinsics& current = camera.calibration;
            current.focal = record.intrinsics.focal;
            current.cx = record.intrinsics.cx;
            current.cy = record.intrinsics.cy;
            current.aspect = record.intrinsics.aspect;
            current.skew = record.intrinsics.skew;
            // The work copy keeps the coefficients in the component's own model, named by the code
            // stored next to it, while the current calibration receives the converted ones. The
            // six doubles starting at k1 are handled as one array.
            std::memcpy(camera.priorDistortionWork, &record.intrinsics.k1, sizeof camera.priorDistortionWork);
            camera.priorModelWord = static_cast<std::int32_t>(code);
            if (SUCCEEDED(hr))
                std::memcpy(&current.k1, converted, sizeof converted);
            camera.calibrationFlags = kCalibrationFromComponent;
        }
        if (SUCCEEDED(hr)) {
            std::memcpy(&record.intrinsics.k1, converted, sizeof converted);
        } else {
            // A camera whose distortion cannot be converted is unlinked again: the reference taken
            // above is given back and the component index becomes -1. The call goes on with the
            // remaining records.
            camera.runComponent->Release();
            camera.runComponent = nullptr;
            camera.indexInRunComponent = 0;
            camera.runComponentIndex = -1;
        }
        // The blocks carry only focal length and distortion, as in finishCameraBlocks; the full
        // values stay in the camera's prior.
        record.intrinsics.cx = record.intrinsics.cy = 0.0;
        record.intrinsics.aspect = 1.0;
        record.intrinsics.skew = 0.0;
        // Both blocks get the same pose and intrinsics, so going back to the saved block does not
        // lose the component's values.
        for (AdjustedCamera* block : {camera.workingBlock, camera.savedBlock}) {
            block->rotation = record.rotation;
            block->translation = record.translation;
            block->intrinsics = record.intrinsics;
        }
    }
    return S_OK;
}

// ---------------------------------------------------------------------------
// Loading.

namespace {

// Camera j starts in slot j: as a single camera, or as a component of its
// own when it is a scan (whose input must give its rig).
HRESULT placeCameraInSlot(SfmCamera& camera, SfmComponent& slot)
{
    ISfmInput* input = camera.input;
    slot.state = kSlotSingleCamera;
    if (camera.flags & kCameraLaserScan) {
        // A scan is a rig instance of its own: it starts as a component.
        slot.state = kSlotComponent;
        GUID rig{}, instance{};
        std::int32_t pose = -1;
        // A scan without an input cannot give a rig, so loading fails. The rig values are not
        // stored here; the call only checks that they can be read.
        if (!input)
            return E_UNEXPECTED;
        VM_RETURN_IF_FAILED(input->getRig(&rig, &instance, &pose));
    }
    // Slot and camera point at each other, and the camera is the single member of the slot's list.
    slot.firstCamera = &camera;
    slot.nextFree = nullptr;
    camera.component = &slot;
    camera.nextInComponent = nullptr;
    return S_OK;
}

// The working block at the identity pose with the fixed-parameter flags,
// the carried input id and the residual scale of the input's sampling.
void resetWorkingBlock(SfmCamera& camera, std::uint16_t fixedFlags, const AlignmentSettings& settings)
{
    AdjustedCamera& block = *camera.workingBlock;
    // Clears everything, including an earlier depth table, so this has to come before any other
    // step that fills the block.
    std::memset(static_cast<void*>(&block), 0, sizeof block);
    setIdentityPose(block);
    block.fixFlags = fixedFlags;
    block.carried[0] = camera.inputId;
    block.carried[1] = 0;
    block.rigLink = nullptr;
    block.modelType = nullptr;
    block.residualScale = imageSamplingScale(camera.input, settings.downscale, 0.001,
                                             static_cast<double>(settings.maxError));
}

// Calibration groups: intrinsics in the low word, distortion in the high.
void readCalibrationGroups(SfmCamera& camera)
{
    ISfmInput* input = camera.input;
    // -1 stands for no group, and it stays when there is no input, no edit interface or no
    // readable groups.
    camera.intrinsicsGroup = -1;
    camera.distortionGroup = -1;
    if (input) {
        Holder<IImageInputEdit> edit;
        std::uint64_t groups = 0;
        if (SUCCEEDED(input->QueryInterface(iidOf<IImageInputEdit>(), reinterpret_cast<void**>(edit.put()))) && edit &&
            SUCCEEDED(edit->getCalibrationGroups(&groups))) {
            // Both groups come packed in 64 bits: 0x0000000200000005 gives intrinsics group 5 and
            // distortion group 2. A half of all ones becomes -1, the same as no group.
            camera.intrinsicsGroup = static_cast<std::int32_t>(static_cast<std::uint32_t>(groups));
            camera.distortionGroup = static_cast<std::int32_t>(static_cast<std::uint32_t>(groups >> 32));
        }
    }
}

// The calibration prior of the input (the default one when it gives none)
// and the current calibration started from it.
void readCalibrationPrior(SfmCamera& camera)
{
    ISfmInput* input = camera.input;
    CameraIntrinsics prior{};
    std::uint32_t flags = 0;
    std::int32_t model = 0;
    CameraIntrinsics& current = camera.calibration;
    // Without a readable prior the camera starts from the default focal length, aspect 1 and zero
    // distortion. Zero flags record that none of these values came from the input.
    if (!input || FAILED(input->getCalibrationPrior(reinterpret_cast<double*>(&prior), &flags, &model))) {
        current = CameraIntrinsics{};
        current.focal = kDefaultPriorFocal;
        current.aspect = 1.0;
        prior = current;
        flags = 0;
        model = kDistortionDivision;
        camera.calibrationFlags = 0;
        camera.priorFlags = 0;
        camera.priorModelWord = model | kPriorModelWordBit;
        for (double& d : camera.priorDistortionWork)
            d = 0.0;
    } else {
        // This marker means the prior names no distortion model, so its coefficients are cleared
        // and treated as the division model.
        if (model == kNoPriorDistortionModel) {
            model = kDistortionDivision;
            prior.k1 = prior.k2 = prior.k3 = prior.k4 = prior.p1 = prior.p2 = 0.0;
        }
        // Each value whose flag is missing is replaced by a neutral default, so numbers the input
        // did not vouch for do not reach the current calibration.
        if (!(flags & kCalibrationFocal))
            prior.focal = kDefaultPriorFocal;
        if (!(flags & kCalibrationPrincipalPoint))
            prior.cx = prior.cy = 0.0;
        if (!(flags & kCalibrationSkew))
            prior.skew = 0.0;
        if (!(flags & kCalibrationAspect))
            prior.aspect = 1.0;
        current = CameraIntrinsics{};
        current.focal = prior.focal;
        current.cx = prior.cx;
        current.cy = prior.cy;
        current.aspect = prior.aspect;
        current.skew = prior.skew;
        double* distortion = &current.k1;
        // Without the distortion flag the current coefficients stay at the zeros set above. A
        // model without distortion also keeps those zeros, but retains its model code.
        if (!(flags & kCalibrationDistortion)) {
            model = kDistortionDivision;
        } else if (cameraModelDistortion(static_cast<std::uint32_t>(model)) != kDistortionNone) {
            // A prior whose distortion cannot be converted loses it silently.
            if (FAILED(convertDistortion(prior, static_cast<std::uint32_t>(model), kDistortionDivision, distortion))) {
                // The flag is cleared before the flags are stored below, so the camera does not
                // claim a distortion prior. The coefficients are zeroed so that nothing of the
                // failed conversion remains.
                flags &= ~kCalibrationDistortion;
                model = kDistortionDivision;
                for (int i = 0; i < 6; ++i)
                    distortion[i] = 0.0;
            }
        }
        camera.calibrationFlags = flags;
        camera.priorFlags = flags;
        // The model word carries an extra bit here, whereas addRunComponentCameras stores the bare
        // model code.
        camera.priorModelWord = model | kPriorModelWordBit;
        std::memcpy(camera.priorDistortionWork, &prior.k1, sizeof camera.priorDistortionWork);
    }
    camera.priorCalibration = prior;
    camera.priorDistortionModel = model;
}

// The scan's depth table, the working block's intrinsics from the current
// calibration, and the saved block as a copy of the working one.
void finishCameraBlocks(SfmCamera& camera)
{
    AdjustedCamera& block = *camera.workingBlock;
    const CameraIntrinsics& current = camera.calibration;
    // The depth table points straight into the scan-value array. It stays valid through the
    // reference that the camera holds in slot 2.
    if ((camera.flags & kCameraLaserScan) && camera.featureArrays[2]) {
        IFeatureArray* values = static_cast<IFeatureArray*>(camera.featureArrays[2]);
        block.depthCount = values->getCount();
        block.depthTable = static_cast<const float*>(values->getData());
        block.depthWeight = 1.0;
    }

    // Principal point and skew stay zero and the aspect 1 in the block; the camera's calibration
    // keeps the real ones.
    block.intrinsics = CameraIntrinsics{};
    block.intrinsics.focal = current.focal;
    block.intrinsics.aspect = 1.0;
    std::memcpy(&block.intrinsics.k1, &current.k1, 6 * sizeof(double));
    *camera.savedBlock = block;
}

} // namespace

// The order matters: the reset clears the block, the prior then sets the current calibration, and
// finishing copies that calibration into the block and the block into its saved twin.
HRESULT SfmEngine::loadCamera(std::uint32_t j, std::uint16_t fixedFlags)
{
    SfmCamera& camera = inputs.cameras[j];
    VM_RETURN_IF_FAILED(placeCameraInSlot(camera, componentSlots[j]));
    resetWorkingBlock(camera, fixedFlags, settings);
    readCalibrationGroups(camera);
    readCalibrationPrior(camera);
    finishCameraBlocks(camera);
    return S_OK;
}

// Prepares one thread's estimators, triangulator and adjustment workspace. The pair context is set
// up only when some camera has features, as loadAlignmentInputs allocates the contexts only then.
HRESULT SfmEngine::setUpThreadState(std::uint32_t t, std::uint64_t largestFeatureCount)
{
    EngineThreadState& thread = threadStates[t];
    setUpThreadEstimators(thread, settings);
    VM_RETURN_IF_FAILED(initPointTriangulator(thread.triangulator, settings.squaredError, inputs.workingBlocks));
    VM_RETURN_IF_FAILED(initBundleAdjustmentWorkspace(thread.workspace, this));
    if (largestFeatureCount)
        VM_RETURN_IF_FAILED(setUpPairGeometryContext(pairContexts[t], settings, largestFeatureCount));
    return S_OK;
}

HRESULT SfmEngine::loadAlignmentInputs()
{
    inputsLoaded = 1;
    const std::uint32_t n = inputs.cameraCount;
    VM_RETURN_IF_FAILED(componentSlots.createComponentSlots(n));
    // All slots are claimed up front, because camera j is placed directly in slot j.
    componentSlots.claimEverySlot();
    const std::uint16_t fixedFlags = outputModelFixedFlags(settings.distortionModel);
    for (std::uint32_t j = 0; j < n; ++j)
        VM_RETURN_IF_FAILED(loadCamera(j, fixedFlags));
    // At the start every camera is alone in its slot, so there are as many components as cameras.
    componentCount = static_cast<std::int32_t>(n);

    // The rest are spares, chained in index order.
    inputs.freeCameras = nullptr;
    // Runs downward so that pushing to the front leaves the list in rising order: with capacity 5
    // and n = 3 it visits 4, then 3, and the list reads 3, 4.
    for (std::uint32_t j = inputs.cameraCapacity; j-- > n;) {
        SfmCamera& spare = inputs.cameras[j];
        spare.flags = kCameraSpare;
        spare.workingBlock->modelType = nullptr;
        spare.savedBlock->modelType = nullptr;
        spare.cameraIndex = j;
        spare.component = nullptr;
        spare.nextFree = inputs.freeCameras;
        inputs.freeCameras = &spare;
    }

    // Every thread's pair context is sized for the camera with the most features.
    std::uint64_t largest = 0;
    for (std::uint32_t j = 0; j < n; ++j)
        largest = std::max<std::uint64_t>(largest, inputs.cameras[j].featureCount);
    if (largest && !pairContexts) {
        // At least one context is allocated even when the thread count is zero.
        pairContexts = static_cast<PairGeometryContext*>(
            allocateBlock(saturatingBytes(threadCount ? threadCount : 1, sizeof(PairGeometryContext))));
        if (!pairContexts)
            return E_OUTOFMEMORY;
        // The block is raw memory, so each context is constructed in place. The destroyer is
        // recorded only afterwards, once there are constructed objects to destroy.
        for (std::uint32_t t = 0; t < threadCount; ++t)
            new (&pairContexts[t]) PairGeometryContext();
        pairContextsDestroyer = destroyPairGeometryContexts;
    }
    for (std::uint32_t t = 0; t < threadCount; ++t)
        VM_RETURN_IF_FAILED(setUpThreadState(t, largest));
    passStamp.store(1);
    searchStamp.store(1);
    problemCounter.store(1);
    return S_OK;
}

// Spreads calibration priors within groups and logs one message if any of them disagree. A
// conflict is not an error: the call still returns S_OK.
HRESULT SfmEngine::warnConflictingGroupPriors()
{
    CountedBuffer<std::int32_t> groups;
    VM_RETURN_IF_FAILED(collectGroupColumns(inputs, groups));
    bool conflict = false;
    // The call stands left of the || so that every column is propagated, even after an earlier one
    // has reported a conflict.
    for (const GroupPriorColumn& column : kGroupPriorColumns)
        conflict = propagateGroupPriors(inputs, column, groups.data()) || conflict;
    storeGroupColumns(inputs, groups.data());
    if (conflict && progress)
        (void)progress->Log(textArgument(kConflictingGroupPriorsMessage));
    return S_OK;
}

// ---------------------------------------------------------------------------
// Feeding.

namespace {

// The per-camera detector settings of a run component: the 16-byte tag the
// component keeps with each camera, read as the four detector values. A
// component without tags reports none, which turns reuse off for every
// input it names.
HRESULT readCameraDetectorSettings(IComponent* component, CountedBuffer<DetectorSettings>& out, std::uint32_t* count)
{
    // The tags are copied byte for byte into detector settings, which only works while both types
    // have the same size.
    static_assert(sizeof(InputTag) == sizeof(DetectorSettings));
    *count = 0;
    InputTag* tags = nullptr;
    std::int32_t tagCount = 0;
    VM_RETURN_IF_FAILED(component->getInputTags(&tags, &tagCount));
    if (tagCount <= 0 || !tags)
        return S_OK;
    VM_RETURN_IF_FAILED(out.reallocate(std::uint64_t(tagCount)));
    std::memcpy(static_cast<void*>(out.data()), tags, std::size_t(tagCount) * sizeof(InputTag));
    *count = std::uint32_t(tagCount);
    return S_OK;
}

// Makes two passes over the run components. All claims come first, since a later component with
// differing settings can still end an input's reuse; only then is it settled which features are
// worth collecting.
HRESULT collectFromRunComponents(ISfmPipeline* frontEnd, FeatureSelectionTable& table, std::uint32_t& done,
                                 std::uint32_t total, IProgressReportCallback* progress)
{
    const std::uint64_t components = frontEnd->getRunComponentCount();
    // Visits the components from last to first, and the unsigned counter stops after index 0:
    // three components give 2, 1, 0. The second pass goes forward.
    for (std::uint64_t k = components; k-- > 0;) {
        Holder<IComponent> component;
        if (FAILED(frontEnd->getRunComponent(k, component.put())) || !component)
            continue;
        CameraRecord* records = nullptr;
        std::int32_t recordCount = 0;
        VM_RETURN_IF_FAILED(component->getCameras(&records, &recordCount));
        CountedBuffer<DetectorSettings> settings;
        std::uint32_t settingsCount = 0;
        VM_RETURN_IF_FAILED(readCameraDetectorSettings(component.get(), settings, &settingsCount));
        // A negative record count is treated as zero. Without tags the settings pointer is null
        // and its count 0.
        VM_RETURN_IF_FAILED(table.claimInputs(records, recordCount < 0 ? 0u : std::uint32_t(recordCount),
                                              settingsCount ? settings.data() : nullptr, settingsCount));
    }
    for (std::uint64_t k = 0; k < components; ++k) {
        Holder<IComponent> component;
        if (FAILED(frontEnd->getRunComponent(k, component.put())) || !component)
            continue;
        CameraRecord* records = nullptr;
        std::int32_t recordCount = 0;
        TrackPoint* points = nullptr;
        std::int32_t pointCount = 0;
        VM_RETURN_IF_FAILED(component->getCameras(&records, &recordCount));
        VM_RETURN_IF_FAILED(component->getPoints(&points, &pointCount));
        const std::uint32_t cameras = recordCount < 0 ? 0u : std::uint32_t(recordCount);
        const std::uint32_t pointTotal = pointCount < 0 ? 0u : std::uint32_t(pointCount);
        Holder<IAlignmentComponent> scans;
        if (SUCCEEDED(component->QueryInterface(iidOf<IAlignmentComponent>(), reinterpret_cast<void**>(scans.put()))) &&
            scans) {
            // Camera i's stored features: the range of its group record.
            CountedBuffer<std::int32_t> ranges;
            // Filled with zeros so that a camera without a group record keeps the empty range (0,
            // 0).
            VM_RETURN_IF_FAILED(ranges.reallocateFilled(2ull * cameras, 0));
            for (std::uint32_t i = 0; i < cameras; ++i) {
                GroupRecord* group = nullptr;
                if (SUCCEEDED(scans->getGroupRecord(i, &group)) && group) {
                    // Two entries per camera: the range of camera 2 sits in elements 4 and 5.
                    ranges.data()[2 * i] = group->first;
                    ranges.data()[2 * i + 1] = group->second;
                }
            }
            Holder<IFeatureDataReader> reader;
            FeatureKeypoint* keypoints = nullptr;
            std::uint8_t* descriptors = nullptr;
            std::uint64_t stored = 0;
            // When there is no reader this value stands, so the descriptor size check in
            // collectStoredFeatures passes with zero stored features.
            std::int32_t descriptorSize = 48;
            if (SUCCEEDED(scans->getFeatureDataReader(reader.put())) && reader)
                VM_RETURN_IF_FAILED(reader->getFeatureData(&keypoints, &descriptors, &stored, &descriptorSize));
            VM_RETURN_IF_FAILED(table.collectStoredFeatures(records, cameras, ranges.data(),
                                                            reinterpret_cast<const std::uint8_t*>(keypoints),
                                                            descriptors, stored, descriptorSize));
            // Mode 2 inputs get their features from the stored ones just collected, so the
            // observations are used for mode 1 inputs only.
            VM_RETURN_IF_FAILED(table.collectObservedFeatures(records, cameras, points, pointTotal, true));
        } else {
            VM_RETURN_IF_FAILED(table.collectObservedFeatures(records, cameras, points, pointTotal, false));
        }
        // Ten units per component, matching the total worked out in feedInputs.
        done += 10;
        // A failure code from the progress callback stops the collecting and is passed on to the
        // caller.
        if (progress)
            VM_RETURN_IF_FAILED(progress->ReportProgress(done, total));
    }
    return S_OK;
}

// One input: its features (selected, cached or detected), then the engine.
HRESULT loadInputFeatures(FeatureSelectionTable& table, FeatureLoadScratch& scratch, Holder<IFeatureDetector>& detector,
                          ISfmInput* input, IDiskCache* cache)
{
    const std::uint32_t id = static_cast<std::uint32_t>(input->getInputIndex());
    // The input index selects the record, so detection uses the settings the run components agreed
    // on, or the defaults.
    const DetectorSettings settings = loadingSettings(table, id);
    HRESULT hr = S_OK;
    if (selectionNeedsDetection(table, scratch, input)) {
        // Settings can differ from one input to the next, so the thread's old detector is released
        // and a new one made for each input that needs detection.
        detector.reset();
        hr = createFeatureDetector(detector.put(), &settings);
        if (SUCCEEDED(hr))
            hr = ensureFeatures(cache, input, detector.get());
        if (SUCCEEDED(hr)) {
            // S_FALSE, for an input without a selection, is not taken as a failure; such an input
            // keeps all of its detected features.
            const HRESULT selected = collectSelectedFeatures(table, scratch, input);
            if (FAILED(selected))
                hr = selected;
        }
    } else {
        // Everything wanted is already collected, so the arrays are built from the table without a
        // detector.
        hr = applyFeatureSelection(table, scratch, input);
    }
    return hr;
}

// Reports that an input's features did not load, naming its path.
void reportLoadFailure(IProgressReportCallback* progress, ISfmInput* input, HRESULT step)
{
    StringHolder message;
    const char16_t* path = input->getPath();
    // A missing path is shown as empty text. If the message cannot be formatted, the bare one is
    // reported, so the failure is still announced.
    if (SUCCEEDED(formatString(message, kFeatureLoadFailedMessage, path ? path : u"")))
        (void)progress->ReportError(step, textArgument(stringText(message)), path);
    else
        (void)progress->ReportError(step, textArgument(kFeatureLoadFailedMessage), path);
}

} // namespace

// Loads the features of all inputs in parallel and adds them to the engine in order. The table is
// filled before the threads start; after that each thread works on the record of its own input.
HRESULT feedInputs(ISfmPipeline* frontEnd, ISfmEngine* engine, std::uint32_t inputCount, ISfmInput* const* inputs,
                   IProgressReportCallback* progress, IDiskCache* cache)
{
    if (!engine || !frontEnd || (inputCount && !inputs))
        return E_INVALIDARG;
    if (progress)
        progress->BeginStage(kStageLoadFeatures, 0.1f);
    // Every exit after BeginStage goes through here, so the progress stage is closed whatever the
    // outcome.
    const auto finish = [&](HRESULT outcome) {
        if (progress)
            progress->EndStage(outcome, nullptr);
        return outcome;
    };
    const std::uint64_t componentCount = frontEnd->getRunComponentCount();
    // Each input counts one unit and each component ten: 500 inputs and 3 components make 530. The
    // sum is formed in 64 bits and capped, so it cannot wrap.
    const std::uint64_t totalWide = inputCount + 10ull * componentCount;
    const std::uint32_t total = totalWide > 0xFFFFFFFFull ? 0xFFFFFFFFu : std::uint32_t(totalWide);
    std::uint32_t doneFirst = 0;

    FeatureSelectionTable table;
    HRESULT hr = table.init(frontEnd, *engine->getRunDetectorSettings());
    if (SUCCEEDED(hr))
        hr = collectFromRunComponents(frontEnd, table, doneFirst, total, progress);
    if (FAILED(hr))
        return finish(hr);

    // Shared by all threads, and continues from the units already reported for the components.
    std::atomic<std::uint32_t> done{doneFirst};
    FirstFailure status;
    const int threads = parallelMaxThreads();
    struct ThreadLoading {
        Holder<IFeatureDetector> detector;
        FeatureLoadScratch scratch;
        bool ready = false;
    };
    // Raw memory with objects constructed in place, so both ways out have to run the destructors
    // before freeing it.
    ThreadLoading* perThread = static_cast<ThreadLoading*>(
        allocateBlock(saturatingBytes(std::uint64_t(threads), sizeof(ThreadLoading))));
    if (!perThread)
        return finish(E_OUTOFMEMORY);
    for (int t = 0; t < threads; ++t)
        new (&perThread[t]) ThreadLoading();
    // One byte per input, so threads marking neighbouring inputs write to separate elements.
    std::vector<std::uint8_t> loaded;
    try {
        loaded.assign(inputCount, 0);
    } catch (...) {
        for (int t = 0; t < threads; ++t)
            perThread[t].~ThreadLoading();
        freeBlock(perThread);
        return finish(E_OUTOFMEMORY);
    }

    const HRESULT result = parallelFor(
        ParallelTeam(threads), inputCount, 1, [&](std::uint64_t i, int thread) -> HRESULT {
            // Once any input has failed, the remaining ones return without loading.
            if (status.failed())
                return S_OK;
            ISfmInput* input = inputs[i];
            if (!input) {
                status.record(E_INVALIDARG);
                return E_INVALIDARG;
            }
            ThreadLoading& mine = perThread[thread];
            HRESULT step = S_OK;
            // The scratch is sized on a thread's first input, from the largest index in the
            // finished table. If that fails, the input fails with it and the thread stays unready.
            if (!mine.ready) {
                step = mine.scratch.init(table.largestIndex());
                mine.ready = SUCCEEDED(step);
            }
            if (SUCCEEDED(step))
                step = loadInputFeatures(table, mine.scratch, mine.detector, input, cache);
            if (FAILED(step)) {
                if (progress)
                    reportLoadFailure(progress, input, step);
                status.record(step);
                return step;
            }
            if (progress) {
                std::int32_t index = input->getInputIndex();
                step = progress->ReportIntermediateResult(kResultInputLoaded, &index);
                // fetch_add returns the old value, so one is added to count this input: from 30
                // done, 31 is reported.
                if (SUCCEEDED(step))
                    step = progress->ReportProgress(done.fetch_add(1) + 1, total);
            }
            status.record(step);
            // Set only after the progress calls have succeeded too, so an input at which the
            // callback stopped the run is not added to the engine.
            if (SUCCEEDED(step))
                loaded[i] = 1;
            return FAILED(step) ? step : S_OK;
        });
    for (int t = 0; t < threads; ++t)
        perThread[t].~ThreadLoading();
    freeBlock(perThread);
    // The engine numbers its cameras in the order they are added: in input
    // order, whichever thread loaded first. After a failure the inputs
    // before the first one that did not load are added.
    for (std::uint64_t i = 0; i < inputCount && loaded[i]; ++i) {
        // Passes the same settings the input was loaded with, so the camera records how its
        // features were made.
        const HRESULT step = engine->addInputWithFeatures(
            inputs[i], &loadingSettings(table, std::uint32_t(inputs[i]->getInputIndex())));
        // S_FALSE for an image without features is not a failure; the loop goes on to the next
        // input.
        if (FAILED(step)) {
            status.record(step);
            break;
        }
    }
    // A recorded failure takes precedence over the loop's own result, which cannot know of one
    // that came up while adding inputs.
    return finish(status.failed() ? status.result() : result);
}

} // namespace vm
