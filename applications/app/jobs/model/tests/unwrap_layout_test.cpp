// The unwrap settings' clamping, the page layout fit, the texel-size search
// against a model of the chart unwrap, the legacy attempt loop's ending and
// the checkerboard page.
#include "applications/app/jobs/model/unwrap_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace vm {
namespace {

// Uses EXPECT because the ASSERT macros return without a value and so compile only in functions
// returning void.
Holder<IPropertySet> makeSettings()
{
    Holder<IPropertySet> set;
    EXPECT_EQ(S_OK, createPropertySet(set.put()));
    return set;
}

TEST(UnwrapSettingsTest, DefaultsMatchTheToolRows)
{
    auto set = makeSettings();
    UnwrapSettings s;
    std::vector<std::string> notes;
    ASSERT_EQ(S_OK, readUnwrapSettingValues(set.get(), &s, &notes));
    EXPECT_EQ(0u, s.style);
    EXPECT_EQ(2u, s.gutter);
    EXPECT_EQ(8192u, s.maxTextureSide);
    EXPECT_EQ(1u, s.maxTextureCount);
    EXPECT_FLOAT_EQ(10.0f, s.largeTriangleFactor);
    EXPECT_EQ(4u, s.maxTexelSizeType);
    EXPECT_TRUE(notes.empty());
    // A missing store is E_POINTER, while a null notes pointer is accepted, as later tests rely
    // on.
    EXPECT_EQ(E_POINTER, readUnwrapSettingValues(nullptr, &s, nullptr));
}

TEST(UnwrapSettingsTest, OutOfRangeValuesAreClampedWithANote)
{
    struct Case {
        const char16_t* key;
        std::int32_t value;
        // A pointer to member lets one table check a different field in each row.
        std::uint32_t UnwrapSettings::*field;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {u"unwrapGutter", -1, &UnwrapSettings::gutter, 1},
        {u"unwrapGutter", 0, &UnwrapSettings::gutter, 1},
        {u"unwrapGutter", 65, &UnwrapSettings::gutter, 64},
        {u"unwrapMaxTexResolution", -1, &UnwrapSettings::maxTextureSide, 512},
        {u"unwrapMaxTexResolution", 100000, &UnwrapSettings::maxTextureSide, 16384},
        {u"unwrapMaximalTexCount", -5, &UnwrapSettings::maxTextureCount, 1},
        {u"unwrapMaximalTexCount", 20000, &UnwrapSettings::maxTextureCount, 10000},
    };
    for (const Case& c : cases) {
        // A fresh store for each row keeps the other keys at their defaults, so the single note
        // must come from the key under test.
        auto set = makeSettings();
        set->SetInt32(c.key, c.value);
        UnwrapSettings s;
        std::vector<std::string> notes;
        ASSERT_EQ(S_OK, readUnwrapSettingValues(set.get(), &s, &notes));
        // Negative input has to end on the lower bound: a gutter of -1 taken as unsigned before
        // the clamp would be huge and give 64 instead of 1.
        EXPECT_EQ(c.expected, s.*c.field) << c.value;
        EXPECT_EQ(1u, notes.size()) << c.value;
    }
    auto set = makeSettings();
    set->SetInt32(u"unwrapLargeTriangleRemovalThr", -3);
    UnwrapSettings s;
    std::vector<std::string> notes;
    ASSERT_EQ(S_OK, readUnwrapSettingValues(set.get(), &s, &notes));
    // A negative threshold is not moved to a nearby bound but gives 10, the same value as an unset
    // key.
    EXPECT_FLOAT_EQ(10.0f, s.largeTriangleFactor);
    ASSERT_EQ(1u, notes.size());
    EXPECT_NE(std::string::npos, notes[0].find("unwrapLargeTriangleRemovalThr"));

    // In range but not one of the offered sides: kept, and the layout fit
    // then leaves it alone.
    set->SetInt32(u"unwrapMaxTexResolution", 3000);
    ASSERT_EQ(S_OK, readUnwrapSettingValues(set.get(), &s, nullptr));
    EXPECT_EQ(3000u, s.maxTextureSide);
    // A 512 page would hold 1000 texels, yet all 3 pages of 3000 stay, because a side that is no
    // power of two is not shrunk.
    const TextureLayout layout = fitTextureLayout(1000.0, s.maxTextureSide, 3);
    EXPECT_EQ(3u, layout.count);
    EXPECT_EQ(3000u, layout.side);
}

TEST(UnwrapSettingsTest, CustomSizesUseTheToolUnitsAndChoicesScaleTheOptimum)
{
    auto set = makeSettings();
    set->SetFloat(u"unwrapFixedTexelSize", 2.0f);
    set->SetDouble(u"modelToolUnitsToMeter", 0.5);
    UnwrapSettings s;
    ASSERT_EQ(S_OK, readUnwrapSettingValues(set.get(), &s, nullptr));
    // The stored size is multiplied by the unit factor: 2.0 * 0.5 = 1.0.
    EXPECT_DOUBLE_EQ(1.0, s.fixedTexelSize);
    // With an optimum of 0.1, choices 0 to 4 multiply it by 1, 2, 4, 10 and 100. Choice 5 returns
    // the custom size 7.0 unscaled, and the unknown choice 6 falls back to the optimum.
    const double expected[] = {0.1, 0.2, 0.4, 1.0, 10.0, 7.0, 0.1};
    for (std::uint32_t choice = 0; choice < 7; ++choice)
        EXPECT_DOUBLE_EQ(expected[choice], texelSizeOfChoice(choice, 0.1, 7.0)) << choice;
}

TEST(TextureLayoutTest, SmallestWastePowerOfTwoSide)
{
    struct Case {
        double texels;
        std::uint32_t maxSide, maxCount;
        TextureLayout expected;
    };
    // The waste is the page area left over. For 3 * 4096 * 4096 texels, one 8192 page would leave
    // a quarter empty and three 4096 pages leave nothing, while 2048 would need 12 pages where 4
    // are allowed. For 4 * 1024 * 1024 texels, one 2048 page and four 1024 pages both waste
    // nothing, so the larger side wins. Ten texels still get a 512 page, the smallest side seen
    // here.
    const Case cases[] = {
        {2048.0 * 2048.0, 8192, 1, {1, 2048}}, // one 2048 page, not 8192
        {2048.0 * 2048.0 + 1, 8192, 1, {1, 4096}},
        {10.0, 8192, 1, {1, 512}},
        {0.0, 8192, 1, {1, 8192}}, // nothing needed: count 0 never beats the start, count at least 1
        {3.0 * 4096 * 4096, 8192, 4, {3, 4096}},
        {5.0 * 8192 * 8192, 8192, 2, {2, 8192}}, // nothing fits: the start stays
        {4.0 * 1024 * 1024, 2048, 8, {1, 2048}}, // ties keep the larger side
        {1000.0, 1000, 2, {2, 1000}},
    };
    for (const Case& c : cases) {
        const TextureLayout got = fitTextureLayout(c.texels, c.maxSide, c.maxCount);
        EXPECT_EQ(c.expected.count, got.count) << c.texels << " " << c.maxSide;
        EXPECT_EQ(c.expected.side, got.side) << c.texels << " " << c.maxSide;
    }
}

// Charts of `area` at texel size x fill pages of `side` to at most `fill`.
class ModelProbe : public IUnwrapProbe {
public:
    ModelProbe(double area, std::uint32_t side, double fill) : area_(area), side_(side), fill_(fill) {}
    // Packs by arithmetic alone. With area 100, x = 0.01, side 1024 and fill 0.7 there are
    // 1,000,000 texels and a page takes about 734,003, so 2 pages come out. Their mean fill is
    // about 0.48, and the last page holds the remaining 265,997 texels, a fill of about 0.25.
    HRESULT probe(double x, std::uint32_t, UnwrapProbeOutcome* out) override
    {
        // Recorded before the failure check, so a failed probe counts too and failAt is a number
        // starting at 1; 0 means that no probe fails.
        sizes.push_back(x);
        if (failAt == static_cast<int>(sizes.size()))
            return E_FAIL;
        const double texels = area_ / (x * x);
        const double page = static_cast<double>(side_) * side_;
        const double pages = std::ceil(texels / (fill_ * page));
        out->textures = static_cast<std::uint32_t>(pages);
        out->meanFill = static_cast<float>(texels / (pages * page));
        const double lastTexels = texels - (pages - 1) * fill_ * page;
        out->lastFill = static_cast<float>(lastTexels / page);
        out->lastOccupiedFill = out->lastFill;
        return S_OK;
    }
    // Stays true once cancelAt probes have run, whereas failAt hits a single probe.
    bool cancelRequested() override { return cancelAt > 0 && static_cast<int>(sizes.size()) >= cancelAt; }

