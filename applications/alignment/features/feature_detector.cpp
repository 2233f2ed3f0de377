/*
 * Turns an image into position, colour, scale and descriptor arrays. detectFeatures clears the
 * previous result, converts the source to 8-bit RGBA and streams its rows as grey values into the
 * scale-space detector, directly or through a box reduction, while a second reducer gathers
 * colours from the full-size rows. Keypoints come back through KeypointSink into storeKeypoint,
 * which links them into a list of pooled nodes and records the first failure in sinkFailure_ to
 * stop the streaming. extractFeatureArrays then sorts the list, cuts it to the limits and fills
 * the slots that getFeatureArray hands out. Free functions at the end read, apply and hash the
 * settings.
 */
#include "applications/alignment/features/feature_detector.h"

#include "applications/alignment/detector/scale_space_detector.h"
#include "applications/alignment/features/box_downsampler.h"
#include "applications/core/containers/chunked_array.h"
#include "applications/core/properties/property_value.h"
#include "applications/imaging/image/imaging_helper.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

namespace vm {
namespace {

constexpr std::uint32_t kColourFactor = 16;
// Images (or reduced images) this small in either direction give no features.
constexpr std::uint32_t kSmallestSide = 31;
constexpr std::int32_t kDefaultSensitivityThousandths = 200000;

// One stored keypoint: the descriptor, then x, y, response and scale, then
// the link of the list through the nodes.
struct alignas(16) KeypointNode {
    // Room for the longest descriptor kept; storeKeypoint writes only the delivered length, so the
    // bytes behind it are undefined.
    std::uint8_t descriptor[128];
    float x;
    float y;
    float response;
    float scale;
    KeypointNode* next;
};
// Pins the layout: the link at 144 plus a pointer, rounded up to the 16-byte alignment, gives 160
// bytes.
static_assert(offsetof(KeypointNode, x) == 128 && offsetof(KeypointNode, y) == 132 &&
              offsetof(KeypointNode, response) == 136 && offsetof(KeypointNode, scale) == 140 &&
              offsetof(KeypointNode, next) == 144 && sizeof(KeypointNode) == 160);
// A chunk takes 4096 x 160 = 655360 bytes. Nodes are linked by address, so they must not move
// while the store grows.
constexpr std::uint64_t kNodesPerChunk = 4096;

class FeatureDetector;

// Receives the scale-space detector's keypoints for its FeatureDetector. It
// keeps a plain pointer to the detector (which owns the scale-space detector,
// which holds this sink): no reference cycle. Never queried beyond IUnknown.
class KeypointSink final : public IKeypointSink {
public:
    explicit KeypointSink(FeatureDetector* owner) : owner_(owner) {}
    virtual ~KeypointSink() = default;

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (iid != IID_IUnknown)
            return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IUnknown*>(this);
        return S_OK;
    }
    std::uint32_t AddRef() override { return std::uint32_t(refs_.fetch_add(1, std::memory_order_relaxed) + 1); }
    std::uint32_t Release() override
    {
        // Acquire-release ordering makes other threads' earlier use of the object visible to the
        // thread that deletes it. The result comes from the local copy because refs_ may be gone
        // by then.
        const std::int32_t previous = refs_.fetch_sub(1, std::memory_order_acq_rel);
        if (previous == 1)
            delete this;
        return std::uint32_t(previous - 1);
    }
    HRESULT addKeypoint(const KeypointRecord* record, const std::uint8_t* descriptor,
                        const std::int16_t* orientationPatch) override;

private:
    FeatureDetector* owner_;
    // Starts at one: the reference that FeatureDetector::init adopts without another AddRef.
    std::atomic<std::int32_t> refs_{1};
};

class FeatureDetector final : public ComObject<FeatureDetector, IFeatureDetector> {
public:
    ~FeatureDetector() override
    {
        // The scale-space detector holds the sink, which points back here.
        scaleSpace_.reset();
        sink_.reset();
    }

