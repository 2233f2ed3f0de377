// The work coordinate system of the application context.
#include "applications/app/context/application_context.h"

namespace vm {

namespace {

// The definition text is stored under this very name, which is also the prefix handed to
// writeCoordinateSystemDetails for the detail settings.
constexpr char16_t kWorkPrefix[] = u"CoordinateSystemWork";
constexpr char16_t kWorkTypeKey[] = u"CoordinateSystemWorkType";

} // namespace

// Everything is built in local holders and detached to the caller last, so a failure on the way
// leaves both outputs null and the holders release what was made.
HRESULT initWorkCoordinateSystem(IPropertySet* settings, ICoordinateSystemTable** table, ICoordinateSystem** work)
{
    if (!table || !work)
        return E_POINTER;
    *table = nullptr;
    *work = nullptr;
    Holder<ICoordinateSystemTable> made;
    VM_RETURN_IF_FAILED(CreateCoordinateSystemTable(made.put()));
    const char16_t* name = settings ? settings->GetString(kWorkTypeKey, nullptr) : nullptr;
    const char16_t* definition = settings ? settings->GetString(kWorkPrefix, nullptr) : nullptr;
    Holder<ICoordinateSystem> system;
    // A definition that is absent or that the table cannot resolve is no error here: the caller
    // gets a table, a null *work and S_OK. Once a system is found, though, a failure to set it in
    // the table is returned.
    if (definition && SUCCEEDED(made->GetCoordinateSystem(name, definition, system.put())) && system)
        VM_RETURN_IF_FAILED(made->setTableWorkSystem(system.get()));
    *table = made.detach();
    *work = system.detach();
    return S_OK;
}

HRESULT ApplicationContext::writeCoordinateSystemDetails(IPropertySet* store, const char16_t* prefix,
                                                         ICoordinateSystem* system)
{
    if (!store || !prefix || !system)
        return E_INVALIDARG;
    StringHolder projection, meridian, units;
    VM_RETURN_IF_FAILED(system->getProjectionName(projection.put()));
    // A null string is written as empty text, so that the value of an earlier system does not
    // remain under the key.
    VM_RETURN_IF_FAILED(setSettingText(store, prefix, u"Projection", projection ? stringText(projection) : u""));
    VM_RETURN_IF_FAILED(system->getPrimeMeridianName(meridian.put()));
    VM_RETURN_IF_FAILED(setSettingText(store, prefix, u"PrimeMeridian", meridian ? stringText(meridian) : u""));
    VM_RETURN_IF_FAILED(system->getUnitsLongName(units.put()));
    VM_RETURN_IF_FAILED(setSettingText(store, prefix, u"Units", units ? stringText(units) : u""));
    // The library's yes/no query: whether the system is one the user can
    // enter coordinates in directly (a local one).
    bool local = false;
    VM_RETURN_IF_FAILED(system->isLocalSystem(&local));
    return setSettingInt(store, prefix, u"Input", local ? 1 : 0);
}

HRESULT ApplicationContext::applyWorkCoordinateSystem(const char16_t* name, const char16_t* definition)
{
    ICoordinateSystemTable* table = coordinateSystems_.get();
    if (!table)
        return E_FAIL;
    Holder<ICoordinateSystem> system;
    const HRESULT hr = table->GetCoordinateSystem(name, definition, system.put());
    // A failed lookup, a lookup without a system and the system already in use all end here with
    // the lookup's own code, before settings or table are touched.
    if (FAILED(hr) || !system || system.get() == workCoordinateSystem_.get())
        return hr;
    // Settings are written before the member changes, so a failed write returns with the previous
    // system still current. Without a store the switch still happens, unsaved.
    if (IPropertySet* store = userSettings()) {
        VM_RETURN_IF_FAILED(store->SetString(kWorkTypeKey, name ? name : u""));
        VM_RETURN_IF_FAILED(store->SetString(kWorkPrefix, definition));
        VM_RETURN_IF_FAILED(writeCoordinateSystemDetails(store, kWorkPrefix, system.get()));
    }
    workCoordinateSystem_ = system;
    VM_RETURN_IF_FAILED(table->setTableWorkSystem(system.get()));
    return hr;
}

} // namespace vm
