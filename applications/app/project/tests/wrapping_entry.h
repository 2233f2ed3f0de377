// A component entry for tests that only wraps its component (none when
// null): what the transform handlers read of the current component.
#pragma once

#include "applications/app/context/context_interfaces.h"
#include "applications/document/component/component.h"

namespace vm {

// An entry with no scene content of its own: attaching and rebuilding succeed and do nothing, the
// model and projection counts are zero, and the lookups by index null the slot before they fail.
class WrappingEntry final : public ComObject<WrappingEntry, IComponentEntry> {
public:
    HRESULT getName(IString** out) override { return out ? (*out = nullptr, E_NOTIMPL) : E_POINTER; }
    HRESULT attachWidgets(IRenderScene*) override { return S_OK; }
    HRESULT rebuildResidualContent(IRenderScene*) override { return S_OK; }
    HRESULT rebuildControlPointContent(IRenderScene*) override { return S_OK; }
    HRESULT rebuildConstraintContent(IRenderScene*) override { return S_OK; }
    // Returns the held component with a reference added for the caller. An empty `component` nulls
    // the slot and answers E_FAIL, which currentComponentId turns into S_FALSE, that is, no
    // current component.
    HRESULT getComponent(IComponent** out) override
    {
        if (!out)
            return E_POINTER;
        *out = component.get();
        if (!*out)
            return E_FAIL;
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT getModel(std::uint32_t, IComponentItem** out) override
    {
        return out ? (*out = nullptr, E_FAIL) : E_POINTER;
    }
    bool containsObject(IUnknown*) override { return false; }
    std::uint32_t getModelCount() override { return 0; }
    HRESULT getOrthoProjection(std::uint32_t, IComponentItem** out) override
    {
        return out ? (*out = nullptr, E_FAIL) : E_POINTER;
    }
    std::uint32_t getOrthoProjectionCount() override { return 0; }

    // A test assigns this directly. Swapping in a component with another id is what makes a
    // handler's prepareBounds drop its cached boxes.
    Holder<IComponent> component;
};

} // namespace vm