    HRESULT init(const DetectorSettings* settings)
    {
        if (!settings)
            return E_POINTER;
        settings_ = *settings;
        // Keeps getDetectorSettings in line with what is done; detectorSettingsHash maps 0 to 1 as
        // well, so both spellings share one hash.
        if (settings_.downscale == 0)
            settings_.downscale = 1;
        featureScale_ = 1.0f;
        auto* sink = new (std::nothrow) KeypointSink(this);
        if (!sink)
            return E_OUTOFMEMORY;
        sink_ = Holder<IKeypointSink>::adopt(sink);
        VM_RETURN_IF_FAILED(createScaleSpaceDetector(scaleSpace_.put(), sink_.get()));
        // A finite sensitivity is brought into the detector's range; a
        // non-finite one leaves the detector's default.
        const float sensitivity = settings_.sensitivity;
        if (std::isfinite(sensitivity)) {
            // The detector takes thousandths: 5.0 is raised to 10.0 and passed as 10000, 100.0 is
            // passed as 100000. settings_ keeps the value as given, so 5.0 and 10.0 detect alike
            // but hash differently.
            const float clamped = sensitivity < kMinimumSensitivity
                ? kMinimumSensitivity
                : (sensitivity > kMaximumSensitivity ? kMaximumSensitivity : sensitivity);
            (void)scaleSpace_->setDetectorParameter(kSensitivityThousandths,
                                                    truncateToInt32(double(clamped * 1000.0f)));
        } else {
            (void)scaleSpace_->setDetectorParameter(kSensitivityThousandths, kDefaultSensitivityThousandths);
        }
        VM_RETURN_IF_FAILED(createBoxDownsampler(colours_.put()));
        // Whether downscaler_ exists is what detectFeatures later goes by to choose between the
        // reduced and the full-size path.
        if (factor() > 1)
            VM_RETURN_IF_FAILED(createBoxDownsampler(downscaler_.put()));
        return S_OK;
    }

    // IFeatureDetector
    HRESULT setFeatureScale(float scale) override
    {
        featureScale_ = scale;
        return S_OK;
    }
    HRESULT detectFeatures(IWICBitmapSource* source) override;
    std::uint32_t getFeatureKinds() override { return kDetectedFeatureKinds; }
    std::uint32_t getKeypointCount() override { return keypointCount_; }
    std::uint32_t getSettingsHash() override { return detectorSettingsHash(settings_); }
    HRESULT getFeatureArray(std::uint32_t kind, IFeatureArray** out) override
    {
        if (kind >= kFeatureSlotCount)
            return E_INVALIDARG;
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Empty before the first detection, after a failed one, and for the kinds that are not
        // made (3, 5, 6 and 7).
        if (!slots_[kind])
            return E_FAIL;
        return slots_[kind].copyTo(out);
    }
    const DetectorSettings* getDetectorSettings() override { return &settings_; }

    // From the sink.
    HRESULT storeKeypoint(const KeypointRecord* record, const std::uint8_t* descriptor)
    {
        KeypointNode* node = nullptr;
        HRESULT hr = record && descriptor ? store_.takeNextSlot(&node) : E_INVALIDARG;
        // Keeps the first failure only, as later ones tend to follow from it. It is recorded as
        // well as returned, so that detectFeatures learns of it whatever the scale-space detector
        // does with the result.
        if (FAILED(hr)) {
            if (SUCCEEDED(sinkFailure_))
                sinkFailure_ = hr;
            return hr;
        }
        // Cuts a longer descriptor to the node's 128 bytes.
        const std::uint32_t length = record->descriptorLength < 128 ? record->descriptorLength : 128;
        std::memcpy(node->descriptor, descriptor, length);
        node->x = record->x;
        node->y = record->y;
        node->response = record->response;
        node->scale = record->scale;
        // Prepending leaves the list in reverse order of arrival; the stable sort keeps that order
        // among equal scales.
        node->next = head_;
        head_ = node;
        ++keypointCount_;
        // One length stands for the whole image: extractFeatureArrays copies this many bytes from
        // each node, so the keypoints of an image must share it.
        descriptorLength_ = length;
        return S_OK;
    }

private:
    std::uint32_t factor() const { return static_cast<std::uint32_t>(settings_.downscale); }
    HRESULT streamFullResolution(IWICBitmapSource* rgba, std::uint32_t w, std::uint32_t h);
    HRESULT streamReduced(IWICBitmapSource* rgba, std::uint32_t w, std::uint32_t h, std::uint32_t& rw,
                          std::uint32_t& rh);
    HRESULT pushGreyRow(const std::uint8_t* rgba, std::uint32_t w);
    void sortByScale();
    HRESULT extractFeatureArrays(std::uint32_t w, std::uint32_t h);

