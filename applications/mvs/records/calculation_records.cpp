/*
 * Builds the cache keys, default settings and result container of a model calculation, and
 * brackets its progress stages. A cache key is the base key's text followed by 32-character
 * digests of the parameters, the region box if one is given, and the cameras used for meshing. The
 * digests run over raw struct bytes, so the structs must be zeroed before they are filled: a stray
 * padding byte would give a different key.
 */
#include "applications/mvs/records/calculation_records.h"

#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mvs/depthmaps/depth_result_store.h"

#include <cstring>
#include <new>

namespace vm {

namespace {

// The text is worked out once in init; FormatText then only copies it, so later changes to the
// parameters or cameras do not reach an existing key.
class CacheKey final : public ComObject<CacheKey, IGuidValue> {
public:
    HRESULT init(IGuidValue* baseKey, const MvsParameters* parameters, const MvsRegionBox* regionBox,
                 ICameraImageSource* cameraTable)
    {
        if (!baseKey || !parameters || !cameraTable)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(baseKey->FormatText(text_, kCacheKeyChars));
        // Forces a terminator into the last element, so the length loop below stops inside the
        // array.
        text_[kCacheKeyChars - 1] = 0;
        length_ = 0;
        while (text_[length_] != 0)
            ++length_;

        DepthKeyDigest parameterHash;
        // The whole struct counts, so a change to the device mask alone also gives another key.
        parameterHash.feed(parameters, sizeof(MvsParameters));
        VM_RETURN_IF_FAILED(append(parameterHash));

        // A null box appends nothing, not an empty digest. A base text of n characters ends up n +
        // 64 long without a box and n + 96 with one.
        if (regionBox) {
            DepthKeyDigest boxHash;
            boxHash.feed(regionBox, sizeof(MvsRegionBox));
            VM_RETURN_IF_FAILED(append(boxHash));
        }

        DepthKeyDigest cameraHash;
        const std::uint32_t count = cameraTable->GetCount();
        for (std::uint32_t j = 0; j < count; ++j) {
            CameraDescription record{};
            const HRESULT hr = cacheKeyCameraRecord(cameraTable, j, &record);
            VM_RETURN_IF_FAILED(hr);
            // S_FALSE passes the failure check above and marks a camera that takes no part in
            // meshing; it must not reach the digest.
            if (hr != S_OK)
                continue;
            // Hashing the index with the record keeps positions apart: cameras 0 and 2 give
            // another digest than 0 and 1, even with equal records.
            cameraHash.feed(&j, 4);
            cameraHash.feed(&record, sizeof record);
        }
        return append(cameraHash);
    }

    HRESULT FormatText(char16_t* buffer, std::uint64_t size) override
    {
        return copyKeyText(text_, length_, buffer, size);
    }

private:
    HRESULT append(const DepthKeyDigest& hash)
    {
        if (kCacheKeyChars - length_ < kCacheKeyAppendChars)
            return E_INVALIDARG;
        hash.text(text_ + length_);
        // Counts the 32 digest characters without a terminator, so the next digest starts directly
        // after this one.
        length_ += 32;
        return S_OK;
    }

    char16_t text_[kCacheKeyChars] = {};
    std::uint32_t length_ = 0;
};

} // namespace

DepthMapSettings defaultDepthMapSettings(const GUID& componentId)
{
    DepthMapSettings settings{};
    settings.componentId = componentId;
    settings.qualityLevel = 1;
    settings.depthMapQuality = 2;
    settings.downscaleFactor = 2;
    settings.maxWindowSide = 3800;
    settings.callerValue = 512;
    return settings;
}

// Some fields change name on the way: qualityLevel becomes identity and downscaleFactor becomes
// imageLevelFactor. The default settings thus give identity 1, quality 2 and imageLevelFactor 2.
DepthMapParamsInput depthMapParamsInput(const DepthMapSettings& settings)
{
    DepthMapParamsInput input;
    input.runId = settings.componentId;
    input.identity = static_cast<std::int32_t>(settings.qualityLevel);
    input.quality = static_cast<std::int32_t>(settings.depthMapQuality);
    input.imageLevelFactor = static_cast<std::int32_t>(settings.downscaleFactor);
    input.maxWindowSide = static_cast<std::int32_t>(settings.maxWindowSide);
    input.callerValue = static_cast<std::int32_t>(settings.callerValue);
    return input;
}

MvsParameters defaultMvsParameters()
{
    MvsParameters p;
    // Clears the padding along with the fields, since CacheKey::init hashes this struct byte by
    // byte.
    std::memset(&p, 0, sizeof p);
    MvsGeometryParams& g = p.geometry;
    g.leadingOne = 1;
    g.detailMode = 2;
    g.detailAdaptationStart = 0.45f;
    g.detailAdaptationScale = 1000.0f;
    g.minimalSampleDistance = 0.0f;
    g.laserScanMinSamplingDistance = 0.002f;
    g.filteringRadius = 3.0f;
    g.mergeRatio = 2.0f;
    g.unusedWord = 0.0f;
    g.filteringStrength = 2 - 0.01f;
    g.photoDepthmapQuality = 1.0f;
    g.groupingFactorOfLowTexturedAreas = 0.25f;
    g.photoDepthmapNoise = 1.0f;
    g.noiseFactorOfLowTexturedAreas = 2.0f;
    g.laserScanMaxSampleDistance = 150.0f;
    g.laserScanMinIntensity = 0.03f;
    g.decimationFactor = 1.0f;
    g.occupancyFactor = 0.005f;
    g.maxVertexCount = 5000000;
    g.smoothingWeight = 1.5f;
    g.smoothingDiscontinuity = 4.0f;
    g.minComponentFaces = 100;
    p.visibilityRegionRange = 2.0f;
    // Elements 0, 4 and 8 are the diagonal of the leading 3 x 3 block, which makes it the
    // identity; 9 to 11 keep the zeros of the memset.
    p.transform[0] = p.transform[4] = p.transform[8] = 1.0;
    p.transform[12] = 1.0;
    p.hasRegionBox = 0;
    p.regionBox.axes[0] = p.regionBox.axes[4] = p.regionBox.axes[8] = 1.0f;
    p.regionBox.halfExtents[0] = p.regionBox.halfExtents[1] = p.regionBox.halfExtents[2] = 1.0f;
    p.gpuDeviceMask = 0xFFFFFFFFu;
    return p;
}

HRESULT cacheKeyCameraRecord(ICameraImageSource* cameraTable, std::uint32_t camera, CameraDescription* out)
{
    if (!cameraTable || !out)
        return E_INVALIDARG;
    const auto index = static_cast<std::int32_t>(camera);
    CameraUsage usage{};
    VM_RETURN_IF_FAILED(cameraTable->GetCameraUsage(index, &usage));
    // Either use is enough for the camera to count. With neither, the result is S_FALSE and the
    // output record is left untouched.
    if (usage.imageMeshing != 1 && usage.scanMeshing != 1)
        return S_FALSE;
    std::memset(out, 0, sizeof *out);
    return cameraTable->GetCameraDescription(index, nullptr, 1, out);
}

void hashKeyBytes(const void* bytes, std::size_t count, char16_t out[33])
{
    DepthKeyDigest hash;
    hash.feed(bytes, count);
    hash.text(out);
}

HRESULT createCacheKey(IGuidValue** out, IGuidValue* baseKey, const MvsParameters* parameters,
                       const MvsRegionBox* regionBox, ICameraImageSource* cameraTable)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IGuidValue, CacheKey>(out, baseKey, parameters, regionBox, cameraTable);
}

