// The base of the editor tools that show the properties of a selection of
// inputs: it keeps the selection (an input id set), the component the
// values refer to and the value source, a collecting store that it fills
// with the values of the selected inputs through the input-properties
// binding; it turns every edited row into one command through the same
// binding, and offers the row group that fits the kind of the selected
// inputs. User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/string_object.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/selection/id_set.h"
#include "applications/ui/settings/settings_row_table.h"

#include <cstdint>

namespace vm {

struct IComponentEntry;

// The row groups of input properties by the kind of the selection; a null
// entry offers none.
struct SelectionRowGroups {
    const SettingsRowTable* images = nullptr;
    const SettingsRowTable* laserScans = nullptr;
    const SettingsRowTable* other = nullptr;
    // Inputs of several kinds, or a selection that cannot be classed.
    const SettingsRowTable* mixed = nullptr;
};

class SelectionToolBase {
public:
    explicit SelectionToolBase(const AppServices& services) : services_(services) {}
    virtual ~SelectionToolBase() = default;
    SelectionToolBase(const SelectionToolBase&) = delete;
    SelectionToolBase& operator=(const SelectionToolBase&) = delete;

    // Borrowed; null when there is none.
    ICameraSet* selection() const { return selection_.get(); }
    IComponentEntry* component() const { return component_.get(); }
    IPropertySet* valueSource() const { return values_.get(); }
    const AppServices& services() const { return services_; }

    // Holds the set (one reference) without refilling.
    void setSelection(ICameraSet* selection) { selection_.retain(selection); }
    // Holds the selection and the component (either may be null), makes
    // the value source on first use and fills it.
    HRESULT setTarget(ICameraSet* selection, IComponentEntry* component);
    // The value source with a reference: E_POINTER for a null out, E_FAIL
    // while there is none.
    HRESULT getValueSource(IPropertySet** out) const;
    // A text describing the tool's selection; the base has none.
    virtual HRESULT describe(IString** out)
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    // Re-reads the values of the selection into the value source; E_FAIL
    // while there is none.
    virtual HRESULT refresh();
    // The row group for the kind of the selected inputs.
    const SettingsRowTable* rowGroup(const SelectionRowGroups& groups) const;
    // The command for an edited row of the value source. A row whose edit
    // could not be posted shows its old value again (the values are
    // re-read); its failure is returned.
    HRESULT editRow(const char16_t* key, std::uint32_t rowId);

protected:
    AppServices services_;

private:
    Holder<ICameraSet> selection_;
    Holder<IComponentEntry> component_;
    Holder<IPropertySet> values_;
};

} // namespace vm
