/*
 * Answers questions about the current component and refills combo boxes from lists of names. The
 * prior query goes from the store to the current component, then through the cache to a walk over
 * cameras and their inputs, which runs only when the cache key has changed. The fillers share one
 * pattern: remember the selected index, empty the box, add the names, select the index again.
 * Failed lookups are skipped or count as false, so no error code reaches the caller.
 */
#include "applications/ui/component_state_queries.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/context_interfaces.h"
#include "applications/core/base/string_object.h"
#include "applications/document/component/component.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <algorithm>
#include <string>

namespace vm {

namespace {

bool cameraHasPositionPrior(IComponent* component, std::uint32_t index, ISfmPipeline* pipeline)
{
    CameraRecord record{};
    if (FAILED(component->getCamera(index, &record)))
        return false;
    Holder<ISfmInput> input;
    if (FAILED(pipeline->getInput(record.inputIndex, input.put())) || !input)
        return false;
    double pose[12] = {};
    std::uint32_t flags = 0;
    Holder<ICoordinateSystem> system;
    if (FAILED(input->getPosePrior(pose, &flags, system.put())))
        return false;
    return (flags & kPosePriorPosition) != 0;
}

bool computePositionPriors(IComponent* component, ISfmPipeline* pipeline)
{
    // The flags are tested first, so a component without a prior bit costs no camera or input
    // lookups.
    if (!component || !pipeline || (component->getFlags() & kComponentPriorFlagsMask) == 0)
        return false;
    const std::uint32_t cameras = component->getCameraCount();
    for (std::uint32_t i = 0; i < cameras; ++i)
        if (cameraHasPositionPrior(component, i, pipeline))
            return true;
    return false;
}

// The current entry's component; null when there is no current entry or
// it wraps none.
Holder<IComponent> currentComponentOf(IComponentStore* components)
{
    Holder<IComponentEntry> entry;
    Holder<IComponent> component;
    // The index -1 asks for the current entry, not for a list position.
    if (components && SUCCEEDED(components->getComponent(-1, entry.put())) && entry)
        (void)entry->getComponent(component.put());
    return component;
}

bool boxHolds(IComboItems& box, const std::u16string& text)
{
    const std::int32_t count = box.itemCount();
    for (std::int32_t i = 0; i < count; ++i)
        if (box.itemText(i) == text)
            return true;
    return false;
}

// The name, or the name with the smallest " (j)" the box does not hold yet;
// the name itself when every j is taken.
std::u16string uniqueItemText(IComboItems& box, const std::u16string& name)
{
    constexpr int kLastSuffix = 9998;
    if (!boxHolds(box, name))
        return name;
    // Adding "A" three times gives "A", "A (1)" and "A (2)"; if the box already holds "A" and "A
    // (1)", the next "A" becomes "A (2)". Each candidate is compared with the whole box, so many
    // equal names make the fill slow.
    for (int j = 1; j <= kLastSuffix; ++j) {
        std::u16string candidate = name + u" (";
        for (char c : std::to_string(j))
            candidate.push_back(static_cast<char16_t>(c));
        candidate += u")";
        if (!boxHolds(box, candidate))
            return candidate;
    }
    return name;
}

} // namespace

bool PositionPriorCache::hasPositionPriors(IComponent* component, std::uint64_t listChangeCount, ISfmPipeline* pipeline)
{
    GUID id{};
    const bool hasComponent = component && SUCCEEDED(component->getId(&id));
    // Whether there was a component is part of the key, so an answer stored for none is not reused
    // for a real one. The pipeline is not part of it: when only the inputs change, the old answer
    // stays until clear is called.
    if (valid_ && hadComponent_ == hasComponent && componentId_ == id && listChangeCount_ == listChangeCount)
        return answer_;
    valid_ = true;
    hadComponent_ = hasComponent;
    componentId_ = id;
    listChangeCount_ = listChangeCount;
    // A component whose id cannot be read is treated like no component and gets false, since there
    // is nothing to key its answer on.
    answer_ = hasComponent && computePositionPriors(component, pipeline);
    return answer_;
}

bool currentComponentHasPositionPriors(PositionPriorCache& cache, IComponentStore* components, ISfmPipeline* pipeline)
{
    if (!components)
        return false;
    // The count is read before the component, so a list change between the two reads would be
    // stored under the older count and computed again at the next query.
    const std::uint64_t changes = components->componentListChangeCount();
    Holder<IComponent> component = currentComponentOf(components);
    return cache.hasPositionPriors(component.get(), changes, pipeline);
}

bool canShowGroundControlPoints(IControlPointStore* controlPoints, IComponentStore* components)
{
    if (!controlPoints || controlPoints->getControlPointCount() == 0)
        return false;
    Holder<IComponent> component = currentComponentOf(components);
    return component && component->getCameraCount() > 0;
}

bool fillComboWithUniqueNames(IComboItems& box, const std::vector<std::u16string>& names)
{
    // The selection must be read before the box is emptied. It is kept as a position, not as a
    // name, so if the list was reordered another name ends up selected; with no selection, -1 goes
    // back to selectIndex, which names no item.
    const std::int32_t selected = box.selectedIndex();
    box.removeAll();
    // Names are checked against the items added so far, so the first of several equal names keeps
    // its plain form.
    for (const std::u16string& name : names)
        box.addItem(uniqueItemText(box, name));
    return box.selectIndex(selected);
}

std::vector<std::u16string> componentEntryNames(IComponentStore* components)
{
    std::vector<std::u16string> names;
    if (!components)
        return names;
    const std::int32_t count = components->getComponentCount();
    for (std::int32_t i = 0; i < count; ++i) {
        Holder<IComponentEntry> entry;
        // Skipped entries leave no gap: if entry 1 of three has no name, entry 2 becomes the
        // second element of the result.
        if (FAILED(components->getComponent(i, entry.put())) || !entry)
            continue;
        StringHolder name;
        if (FAILED(entry->getName(name.put())) || !stringText(name))
            continue;
        names.emplace_back(stringText(name), static_cast<std::size_t>(stringLength(name)));
    }
    return names;
}

bool fillComponentComboBox(IComboItems& box, IComponentStore* components)
{
    return fillComboWithUniqueNames(box, componentEntryNames(components));
}

bool fillMapProviderComboBox(IComboItems& box, const std::vector<std::u16string>& providerNames)
{
    const std::int32_t selected = box.selectedIndex();
    box.removeAll();
    // Unlike the component box, equal names are added unchanged.
    for (const std::u16string& name : providerNames)
        box.addItem(name);
    return box.selectIndex(selected);
}

} // namespace vm
