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

struct Reading {
    AlignmentSettings s{};
    DetectorSettings d{};
    std::size_t logLines = 0;
};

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
    EXPECT_EQ(s.mainLimit, 76800u);
    EXPECT_EQ(s.matcherLimit, 85275u);
    EXPECT_EQ(s.guidedLimit, 33310u);
    EXPECT_EQ(s.projectionLimit, 47967u);
    EXPECT_EQ(s.ratioFactor, 1137);
    EXPECT_EQ(s.startMinScore, 300u);
    EXPECT_EQ(s.startGrowthFloor, 60u);
    EXPECT_EQ(s.queryBatch, 614u);
    EXPECT_EQ(s.secondBatch, 1228u);
    EXPECT_EQ(s.cameraBatch, 16u);
    EXPECT_EQ(s.squaredError, 4.0f);
    EXPECT_EQ(s.squaredDoubleError, 16.0f);
    EXPECT_EQ(s.squaredDoubleError2, 16.0f);
    EXPECT_EQ(s.maxError, 2.0f);
    EXPECT_EQ(s.doubleError3, 4.0f);
    EXPECT_EQ(s.controlLoss, 8.0f);
    EXPECT_EQ(s.tieLoss, 1.5f);
    EXPECT_EQ(s.octupleError, 16.0f);
    EXPECT_EQ(s.downscale, 1.0f);
    EXPECT_EQ(s.componentControlMatches, 1);
    EXPECT_EQ(s.singleControlMatches, 10);
    EXPECT_EQ(s.otherControlMatches, 6);
    EXPECT_EQ(s.fixedFour, 4);
    EXPECT_EQ(s.seedHypothesisMaxError, 256.0f);
    EXPECT_EQ(s.searchRadiusFactor, 1.2f);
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

PlantedValue plant(IPropertySet* store, const AlignmentSettingKey& entry)
{
    return std::visit(
        [&](auto member) -> PlantedValue {
            using T = std::remove_reference_t<decltype(std::declval<AlignmentSettings&>().*member)>;
            if constexpr (std::is_same_v<T, float>) {
                const float v = static_cast<float>(entry.defaultValue) + 0.375f;
                store->SetFloat(entry.key, v);
                return {v, v};
            } else if constexpr (std::is_same_v<T, std::int32_t>) {
                const std::int32_t v = static_cast<std::int32_t>(entry.defaultValue) + 7;
                store->SetInt32(entry.key, v);
                return {double(v), double(v)};
            } else {
                const bool v = entry.defaultValue == 0.0;
                store->SetBool(entry.key, v);
                return {double(v), v ? 1.0 : 0.0};
            }
        },
        entry.member);
}

double valueOf(const AlignmentSettings& s, const AlignmentSettingMember& member)
{
    return std::visit([&](auto m) { return static_cast<double>(s.*m); }, member);
}

TEST(AlignmentSettings, EveryTableKeyFillsItsMemberOrGivesItsDefault)
{
    const auto keys = alignmentSettingKeys();
    ASSERT_FALSE(keys.empty());
    const Reading empty = readWith([](IPropertySet*) {});
    for (const AlignmentSettingKey& entry : keys) {
        SCOPED_TRACE(::testing::Message() << "key " << std::string(entry.key, entry.key + 4));
        // A missing key gives the default in the member's own type.
        const double expectedDefault = std::visit(
            [&](auto m) {
                using T = std::remove_reference_t<decltype(std::declval<AlignmentSettings&>().*m)>;
                if constexpr (std::is_same_v<T, std::uint8_t>)
                    return entry.defaultValue != 0.0 ? 1.0 : 0.0;
                else
                    return static_cast<double>(static_cast<T>(entry.defaultValue));
            },
            entry.member);
        EXPECT_EQ(valueOf(empty.s, entry.member), expectedDefault);

        // A stored value reaches this member and no other table member.
        PlantedValue planted{};
        const Reading r = readWith([&](IPropertySet* p) { planted = plant(p, entry); });
        EXPECT_EQ(valueOf(r.s, entry.member), planted.expected);
        for (const AlignmentSettingKey& other : keys) {
            if (other.member != entry.member) {
                EXPECT_EQ(valueOf(r.s, other.member), valueOf(empty.s, other.member));
            }
        }
    }
    // Two keys never fill one member.
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (std::size_t j = i + 1; j < keys.size(); ++j) {
            EXPECT_NE(keys[i].member, keys[j].member);
            EXPECT_NE(std::u16string_view(keys[i].key), std::u16string_view(keys[j].key));
        }
}

TEST(AlignmentSettings, OverlapDownscaleAndFloorsFollowTheStore)
{
    {
        // No overlap: the scaled values fall to their floors.
        const Reading r = readWith([](IPropertySet* p) { p->SetFloat(u"s220", 0.0f); });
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
        EXPECT_EQ(r.s.ratioFactor, 512);
        EXPECT_EQ(r.s.matcherLimit, 76800u * 512 / 1024);
        EXPECT_EQ(r.s.guidedLimit, 30000u * 512 / 1024);
        EXPECT_EQ(r.s.projectionLimit, 43200u * 512 / 1024);
    }
    {
        // A larger error scales every derived threshold in single precision.
        const Reading r = readWith([](IPropertySet* p) { p->SetFloat(u"s222", 0.3f); });
        EXPECT_EQ(r.s.squaredError, 0.3f * 0.3f);
        EXPECT_EQ(r.s.squaredDoubleError, (2.0f * 0.3f) * (2.0f * 0.3f));
        EXPECT_EQ(r.s.tieLoss, 0.75f * 0.3f);
    }
}

TEST(AlignmentSettings, UnusableRatioAndCellSizeFallBackWithALogLine)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const float ratio : {0.0f, -1.0f, nan, inf, -inf, 1e-9f, 1024.0f / 2147483648.0f}) {
        SCOPED_TRACE(ratio);
        const Reading r = readWith([&](IPropertySet* p) { p->SetFloat(u"s005", ratio); });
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
    EXPECT_EQ(r.s.ratioFactor, static_cast<std::int32_t>(1024.0f / 1e-6f));
    EXPECT_EQ(r.s.cellSize, 1);
    EXPECT_EQ(r.logLines, 0u);
}

TEST(AlignmentSettings, MatchingLimitsAreFormedWithoutOverflowAndCapped)
{
    constexpr std::uint32_t cap = kMatchingLimitCeiling;
    static_assert(cap == 3121201u);
    struct Case {
        const char* what;
        std::int32_t s001, s002, s003;
        float s005;
        std::uint32_t main, matcher, guided, projection;
    };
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

TEST(AlignmentSettings, NullArgumentsAreRefused)
{
    AlignmentSettings s{};
    DetectorSettings d{};
    EXPECT_EQ(E_INVALIDARG, readAlignmentSettings(nullptr, nullptr, &s, &d));
    Holder<IPropertySet> store;
    ASSERT_EQ(S_OK, createPropertySet(store.put()));
    EXPECT_EQ(E_INVALIDARG, readAlignmentSettings(store.get(), nullptr, nullptr, &d));
    EXPECT_EQ(E_INVALIDARG, readAlignmentSettings(store.get(), nullptr, &s, nullptr));
}

} // namespace
} // namespace vm
