#include "applications/bundle/solver/bundle_adjuster.h"

#include "applications/bundle/solver/block_sparse_system.h"
#include "applications/bundle/solver/testing/synthetic_bundle_problem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#if defined(_OPENMP)
#include <omp.h>
#endif

namespace vm {
namespace {

using testing_support::SyntheticBundleProblem;
using testing_support::SyntheticOptions;
using testing_support::centreOf;
using testing_support::makeSyntheticProblem;

// Pins the OpenMP team for a test (results depend on summation order).
class TeamSize {
public:
    explicit TeamSize(int n)
    {
#if defined(_OPENMP)
        previous_ = omp_get_max_threads();
        omp_set_num_threads(n);
#else
        (void)n;
#endif
    }
    ~TeamSize()
    {
#if defined(_OPENMP)
        omp_set_num_threads(previous_);
#endif
    }

private:
    int previous_ = 1;
};

struct Adjuster {
    IBundleAdjuster* a = nullptr;
    Adjuster() { EXPECT_EQ(createBundleAdjuster(&a), S_OK); }
    ~Adjuster()
    {
        if (a)
            a->Release();
    }
    IBundleAdjuster* operator->() { return a; }
};

HRESULT setProblem(IBundleAdjuster* a, SyntheticBundleProblem& p)
{
    return a->setProblem(p.cameras.data(), static_cast<std::uint32_t>(p.cameras.size()), p.observations.data(),
                         static_cast<std::uint32_t>(p.observations.size()), p.tracks.data(), p.points.data(),
                         static_cast<std::uint32_t>(p.points.size()));
}

double largestCentreError(const SyntheticBundleProblem& p)
{
    double worst = 0.0;
    for (std::size_t c = 0; c < p.cameras.size(); ++c) {
        const Vector3 a = centreOf(p.cameras[c]), b = centreOf(p.truth[c]);
        worst = std::fmax(worst, std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)));
    }
    return worst;
}

TEST(BundleAdjuster, NoiselessProblemConvergesToTheTruth)
{
    for (int threads : {1, 3}) {
        TeamSize team(threads);
        SyntheticBundleProblem p = makeSyntheticProblem({});
        Adjuster a;
        a->setPointRefinement(10, 150, 0);
        a->setOutlierGuard(4.0, 4.0);
        ASSERT_EQ(setProblem(a.a, p), S_OK);
        ASSERT_EQ(a->run(nullptr), S_OK);
        const LevenbergMarquardtParams* lm = a->getSolverParams();
        EXPECT_NE(lm->stopReason, kStopNotFinished);
        EXPECT_GT(lm->acceptedSteps, 0u);
        EXPECT_GT(lm->initialCost, lm->finalCost);
        EXPECT_LT(lm->finalCost, 1e-6) << threads;
        EXPECT_LT(largestCentreError(p), 1e-6) << threads;
    }
}

} // namespace
} // namespace vm
