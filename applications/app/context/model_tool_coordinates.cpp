/*
 * Fills a tool's property store with the four coordinate system values, taken either from the
 * configured work system or from fixed local ones. The work system is tried only when user
 * settings exist and the active item sits in a georeferenced component. A failure on that path is
 * not reported: the local values are written instead, and their result is the answer.
 */
#include "applications/app/context/model_tool_coordinates.h"

#include "applications/coordsys/coordinate_system.h"
#include "applications/core/base/string_object.h"
#include "applications/core/properties/property_set.h"
#include "applications/document/component/component.h"

namespace vm {

namespace {

constexpr char16_t kWorkKey[] = u"CoordinateSystemWork";
constexpr char16_t kWorkTypeKey[] = u"CoordinateSystemWorkType";
constexpr char16_t kGeocentric[] = u"+proj=geocent +ellps=WGS84 +no_defs";

// The component of the entry that holds the active item.
bool activeItemGeoreferenced(const AppServices& services)
{
    Holder<IComponentItem> item;
    if (!services.components || FAILED(services.components->getActiveItem(item.put())) || !item)
        return false;
    const std::int32_t count = services.components->getComponentCount();
    // An entry that cannot be read is skipped, but the first one that contains the item decides:
    // if its component lacks the flag, the search ends with false.
    for (std::int32_t n = 0; n < count; ++n) {
        Holder<IComponentEntry> entry;
        if (FAILED(services.components->getComponent(n, entry.put())) || !entry || !entry->containsObject(item.get()))
            continue;
        Holder<IComponent> component;
        return SUCCEEDED(entry->getComponent(component.put())) && component &&
               (component->getFlags() & kComponentFlagGeoreferenced) != 0;
    }
    return false;
}

HRESULT writeWorkSystem(IPropertySet* appConfig, IPropertySet* store)
{
    const char16_t* definition = appConfig->GetString(kWorkKey, kGeocentric);
    Holder<ICoordinateSystem> system;
    // The system is made and its units are read before the first write, so a definition that
    // cannot be used leaves the store as it was. If a write fails later, some keys may already be
    // set; the caller then overwrites the same four keys with the local values.
    VM_RETURN_IF_FAILED(CreateCoordinateSystem(definition ? definition : kGeocentric, system.put()));
    if (!system)
        return E_FAIL;
    StringHolder units;
    VM_RETURN_IF_FAILED(system->getUnitsLongName(units.put()));
    double toMeter = 0.0;
    VM_RETURN_IF_FAILED(system->getUnitsToMeter(&toMeter));
    const char16_t* name = appConfig->GetString(kWorkTypeKey, u"");
    VM_RETURN_IF_FAILED(store->SetString(u"modelToolCsName", name ? name : u""));
    VM_RETURN_IF_FAILED(store->SetString(u"modelToolCs", definition ? definition : kGeocentric));
    const char16_t* unitsText = stringText(units);
    VM_RETURN_IF_FAILED(store->SetString(u"modelToolCsUnitsLongName", unitsText ? unitsText : u""));
    return store->SetDouble(u"modelToolUnitsToMeter", toMeter);
}

HRESULT writeLocalSystem(IPropertySet* store)
{
    VM_RETURN_IF_FAILED(store->SetString(u"modelToolCsName", u"local:1 - Euclidean"));
    VM_RETURN_IF_FAILED(store->SetString(u"modelToolCs", kGeocentric));
    VM_RETURN_IF_FAILED(store->SetString(u"modelToolCsUnitsLongName", u"units"));
    // One unit counts as one metre here, so a length of 2.5 reads as 2.5 units.
    return store->SetDouble(u"modelToolUnitsToMeter", 1.0);
}

} // namespace

HRESULT setModelToolCoordinateSystem(const AppServices& services, IPropertySet* store)
{
    if (!store)
        return E_FAIL;
    IPropertySet* appConfig = services.settings ? services.settings->userSettings() : nullptr;
    if (appConfig && activeItemGeoreferenced(services) && SUCCEEDED(writeWorkSystem(appConfig, store)))
        return S_OK;
    return writeLocalSystem(store);
}

} // namespace vm
