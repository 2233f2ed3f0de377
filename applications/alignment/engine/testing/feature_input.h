// A stand-in alignment input for the engine's loading tests: a size, an
// input index, a class id, a pixel scale, a calibration prior (or none),
// calibration groups and feature arrays that the test sets.
#pragma once

#include "applications/imaging/input/feature_array.h"
#include "applications/imaging/input/image_input.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace vm::testing {

// Tests steer the answers through the public fields: an unset array or a failing sizeResult,
// priorResult or poseResult makes the matching query fail, and flags, groups and droppedMask can
// be read back afterwards. Several setters return S_OK and store nothing, so a getter does not
// always echo what was set.
class FeatureInput final : public ComObject<FeatureInput, IImageInput, IImageInputEdit> {
public:
    HRESULT init(std::uint32_t w, std::uint32_t h, std::int32_t index)
    {
        width = w;
        height = h;
        inputIndex = index;
        // Only the last decimal digit of a non-negative index enters the name: 2 and 12 both give
        // image2.jpg, so paths tell at most ten inputs apart.
        path = u"image" + std::u16string(1, char16_t(u'0' + index % 10)) + u".jpg";
        return S_OK;
    }

    // An array of `count` elements of `elementSize` bytes filled by `fill`.
    template <class Fill>
    void setArray(std::uint32_t kind, std::uint32_t count, std::uint32_t elementSize, Fill fill)
    {
        // When creation fails the slot keeps what it held and nothing is reported; a test notices
        // it only through the missing or older array.
        Holder<IFeatureArray> a;
        if (FAILED(createFeatureArray(a.put(), count, kind, elementSize)))
            return;
        // The fill function gets the raw buffer and must stay within count * elementSize bytes.
        fill(static_cast<std::uint8_t*>(a->getData()));
        // The slot is written directly, without the equal-count check of setFeatureArray, so a
        // test can plant arrays of different lengths. The kind is used as the index and must be
        // below 8.
        arrays[kind] = a;
    }
    // Positions, colours, scales and descriptors of n features.
    void setDetected(std::uint32_t n)
    {
        // Kinds 0, 1, 2 and 4 are filled, so getFeatureMask then answers 0x17. Values depend on
        // the index alone: feature 3 lies at (0.003, -0.006) with scale 4 and 48 descriptor bytes
        // of 3.
        setArray(0, n, 8, [n](std::uint8_t* d) {
            for (std::uint32_t i = 0; i < n; ++i) {
                const float xy[2] = {0.001f * float(i), -0.002f * float(i)};
                std::memcpy(d + 8 * i, xy, 8);
            }
        });
        setArray(1, n, 4, [n](std::uint8_t* d) { std::memset(d, 0x11, 4 * std::size_t(n)); });
        setArray(2, n, 4, [n](std::uint8_t* d) {
            for (std::uint32_t i = 0; i < n; ++i) {
                const float s = 1.0f + float(i);
                std::memcpy(d + 4 * i, &s, 4);
            }
        });
        // The fill byte is the low byte of the index, so descriptors differ among the first 256
        // features and repeat from there: feature 256 equals feature 0.
        setArray(4, n, 48, [n](std::uint8_t* d) {
            for (std::uint32_t i = 0; i < n; ++i)
                std::memset(d + 48 * std::size_t(i), int(i & 0xFF), 48);
        });
    }

