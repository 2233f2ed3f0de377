// The "BoxScale" gizmo: the disc geometry with one face-scale handler on
// its six parts.
#include "applications/render/tools/box_scale.h"
#include "applications/render/tools/gizmo_tools.h"

namespace vm {

namespace {

constexpr std::int32_t kBoxFaceCount = 6;

} // namespace

HRESULT bindFaceScaleHandler(IWidget* tool, IViewInputHandler* handler)
{
    if (!tool || !handler)
        return E_INVALIDARG;
    for (std::int32_t face = 0; face < kBoxFaceCount; ++face)
        VM_RETURN_IF_FAILED(tool->addHandler(face, static_cast<std::uint32_t>(face), handler));
    return S_OK;
}

HRESULT createBoxScaleController(IWidget** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IViewInputHandler> handler;
    VM_RETURN_IF_FAILED(createFaceScaleHandler(handler.put()));
    Holder<IToolGeometry> geometry;
    VM_RETURN_IF_FAILED(createBoxScaleGeometry(geometry.put()));
    Holder<IWidget> tool;
    VM_RETURN_IF_FAILED(createInteractionToolNamed(tool.put(), kBoxScaleToolName, geometry.get()));
    // A disc without its handler could be hit but never drag: the tool is
    // handed out whole or not at all.
    VM_RETURN_IF_FAILED(bindFaceScaleHandler(tool.get(), handler.get()));
    *out = tool.detach();
    return S_OK;
}

} // namespace vm
