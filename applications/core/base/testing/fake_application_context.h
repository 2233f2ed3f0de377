// A stand-in application context for tests of code that only needs the
// context contract: it counts pumps and shutdowns and holds whatever members
// a test gives it.
#pragma once

#include "applications/core/base/application_context.h"

namespace vm::testing {

class FakeApplicationContext final : public ComObject<FakeApplicationContext, IApplicationContext> {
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

    int pumpCount = 0;
    int shutdownCount = 0;
    std::uint32_t mainThreadId = 1;
    // Borrowed: the test keeps these alive for the fake's lifetime.
    ITaskExecutor* taskExecutor = nullptr;
    IObjectCache* objectCache = nullptr;
    IEntityTypeRegistry* entityTypeRegistry = nullptr;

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
