#include "applications/mvs/depthmaps/depth_map_settings.h"

namespace vm {

namespace {

constexpr SettingKind W = SettingKind::Whole;

// The quality selects one of four presets (depthMapPreset); the levels are
// those of the preview, normal and high commands; a downscale of 0 would
// leave no image to sample.
constexpr SettingRange kRanges[] = {
    {u"MvsDepthMapQuality", "depth-map quality", W, 1, 4},
    {u"MvsPreviewQualityLevel", "preview quality level", W, 0, 2},
    {u"MvsNormalQualityLevel", "normal quality level", W, 0, 2},
    {u"MvsHighQualityLevel", "high quality level", W, 0, 2},
    {u"MvsPreviewDownscaleFactor", "preview image downscale", W, 1, 64},
    {u"MvsNormalDownscaleFactor", "normal image downscale", W, 1, 64},
};

} // namespace

std::span<const SettingRange> depthMapSettingRanges() { return kRanges; }

HRESULT checkDepthMapSetting(std::u16string_view key, double value, std::string* message)
{
    return checkSettingValue(kRanges, key, value, message);
}

HRESULT checkDepthMapSettings(IPropertySet* store, std::string* message)
{
    return checkStoredSettings(kRanges, store, message);
}

} // namespace vm
