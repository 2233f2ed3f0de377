/*
 * Both entry points build a display point sample, one from a container and one from a stored
 * block, and hand it out through its IRenderSample interface, with *out nulled first so that a
 * failed creation leaves it null.
 */
#include "applications/document/model/render_sample.h"

#include "applications/document/model/point_sample.h"

namespace vm {

HRESULT createRenderSample(std::uint32_t limit, IReconstruction* reconstruction, IUnknown*, IRenderSample** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IModelPointSample> sample;
    VM_RETURN_IF_FAILED(createPointSampleOfReadableParts(sample.put(), limit, reconstruction));
    // The caller gets a reference of its own; the local holder drops its one on return.
    return sample->QueryInterface(IRenderSample::IID_, reinterpret_cast<void**>(out));
}

HRESULT readRenderSample(IStream* stream, IRenderSample** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stream)
        return E_INVALIDARG;
    Holder<IModelPointSample> sample;
    VM_RETURN_IF_FAILED(createPointSampleFromStream(sample.put(), stream));
    return sample->QueryInterface(IRenderSample::IID_, reinterpret_cast<void**>(out));
}

} // namespace vm
