/*
 * Checks the level at which an image is read, chosen from a histogram of six footprint bins, the
 * shared counters that fill such histograms, and the two-slot part pipeline. The pipeline tests
 * pass in small load and work functions that note which part went through which slot. They then
 * compare these notes, the progress reports and the returned code with the order of the steps.
 */
#include "applications/texturing/setup/image_levels.h"
#include "applications/texturing/setup/part_pipeline.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace vm {
namespace {

// The threshold is a tenth of the sum in whole numbers, and the level is the first bin whose
// running sum reaches it, raised to at least 1 and to the base level. Nine counts in bin 3 give 9
// / 10 = 0, which is met before any bin is added, so the level is 1; a fractional 0.9 would have
// given 3. Base 8 shows that the result may exceed the last bin, 5.
TEST(ImageLevels, LevelIsTheFirstBinReachingATenth)
{
    struct Case {
        std::uint32_t counts[6];
        std::uint32_t base;
        std::uint32_t level;
    };
    const Case cases[] = {
        {{0, 0, 3, 50, 40, 7}, 1, 3}, // running sums 0, 0, 3, 53 against 10
        {{95, 0, 0, 0, 0, 5}, 1, 1}, // bin 0 reaches it: never below 1
        {{0, 0, 0, 0, 0, 100}, 1, 5}, {{0, 0, 0, 0, 0, 0}, 1, 1}, // an image that sees nothing
        {{0, 0, 0, 0, 0, 0}, 3, 3},   {{0, 0, 0, 9, 0, 0}, 1, 1}, // a threshold of 0 stops before bin 0
        {{0, 0, 10, 0, 0, 0}, 1, 2},  {{0, 0, 3, 50, 40, 7}, 8, 8}, // the base level wins
        {{0, 4, 0, 0, 0, 0}, 2, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(imageLevelFromFootprints(c.counts, c.base), c.level)
            << c.counts[0] << " " << c.counts[1] << " " << c.counts[2] << " " << c.counts[3] << " " << c.counts[4]
            << " " << c.counts[5] << " base " << c.base;
}

TEST(ImageLevels, CountersAddFromManyThreads)
{
    ImageFootprintCounters counters;
    ASSERT_EQ(counters.resize(3), S_OK);
    // Index i adds one to bin i mod 6 of image i mod 3, so image 0 fills bins 0 and 3, image 1
    // bins 1 and 4, image 2 bins 2 and 5, with 5000 in each. An increment lost between threads
    // would leave a sum below 10000.
    ASSERT_EQ(parallelFor(ParallelTeam::whole(), 30000, 1,
                          [&](std::uint64_t i, int) -> HRESULT {
                              counters.add(static_cast<std::uint32_t>(i % 3), static_cast<std::uint32_t>(i % 6), 1);
                              return S_OK;
                          }),
              S_OK);
    for (std::uint32_t image = 0; image < 3; ++image) {
        std::uint32_t counts[6];
        counters.read(image, counts);
        std::uint32_t sum = 0;
        for (std::uint32_t c : counts)
            sum += c;
        EXPECT_EQ(sum, 10000u) << image;
    }
}

TEST(ImageLevels, SelectionRefusesMissingSources)
{
    ImageLevelSelection out;
    EXPECT_EQ(selectImageLevels(nullptr, 1, nullptr, nullptr, nullptr, nullptr, &out), E_INVALIDARG);
    // The sources are null here as well, so E_POINTER shows that the output pointer is judged
    // before them.
    EXPECT_EQ(selectImageLevels(nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr), E_POINTER);
}

// What each step of a pipeline did, in order within a step.
struct PipelineTrace {
    std::mutex lock;
    std::vector<std::string> events;
    void add(std::string e)
    {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(std::move(e));
    }
};

// Keeps the (done, total) pairs in the order they arrive and never asks to cancel, so the pipeline
// runs to its end. The list has no lock: reports come after a step, when its two sections are
// over.
class CountingSink final : public ComObject<CountingSink, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t done, std::uint32_t total) override
    {
        reports.push_back({done, total});
        return S_OK;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback**) override { return E_NOTIMPL; }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reports;
};

TEST(PartPipeline, LoadsAheadAndWorksEveryPartFromItsSlot)
{
    for (int threads : {1, 4}) {
        // Zero parts still make one step, which loads and works nothing but reports 1 of 1. Four
        // parts make five steps and use both slots twice.
        for (std::uint32_t parts : {0u, 1u, 4u}) {
            Holder<CountingSink> sink(new CountingSink);
            // -1 means that nothing was loaded yet, so work that ran ahead of its load would not
            // find its part number.
            std::vector<int> slots(2, -1);
            std::vector<std::uint32_t> worked;
            std::mutex lock;
            const HRESULT hr = runTwoSlotPartPipeline(
                parts, threads == 1 ? ParallelTeam::one() : ParallelTeam::whole(), sink.get(),
                [&](std::uint32_t slot, std::uint32_t part) -> HRESULT {
                    EXPECT_EQ(slot, part % 2);
                    // Needs no lock: within a step the load writes one slot while the work reads
                    // the other.
                    slots[slot] = static_cast<int>(part);
                    return S_OK;
                },
                [&](std::uint32_t slot, std::uint32_t part, ParallelTeam) -> HRESULT {
                    EXPECT_EQ(slot, part % 2);
                    EXPECT_EQ(slots[slot], static_cast<int>(part));
                    std::lock_guard<std::mutex> g(lock);
                    worked.push_back(part);
                    return S_OK;
                });
            ASSERT_EQ(hr, S_OK);
            ASSERT_EQ(worked.size(), parts) << threads;
            for (std::uint32_t i = 0; i < parts; ++i)
                EXPECT_EQ(worked[i], i);
            // One report per step: done s + 2 of P + 1.
            ASSERT_EQ(sink->reports.size(), parts + 1);
            // With four parts the reports are (1, 5), (2, 5) and so on to (5, 5).
            for (std::uint32_t k = 0; k <= parts; ++k)
                EXPECT_EQ(sink->reports[k], (std::pair<std::uint32_t, std::uint32_t>{k + 1, parts + 1}));
        }
    }
}

TEST(PartPipeline, FirstFailureEndsThePipeline)
{
    std::vector<std::uint32_t> loaded;
    std::mutex lock;
    const HRESULT hr = runTwoSlotPartPipeline(
        5, ParallelTeam::whole(), nullptr,
        [&](std::uint32_t, std::uint32_t part) -> HRESULT {
            std::lock_guard<std::mutex> g(lock);
            loaded.push_back(part);
            // Part 2 is loaded in step 1, beside the work on part 1. The steps -1, 0 and 1 have by
            // then asked for parts 0, 1 and 2, and parts 3 and 4 must not be asked for.
            return part == 2 ? E_OUTOFMEMORY : S_OK;
        },
        [&](std::uint32_t, std::uint32_t part, ParallelTeam) -> HRESULT { return part == 1 ? S_OK : S_OK; });
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    // Part 2 failed to load in step 1; no step after it ran.
    EXPECT_EQ(loaded, (std::vector<std::uint32_t>{0, 1, 2}));

    // The same rule for a failing work section, on a team of one: loads that succeed do not
    // replace its error code.
    const HRESULT work = runTwoSlotPartPipeline(
        3, ParallelTeam::one(), nullptr, [&](std::uint32_t, std::uint32_t) -> HRESULT { return S_OK; },
        [&](std::uint32_t, std::uint32_t part, ParallelTeam) -> HRESULT { return part == 0 ? E_ACCESSDENIED : S_OK; });
    EXPECT_EQ(work, E_ACCESSDENIED);
}

} // namespace
} // namespace vm
