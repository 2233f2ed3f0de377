/*
 * Turns the marks of one control point in several images into a 3D position with a pixel error,
 * and measures how far a given point lands from a single mark. Creation copies the component's
 * cameras, geographic rotation and origin, and builds a table sorted by input, through which
 * placement and measurement both find their camera. Placement then depends on how many marks have
 * a camera and on whether the record brings its own coordinates.
 */
#include "applications/alignment/controlpoints/control_point_triangulator.h"

#include "applications/alignment/tracks/point_triangulator.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/core/containers/counted_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vm {

namespace {

// The square root, about 11.3, is the same limit as a distance in pixels.
constexpr float kControlThreshold = 128.0f; // squared pixels
// Negative, so it cannot be mistaken for a distance.
constexpr float kNotACamera = -1.0f;
constexpr float kUnprojectable = 100.0f;

struct InputCamera {
    std::uint32_t input;
    std::uint32_t camera;
};

class ControlPointTriangulator final : public ComObject<ControlPointTriangulator, IControlPointTriangulator> {
public:
    HRESULT init(IComponent* component, ISfmPipeline* frontEnd)
    {
        const HRESULT hr = setUp(component, frontEnd);
        const double* rotation = component->getGeoRotation();
        const double* origin = component->getOrigin();
        // Indices 0, 4 and 8 are the diagonal of the row-major matrix, so a component without a
        // rotation gets the identity.
        for (int i = 0; i < 9; ++i)
            rotation_[i] = rotation ? rotation[i] : (i % 4 == 0 ? 1.0 : 0.0);
        for (int i = 0; i < 3; ++i)
            origin_[i] = origin ? origin[i] : 0.0;
        return hr;
    }

    HRESULT placeControlPoint(const ControlPoint* record, ICoordinateSystem* transform, double* position,
                              double* estimate, float* error) override;
    float measurementError(const double* point, float x, float y, std::uint32_t inputIndex) override;

private:
    HRESULT setUp(IComponent* component, ISfmPipeline* frontEnd);
    // The camera of an input, or -1.
    std::int64_t cameraOfInput(std::uint32_t input) const;
    HRESULT knownPosition(const ControlPoint& record, ICoordinateSystem* transform, double out[4]) const;

