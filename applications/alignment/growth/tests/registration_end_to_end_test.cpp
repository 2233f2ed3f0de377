#include "applications/alignment/growth/component_passes.h"
#include "applications/alignment/growth/registration_loop.h"
#include "applications/alignment/growth/tests/registration_scene.h"
#include "applications/alignment/seeds/seed_pairs.h"
#include "platform/runtime_random.h"

#include <cmath>
#include <cstring>
#include <string>

namespace vm::testing {
namespace {

struct RegistrationRun : RegistrationScene {
    // Every distance between two camera centres, over its true length, is
    // one scale within `tolerance` (the cameras agree with the truth up to
    // a similarity).
    void expectCentresMatchTruth(double tolerance)
    {
        std::vector<std::array<double, 3>> centre(truth.size());
        for (std::uint32_t j = 0; j < engine->inputs.cameraCount; ++j) {
            const SfmCamera& c = engine->inputs.cameras[j];
            ASSERT_LT(c.inputId, truth.size());
            const AdjustedCamera& b = *c.savedBlock;
            for (int k = 0; k < 3; ++k)
                centre[c.inputId][k] = -(b.rotation(0, k) * b.translation.x + b.rotation(1, k) * b.translation.y +
                                         b.rotation(2, k) * b.translation.z);
        }
        auto distance = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
            return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                             (a[2] - b[2]) * (a[2] - b[2]));
        };
        const double scale = distance(centre.front(), centre.back()) / distance(truth.front(), truth.back());
        ASSERT_GT(scale, 0.0);
        for (std::size_t i = 0; i < truth.size(); ++i)
            for (std::size_t j = i + 1; j < truth.size(); ++j)
                EXPECT_NEAR(scale * distance(truth[i], truth[j]), distance(centre[i], centre[j]),
                            tolerance * scale * distance(truth.front(), truth.back()))
                    << i << " " << j;
    }
};

TEST_F(RegistrationRun, ASceneOfSixImagesRegistersIntoOneComponent)
{
    makeScene(6, 900);
    loadAndMatch();
    ASSERT_EQ(6, engine->componentCount);
    EXPECT_EQ(S_OK, runRegistrationLoop(*engine));
    EXPECT_EQ(1, engine->componentCount);
    EXPECT_EQ(0u, engine->mergeCount);
    ASSERT_EQ(S_OK, finishRegistration(*engine));
    const SfmComponent* k = engine->inputs.cameras[0].component;
    EXPECT_EQ(kSlotComponent, k->state);
    EXPECT_EQ(6, k->cameraCountInComponent);
    expectCentresMatchTruth(0.01);
    // The loop is done: a second call has nothing left to join.
    EXPECT_EQ(S_OK, runRegistrationLoop(*engine));
}

// Everything the matching pass and the first seeds decided, as bytes: every
// pair's match lists in order (with the camera numbers), then the
// components and every camera's pose after the seeds.
struct StartDigest {
    std::string matching;
    std::string seeds;
    std::int32_t componentsAfterSeeds = 0;
};

