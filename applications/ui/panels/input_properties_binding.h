// The input-properties binding: how the property panels of the selected
// inputs get their values and how an edited row becomes a command.
//
// The values live in a collecting store (a merging property set): every
// selected input is written into the same store in turn with the equality
// merges, so that a row shows a value only where all selected inputs
// agree; a key that differs, or that an input cannot answer, becomes
// mixed and its row shows an empty field.
//
// An edited row becomes one undoable command for the whole selection: an
// input edit for the input rows, a camera-properties edit of the component
// for the two component rows. Everything runs on the user-interface
// thread; the commands run later on the main queue.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/selection/id_set.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>

struct ICoordinateSystem;
struct ICoordinateSystemTable;

namespace vm {

struct IComponent;
struct IComponentEntry;

// The groups of one input's fill.
inline constexpr std::uint32_t kInputFillFlags = 0x01;
inline constexpr std::uint32_t kInputFillFile = 0x02;
inline constexpr std::uint32_t kInputFillRig = 0x04;
inline constexpr std::uint32_t kInputFillAbsolutePrior = 0x08;
inline constexpr std::uint32_t kInputFillPriors = 0x10;
inline constexpr std::uint32_t kInputFillMetadata = 0x20;
inline constexpr std::uint32_t kInputFillAll = 0x3F;

// What the fill reads besides the input; each may be null (no rig names,
// no coordinate-system texts, WeightInMeshingAllowed 0).
struct InputFillSources {
    ISfmPipeline* frontEnd = nullptr;
    ICoordinateSystemTable* systems = nullptr;
    IPropertySet* appConfig = nullptr;
    // The system of position priors that carry none.
    ICoordinateSystem* workSystem = nullptr;
};

// The sources of a context's services (borrowed from them).
InputFillSources inputFillSources(const AppServices& services);

// Merges one input into `store`, which must answer IPropertySetMerge
// (E_INVALIDARG otherwise, or for a null input). Attributes the input
// cannot answer are cleared (mixed) or written as their documented
// fallbacks; only a failed merge is returned.
HRESULT fillInputProperties(const InputFillSources& sources, IImageInput* input, std::uint32_t inputId,
                            IPropertySet* store, std::uint32_t groups);

// The registration values of one input in `component` (may be null):
// "aligIsReg", "aligFeaturesMode", the component's camera flags and the
// registered camera's calibration and lens distortion.
HRESULT fillRegistrationProperties(IComponent* component, IImageInput* input, std::uint32_t inputId,
                                   IPropertySet* store);

// Empties the store, then merges every input of the set with all groups
// and, with a component, its registration values. A failed input lookup
// stops the fill and is returned (the keys written so far stay).
HRESULT fillSelectedInputs(const InputFillSources& sources, ICameraSet* inputs, IComponent* component,
                           IPropertySet* store);

// The fill of a component-bound panel: like fillSelectedInputs, but the
// registration values stop at the first input that the component does not
// hold (or whose own properties cannot be read): that input merges
// "aligIsReg" false and the later ones only their own properties, so a set
// that begins with an unregistered input shows no registration values.
// Without a component "aligIsReg" is false. A failed input after the stop
// ends the fill with its code.
HRESULT fillInputAlignmentSet(const InputFillSources& sources, ICameraSet* inputs, IComponent* component,
                              IPropertySet* store);

// An edited row: the key and row id of the row and the store holding the
// new value.
struct InputRowEdit {
    const char16_t* key = nullptr;
    std::uint32_t rowId = 0;
    IPropertySet* store = nullptr;
};

// Posts the command for an edited row over the selection `inputs`.
// `entry` is the component of the two component rows (202, 203); without
// one the current component's. S_FALSE when the row posts nothing (rows
// 1000 to 1003, a key the store does not hold, a mixed value). A
// coordinate-system row (120, 129) whose system the table cannot give
// back posts nothing and answers that failure: the caller refills, so the
// row shows its old value again.
HRESULT postInputRowEdit(const AppServices& services, ICameraSet* inputs, IComponentEntry* entry,
                         const InputRowEdit& edit);

} // namespace vm
