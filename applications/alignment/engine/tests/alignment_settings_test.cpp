/*
 * Checks how alignment and detector settings are read from a property set, and how single values
 * and whole stores are checked against their ranges. Most tests go through readWith, which fills a
 * fresh store, reads it and returns both records with the number of log lines. The table from
 * alignmentSettingKeys drives the generic tests, so a new row is covered without a new test.
 * Reading and checking are separate paths: the reader accepts or replaces values that
 * checkAlignmentSetting refuses, such as 0 for "s220" or "s005".
 */
#include "applications/alignment/engine/alignment_settings.h"
#include "applications/alignment/engine/testing/recording_progress.h"
#include "applications/bundle/records/camera_model_type.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace vm {
namespace {

// Everything one read produces. The records start zeroed, and the log count is copied out because
// the sink does not outlive readWith.
struct Reading {
    AlignmentSettings s{};
    DetectorSettings d{};
    std::size_t logLines = 0;
};

// Builds a new store and sink for every call, so no value or log line carries over between
// readings. The fill function runs before the read. EXPECT is used because the ASSERT macros need
// a function that returns void.
template <class Fill>
Reading readWith(Fill fill)
{
    Holder<IPropertySet> store;
    EXPECT_EQ(S_OK, createPropertySet(store.put()));
    fill(store.get());
    Holder<testing::RecordingProgress> progress;
    EXPECT_EQ(S_OK, (createObject<testing::RecordingProgress, testing::RecordingProgress>(progress.put())));
    Reading r;
    EXPECT_EQ(S_OK, readAlignmentSettings(store.get(), progress.get(), &r.s, &r.d));
    r.logLines = progress->logs.size();
    return r;
}

TEST(AlignmentSettings, EmptyStoreGivesEveryDerivedAndFixedValue)
{
    const Reading r = readWith([](IPropertySet*) {});
    const AlignmentSettings& s = r.s;
    // The limits are 48 times a square: 48 x 40^2 = 76800 here, and 48 x 25^2 = 30000 and 48 x
    // 30^2 = 43200 before scaling. The last three limits are then multiplied by ratioFactor / 1024
    // and truncated: 30000 x 1137 / 1024 = 33310.5 gives 33310.
    EXPECT_EQ(s.mainLimit, 76800u);
    EXPECT_EQ(s.matcherLimit, 85275u);
    EXPECT_EQ(s.guidedLimit, 33310u);
    EXPECT_EQ(s.projectionLimit, 47967u);
    // 1024 / 0.9 = 1137.8, cut to a whole number.
    EXPECT_EQ(s.ratioFactor, 1137);
    EXPECT_EQ(s.startMinScore, 300u);
    EXPECT_EQ(s.startGrowthFloor, 60u);
    EXPECT_EQ(s.queryBatch, 614u);
    EXPECT_EQ(s.secondBatch, 1228u);
    EXPECT_EQ(s.cameraBatch, 16u);
    // The error thresholds follow from maxError 2: its square is 4, its double 4, the square of
    // that 16, 0.75 times it 1.5 and eight times it 16.
    EXPECT_EQ(s.squaredError, 4.0f);
    EXPECT_EQ(s.squaredDoubleError, 16.0f);
    EXPECT_EQ(s.maxError, 2.0f);
    EXPECT_EQ(s.doubleError, 4.0f);
    EXPECT_EQ(s.controlLoss, 8.0f);
    EXPECT_EQ(s.tieLoss, 1.5f);
    EXPECT_EQ(s.octupleError, 16.0f);
    EXPECT_EQ(s.downscale, 1.0f);
    EXPECT_EQ(kComponentControlMatches, 1);
    EXPECT_EQ(kSingleControlMatches, 10);
    EXPECT_EQ(kOtherControlMatches, 6);
    EXPECT_EQ(kSearchRadiusFactor, 1.2f);
    EXPECT_EQ(s.imageModelType, getCameraModelType(0x000001));
    EXPECT_EQ(s.scanModelType, getCameraModelType(0x000300));
    EXPECT_EQ(r.d.maxFeaturesPerMegapixel, 10000);
    EXPECT_EQ(r.d.maxFeaturesPerImage, 40000);
    EXPECT_EQ(r.d.downscale, 1);
    EXPECT_EQ(r.d.sensitivity, 100.0f);
    EXPECT_EQ(r.logLines, 0u);
}

// The value a key of the table is given in the store, distinct from its
// default, and what the member must then hold.
struct PlantedValue {
    double stored;
    double expected;
};

// Some table rows name no member of AlignmentSettings and hold monostate instead; tests that
// compare members have to skip them.
bool isMember(const AlignmentSettingKey& entry) { return !std::holds_alternative<std::monostate>(entry.member); }

// The type of the field a member pointer refers to. The expression yields a reference, which is
// removed so that it can be compared with plain types.
template <class M>
using MemberType = std::remove_reference_t<decltype(std::declval<AlignmentSettings&>().*std::declval<M>())>;

// Stores a non-default value through the setter that fits the member's type and returns what the
// read must give. A row without a member stores nothing and returns zeros.
PlantedValue plant(IPropertySet* store, const AlignmentSettingKey& entry)
{
    return std::visit(
        [&](auto member) -> PlantedValue {
            if constexpr (std::is_same_v<decltype(member), std::monostate>) {
                return {};
            } else if constexpr (std::is_same_v<MemberType<decltype(member)>, float>) {
                // The sum is rounded to float before it is both stored and expected, so the later
                // comparison can be exact.
                const float v = static_cast<float>(entry.defaultValue) + 0.375f;
                store->SetFloat(entry.key, v);
                return {v, v};
            } else if constexpr (std::is_same_v<MemberType<decltype(member)>, std::int32_t>) {
                const std::int32_t v = static_cast<std::int32_t>(entry.defaultValue) + 7;
                store->SetInt32(entry.key, v);
                return {double(v), double(v)};
            } else {
                // A switch has only two values, so the opposite of the default is the one that
                // shows a change.
                const bool v = entry.defaultValue == 0.0;
                store->SetBool(entry.key, v);
                return {double(v), v ? 1.0 : 0.0};
            }
        },
        entry.member);
}

// Brings every member type to double, which holds each float, 32-bit integer and switch exactly,
// so results can be compared with EXPECT_EQ. A row without a member counts as 0.
double valueOf(const AlignmentSettings& s, const AlignmentSettingMember& member)
{
    return std::visit(
        [&](auto m) {
            if constexpr (std::is_same_v<decltype(m), std::monostate>)
                return 0.0;
            else
                return static_cast<double>(s.*m);
        },
        member);
}

TEST(AlignmentSettings, EveryTableKeyFillsItsMemberOrGivesItsDefault)
{
    const auto keys = alignmentSettingKeys();
    // With an empty table every loop below would pass without checking anything.
    ASSERT_FALSE(keys.empty());
    const Reading empty = readWith([](IPropertySet*) {});
    for (const AlignmentSettingKey& entry : keys) {
        if (!isMember(entry))
            continue;
        SCOPED_TRACE(::testing::Message() << "key " << std::string(entry.key, entry.key + 4));
        // A missing key gives the default in the member's own type.
        const double expectedDefault = std::visit(
            [&](auto m) {
                // The cast must follow the member type: a switch becomes 0 or 1, an integer loses
                // its fraction and a float is rounded to single precision, as the stored member
                // would be.
                if constexpr (std::is_same_v<decltype(m), std::monostate>)
                    return 0.0;
                else if constexpr (std::is_same_v<MemberType<decltype(m)>, std::uint8_t>)
                    return entry.defaultValue != 0.0 ? 1.0 : 0.0;
                else
                    return static_cast<double>(static_cast<MemberType<decltype(m)>>(entry.defaultValue));
            },
            entry.member);
        EXPECT_EQ(valueOf(empty.s, entry.member), expectedDefault);

        // A stored value reaches this member and no other table member.
        PlantedValue planted{};
        // The lambda runs inside readWith, so planted is filled before the value is read back and
        // compared below.
        const Reading r = readWith([&](IPropertySet* p) { planted = plant(p, entry); });
        EXPECT_EQ(valueOf(r.s, entry.member), planted.expected);
        for (const AlignmentSettingKey& other : keys) {
            if (isMember(other) && other.member != entry.member) {
                // The comparison is with the empty reading, so a row that also wrote to another
                // row's member would show up here.
                EXPECT_EQ(valueOf(r.s, other.member), valueOf(empty.s, other.member));
            }
        }
    }
    // Two keys never fill one member, and no key has two rows.
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (std::size_t j = i + 1; j < keys.size(); ++j) {
            // Two rows without a member compare equal, so only rows that have one take part in
            // this check.
            if (isMember(keys[i])) {
                EXPECT_NE(keys[i].member, keys[j].member);
            }
            // The views compare the characters; the bare arrays or pointers would compare
            // addresses.
            EXPECT_NE(std::u16string_view(keys[i].key), std::u16string_view(keys[j].key));
        }
}

TEST(AlignmentSettings, OverlapDownscaleAndFloorsFollowTheStore)
{
    {
        // No overlap: the scaled values fall to their floors.
        const Reading r = readWith([](IPropertySet* p) { p->SetFloat(u"s220", 0.0f); });
        // With a zero overlap nothing remains of the default values 300, 60, 614 and 1228, and
        // each has its own lower bound.
        EXPECT_EQ(r.s.startMinScore, 20u);
        EXPECT_EQ(r.s.startGrowthFloor, 10u);
        EXPECT_EQ(r.s.queryBatch, 128u);
        EXPECT_EQ(r.s.secondBatch, 256u);
    }
    {
        // Read as an integer for the detector, as a float of at least 1 for the
        // record.
        const Reading r = readWith([](IPropertySet* p) { p->SetFloat(u"f003", 0.5f); });
        EXPECT_EQ(r.s.downscale, 1.0f);
        // The same stored 0.5 is truncated to 0 for the detector but raised to 1 for the alignment
        // record.
        EXPECT_EQ(r.d.downscale, 0);
        const Reading big = readWith([](IPropertySet* p) { p->SetFloat(u"f003", 2.5f); });
        EXPECT_EQ(big.s.downscale, 2.5f);
    }
    {
        const Reading r = readWith([](IPropertySet* p) { p->SetInt32(u"s009", 3); });
        EXPECT_EQ(r.s.cameraBatch, 8u);
    }
    {
        // A ratio of 2 halves the factor and the three scaled limits.
        const Reading r = readWith([](IPropertySet* p) { p->SetFloat(u"s005", 2.0f); });
        // 1024 / 2 = 512, so the limits become 38400, 15000 and 21600. The main limit is not
        // scaled by the ratio.
        EXPECT_EQ(r.s.ratioFactor, 512);
        EXPECT_EQ(r.s.matcherLimit, 76800u * 512 / 1024);
        EXPECT_EQ(r.s.guidedLimit, 30000u * 512 / 1024);
        EXPECT_EQ(r.s.projectionLimit, 43200u * 512 / 1024);
    }
    {
        // A larger error scales every derived threshold in single precision.
        const Reading r = readWith([](IPropertySet* p) { p->SetFloat(u"s222", 0.3f); });
        // 0.3 has no exact float form, so the expected values repeat the float operations; a
        // result computed in double could differ in the last bits.
        EXPECT_EQ(r.s.squaredError, 0.3f * 0.3f);
        EXPECT_EQ(r.s.squaredDoubleError, (2.0f * 0.3f) * (2.0f * 0.3f));
        EXPECT_EQ(r.s.tieLoss, 0.75f * 0.3f);
    }
}

TEST(AlignmentSettings, UnusableRatioAndCellSizeFallBackWithALogLine)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The last two ratios are positive but too small: 1024 / 1e-9 is about 10^12, and 1024 / 2^-21
    // is exactly 2^31, one more than a 32-bit signed integer holds. NaN has to be caught as well,
    // though it compares false with everything.
    for (const float ratio : {0.0f, -1.0f, nan, inf, -inf, 1e-9f, 1024.0f / 2147483648.0f}) {
        SCOPED_TRACE(ratio);
        const Reading r = readWith([&](IPropertySet* p) { p->SetFloat(u"s005", ratio); });
        // The fallback is the factor of the default ratio, so the matcher limit matches that of an
        // empty store, and exactly one line is logged.
        EXPECT_EQ(r.s.ratioFactor, 1137);
        EXPECT_EQ(r.s.matcherLimit, 85275u);
        EXPECT_EQ(r.logLines, 1u);
    }
    for (const std::int32_t cell : {0, -7, INT32_MIN}) {
        SCOPED_TRACE(cell);
        const Reading r = readWith([&](IPropertySet* p) { p->SetInt32(u"s008", cell); });
        EXPECT_EQ(r.s.cellSize, 32);
        EXPECT_EQ(r.logLines, 1u);
    }
    // Small but usable values are kept.
    const Reading r = readWith([](IPropertySet* p) {
        p->SetFloat(u"s005", 1e-6f);
        p->SetInt32(u"s008", 1);
    });
    // 1024 / 1e-6 is about 1.02 x 10^9, which still fits 32 signed bits, so neither a fallback nor
    // a log line is expected.
    EXPECT_EQ(r.s.ratioFactor, static_cast<std::int32_t>(1024.0f / 1e-6f));
    EXPECT_EQ(r.s.cellSize, 1);
    EXPECT_EQ(r.logLines, 0u);
}

