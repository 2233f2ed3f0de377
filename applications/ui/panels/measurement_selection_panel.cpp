/*
 * Shows one opened measurement as property panels in a stack: the panels of its image, which an
 * InputSelectionPanel builds, and one of its own for the position. take() accepts a one-element
 * set and remembers its ids, build() puts the panels into the stack, and the refresh methods
 * refill the shared property set that the position panel displays. Events and new sources clear
 * built_, and the next drawHeader() rebuilds. Edits come back through onRowChanged(). The services
 * have to be registered before the list-content factory runs, because its signature has no room
 * for them.
 */
#include "applications/ui/panels/measurement_selection_panel.h"

#include "applications/app/jobs/alignment/lock_group_commands.h"
#include "applications/app/jobs/common/view_contexts.h"
#include "applications/app/jobs/controlpoints/measurement_commands.h"
#include "applications/document/component/component.h"
#include "applications/ui/panels/content_services_slot.h"
#include "applications/ui/panels/measurement_panel.h"
#include "applications/ui/panels/panel_stack.h"

namespace vm {

namespace {

// Constructed on the first call, so it does not depend on the order of static initialisers. The
// factory and the register pair below share this one slot.
ContentServicesSlot& measurementContentServices()
{
    static ContentServicesSlot services;
    return services;
}

// The one element of a measurement set.
bool onlyMeasurement(IMeasurementSet* set, OpenedMeasurement& out)
{
    if (!set || set->count() != 1)
        return false;
    MeasurementSetIterator it;
    // Point ids are unsigned in the set but signed in OpenedMeasurement, whose default is -1. An
    // id of 0x80000000 would turn negative in the cast below, so it is refused like a set of the
    // wrong size.
    if (!set->begin(it).node || it.node->value.second > 0x7FFFFFFFu)
        return false;
    out.measurementId = it.node->key;
    out.image = it.node->value.first;
    out.point = static_cast<std::int32_t>(it.node->value.second);
    return true;
}

} // namespace

HRESULT MeasurementSelectionPanel::init(const AppServices& services, IMeasurementSet* measurement)
{
    services_ = services;
    // An unusable set fails here, before the property set is made. Later take() calls leave
    // values_ alone, so a panel built over it keeps showing the same object.
    VM_RETURN_IF_FAILED(take(measurement));
    return createPropertySet(values_.put());
}

HRESULT MeasurementSelectionPanel::take(IMeasurementSet* measurement)
{
    OpenedMeasurement opened;
    if (!onlyMeasurement(measurement, opened))
        return E_UNEXPECTED;
    // The image panels work on a set of ids, so the measurement's image is wrapped as a set of
    // one.
    Holder<ICameraSet> image;
    VM_RETURN_IF_FAILED(createSingleIdSet(image.put(), opened.image));
    // The first measurement creates the image panels; later ones point the same object at the new
    // image and mark it stale.
    if (inputs_) {
        inputs_->setSelection(image.get());
        inputs_->invalidate();
    } else {
        VM_RETURN_IF_FAILED(createInputSelectionPanel(inputs_.put(), services_, image.get()));
    }
    // Committed only after the steps that can fail, so a refused set leaves set_, opened_ and
    // built_ as they were.
    set_.retain(measurement);
    opened_ = opened;
    built_ = false;
    return S_OK;
}

bool MeasurementSelectionPanel::measurementWanted(IComponentEntry* entry) const
{
    Holder<IComponent> component;
    // An entry whose component cannot be fetched counts as no component, and the panel stays
    // wanted.
    if (!entry || FAILED(entry->getComponent(component.put())) || !component)
        return true;
    return SUCCEEDED(findCameraByInputId(component.get(), opened_.image, nullptr, nullptr));
}

HRESULT MeasurementSelectionPanel::refreshMeasurement(IComponentEntry* entry)
{
    if (!values_)
        return E_UNEXPECTED;
    // Cleared first, so that no row of an earlier measurement stays behind when fewer rows are
    // written this time.
    VM_RETURN_IF_FAILED(values_->Clear());
    // The component the image panels use comes before the caller's entry, so that both parts
    // describe the same one.
    Holder<IComponentEntry> shown(inputs_ ? inputs_->component() : nullptr);
    if (!shown)
        shown.retain(entry);
    Holder<IComponent> component;
    // A failed fetch is not an error here: the rows are then written with a null component.
    if (shown && FAILED(shown->getComponent(component.put())))
        component.reset();
    return writeMeasurementRows(services_, component.get(), opened_.point, opened_.image, values_.get(), false);
}

HRESULT MeasurementSelectionPanel::refresh()
{
    if (!values_ || !inputs_ || !inputs_->valueSource())
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(inputs_->refresh());
    Holder<IComponentEntry> entry;
    if (services_.components && FAILED(services_.components->getComponent(-1, entry.put())))
        entry.reset();
    return refreshMeasurement(entry.get());
}

HRESULT MeasurementSelectionPanel::build(PanelStack& stack)
{
    // Set before the work, so a failed build is not repeated at every paint. An event, a new
    // source or invalidate() has to clear it before the next try.
    built_ = true;
    if (!inputs_)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(inputs_->build(stack));
    Holder<IComponentEntry> entry;
    if (services_.components && FAILED(services_.components->getComponent(-1, entry.put())))
        entry.reset();
    const bool wanted = measurementWanted(entry.get());
    // Looked up after the image's panels are built, since that step works on the same stack and an
    // index taken earlier could be out of date.
    std::int32_t index = stack.findPanelById(static_cast<std::int32_t>(kMeasurementPanelTitleId));
    // A panel of that title made by another owner goes.
    if (index >= 0 && stack.getPanelAt(index) &&
        stack.getPanelAt(index)->getListener() != static_cast<IPanelListener*>(this)) {
        (void)stack.removePanelAt(index);
        // Sends the code on to create a panel; the old index would now name whatever moved into
        // the freed place.
        index = -1;
    }
    if (!wanted) {
        if (index >= 0)
            (void)stack.removePanelAt(index);
        return S_OK;
    }
    // Rows written before a failing lookup still show.
    (void)refreshMeasurement(entry.get());
    // The panel already shows values_, which was refilled in place just above, so it is refreshed
    // rather than made again.
    if (index >= 0) {
        if (IStackPanel* panel = stack.getPanelAt(index))
            (void)panel->refreshKey(nullptr);
        return S_OK;
    }
    // A panel that cannot be made is left out.
    (void)stack.createAndAddSettingsPanel(services_, kMeasurementPanelName, kMeasurementPanelTitleId,
                                          kMeasurementPanelFlags, &measurementPositionRowTable(), values_.get(), this,
                                          GUID{}, false);
    return S_OK;
}

HRESULT MeasurementSelectionPanel::drawHeader(PanelStack& stack, IPaintContext& paint, const PaintRect& header,
                                              std::int32_t scrollY)
{
    // A build failure is handed to settleBuiltPanels and does not by itself keep the header from
    // being drawn.
    if (!built_)
        settleBuiltPanels(stack, build(stack));
    if (!inputs_)
        return E_UNEXPECTED;
    std::u16string text;
    VM_RETURN_IF_FAILED(inputs_->headerText(text));
    drawInputPanelsHeader(paint, header, scrollY, text);
    return S_OK;
}

HRESULT MeasurementSelectionPanel::attach(IUnknown* source)
{
    if (!source)
        return E_POINTER;
    Holder<IIdSetViewContext> context;
    VM_RETURN_IF_FAILED(Holder<IUnknown>(source).queryTo(context));
    Holder<ISelectionSet> set;
    VM_RETURN_IF_FAILED(context->getIdSet(set.put()));
    Holder<IMeasurementSet> measurement;
    if (SUCCEEDED(set.queryTo(measurement)) && measurement)
        return take(measurement.get());
    // For a set that is not a usable measurement set, only the image panels take the source; set_
    // and opened_ keep the earlier measurement.
    if (!inputs_)
        return E_UNEXPECTED;
    const HRESULT attached = inputs_->attach(source);
    if (SUCCEEDED(attached))
        built_ = false;
    return attached;
}

bool MeasurementSelectionPanel::takeEvent(std::uint32_t code, void* data)
{
    // Asked first and for every code, so the image panels see each event, including those about
    // measurements.
    bool stale = inputs_ && inputs_->takeEvent(code, data);
    if ((code == kAppEventMeasurementAdded || code == kAppEventMeasurementRemoved) && data)
        stale = stale ||
                static_cast<const MeasurementEvent*>(data)->pointId == static_cast<std::uint32_t>(opened_.point);
    // The code decides what data points to: a MeasurementEvent above, an object queried for a
    // measurement set here. The walk ends at the first match, so with point 7 opened it stops on
    // reaching 7. Measurements of that point in other images count too.
    if (code == kAppEventMeasurementMoved && data) {
        IMeasurementSet* moved = borrowInterface<IMeasurementSet>(static_cast<IUnknown*>(data));
        MeasurementSetIterator it;
        for (moved ? moved->begin(it).node : nullptr; moved && it.node && !stale; it.table->next(it))
            stale = it.node->value.second == static_cast<std::uint32_t>(opened_.point);
    }
    if (stale)
        built_ = false;
    return stale;
}

HRESULT MeasurementSelectionPanel::paintPanelView(PanelView& view, IPaintContext& paint, const PaintRect& client,
                                                  std::int32_t, std::int32_t scrollY, std::int32_t, std::int32_t)
{
    return drawHeader(view.stack(), paint, client, scrollY);
}

HRESULT MeasurementSelectionPanel::getShownObject(IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IViewContext> context;
    // The temporary holder gives up its own reference to the call, so set_ keeps the one it has.
    VM_RETURN_IF_FAILED(createMeasurementViewContextForSet(context.put(), Holder<IMeasurementSet>(set_).detach()));
    *out = Holder<IUnknown>(context.get()).detach();
    return S_OK;
}

HRESULT MeasurementSelectionPanel::onAppEvent(PanelView& view, std::uint32_t code, void* data)
{
    if (takeEvent(code, data))
        (void)view.refresh();
    return S_OK;
}

HRESULT MeasurementSelectionPanel::onKey(std::uint32_t key, std::uint32_t repeat, std::uint32_t keyFlags,
                                         std::int32_t cursor, bool* handled)
{
    if (!inputs_)
        return E_UNEXPECTED;
    return inputs_->onKey(key, repeat, keyFlags, cursor, handled);
}

HRESULT MeasurementSelectionPanel::onRowChanged(const char16_t* key, std::uint32_t rowId)
{
    if (!key)
        return S_OK;
    return editMeasurementPosition(services_, values_.get(), key, rowId, opened_.point, opened_.image);
}

HRESULT MeasurementSelectionPanel::onPanelEvent(IStackPanel*, std::uint32_t code, void* data, bool* redraw)
{
    // The flag is only raised, so a redraw the caller already wanted is kept.
    if (takeEvent(code, data) && redraw)
        *redraw = true;
    return S_OK;
}

bool MeasurementSelectionPanel::onPanelButton(IStackPanel*, std::int32_t, HRESULT* result)
{
    if (result)
        *result = S_OK;
    return false;
}

HRESULT createMeasurementSelectionPanel(MeasurementSelectionPanel** out, const AppServices& services,
                                        IMeasurementSet* measurement)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<MeasurementSelectionPanel> made;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    VM_RETURN_IF_FAILED((createObject<MeasurementSelectionPanel, MeasurementSelectionPanel>(made.put())));
    VM_RETURN_IF_FAILED(made->init(services, measurement));
    *out = made.detach();
    return S_OK;
}

HRESULT createMeasurementListContent(IListContent** out, IMeasurementSet* measurements)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The factory signature carries no services, so they come from the slot filled at
    // registration.
    const AppServices services = measurementContentServices().get();
    Holder<MeasurementSelectionPanel> made;
    VM_RETURN_IF_FAILED(createMeasurementSelectionPanel(made.put(), services, measurements));
    *out = Holder<IListContent>(static_cast<IListContent*>(made.get())).detach();
    return S_OK;
}

void registerMeasurementSelectionContent(const AppServices& services)
{
    // The slot is filled before the factory becomes reachable, so its first call already finds the
    // services.
    measurementContentServices().set(services);
    registerImageContentFactory(&ImageContentFactories::measurementContent, &createMeasurementListContent);
}

void unregisterMeasurementSelectionContent()
{
    measurementContentServices().set(AppServices{});
    unregisterImageContentFactory(&ImageContentFactories::measurementContent, &createMeasurementListContent);
}

} // namespace vm