template <class T>
void appendBytes(std::string& out, const T& value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Advances the runtime generator of every thread of a region of `threads`
// by a different count: worker threads that ran other work before.
void giveWorkersAHistory(int threads)
{
    (void)parallelRegion(
        ParallelTeam(threads), [] { return S_OK; },
        [](int thread) {
            for (int k = 0; k < 29 * (thread + 1); ++k)
                (void)runtimeRand();
            return S_OK;
        });
}

// The alignment's start does not depend on the team or on timing: the
// matching pass and the seed attempts of the first cycle give the same
// bytes on a team of one, on teams of three and eight, and on workers
// whose random generators ran on before (what a loaded machine or earlier
// work does to the share of items each thread takes).
TEST_F(RegistrationRun, MatchesAndSeedsAreTheSameOnEveryTeam)
{
    makeScene(6, 900);
    const auto run = [&](int threads, bool history) {
        // The align run starts its thread's own draws afresh the same way.
        seedRuntimeRand(kRuntimeRandInitialState);
        setParallelMaxThreads(threads);
        if (history)
            giveWorkersAHistory(threads);
        StartDigest d;
        loadAndMatch();
        const std::uint32_t n = engine->inputs.cameraCount;
        for (std::uint32_t a = 0; a < n; ++a) {
            appendBytes(d.matching, engine->inputs.cameras[a].inputId);
            for (std::uint32_t b = a + 1; b < n; ++b) {
                const SfmCameraPair* pair = engine->pairGraph.findPair(a, b);
                if (!pair || pair == &engine->pairGraph.deadPairMarker)
                    continue;
                appendBytes(d.matching, a);
                appendBytes(d.matching, b);
                for (const FeatureMatch* list : pair->matches)
                    for (const FeatureMatch* m = list; m; m = m->next) {
                        appendBytes(d.matching, m->first);
                        appendBytes(d.matching, m->second);
                        appendBytes(d.matching, m->distance);
                    }
            }
        }
        startRegistrationThresholds(*engine);
        std::uint64_t candidates = 0;
        std::uint32_t best = 0;
        EXPECT_EQ(S_OK, scheduleCandidatePairs(*engine, &candidates, &best));
        EXPECT_EQ(S_OK, selectCandidatePairs(*engine, candidates));
        auto& selected = engine->schedule.selectedPairs;
        sortPairsByInliers(selected, selected.handedOut());
        for (std::uint64_t i = 0; i < selected.handedOut(); ++i)
            selected[i]->cycle = 0;
        EXPECT_EQ(S_OK, runSeedPairs(*engine, 0, engine->firstStamp++, engine->schedule.seedRatioLimit));
        d.componentsAfterSeeds = engine->componentCount;
        for (std::uint32_t j = 0; j < n; ++j) {
            const SfmCamera& c = engine->inputs.cameras[j];
            appendBytes(d.seeds, c.component ? c.component->cameraCountInComponent : -1);
            if (c.component && c.component->cameraCountInComponent > 1 && c.workingBlock) {
                appendBytes(d.seeds, c.workingBlock->rotation);
                appendBytes(d.seeds, c.workingBlock->translation);
            }
        }
        return d;
    };
    const StartDigest reference = run(1, false);
    ASSERT_FALSE(reference.matching.empty());
    ASSERT_LT(reference.componentsAfterSeeds, 6) << "the first cycle seeded no component";
    struct Team {
        int threads;
        bool history;
    };
    for (const Team team : {Team{3, false}, Team{8, false}, Team{8, true}, Team{2, true}, Team{1, true}}) {
        SCOPED_TRACE(::testing::Message() << team.threads << " threads" << (team.history ? " with a history" : ""));
        const StartDigest d = run(team.threads, team.history);
        EXPECT_TRUE(d.matching == reference.matching) << "the matches differ";
        EXPECT_EQ(d.componentsAfterSeeds, reference.componentsAfterSeeds);
        EXPECT_TRUE(d.seeds == reference.seeds) << "the seeded components or poses differ";
    }
}

TEST_F(RegistrationRun, TwoHalvesJoinedBySparsePointsMergeIntoOneComponent)
{
    // Two groups of four images; between them the wall is sparse, so each
    // group starts its own component and the two are merged.
    focal = 1.6;
    makeSceneAt({0.0, 1.0, 2.0, 3.0, 8.0, 9.0, 10.0, 11.0}, 1400, 4.9, 6.1, 0.7);
    loadAndMatch();
    ASSERT_EQ(S_OK, runRegistrationLoop(*engine));
    EXPECT_EQ(1, engine->componentCount);
    EXPECT_EQ(1u, engine->mergeCount);
    ASSERT_EQ(S_OK, finishRegistration(*engine));
    EXPECT_EQ(8, engine->inputs.cameras[0].component->cameraCountInComponent);
    expectCentresMatchTruth(0.01);
}

TEST_F(RegistrationRun, ImagesWithNothingInCommonEndWithoutJoining)
{
    // Two images of different walls: nothing to join, the loop ends with 1.
    focal = 1.6;
    makeSceneAt({0.0, 60.0}, 300);
    loadAndMatch();
    EXPECT_EQ(S_FALSE, runRegistrationLoop(*engine));
    EXPECT_EQ(2, engine->componentCount);
}

} // namespace
} // namespace vm::testing
