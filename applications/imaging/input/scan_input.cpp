/*
 * Turns one laser-scan face file into an alignment input. createScanInput passes its arguments to
 * init, which opens the file, finds or registers the six-camera rig, then finds the scan's rig
 * instance or builds it from this face's pose. Poses, weights and feature arrays stay with the
 * input, while prior words, coordinate systems and the label live on the instance, which the faces
 * of a scan share. Points are not read at creation: loadFeatures reopens the file by the stored
 * path, filters and caps the records, and storeScanFeatures splits them into one array per kind.
 */
#include "applications/imaging/input/scan_input.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/text/guid_text.h"
#include "applications/imaging/input/feature_array_slots.h"
#include "applications/imaging/input/image_input.h"
#include "applications/imaging/scans/laser_scan_file.h"

#include <cstring>
#include <utility>

namespace vm {

// Row r, column c of a face is element 3 * r + c. The entries are proper rotations with a single 1
// or -1 in each row and column, so the transpose is the inverse. The face index read from the file
// selects the entry here and the camera in the rig, so the order of the entries must match the
// files' face numbering.
const double kCubeFaceRotations[6][9] = {
    {0, 0, 1, -1, 0, 0, 0, -1, 0},  {1, 0, 0, 0, 0, 1, 0, -1, 0}, {0, 0, -1, 1, 0, 0, 0, -1, 0},
    {-1, 0, 0, 0, 0, -1, 0, -1, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1},  {-1, 0, 0, 0, 1, 0, 0, 0, -1},
};

namespace {

constexpr std::uint32_t kFeatureKinds = FeatureArraySlots::kKinds;
constexpr std::int32_t kCubeFaces = 6;
// The kinds a scan loads, in the order they are handed to the input.
constexpr std::uint32_t kScanKindOrder[] = {kFeatureDescriptors, kFeaturePositions,     kFeatureScanExtra,
                                            kFeatureColours,     kFeatureScanLoadValue, kFeatureKeys};

// The flag words createInstance puts on a new instance: one for the pose, one for prior A and one
// for prior B.
struct PositionWords {
    std::uint32_t pose;
    std::uint32_t priorA;
    std::uint32_t priorB;
};

// Kinds 1 and 3, and any kind not listed, take the default. For kinds 0 to 5, priorA is non-zero
// exactly for the odd ones, the same kinds for which createInstance looks up a coordinate system
// for prior A. A change to one side needs the matching change to the other.
PositionWords positionWords(std::int32_t kind)
{
    switch (kind) {
    case 0:
        return {0x40000, 0, 0};
    case 2:
        return {0x40100, 0, 0xD02};
    case 4:
        return {0x40000, 0, 0xB02};
    case 5:
        return {0x60000, 0x3, 0xA03};
    default:
        return {0x60100, 0x403, 0xC03};
    }
}

// The record holds the rank as raw 32-bit words because storeScanFeatures passes those bits on
// unchanged. Copying the bytes reads them as a float without breaking the aliasing rules.
float rankOf(const ScanFeatureRecord& r)
{
    float key;
    std::memcpy(&key, &r.rank, 4);
    return key;
}

// Min-heap on the rank: the sort leaves the records in descending order.
void siftDown(ScanFeatureRecord* a, std::size_t root, std::size_t end)
{
    for (;;) {
        std::size_t child = 2 * root + 1;
        if (child >= end)
            return;
        // Picks the smaller of the two children, so that after the swap the parent is not larger
        // than either.
        if (child + 1 < end && rankOf(a[child + 1]) < rankOf(a[child]))
            ++child;
        // Written as a negated "less than" so that equal ranks, and a NaN on either side, end the
        // descent instead of swapping.
        if (!(rankOf(a[child]) < rankOf(a[root])))
            return;
        std::swap(a[child], a[root]);
        root = child;
    }
}

// Sorts in place without extra memory; records of equal rank may change their relative order.
// Ranks {2, 5, 1} become the heap {1, 5, 2}; moving the minimum to the end each time then gives
// {5, 2, 1}.
void heapSortDescending(ScanFeatureRecord* a, std::size_t n)
{
    // Without this, n - 2 and n - 1 would wrap around for an empty table, since the sizes are
    // unsigned.
    if (n < 2)
        return;
    // Starts at the last record that has a child and counts down to 0. For n = 5, start begins at
    // 2 and the body runs for 1 and 0. The decrement sits in the condition because an unsigned
    // index cannot go below zero to end the loop.
    for (std::size_t start = (n - 2) / 2 + 1; start-- > 0;)
        siftDown(a, start, n);
    for (std::size_t end = n - 1; end > 0; --end) {
        std::swap(a[0], a[end]);
        siftDown(a, 0, end);
    }
}

// Records freed with the project's allocator.
struct RecordBlock {
    // Owned: loadFeatures has several early returns after the allocation, and the destructor
    // releases the block on each of them.
    ScanFeatureRecord* records = nullptr;
    ~RecordBlock() { freeBlock(records); }
};

class ScanInput final : public ComObject<ScanInput, IScanInput, IImageInput, ICacheKeySource> {
public:
    HRESULT init(const char16_t* path, std::int32_t inputIndex, ISfmPipeline* rigRegistry,
                 ICoordinateSystemTable* coordinateSystems);

