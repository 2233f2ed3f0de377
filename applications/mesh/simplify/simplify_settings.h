// The stored settings of a model simplification and their valid ranges:
// the target kind, the absolute and relative targets, the triangle target of
// the command line, the smallest edge length and the part switch. The
// command line's "-set" check uses them for one value; a simplification job
// checks its parameters against the same ranges when it starts.
#pragma once

#include "applications/core/properties/setting_range.h"

#include <span>
#include <string>
#include <string_view>

namespace vm {

struct IPropertySet;
struct SimplificationParams;

// One row per stored key.
std::span<const SettingRange> simplificationSettingRanges();

// S_OK for a value inside the range of a simplification key (or a key that
// is none); E_INVALIDARG with `message` (may be null) naming the key and
// its range otherwise.
HRESULT checkSimplificationSetting(std::u16string_view key, double value, std::string* message);

// checkSimplificationSetting for every simplification key present in
// `store`; the first fault answers. E_INVALIDARG for a null store.
HRESULT checkSimplificationSettings(IPropertySet* store, std::string* message);

// The parameters of one run against the keys they come from: the relative
// target as a percentage, the absolute target, the edge length and the
// part switch. A target of 0 leaves that target unused.
HRESULT checkSimplificationParams(const SimplificationParams& params, std::string* message);

} // namespace vm
