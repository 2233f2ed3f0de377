// FeatureDetector: turns one image (a bitmap source) into the feature
// arrays an alignment input carries: positions normalised by the larger
// side around the centre (kind 0), colours (kind 1), scales (kind 2) and
// 48-byte descriptors (kind 4). It streams grey rows 38 R + 75 G + 15 B
// through a scale-space detector (optionally after a box reduction by the
// downscale factor), keeps a 16-times reduced colour copy for the colours,
// orders the keypoints by scale, largest first, and keeps at most the
// configured number per megapixel and per image.
//
// One object per thread and detector configuration, reused for many
// images; keypoint storage is kept from image to image. No locks.
// Errors: the first failing platform, detector or allocation step is
// returned; a keypoint that cannot be stored fails the whole detection
// (no arrays are left), so a truncated feature set is never stored.
#pragma once

#include "applications/alignment/engine/alignment_settings.h"
#include "applications/imaging/codecs/wic_interfaces.h"
#include "applications/imaging/input/feature_array.h"

#include <cstdint>

namespace vm {

// The kinds the detector makes: positions, colours, scales, descriptors.
inline constexpr std::uint32_t kDetectedFeatureKinds = 0x17;
inline constexpr std::uint32_t kFeatureSlotCount = 8;
inline constexpr std::uint32_t kDetectorDescriptorBytes = 48;
// The sensitivity range the scale-space detector accepts.
inline constexpr float kMinimumSensitivity = 10.0f;
inline constexpr float kMaximumSensitivity = 10240.0f;

struct IFeatureDetector : IUnknown {
    static constexpr IID IID_ = makeGuid("2692B784-247F-4E79-B8D7-A96C71D80175");
    // Multiplies both limits (3.0 for laser scans, 1.0 otherwise).
    virtual HRESULT setFeatureScale(float scale) = 0;
    virtual HRESULT detectFeatures(IWICBitmapSource* source) = 0;
    // kDetectedFeatureKinds.
    virtual std::uint32_t getFeatureKinds() = 0;
    // Keypoints delivered for the last image, before the limits.
    virtual std::uint32_t getKeypointCount() = 0;
    // The value stored features are recognised by (the per-megapixel limit
    // is not part of it).
    virtual std::uint32_t getSettingsHash() = 0;
    // E_INVALIDARG for a kind above 7, E_POINTER, E_FAIL for an empty slot.
    virtual HRESULT getFeatureArray(std::uint32_t kind, IFeatureArray** out) = 0;
    virtual const DetectorSettings* getDetectorSettings() = 0;
};

// The settings as stored: a downscale factor of 0 becomes 1. E_POINTER for
// a null out or settings pointer; on failure nothing is handed out.
HRESULT createFeatureDetector(IFeatureDetector** out, const DetectorSettings* settings);

// "f001" … "f004" of a settings store, with their defaults (10000, 40000, 1,
// 100.0) when absent; a null store gives the defaults.
DetectorSettings readDetectorSettings(IPropertySet* store);

// ((per image << 5) + downscale) XOR (sensitivity x 1000 truncated by the
// Double to Int32 rule, times 7), in 32 bits.
std::uint32_t detectorSettingsHash(const DetectorSettings& settings);

// How many of `count` keypoints (largest scale first) an image of w x h
// detector pixels keeps: at most per-megapixel x w h / 10^6 x feature scale
// and per-image x feature scale, each truncated, in single precision (the
// pixel count formed in 64 bits); a maximum of 0 is no limit.
std::uint32_t limitFeatureCount(std::uint32_t count, std::uint32_t w, std::uint32_t h,
                                const DetectorSettings& settings, float featureScale);

} // namespace vm