HRESULT createReconstructionForCalculation(std::uint8_t normalDetail, const ModelCalculationInputs& inputs,
                                           IReconstruction** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!inputs.depthMapSettings || !inputs.parameters || !inputs.cache)
        return E_INVALIDARG;
    Reconstruction* object = new (std::nothrow) Reconstruction();
    if (!object)
        return E_OUTOFMEMORY;
    // This reference passes to the caller through the out pointer on success and is released again
    // on failure.
    object->AddRef();
    HRESULT hr = object->initReconstruction();
    if (SUCCEEDED(hr)) {
        const DepthMapSettings& settings = *inputs.depthMapSettings;
        const MvsParameters& parameters = *inputs.parameters;
        ReconstructionHeader& h = *object->getHeaderForWrite();
        h.normalDetail = normalDetail;
        h.componentId = settings.componentId;
        h.qualityLevel = settings.qualityLevel;
        h.depthMapQuality = settings.depthMapQuality;
        h.downscaleFactor = settings.downscaleFactor;
        h.hasRegion = parameters.hasRegionBox;
        // The flag is copied as it stands, but the box only when the flag is 1; otherwise the
        // header keeps the region it already had.
        if (parameters.hasRegionBox == 1)
            std::memcpy(&h.region, &parameters.regionBox, sizeof h.region);
        std::memcpy(h.transform, parameters.transform, sizeof h.transform);
        // Comes last, so the header fields are complete before the cache is handed over.
        hr = object->startNew(inputs.cache);
    }
    if (FAILED(hr)) {
        object->Release();
        return hr;
    }
    *out = object;
    return S_OK;
}

void beginCalculationStage(IProgressReportCallback* progress, std::uint32_t code, float weight)
{
    if (progress)
        progress->BeginStage(code, weight);
}

HRESULT withCalculationCancel(IProgressReportCallback* progress, HRESULT hr)
{
    // Cancelling replaces only a success code, S_FALSE included; an earlier failure such as
    // E_OUTOFMEMORY is kept, so its cause is not hidden.
    return SUCCEEDED(hr) && isCancelled(progress) ? E_ABORT : hr;
}

void closeCalculationStage(IProgressReportCallback* progress, HRESULT hr)
{
    if (progress)
        progress->EndStage(hr, nullptr);
}

HRESULT endCalculationStage(IProgressReportCallback* progress, HRESULT hr)
{
    // The cancel test comes before the stage is closed, so the callback receives the same code
    // that the caller gets back.
    hr = withCalculationCancel(progress, hr);
    closeCalculationStage(progress, hr);
    return hr;
}

HRESULT copyKeyText(const char16_t* text, std::uint32_t length, char16_t* buffer, std::uint64_t size)
{
    // The size counts characters including the terminator: a text of 64 needs at least 65, and a
    // smaller buffer is left unwritten. Widening before adding 1 keeps the sum from wrapping at
    // the largest 32-bit length.
    if (!buffer || size < std::uint64_t(length) + 1)
        return E_FAIL;
    // Copies the terminator too, so the source must hold a zero at text[length].
    std::memcpy(buffer, text, (std::size_t(length) + 1) * sizeof(char16_t));
    return S_OK;
}

} // namespace vm