    DetectorSettings settings_{};
    Holder<IScaleSpaceDetector> scaleSpace_;
    Holder<IBoxDownsampler> colours_;
    Holder<IBoxDownsampler> downscaler_;
    Holder<IKeypointSink> sink_;
    std::uint32_t keypointCount_ = 0;
    ChunkedArray<KeypointNode, kNodesPerChunk> store_;
    // Newest keypoint first until sortByScale relinks the list, largest scale first. Points into
    // store_, so it must be cleared whenever the store is rewound.
    KeypointNode* head_ = nullptr;
    std::uint32_t descriptorLength_ = 0;
    float featureScale_ = 1.0f;
    Holder<IFeatureArray> slots_[kFeatureSlotCount];
    HRESULT sinkFailure_ = S_OK;
};

HRESULT KeypointSink::addKeypoint(const KeypointRecord* record, const std::uint8_t* descriptor, const std::int16_t*)
{
    return owner_->storeKeypoint(record, descriptor);
}

// Copies a single row, tightly packed. 4 * w cannot overflow because detectFeatures limits w to
// 0x3FFFFFFF, which gives 0xFFFFFFFC bytes.
HRESULT copyRow(IWICBitmapSource* rgba, std::uint32_t y, std::uint32_t w, std::uint8_t* row)
{
    const WICRect rect{0, std::int32_t(y), std::int32_t(w), 1};
    return rgba->CopyPixels(&rect, 4 * w, 4 * w, row);
}

HRESULT FeatureDetector::pushGreyRow(const std::uint8_t* rgba, std::uint32_t w)
{
    float* row = nullptr;
    std::uint32_t width = 0;
    // Fetched anew for each row, so nothing here depends on the buffer staying in place after
    // pushRow.
    VM_RETURN_IF_FAILED(scaleSpace_->getRowBuffer(&row, &width));
    if (width < w)
        return E_UNEXPECTED;
    for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t* p = rgba + 4 * std::size_t(x);
        // The weights add up to 128, so grey runs from 0 to 255 x 128 = 32640 and is not scaled
        // back to 0 … 255. Alpha is ignored; as the colours are premultiplied, transparent pixels
        // come out dark.
        row[x] = float(38 * std::int32_t(p[0]) + 75 * std::int32_t(p[1]) + 15 * std::int32_t(p[2]));
    }
    return scaleSpace_->pushRow();
}

HRESULT FeatureDetector::streamFullResolution(IWICBitmapSource* rgba, std::uint32_t w, std::uint32_t h)
{
    // No image is begun for an empty source; extractFeatureArrays then makes arrays of zero
    // elements.
    if (w == 0 || h == 0)
        return S_OK;
    VM_RETURN_IF_FAILED(scaleSpace_->beginImage(w, h));
    HRESULT hr = colours_->Init(w, h, kColourFactor);
    if (SUCCEEDED(hr) && w > kSmallestSide && h > kSmallestSide) {
        std::uint8_t* row = nullptr;
        std::uint32_t width = 0;
        hr = colours_->GetRowBuffer(&row, &width);
        // The colour reducer's buffer doubles as the copy target: the grey values are taken from
        // it before PushRow hands the row to the reducer. A failure in the sink ends the loop as
        // well.
        for (std::uint32_t y = 0; y < h && SUCCEEDED(hr) && SUCCEEDED(sinkFailure_); ++y) {
            hr = copyRow(rgba, y, w, row);
            if (SUCCEEDED(hr))
                hr = pushGreyRow(row, w);
            if (SUCCEEDED(hr))
                hr = colours_->PushRow();
        }
    }
    // Runs after a failed row too, so that a begun image is always finished; the earlier error
    // takes precedence over this result.
    const HRESULT finished = scaleSpace_->finishImage();
    return FAILED(hr) ? hr : finished;
}

