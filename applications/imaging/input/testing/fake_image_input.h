// A stand-in image input for tests of what reads alignment inputs: a path,
// a size, input flags, kind, weights and a pose prior that the test sets;
// every other operation answers a harmless constant. `FakeImageInputBase`
// carries it for doubles that answer more interfaces besides.
#pragma once

#include "applications/imaging/input/image_input.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace vm::testing {

// Derived is the concrete class, passed on to ComObject together with the interfaces in Extra,
// which Derived must implement itself. Tests steer the answers through the public fields. Of the
// setters, those for the input flags, pose prior and label store their value; the others answer
// without changing a field, so a test that needs another weight writes the field directly.
template <class Derived, class... Extra>
class FakeImageInputBase : public ComObject<Derived, IImageInput, Extra...> {
public:
    HRESULT init(const char16_t* p, std::uint32_t w = 0, std::uint32_t h = 0, std::int32_t index = 0)
    {
        // A null path becomes an empty string, so getPath returns a valid pointer in either case.
        path = p ? p : u"";
        width = w;
        height = h;
        inputIndex = index;
        return S_OK;
    }

    HRESULT getCacheKey(char16_t*, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT getSize(std::uint32_t* w, std::uint32_t* h) override
    {
        if (!w || !h)
            return E_POINTER;
        *w = width;
        *h = height;
        return S_OK;
    }
    float getScale() override { return 1.0f; }
    HRESULT getFeatureArray(std::uint32_t kind, IFeatureArray** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // The one kind that can be served. copyTo gives the caller its own reference, so the fake
        // keeps its array. The feature mask and count still answer 0 when an array is set.
        if (kind == kFeatureColours && colourArray)
            return colourArray.copyTo(out);
        return E_FAIL;
    }
    HRESULT setFeatureArray(IFeatureArray*) override { return E_NOTIMPL; }
    HRESULT setContentTag(std::uint32_t) override { return S_OK; }
    std::uint32_t getFeatureMask() override { return 0; }
    std::uint32_t getFeatureCount() override { return 0; }
    HRESULT setContentTagOnly(std::uint32_t) override { return S_OK; }
    std::uint32_t getInputFlags() override { return flags; }
    std::int32_t getInputIndex() override { return inputIndex; }
    float getTexturingWeight() override { return texturingWeight; }
    HRESULT setTexturingWeight(float) override { return S_OK; }
    float getMeshingWeight() override { return meshingWeight; }
    HRESULT setMeshingWeight(float) override { return S_OK; }
    std::int32_t getDepthMapDownscale() override { return depthMapDownscale; }
    HRESULT setDepthMapDownscale(std::int32_t) override { return S_OK; }
    HRESULT setInputFlags(std::uint32_t f) override
    {
        // Replaces the whole word, whereas ScanInput::setInputFlags keeps its kInputNoSensorSize
        // bit.
        flags = f;
        return S_OK;
    }
    HRESULT dropFeatureArrays(std::uint32_t) override { return S_OK; }
    HRESULT writeFeatureArrays(IStream*) override { return E_NOTIMPL; }
    HRESULT readFeatureArrays(IStream*) override { return E_NOTIMPL; }
    const char16_t* getPath() override { return path.c_str(); }
    HRESULT getClassId(GUID* id) override
    {
        if (!id)
            return E_POINTER;
        *id = kind;
        return S_OK;
    }
    HRESULT getRig(GUID* rig, GUID* instance, std::int32_t* poseIndex) override
    {
        // Without membership the outputs stay untouched. With it, null outputs are skipped, so a
        // caller may ask for just one of the three; ScanInput::getRig insists on all of them.
        if (!hasRig)
            return E_FAIL;
        if (rig)
            *rig = rigId;
        if (instance)
            *instance = rigInstanceId;
        if (poseIndex)
            *poseIndex = rigPoseIndex;
        return S_OK;
    }
    HRESULT setRig(const GUID&, const GUID&, std::int32_t) override { return E_NOTIMPL; }
    HRESULT getCalibrationPrior(double*, std::uint32_t*, std::int32_t*) override { return E_NOTIMPL; }
    HRESULT setPosePrior(const double* pose, std::uint32_t f, ICoordinateSystem*) override
    {
        // A null pose keeps the stored one while the flags are still replaced. The coordinate
        // system argument is ignored: getPosePrior hands out posePriorSystem, which the test sets.
        if (pose)
            std::memcpy(posePrior, pose, sizeof(posePrior));
        posePriorFlags = f;
        return S_OK;
    }
    HRESULT getPosePrior(double* pose, std::uint32_t* f, ICoordinateSystem** system) override
    {
        // As the real inputs: every out pointer is required.
        if (!pose || !f || !system)
            return E_POINTER;
        // Lets a test simulate a failing prior. It is tested after the pointer check, and the
        // outputs are left as they were.
        if (FAILED(posePriorResult))
            return posePriorResult;
        std::memcpy(pose, posePrior, sizeof(posePrior));
        *f = posePriorFlags;
        *system = posePriorSystem;
        // The caller releases the system it receives, while the field is a plain pointer that
        // holds no reference. Without this AddRef, that release would use up the test's own
        // reference.
        if (posePriorSystem)
            posePriorSystem->AddRef();
        return S_OK;
    }
    // Like the image input, no coordinate system for the relative prior.
    HRESULT setSidecarPoseFlags(std::uint32_t, std::uint32_t reserved) override { return reserved ? E_NOTIMPL : S_OK; }
    HRESULT getSidecarPose(double* pose, std::uint32_t* f, GUID* component, std::uint64_t* reserved) override
    {
        // Simulates a failure before any output is written. On success null outputs are skipped,
        // unlike in getPosePrior.
        if (FAILED(sidecarResult))
            return sidecarResult;
        if (pose)
            std::memcpy(pose, sidecarPose, sizeof(sidecarPose));
        if (f)
            *f = sidecarFlags;
        if (component)
            *component = sidecarComponent;
        if (reserved)
            *reserved = 0;
        return S_OK;
    }
    HRESULT setLabel(const char16_t* text) override
    {
        label = text ? text : u"";
        return S_OK;
    }
    // An empty label reads back as null, so setLabel with null and with an empty string look the
    // same here. The pointer refers to the stored string and holds until the label changes.
    const char16_t* getLabel() override { return label.empty() ? nullptr : label.c_str(); }

    std::u16string path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t inputIndex = 0;
    std::uint32_t flags = 0;
    GUID kind{};
    float texturingWeight = 1.0f;
    float meshingWeight = 1.0f;
    // Zero by default, where a ScanInput starts at 1; a test that depends on the value has to set
    // it.
    std::int32_t depthMapDownscale = 0;
    double posePrior[12] = {};
    std::uint32_t posePriorFlags = 0;
    HRESULT posePriorResult = S_OK;
    ICoordinateSystem* posePriorSystem = nullptr; // not referenced: the test keeps it
    // Rig membership (getRig answers E_FAIL without it).
    bool hasRig = false;
    GUID rigId{};
    GUID rigInstanceId{};
    std::int32_t rigPoseIndex = 0;
    // The pose within a prior group and the group text.
    double sidecarPose[12] = {};
    std::uint32_t sidecarFlags = 0;
    GUID sidecarComponent{};
    HRESULT sidecarResult = S_OK;
    std::u16string label;
    // Handed out as the feature colours when set.
    Holder<IFeatureArray> colourArray;
};

// Adds nothing to the base, which already overrides the operations of IImageInput.
class FakeImageInput final : public FakeImageInputBase<FakeImageInput> {};

} // namespace vm::testing
