/*
 * Gives each camera id one stable index in the part's entry array; a known id returns its index
 * and keeps its stored word.
 */
#include "applications/mvs/tetra/part_geometry_context.h"

#include "applications/core/base/object_model.h"

namespace vm {

HRESULT findOrAddCameraEntry(PartGeometryContext& context, std::uint32_t id, std::uint32_t word,
                             std::uint32_t* out)
{
    if (const auto* node = context.cameraEntryOfId.find(id)) {
        *out = node->value;
        return S_OK;
    }
    const std::uint64_t index = context.cameraEntries.size();
    if (index >= 0xFFFFFFFFu)
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(context.cameraEntries.push(PartCameraEntry{id, word, 0, 0}));
    const HRESULT hr = context.cameraEntryOfId.insert(id, std::uint32_t(index));
    // The entry was appended before its id was mapped, so drop it; otherwise no look-up would find
    // it.
    if (FAILED(hr)) {
        (void)context.cameraEntries.setSize(index);
        return hr;
    }
    *out = std::uint32_t(index);
    return S_OK;
}

} // namespace vm