    std::vector<double> sizes;
    int failAt = 0;
    int cancelAt = 0;

private:
    double area_;
    std::uint32_t side_;
    double fill_;
};

// The search has to return the size it probed last, since that probe's result is the one that
// stands. A second ModelProbe with the same figures repeats that size to confirm that the page
// count is within the limit. The bound of 12 probes keeps the search from creeping towards its
// answer, as each probe stands for a whole unwrap.
TEST(TexelSearchTest, EndsOnAProbeThatFitsTheCount)
{
    struct Case {
        double area;
        std::uint32_t count;
        double fill;
        double x0;
    };
    const Case cases[] = {
        {100.0, 1, 0.7, 0.01}, // start too fine: many pages
        {100.0, 1, 0.7, 0.5}, // start coarse: fits with a poor fill
        {100.0, 3, 0.5, 0.02},
        {100.0, 1, 0.2, 0.01}, // poor packer: mean fill below 0.4
    };
    for (const Case& c : cases) {
        ModelProbe probe(c.area, 1024, c.fill);
        double final = 0.0;
        ASSERT_EQ(S_OK, fitTexelSizeToTextureCount(probe, c.area, {c.count, 1024}, c.x0, &final)) << c.x0;
        ASSERT_FALSE(probe.sizes.empty());
        EXPECT_DOUBLE_EQ(probe.sizes.back(), final);
        UnwrapProbeOutcome last;
        ModelProbe check(c.area, 1024, c.fill);
        check.probe(final, 1, &last);
        EXPECT_LE(last.textures, c.count) << c.x0;
        EXPECT_LE(probe.sizes.size(), 12u);
    }
}

TEST(TexelSearchTest, AWellFilledFirstProbeStaysAlone)
{
    const double side = 1024.0;
    // Chosen so that area / (x0 * x0) is 95% of one page. As this packer can fill a page
    // completely, the first probe gives one page with a mean fill of 0.95, which is good enough to
    // end the search.
    const double x0 = std::sqrt(100.0 / (0.95 * side * side));
    ModelProbe probe(100.0, 1024, 1.0);
    double final = 0.0;
    ASSERT_EQ(S_OK, fitTexelSizeToTextureCount(probe, 100.0, {1, 1024}, x0, &final));
    EXPECT_EQ(1u, probe.sizes.size());
    EXPECT_DOUBLE_EQ(x0, final);
}

TEST(TexelSearchTest, FailuresCancelsAndNoFitEndTheSearchWithTheirCode)
{
    {
        ModelProbe probe(100.0, 1024, 0.7);
        // The first probe at 0.01 needs 2 pages where 1 is allowed, so the search must go on and
        // meets the failure in its second probe.
        probe.failAt = 2;
        double final = -1.0;
        EXPECT_EQ(E_FAIL, fitTexelSizeToTextureCount(probe, 100.0, {1, 1024}, 0.01, &final));
        EXPECT_EQ(2u, probe.sizes.size());
        // The output is untouched on failure, so the caller's earlier value survives.
        EXPECT_EQ(-1.0, final);
    }
    {
        ModelProbe probe(100.0, 1024, 0.7);
        // The cancel shows after the first probe, which succeeded but did not fit, so no second
        // one may start.
        probe.cancelAt = 1;
        double final = -1.0;
        EXPECT_EQ(E_ABORT, fitTexelSizeToTextureCount(probe, 100.0, {1, 1024}, 0.01, &final));
        EXPECT_EQ(1u, probe.sizes.size());
    }
    {
        // A packer that never gets the charts onto one page.
        struct Never : IUnwrapProbe {
            HRESULT probe(double, std::uint32_t, UnwrapProbeOutcome* out) override
            {
                ++calls;
                out->textures = 5;
                out->meanFill = 0.5f;
                return S_OK;
            }
            bool cancelRequested() override { return false; }
            int calls = 0;
        } never;
        double final = -1.0;
        EXPECT_EQ(E_UNEXPECTED, fitTexelSizeToTextureCount(never, 100.0, {1, 1024}, 0.01, &final));
        // The effort is bounded: after eight probes without a fit the search gives up with
        // E_UNEXPECTED and does not report an oversized result as done.
        EXPECT_EQ(1 + 4 + 3, never.calls);
    }
}

// The model probe with its stages written down: "<code weight", "probe"
// and ">code result".
class StagedProbe final : public ModelProbe {
public:
    using ModelProbe::ModelProbe;
    HRESULT probe(double x, std::uint32_t divisor, UnwrapProbeOutcome* out) override
    {
        // Written before the call to the base class, so a probe that fails still leaves its event
        // between the stage's begin and end.
        events.push_back("probe");
        return ModelProbe::probe(x, divisor, out);
    }
    void beginStage(std::uint32_t code, float weight) override
    {
        char text[32];
        // The code is printed in hexadecimal and the weight with one decimal, which hides float
        // rounding: 0x5103 with 0.2f becomes "<5103 0.2".
        std::snprintf(text, sizeof text, "<%X %.1f", code, double(weight));
        events.emplace_back(text);
    }
    void endStage(HRESULT result) override
    {
        char text[32];
        // The cast gives %X the unsigned value it expects, so E_FAIL appears as 80004005.
        std::snprintf(text, sizeof text, ">%08X", static_cast<unsigned>(result));
        events.emplace_back(text);
    }
    std::vector<std::string> events;
};

TEST(TexelSearchTest, TheFirstProbeTheSearchAndTheFinalFitEachHaveTheirStage)
{
    struct Case {
        const char* name;
        double x0;
        int failAt;
        const char* lastEvent;
    };
    const Case cases[] = {
        {"start too fine", 0.01, 0, ">00000000"},
        {"start coarse", 0.5, 0, ">00000000"},
        {"first probe fails", 0.01, 1, ">80004005"},
        {"a search probe fails", 0.01, 2, ">80004005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StagedProbe probe(100.0, 1024, 0.7);
        probe.failAt = c.failAt;
        double final = 0.0;
        const HRESULT hr = fitTexelSizeToTextureCount(probe, 100.0, {1, 1024}, c.x0, &final);
        EXPECT_EQ(c.failAt == 0, SUCCEEDED(hr));
        // Three events are the least possible: begin, probe and end, which is all that a failing
        // first probe leaves. The assertion also guards the indexing below.
        ASSERT_GE(probe.events.size(), 3u);
        EXPECT_EQ("<5103 0.2", probe.events[0]);
        EXPECT_EQ("probe", probe.events[1]);
        // The last event is a stage's end carrying the search's own result, so a failure closes
        // its stage instead of leaving it open.
        EXPECT_EQ(c.lastEvent, probe.events.back());
        // Stages are balanced, never nested, and every probe runs in one.
        int open = 0;
        std::vector<std::string> opened;
        for (const std::string& e : probe.events) {
            if (e[0] == '<') {
                EXPECT_EQ(0, open) << e;
                ++open;
                opened.push_back(e);
            } else if (e[0] == '>') {
                EXPECT_EQ(1, open) << e;
                --open;
            } else {
                EXPECT_EQ(1, open) << "a probe outside the stages";
            }
        }
        EXPECT_EQ(0, open);
        if (c.failAt == 0) {
            // A success opens all three stages, whether the start was too fine or too coarse, and
            // their weights 0.2 + 0.6 + 0.2 add up to 1.
            EXPECT_EQ((std::vector<std::string>{"<5103 0.2", "<5104 0.6", "<5104 0.2"}), opened);
        }
        if (c.failAt == 1) {
            EXPECT_EQ(1u, opened.size());
        }
    }
}

// Replays a script indexed by attempt and records what the loop asked for. Both lists may be
// shorter than the run: a missing result means success and a missing count means one page, so a
// test writes down only the attempts that matter to it.
class ScriptedAttempts : public ILegacyUnwrapAttempt {
public:
    HRESULT attempt(std::uint32_t side, double texelSize, std::uint32_t* textures) override
    {
        sides.push_back(side);
        sizes.push_back(texelSize);
        const std::size_t i = sides.size() - 1;
        if (i < results.size() && FAILED(results[i]))
            return results[i];
        *textures = i < counts.size() ? counts[i] : 1;
        return S_OK;
    }
    bool cancelRequested() override { return cancelAfter > 0 && static_cast<int>(sides.size()) >= cancelAfter; }

    std::vector<HRESULT> results;
    std::vector<std::uint32_t> counts;
    std::vector<std::uint32_t> sides;
    std::vector<double> sizes;
    int cancelAfter = 0;
};

// Too many pages is a reason to try again, but an error is not. Running out of memory ends the
// loop at the first attempt, and two attempts with 3 pages lead to a third whose E_FAIL is
// returned. A cancel after the first attempt prevents the second and gives E_ABORT.
TEST(LegacyUnwrapLoopTest, TheFirstFailureOrCancelEndsTheJobWithItsCode)
{
    {
        ScriptedAttempts a;
        a.results = {E_OUTOFMEMORY};
        EXPECT_EQ(E_OUTOFMEMORY, runLegacyUnwrapAttempts(a, 100.0, 0.001, 8192, 1, nullptr, nullptr));
        EXPECT_EQ(1u, a.sides.size());
    }
    {
        ScriptedAttempts a;
        a.counts = {3, 3};
        a.results = {S_OK, S_OK, E_FAIL};
        EXPECT_EQ(E_FAIL, runLegacyUnwrapAttempts(a, 100.0, 0.001, 8192, 1, nullptr, nullptr));
        EXPECT_EQ(3u, a.sides.size());
    }
    {
        ScriptedAttempts a;
        a.counts = {3};
        a.cancelAfter = 1;
        EXPECT_EQ(E_ABORT, runLegacyUnwrapAttempts(a, 100.0, 0.001, 8192, 1, nullptr, nullptr));
        EXPECT_EQ(1u, a.sides.size());
    }
}

TEST(LegacyUnwrapLoopTest, WidensTheSideThenGrowsTheTexelSize)
{
    // Fits one 2048 page at the optimal size: starts on 2048.
    const double t = 0.001;
    // Gives 1,350,000 texels at size t, more than a 1024 page's 1,048,576 and well below a 2048
    // page's 4,194,304.
    const double area = 0.6 * 1500.0 * 1500.0 * t * t;
    std::uint32_t side = 0;
    double size = 0.0;
    legacyUnwrapStart(area, t, 8192, 1, &side, &size);
    EXPECT_EQ(2048u, side);
    EXPECT_DOUBLE_EQ(t, size);

    ScriptedAttempts a;
    // Three attempts need one page too many and the fourth fits, which takes the loop through one
    // widening and two growths.
    a.counts = {2, 2, 2, 1};
    ASSERT_EQ(S_OK, runLegacyUnwrapAttempts(a, area, t, 8192, 1, &side, &size));
    ASSERT_EQ(4u, a.sides.size());
    EXPECT_EQ((std::vector<std::uint32_t>{2048, 8192, 8192, 8192}), a.sides);
    // The step from 2048 to the full 8192 keeps the texel size, so resolution is given up only
    // when the largest page is not enough.
    EXPECT_DOUBLE_EQ(t, a.sizes[1]);
    // The growth factor goes by attempt number: the widening used the first.
    EXPECT_DOUBLE_EQ(t * 1.3, a.sizes[2]);
    // The factor applies to the starting size t, not to the previous attempt's: 0.001 becomes
    // 0.0013 and then 0.0015.
    EXPECT_DOUBLE_EQ(t * 1.5, a.sizes[3]);
    EXPECT_EQ(8192u, side);

    ScriptedAttempts never;
    // Twenty scripted counts outlast the loop, so the script's fallback of one page cannot end it
    // early.
    never.counts.assign(20, 9);
    // Running out of attempts is not an error: the loop stops after ten and returns S_OK with 9
    // pages where 1 was allowed. Success here does not prove that the count was met.
    EXPECT_EQ(S_OK, runLegacyUnwrapAttempts(never, area, t, 8192, 1, nullptr, nullptr));
    EXPECT_EQ(10u, never.sides.size());
}

// The samples follow the parity of x / 8 + y / 8 in whole numbers: even is opaque black, odd is
// opaque white. Pixel (0, 15) gives 0 + 1 and is white, (8, 8) gives 1 + 1 and is black.
TEST(UnwrapCheckerboardTest, EightTexelCells)
{
    EXPECT_EQ(0xFF000000u, unwrapCheckerboardPixel(0, 0));
    EXPECT_EQ(0xFF000000u, unwrapCheckerboardPixel(7, 7));
    EXPECT_EQ(0xFFFFFFFFu, unwrapCheckerboardPixel(8, 0));
    EXPECT_EQ(0xFFFFFFFFu, unwrapCheckerboardPixel(0, 15));
    EXPECT_EQ(0xFF000000u, unwrapCheckerboardPixel(8, 8));
    EXPECT_EQ(0xFF000000u, unwrapCheckerboardPixel(16, 3));
}

} // namespace
} // namespace vm
