/*
 * Composes and inverts placements in double precision; the float matrix is a final narrowing step.
 * relativeSimilarity chains invertSimilarity and composeSimilarity, and
 * relativeSimilarityToMatrix4f adds the conversion. Composition and inversion build their result
 * in a local and assign it last, so `out` may be an input.
 */
#include "applications/core/math/similarity_transform.h"

namespace vm {

void similarityToMatrix4f(const SimilarityTransform& s, Matrix4f& out)
{
    const Matrix3& r = s.rotation;
    const double k = s.scale;
    // Each group of four is one column of s R followed by 0, which makes the stored rows those of
    // s R^T.
    out = {{static_cast<float>(k * r(0, 0)), static_cast<float>(k * r(1, 0)), static_cast<float>(k * r(2, 0)), 0.0f,
            static_cast<float>(k * r(0, 1)), static_cast<float>(k * r(1, 1)), static_cast<float>(k * r(2, 1)), 0.0f,
            static_cast<float>(k * r(0, 2)), static_cast<float>(k * r(1, 2)), static_cast<float>(k * r(2, 2)), 0.0f,
            static_cast<float>(s.translation.x), static_cast<float>(s.translation.y),
            static_cast<float>(s.translation.z), 1.0f}};
}

void similarityToMatrix4(const SimilarityTransform& s, Matrix4& out)
{
    const Matrix3& r = s.rotation;
    const double k = s.scale;
    out = {{k * r(0, 0), k * r(0, 1), k * r(0, 2), s.translation.x, //
            k * r(1, 0), k * r(1, 1), k * r(1, 2), s.translation.y, //
            k * r(2, 0), k * r(2, 1), k * r(2, 2), s.translation.z, //
            0, 0, 0, 1}};
}

void composeSimilarity(SimilarityTransform& out, const SimilarityTransform& a, const SimilarityTransform& b)
{
    SimilarityTransform r;
    r.scale = a.scale * b.scale;
    multiplyMatrix3(a.rotation, b.rotation, r.rotation);
    Vector3 rotated;
    // A(B(x)) = sa Ra (sb Rb x + tb) + ta, so A's scale acts on tb as well as on x.
    multiplyMatrix3Vector(a.rotation, b.translation, rotated);
    r.translation = {a.scale * rotated.x + a.translation.x, a.scale * rotated.y + a.translation.y,
                     a.scale * rotated.z + a.translation.z};
    out = r;
}

void invertSimilarity(const SimilarityTransform& s, SimilarityTransform& out)
{
    SimilarityTransform r;
    const double k = 1.0 / s.scale;
    r.scale = k;
    const Matrix3& m = s.rotation;
    r.rotation = transposed(m);
    Vector3 back;
    // y = s R x + t solves to x = (1/s) R^T y - (1/s) R^T t; with s = 2 and R = I, t = (4, 0, 0)
    // becomes (-2, 0, 0).
    rotate3ByMatrix(s.translation, m, back); // R^T t
    r.translation = {-k * back.x, -k * back.y, -k * back.z};
    out = r;
}

void relativeSimilarity(SimilarityTransform& out, const SimilarityTransform& a, const SimilarityTransform& b)
{
    SimilarityTransform inverseA;
    invertSimilarity(a, inverseA);
    composeSimilarity(out, b, inverseA);
}

void relativeSimilarityToMatrix4f(const SimilarityTransform& a, const SimilarityTransform& b, Matrix4f& out)
{
    SimilarityTransform relative;
    relativeSimilarity(relative, a, b);
    similarityToMatrix4f(relative, out);
}

} // namespace vm
