// The contract of the central application object as the core code sees it.
// The object itself (queues, threads, settings, event broadcast) belongs to
// the application layer; core code reaches it only through this interface
// and through the process-wide registration that the task layer provides.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

struct ITaskExecutor;
struct IObjectCache;
struct IEntityTypeRegistry;

struct IApplicationContext : IUnknown {
    static constexpr IID IID_ = makeGuid("A0573942-29AD-438E-8A5E-FEC87C262DA6");

    // Runs due timers and the main task queue and updates the render scene;
    // user-interface thread only.
    virtual HRESULT pumpApplication() = 0;
    virtual HRESULT shutdownApplicationContext() = 0;
    // Each getter: E_POINTER for a null out pointer, E_FAIL when the member
    // is absent, otherwise the member with one added reference.
    virtual HRESULT getTaskExecutor(ITaskExecutor** out) = 0;
    virtual HRESULT getObjectCache(IObjectCache** out) = 0;
    virtual HRESULT getEntityTypeRegistry(IEntityTypeRegistry** out) = 0;
    // Id of the thread that created the main task queue (the UI thread).
    virtual std::uint32_t getMainThreadId() = 0;
};

} // namespace vm
