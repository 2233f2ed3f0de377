// The stored settings a depth-map stage is planned from and their valid
// ranges: the depth-map quality that selects the stage presets, the quality
// level of each model command and the image downscale of the preview and
// normal commands. The model calculation checks them when it starts, the
// command line's "-set" check for one value.
#pragma once

#include "applications/core/properties/setting_range.h"

#include <span>
#include <string>
#include <string_view>

namespace vm {

struct IPropertySet;

// One row per stored key.
std::span<const SettingRange> depthMapSettingRanges();

// S_OK for a value inside the range of a depth-map key (or a key that is
// none); E_INVALIDARG with `message` (may be null) naming the key and its
// range otherwise.
HRESULT checkDepthMapSetting(std::u16string_view key, double value, std::string* message);

// checkDepthMapSetting for every depth-map key present in `store`; the
// first fault answers. E_INVALIDARG for a null store.
HRESULT checkDepthMapSettings(IPropertySet* store, std::string* message);

} // namespace vm
