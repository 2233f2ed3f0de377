// The parameter and result records of the adjuster's iterations. The
// Levenberg-Marquardt record belongs to the bundle adjuster (and to the small
// dense refiners, which fill it with the same defaults); the trust-region
// record of the point refiner keeps its limits, thresholds and outputs where
// the Levenberg-Marquardt record keeps the fields of the same meaning, so
// every refiner hands out a record of one layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vm {

// Why a Levenberg-Marquardt run stopped.
enum StopReason : std::uint32_t {
    kStopIterationLimit = 0,
    kStopSmallDecrease = 1,
    kStopSmallCost = 2,
    kStopNotFinished = 3, // set when a run starts; left when it fails or is cancelled
    kStopLambdaCap = 4,
    kStopSmallGradient = 5,
};

struct LevenbergMarquardtParams {
    double initialLambda = 0.001;
    double diagonalFactor = 1.0;
    double relativeInitialLambda = 1e-8;
    double relativeMaximumLambda = 1e8;
    double decreaseFactor = 0.1;
    double increaseFactor = 5.0;
    std::uint32_t maxIterations = 100;
    std::uint32_t patience = 2;
    double decreaseThreshold = 1e-8;
    double costThreshold = 1e-8;
    double gradientThreshold = 1e-8;
    double minimumLambda = 1e-9;
    double maximumLambda = 1e10;
    // Results of the last run.
    std::uint32_t iterations = 0;
    std::uint32_t acceptedSteps = 0;
    double initialCost = -1.0;
    double finalCost = -1.0;
    std::uint32_t stopReason = kStopNotFinished;
};

struct TrustRegionParams {
    double radiusFactor = 3.0;  // first radius = factor x first Gauss-Newton step when initialRadius is 0
    double initialRadius = 0.0; // 0: automatic
    double minStep = 1e-8;      // stop when a tried step is shorter
    double reserved[3] = {};
    std::uint32_t maxIterations = 50; // at most maxIterations + 1 trials
    std::uint32_t patience = 2;       // consecutive stalled trials that end the iteration
    double minDecrease = 1e-8;
    double minCost = 1e-8;
    double minGradient = 1e-8;
    double reserved2[2] = {};
    std::uint32_t trials = 0;
    std::uint32_t accepted = 0;
    double initialCost = 0.0; // cost (2F) at the first linearisation
    double finalCost = 0.0;   // cost (2F) at the end
};

static_assert(std::is_standard_layout_v<LevenbergMarquardtParams> && std::is_standard_layout_v<TrustRegionParams>);
static_assert(offsetof(TrustRegionParams, maxIterations) == offsetof(LevenbergMarquardtParams, maxIterations) &&
                  offsetof(TrustRegionParams, patience) == offsetof(LevenbergMarquardtParams, patience) &&
                  offsetof(TrustRegionParams, minDecrease) == offsetof(LevenbergMarquardtParams, decreaseThreshold) &&
                  offsetof(TrustRegionParams, minCost) == offsetof(LevenbergMarquardtParams, costThreshold) &&
                  offsetof(TrustRegionParams, minGradient) == offsetof(LevenbergMarquardtParams, gradientThreshold) &&
                  offsetof(TrustRegionParams, trials) == offsetof(LevenbergMarquardtParams, iterations) &&
                  offsetof(TrustRegionParams, accepted) == offsetof(LevenbergMarquardtParams, acceptedSteps) &&
                  offsetof(TrustRegionParams, initialCost) == offsetof(LevenbergMarquardtParams, initialCost) &&
                  offsetof(TrustRegionParams, finalCost) == offsetof(LevenbergMarquardtParams, finalCost),
              "the refiners' records share one layout");

} // namespace vm
