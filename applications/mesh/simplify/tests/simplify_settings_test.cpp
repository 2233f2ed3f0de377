/*
 * Checks the validation of simplification settings, both for a whole parameter set and for a
 * single key. Each rejected set has one bad field, so the key named in the message shows which
 * check refused it.
 */
#include "applications/mesh/simplify/simplify_settings.h"

#include "applications/mesh/simplify/simplify_model.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace vm {
namespace {

TEST(SimplifySettings, ParametersOfARunAreCheckedAgainstTheirKeys)
{
    struct Case {
        const char* what;
        SimplificationParams params;
        const char* faultKey; // null when accepted
    };
    // Comparisons with NaN are false, so a test for "below min or above max" alone would let it
    // through; the case below demands that it is refused.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        // What the command line's -simplify sends.
        {"batch", {0.0, 5000, 0.0, 1}, nullptr},
        {"whole model", {1.0, 0, 0.0, 0}, nullptr},
        {"longest edge", {0.1, 1000000, 1e6, 1}, nullptr},
        {"relative above all", {1.01, 0, 0.0, 0}, "mvsFltTargetTrisCountRel"},
        {"relative below none", {-0.5, 0, 0.0, 0}, "mvsFltTargetTrisCountRel"},
        {"relative not a number", {nan, 0, 0.0, 0}, "mvsFltTargetTrisCountRel"},
        {"absolute past 31 bits", {0.0, 1ull << 31, 0.0, 0}, "mvsFltTargetTrisCountAbs"},
        {"negative edge", {0.0, 10, -1.0, 0}, "mvsFltMinEdgeLength"},
        {"switch", {0.0, 10, 0.0, 2}, "mvsFltPreserveParts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh for each case, so the check for an empty message cannot see text from an earlier
        // one.
        std::string message;
        const HRESULT hr = checkSimplificationParams(c.params, &message);
        if (!c.faultKey) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(message, "");
        } else {
            EXPECT_EQ(hr, E_INVALIDARG);
            // The quotes are part of the search: without them a key would also match inside a
            // longer one, as mvsFltTargetTrisCount does in mvsFltTargetTrisCountRel.
            EXPECT_NE(message.find(std::string("\"") + c.faultKey + "\""), std::string::npos) << message;
        }
    }
}

TEST(SimplifySettings, EveryKeyHasAUsableRange)
{
    for (const SettingRange& range : simplificationSettingRanges()) {
        EXPECT_LT(range.min, range.max);
        // The upper end belongs to the range; nothing is asked here of the lower end.
        EXPECT_TRUE(range.contains(range.max));
    }
    std::string message;
    // 0 is one below the smallest accepted count, 1.
    EXPECT_EQ(E_INVALIDARG, checkSimplificationSetting(u"mvsFltTargetTrisCount", 0, &message));
    EXPECT_EQ(message, "the setting \"mvsFltTargetTrisCount\" (target triangle count) takes whole numbers from 1 to "
                       "2147483647");
}

} // namespace
} // namespace vm