    HRESULT getCacheKey(char16_t*, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT getSize(std::uint32_t* w, std::uint32_t* h) override
    {
        if (!w || !h)
            return E_POINTER;
        // A planted failure is answered before either output is written, so the caller's variables
        // keep their values.
        if (FAILED(sizeResult))
            return sizeResult;
        *w = width;
        *h = height;
        return S_OK;
    }
    float getScale() override { return pixelScale; }
    HRESULT getFeatureArray(std::uint32_t kind, IFeatureArray** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // A kind outside the eight slots is a bad argument, while a valid kind with an empty slot
        // gives E_FAIL. In both cases the output has already been set to null. On success the
        // caller owns one reference and must release it.
        if (kind >= 8)
            return E_INVALIDARG;
        if (!arrays[kind])
            return E_FAIL;
        *out = arrays[kind].get();
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT setFeatureArray(IFeatureArray* array) override
    {
        if (!array || array->getKind() >= 8)
            return E_INVALIDARG;
        // All held arrays must describe the same number of features, and the array about to be
        // replaced counts too. After setDetected(2) an array of 3 elements is refused for every
        // kind until dropFeatureArrays has emptied the slots.
        for (const Holder<IFeatureArray>& held : arrays)
            if (held && held->getCount() != array->getCount())
                return E_UNEXPECTED;
        arrays[array->getKind()] = Holder<IFeatureArray>(array);
        return S_OK;
    }
    HRESULT setContentTag(std::uint32_t) override { return S_OK; }
    std::uint32_t getFeatureMask() override
    {
        // Bit k stands for slot k, the same numbering that dropFeatureArrays takes.
        std::uint32_t mask = 0;
        for (std::uint32_t k = 0; k < 8; ++k)
            if (arrays[k])
                mask |= 1u << k;
        return mask;
    }
    // The kind 0 array alone decides the count; without it the answer is 0 even if other arrays
    // are held.
    std::uint32_t getFeatureCount() override { return arrays[0] ? arrays[0]->getCount() : 0; }
    HRESULT setContentTagOnly(std::uint32_t) override { return S_OK; }
    std::uint32_t getInputFlags() override { return flags; }
    std::int32_t getInputIndex() override { return inputIndex; }
    // Both weights and the depth map downscale are constants: their setters succeed without
    // storing, so a later get still answers 1 or 0.
    float getTexturingWeight() override { return 1.0f; }
    HRESULT setTexturingWeight(float) override { return S_OK; }
    float getMeshingWeight() override { return 1.0f; }
    HRESULT setMeshingWeight(float) override { return S_OK; }
    std::int32_t getDepthMapDownscale() override { return 0; }
    HRESULT setDepthMapDownscale(std::int32_t) override { return S_OK; }
    HRESULT setInputFlags(std::uint32_t f) override
    {
        flags = f;
        return S_OK;
    }
    HRESULT dropFeatureArrays(std::uint32_t mask) override
    {
        // Requests add up over calls and are noted even for empty slots or bits above 7, which
        // drop nothing. After setDetected a mask of 0x16 leaves only kind 0.
        droppedMask |= mask;
        for (std::uint32_t k = 0; k < 8; ++k)
            if (mask & (1u << k))
                arrays[k].reset();
        return S_OK;
    }
    HRESULT writeFeatureArrays(IStream*) override { return E_NOTIMPL; }
    HRESULT readFeatureArrays(IStream*) override { return E_NOTIMPL; }
    // The pointer belongs to the path member and is valid only while that string is unchanged and
    // the object lives.
    const char16_t* getPath() override { return path.c_str(); }
    HRESULT getClassId(GUID* id) override
    {
        if (!id)
            return E_POINTER;
        *id = kind;
        return S_OK;
    }
    HRESULT getRig(GUID*, GUID*, std::int32_t*) override { return E_FAIL; }
    HRESULT setRig(const GUID&, const GUID&, std::int32_t) override { return E_NOTIMPL; }
    HRESULT getCalibrationPrior(double* values, std::uint32_t* f, std::int32_t* model) override
    {
        if (!values || !f || !model)
            return E_POINTER;
        if (FAILED(priorResult))
            return priorResult;
        // The caller's buffer must hold 11 doubles. All three outputs are required here, unlike
        // the optional ones of getPosePrior.
        std::memcpy(values, prior, sizeof prior);
        *f = priorFlags;
        *model = priorModel;
        return S_OK;
    }
    // The pose (centre form), its flags and its system are kept as given
    // and answered by getPosePrior.
    HRESULT setPosePrior(const double* pose, std::uint32_t f, ICoordinateSystem* system) override
    {
        if (!pose)
            return E_INVALIDARG;
        // Reads 12 doubles. poseResult is not changed, so getPosePrior goes on failing until the
        // test also sets poseResult to a success code.
        std::memcpy(posePrior, pose, sizeof posePrior);
        posePriorFlags = f;
        posePriorSystem = Holder<ICoordinateSystem>(system);
        return S_OK;
    }
    HRESULT getPosePrior(double* pose, std::uint32_t* f, ICoordinateSystem** system) override
    {
        if (FAILED(poseResult))
            return poseResult;
        if (pose)
            std::memcpy(pose, posePrior, sizeof posePrior);
        if (f)
            *f = posePriorFlags;
        // The system may be null; otherwise the caller receives a reference of its own to release.
        if (system) {
            *system = posePriorSystem.get();
            if (*system)
                (*system)->AddRef();
        }
        // Returning poseResult rather than S_OK lets a test pass through another success code.
        return poseResult;
    }
    HRESULT setSidecarPoseFlags(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT getSidecarPose(double* pose, std::uint32_t* f, GUID* key, std::uint64_t* reserved) override
    {
        if (FAILED(poseResult))
            return poseResult;
        // The sidecar query shares poseResult but ignores setPosePrior: it answers 12 zeros and
        // flags 0. The null test sits in the loop condition, so a missing buffer skips the loop.
        for (int i = 0; pose && i < 12; ++i)
            pose[i] = 0.0;
        if (f)
            *f = 0;
        if (key)
            *key = GUID{};
        if (reserved)
            *reserved = 0;
        return poseResult;
    }
    HRESULT setLabel(const char16_t*) override { return S_OK; }
    const char16_t* getLabel() override { return nullptr; }

    // IImageInputEdit
    HRESULT setCalibrationGroups(const std::uint64_t* g) override { return g ? (groups = *g, S_OK) : E_INVALIDARG; }
    HRESULT getCalibrationGroups(std::uint64_t* g) override { return g ? (*g = groups, S_OK) : E_INVALIDARG; }
    HRESULT setCalibrationPrior(const double*, std::uint32_t, std::int32_t) override { return E_NOTIMPL; }

    std::u16string path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t inputIndex = 0;
    std::uint32_t flags = 0;
    // The class id that getClassId answers; it has nothing to do with the array kinds.
    GUID kind{};
    float pixelScale = 1.0f;
    HRESULT sizeResult = S_OK;
    // Indexed by array kind. The size must match the limit of 8 in the checks and mask loops
    // above.
    Holder<IFeatureArray> arrays[8];
    std::uint32_t droppedMask = 0;
    // An image input without metadata: focal 1.2, the second bits of
    // principal point, skew, aspect and distortion, division model.
    HRESULT priorResult = S_OK;
    double prior[11] = {1.2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    std::uint32_t priorFlags = 0x50A0;
    std::int32_t priorModel = 1;
    std::uint64_t groups = 0xFFFFFFFFFFFFFFFFull;
    // What the pose queries answer; a success gives no pose (flags 0)
    // until setPosePrior gives the absolute one.
    HRESULT poseResult = E_FAIL;
    double posePrior[12] = {};
    std::uint32_t posePriorFlags = 0;
    Holder<ICoordinateSystem> posePriorSystem;
};

} // namespace vm::testing
