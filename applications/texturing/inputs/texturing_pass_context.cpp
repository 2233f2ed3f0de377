#include "applications/texturing/inputs/texturing_pass_context.h"

namespace vm {

HRESULT resizeTexturingCameraArray(TexturingCameraArray& array, std::uint64_t n) { return array.reallocate(n); }

void releasePassContextReferences(TexturingPassContext& context)
{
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

} // namespace vm
