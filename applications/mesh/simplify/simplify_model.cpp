#include "applications/mesh/simplify/simplify_model.h"

#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mesh/processor/model_processor.h"
#include "platform/physical_memory.h"

namespace vm {

std::vector<PartFigures> modelPartFigures(IReconstruction* model)
{
    std::vector<PartFigures> parts;
    const std::uint32_t n = model->getModelCount();
    parts.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const ModelPartInfo* info = model->getModelInfo(i);
        if (!info)
            continue;
        parts.push_back({info->triangleCount, info->vertexCount, info->meshMemoryBytes, info->colourMemoryBytes});
    }
    return parts;
}

HRESULT estimateSimplifyMemory(IReconstruction* model, std::uint64_t target, std::uint8_t* fits, std::uint32_t* largest)
{
    if (!model || !fits || !largest)
        return E_POINTER;
    const ReconstructionHeader* header = model->getHeader();
    const std::vector<PartFigures> parts = modelPartFigures(model);
    std::uint64_t triangles = 0;
    std::uint64_t vertices = 0;
    if (header && !parts.empty()) {
        triangles = header->totalTriangles;
        vertices = header->totalVertices;
    }
    const SimplifyMemoryEstimate estimate = estimateSimplifyMemoryFromTotals(triangles, vertices, parts, target,
                                                                             memoryBudget(0.6), physicalMemoryBytes());
    *fits = estimate.fits;
    *largest = estimate.largest;
    return S_OK;
}

} // namespace vm
