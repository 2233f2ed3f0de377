// Similarity transforms x -> s R x + t: how components and models are placed
// in the world, and how one placement is expressed relative to another.
#pragma once

#include "applications/core/math/matrix.h"

namespace vm {

// Field order is part of stored records and of the cameras' pose records.
struct SimilarityTransform {
    Matrix3 rotation;    // R, row-major
    Vector3 translation; // t
    double scale;        // s

    static constexpr SimilarityTransform identity() { return {Matrix3::identity(), {0, 0, 0}, 1.0}; }
};
static_assert(sizeof(SimilarityTransform) == 104);

// For row vectors (the renderer's convention): rows (s R^T, 0) then (t, 1).
void similarityToMatrix4f(const SimilarityTransform& s, Matrix4f& out);
// For column vectors: rows (s R row i, t_i), then (0, 0, 0, 1).
void similarityToMatrix4(const SimilarityTransform& s, Matrix4& out);

// out = A o B (apply B, then A). `out` may be A or B.
void composeSimilarity(SimilarityTransform& out, const SimilarityTransform& a, const SimilarityTransform& b);

// The inverse, taking R as orthonormal (R^-1 = R^T). A zero scale gives
// infinite values: callers only hold similarities with s != 0.
void invertSimilarity(const SimilarityTransform& s, SimilarityTransform& out);

// out = B o A^-1: what takes A's placement to B's.
void relativeSimilarity(SimilarityTransform& out, const SimilarityTransform& a, const SimilarityTransform& b);
void relativeSimilarityToMatrix4f(const SimilarityTransform& a, const SimilarityTransform& b, Matrix4f& out);

} // namespace vm
