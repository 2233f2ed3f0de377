// Ties between intrinsic parameters of two cameras: for every intrinsic
// value both cameras estimate and the caller weights positively, the
// residual w (x_A - x_B) under one of the seven error metrics. It adds to
// both cameras' diagonal blocks and to the block between them.
//
// The two block lists are matched in order by equal type words. Within a
// matched pair each scalar is tied to the scalar of the other block that
// holds the same intrinsic value: a distortion block's scalars follow its
// model's coefficient list (a Brown3T2 block holds k1, k2, k3, p1, p2), so
// blocks of different lengths tie only the coefficients both list, and a
// division block is never tied to a Brown block.
#pragma once

#include "applications/bundle/priors/metric_state.h"
#include "applications/bundle/priors/residual_block.h"
#include "applications/bundle/records/bundle_records.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kEqualParameterKind = 16;
inline constexpr std::uint32_t kMaxEqualParameterTerms = 12;

struct EqualParameterConstraint {
    const ResidualBlockOps* ops;
    std::uint32_t cameraIndexA;
    std::uint32_t cameraIndexB;
    std::uint32_t termCount;
    float weight[kMaxEqualParameterTerms];
    std::uint32_t parameter[kMaxEqualParameterTerms]; // which intrinsic value (0 focal .. 10 p2)
    std::uint8_t positionA[kMaxEqualParameterTerms];  // in camera A's parameter vector
    std::uint8_t positionB[kMaxEqualParameterTerms];
    MetricState metric;
};
static_assert(isResidualRecord<EqualParameterConstraint>());

const ResidualBlockOps* equalParameterConstraintOps(std::uint32_t metric);

// Fills the tie (ops set by the caller) from 11 weights in intrinsics
// order; a weight > 0 ties its value. E_UNEXPECTED when a camera lists more
// than 16 blocks or a position does not fit a byte.
HRESULT initEqualParameterConstraint(EqualParameterConstraint* tie, const AdjustedCamera& cameraA,
                                     std::uint32_t indexA, const AdjustedCamera& cameraB, std::uint32_t indexB,
                                     const double weights[11], const float params[4]);

} // namespace vm
