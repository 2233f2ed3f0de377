/*
 * Drops the shared references that a texturing pass and the post-texturing step hold, one at a
 * time in a fixed order, and sizes the pass's camera array.
 */
#include "applications/texturing/inputs/texturing_pass_context.h"

#include "applications/core/base/memory.h"

namespace vm {

HRESULT resizeTexturingCameraArray(TexturingCameraArray& array, std::uint64_t n) { return array.reallocate(n); }

void releasePassContextReferences(TexturingPassContext& context)
{
    context.observations.reset();
    context.depthCache.reset();
    context.imageCache.reset();
    context.atlas.reset();
    context.progress.reset();
    context.model.reset();
    context.modelData.reset();
    context.partInput.reset();
    context.cameraSet.reset();
    context.blockJob.reset();
    context.partLoader.reset();
}

void destroyPostTexturingState(PostTexturingState& state)
{
    // The array is detached into locals first, so code reached through a Release finds the state
    // without it rather than half released.
    IUnknown** references = state.partReferences;
    std::uint64_t count = state.partReferenceCount;
    state.partReferences = nullptr;
    state.partReferenceCount = 0;
    while (count > 0) {
        // The count drops before it indexes, so three references go as 2, 1, 0.
        IUnknown*& reference = references[--count];
        if (reference) {
            reference->Release();
            reference = nullptr;
        }
    }
    freeBlock(references);
    state.second.reset();
    state.first.reset();
    state.atlas.reset();
    state.modelObject.reset();
    state.modelData.reset();
    state.model.reset();
    state.progress.reset();
}

} // namespace vm