TEST(AlignmentSettings, MatchingLimitsAreFormedWithoutOverflowAndCapped)
{
    constexpr std::uint32_t cap = kMatchingLimitCeiling;
    // The cap is 48 x 255^2 + 1, so 255 is the largest setting whose main limit stays below it.
    static_assert(cap == 3121201u);
    // The stored settings come first, then the four limits expected from them. s003 feeds main and
    // matcher, s001 guided and s002 projection.
    struct Case {
        const char* what;
        std::int32_t s001, s002, s003;
        float s005;
        std::uint32_t main, matcher, guided, projection;
    };
    // Signs vanish in the square, so -40 gives the same 76800 as 40. In "raw matcher" 48 x 300^2 =
    // 4320000 is halved to 2160000, which is below the cap; half of the capped main limit would be
    // only 1560600. INT32_MIN has no positive counterpart in 32 bits and must still end at the
    // cap, while 0 gives a limit of 0.
    const Case cases[] = {
        // Just below the cap every value keeps the plain formula.
        {"plain", 25, 30, 255, 0.9f, 3121200u, cap, 33310u, 47967u},
        // 48 x 6690^2 exceeds 31 bits; 100000 exceeds the clamp of 65535.
        {"wrapping main", 25, 30, 6690, 0.9f, cap, cap, 33310u, 47967u},
        {"huge main", 25, 30, 100000, 0.9f, cap, cap, 33310u, 47967u},
        {"negative", -70000, 70000, -40, 0.9f, 76800u, 85275u, cap, cap},
        // The matcher limit comes from the raw product, not the capped main
        // limit.
        {"raw matcher", 25, 30, 300, 2.0f, cap, 4320000u * 512u / 1024u, 15000u, 21600u},
        {"int min", INT32_MIN, 0, INT32_MIN, 0.9f, cap, cap, cap, 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reading r = readWith([&](IPropertySet* p) {
            p->SetInt32(u"s001", c.s001);
            p->SetInt32(u"s002", c.s002);
            p->SetInt32(u"s003", c.s003);
            p->SetFloat(u"s005", c.s005);
        });
        EXPECT_EQ(r.s.mainLimit, c.main);
        EXPECT_EQ(r.s.matcherLimit, c.matcher);
        EXPECT_EQ(r.s.guidedLimit, c.guided);
        EXPECT_EQ(r.s.projectionLimit, c.projection);
    }
}

TEST(AlignmentSettings, EveryKeyHasARangeHoldingItsDefault)
{
    const auto keys = alignmentSettingKeys();
    const auto ranges = alignmentSettingRanges();
    // The loop reads both tables with one index, so a difference in length has to stop the test
    // here.
    ASSERT_EQ(keys.size(), ranges.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "key " << std::string(keys[i].key, keys[i].key + 4));
        // Row i of both tables must name the same key; a row inserted in only one of them breaks
        // this order.
        EXPECT_EQ(std::u16string_view(ranges[i].key), std::u16string_view(keys[i].key));
        EXPECT_TRUE(ranges[i].contains(keys[i].defaultValue));
        EXPECT_LT(ranges[i].min, ranges[i].max);
        EXPECT_NE(std::string(ranges[i].meaning), "");
    }
    // The keys the derived values come from are in the table too.
    for (const char16_t* key : {u"s001", u"s002", u"s003", u"s005", u"s009", u"s108", u"s113", u"s201", u"s202",
                                u"s220", u"s222", u"f001", u"f002", u"f003", u"f004"})
        EXPECT_NE(findSettingRange(ranges, key), nullptr);
}

