/*
 * Each predicate queries the live application context when called and stores nothing between
 * calls. The larger rules build on the smaller ones: alignment starts from the free processing
 * queue, and the model tools start from the active item. Null objects and failed lookups answer
 * false, so a caller sees a disabled command, not an error.
 */
#include "applications/ui/command_predicates.h"

#include "applications/app/context/application_context.h"
#include "applications/imaging/input/scan_input.h"

namespace vm {

namespace {

ISfmPipeline* frontEndOf(ApplicationContext& context) { return context.sfmPipeline(); }

bool isLaserScan(ISfmInput* input)
{
    if (!input)
        return false;
    Holder<IScanInput> scan;
    if (SUCCEEDED(input->QueryInterface(IScanInput::IID_, reinterpret_cast<void**>(scan.put()))) && scan)
        return true;
    // An input that names itself a scan without the scan interface.
    GUID kind{};
    return SUCCEEDED(input->getClassId(&kind)) && kind == kLaserScanInputClassId;
}

} // namespace

bool inputsPresent(ApplicationContext& context)
{
    ISfmPipeline* frontEnd = frontEndOf(context);
    return frontEnd && frontEnd->getInputCount() > 0;
}

bool processingFree(ApplicationContext& context) { return !context.isProcessingQueueBusy(true); }

bool hasCurrentComponent(ApplicationContext& context)
{
    const std::int32_t count = context.getComponentCount();
    // The unsigned comparison also rejects a negative index: -1 becomes 0xFFFFFFFF, which is not
    // below any positive count.
    return count > 0 && static_cast<std::uint32_t>(context.currentComponentIndex()) < static_cast<std::uint32_t>(count);
}

bool hasActiveItem(ApplicationContext& context)
{
    GUID id{};
    return SUCCEEDED(context.getActiveItemId(&id)) && id != GUID{};
}

bool canAlign(ApplicationContext& context)
{
    if (!processingFree(context))
        return false;
    ISfmPipeline* frontEnd = frontEndOf(context);
    if (!frontEnd)
        return false;
    const std::uint32_t count = frontEnd->getInputCount();
    // Two or more inputs pass whatever their kind; a single input must still prove to be a laser
    // scan, and zero inputs fail at the next test.
    if (count >= 2)
        return true;
    if (count != 1)
        return false;
    Holder<ISfmInput> input;
    return SUCCEEDED(frontEnd->getInput(0, input.put())) && isLaserScan(input.get());
}

bool controlPointsExist(ApplicationContext& context)
{
    IControlPointStore* store = context.controlPointStore();
    return store && store->getControlPointCount() > 0;
}

bool modelToolsAllowed(ApplicationContext& context)
{
    // The argument is false here but true in processingFree, so interruptible background work
    // blocks these tools although it does not block alignment.
    return hasActiveItem(context) && !context.isProcessingQueueBusy(false);
}

bool currentComponentHasFlags(ApplicationContext& context, std::uint32_t mask)
{
    Holder<IComponent> component;
    return SUCCEEDED(context.getCurrentComponentObject(component.put())) && component &&
           (component->getFlags() & mask) != 0;
}

} // namespace vm
