#include "applications/core/tasks/application_context_registry.h"

#include <mutex>

namespace vm {

namespace {

// Worker threads read the holder while the user-interface thread changes
// it; the reference is taken under the lock, so a context being
// unregistered is never handed out after its last reference went.
constinit std::mutex registryLock;
IApplicationContext* registeredContext = nullptr;

} // namespace

HRESULT registerApplicationContext(IApplicationContext* context)
{
    if (context)
        context->AddRef();
    IApplicationContext* previous = nullptr;
    {
        std::lock_guard<std::mutex> guard(registryLock);
        previous = registeredContext;
        registeredContext = context;
    }
    // The old context's teardown may look itself up again: not under the lock.
    if (previous)
        previous->Release();
    return S_OK;
}

HRESULT getApplicationContext(IApplicationContext** out)
{
    if (!out)
        return E_POINTER;
    std::lock_guard<std::mutex> guard(registryLock);
    if (!registeredContext)
        return E_FAIL;
    registeredContext->AddRef();
    *out = registeredContext;
    return S_OK;
}

} // namespace vm
