/*
 * Solves generalized poses from text, where a line carries four ray-to-point correspondences.
 * runGpSolve chooses the solver from its first argument and gives evaluateGpSolveLine to
 * answerLinesOfFile as a callback. The callback fills in "none", or "ok" followed by the rotation,
 * translation and scale.
 */
#include "applications/alignment/absolute/generalized_pose_and_scale.h"
#include "applications/alignment/absolute/generalized_three_point.h"
#include "tools/vmprobe/probe_absolute.h"
#include "tools/vmprobe/probe_command.h"

#include <cstdio>
#include <cstring>

namespace vmprobe {

LineResult evaluateGpSolveLine(GpSolver solver, std::string_view line, std::string& answer)
{
    LineTokens t(line);
    if (t.atEnd())
        return LineResult::Blank;
    double values[36];
    // A line needs exactly 36 numbers, nine per correspondence; a missing number or an extra token
    // makes it an error. For k = 2 the values start at index 18: origin 18 to 20, direction 21 to
    // 23, point 24 to 26.
    if (!t.numbers(values, 36) || !t.atEnd())
        return LineResult::Error;
    vm::RayPointCorrespondence sample[4] = {};
    for (int k = 0; k < 4; ++k) {
        const double* v = values + 9 * k;
        sample[k].origin = {v[0], v[1], v[2]};
        sample[k].direction = {v[3], v[4], v[5]};
        sample[k].point[0] = v[6];
        sample[k].point[1] = v[7];
        sample[k].point[2] = v[8];
        sample[k].point[3] = 1.0;
    }
    vm::SimilarityTransform result = vm::SimilarityTransform::identity();
    const int found = solver == GpSolver::Rigid ? vm::solveRigidFromRays(sample, result)
                                                : vm::solveSimilarityFromRays(sample, result);
    // No solution is a valid answer, so it is reported as Answered and not as Error.
    if (!found) {
        answer = "none";
        return LineResult::Answered;
    }
    answer = "ok";
    appendNumbers(answer, result.rotation.m, 9);
    const double rest[4] = {result.translation.x, result.translation.y, result.translation.z, result.scale};
    appendNumbers(answer, rest, 4);
    return LineResult::Answered;
}

int runGpSolve(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "rigid") != 0 && std::strcmp(argv[1], "similarity") != 0)) {
        std::fputs("usage: vmprobe gp-solve rigid|similarity FILE\n", stderr);
        return 2;
    }
    const GpSolver solver = std::strcmp(argv[1], "rigid") == 0 ? GpSolver::Rigid : GpSolver::Similarity;
    return answerLinesOfFile(argv[2], [solver](std::string_view line, std::string& answer) {
        return evaluateGpSolveLine(solver, line, answer);
    });
}

} // namespace vmprobe