HRESULT FeatureDetector::streamReduced(IWICBitmapSource* rgba, std::uint32_t w, std::uint32_t h,
                                       std::uint32_t& rw, std::uint32_t& rh)
{
    const std::uint32_t f = factor();
    VM_RETURN_IF_FAILED(downscaler_->Init(w, h, f));
    VM_RETURN_IF_FAILED(colours_->Init(w, h, kColourFactor));
    std::uint8_t* row = nullptr;
    std::uint8_t* colourRow = nullptr;
    std::uint32_t width = 0;
    VM_RETURN_IF_FAILED(downscaler_->GetRowBuffer(&row, &width));
    VM_RETURN_IF_FAILED(colours_->GetRowBuffer(&colourRow, &width));
    for (std::uint32_t y = 0; y < h; ++y) {
        VM_RETURN_IF_FAILED(copyRow(rgba, y, w, row));
        // Both reducers need the full-size row, and each reads from its own buffer, so the pixels
        // are fetched once and duplicated.
        std::memcpy(colourRow, row, 4 * std::size_t(w));
        VM_RETURN_IF_FAILED(downscaler_->PushRow());
        VM_RETURN_IF_FAILED(colours_->PushRow());
    }
    // Rounded down, whereas the reducer's output is rounded up: a width of 1000 with factor 3
    // gives 334 output pixels, of which 333 are used. Cells averaged from fewer pixels at the
    // right and bottom edges thus stay out of detection.
    rw = w / f;
    rh = h / f;
    // Returns before beginImage; with rw and rh set, extractFeatureArrays sees the small size and
    // keeps nothing.
    if (rw <= kSmallestSide || rh <= kSmallestSide)
        return S_OK;
    std::uint32_t strideBytes = 0;
    const std::uint32_t* pixels = nullptr;
    VM_RETURN_IF_FAILED(downscaler_->GetOutput(&strideBytes, &pixels));
    VM_RETURN_IF_FAILED(scaleSpace_->beginImage(rw, rh));
    HRESULT hr = S_OK;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pixels);
    // Steps by the output's stride, which is wider than rw pixels.
    for (std::uint32_t y = 0; y < rh && SUCCEEDED(hr) && SUCCEEDED(sinkFailure_); ++y)
        hr = pushGreyRow(bytes + std::size_t(y) * strideBytes, rw);
    const HRESULT finished = scaleSpace_->finishImage();
    return FAILED(hr) ? hr : finished;
}

HRESULT FeatureDetector::detectFeatures(IWICBitmapSource* source)
{
    // Cleared before the arguments are checked, so any failure, a null source included, leaves no
    // arrays of the previous image behind.
    keypointCount_ = 0;
    head_ = nullptr;
    store_.rewind();
    descriptorLength_ = 0;
    sinkFailure_ = S_OK;
    for (auto& slot : slots_)
        slot.reset();
    if (!source)
        return E_INVALIDARG;

    std::uint32_t w = 0, h = 0;
    VM_RETURN_IF_FAILED(source->GetSize(&w, &h));
    // Rows are copied with a 32-bit stride.
    if (w > 0x3FFFFFFFu || h > 0x7FFFFFFFu)
        return E_OUTOFMEMORY;
    Holder<IWICBitmapSource> rgba;
    VM_RETURN_IF_FAILED(convertToPixelFormat(GUID_WICPixelFormat32bppPRGBA, source, rgba.put()));

    // The reduced path overwrites w and h with the reduced size. Keypoint coordinates are in those
    // pixels, so the normalisation and the limits in extractFeatureArrays must use them too.
    if (downscaler_)
        VM_RETURN_IF_FAILED(streamReduced(rgba.get(), w, h, w, h));
    else
        VM_RETURN_IF_FAILED(streamFullResolution(rgba.get(), w, h));
    // A keypoint that could not be stored makes the set incomplete: nothing
    // is kept rather than a truncated set under the usual settings hash.
    if (FAILED(sinkFailure_))
        return sinkFailure_;
    return extractFeatureArrays(w, h);
}

