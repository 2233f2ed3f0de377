// `vmprobe eigen` and `vmprobe gp-solve`: the real eigen-decomposition and
// the generalized absolute-orientation solvers, one task per line. The line
// evaluators are shared with the fuzz target.
#pragma once

#include "tools/vmprobe/probe_line_reader.h"

#include <string>
#include <string_view>

namespace vmprobe {

// Largest matrix order an eigen line may ask for.
inline constexpr unsigned kMaxEigenLineOrder = 16;

// "n a00 .. a(n-1)(n-1)" -> "eigen wr.. wi.. v.." (normalised, eigenvectors
// as rows) or "eigen fail".
LineResult evaluateEigenLine(std::string_view line, std::string& answer);

enum class GpSolver { Rigid, Similarity };

// Four records "cx cy cz dx dy dz X Y Z" -> "ok r00 .. r22 t0 t1 t2 s" or
// "none".
LineResult evaluateGpSolveLine(GpSolver solver, std::string_view line, std::string& answer);

} // namespace vmprobe
