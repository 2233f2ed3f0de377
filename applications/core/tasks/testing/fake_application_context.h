// A stand-in application context for tests of code that only needs the
// context contract: it counts pumps and shutdowns and holds whatever members
// a test gives it.
#pragma once

#include "applications/core/tasks/application_context_interface.h"

#include <vector>

namespace vm::testing {

class FakeApplicationContext final : public ComObject<FakeApplicationContext, IApplicationContext, ISelectionProvider> {
public:
    HRESULT pumpApplication() override
    {
        ++pumpCount;
        return S_OK;
    }
    HRESULT shutdownApplicationContext() override
    {
        ++shutdownCount;
        return S_OK;
    }
    HRESULT getTaskExecutor(ITaskExecutor** out) override { return handOut(taskExecutor, out); }
    HRESULT getObjectCache(IObjectCache** out) override { return handOut(objectCache, out); }
    HRESULT getEntityTypeRegistry(IEntityTypeRegistry** out) override { return handOut(entityTypeRegistry, out); }
    std::uint32_t getMainThreadId() override { return mainThreadId; }
    HRESULT getApplicationSettings(IPropertySet** out) override { return handOut(applicationSettings, out); }
    HRESULT getTranslationTable(IStringTable** out) override { return handOut(translationTable, out); }
    // Items named in `knownItemIds` resolve; the fake stands in for both
    // the component and the item.
    HRESULT findComponentAndItemById(const GUID& id, IUnknown** component, IUnknown** item) override
    {
        if (!component || !item)
            return E_POINTER;
        for (const GUID& known : knownItemIds) {
            if (known == id) {
                *component = static_cast<IApplicationContext*>(this);
                *item = static_cast<IApplicationContext*>(this);
                AddRef();
                AddRef();
                return S_OK;
            }
        }
        return E_FAIL;
    }
    HRESULT GetSelectionHolder(ISelectionHolder** out) override { return handOut(selectionHolder, out); }
    HRESULT GetHighlightHolder(IHighlightHolder** out) override { return handOut(highlightHolder, out); }

    int pumpCount = 0;
    int shutdownCount = 0;
    std::uint32_t mainThreadId = 1;
    // Borrowed: the test keeps these alive for the fake's lifetime.
    ITaskExecutor* taskExecutor = nullptr;
    IObjectCache* objectCache = nullptr;
    IEntityTypeRegistry* entityTypeRegistry = nullptr;
    IPropertySet* applicationSettings = nullptr;
    IStringTable* translationTable = nullptr;
    ISelectionHolder* selectionHolder = nullptr;
    IHighlightHolder* highlightHolder = nullptr;
    std::vector<GUID> knownItemIds;

private:
    template <class I>
    static HRESULT handOut(I* member, I** out)
    {
        if (!out)
            return E_POINTER;
        if (!member)
            return E_FAIL;
        // The member types are complete only where their layers define
        // them; reach AddRef through IUnknown so this compiles without them.
        reinterpret_cast<IUnknown*>(member)->AddRef();
        *out = member;
        return S_OK;
    }
};

} // namespace vm::testing