// Stable least-significant-digit radix sort of the list on the complement
// of the scale's bits (largest scale first), in passes of 11, 11 and 10 bits.
void FeatureDetector::sortByScale()
{
    // 11 bits per digit; the last pass has only 10 bits left and uses the lower half of the
    // buckets.
    constexpr std::uint32_t kBuckets = 2048;
    static constexpr int kShift[3] = {0, 11, 22};
    KeypointNode* heads[kBuckets];
    KeypointNode* tails[kBuckets];
    for (int pass = 0; pass < 3; ++pass) {
        std::memset(heads, 0, sizeof heads);
        std::memset(tails, 0, sizeof tails);
        for (KeypointNode* node = head_; node;) {
            KeypointNode* next = node->next;
            // For non-negative floats the bit patterns order like the values, and the complement
            // reverses that: 2.0 (0x40000000) becomes 0xBFFFFFFF and 1.0 (0x3F800000) becomes
            // 0xC07FFFFF, so 2.0 sorts first. Scales must not be negative.
            const std::uint32_t key = ~std::bit_cast<std::uint32_t>(node->scale);
            const std::uint32_t bucket = (key >> kShift[pass]) & (kBuckets - 1);
            // Cuts the old link, saved in next above, so that the last node of each bucket ends
            // its chain. Appending at the tail keeps each pass stable, which the following passes
            // rely on.
            node->next = nullptr;
            if (tails[bucket])
                tails[bucket]->next = node;
            else
                heads[bucket] = node;
            tails[bucket] = node;
            node = next;
        }
        // Chains the buckets in ascending key order; an empty list leaves head_ null.
        KeypointNode* first = nullptr;
        KeypointNode* last = nullptr;
        for (std::uint32_t b = 0; b < kBuckets; ++b) {
            if (!heads[b])
                continue;
            if (last)
                last->next = heads[b];
            else
                first = heads[b];
            last = tails[b];
        }
        head_ = first;
    }
}

HRESULT FeatureDetector::extractFeatureArrays(std::uint32_t w, std::uint32_t h)
{
    // Must come before the cut to n, which keeps the front of the list and thereby the largest
    // scales.
    sortByScale();
    std::uint32_t n = limitFeatureCount(keypointCount_, w, h, settings_, featureScale_);
    if (w <= kSmallestSide || h <= kSmallestSide)
        n = 0;

    // Without keypoints no length was recorded; 48 then gives the empty array the element size
    // that holdsDetectedFeatures demands.
    const std::uint32_t descriptorBytes = descriptorLength_ ? descriptorLength_ : kDetectorDescriptorBytes;
    Holder<IFeatureArray> positions, scales, descriptors, colours;
    VM_RETURN_IF_FAILED(createFeatureArray(positions.put(), n, kFeaturePositions, 8));
    VM_RETURN_IF_FAILED(createFeatureArray(scales.put(), n, kFeatureKeys, 4));
    VM_RETURN_IF_FAILED(createFeatureArray(descriptors.put(), n, kFeatureDescriptors, descriptorBytes));
    VM_RETURN_IF_FAILED(createFeatureArray(colours.put(), n, kFeatureColours, 4));

    auto* position = static_cast<float*>(positions->getData());
    auto* scale = static_cast<std::uint32_t*>(scales->getData());
    auto* descriptor = static_cast<std::uint8_t*>(descriptors->getData());
    auto* colour = static_cast<std::uint32_t*>(colours->getData());
    // Both axes share one scale, which preserves the aspect ratio: in a 4000 x 3000 image the
    // centre maps to (0, 0) and the corner (4000, 3000) to (0.5, 0.375).
    const float s = 1.0f / float(w > h ? w : h);
    const float halfW = 0.5f * float(w);
    const float halfH = 0.5f * float(h);
    KeypointNode* node = head_;
    for (std::uint32_t i = 0; i < n && node; ++i, node = node->next) {
        // Scales are stored as the raw bits of the float, not converted to an integer.
        scale[i] = std::bit_cast<std::uint32_t>(node->scale);
        position[2 * i] = (node->x - halfW) * s;
        position[2 * i + 1] = (node->y - halfH) * s;
        // Normalised coordinates let the colour image, always reduced from the full size, serve
        // keypoints found in a reduced one.
        colour[i] = colours_->SampleBilinear(node->x / float(w), node->y / float(h));
        std::memcpy(descriptor + std::size_t(i) * descriptorBytes, node->descriptor, descriptorBytes);
    }
    // Filled only once all four arrays exist, so a failed allocation above leaves every slot
    // empty.
    slots_[kFeaturePositions] = positions;
    slots_[kFeatureColours] = colours;
    slots_[kFeatureKeys] = scales;
    slots_[kFeatureDescriptors] = descriptors;
    return S_OK;
}

} // namespace

