// The point where a quadric error form is smallest, the position an edge
// collapse gives its new vertex, and the 3 x 3 solver behind it. The form is
// E(x, y, z) = q0 x² + 2 q1 xy + 2 q2 xz + q3 y² + 2 q4 yz + q5 z²
//            + q6 x + q7 y + q8 z + q9;
// its minimum solves A p = -b / 2 with A = [[q0 q1 q2] [q1 q3 q4] [q2 q4 q5]]
// and b = (q6, q7, q8). Nothing allocates.
#pragma once

namespace vm {

// Gaussian elimination with partial pivoting on the augmented 3 x 4 matrix
// `m` (row by row, changed in place). The threshold is 0.001 times the
// largest absolute diagonal entry before elimination; a pivot below it gives
// false (one equal to it is accepted, but a zero pivot never is). Whole rows
// are swapped and on ties the first row wins. On false `x` has no meaning.
bool solveLinear3x3(double x[3], double m[12]);

// True and (x, y, z, 1) when the system is solvable within the threshold; on
// false `out` has no meaning.
bool solveQuadricMinimum(const double q[10], float out[4]);

} // namespace vm