    // IScanInput
    HRESULT loadFeatures(std::uint32_t value, std::uint32_t kindMask, std::uint32_t maxCount, float threshold) override;
    std::int32_t getFaceIndex() override { return faceIndex_; }

    // ICacheKeySource: the path.
    HRESULT FormatText(char16_t* buffer, std::uint64_t size) override
    {
        // The 64-bit size is clamped, not cut: 0x100000000 would otherwise become 0 and be refused
        // as an empty buffer.
        return getCacheKey(buffer, size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
    }

    // IImageInput
    HRESULT getCacheKey(char16_t* buffer, std::uint32_t size) override
    {
        if (!buffer || size == 0)
            return E_INVALIDARG;
        const std::uint64_t length = stringLength(path_);
        // Size counts characters and must include the terminator: a path of 9 characters needs 10.
        // A shorter buffer receives an empty string and never a truncated path, which could pass
        // for another input's key.
        if (length + 1 > size) {
            buffer[0] = 0;
            return E_INVALIDARG;
        }
        if (length)
            std::memcpy(buffer, stringText(path_), length * sizeof(char16_t));
        buffer[length] = 0;
        return S_OK;
    }
    HRESULT getSize(std::uint32_t* width, std::uint32_t* height) override
    {
        if (!width || !height)
            return E_POINTER;
        *width = faceSize_;
        *height = faceSize_;
        return S_OK;
    }
    float getScale() override { return imageScale_; }
    HRESULT getFeatureArray(std::uint32_t kind, IFeatureArray** out) override { return features_.get(kind, out); }
    HRESULT setFeatureArray(IFeatureArray* array) override { return features_.set(array); }
    HRESULT setContentTag(std::uint32_t tag) override
    {
        contentTag_ = tag;
        // A new tag here discards the loaded features, so the next loadFeatures reads the file
        // again; setContentTagOnly changes the tag and keeps them.
        features_.clearCount();
        return dropFeatureArrays(0xFFFFFFFF);
    }
    std::uint32_t getFeatureMask() override { return features_.mask(); }
    std::uint32_t getFeatureCount() override { return features_.count(); }
    HRESULT setContentTagOnly(std::uint32_t tag) override
    {
        contentTag_ = tag;
        return S_OK;
    }
    std::uint32_t getInputFlags() override { return inputFlags_; }
    std::int32_t getInputIndex() override { return inputIndex_; }
    float getTexturingWeight() override { return colorsWeight_; }
    HRESULT setTexturingWeight(float weight) override
    {
        colorsWeight_ = weight;
        return S_OK;
    }
    float getMeshingWeight() override { return depthsWeight_; }
    HRESULT setMeshingWeight(float weight) override
    {
        depthsWeight_ = weight;
        return S_OK;
    }
    std::int32_t getDepthMapDownscale() override { return depthMapDownscale_; }
    HRESULT setDepthMapDownscale(std::int32_t downscale) override
    {
        depthMapDownscale_ = downscale;
        return S_OK;
    }
    HRESULT setInputFlags(std::uint32_t flags) override
    {
        // The kInputNoSensorSize bit keeps its present state whatever the caller passes; the other
        // bits are replaced.
        inputFlags_ = (flags & ~kInputNoSensorSize) | (inputFlags_ & kInputNoSensorSize);
        return S_OK;
    }
    HRESULT dropFeatureArrays(std::uint32_t mask) override
    {
        features_.drop(mask);
        return S_OK;
    }
    // Scan features are read from the face file, never cached.
    HRESULT writeFeatureArrays(IStream*) override { return E_NOTIMPL; }
    HRESULT readFeatureArrays(IStream*) override { return E_NOTIMPL; }
    const char16_t* getPath() override { return stringText(path_); }
    HRESULT getClassId(GUID* id) override
    {
        if (!id)
            return E_POINTER;
        *id = kLaserScanInputClassId;
        return S_OK;
    }
    HRESULT getRig(GUID* rig, GUID* instance, std::int32_t* poseIndex) override
    {
        if (!rig || !instance || !poseIndex)
            return E_POINTER;
        *rig = rigId_;
        *instance = instanceId_;
        *poseIndex = cameraIndex_;
        // The three outputs are written even when the answer is E_FAIL, which means that no camera
        // index has been set yet.
        return cameraIndex_ < 0 ? E_FAIL : S_OK;
    }
    // Changes what getRig reports and nothing else. The priors and the label still go to
    // instance_.
    HRESULT setRig(const GUID& rig, const GUID& instance, std::int32_t poseIndex) override
    {
        rigId_ = rig;
        instanceId_ = instance;
        cameraIndex_ = poseIndex;
        return S_OK;
    }
    HRESULT getCalibrationPrior(double* values, std::uint32_t* flags, std::int32_t* distortionModel) override
    {
        if (!values || !flags || !distortionModel)
            return E_POINTER;
        CameraIntrinsics intrinsics{};
        intrinsics.focal = 0.5;
        intrinsics.aspect = 1.0;
        // The caller's array must have room for a whole CameraIntrinsics, including the fields
        // left at zero.
        std::memcpy(values, &intrinsics, sizeof(intrinsics));
        *flags = kScanInputIntrinsicsFlags;
        *distortionModel = 0;
        return S_OK;
    }
    HRESULT setPosePrior(const double* pose, std::uint32_t flags, ICoordinateSystem* system) override
    {
        if (!pose)
            return E_INVALIDARG;
        Holder<IRigInstance> instance;
        // Looked up before the copy, so a call without an instance leaves the stored pose as it
        // was. The pose is kept per input, but the word and the system go to the shared instance
        // and so show up on other inputs that hold it.
        VM_RETURN_IF_FAILED(scanInstance(instance));
        std::memcpy(absolutePrior_, pose, sizeof(absolutePrior_));
        return instance->setPriorA(flags, system);
    }
    HRESULT getPosePrior(double* pose, std::uint32_t* flags, ICoordinateSystem** system) override
    {
        if (!pose || !flags || !system)
            return E_POINTER;
        *system = nullptr;
        // Filled before the instance is looked up, so the pose is delivered even when the call
        // then answers E_FAIL.
        std::memcpy(pose, absolutePrior_, sizeof(absolutePrior_));
        Holder<IRigInstance> instance;
        VM_RETURN_IF_FAILED(scanInstance(instance));
        return instance->getPriorA(flags, system);
    }
    // The relative prior's word goes to the instance's prior B, whose
    // coordinate system stays.
    HRESULT setSidecarPoseFlags(std::uint32_t flags, std::uint32_t) override
    {
        Holder<IRigInstance> instance;
        VM_RETURN_IF_FAILED(scanInstance(instance));
        // Receives the old word, which is discarded; getPriorB is called for the system, which has
        // to be handed back with the new word.
        std::uint32_t word = 0;
        Holder<ICoordinateSystem> system;
        VM_RETURN_IF_FAILED(instance->getPriorB(&word, system.put()));
        return instance->setPriorB(flags, system.get());
    }
    HRESULT getSidecarPose(double* pose, std::uint32_t* flags, GUID* component, std::uint64_t* reserved) override
    {
        if (!pose || !flags || !component || !reserved)
            return E_POINTER;
        // This is the pose as the file gave it; setPosePrior changes absolutePrior_ and leaves
        // this one alone.
        std::memcpy(pose, scanPose_, sizeof(scanPose_));
        *component = kPointCloudsRigId;
        *reserved = 0;
        Holder<IRigInstance> instance;
        VM_RETURN_IF_FAILED(scanInstance(instance));
        // The interface has no output for the system, so the reference is taken and dropped here.
        Holder<ICoordinateSystem> system;
        return instance->getPriorB(flags, system.put());
    }
    // The text is stored on the shared instance, so the last label set through any input holding
    // that instance is the one getLabel returns.
    HRESULT setLabel(const char16_t* label) override
    {
        Holder<IRigInstance> instance;
        VM_RETURN_IF_FAILED(scanInstance(instance));
        return instance->setText(label);
    }
    const char16_t* getLabel() override
    {
        // This reference ends on return, but instance_ still holds the object the text comes from.
        Holder<IRigInstance> instance;
        return SUCCEEDED(scanInstance(instance)) ? instance->getText() : nullptr;
    }

private:
    // The scan's instance, to which the input passes its priors; E_FAIL
    // without one.
    HRESULT scanInstance(Holder<IRigInstance>& out)
    {
        if (!instance_)
            return E_FAIL;
        out = instance_;
        return S_OK;
    }
    HRESULT createInstance(ILaserScan* file, const GUID& scanId, std::int32_t positionKind,
                           ICoordinateSystemTable* coordinateSystems, ISfmPipeline* rigRegistry);
    HRESULT storeScanFeatures(const ScanFeatureRecord* records, std::uint32_t n);

    StringHolder path_;
    std::int32_t inputIndex_ = 0;
    std::int32_t faceIndex_ = 0;
    std::uint32_t faceSize_ = 0;
    float imageScale_ = 1.0f;
    std::uint32_t scanValue_ = 0;
    // Twelve values from the file: a row-major 3x3 rotation, then the position at elements 9 to
    // 11.
    double scanPose_[12] = {};
    // Starts as a copy of scanPose_ and is replaced by setPosePrior.
    double absolutePrior_[12] = {};
    std::int32_t positionKind_ = 0;
    // Shared with the registry and with other inputs of the same scan. Set by init once the
    // instance was found or successfully registered.
    Holder<IRigInstance> instance_;
    GUID rigId_{};
    GUID instanceId_{};
    // Negative until init calls setRig; afterwards the face index, 0 to 5.
    std::int32_t cameraIndex_ = -1;
    float colorsWeight_ = kScanInputColorsWeight;
    float depthsWeight_ = 1.0f;
    std::int32_t depthMapDownscale_ = 1;
    std::uint32_t inputFlags_ = 0;
    std::uint32_t contentTag_ = 0xFFFFFFFF;
    FeatureArraySlots features_;
};

// The order matters: the file supplies the scan id, pose and face index that the later steps use,
// and the rig is in place before an instance refers to it.
HRESULT ScanInput::init(const char16_t* path, std::int32_t inputIndex, ISfmPipeline* rigRegistry,
                        ICoordinateSystemTable* coordinateSystems)
{
    if (!path || !rigRegistry)
        return E_INVALIDARG;
    Holder<ILaserScan> file;
    VM_RETURN_IF_FAILED(openLaserScanFile(path, file.put()));
    colorsWeight_ = kScanInputColorsWeight;
    depthsWeight_ = 1.0f;
    depthMapDownscale_ = 1;
    imageScale_ = file->getFixedValue();
    faceSize_ = file->getImageSide();
    scanValue_ = file->getScanValue();
    GUID scanId{};
    VM_RETURN_IF_FAILED(file->getScanId(&scanId));
    VM_RETURN_IF_FAILED(file->getPose(&positionKind_, scanPose_));

    Holder<IRigDefinition> rig;
    HRESULT hr = rigRegistry->findRigDefinition(&kPointCloudsRigId, rig.put());
    // E_FAIL is read as "not found" and leads to adding the rig. Any other failure is passed on,
    // so a registry must keep the two apart.
    if (hr == E_FAIL) {
        Holder<IRigDefinition> cube;
        VM_RETURN_IF_FAILED(createPointCloudsRig(cube.put()));
        VM_RETURN_IF_FAILED(rigRegistry->addRigDefinition(cube.get()));
    } else if (FAILED(hr)) {
        return hr;
    }

    // Also the camera index in the rig and an index into the face table.
    const std::int32_t face = file->getFaceIndex();
    // Checked before faceIndex_ is set, because createInstance uses that member to index the
    // rotation table.
    if (face < 0 || face >= kCubeFaces)
        return E_INVALIDARG;
    faceIndex_ = face;

    Holder<IRigInstance> instance;
    hr = rigRegistry->findRigInstance(&scanId, instance.put());
    if (hr == E_FAIL) {
        // Only this branch needs coordinateSystems; a later face of a registered scan can be
        // created with a null table.
        VM_RETURN_IF_FAILED(createInstance(file.get(), scanId, positionKind_, coordinateSystems, rigRegistry));
    } else if (FAILED(hr)) {
        return hr;
    } else {
        // Moves the reference into the member. The existing instance keeps the pose and priors it
        // already has.
        instance_ = static_cast<Holder<IRigInstance>&&>(instance);
    }
    // Taken from this face's own file, also when the instance was found and had been posed from
    // another face.
    std::memcpy(absolutePrior_, scanPose_, sizeof(scanPose_));
    VM_RETURN_IF_FAILED(setRig(kPointCloudsRigId, scanId, faceIndex_));
    inputIndex_ = inputIndex;
    return setString(path_, path);
}

HRESULT ScanInput::createInstance(ILaserScan* file, const GUID& scanId, std::int32_t positionKind,
                                  ICoordinateSystemTable* coordinateSystems, ISfmPipeline* rigRegistry)
{
    // Needed for even kinds too, since prior B takes the table's work system whatever the kind.
    if (!coordinateSystems)
        return E_INVALIDARG;
    Holder<IRigInstance> made;
    VM_RETURN_IF_FAILED(createRigInstance(kPointCloudsRigId, scanId, made.put()));

    Holder<ICoordinateSystem> systemA;
    // Odd kinds carry a coordinate system for prior A: the one the file describes if it has both
    // texts, otherwise the table's work system. For even kinds systemA stays null.
    if (positionKind & 1) {
        const char16_t* name = nullptr;
        const char16_t* definition = nullptr;
        VM_RETURN_IF_FAILED(file->getTexts(&name, &definition));
        if (name && definition)
            VM_RETURN_IF_FAILED(coordinateSystems->GetCoordinateSystem(name, definition, systemA.put()));
        else
            VM_RETURN_IF_FAILED(coordinateSystems->getTableWorkSystem(systemA.put()));
    }
    const PositionWords words = positionWords(positionKind);

    // R = F_face R_s, t = -R P.
    const double* F = kCubeFaceRotations[faceIndex_];
    const double* Rs = scanPose_;
    const double* P = scanPose_ + 9;
    RigInstancePose pose{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            pose.rotation[3 * i + j] = F[3 * i] * Rs[j] + F[3 * i + 1] * Rs[3 + j] + F[3 * i + 2] * Rs[6 + j];
    // With this t, a point X maps to R(X - P), so the scan position lands on the origin. For face
    // 0 with R_s the identity and P = (1, 2, 3), R is F_0, R P is (3, -1, -2) and t is (-3, 1, 2).
    for (int i = 0; i < 3; ++i)
        pose.translation[i] = -(pose.rotation[3 * i] * P[0] + pose.rotation[3 * i + 1] * P[1] +
                                pose.rotation[3 * i + 2] * P[2]);
    pose.word = words.pose;
    VM_RETURN_IF_FAILED(made->setPose(&pose));
    VM_RETURN_IF_FAILED(made->setPriorA(words.priorA, systemA.get()));
    Holder<ICoordinateSystem> work;
    VM_RETURN_IF_FAILED(coordinateSystems->getTableWorkSystem(work.put()));
    VM_RETURN_IF_FAILED(made->setPriorB(words.priorB, work.get()));
    char16_t id[kGuidTextBytes];
    if (formatGuid(scanId, id) < 0)
        return E_FAIL;
    StringHolder name;
    VM_RETURN_IF_FAILED(formatString(name, u"Scan %s", id));
    VM_RETURN_IF_FAILED(made->setRigName(stringText(name)));
    // Registered last, when pose, priors and name are complete: a failure in an earlier step
    // leaves no half-made instance for other faces to find.
    VM_RETURN_IF_FAILED(rigRegistry->addRigInstance(made.get()));
    instance_ = made;
    return S_OK;
}

HRESULT ScanInput::loadFeatures(std::uint32_t, std::uint32_t kindMask, std::uint32_t maxCount, float threshold)
{
    // One missing kind is enough to reload all six. With 0x7 loaded, a request for 0x5 leaves 0
    // and returns; with 0x4 loaded it leaves 0x1 and reads the file. On the early return the
    // threshold and the cap have no effect, so changing them requires dropping the arrays first.
    if ((kindMask & ~features_.mask()) == 0)
        return S_OK;
    // The new selection can hold a different number of points, so the old arrays and their count
    // go before anything is read. If the read then fails, the input is left without these
    // features.
    dropFeatureArrays(0xFFFF);
    features_.clearCount();
    Holder<ILaserScan> file;
    VM_RETURN_IF_FAILED(openLaserScanFile(stringText(path_), file.put()));
    std::uint32_t n = file->getRecordCount();
    // The reader refuses a count its file cannot hold; the table must also
    // fit what one read and the feature arrays can take.
    if (n > 0xFFFFFFFFu / kScanRecordBytes)
        return E_INVALIDARG;
    RecordBlock block;
    // An empty scan allocates nothing and goes on with a null pointer and n = 0.
    if (n) {
        block.records = static_cast<ScanFeatureRecord*>(allocateBlock(std::size_t(n) * sizeof(ScanFeatureRecord)));
        if (!block.records)
            return E_OUTOFMEMORY;
    }
    VM_RETURN_IF_FAILED(file->readRecords(n, block.records));
    ScanFeatureRecord* r = block.records;
    if (threshold > 0) {
        for (std::uint32_t i = 0; i < n;) {
            if (r[i].loadValue < threshold) {
                // The last record fills the gap and i stays put, so the moved record is tested as
                // well. With threshold 0.5, loads {0.2, 0.9, 0.4} become {0.4, 0.9}, then {0.9}.
                // File order is not preserved.
                r[i] = r[n - 1];
                --n;
            } else {
                ++i;
            }
        }
    }
    // Runs after the threshold, so the cap counts surviving points only. The sort is skipped when
    // everything fits, and the points then stay unsorted. A cap of 2 on ranks {2, 5, 1} keeps 5
    // and 2.
    if (maxCount != 0 && maxCount < n) {
        heapSortDescending(r, n);
        n = maxCount;
    }
    const HRESULT hr = storeScanFeatures(r, n);
    // A failure can come after some kinds were handed over. Dropping them keeps a partial set from
    // passing as loaded on the next call.
    if (FAILED(hr))
        dropFeatureArrays(0xFFFF);
    return hr;
}

// Creates and fills every array before handing over the first, so an allocation failure changes
// nothing in features_.
HRESULT ScanInput::storeScanFeatures(const ScanFeatureRecord* r, std::uint32_t n)
{
    // Indexed by kind number; slots of kinds a scan does not supply stay null and are not touched
    // below.
    Holder<IFeatureArray> arrays[kFeatureKinds];
    struct Shape {
        std::uint32_t kind;
        // Bytes per point: 8 is the two floats of a position and 48 the whole descriptor. The
        // copies below rely on these sizes.
        std::uint32_t size;
    };
    constexpr Shape kShapes[] = {{kFeaturePositions, 8},    {kFeatureColours, 4},       {kFeatureKeys, 4},
                                 {kFeatureDescriptors, 48}, {kFeatureScanLoadValue, 4}, {kFeatureScanExtra, 4}};
    for (const Shape& s : kShapes)
        VM_RETURN_IF_FAILED(createFeatureArray(arrays[s.kind].put(), n, s.kind, s.size));
    auto* positions = static_cast<float*>(arrays[kFeaturePositions]->getData());
    auto* colours = static_cast<std::uint32_t*>(arrays[kFeatureColours]->getData());
    auto* keys = static_cast<std::uint32_t*>(arrays[kFeatureKeys]->getData());
    auto* descriptors = static_cast<std::uint8_t*>(arrays[kFeatureDescriptors]->getData());
    auto* loadValues = static_cast<float*>(arrays[kFeatureScanLoadValue]->getData());
    auto* extras = static_cast<std::uint32_t*>(arrays[kFeatureScanExtra]->getData());
    for (std::uint32_t i = 0; i < n; ++i) {
        std::memcpy(descriptors + std::size_t(i) * 48, r[i].descriptor, 48);
        positions[2 * i] = r[i].x;
        positions[2 * i + 1] = r[i].y;
        extras[i] = r[i].extra;
        // Copies the float's bits as they are, without converting the value to an integer.
        keys[i] = r[i].rank;
        loadValues[i] = r[i].loadValue;
        colours[i] = r[i].colour;
    }
    for (std::uint32_t kind : kScanKindOrder)
        VM_RETURN_IF_FAILED(setFeatureArray(arrays[kind].get()));
    return S_OK;
}

} // namespace

HRESULT createScanInput(ISfmInput** out, const char16_t* path, std::int32_t inputIndex, ISfmPipeline* rigRegistry,
                        ICoordinateSystemTable* coordinateSystems)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IScanInput> input;
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // between the template arguments.
    VM_RETURN_IF_FAILED(
        (createObject<IScanInput, ScanInput>(input.put(), path, inputIndex, rigRegistry, coordinateSystems)));
    // QueryInterface takes a reference of its own for the caller, and the holder then releases the
    // one from creation.
    return input->QueryInterface(iidOf<ISfmInput>(), reinterpret_cast<void**>(out));
}

HRESULT createPointCloudsRig(IRigDefinition** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IRigDefinition> rig;
    VM_RETURN_IF_FAILED(createRigDefinition(rig.put(), kPointCloudsRigId, kCubeFaces));
    for (std::uint32_t c = 0; c < kCubeFaces; ++c) {
        RigCamera camera{};
        const double* F = kCubeFaceRotations[c];
        // Stores F transposed: for camera 0, rotation[1] is F[3], which is -1. Multiplying this by
        // createInstance's F_c R_s gives back R_s, so the transpose here and the plain F there
        // belong together.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                camera.rotation[3 * i + j] = F[3 * j + i];
        camera.intrinsics[0] = 0.5; // focal length
        camera.intrinsics[3] = 1.0; // aspect ratio
        camera.priorFlags = kPointCloudsCameraPriorFlags;
        VM_RETURN_IF_FAILED(rig->setRigCamera(c, &camera));
    }
    // The rig is handed out only after the cameras and the name are set; on an earlier failure the
    // caller's pointer stays null.
    VM_RETURN_IF_FAILED(rig->setRigName(kPointCloudsRigName));
    *out = rig.detach();
    return S_OK;
}

} // namespace vm
