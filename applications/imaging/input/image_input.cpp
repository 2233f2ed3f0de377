/*
 * Implements one image as an input: opening it gathers size, camera data and pose priors, and the
 * object then serves and changes them and holds the image's feature arrays. open tries the
 * metadata cache first, decodes the file when that gives nothing, and then applies the XMP
 * sidecars and projection file, whose values stay out of the cache. The arrays sit in
 * FeatureArraySlots at one shared count and are emptied when setContentTag announces new content.
 * Poses cross the interfaces as twelve doubles, nine of rotation followed by three of position.
 */
#include "applications/imaging/input/image_input.h"

#include "applications/core/base/string_object.h"
#include "applications/core/streams/file_stream.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/input/feature_array_slots.h"
#include "applications/imaging/input/image_entry.h"
#include "applications/imaging/input/xmp_query_reader.h"
#include "platform/little_endian.h"
#include "platform/wide_format.h"

#include <cstring>

namespace vm {
namespace {

constexpr std::uint32_t kFeatureKinds = FeatureArraySlots::kKinds;
constexpr std::uint8_t kFeatureSetTag[4] = {'M', 'I', 'B', 'T'};
constexpr std::uint32_t kFeatureSetVersion = 1;
constexpr std::uint32_t kNoGroup = 0xFFFFFFFF;
// Tag of an input that has not been given one; its cache key then ends in "-ffffffff".
constexpr std::uint32_t kInitialContentTag = 0xFFFFFFFF;

class ImageInput final
    : public ComObject<ImageInput, IImageInput, IImageInputEdit, ICacheKeySource, IImageMetadata> {
public:
    HRESULT open(const char16_t* path, std::int32_t inputIndex, ISensorDatabase* sensors,
                 IWICMetadataQueryReader* sharedXmp, std::uint32_t openFlags, ICoordinateSystemTable* systems,
                 IMetadataCache* cache);

    // ICacheKeySource: the same key text through the shared key interface.
    HRESULT FormatText(char16_t* buffer, std::uint64_t size) override
    {
        // Clamped because a plain cast would cut the size: a buffer of 2^32 + 5 units would be
        // taken for one of 5.
        return getCacheKey(buffer, size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
    }

    // IImageInput
    HRESULT getCacheKey(char16_t* buffer, std::uint32_t size) override
    {
        if (!buffer || size == 0)
            return E_INVALIDARG;
        StringHolder key;
        // Path and tag in hex: "a.jpg" with tag 0x1F gives "a.jpg-1f", 8 characters, so the buffer
        // needs at least 9 units.
        VM_RETURN_IF_FAILED(formatString(key, u"%s-%x", text(path_), contentTag_));
        const std::uint64_t length = key->GetLength();
        // A shortened key could equal another image's key, so a buffer that is too small gets an
        // empty text and an error.
        if (length + 1 > size) {
            buffer[0] = 0;
            return E_INVALIDARG;
        }
        std::memcpy(buffer, stringText(key), (length + 1) * sizeof(char16_t));
        return S_OK;
    }
    HRESULT getSize(std::uint32_t* width, std::uint32_t* height) override
    {
        if (!width || !height)
            return E_POINTER;
        *width = image_.width;
        *height = image_.height;
        return S_OK;
    }
    float getScale() override { return 1.0f; }
    HRESULT getFeatureArray(std::uint32_t kind, IFeatureArray** out) override { return features_.get(kind, out); }
    HRESULT setFeatureArray(IFeatureArray* array) override { return features_.set(array); }
    // The arrays were computed from the old content, so they go when the tag changes.
    // setContentTagOnly changes the cache key and keeps them.
    HRESULT setContentTag(std::uint32_t tag) override
    {
        contentTag_ = tag;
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
    std::uint32_t getInputFlags() override { return image_.inputFlags; }
    std::int32_t getInputIndex() override { return inputIndex_; }
    float getTexturingWeight() override { return texturingWeight_; }
    HRESULT setTexturingWeight(float weight) override
    {
        texturingWeight_ = weight;
        return S_OK;
    }
    float getMeshingWeight() override { return meshingWeight_; }
    HRESULT setMeshingWeight(float weight) override
    {
        meshingWeight_ = weight;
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
        // The sensor-size bit records what opening the image found out, so callers can neither set
        // nor clear it: with the bit set, passing 0 leaves just that bit.
        image_.inputFlags = (flags & ~kInputNoSensorSize) | (image_.inputFlags & kInputNoSensorSize);
        return S_OK;
    }
    HRESULT dropFeatureArrays(std::uint32_t mask) override
    {
        features_.drop(mask);
        return S_OK;
    }
    HRESULT writeFeatureArrays(IStream* stream) override;
    HRESULT readFeatureArrays(IStream* stream) override;
    const char16_t* getPath() override { return stringText(path_); }
    HRESULT getClassId(GUID* id) override
    {
        if (!id)
            return E_POINTER;
        *id = IImageInputEdit::IID_;
        return S_OK;
    }
    HRESULT getRig(GUID* rig, GUID* instance, std::int32_t* poseIndex) override
    {
        if (!rig || !instance || !poseIndex)
            return E_POINTER;
        // A pose index of -1 means the image belongs to no rig; the outputs are then left
        // untouched.
        if (image_.rigPoseIndex == -1)
            return E_FAIL;
        *rig = image_.rigId;
        *instance = image_.rigInstanceId;
        *poseIndex = image_.rigPoseIndex;
        return S_OK;
    }
    HRESULT setRig(const GUID& rig, const GUID& instance, std::int32_t poseIndex) override
    {
        image_.rigId = rig;
        image_.rigInstanceId = instance;
        image_.rigPoseIndex = poseIndex;
        return S_OK;
    }
    HRESULT getCalibrationPrior(double* values, std::uint32_t* flags, std::int32_t* distortionModel) override
    {
        if (!values || !flags || !distortionModel)
            return E_POINTER;
        // The struct is handed out as a run of doubles in its field order. values must have room
        // for the whole struct, and reordering its fields would change what callers of this method
        // and of setCalibrationPrior see.
        std::memcpy(values, &image_.intrinsics, sizeof(CameraIntrinsics));
        *flags = image_.calibrationFlags;
        *distortionModel = image_.distortionModel;
        return S_OK;
    }
    HRESULT setPosePrior(const double* pose, std::uint32_t flags, ICoordinateSystem* system) override
    {
        if (!pose)
            return E_INVALIDARG;
        // pose must hold twelve doubles; the position starts at index 9. A null system is
        // accepted.
        std::memcpy(image_.priorRotation, pose, sizeof image_.priorRotation);
        std::memcpy(image_.priorPosition, pose + 9, sizeof image_.priorPosition);
        image_.priorCoordinateSystem = Holder<ICoordinateSystem>(system);
        image_.priorFlags = flags;
        return S_OK;
    }
    HRESULT getPosePrior(double* pose, std::uint32_t* flags, ICoordinateSystem** system) override
    {
        if (!pose || !flags || !system)
            return E_POINTER;
        std::memcpy(pose, image_.priorRotation, sizeof image_.priorRotation);
        std::memcpy(pose + 9, image_.priorPosition, sizeof image_.priorPosition);
        *flags = image_.priorFlags;
        *system = image_.priorCoordinateSystem.get();
        // The caller owns this reference. A prior without a system gives a null pointer and still
        // S_OK.
        if (*system)
            (*system)->AddRef();
        return S_OK;
    }
    HRESULT setSidecarPoseFlags(std::uint32_t flags, std::uint32_t reserved) override
    {
        if (reserved)
            return E_NOTIMPL;
        image_.xmpPoseFlags = flags;
        return S_OK;
    }
    HRESULT getSidecarPose(double* pose, std::uint32_t* flags, GUID* component, std::uint64_t* reserved) override
    {
        if (!pose || !flags || !component || !reserved)
            return E_POINTER;
        std::memcpy(pose, image_.xmpRotation, sizeof image_.xmpRotation);
        std::memcpy(pose + 9, image_.xmpPosition, sizeof image_.xmpPosition);
        *flags = image_.xmpPoseFlags;
        *component = image_.componentId;
        *reserved = 0;
        return S_OK;
    }
    HRESULT setLabel(const char16_t* label) override { return setString(label_, label); }
    const char16_t* getLabel() override { return stringText(label_); }

    // IImageInputEdit
    HRESULT setCalibrationGroups(const std::uint64_t* groups) override
    {
        if (!groups)
            return E_INVALIDARG;
        groups_ = *groups;
        return S_OK;
    }
    HRESULT getCalibrationGroups(std::uint64_t* groups) override
    {
        if (!groups)
            return E_INVALIDARG;
        *groups = groups_;
        return S_OK;
    }
    HRESULT setCalibrationPrior(const double* values, std::uint32_t flags, std::int32_t distortionModel) override
    {
        if (!values)
            return E_INVALIDARG;
        std::memcpy(&image_.intrinsics, values, sizeof(CameraIntrinsics));
        image_.calibrationFlags = flags;
        image_.distortionModel = distortionModel;
        return S_OK;
    }

    // IImageMetadata
    GUID getPixelFormat() override { return image_.pixelFormat; }
    float getFocalLengthMm() override { return image_.focalMm; }
    const char16_t* getCameraName() override { return stringText(image_.cameraName); }
    const char16_t* getSerialNumber() override { return stringText(image_.serialNumber); }
    const char16_t* getLensName() override { return stringText(image_.lensName); }
    const char16_t* getLensSerialNumber() override { return stringText(image_.lensSerialNumber); }
    HRESULT getOrientation(std::int32_t* orientation) override
    {
        if (!orientation)
            return E_INVALIDARG;
        // A negative value stands for an orientation that is not known.
        if (image_.orientation < 0)
            return E_FAIL;
        *orientation = image_.orientation;
        return S_OK;
    }
    HRESULT getCaptureTime(FILETIME* time) override
    {
        if (!time)
            return E_POINTER;
        if (!image_.hasCaptureTime)
            return E_FAIL;
        *time = image_.captureTime;
        return S_OK;
    }

private:
    static const char16_t* text(const StringHolder& s) { return stringText(s) ? stringText(s) : u""; }
    HRESULT restoreFromCache(IMetadataCache* cache, std::uint32_t openFlags, ICoordinateSystemTable* systems,
                             ISensorDatabase* sensors);
    HRESULT readImageFile(std::uint32_t openFlags, ISensorDatabase* sensors, ICoordinateSystemTable* systems,
                          IMetadataCache* cache);
    HRESULT readSideFiles(ISensorDatabase* sensors, IWICMetadataQueryReader* sharedXmp, std::uint32_t openFlags,
                          ICoordinateSystemTable* systems);

    StringHolder path_;
    StringHolder label_;
    // What cache, file and side files supplied. Image entries are written from this alone, so
    // labels, weights, groups and the content tag are not cached.
    ImageMetadata image_;
    FeatureArraySlots features_;
    std::uint32_t contentTag_ = kInitialContentTag;
    std::int32_t inputIndex_ = 0;
    // Two 32-bit group numbers packed into one word, both starting as kNoGroup.
    std::uint64_t groups_ = std::uint64_t(kNoGroup) << 32 | kNoGroup;
    float texturingWeight_ = 1.0f;
    float meshingWeight_ = 1.0f;
    std::int32_t depthMapDownscale_ = 1;
};

// Writes a 24-byte header and then one block per filled slot in ascending kind order. A block's
// own kind is ignored on reading, so the mask and this order tell the blocks apart: mask 0x5
// announces positions (bit 0), then keys (bit 2).
HRESULT ImageInput::writeFeatureArrays(IStream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    std::uint8_t header[24];
    std::memcpy(header, kFeatureSetTag, 4);
    storeLe32(header + 4, kFeatureSetVersion);
    storeLe32(header + 8, image_.width);
    storeLe32(header + 12, image_.height);
    storeLe32(header + 16, features_.mask());
    storeLe32(header + 20, features_.count());
    std::uint32_t written = 0;
    VM_RETURN_IF_FAILED(stream->Write(header, sizeof header, &written));
    if (written != sizeof header)
        return E_FAIL;
    for (std::uint32_t k = 0; k < kFeatureKinds; ++k)
        if (IFeatureArray* array = features_.at(k))
            VM_RETURN_IF_FAILED(writeFeatureArrayBlock(array, stream));
    return S_OK;
}

HRESULT ImageInput::readFeatureArrays(IStream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    // Dropped before anything is checked, so a failed read leaves the input with no arrays instead
    // of old ones.
    dropFeatureArrays(0xFFFFFFFF);
    std::uint8_t header[24];
    std::uint32_t read = 0;
    const HRESULT hr = stream->Read(header, sizeof header, &read);
    if (FAILED(hr))
        return hr;
    // Read can succeed with fewer bytes than asked for, so the count is checked separately.
    if (read != sizeof header)
        return E_FAIL;
    if (std::memcmp(header, kFeatureSetTag, 4) != 0 || loadLe32(header + 4) != kFeatureSetVersion)
        return E_INVALIDARG;
    // Positions are normalised by the image size, so arrays saved for another size don't belong to
    // this image.
    if (loadLe32(header + 8) != image_.width || loadLe32(header + 12) != image_.height)
        return E_INVALIDARG;
    const std::uint32_t mask = loadLe32(header + 16);
    const std::uint32_t count = loadLe32(header + 20);
    // Arrays of kinds beyond 7 cannot be held, and a count needs arrays.
    if ((mask >> kFeatureKinds) != 0 || (count != 0 && mask == 0))
        return E_INVALIDARG;
    // Blocks are collected here first, and the slots are filled once each announced block has
    // proved good. An early return releases what was read so far.
    Holder<IFeatureArray> arrays[kFeatureKinds];
    for (std::uint32_t k = 0; k < kFeatureKinds; ++k) {
        if (!(mask & (1u << k)))
            continue;
        // An empty array that serves to carry the kind: element size 0 is allowed with count 0,
        // and readFeatureArray replaces size and data but keeps k.
        HRESULT result = createFeatureArray(arrays[k].put(), 0, k, 0);
        if (SUCCEEDED(result))
            result = readFeatureArrayBlock(arrays[k].get(), stream);
        if (SUCCEEDED(result) && arrays[k]->getCount() != count)
            result = E_INVALIDARG;
        if (FAILED(result))
            return result;
    }
    features_.restore(arrays, mask, count);
    return S_OK;
}

HRESULT ImageInput::restoreFromCache(IMetadataCache* cache, std::uint32_t openFlags, ICoordinateSystemTable* systems,
                                     ISensorDatabase* sensors)
{
    Holder<IMetadataBlob> blob;
    // A failed lookup, for whatever reason, is reported as E_FAIL, so open goes on to the image
    // file.
    if (FAILED(cache->getEntry(stringText(path_), blob.put())))
        return E_FAIL;
    std::uint64_t size = 0;
    const std::uint8_t* data = nullptr;
    VM_RETURN_IF_FAILED(blob->getData(&size, &data));
    return restoreImageEntry(image_, data, size, openFlags, systems, sensors);
}

HRESULT ImageInput::readImageFile(std::uint32_t openFlags, ISensorDatabase* sensors, ICoordinateSystemTable* systems,
                                  IMetadataCache* cache)
{
    ImagingHelper helper;
    Holder<IWICBitmapSource> frame;
    VM_RETURN_IF_FAILED(helper.openImageFrame(stringText(path_), frame.put()));
    VM_RETURN_IF_FAILED(frame->GetSize(&image_.width, &image_.height));
    VM_RETURN_IF_FAILED(frame->GetPixelFormat(&image_.pixelFormat));
    // Size and pixel format are enough here. Leaving before the store matters: an entry without
    // camera data would later be restored as if it were complete.
    if (openFlags & kOpenSizeOnly)
        return S_OK;
    Holder<IWICBitmapFrameDecode> decode;
    Holder<IWICMetadataQueryReader> reader;
    // A source that is no decoder frame, or a frame without metadata, leaves reader null. The
    // image then opens with its size and format, gets no cache entry and is decoded again next
    // time.
    if (SUCCEEDED(frame->QueryInterface(IWICBitmapFrameDecode::IID_, reinterpret_cast<void**>(decode.put()))))
        decode->GetMetadataQueryReader(reader.put());
    if (!reader)
        return S_OK;
    VM_RETURN_IF_FAILED(readEmbeddedMetadata(image_, sensors, reader.get(), openFlags, systems));
    // Stored before the side files are applied, so an edited sidecar takes effect on the next open
    // even when the entry is found. A failed store fails the open.
    if (cache)
        VM_RETURN_IF_FAILED(storeImageEntry(image_, stringText(path_), cache, openFlags, systems, sensors));
    return S_OK;
}

HRESULT ImageInput::readSideFiles(ISensorDatabase* sensors, IWICMetadataQueryReader* sharedXmp,
                                  std::uint32_t openFlags, ICoordinateSystemTable* systems)
{
    StringHolder stem;
    HRESULT hr = sideFileStem(stringText(path_), stem);
    Holder<IWICMetadataQueryReader> own;
    if (SUCCEEDED(hr) && !(openFlags & kOpenNoSidecar)) {
        StringHolder sidecar;
        hr = formatString(sidecar, u"%s.xmp", text(stem));
        IStream* stream = nullptr;
        // A sidecar that can't be opened is no error, as hr keeps the success of formatString; one
        // that opens but can't be parsed is. The XMP reader takes over the stream's reference, so
        // there is no Release here.
        if (SUCCEEDED(hr) && SUCCEEDED(createFileStream(&stream, stringText(sidecar), 0)))
            hr = createXmpQueryReader(own.put(), stream);
    }
    auto apply = [&](IWICMetadataQueryReader* reader) {
        return reader ? applyXmpReader(image_, sensors, reader, systems) : S_OK;
    };
    if (SUCCEEDED(hr)) {
        // Two fields of the open flags choose the order. With both 0 the shared reader is applied
        // first and the image's own sidecar second; first 1 and second 2 swap them; first 0 and
        // second 1 apply the shared one alone.
        const std::uint32_t first = openFlags & kOpenSidecarStepMask;
        hr = first == 0 ? apply(sharedXmp) : first == 1 ? apply(own.get()) : S_OK;
    }
    if (SUCCEEDED(hr)) {
        // Numbered differently from the first step: 0 is the own sidecar, 2 the shared one, and
        // other values skip the step.
        const std::uint32_t second = (openFlags >> kOpenSecondSidecarStepShift) & kOpenSidecarStepMask;
        hr = second == 0 ? apply(own.get()) : second == 2 ? apply(sharedXmp) : S_OK;
    }
    if (SUCCEEDED(hr) && !(openFlags & kOpenNoProjectionFile)) {
        StringHolder projection;
        hr = formatString(projection, u"%s_P.txt", text(stem));
        if (SUCCEEDED(hr))
            hr = readProjectionFile(image_, stringText(projection));
    }
    // Focal priors outside any plausible lens are no priors.
    const double focal = image_.intrinsics.focal;
    // Both ends are excluded, and the lower one is the float 0.001 widened, slightly above the
    // double 0.001, so that value is out too. The flag is cleared while the number itself stays.
    if ((image_.calibrationFlags & kCalibrationFocalPair) && (focal <= double(0.001f) || focal >= 5000.0))
        image_.calibrationFlags &= ~kCalibrationFocalPair;
    return hr;
}

HRESULT ImageInput::open(const char16_t* path, std::int32_t inputIndex, ISensorDatabase* sensors,
                         IWICMetadataQueryReader* sharedXmp, std::uint32_t openFlags, ICoordinateSystemTable* systems,
                         IMetadataCache* cache)
{
    inputIndex_ = inputIndex;
    VM_RETURN_IF_FAILED(setString(path_, path));
    bool restored = false;
    // A size-only open skips the cache, since it needs no metadata.
    if (cache && !(openFlags & kOpenSizeOnly)) {
        const HRESULT hr = restoreFromCache(cache, openFlags, systems, sensors);
        // E_FAIL means there is no usable entry and the file is read instead; other errors, such
        // as out of memory, end the open.
        if (hr != E_FAIL)
            VM_RETURN_IF_FAILED(hr);
        restored = SUCCEEDED(hr);
    }
    if (!restored)
        VM_RETURN_IF_FAILED(readImageFile(openFlags, sensors, systems, cache));
    VM_RETURN_IF_FAILED(readSideFiles(sensors, sharedXmp, openFlags, systems));
    // Without a table the pose priors can't be tied to a coordinate system, so their flags are
    // cleared whatever the cache or side files set.
    if (!systems)
        image_.priorFlags = 0;
    return S_OK;
}

} // namespace

// Cuts the path at the last dot after the last separator. "shots.v2/a.b.jpg" gives "shots.v2/a.b".
// In "shots.v2/a" the dot sets cut to 5, the slash resets it, and the whole path is kept.
HRESULT sideFileStem(const char16_t* path, StringHolder& stem)
{
    if (!path)
        return E_INVALIDARG;
    std::uint64_t length = 0;
    std::uint64_t cut = ~std::uint64_t(0);
    for (; path[length]; ++length) {
        if (path[length] == u'/' || path[length] == u'\\')
            cut = ~std::uint64_t(0); // a dot in a folder name is no extension
        else if (path[length] == u'.')
            cut = length;
    }
    return setStringN(stem, path, cut == ~std::uint64_t(0) ? length : cut);
}

HRESULT createImageInput(const char16_t* path, std::int32_t inputIndex, ISensorDatabase* sensors,
                         IWICMetadataQueryReader* sharedXmp, std::uint32_t openFlags, ICoordinateSystemTable* systems,
                         IMetadataCache* cache, const IID& iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!path)
        return E_INVALIDARG;
    Holder<ImageInput> input;
    VM_RETURN_IF_FAILED((createObject<ImageInput, ImageInput>(input.put())));
    VM_RETURN_IF_FAILED(input->open(path, inputIndex, sensors, sharedXmp, openFlags, systems, cache));
    // The caller's reference comes from QueryInterface. The holder gives up its own on return, so
    // an interface the input doesn't support also destroys it.
    return static_cast<IImageInput*>(input.get())->QueryInterface(iid, out);
}

} // namespace vm
