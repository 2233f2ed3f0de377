/*
 * Reduces measurement events to a point number, with -1 wherever there is nothing to refresh, and
 * builds the pane list of an edit. The functions keep no state between calls. The list marks at
 * most one entry as the event's pane, and views are matched by object identity, not by pointer
 * value.
 */
#include "applications/ui/control_point_tool_events.h"

#include "applications/core/selection/id_set.h"

namespace vm {

namespace {

// Interface pointers to one object can differ in address, but COM gives each object a single
// IUnknown pointer, so that is what gets compared. A null on either side counts as different.
bool sameObject(IUnknown* a, IUnknown* b)
{
    Holder<IUnknown> ia;
    Holder<IUnknown> ib;
    return a && b && SUCCEEDED(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ia.put()))) &&
           SUCCEEDED(b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ib.put()))) && ia.get() == ib.get();
}

} // namespace

std::int32_t suggestionPointOfEvent(const MeasurementEvent* event)
{
    // An id such as 0x80000000 would turn negative in the signed result.
    if (!event || event->defined != 1 || event->pointId > 0x7FFFFFFFu)
        return -1;
    return static_cast<std::int32_t>(event->pointId);
}

std::int32_t suggestionPointOfMovedSet(IUnknown* data,
                                       const std::function<bool(std::int32_t point, std::int32_t input)>& stored)
{
    Holder<IMeasurementSet> set;
    if (!data || FAILED(data->QueryInterface(IMeasurementSet::IID_, reinterpret_cast<void**>(set.put()))) || !set ||
        set->count() != 1)
        return -1;
    MeasurementSetIterator it;
    if (!set->begin(it).node || it.node->value.first > 0x7FFFFFFFu || it.node->value.second > 0x7FFFFFFFu)
        return -1;
    const auto input = static_cast<std::int32_t>(it.node->value.first);
    const auto point = static_cast<std::int32_t>(it.node->value.second);
    // Without a `stored` callback the point is answered as if it had no stored measurement.
    return stored && stored(point, input) ? -1 : point;
}

std::vector<EditSlotPane> editSlotPanes(const std::vector<ImagePaneView>& panes, IViewNavigation2D* eventView,
                                        std::int32_t eventInput, float cursorX, float cursorY)
{
    std::vector<EditSlotPane> out;
    bool eventListed = false;
    for (const ImagePaneView& pane : panes) {
        const bool isEvent = eventView && sameObject(pane.view.get(), eventView);
        // The event's pane stays even when its own inputId is negative, because eventInput
        // replaces it below; a second listing of the same view is dropped.
        if (!pane.view || (pane.inputId < 0 && !isEvent) || (isEvent && eventListed))
            continue;
        EditSlotPane slot;
        slot.view = pane.view;
        slot.inputId = isEvent ? eventInput : pane.inputId;
        slot.eventPane = isEvent;
        if (isEvent) {
            slot.cursorX = cursorX;
            slot.cursorY = cursorY;
            eventListed = true;
        }
        out.push_back(std::move(slot));
    }
    if (eventView && !eventListed) {
        EditSlotPane slot;
        slot.view = Holder<IViewNavigation2D>(eventView);
        slot.inputId = eventInput;
        slot.eventPane = true;
        slot.cursorX = cursorX;
        slot.cursorY = cursorY;
        out.push_back(std::move(slot));
    }
    return out;
}

} // namespace vm
