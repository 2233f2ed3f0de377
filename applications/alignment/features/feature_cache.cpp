/*
 * Gives an input its feature arrays, from a disk cache entry where one fits and otherwise by
 * running the detector, and writes fresh results back to the cache. The input is tagged with the
 * detector's settings hash before the cache is asked, because the tag decides which entry is
 * found. prepareFeaturesInBackground and ensureFeatures both tag, look up and fall back to
 * detectAndStoreFeatures; the first then drops the arrays, the second leaves them with the input.
 * What a cache entry delivers is kept only if holdsDetectedFeatures accepts it.
 */
#include "applications/alignment/features/feature_cache.h"

#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/input/scan_input.h"

namespace vm {
namespace {

constexpr std::uint32_t kAllFeatureKinds = 0xFFFFFFFFu;

bool isLaserScan(ISfmInput* input)
{
    GUID id{};
    // A failed class query counts as "not a laser scan", so such an input gets the ordinary
    // limits.
    return SUCCEEDED(input->getClassId(&id)) && id == kLaserScanInputClassId;
}

// The cache's entry operations, or null when there is no usable cache.
Holder<IFileDiskCache> fileCache(IDiskCache* cache)
{
    Holder<IFileDiskCache> files;
    if (cache)
        (void)Holder<IDiskCache>(cache).queryTo(files);
    return files;
}

// The input forgets its arrays and remembers the detector's settings hash.
HRESULT prepareInput(ISfmInput* input, IFeatureDetector* detector)
{
    return input->setContentTag(detector->getSettingsHash());
}

HRESULT writeCacheEntry(IFileDiskCache* cache, ISfmInput* input)
{
    Holder<IStream> stream;
    HRESULT hr = cache->createEntryStream(kFeatureCacheEntryKind, input, kDiskCacheNoSubKey, stream.put());
    // A disabled cache keeps nothing and is no error.
    if (hr == E_NOTIMPL)
        return S_OK;
    VM_RETURN_IF_FAILED(hr);
    hr = input->writeFeatureArrays(stream.get());
    // Lets go of the entry's stream before the entry may be removed below.
    stream.reset();
    if (FAILED(hr))
        (void)cache->removeEntry(kFeatureCacheEntryKind, input, kDiskCacheNoSubKey);
    return hr;
}

struct KindSize {
    std::uint32_t kind;
    std::uint32_t elementSize;
};
constexpr KindSize kDetectedKinds[] = {
    {kFeaturePositions, 8}, {kFeatureColours, 4}, {kFeatureKeys, 4}, {kFeatureDescriptors, kDetectorDescriptorBytes}};

} // namespace

// Extra kinds do no harm: a mask of 0x1F passes, while 0x07 fails for lack of descriptors. A count
// of zero passes too, so an image without features need not be detected again.
bool holdsDetectedFeatures(ISfmInput* input)
{
    if ((input->getFeatureMask() & kDetectedFeatureKinds) != kDetectedFeatureKinds)
        return false;
    const std::uint32_t count = input->getFeatureCount();
    for (const KindSize& k : kDetectedKinds) {
        Holder<IFeatureArray> array;
        if (FAILED(input->getFeatureArray(k.kind, array.put())) || !array)
            return false;
        if (array->getElementSize() != k.elementSize || array->getCount() != count)
            return false;
    }
    return true;
}

HRESULT readCachedFeatures(ISfmInput* input, IStream* stream)
{
    if (!input || !stream)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(input->readFeatureArrays(stream));
    if (holdsDetectedFeatures(input))
        return S_OK;
    (void)input->dropFeatureArrays(kAllFeatureKinds);
    // S_FALSE passes SUCCEEDED, so a caller must compare with S_OK or, as ensureFeatures does,
    // check the input afterwards.
    return S_FALSE;
}

HRESULT storeDetectedFeatures(ISfmInput* input, IFeatureDetector* detector)
{
    if (!input || !detector)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(input->setContentTagOnly(detector->getSettingsHash()));
    VM_RETURN_IF_FAILED(input->dropFeatureArrays(kAllFeatureKinds));
    // Bit k stands for slot k: 0x17 copies slots 0, 1, 2 and 4.
    const std::uint32_t kinds = detector->getFeatureKinds();
    for (std::uint32_t k = 0; k < kFeatureSlotCount; ++k) {
        if (!(kinds & (1u << k)))
            continue;
        Holder<IFeatureArray> array;
        VM_RETURN_IF_FAILED(detector->getFeatureArray(k, array.put()));
        VM_RETURN_IF_FAILED(input->setFeatureArray(array.get()));
    }
    return S_OK;
}

HRESULT detectAndStoreFeatures(IDiskCache* cache, ISfmInput* input, IFeatureDetector* detector)
{
    if (!input || !detector)
        return E_INVALIDARG;
    const char16_t* path = input->getPath();
    if (!path)
        return E_INVALIDARG;
    ImagingHelper helper;
    Holder<IWICBitmapSource> frame;
    VM_RETURN_IF_FAILED(helper.openImageFrame(path, frame.put()));
    // Set for each input, since the detector keeps the scale from one image to the next, and
    // before detection, which applies the limits.
    VM_RETURN_IF_FAILED(detector->setFeatureScale(isLaserScan(input) ? 3.0f : 1.0f));
    VM_RETURN_IF_FAILED(detector->detectFeatures(frame.get()));
    frame.reset();

    VM_RETURN_IF_FAILED(storeDetectedFeatures(input, detector));
    // By now the input holds its arrays, so a failure returned from here concerns the cache entry
    // alone.
    if (Holder<IFileDiskCache> files = fileCache(cache))
        VM_RETURN_IF_FAILED(writeCacheEntry(files.get(), input));
    return S_OK;
}

HRESULT prepareFeaturesInBackground(IDiskCache* cache, ISfmInput* input, IFeatureDetector* detector, bool* detected)
{
    if (detected)
        *detected = false;
    if (!input || !detector)
        return E_INVALIDARG;
    HRESULT hr = prepareInput(input, detector);
    if (SUCCEEDED(hr)) {
        Holder<IFileDiskCache> files = fileCache(cache);
        // Only the entry's existence is checked, not its content; ensureFeatures finds a damaged
        // one when it reads it.
        const bool cached = input->getFeatureMask() == 0 && files &&
                            files->exists(kFeatureCacheEntryKind, input, kDiskCacheNoSubKey) == S_OK;
        if (!cached) {
            hr = detectAndStoreFeatures(cache, input, detector);
            if (detected)
                *detected = true;
        }
    }
    // The background keeps nothing in memory.
    (void)input->dropFeatureArrays(kAllFeatureKinds);
    return hr;
}

HRESULT ensureFeatures(IDiskCache* cache, ISfmInput* input, IFeatureDetector* detector, FeatureOrigin* origin)
{
    // Cache is also the answer when the input already held suitable arrays and nothing was read.
    if (origin)
        *origin = FeatureOrigin::Cache;
    if (!input || !detector)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(prepareInput(input, detector));
    if (input->getFeatureMask() == 0) {
        if (Holder<IFileDiskCache> files = fileCache(cache)) {
            Holder<IStream> stream;
            // A missing or damaged entry is no error: detection follows.
            if (SUCCEEDED(files->openEntryStream(kFeatureCacheEntryKind, input, kDiskCacheNoSubKey, stream.put())))
                (void)readCachedFeatures(input, stream.get());
        }
    }
    // One check covers arrays already held, arrays just read and a failed read, which is why the
    // results above can be ignored.
    if (holdsDetectedFeatures(input))
        return S_OK;
    (void)input->dropFeatureArrays(kAllFeatureKinds);
    // Set before detection runs, so it reads Detected even if that fails.
    if (origin)
        *origin = FeatureOrigin::Detected;
    return detectAndStoreFeatures(cache, input, detector);
}

} // namespace vm
