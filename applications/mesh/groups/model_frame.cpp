#include "applications/mesh/groups/model_frame.h"

#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_mesh.h"

#include <algorithm>
#include <cfloat>

namespace vm {
namespace {

HRESULT turnPartMesh(const double m[9], IPartMesh* mesh)
{
    if (!mesh)
        return E_INVALIDARG;
    Float4* positions = nullptr;
    VertexLayout layout{};
    VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, nullptr, &layout));
    for (std::uint32_t i = 0; positions && i < layout.words[0]; ++i) {
        Float4& p = positions[i];
        const double x = p.x, y = p.y, z = p.z;
        p.x = static_cast<float>(m[0] * x + m[1] * y + m[2] * z);
        p.y = static_cast<float>(m[3] * x + m[4] * y + m[5] * z);
        p.z = static_cast<float>(m[6] * x + m[7] * y + m[8] * z);
    }
    PartMesh* plain = dynamic_cast<PartMesh*>(mesh);
    if (plain) {
        const double* o = mesh->getOrigin();
        const double turned[3] = {m[0] * o[0] + m[1] * o[1] + m[2] * o[2], m[3] * o[0] + m[4] * o[1] + m[5] * o[2],
                                  m[6] * o[0] + m[7] * o[1] + m[8] * o[2]};
        plain->setOrigin(turned);
    }
    return S_OK;
}

} // namespace

HRESULT getModelFrame(IReconstruction* model, ModelFrame* out)
{
    if (!model || !out)
        return E_INVALIDARG;
    double m[9];
    model->getRegionRotation(m);
    double origin[3] = {0, 0, 0};
    const std::uint32_t n = model->getModelCount();
    for (std::uint32_t i = 0; i < n; ++i) {
        const ModelPartInfo* info = model->getModelInfo(i);
        if (!info)
            return E_FAIL;
        if (i == 0)
            std::copy(info->origin, info->origin + 3, origin);
        else
            for (int k = 0; k < 3; ++k)
                if (!(info->origin[k] == origin[k]))
                    return E_FAIL;
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out->matrix[r * 3 + c] = m[c * 3 + r];
    std::copy(origin, origin + 3, out->origin);
    return S_OK;
}

HRESULT applyFrameToPartMesh(IReconstruction* model, IPartMesh* mesh)
{
    if (!model)
        return E_INVALIDARG;
    double m[9];
    model->getRegionRotation(m);
    return turnPartMesh(m, mesh);
}

HRESULT applyInverseFrameToPartMesh(IReconstruction* model, IPartMesh* mesh)
{
    if (!model)
        return E_INVALIDARG;
    double m[9];
    model->getRegionRotationTransposed(m);
    return turnPartMesh(m, mesh);
}

PartBox unionPartBoxes(IReconstruction* model)
{
    PartBox box{{FLT_MAX, FLT_MAX, FLT_MAX, 1}, {-FLT_MAX, -FLT_MAX, -FLT_MAX, 1}};
    const std::uint32_t n = model ? model->getModelCount() : 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const ModelPartInfo* info = model->getModelInfo(i);
        if (!info)
            continue;
        box.min = Float4{std::min(box.min.x, info->boundsMin.x), std::min(box.min.y, info->boundsMin.y),
                         std::min(box.min.z, info->boundsMin.z), std::min(box.min.w, info->boundsMin.w)};
        box.max = Float4{std::max(box.max.x, info->boundsMax.x), std::max(box.max.y, info->boundsMax.y),
                         std::max(box.max.z, info->boundsMax.z), std::max(box.max.w, info->boundsMax.w)};
    }
    return box;
}

} // namespace vm
