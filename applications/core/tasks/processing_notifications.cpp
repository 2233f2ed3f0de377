/*
 * Each task binds a plain function to its arguments, and that function looks up the application
 * context only when the task runs, then asks it for the interfaces it calls, so an absent context
 * or interface skips the call instead of failing the task.
 */
#include "applications/core/tasks/processing_notifications.h"

#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/closures.h"

namespace vm {

namespace {

HRESULT processingBegan(std::uint32_t processKind, std::uint32_t sectionIndex, IProgressReportCallback*)
{
    Holder<IApplicationContext> context;
    if (FAILED(getApplicationContext(context.put())))
        return S_OK;
    // Marking comes before the broadcast, so a listener that checks the section from inside
    // onAppEvent already finds it begun.
    if (IProcessingSections* sections = borrowInterface<IProcessingSections>(context.get()))
        sections->markSectionBegun(sectionIndex);
    ProcessingBeginRecord record = {};
    record.values[0] = processKind;
    if (IAppEventListener* listener = borrowInterface<IAppEventListener>(context.get()))
        listener->onAppEvent(kAppEventProcessingBegins, &record);
    return S_OK;
}

HRESULT processingEnded(void* outcome, std::uint32_t, IProgressReportCallback*)
{
    Holder<IApplicationContext> context;
    if (FAILED(getApplicationContext(context.put())))
        return S_OK;
    // `outcome` is the task's own copy of the record, so the poster's original may be gone by the
    // time the queue gets here.
    if (IAppEventListener* listener = borrowInterface<IAppEventListener>(context.get()))
        listener->onAppEvent(kAppEventProcessingEnds, outcome);
    return S_OK;
}

} // namespace

HRESULT createProcessingBeginsTask(ITask** out, std::uint32_t processKind, std::uint32_t sectionIndex)
{
    return createFunctionTaskEx(out, processingBegan, processKind, sectionIndex);
}

HRESULT createProcessingEndsTask(ITask** out, const void* outcome, std::size_t bytes)
{
    if (bytes < sizeof(std::int32_t))
        return E_INVALIDARG;
    return createArgumentBlockTask(out, processingEnded, outcome, bytes);
}

} // namespace vm
