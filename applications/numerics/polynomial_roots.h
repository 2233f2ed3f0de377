// Real roots of polynomials of degree two to four in closed form, in double
// precision. Roots come back unsorted, a repeated root appears as often as
// the formula yields it and complex roots are dropped. Every test against
// zero is exact. Nothing allocates; all functions are re-entrant.
#pragma once

namespace vm {

// a x^2 + b x + c with a != 0: 0, 1 (D exactly 0) or 2 roots, the one with
// +sqrt(D) first.
int solveQuadratic(double a, double b, double c, double roots[2]);

// a x^3 + b x^2 + c x + d. With a = 0 the quadratic (or linear) equation.
// Three real roots come in the order k = 0, 1, 2 of the trigonometric form,
// the first being the largest; a triple root is returned once. Returns 0 to 3
// (2 only through the quadratic case).
int solveCubic(double a, double b, double c, double d, double roots[3]);

// a x^4 + b x^3 + c x^2 + d x + e by the resolvent cubic (its first root):
// 0, 2 or 4 roots, the pair of +R first; with a = 0 the cubic's result.
int solveQuartic(double a, double b, double c, double d, double e, double roots[4]);

// The largest radius up to which r (1 + k1 r^2 + k2 r^4 + k3 r^6) increases:
// the square root of the smallest positive root s of
// 7 k3 s^3 + 5 k2 s^2 + 3 k1 s + 1, or of 100000 when there is none below
// it. Returned and stored in *radius.
double maxMonotonicRadius(double k1, double k2, double k3, double* radius);

} // namespace vm
