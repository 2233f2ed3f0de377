/*
 * Builds reconstruction components in memory, hands out their fields and arrays, and moves them by
 * a similarity. The two create functions return an object behind a holder, either fully sized from
 * given counts or with just its lock, ready for a stream to be read. Accessors of points,
 * observations, tags and the input table first have the rest of the data file loaded, while single
 * cameras and header values are answered directly. Camera projectors come from one process-wide
 * table that all components share.
 */
#include "applications/document/component/component_object.h"

#include "applications/document/component/record_arrays.h"
#include "platform/random_guid.h"

#include <cerrno>
#include <cstring>

namespace vm {

namespace {

// One projector per code for the life of the process: components hand
// theirs out without a reference, so switching a component's code must
// never free a projector a caller may still hold.
std::atomic<ICameraModelProjector*> gProjectors[std::size(kCameraModelCodes)];

} // namespace

// The position of the code in kCameraModelCodes is also its slot in gProjectors. A projector is
// made on the first request for its code. No reference is added for the caller, who must not
// release the result.
HRESULT sharedCameraModelObject(CameraModelCode code, ICameraModelProjector** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    for (std::size_t i = 0; i < std::size(kCameraModelCodes); ++i) {
        if (kCameraModelCodes[i] != code)
            continue;
        // The acquire load pairs with the release half of the exchange below, so a thread that
        // sees the pointer also sees the finished object.
        ICameraModelProjector* shared = gProjectors[i].load(std::memory_order_acquire);
        if (!shared) {
            ICameraModelProjector* made = nullptr;
            VM_RETURN_IF_FAILED(createCameraModelObject(&made, code));
            ICameraModelProjector* expected = nullptr;
            // Two threads may both find the slot empty and each make a projector. One exchange
            // succeeds and its object stays for good. The other fails, writes the stored pointer
            // into expected, and that thread releases its own copy, which nobody else has seen.
            if (gProjectors[i].compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
                shared = made;
            } else {
                made->Release();
                shared = expected;
            }
        }
        *out = shared;
        return S_OK;
    }
    return E_NOTIMPL;
}

HRESULT Component::QueryInterface(const IID& iid, void** out)
{
    return queryInterfaces<IComponent, IUpdatableDataFile, IDataFileObject, IFileBacked, IComponentCameras>(this, iid, out);
}

HRESULT Component::initLock()
{
    return initOwnedCriticalSection(lock_);
}

// Arguments are checked before any member changes. A later failure leaves the object half set up,
// so the caller must drop it, as createComponent does through its holder.
HRESULT Component::initComponent(const GUID& runId, CameraModelCode cameraModelCode, std::uint64_t cameraCount,
                                 std::uint64_t pointCount, std::uint64_t referencePointCount,
                                 std::uint64_t observationCount, IInputRecordTable* inputTable)
{
    if (!inputTable)
        return E_INVALIDARG;
    // The sum is tested as well, because points and reference points share one limit. With
    // 2,000,000,000 points and 200,000,000 reference points each count passes alone, but
    // 2,200,000,000 exceeds 2,147,483,647 and is refused. The single tests come first, so the
    // 64-bit sum cannot wrap.
    if (cameraCount > kMaxComponentCount || pointCount > kMaxComponentCount ||
        referencePointCount > kMaxComponentCount || observationCount > kMaxComponentCount ||
        pointCount + referencePointCount > kMaxComponentCount)
        return E_INVALIDARG;
    cameraModelCode_ = cameraModelCode;
    inputTable_.retain(inputTable);
    runId_ = runId;
    // Reads cameraModelCode_, so it must follow that assignment. Running before the allocations,
    // it turns an unsupported code away before any array is sized.
    VM_RETURN_IF_FAILED(resetCameraModelObject());
    VM_RETURN_IF_FAILED(createRandomGuid(&id_));
    VM_RETURN_IF_FAILED(cameras_.reallocate(cameraCount));
    VM_RETURN_IF_FAILED(inputTags_.reallocate(cameraCount));
    VM_RETURN_IF_FAILED(points_.reallocate(pointCount));
    VM_RETURN_IF_FAILED(referencePoints_.reallocate(referencePointCount));
    VM_RETURN_IF_FAILED(observations_.reallocate(observationCount));
    return initLock();
}

Component::~Component()
{
    deleteOwnedCriticalSection(lock_);
}

HRESULT Component::resetCameraModelObject()
{
    ICameraModelProjector* projector = nullptr;
    // On failure cameraModel_ keeps its former value, since it is assigned only after the lookup
    // succeeded.
    VM_RETURN_IF_FAILED(sharedCameraModelObject(cameraModelCode_, &projector));
    cameraModel_ = projector;
    return S_OK;
}

bool Component::setModified(bool modified)
{
    const bool previous = modified_;
    modified_ = modified;
    return previous;
}

HRESULT Component::getId(GUID* out)
{
    if (!out)
        return E_POINTER;
    *out = id_;
    return S_OK;
}

HRESULT Component::getRunId(GUID* out)
{
    if (!out)
        return E_POINTER;
    *out = runId_;
    return S_OK;
}

// Unlike setSimilarity, this does not mark the component modified; a caller that wants the change
// saved calls setModified itself. The size is taken from the member, because the parameter is a
// pointer in spite of its [3].
void Component::setOrigin(const double origin[3])
{
    std::memcpy(origin_, origin, sizeof(origin_));
}

// Only records the transform; applyComponentSimilarity is what moves points and cameras. The
// transformed mark makes CanUpdate answer 0, so the component then needs a full save.
void Component::setSimilarity(const SimilarityTransform& similarity)
{
    similarity_ = similarity;
    pointsTransformed_ = true;
    setModified(true);
}

void Component::setGeoRotation(const double rotation[9])
{
    std::memcpy(geoRotation_, rotation, sizeof(geoRotation_));
}

HRESULT Component::getCamera(std::uint32_t index, CameraRecord* out)
{
    if (!out)
        return E_POINTER;
    // The index is unsigned, so one comparison covers the whole range, and with no cameras every
    // index is refused. Nothing is loaded here, as the cameras are already read when a file is
    // opened.
    if (index >= cameras_.size())
        return E_INVALIDARG;
    *out = cameras_[index];
    return S_OK;
}

HRESULT Component::setCamera(std::uint32_t index, const CameraRecord& camera)
{
    if (index >= cameras_.size())
        return E_INVALIDARG;
    cameras_[index] = camera;
    return S_OK;
}

// The caller gets a pointer into the component's own buffer, not a copy: writes through it change
// the component, and it is valid only while the buffer is neither reallocated nor freed. When
// loading fails, both outputs stay untouched.
#define VM_COMPONENT_ARRAY(ACCESSOR, TYPE, FIELD)                                                  \
    HRESULT Component::ACCESSOR(TYPE** out, std::int32_t* count)                                  \
    {                                                                                              \
        if (!out || !count)                                                                        \
            return E_POINTER;                                                                      \
        VM_RETURN_IF_FAILED(loadComponentStream());                                                \
        *out = FIELD.data();                                                                       \
        *count = static_cast<std::int32_t>(FIELD.size());                                          \
        return S_OK;                                                                               \
    }

VM_COMPONENT_ARRAY(getCameras, CameraRecord, cameras_)
VM_COMPONENT_ARRAY(getInputTags, InputTag, inputTags_)
VM_COMPONENT_ARRAY(getPoints, TrackPoint, points_)
VM_COMPONENT_ARRAY(getObservations, PointObservation, observations_)
VM_COMPONENT_ARRAY(getReferencePoints, TrackPoint, referencePoints_)

#undef VM_COMPONENT_ARRAY

HRESULT Component::getPointCount(std::int32_t* out)
{
    if (!out)
        return E_POINTER;
    VM_RETURN_IF_FAILED(loadComponentStream());
    *out = static_cast<std::int32_t>(points_.size());
    return S_OK;
}

HRESULT Component::setCameraModelCode(CameraModelCode code)
{
    ICameraModelProjector* projector = nullptr;
    // The lookup comes before both assignments, so a failure leaves the old code and projector
    // together. The old projector is not released, because the component holds no reference to it.
    VM_RETURN_IF_FAILED(sharedCameraModelObject(code, &projector));
    cameraModelCode_ = code;
    cameraModel_ = projector;
    return S_OK;
}

HRESULT Component::getInputRecordTable(IInputRecordTable** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    VM_RETURN_IF_FAILED(loadComponentStream());
    // The table is null in a component from createEmptyComponent until a stream has supplied one.
    // On success the caller owns a reference and must release it.
    if (!inputTable_)
        return E_FAIL;
    *out = inputTable_.get();
    (*out)->AddRef();
    return S_OK;
}

// Points become s R X + W T, and cameras are changed so that each point keeps its image position.
// With s = 2, R the identity and T = (10, 0, 0), point (1, 0, 0, 1) moves to (12, 0, 0), and an
// unrotated camera's translation (0, 0, 5) becomes (-10, 0, 10). The point in camera coordinates
// goes from (1, 0, 5) to (2, 0, 10), which is the same ray. R must be a pure rotation, since its
// transpose serves as its inverse.
void Component::applyComponentSimilarity(double s, const double R[9], const double T[3])
{
    if (FAILED(loadComponentStream()))
        return;
    auto transform = [&](CountedBuffer<TrackPoint>& points) {
        for (TrackPoint& p : points) {
            // Copied first, because position[0] is overwritten before the other two rows are
            // computed. W itself stays as it is, and a point with W = 0 is not translated.
            const double X = p.position[0], Y = p.position[1], Z = p.position[2], W = p.position[3];
            p.position[0] = s * (R[0] * X + R[1] * Y + R[2] * Z) + W * T[0];
            p.position[1] = s * (R[3] * X + R[4] * Y + R[5] * Z) + W * T[1];
            p.position[2] = s * (R[6] * X + R[7] * Y + R[8] * Z) + W * T[2];
        }
    };
    transform(points_);
    transform(referencePoints_);
    for (CameraRecord& camera : cameras_) {
        // A copy is needed, because n writes into the same matrix that c would otherwise read.
        const Matrix3 old = camera.rotation;
        const double* c = &old.m[0];
        double* n = &camera.rotation.m[0];
        // R_c' = R_c R^T
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                n[3 * i + j] = c[3 * i] * R[3 * j] + c[3 * i + 1] * R[3 * j + 1] + c[3 * i + 2] * R[3 * j + 2];
        double t[3] = {camera.translation.x, camera.translation.y, camera.translation.z};
        // Uses the new rotation in n, so it must come after the loop above.
        for (int i = 0; i < 3; ++i)
            t[i] = s * t[i] - (n[3 * i] * T[0] + n[3 * i + 1] * T[1] + n[3 * i + 2] * T[2]);
        camera.translation = Vector3{t[0], t[1], t[2]};
    }
}

const char16_t* Component::GetFileName()
{
    return stringText(dataPath_);
}

HRESULT Component::SetFileName(const char16_t* path)
{
    return setString(dataPath_, path);
}

HRESULT createComponent(const GUID& runId, CameraModelCode cameraModelCode, std::uint64_t cameraCount,
                        std::uint64_t pointCount, std::uint64_t referencePointCount, std::uint64_t observationCount,
                        IInputRecordTable* inputTable, IComponent** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!inputTable)
        return E_INVALIDARG;
    Component* component = new (std::nothrow) Component();
    if (!component)
        return E_OUTOFMEMORY;
    // An early return lets the holder drop the half-built object; detach hands it to the caller
    // once everything succeeded.
    Holder<IComponent> holder(static_cast<IComponent*>(component));
    VM_RETURN_IF_FAILED(component->initComponent(runId, cameraModelCode, cameraCount, pointCount,
                                                 referencePointCount, observationCount, inputTable));
    *out = holder.detach();
    return S_OK;
}

HRESULT createEmptyComponent(IComponent** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Component* component = new (std::nothrow) Component();
    if (!component)
        return E_OUTOFMEMORY;
    Holder<IComponent> holder(static_cast<IComponent*>(component));
    // Only the lock is set up, so the model code stays 0 and getCameraModelObject returns null
    // until a model is set.
    VM_RETURN_IF_FAILED(component->initLock());
    *out = holder.detach();
    return S_OK;
}

} // namespace vm
