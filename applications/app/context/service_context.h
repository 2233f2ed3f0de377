// The record of borrowed pointers with which an operation describes its
// environment to a separate service object (the work-coordinate-system and
// constraint commands hand it to their providers). Nothing in it holds a
// reference: it is valid while the application context and the current
// project stay as they were.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/progress_report.h"

namespace vm {

struct ISfmPipeline;
struct IControlPointStore;

struct ServiceContext {
    void* owner = nullptr;
    ISfmPipeline* frontEnd = nullptr;
    IControlPointStore* controlPoints = nullptr;
    // The caller's object, else the current component.
    IUnknown* componentData = nullptr;
    // The active item of the component list, or none.
    IUnknown* activeItemData = nullptr;
    // The caller's sink, else the application's.
    IProgressReportCallback* progress = nullptr;
};

// Clears the record and fills it. Without `componentData` the current
// component is looked up: E_FAIL when there is none (the members filled
// before it stay). A missing active item is no failure. E_POINTER for a
// null record, E_INVALIDARG without the stores, the component list or the
// queues.
HRESULT fillServiceContext(ServiceContext* out, const AppServices& services, void* owner, IUnknown* componentData,
                           IProgressReportCallback* progress);

} // namespace vm
