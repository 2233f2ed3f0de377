// ImageInput: one photograph of a project. Opening reads, once, its size,
// pixel format and metadata (or restores them from the metadata cache), its
// sidecar priors and projection-matrix file; afterwards the object serves
// them and carries the image's feature arrays.
#pragma once

#include "applications/core/text/guid_value.h"
#include "applications/imaging/input/feature_array.h"
#include "applications/imaging/input/image_metadata.h"
#include "applications/imaging/input/metadata_cache.h"

#include <cstdint>

namespace vm {

// ImageOpenFlags beyond kOpenXmpFirst. The two lowest bit pairs choose
// what each of the two sidecar steps applies: the first step 0 the shared
// XMP reader, 1 the image's own ".xmp" sidecar, else nothing; the second
// step 0 the own sidecar, 2 the shared reader, else nothing.
inline constexpr std::uint32_t kOpenSidecarStepMask = 0x3;
inline constexpr std::uint32_t kOpenSecondSidecarStepShift = 2;
inline constexpr std::uint32_t kOpenNoProjectionFile = 0x100;
inline constexpr std::uint32_t kOpenSizeOnly = 0x200;
inline constexpr std::uint32_t kOpenNoSidecar = 0x400;

struct IImageInputEdit : IUnknown {
    static constexpr IID IID_ = makeGuid("0FFABE60-5CBE-43A9-AE45-79B4B4C95BB2");
    virtual HRESULT setCalibrationGroups(const std::uint64_t* groups) = 0;
    virtual HRESULT getCalibrationGroups(std::uint64_t* groups) = 0;
    virtual HRESULT setCalibrationPrior(const double* values, std::uint32_t flags, std::int32_t distortionModel) = 0;
};

// Objects that name themselves for caches answer the system's one key-text
// interface, the same one through which GUID objects print themselves.
using ICacheKeySource = IGuidValue;

struct IImageInput : IUnknown {
    static constexpr IID IID_ = makeGuid("1B6D3C6D-834C-4793-9B42-739FB1F61898");
    // "<path>-<contentTag in lower-case hex>"; E_INVALIDARG for a null
    // buffer or one too small for the whole key (emptied when it can be).
    virtual HRESULT getCacheKey(char16_t* buffer, std::uint32_t size) = 0;
    virtual HRESULT getSize(std::uint32_t* width, std::uint32_t* height) = 0;
    virtual float getScale() = 0;
    virtual HRESULT getFeatureArray(std::uint32_t kind, IFeatureArray** out) = 0;
    virtual HRESULT setFeatureArray(IFeatureArray* array) = 0;
    virtual HRESULT setContentTag(std::uint32_t tag) = 0;
    virtual std::uint32_t getFeatureMask() = 0;
    virtual std::uint32_t getFeatureCount() = 0;
    virtual HRESULT setContentTagOnly(std::uint32_t tag) = 0;
    virtual std::uint32_t getInputFlags() = 0;
    virtual std::int32_t getInputIndex() = 0;
    virtual float getTexturingWeight() = 0;
    virtual HRESULT setTexturingWeight(float weight) = 0;
    virtual float getMeshingWeight() = 0;
    virtual HRESULT setMeshingWeight(float weight) = 0;
    virtual std::int32_t getDepthMapDownscale() = 0;
    virtual HRESULT setDepthMapDownscale(std::int32_t downscale) = 0;
    // Replaces every bit but 0x2, which the open decided.
    virtual HRESULT setInputFlags(std::uint32_t flags) = 0;
    virtual HRESULT dropFeatureArrays(std::uint32_t mask) = 0;
    virtual HRESULT writeFeatureArrays(IStream* stream) = 0;
    // Checks every block against the header; on any failure no array is
    // left and the error is returned.
    virtual HRESULT readFeatureArrays(IStream* stream) = 0;
    virtual const char16_t* getPath() = 0;
    virtual HRESULT getClassId(GUID* id) = 0;
    virtual HRESULT getRig(GUID* rig, GUID* instance, std::int32_t* poseIndex) = 0;
    virtual HRESULT setRig(const GUID& rig, const GUID& instance, std::int32_t poseIndex) = 0;
    virtual HRESULT getCalibrationPrior(double* values, std::uint32_t* flags, std::int32_t* distortionModel) = 0;
    virtual HRESULT setPosePrior(const double* pose, std::uint32_t flags, ICoordinateSystem* system) = 0;
    virtual HRESULT getPosePrior(double* pose, std::uint32_t* flags, ICoordinateSystem** system) = 0;
    virtual HRESULT setSidecarPoseFlags(std::uint32_t flags, std::uint32_t reserved) = 0;
    virtual HRESULT getSidecarPose(double* pose, std::uint32_t* flags, GUID* component, std::uint64_t* reserved) = 0;
    virtual HRESULT setLabel(const char16_t* label) = 0;
    virtual const char16_t* getLabel() = 0;
};

struct IImageMetadata : IUnknown {
    static constexpr IID IID_ = makeGuid("EB3A5062-8A04-4E52-BF37-10BDFC6397B7");
    virtual GUID getPixelFormat() = 0;
    virtual float getFocalLengthMm() = 0;
    virtual const char16_t* getCameraName() = 0;
    virtual const char16_t* getSerialNumber() = 0;
    virtual const char16_t* getLensName() = 0;
    virtual const char16_t* getLensSerialNumber() = 0;
    virtual HRESULT getOrientation(std::int32_t* orientation) = 0;
    virtual HRESULT getCaptureTime(FILETIME* time) = 0;
};

// Side-file stem: the path without the extension of its file name (a '.'
// in a folder name does not count).
HRESULT sideFileStem(const char16_t* path, StringHolder& stem);

// Creates and opens an image input and returns the interface `iid`.
// E_INVALIDARG for a null path; every argument from `sensors` on may be
// null. The open's error when the image cannot be read.
HRESULT createImageInput(const char16_t* path, std::int32_t inputIndex, ISensorDatabase* sensors,
                         IWICMetadataQueryReader* sharedXmp, std::uint32_t openFlags, ICoordinateSystemTable* systems,
                         IMetadataCache* cache, const IID& iid, void** out);

} // namespace vm
