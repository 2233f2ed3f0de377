// The records the control-point overlay of the image views draws from and
// the control-point tool hit-tests over: one measurement marker in view
// pixels, and one distance constraint of the shown image.
#pragma once

#include "applications/core/base/string_object.h"

#include <cstdint>
#include <vector>

namespace vm {

struct MeasurementDisplayItem {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t pointIndex = -1;
    std::uint32_t measurementKey = 0;
    std::uint8_t linked = 0;
    std::int32_t linkX = 0;
    std::int32_t linkY = 0;
};

struct ConstraintEndSlot {
    std::int32_t point = -1;
    std::int32_t listPosition = -1;
};

struct ConstraintDisplayItem {
    std::int32_t constraintIndex = -1;
    std::uint8_t visible = 0;
    float displayValue = 0.0f;
    Holder<IString> units;
    std::uint8_t hasValue = 0;
    ConstraintEndSlot ends[4];
};

struct MeasurementDisplayLists {
    std::vector<MeasurementDisplayItem> defined;
    std::vector<MeasurementDisplayItem> suggested;
};

} // namespace vm
