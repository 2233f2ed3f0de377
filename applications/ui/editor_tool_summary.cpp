/*
 * Reduces the tool slots to a flat array of ids by trying each object first as a camera set and
 * then as a measurement set. getCameraToolInfo fetches the slots and hands them to
 * summariseEditorTools, which resets the whole array to -1 before the two helpers write into it.
 */
#include "applications/ui/editor_tool_summary.h"

#include "applications/core/selection/id_set.h"

namespace vm {
namespace {

bool onlyImageId(IUnknown* tool, std::int32_t& id)
{
    ICameraSet* set = borrowInterface<ICameraSet>(tool);
    if (!set || set->count() != 1)
        return false;
    IdSetIterator it;
    set->begin(it);
    if (!it.node)
        return false;
    id = static_cast<std::int32_t>(it.node->key);
    return true;
}

bool onlyMeasurement(IUnknown* tool, std::int32_t& image, std::int32_t& point)
{
    IMeasurementSet* set = borrowInterface<IMeasurementSet>(tool);
    if (!set || set->count() != 1)
        return false;
    MeasurementSetIterator it;
    set->begin(it);
    if (!it.node)
        return false;
    image = static_cast<std::int32_t>(it.node->value.first);
    point = static_cast<std::int32_t>(it.node->value.second);
    return true;
}

} // namespace

void summariseEditorTools(const std::array<IUnknown*, kEditorToolSlotCount>& tools, EditorToolSummary& out)
{
    out.fill(-1);
    for (std::size_t slot = 0; slot < kEditorToolSlotCount; ++slot) {
        IUnknown* tool = tools[slot];
        // A failed onlyImageId leaves its entry at -1 for the second attempt. A single measurement
        // with image 7 and point 9 in slot 2 sets out[2] to 7 and out[6] to 9.
        if (tool && !onlyImageId(tool, out[slot]))
            (void)onlyMeasurement(tool, out[slot], out[kEditorToolSlotCount + slot]);
    }
}

void getCameraToolInfo(ISceneViews* views, EditorToolSummary& out)
{
    // Keeps the references while summariseEditorTools reads the borrowed pointers in tools.
    std::array<Holder<IUnknown>, kEditorToolSlotCount> held;
    std::array<IUnknown*, kEditorToolSlotCount> tools{};
    for (std::uint32_t slot = 0; views && slot < kEditorToolSlotCount; ++slot) {
        if (SUCCEEDED(views->getEditorTool(slot, held[slot].put())))
            tools[slot] = held[slot].get();
    }
    summariseEditorTools(tools, out);
}

} // namespace vm
