// What the ribbon and the 3-D scene content ask about the current
// component, on the UI thread: whether its cameras carry absolute position
// priors (cached per component), whether ground control points can be
// shown, and the fillers of the ribbon's component and map provider boxes.
//
// The prior answer is kept for the component it was computed for, named by
// the component's id and the change count of the component list: a
// component made after another was freed may sit at the same address, so
// the address names nothing.
#pragma once

#include "platform/guid.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

struct IComponent;
struct IComponentStore;
struct IControlPointStore;
struct ISfmPipeline;

// Component flag bits that say the cameras may carry position priors.
inline constexpr std::uint32_t kComponentPriorFlagsMask = 0xA0000;

// The items of a combo box as the fillers see them; the ribbon's box
// answers it.
struct IComboItems {
    virtual ~IComboItems() = default;
    // -1 for none.
    virtual std::int32_t selectedIndex() = 0;
    virtual void removeAll() = 0;
    virtual std::int32_t itemCount() = 0;
    virtual std::u16string itemText(std::int32_t index) = 0;
    virtual void addItem(std::u16string_view text) = 0;
    // False when the index names no item.
    virtual bool selectIndex(std::int32_t index) = 0;
};

class PositionPriorCache {
public:
    // The cached answer while `component` (null for none) has the id and
    // `listChangeCount` the count it was computed for; otherwise the answer
    // anew: true when the component's flags have a bit of the prior mask
    // and one of its cameras, in order, reads its input from `pipeline`
    // with an absolute pose prior that holds a position. Cameras whose
    // record, input or prior cannot be read are skipped.
    bool hasPositionPriors(IComponent* component, std::uint64_t listChangeCount, ISfmPipeline* pipeline);
    // The next query computes again (the inputs changed).
    void clear() { valid_ = false; }

private:
    bool valid_ = false;
    bool hadComponent_ = false;
    GUID componentId_{};
    std::uint64_t listChangeCount_ = 0;
    bool answer_ = false;
};

// The query for the current component of `components`; false without a
// store.
bool currentComponentHasPositionPriors(PositionPriorCache& cache, IComponentStore* components, ISfmPipeline* pipeline);

// At least one control point in the store, and a current component with at
// least one camera.
bool canShowGroundControlPoints(IControlPointStore* controlPoints, IComponentStore* components);

// Empties the box and adds the names in order, keeping the selected index;
// a name the box already holds gets " (j)" with the smallest j from 1 to
// 9998 that makes it new (past that it is added as it is). The result of
// selecting the kept index again.
bool fillComboWithUniqueNames(IComboItems& box, const std::vector<std::u16string>& names);

// The names of the component entries in list order; entries that are none
// or have no name are skipped.
std::vector<std::u16string> componentEntryNames(IComponentStore* components);

// The ribbon's "Component" box: the entry names, made unique.
bool fillComponentComboBox(IComboItems& box, IComponentStore* components);

// The ribbon's map provider box: the provider names in order.
bool fillMapProviderComboBox(IComboItems& box, const std::vector<std::u16string>& providerNames);

} // namespace vm
