/*
 * Makes a panel through the given factory and adds it to the host, handing it out only when both
 * succeeded.
 */
#include "applications/app/jobs/common/region_panel.h"

namespace vm {

HRESULT openRegionCoordinatePanel(RegionPanelHost* host, const RegionPanelFactory& create, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!host || !create)
        return E_INVALIDARG;
    Holder<IUnknown> panel;
    VM_RETURN_IF_FAILED(create(host, panel.put()));
    if (!panel)
        return E_FAIL;
    // The holder still owns the panel here, so a refused add releases it.
    VM_RETURN_IF_FAILED(host->addPanel(panel.get(), kRegionPanelFlags));
    *out = panel.detach();
    return S_OK;
}

} // namespace vm
