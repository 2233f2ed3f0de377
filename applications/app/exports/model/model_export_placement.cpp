/*
 * Computes what is applied to a model's vertices ahead of the export frame. One function relates
 * two similarities and refuses scales that cannot be inverted. The other path reads a scene node,
 * takes the display scale off its axes and hands the 16 floats on to be transposed and widened.
 */
#include "applications/app/exports/model/model_export_placement.h"

#include "applications/app/context/scene_paths.h"

#include <cmath>
#include <limits>

namespace vm {

HRESULT modelToComponentSimilarity(const SimilarityTransform& component, const double model[13],
                                   SimilarityTransform& out)
{
    if (!model)
        return E_POINTER;
    SimilarityTransform own;
    for (int k = 0; k < 9; ++k)
        own.rotation.m[k] = model[k];
    own.translation = {model[9], model[10], model[11]};
    own.scale = model[12];
    const auto usable = [](double s) { return s != 0.0 && std::isfinite(s); };
    if (!usable(own.scale) || !usable(component.scale))
        return E_INVALIDARG;
    relativeSimilarity(out, own, component);
    return S_OK;
}

Matrix4 groundPlaneFromNode(const float node[16], bool unitRows)
{
    // Transposed and normalised in single precision, as the node holds it.
    float m[4][4];
    // The node's last row, its translation, becomes the last column: node[12] lands in m[0][3].
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m[r][c] = node[4 * c + r];
    if (unitRows)
        for (int r = 0; r < 3; ++r) {
            const float squared = m[r][0] * m[r][0] + m[r][1] * m[r][1] + m[r][2] * m[r][2];
            // Dividing a zero row by its length would give not-a-number.
            if (squared == 0.0f)
                continue;
            // Dividing by an infinite length would quietly turn finite elements into zeros, so the
            // overflow is kept visible as not-a-number.
            const float length = std::isinf(squared) ? std::numeric_limits<float>::quiet_NaN() : std::sqrt(squared);
            for (int c = 0; c < 3; ++c)
                m[r][c] /= length;
        }
    Matrix4 out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out(r, c) = static_cast<double>(m[r][c]);
    return out;
}

HRESULT exportGroundPlane(IRenderScene* scene, std::uint32_t componentFlags, float sceneScale, Matrix4& out)
{
    // Set first, so the early returns below leave a usable matrix.
    out = Matrix4::identity();
    if (!scene || !hasSceneNode(scene, kGroundPlaneNode))
        return S_OK;
    float node[16];
    VM_RETURN_IF_FAILED(getSceneTransform(scene, kGroundPlaneNode, node));
    // The node carries the component's display scale on its axis rows; the
    // ground plane is the placement without it.
    if (std::isfinite(sceneScale) && sceneScale != 0.0f && sceneScale != 1.0f)
        for (int k = 0; k < 12; ++k)
            node[k] /= sceneScale;
    // Only elements 0 to 11 were divided above; the translation in 12 to 14 keeps its size.
    out = groundPlaneFromNode(node, (componentFlags & kGroundPlaneUnitRowsFlag) != 0);
    return S_OK;
}

} // namespace vm
