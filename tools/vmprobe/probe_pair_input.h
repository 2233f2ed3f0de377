// The input of `vmprobe pair-estimate`: the pair's scales and split index,
// both lenses, and the correspondences, as text. Parsed whole or refused
// with a reason; kept apart from the command so the fuzz target reaches it.
#pragma once

#include "applications/alignment/twoview/two_view_records.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vmprobe {

// Bounds of what the reader accepts, so that nothing is sized by an
// unchecked count.
inline constexpr std::size_t kMaxPairInputBytes = 64u << 20;
inline constexpr std::size_t kMaxPairCorrespondences = 1u << 20;

struct PairInput {
    vm::CameraPairPrior prior{};
    std::vector<vm::PointCorrespondence> correspondences;
};

// Line 1 "scale SA SB SPLIT" (finite positive scales, SPLIT a decimal
// 0 .. 2^31 - 1), lines 2 and 3 "lensA" and "lensB" each with the eleven
// intrinsic values, then one "x1 y1 x2 y2" per line (finite in single
// precision; w = 1). Blank lines are skipped; a final carriage return on a
// line is allowed. Returns false with a static reason (and the 1-based line
// number) for anything else.
bool parsePairInput(const char* text, std::size_t length, PairInput& out, const char** reason, std::size_t* line);

} // namespace vmprobe