HRESULT createFeatureDetector(IFeatureDetector** out, const DetectorSettings* settings)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!settings)
        return E_POINTER;
    return createObject<IFeatureDetector, FeatureDetector>(out, settings);
}

DetectorSettings readDetectorSettings(IPropertySet* store)
{
    // The same defaults are passed to the getters below; change both together, or a null store and
    // an empty one will differ.
    DetectorSettings settings{10000, 40000, 1, 100.0f};
    if (!store)
        return settings;
    settings.maxFeaturesPerMegapixel = store->GetInt32(u"f001", 10000);
    settings.maxFeaturesPerImage = store->GetInt32(u"f002", 40000);
    settings.downscale = store->GetInt32(u"f003", 1);
    settings.sensitivity = store->GetFloat(u"f004", 100.0f);
    return settings;
}

// With the default settings a 4000 x 3000 image allows 12 x 10000 = 120000 by area and 40000 per
// image, so at most 40000 stay; a feature scale of 3 raises these to 360000 and 120000.
std::uint32_t limitFeatureCount(std::uint32_t count, std::uint32_t w, std::uint32_t h,
                                const DetectorSettings& settings, float featureScale)
{
    std::uint32_t n = count;
    // NaN and values beyond 32 bits limit nothing; negative ones keep none.
    const auto limit = [&n](float value) {
        // Written as a negated comparison so that NaN returns here as well; it also keeps the
        // conversion below within range.
        if (!(value < 4294967296.0f))
            return;
        const std::uint64_t kept = value > 0.0f ? static_cast<std::uint64_t>(value) : 0;
        if (kept < n)
            n = static_cast<std::uint32_t>(kept);
    };
    // Negative settings turn into huge limits: a per-image value of -1 becomes 4294967295, rounds
    // to 2^32 as a float and, at scale 1, limits nothing.
    const auto perMegapixel = static_cast<std::uint32_t>(settings.maxFeaturesPerMegapixel);
    const auto perImage = static_cast<std::uint32_t>(settings.maxFeaturesPerImage);
    if (perMegapixel != 0)
        limit(float(std::uint64_t(w) * h) / 1000000.0f * float(perMegapixel) * featureScale);
    if (perImage != 0)
        limit(float(perImage) * featureScale);
    return n;
}

// Defaults: (40000 << 5) + 1 = 1280001, XOR 100000 x 7 = 700000, gives 1648225. Inputs are tagged
// with this value, so changing the formula makes existing cache entries go unrecognised.
std::uint32_t detectorSettingsHash(const DetectorSettings& settings)
{
    const auto perImage = static_cast<std::uint32_t>(settings.maxFeaturesPerImage);
    const auto downscale = static_cast<std::uint32_t>(settings.downscale == 0 ? 1 : settings.downscale);
    const auto thousandths = static_cast<std::uint32_t>(truncateToInt32(double(settings.sensitivity * 1000.0f)));
    return ((perImage << 5) + downscale) ^ (thousandths * 7u);
}

} // namespace vm