TEST(AlignmentSettings, ValuesOutsideTheirRangeAreRefusedWithTheKey)
{
    struct Case {
        const char16_t* key;
        double value;
        bool accepted;
    };
    // Where a limit matters the values sit on both sides of it: 1 passes and 0 fails, 100000
    // passes and 100001 fails. 2.5 lies inside the range of "s141" but is not a whole number.
    const Case cases[] = {
        // Iteration limits start at 1.
        {u"s141", 50, true},
        {u"s141", 1, true},
        {u"s141", 100000, true},
        {u"s141", 0, false},
        {u"s141", -5, false},
        {u"s141", 100001, false},
        {u"s141", 2.5, false},
        {u"s143", 0, false},
        // Shares are fractions in (0, 1].
        {u"s132", 1, true},
        {u"s132", 0, false},
        {u"s132", 1.5, false},
        {u"s106", 0.0001, true},
        // Divisors and thresholds are above 0.
        {u"s005", 0.001, true},
        {u"s005", 0, false},
        {u"s005", -1, false},
        {u"s008", 0, false},
        {u"s222", 0, false},
        {u"s222", 0.01, true},
        {u"s220", 0, false},
        {u"s220", 100, true},
        {u"s220", 101, false},
        // A growth factor does not shrink.
        {u"s124", 1, true},
        {u"s124", 0.99, false},
        // Switches.
        {u"s232", 1, true},
        {u"s232", 2, false},
        {u"s223", -1, false},
        // A key of no alignment value is not this check's to refuse.
        {u"s999", -5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::string(c.key, c.key + 4) << "=" << c.value);
        std::string message;
        EXPECT_EQ(c.accepted ? S_OK : E_INVALIDARG, checkAlignmentSetting(c.key, c.value, &message));
        // The message is examined only after a refusal, and it must contain the key in double
        // quotes.
        if (!c.accepted) {
            EXPECT_NE(message.find("\"" + std::string(c.key, c.key + 4) + "\""), std::string::npos) << message;
        }
    }
    std::string message;
    EXPECT_EQ(E_INVALIDARG, checkAlignmentSetting(u"s141", -5, &message));
    // One message is compared in full: it joins the key, the meaning of the setting, the kind of
    // number and both limits.
    EXPECT_EQ(message, "the setting \"s141\" (component adjustment iterations) takes whole numbers from 1 to 100000");
}

