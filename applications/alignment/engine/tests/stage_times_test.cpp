#include "applications/alignment/engine/stage_times.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

namespace vm {
namespace {

// A clock the test moves by hand.
struct HandClock {
    double now = 100.0;
    static double read(void* self) { return static_cast<HandClock*>(self)->now; }
};

using S = AlignmentStage;

struct Fixture {
    HandClock clock;
    StageTimes times{&HandClock::read, &clock};
    Fixture() { times.reset(); }
};

// Scopes on one thread: a nested scope of another stage pauses the outer
// one, a nested scope of the same stage is not counted twice, and the
// stages add up to the wall time covered.
TEST(StageTimes, NestedScopesOnOneThreadCountEachInstantOnce)
{
    Fixture f;
    {
        StageScope loading(&f.times, S::Loading); // 100
        f.clock.now = 102;
        {
            StageScope detection(&f.times, S::Detection); // 102..105
            f.clock.now = 103;
            {
                StageScope again(&f.times, S::Detection); // nested same stage
                f.clock.now = 104;
            }
            f.clock.now = 105;
        }
        f.clock.now = 106;
        {
            StageScope adjustment(&f.times, S::Adjustment); // 106..109
            f.clock.now = 107;
            {
                StageScope triangulation(&f.times, S::Triangulation); // 107..108
                f.clock.now = 108;
            }
            f.clock.now = 109;
        }
        f.clock.now = 110;
    }
    f.clock.now = 120; // nothing open: not counted
    {
        StageScope writing(&f.times, S::Writing);
        f.clock.now = 121;
    }
    EXPECT_DOUBLE_EQ(4.0, f.times.seconds(S::Loading));
    EXPECT_DOUBLE_EQ(3.0, f.times.seconds(S::Detection));
    EXPECT_DOUBLE_EQ(2.0, f.times.seconds(S::Adjustment));
    EXPECT_DOUBLE_EQ(1.0, f.times.seconds(S::Triangulation));
    EXPECT_DOUBLE_EQ(1.0, f.times.seconds(S::Writing));
    EXPECT_DOUBLE_EQ(11.0, f.times.totalSeconds());
}

// Threads of work (driven without threads through `change`): one stage on
// several threads at once counts like the wall clock, different stages at
// the same instant share it, so the total never exceeds the wall time.
TEST(StageTimes, OverlappingStagesOnSeveralThreadsCountWallTime)
{
    struct Step {
        double at; // the clock when the change happens
        bool hasFrom;
        S from;
        bool hasTo;
        S to;
    };
    struct Case {
        const char* name;
        std::initializer_list<Step> steps;
        double resection, merging, total;
    };
    const Case cases[] = {
        // Four threads in resection from 0 to 8 (starting and ending at
        // different instants): 8 s, not 32.
        {"same stage on four threads",
         {{0, false, S::Resection, true, S::Resection},
          {1, false, S::Resection, true, S::Resection},
          {1, false, S::Resection, true, S::Resection},
          {2, false, S::Resection, true, S::Resection},
          {5, true, S::Resection, false, S::Resection},
          {6, true, S::Resection, false, S::Resection},
          {7, true, S::Resection, false, S::Resection},
          {8, true, S::Resection, false, S::Resection}},
         8.0,
         0.0,
         8.0},
        // Resection 0..6 on one thread, a merge 2..4 on another: the two
        // seconds they overlap are shared.
        {"two stages side by side",
         {{0, false, S::Resection, true, S::Resection},
          {2, false, S::Merging, true, S::Merging},
          {4, true, S::Merging, false, S::Merging},
          {6, true, S::Resection, false, S::Resection}},
         5.0,
         1.0,
         6.0},
        // A thread moves from resection to merging while another stays in
        // resection; a gap with nothing running is not counted.
        {"a thread changes stage",
         {{0, false, S::Resection, true, S::Resection},
          {0, false, S::Resection, true, S::Resection},
          {3, true, S::Resection, true, S::Merging},
          {5, true, S::Resection, false, S::Resection},
          {7, true, S::Merging, false, S::Merging},
          {10, false, S::Merging, true, S::Merging},
          {11, true, S::Merging, false, S::Merging}},
         4.0,
         4.0,
         8.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        for (const Step& s : c.steps) {
            f.clock.now = 100.0 + s.at;
            f.times.change(s.hasFrom, s.from, s.hasTo, s.to);
        }
        EXPECT_DOUBLE_EQ(c.resection, f.times.seconds(S::Resection));
        EXPECT_DOUBLE_EQ(c.merging, f.times.seconds(S::Merging));
        EXPECT_DOUBLE_EQ(c.total, f.times.totalSeconds());
    }
}

// A scope opened on another thread does not nest in the scope open on this
// one: the outer stage keeps running and the instant is shared.
TEST(StageTimes, ScopesOnAnotherThreadDoNotPauseThisThread)
{
    Fixture f;
    {
        StageScope adjustment(&f.times, S::Adjustment); // 100..106
        f.clock.now = 102;
        std::thread worker([&] {
            StageScope merge(&f.times, S::Merging); // 102..104
            f.clock.now = 104;
        });
        worker.join();
        f.clock.now = 106;
    }
    EXPECT_DOUBLE_EQ(5.0, f.times.seconds(S::Adjustment));
    EXPECT_DOUBLE_EQ(1.0, f.times.seconds(S::Merging));
    EXPECT_DOUBLE_EQ(6.0, f.times.totalSeconds());
}

// Scopes of a null record and of another record are transparent, and reset
// starts every stage again from zero.
TEST(StageTimes, NullAndForeignRecordsAndReset)
{
    Fixture f;
    HandClock otherClock;
    StageTimes other{&HandClock::read, &otherClock};
    other.reset();
    {
        StageScope outer(&f.times, S::Seeds); // 100..104
        f.clock.now = 101;
        {
            StageScope none(nullptr, S::Merging);
            StageScope foreign(&other, S::Merging);
            f.clock.now = 103;
            otherClock.now = 102;
        }
        f.clock.now = 104;
    }
    EXPECT_DOUBLE_EQ(4.0, f.times.seconds(S::Seeds));
    EXPECT_DOUBLE_EQ(0.0, f.times.seconds(S::Merging));
    EXPECT_DOUBLE_EQ(2.0, other.seconds(S::Merging));
    f.times.reset();
    EXPECT_DOUBLE_EQ(0.0, f.times.totalSeconds());
    {
        StageScope writing(&f.times, S::Writing);
        f.clock.now = 105;
    }
    EXPECT_DOUBLE_EQ(1.0, f.times.seconds(S::Writing));
}

// Every stage has a distinct one-word name (the probe prints them as
// "stage NAME SECONDS"); out of range gives null.
TEST(StageTimes, StageNamesAreDistinctSingleWords)
{
    std::set<std::string> names;
    for (std::uint32_t i = 0; i < kAlignmentStageCount; ++i) {
        const char* name = alignmentStageName(static_cast<S>(i));
        ASSERT_NE(nullptr, name);
        const std::string text(name);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(std::string::npos, text.find_first_of(" \t\n"));
        EXPECT_TRUE(names.insert(text).second) << text;
    }
    EXPECT_EQ(nullptr, alignmentStageName(static_cast<S>(kAlignmentStageCount)));
}

} // namespace
} // namespace vm
