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
struct IPropertySet;
struct IStringTable;
struct ISelectionHolder;
struct IHighlightHolder;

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
    // The settings store ("TranslatorMode" and the other application
    // settings) and the translation table of the chosen language; same
    // rules as the getters above (a context without them answers E_FAIL).
    virtual HRESULT getApplicationSettings(IPropertySet** out) { return out ? E_FAIL : E_POINTER; }
    virtual HRESULT getTranslationTable(IStringTable** out) { return out ? E_FAIL : E_POINTER; }
    // The first item, over the components in list order and their items in
    // order, whose 16-byte id is `id`, and its component, each with one
    // reference. E_POINTER for a null out pointer, E_FAIL when no item has
    // the id; a context without components finds nothing.
    virtual HRESULT findComponentAndItemById(const GUID& id, IUnknown** component, IUnknown** item)
    {
        (void)id;
        if (!component || !item)
            return E_POINTER;
        return E_FAIL;
    }
};

// The context's two holders: the current selection and the current
// highlight. Each getter: E_POINTER for a null out pointer, E_FAIL before
// the holder exists, otherwise the holder with one added reference.
struct ISelectionProvider : IUnknown {
    static constexpr IID IID_ = makeGuid("7EA9F16C-FC8D-4C63-8089-78142DBAB598");
    virtual HRESULT GetSelectionHolder(ISelectionHolder** out) = 0;
    virtual HRESULT GetHighlightHolder(IHighlightHolder** out) = 0;
};

// The context's pivot object: the selection's pivot manager of the 3-D
// views (render/tools), held as a plain object at this level. E_POINTER
// for a null out pointer, E_FAIL when the context has none.
struct IPivotProvider : IUnknown {
    static constexpr IID IID_ = makeGuid("FE3C395E-5D18-4827-BF96-28F42A49A721");
    virtual HRESULT getPivot(IUnknown** out) = 0;
};

} // namespace vm