TEST(AlignmentSettings, StoredValuesAreCheckedWhenPresent)
{
    Holder<IPropertySet> store;
    ASSERT_EQ(S_OK, createPropertySet(store.put()));
    std::string message;
    // Keys absent from the store are not checked, so an empty store passes.
    EXPECT_EQ(S_OK, checkAlignmentSettings(store.get(), &message));
    // Every default stored as its reader reads it passes.
    for (const AlignmentSettingKey& entry : alignmentSettingKeys()) {
        // The setter follows the kind of the row, so that each value is stored in the type its
        // reader asks for.
        if (entry.kind == SettingKind::Switch)
            store->SetBool(entry.key, entry.defaultValue != 0.0);
        else if (entry.kind == SettingKind::Whole)
            store->SetInt32(entry.key, static_cast<std::int32_t>(entry.defaultValue));
        else
            store->SetFloat(entry.key, static_cast<float>(entry.defaultValue));
    }
    EXPECT_EQ(S_OK, checkAlignmentSettings(store.get(), &message));
    // NaN is neither below a minimum nor above a maximum, so a check must ask whether the value
    // lies inside the range. All other keys still hold their defaults, which leaves "s145" as the
    // one to be named.
    store->SetFloat(u"s145", std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(E_INVALIDARG, checkAlignmentSettings(store.get(), &message));
    EXPECT_NE(message.find("\"s145\""), std::string::npos);
    EXPECT_EQ(E_INVALIDARG, checkAlignmentSettings(nullptr, &message));
}

TEST(AlignmentSettings, NullArgumentsAreRefused)
{
    AlignmentSettings s{};
    DetectorSettings d{};
    // Each call leaves out one of the store, the alignment record and the detector record.
    EXPECT_EQ(E_INVALIDARG, readAlignmentSettings(nullptr, nullptr, &s, &d));
    Holder<IPropertySet> store;
    ASSERT_EQ(S_OK, createPropertySet(store.put()));
    EXPECT_EQ(E_INVALIDARG, readAlignmentSettings(store.get(), nullptr, nullptr, &d));
    EXPECT_EQ(E_INVALIDARG, readAlignmentSettings(store.get(), nullptr, &s, nullptr));
}

} // namespace
} // namespace vm