    PointTriangulator triangulator_;
    double rotation_[9] = {};
    double origin_[3] = {};
    CountedBuffer<InputCamera> inputs_; // sorted by input, then camera
    // Indexed by camera. setUp passes its address to triangulator_ without a count, so the buffer
    // has to stay in place afterwards.
    CountedBuffer<AdjustedCamera> blocks_;
};

HRESULT ControlPointTriangulator::setUp(IComponent* component, ISfmPipeline* frontEnd)
{
    const CameraModelType* type = getCameraModelType(component->getCameraModelCode());
    if (!type)
        return E_UNEXPECTED;
    CameraRecord* cameras = nullptr;
    std::int32_t signedCount = 0;
    VM_RETURN_IF_FAILED(component->getCameras(&cameras, &signedCount));
    // A null array or a count of zero or less means no cameras; the lookup table is then empty and
    // cameraOfInput gives -1.
    const std::uint32_t n = cameras && signedCount > 0 ? static_cast<std::uint32_t>(signedCount) : 0;
    VM_RETURN_IF_FAILED(blocks_.reallocate(n));
    VM_RETURN_IF_FAILED(inputs_.reallocate(n));
    for (std::uint32_t i = 0; i < n; ++i) {
        const CameraRecord& camera = cameras[i];
        AdjustedCamera& block = blocks_[i];
        // Fields that the lines below do not assign stay zero.
        std::memset(static_cast<void*>(&block), 0, sizeof block);
        block.rotation = camera.rotation;
        block.translation = camera.translation;
        block.intrinsics = camera.intrinsics;
        block.carried[0] = camera.inputIndex;
        block.carried[1] = camera.cameraFlags;
        block.poseBlockId = i;
        block.observationHead = kNoObservation;
        Holder<ISfmInput> input;
        VM_RETURN_IF_FAILED(frontEnd->getInput(camera.inputIndex, input.put()));
        if (!input)
            return E_UNEXPECTED;
        std::uint32_t w = 0, h = 0;
        VM_RETURN_IF_FAILED(input->getSize(&w, &h));
        block.residualScale = static_cast<double>(std::max(w, h));
        block.modelType = type;
        block.depthCount = 0;
        block.depthTable = nullptr;
        block.depthWeight = 1.0;
        // The entry carries its block index with it, so sorting the table leaves blocks_ in camera
        // order.
        inputs_[i] = {camera.inputIndex, i};
    }
    // cameraOfInput needs this order: the search needs inputs ascending, and the tie-break puts
    // the highest camera index last among equal inputs.
    std::sort(inputs_.data(), inputs_.data() + n, [](const InputCamera& a, const InputCamera& b) {
        return a.input != b.input ? a.input < b.input : a.camera < b.camera;
    });
    return initPointTriangulator(triangulator_, kControlThreshold, blocks_.data());
}

// With entries (10, 0), (10, 2), (11, 1), input 10 stops the search at the third entry, and one
// step back gives camera 2. Input 9 stops at the beginning and input 12 steps back to an entry for
// 11, so both give -1.
std::int64_t ControlPointTriangulator::cameraOfInput(std::uint32_t input) const
{
    const InputCamera* begin = inputs_.data();
    const InputCamera* end = begin + inputs_.size();
    // The last camera of the input, as a later camera takes over the input.
    const InputCamera* it = std::upper_bound(begin, end, input,
                                             [](std::uint32_t value, const InputCamera& e) { return value < e.input; });
    if (it == begin || (it - 1)->input != input)
        return -1;
    return (it - 1)->camera;
}

HRESULT ControlPointTriangulator::knownPosition(const ControlPoint& record, ICoordinateSystem* transform,
                                                double out[4]) const
{
    // The conversion works in place, so it gets a copy and the record stays unchanged.
    double p[3] = {record.position[0], record.position[1], record.position[2]};
    if (transform)
        VM_RETURN_IF_FAILED(coordsys::storedPositionToCommon(transform, p));
    // The origin is subtracted before the rotation; swapping the two steps would give a different
    // point.
    const double d[3] = {p[0] - origin_[0], p[1] - origin_[1], p[2] - origin_[2]};
    for (int r = 0; r < 3; ++r)
        out[r] = rotation_[3 * r] * d[0] + rotation_[3 * r + 1] * d[1] + rotation_[3 * r + 2] * d[2];
    out[3] = 1.0;
    return S_OK;
}

// Two or more usable marks give a triangulated estimate, and the position is the known point if
// the record has one. With fewer marks, known coordinates fill both outputs, while a tie point
// returns S_FALSE and leaves the outputs untouched.
HRESULT ControlPointTriangulator::placeControlPoint(const ControlPoint* record, ICoordinateSystem* transform,
                                                    double* position, double* estimate, float* error)
{
    if (!record || !record->measurements)
        return E_INVALIDARG;
    if (!position || !estimate || !error)
        return E_POINTER;
    const PointMeasurementList& list = *record->measurements;
    // Widened before multiplying so that a long list cannot wrap at 32 bits. The full list count
    // is an upper bound, as marks without a camera are dropped later.
    const std::uint64_t bytes = static_cast<std::uint64_t>(list.count) * kTriangulatorBytesPerObservation;
    if (triangulator_.scratch.size() < bytes && FAILED(triangulator_.scratch.reallocate(bytes)))
        return E_OUTOFMEMORY;
    auto* observations = reinterpret_cast<ImageObservation*>(triangulator_.scratch.data());
    std::uint32_t count = 0;
    const PointMeasurementEntry* entries = list.entries();
    for (std::uint32_t m = 0; m < list.count; ++m) {
        const std::int64_t camera = cameraOfInput(entries[m].inputId);
        if (camera < 0)
            continue;
        // Advancing count here and not with m keeps the observations contiguous when marks are
        // skipped.
        ImageObservation& o = observations[count++];
        o = ImageObservation{};
        o.cameraIndex = static_cast<std::uint32_t>(camera);
        o.depthIndex = 0;
        o.x = entries[m].x;
        o.y = entries[m].y;
        o.nextObservation = kNoObservation;
    }
    // The triangulator's work area begins right behind the observations actually filled, in the
    // same buffer.
    auto* scratch = reinterpret_cast<double*>(triangulator_.scratch.data() + std::uint64_t(count) * sizeof(ImageObservation));
    const bool known = record->type != kControlPointTie;

    if (count >= 2) {
        double point[4] = {0.0, 0.0, 0.0, 1.0};
        float e = 0.0f;
        classifyPoint(triangulator_, kPointTriangulateAfresh, count, observations, scratch, &e, point);
        // Computed before any output is written, so a failed conversion leaves the caller's values
        // alone.
        double placed[4];
        if (known)
            VM_RETURN_IF_FAILED(knownPosition(*record, transform, placed));
        // The error belongs to the estimate even when the position is the known point. It arrives
        // squared, hence the root.
        std::memcpy(estimate, point, sizeof point);
        std::memcpy(position, known ? placed : point, sizeof point);
        *error = std::sqrt(e);
        return S_OK;
    }
    if (!known)
        return S_FALSE;
    double placed[4];
    VM_RETURN_IF_FAILED(knownPosition(*record, transform, placed));
    std::memcpy(position, placed, sizeof placed);
    std::memcpy(estimate, placed, sizeof placed);
    *error = count > 0 ? std::sqrt(largestError(triangulator_, count, observations, placed)) : 0.0f;
    return S_OK;
}

float ControlPointTriangulator::measurementError(const double* point, float x, float y, std::uint32_t inputIndex)
{
    const std::int64_t camera = cameraOfInput(inputIndex);
    if (camera < 0 || !point)
        return kNotACamera;
    // A zero fourth coordinate is a point at infinity, which has no finite position to project.
    if (point[3] == 0.0)
        return kUnprojectable;
    const AdjustedCamera& block = blocks_[static_cast<std::uint64_t>(camera)];
    double projected[3];
    projectPoint(block, point, projected);
    // Written as a negation so that a NaN depth is refused along with zero and negative ones.
    if (!(projected[2] > 0.0))
        return kUnprojectable;
    // Image coordinates are fractions of the larger image side. At 2000 pixels, offsets of 0.003
    // and 0.004 become 6 and 8 pixels, a distance of 10.
    const double s = block.residualScale;
    const double du = (projected[0] - x) * s, dv = (projected[1] - y) * s;
    return static_cast<float>(std::sqrt(du * du + dv * dv));
}

} // namespace

HRESULT createControlPointTriangulator(IControlPointTriangulator** out, IComponent* component,
                                       ISfmPipeline* frontEnd)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!component || !frontEnd)
        return E_INVALIDARG;
    return createObject<IControlPointTriangulator, ControlPointTriangulator>(out, component, frontEnd);
}

} // namespace vm
