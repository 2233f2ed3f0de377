/*
 * Gathers what the panel shows about one image into plain fact structs. readPanelFacts is the
 * entry for a chosen image: it checks the index, reads the input's own facts, then asks the
 * current component's entry about the same input. Optional parts carry a has-flag, so a failed
 * optional read leaves the flag false and doesn't fail the whole call. panelImageOf picks the
 * image beforehand, from the highlighted set or the first editor tool.
 */
#include "applications/ui/image_info_panel_facts.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/context_interfaces.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/selection/id_set.h"
#include "applications/document/component/component.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/imaging/input/image_input.h"
#include "applications/imaging/lens/camera_record.h"

#include <cstring>

namespace vm {

namespace {

void readPositionPrior(IImageInput* input, ICoordinateSystem* defaultSystem, PanelInputFacts& out,
                       StringHolder& systemName)
{
    double pose[12] = {};
    std::uint32_t flags = 0;
    Holder<ICoordinateSystem> own;
    if (FAILED(input->getPosePrior(pose, &flags, own.put())))
        return;
    // Set before the coordinate system is looked up, so a prior without a usable system still
    // shows its position, with name and geographic flag left at their reset values.
    out.hasPositionPrior = true;
    out.positionFlags = flags;
    out.x = pose[9];
    out.y = pose[10];
    out.z = pose[11];
    ICoordinateSystem* system = own ? own.get() : defaultSystem;
    if (!system || FAILED(system->getName(systemName.put())) || !systemName)
        return;
    out.systemName = stringText(systemName.get());
    bool geographic = false;
    // A failed query counts as not geographic.
    out.geographic = SUCCEEDED(system->isGeographic(&geographic)) && geographic;
}

} // namespace

HRESULT readPanelInputFacts(IImageInput* input, ICoordinateSystem* defaultSystem, PanelInputFacts& out,
                            StringHolder& systemName)
{
    // The facts and the holder are cleared together, because out.systemName points into the holder
    // and would dangle if only the holder were reset.
    out = PanelInputFacts{};
    systemName.reset();
    if (!input)
        return E_POINTER;
    out.path = input->getPath();
    // Both sides go to zero on failure, so a half-written size is never kept.
    if (FAILED(input->getSize(&out.width, &out.height)))
        out.width = out.height = 0;
    out.featureCount = input->getFeatureCount();

    double prior[11] = {};
    std::int32_t model = 0;
    // The call writes straight into out.calibrationFlags, which is why the failure branch has to
    // clear it again. Of the eleven values the panel takes the first three.
    if (SUCCEEDED(input->getCalibrationPrior(prior, &out.calibrationFlags, &model))) {
        out.hasCalibrationPrior = true;
        out.priorFocal = prior[0];
        out.priorU = prior[1];
        out.priorV = prior[2];
    } else {
        out.calibrationFlags = 0;
    }
    readPositionPrior(input, defaultSystem, out, systemName);

    double pose[12] = {};
    GUID component{};
    std::uint64_t reserved = 0;
    // The pose, component id and last value are required by the call but dropped here; the panel
    // keeps whether a sidecar pose exists and its flags.
    out.hasPosePrior = SUCCEEDED(input->getSidecarPose(pose, &out.poseFlags, &component, &reserved));
    if (!out.hasPosePrior)
        out.poseFlags = 0;
    return S_OK;
}

HRESULT readPanelComponentFacts(IComponentEntry* entry, std::uint32_t key, std::uint32_t observationCount,
                                PanelComponentFacts& out)
{
    out = PanelComponentFacts{};
    if (!entry)
        return E_POINTER;
    out.observationCount = observationCount;
    CameraRecord camera{};
    // An entry without a camera for the key is a normal case: hasIntrinsics stays false and the
    // call still succeeds.
    if (entry->hasInput(key) && SUCCEEDED(entry->getCameraByInput(key, &camera))) {
        // Guards the raw copy below: if either layout changes size, the build stops.
        static_assert(sizeof camera.intrinsics == sizeof out.intrinsics);
        std::memcpy(out.intrinsics, &camera.intrinsics, sizeof out.intrinsics);
        out.hasIntrinsics = true;
    }
    Holder<IComponent> component;
    Holder<IInputRecordTable> table;
    std::int32_t values[kInputRecordValueCount] = {};
    // The chain stops at the first failure, so each pointer is tested before the next step uses
    // it, and values is read only after getEntry succeeded.
    if (SUCCEEDED(entry->getComponent(component.put())) && component &&
        SUCCEEDED(component->getInputRecordTable(table.put())) && table && SUCCEEDED(table->getEntry(key, values))) {
        out.hasStatus = true;
        out.statusCode = values[0];
        out.statusCount = static_cast<std::uint32_t>(values[1]);
        out.statusAll = static_cast<std::uint32_t>(values[2]);
    }
    return S_OK;
}

PanelIdSet panelIdSetOf(IUnknown* object)
{
    ICameraSet* set = object ? borrowInterface<ICameraSet>(object) : nullptr;
    if (!set)
        return {};
    PanelIdSet out;
    out.count = set->count();
    IdSetIterator it;
    set->begin(it);
    // An empty set gives no node, and then first keeps its default.
    if (it.node)
        out.first = static_cast<std::int32_t>(it.node->key);
    return out;
}

std::int32_t panelImageOf(IUnknown* highlighted, ISceneViews* views)
{
    const PanelIdSet shown = panelIdSetOf(highlighted);
    // The holder keeps the tool alive while panelIdSetOf queries it; without views or a tool the
    // cursor set stays empty.
    Holder<IUnknown> tool;
    PanelIdSet cursor;
    if (views && SUCCEEDED(views->getEditorTool(0, tool.put())))
        cursor = panelIdSetOf(tool.get());
    return panelImage(&shown, &cursor);
}

HRESULT readPanelFacts(ISfmPipeline* inputs, std::int32_t image, ICoordinateSystem* defaultSystem,
                       IComponentEntry* current, std::uint32_t observationCount, PanelFacts& out)
{
    // Lowering the flags first makes inputFacts() and componentFacts() answer null after any early
    // return, even if out still holds an earlier image's data.
    out.hasInput = out.hasComponent = false;
    if (!inputs)
        return E_POINTER;
    if (image < 0 || static_cast<std::uint32_t>(image) >= inputs->getInputCount())
        return E_INVALIDARG;
    Holder<IImageInput> input;
    VM_RETURN_IF_FAILED(inputs->getInput(static_cast<std::uint32_t>(image), input.put()));
    VM_RETURN_IF_FAILED(readPanelInputFacts(input.get(), defaultSystem, out.input, out.systemName));
    out.hasInput = true;
    // The component knows the image by its input key, the input's own index.
    const std::int32_t key = input->getInputIndex() >= 0 ? input->getInputIndex() : image;
    // A component failure only leaves hasComponent false; the input's facts remain valid and the
    // result is still S_OK.
    if (current)
        out.hasComponent = SUCCEEDED(
            readPanelComponentFacts(current, static_cast<std::uint32_t>(key), observationCount, out.component));
    return S_OK;
}

} // namespace vm
