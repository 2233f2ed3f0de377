#include "applications/core/tasks/parallel.h"

#include "platform/runtime_random.h"
#include "platform/threading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vm {
namespace {

// Chooses the whole team for one test and puts the machine's back.
class WholeTeam {
public:
    explicit WholeTeam(int threads) { setParallelMaxThreads(threads); }
    ~WholeTeam() { setParallelMaxThreads(0); }
};

// The distinct system threads that ran a body, and the largest number one
// of them was given.
struct ThreadsSeen {
    std::mutex lock;
    std::set<std::thread::id> ids;
    int largestNumber = -1;

    void note(int number)
    {
        const std::lock_guard<std::mutex> guard(lock);
        ids.insert(std::this_thread::get_id());
        largestNumber = std::max(largestNumber, number);
    }
};

// The whole team follows setParallelMaxThreads, and 0 gives back the
// machine's team (at most its processors), even when the first question
// comes after a choice: the choice must not become the machine's team.
TEST(ParallelTeams, TheWholeTeamIsChosenAndGivenBack)
{
    setParallelMaxThreads(3);
    EXPECT_EQ(parallelMaxThreads(), 3);
    EXPECT_EQ(ParallelTeam::whole().size(), 3);
    EXPECT_EQ(ParallelTeam::ofThisThread().size(), 3);
    setParallelMaxThreads(0);
    const int machine = parallelMaxThreads();
    if (!std::getenv("OMP_NUM_THREADS")) {
        EXPECT_LE(machine, static_cast<int>(processorCount()));
        if (processorCount() > 3) {
            EXPECT_GT(machine, 3);
        }
    }
    EXPECT_EQ(ParallelTeam::whole().size(), machine);
}

TEST(ParallelLoops, LoopVisitsEveryItemOnceAndKeepsTheFirstFailure)
{
    const WholeTeam whole(4);
    std::vector<std::atomic<int>> visits(1000);
    EXPECT_EQ(S_OK, parallelFor(ParallelTeam::ofThisThread(), visits.size(), 7, [&](std::uint64_t i, int thread) {
                  EXPECT_GE(thread, 0);
                  EXPECT_LT(thread, parallelMaxThreads());
                  visits[i].fetch_add(1);
                  return S_OK;
              }));
    for (auto& v : visits)
        EXPECT_EQ(v.load(), 1);

    // Success codes are not failures; only one failure is kept and the
    // bodies after it skip their items.
    std::atomic<int> ran{0};
    const HRESULT hr = parallelFor(ParallelTeam::ofThisThread(), 100000, 1, [&](std::uint64_t i, int) -> HRESULT {
        ran.fetch_add(1);
        if (i == 5)
            return E_ABORT;
        return i % 2 ? S_FALSE : S_OK;
    });
    EXPECT_EQ(hr, E_ABORT);
    EXPECT_LT(ran.load(), 100000);
}

TEST(ParallelLoops, FirstFailureIsKeptAgainstLaterOnes)
{
    FirstFailure status;
    status.record(S_FALSE);
    EXPECT_FALSE(status.failed());
    status.record(E_OUTOFMEMORY);
    status.record(E_ABORT);
    EXPECT_EQ(status.result(), E_OUTOFMEMORY);
}

TEST(ParallelLoops, RegionRunsItsSingleStepOnceBeforeTheBodies)
{
    const WholeTeam whole(3);
    std::atomic<int> singles{0};
    std::atomic<int> bodiesBeforeSingle{0};
    std::atomic<int> bodies{0};
    EXPECT_EQ(S_OK, parallelRegion(
                        ParallelTeam::ofThisThread(),
                        [&] {
                            singles.fetch_add(1);
                            return S_OK;
                        },
                        [&](int) {
                            if (singles.load() == 0)
                                bodiesBeforeSingle.fetch_add(1);
                            bodies.fetch_add(1);
                            return S_OK;
                        }));
    EXPECT_EQ(singles.load(), 1);
    EXPECT_EQ(bodiesBeforeSingle.load(), 0);
    EXPECT_EQ(bodies.load(), parallelMaxThreads());

    EXPECT_EQ(E_OUTOFMEMORY, parallelRegion(
                                 ParallelTeam::ofThisThread(), [] { return E_OUTOFMEMORY; },
                                 [&](int) {
                                     ADD_FAILURE() << "a body ran after the single step failed";
                                     return S_OK;
                                 }));

    int first = 0, second = 0;
    EXPECT_EQ(E_FAIL, parallelSections(
                          ParallelTeam::ofThisThread(),
                          [&] {
                              first = 1;
                              return S_OK;
                          },
                          [&] {
                              second = 1;
                              return E_FAIL;
                          }));
    EXPECT_EQ(first + second, 2);
}

// A region of a team of four runs its bodies on four system threads
// numbered 0 to 3, in the normal build and under the thread sanitizer alike,
// and the layer counts it.
TEST(ParallelLoops, RegionRunsOnAsManyThreadsAsItsTeam)
{
    const ParallelCounters before = parallelCounters();
    ThreadsSeen seen;
    std::atomic<int> bodies{0};
    EXPECT_EQ(S_OK, parallelRegion(
                        ParallelTeam(4), [] { return S_OK; },
                        [&](int thread) {
                            seen.note(thread);
                            bodies.fetch_add(1);
                            return S_OK;
                        }));
    EXPECT_EQ(bodies.load(), 4);
    EXPECT_EQ(seen.ids.size(), 4u);
    EXPECT_EQ(seen.largestNumber, 3);
    EXPECT_EQ(parallelCounters().teamsStarted, before.teamsStarted + 1);
    EXPECT_GE(parallelCounters().largestTeam, 4);
}

// Whatever would make a loop run in place: a team of one, work that fits in
// one chunk, or a call from inside a region. Each runs every item on the
// calling thread as thread 0 and starts no team.
TEST(ParallelLoops, LoopsThatRunInlineStayOnTheCallingThread)
{
    struct Case {
        const char* name;
        ParallelTeam team;
        std::uint64_t count;
        std::uint32_t chunk;
    };
    const Case cases[] = {
        {"team of one", ParallelTeam::one(), 500, 1},
        {"one chunk", ParallelTeam(8), 16, 16},
        {"no items", ParallelTeam(8), 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t started = parallelCounters().teamsStarted;
        const std::thread::id caller = std::this_thread::get_id();
        std::uint64_t visited = 0; // unsynchronised on purpose: one thread only
        EXPECT_EQ(S_OK, parallelFor(c.team, c.count, c.chunk, [&](std::uint64_t, int thread) {
                      EXPECT_EQ(std::this_thread::get_id(), caller);
                      EXPECT_EQ(thread, 0);
                      ++visited;
                      return S_OK;
                  }));
        EXPECT_EQ(visited, c.count);
        int regionBodies = 0, sections = 0;
        if (c.team.isOne()) {
            EXPECT_EQ(S_OK, parallelRegion(
                                c.team, [] { return S_OK; },
                                [&](int thread) {
                                    EXPECT_EQ(std::this_thread::get_id(), caller);
                                    EXPECT_EQ(thread, 0);
                                    ++regionBodies;
                                    return S_OK;
                                }));
            EXPECT_EQ(regionBodies, 1);
            EXPECT_EQ(S_OK, parallelSections(
                                c.team, [&] { return ++sections, S_OK; }, [&] { return ++sections, S_OK; }));
            EXPECT_EQ(sections, 2);
        }
        EXPECT_EQ(parallelCounters().teamsStarted, started);
    }

    // Inside a region every loop runs on its worker, whatever team it is
    // handed: the only team started is the outer one.
    const std::uint64_t started = parallelCounters().teamsStarted;
    std::atomic<int> innerItems{0};
    std::atomic<int> wrongThread{0};
    std::atomic<int> notOne{0};
    EXPECT_EQ(S_OK, parallelRegion(
                        ParallelTeam(3), [] { return S_OK; },
                        [&](int) {
                            const std::thread::id worker = std::this_thread::get_id();
                            if (!ParallelTeam::ofThisThread().isOne() || !insideParallelRegion())
                                notOne.fetch_add(1);
                            return parallelFor(ParallelTeam(8), 1000, 1, [&](std::uint64_t, int thread) {
                                if (std::this_thread::get_id() != worker || thread != 0)
                                    wrongThread.fetch_add(1);
                                innerItems.fetch_add(1);
                                return S_OK;
                            });
                        }));
    EXPECT_EQ(innerItems.load(), 3000);
    EXPECT_EQ(wrongThread.load(), 0);
    EXPECT_EQ(notOne.load(), 0);
    EXPECT_EQ(parallelCounters().teamsStarted, started + 1);
    EXPECT_FALSE(insideParallelRegion());
}

TEST(ParallelTeams, SharesAddUpToTheTeamAndDifferByAtMostOne)
{
    struct Case {
        int size;
        int parts;
    };
    const Case cases[] = {{8, 1}, {8, 2}, {8, 3}, {15, 4}, {15, 15}, {4, 8}, {1, 3}, {0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size << " in " << c.parts);
        const ParallelTeam team(c.size);
        int sum = 0, smallest = team.size(), largest = 0;
        for (int i = 0; i < c.parts; ++i) {
            const int share = team.share(c.parts, i).size();
            EXPECT_GE(share, 1);
            sum += share;
            smallest = std::min(smallest, share);
            largest = std::max(largest, share);
        }
        if (c.parts <= team.size())
            EXPECT_EQ(sum, team.size());
        else
            EXPECT_EQ(sum, c.parts); // more pieces than threads: one each
        EXPECT_LE(largest - smallest, 1);
        EXPECT_EQ(team.share(c.parts).size(), smallest);
        EXPECT_LE(team.share(c.parts).size() * c.parts, std::max(team.size(), c.parts));
    }
    EXPECT_EQ(ParallelTeam(0).size(), 1);
    EXPECT_EQ(ParallelTeam(-5).size(), 1);
}

// A thread handed a share by ParallelTeamScope runs its loops on it, and gets
// its earlier team back when the scope ends.
TEST(ParallelTeams, AScopeHandsTheCallingThreadItsTeam)
{
    const WholeTeam whole(6);
    EXPECT_EQ(ParallelTeam::ofThisThread().size(), 6);
    {
        const ParallelTeamScope outer(ParallelTeam(3));
        EXPECT_EQ(ParallelTeam::ofThisThread().size(), 3);
        {
            const ParallelTeamScope inner(ParallelTeam::one());
            EXPECT_TRUE(ParallelTeam::ofThisThread().isOne());
        }
        EXPECT_EQ(ParallelTeam::ofThisThread().size(), 3);
        testing::resetLargestParallelTeam();
        std::atomic<int> bodies{0};
        EXPECT_EQ(S_OK, parallelRegion(
                            ParallelTeam::ofThisThread(), [] { return S_OK; },
                            [&](int) {
                                bodies.fetch_add(1);
                                return S_OK;
                            }));
        EXPECT_EQ(bodies.load(), 3);
        EXPECT_EQ(parallelCounters().largestTeam, 3);
    }
    EXPECT_EQ(ParallelTeam::ofThisThread().size(), 6);
}

// Pieces run side by side on threads of their own, each with its share:
// the regions they open together never hold more threads than the team, a
// failing item stops the items after it, and the pieces' threads are gone
// when the call returns.
// What every item of a loop draws from the runtime generator (three draws,
// more for some items so that threads leave their items at different
// states), by item.
std::vector<std::vector<std::uint32_t>> drawsByItem(ParallelTeam team, std::uint64_t count, std::uint32_t chunk,
                                                    bool onShares)
{
    std::vector<std::vector<std::uint32_t>> draws(count);
    const auto body = [&](std::uint64_t i, int) -> HRESULT {
        for (std::uint64_t k = 0; k < 3 + i % 5; ++k)
            draws[i].push_back(runtimeRand());
        return S_OK;
    };
    const HRESULT hr = onShares ? parallelForOnShares(team, team.size(), count, body)
                                : parallelFor(team, count, chunk, body);
    EXPECT_EQ(hr, S_OK);
    return draws;
}

// Advances the generator of every thread of a region of `team` by a
// different number of draws: threads that ran other work before.
void giveThreadsAHistory(ParallelTeam team)
{
    (void)parallelRegion(
        team, [] { return S_OK; },
        [](int thread) {
            for (int k = 0; k < 17 * (thread + 1); ++k)
                (void)runtimeRand();
            return S_OK;
        });
}

// An item's random draws depend on the item alone: the same on a team of
// one (inline), on teams of several sizes, in chunks, on threads that drew
// before, on the pieces of parallelForOnShares, and inside a region (where
// loops run inline); and the caller's own sequence goes on as if no loop
// had run.
TEST(ParallelLoops, AnItemDrawsTheSameRandomNumbersOnEveryTeam)
{
    const WholeTeam whole(8);
    seedRuntimeRand(99);
    const std::uint32_t expectedNext = runtimeRand();
    seedRuntimeRand(99);
    const auto reference = drawsByItem(ParallelTeam::one(), 200, 1, false);
    EXPECT_EQ(runtimeRand(), expectedNext) << "a loop moved the calling thread's sequence";
    // Neighbouring items draw different sequences.
    EXPECT_NE(reference[0], std::vector<std::uint32_t>(reference[1].begin(), reference[1].begin() + 3));

    struct Case {
        const char* what;
        int team;
        std::uint32_t chunk;
        bool history;
        bool onShares;
    };
    const Case cases[] = {
        {"team of 2", 2, 1, false, false},
        {"team of 3", 3, 1, false, false},
        {"team of 8", 8, 1, false, false},
        {"team of 8, chunks of 7", 8, 7, false, false},
        {"team of 8, threads drew before", 8, 1, true, false},
        {"team of 3, threads drew before", 3, 1, true, false},
        {"three pieces on shares", 3, 1, false, true},
    };
    for (const Case& c : cases) {
        const ParallelTeam team(c.team);
        if (c.history)
            giveThreadsAHistory(team);
        seedRuntimeRand(1234);
        const std::uint32_t next = [] {
            const std::uint32_t v = runtimeRand();
            seedRuntimeRand(1234);
            return v;
        }();
        EXPECT_EQ(drawsByItem(team, 200, c.chunk, c.onShares), reference) << c.what;
        EXPECT_EQ(runtimeRand(), next) << c.what << ": a loop moved the calling thread's sequence";
    }

    // Inside a region the loop runs inline on each thread.
    std::mutex lock;
    std::vector<std::vector<std::vector<std::uint32_t>>> nested;
    EXPECT_EQ(S_OK, parallelRegion(
                        ParallelTeam(4), [] { return S_OK; },
                        [&](int) {
                            auto draws = drawsByItem(ParallelTeam(4), 200, 1, false);
                            const std::lock_guard<std::mutex> guard(lock);
                            nested.push_back(std::move(draws));
                            return S_OK;
                        }));
    for (const auto& draws : nested)
        EXPECT_EQ(draws, reference) << "inside a region";
}

TEST(ParallelTeams, PiecesSideBySideRunOnTheirShares)
{
    const ParallelTeam team(8);
    testing::resetLargestParallelTeam();
    std::mutex lock;
    std::vector<int> shares;
    ThreadsSeen pieces;
    std::atomic<int> regionBodies{0};
    EXPECT_EQ(S_OK, parallelForOnShares(team, 3, 12, [&](std::uint64_t, int piece) {
                  pieces.note(piece);
                  const ParallelTeam mine = ParallelTeam::ofThisThread();
                  {
                      const std::lock_guard<std::mutex> guard(lock);
                      shares.push_back(mine.size());
                  }
                  return parallelRegion(
                      mine, [] { return S_OK; },
                      [&](int) {
                          regionBodies.fetch_add(1);
                          return S_OK;
                      });
              }));
    ASSERT_EQ(shares.size(), 12u);
    int total = 0;
    for (const int s : shares) {
        EXPECT_GE(s, 2);
        EXPECT_LE(s, 3);
        total += s;
    }
    EXPECT_EQ(regionBodies.load(), total);
    EXPECT_LE(parallelCounters().largestTeam, 3);
    EXPECT_LE(pieces.largestNumber, 2);
    EXPECT_EQ(ParallelTeam::ofThisThread(), ParallelTeam::whole());

    std::atomic<int> ran{0};
    EXPECT_EQ(E_ABORT, parallelForOnShares(team, 2, 10000, [&](std::uint64_t i, int) -> HRESULT {
                  ran.fetch_add(1);
                  return i == 3 ? E_ABORT : S_OK;
              }));
    EXPECT_LT(ran.load(), 10000);
}

} // namespace
} // namespace vm
