#include "applications/ui/panels/selection_tool_base.h"

#include "applications/app/context/context_interfaces.h"
#include "applications/core/properties/merging_property_set.h"
#include "applications/document/component/component.h"
#include "applications/ui/panels/input_properties_binding.h"
#include "applications/ui/panels/selection_input_kind.h"

namespace vm {

HRESULT SelectionToolBase::setTarget(ICameraSet* selection, IComponentEntry* component)
{
    selection_.retain(selection);
    component_.retain(component);
    if (!values_)
        VM_RETURN_IF_FAILED(createMergingPropertySet(values_.put()));
    return refresh();
}

HRESULT SelectionToolBase::getValueSource(IPropertySet** out) const
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!values_)
        return E_FAIL;
    return values_.copyTo(out);
}

HRESULT SelectionToolBase::refresh()
{
    if (!values_)
        return E_FAIL;
    Holder<IComponent> component;
    if (component_)
        (void)component_->getComponent(component.put());
    return fillSelectedInputs(inputFillSources(services_), selection_.get(), component.get(), values_.get());
}

const SettingsRowTable* SelectionToolBase::rowGroup(const SelectionRowGroups& groups) const
{
    ISfmPipeline* frontEnd = services_.stores ? services_.stores->sfmPipeline() : nullptr;
    switch (selectionInputKind(frontEnd, selection_.get())) {
    case kSelectionInputImages:
        return groups.images;
    case kSelectionInputLaserScans:
        return groups.laserScans;
    case kSelectionInputOther:
        return groups.other;
    default:
        return groups.mixed;
    }
}

HRESULT SelectionToolBase::editRow(const char16_t* key, std::uint32_t rowId)
{
    if (!values_ || !selection_)
        return E_UNEXPECTED;
    InputRowEdit edit;
    edit.key = key;
    edit.rowId = rowId;
    edit.store = values_.get();
    const HRESULT posted = postInputRowEdit(services_, selection_.get(), component_.get(), edit);
    if (FAILED(posted))
        (void)refresh();
    return posted;
}

} // namespace vm
