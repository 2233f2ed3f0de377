/*
 * Holds one table of simplification settings, a row per stored key with its label, kind and
 * bounds, and answers range checks from it. A single typed value, a whole property store and the
 * parameters of a run all go through that table, so a changed bound takes effect for all three at
 * once. The run check names its rows by the key constants that the table uses as well.
 */
#include "applications/mesh/simplify/simplify_settings.h"

#include "applications/mesh/simplify/simplify_model.h"

#include <cstdint>

namespace vm {

namespace {

constexpr SettingKind W = SettingKind::Whole;
constexpr SettingKind N = SettingKind::Number;
constexpr SettingKind B = SettingKind::Switch;
constexpr double kLargestCount = INT32_MAX; // the targets are stored as signed 32-bit words

constexpr const char16_t kAbsoluteKey[] = u"mvsFltTargetTrisCountAbs";
constexpr const char16_t kRelativeKey[] = u"mvsFltTargetTrisCountRel";
constexpr const char16_t kEdgeKey[] = u"mvsFltMinEdgeLength";
constexpr const char16_t kPartsKey[] = u"mvsFltPreserveParts";

constexpr SettingRange kRanges[] = {
    {u"mvsFltSimplificationType", "simplification target kind", W, 0, 2},
    {kAbsoluteKey, "target triangle count", W, 0, kLargestCount},
    {kRelativeKey, "target triangle percentage", W, 0, 100},
    {u"mvsFltTargetTrisCount", "target triangle count", W, 1, kLargestCount},
    {kEdgeKey, "minimal edge length", N, 0, 1e6},
    {kPartsKey, "preserve parts", B, 0, 1},
};

} // namespace

std::span<const SettingRange> simplificationSettingRanges() { return kRanges; }

HRESULT checkSimplificationSetting(std::u16string_view key, double value, std::string* message)
{
    return checkSettingValue(kRanges, key, value, message);
}

HRESULT checkSimplificationSettings(IPropertySet* store, std::string* message)
{
    return checkStoredSettings(kRanges, store, message);
}

HRESULT checkSimplificationParams(const SimplificationParams& params, std::string* message)
{
    // The relative target is a fraction; its key holds whole percentages,
    // so only its bounds are checked.
    const double percent = params.relative * 100.0;
    // Written as a negated range test so that a NaN, for which both comparisons are false, also
    // enters the branch and is passed on with the key's row. A fraction of 0.125 gives 12.5 and
    // continues, although its row is of the whole kind; 1.5 gives 150 and leaves here.
    if (!(percent >= 0.0 && percent <= 100.0))
        return checkSettingValue(kRanges, kRelativeKey, percent, message);
    VM_RETURN_IF_FAILED(checkSettingValue(kRanges, kAbsoluteKey, static_cast<double>(params.absolute), message));
    VM_RETURN_IF_FAILED(checkSettingValue(kRanges, kEdgeKey, params.edgeLengthLimit, message));
    return checkSettingValue(kRanges, kPartsKey, params.preserveParts, message);
}

} // namespace vm
