/*
 * Registers the 3-D display commands and ties them to the scene, the component entries and the
 * ribbon's controls. Running a command or asking its state takes a new snapshot of the scene
 * first; a run also gets a target with the host, the renderer and the ribbon's values.
 * showSliderValues goes the other way and moves the sliders to match the scene. The registered
 * callbacks hold a pointer to the bindings object, so it must outlive their use.
 */
#include "applications/frame/scene_display_bindings.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/common/scene_display_tasks.h"
#include "applications/frame/ribbon_bar.h"
#include "applications/ui/scene_display_commands.h"

#include <iterator>

namespace vm {

namespace {

// Paired by index with kDisplayCommandNames: entry 2, CameraScale, is registered as
// "ID_VIEW3D_CAMERA_SCALE". A new command goes at the same position in both tables.
constexpr std::uint32_t kDisplayCommands[] = {
    SceneDisplayCommand::Cameras,         SceneDisplayCommand::Thumbnails,        SceneDisplayCommand::CameraScale,
    SceneDisplayCommand::TrackLength,     SceneDisplayCommand::RelationLines,     SceneDisplayCommand::TiePoints,
    SceneDisplayCommand::ControlPoints,   SceneDisplayCommand::ControlPointNames, SceneDisplayCommand::GpsResiduals,
    SceneDisplayCommand::ComponentChoice,
};
constexpr const char* kDisplayCommandNames[] = {
    "ID_VIEW3D_CAMERA_ENABLE",
    "ID_VIEW3D_CAMERA_RENDER_THUMBNAIL",
    "ID_VIEW3D_CAMERA_SCALE",
    "ID_VIEW3D_POINT_CLOUD_TRACK_LENGTH",
    "ID_VIEW3D_CAMERA_RELATION_LINES_VISIBILITY",
    "ID_VIEW3D_SFMPOINTS_ENABLE",
    "ID_VIEW3D_GCPS_ENABLE",
    "ID_VIEW3D_GCPS_NAMES",
    "ID_VIEW3D_GPSRESIDUALS_ENABLE",
    "ID_SCENE_SOURCE",
};
// Compares the lengths only; the matching order has to be kept by hand.
static_assert(std::size(kDisplayCommands) == std::size(kDisplayCommandNames));

constexpr std::uint32_t kSliders[] = {SceneDisplayCommand::CameraScale, SceneDisplayCommand::TrackLength,
                                      SceneDisplayCommand::RelationLines};

} // namespace

// The builders of the entry the tasks name.
class SceneDisplayBindings::EntryHost final : public SceneDisplayHost {
public:
    // Sharing ownership of the cache keeps it alive as long as the host, whoever holds the host
    // last. The context is a plain reference and must outlive both.
    EntryHost(ApplicationContext& context, std::shared_ptr<PositionPriorCache> priors)
        : context_(context), priors_(std::move(priors))
    {
    }
    // Like the other show methods, it forwards to the entry the caller names and answers
    // E_INVALIDARG for a null one, so callers need no check of their own.
    HRESULT showCameras(IComponentEntry* entry, bool cameras, bool residuals, IRenderScene* scene) override
    {
        return entry ? entry->showCameras(cameras, residuals, scene) : E_INVALIDARG;
    }
    HRESULT showCameraResiduals(IComponentEntry* entry, bool show, IRenderScene* scene) override
    {
        return entry ? entry->showCameraResiduals(show, scene) : E_INVALIDARG;
    }
    HRESULT showSparsePoints(IComponentEntry* entry, bool show, IRenderScene* scene) override
    {
        return entry ? entry->showSparsePoints(show, scene) : E_INVALIDARG;
    }
    HRESULT showControlPoints(IComponentEntry* entry, bool show, IRenderScene* scene) override
    {
        return entry ? entry->showControlPoints(show, scene) : E_INVALIDARG;
    }
    HRESULT showDistanceConstraints(IComponentEntry* entry, bool show, IRenderScene* scene) override
    {
        return entry ? entry->showDistanceConstraints(show, scene) : E_INVALIDARG;
    }
    HRESULT showControlPointRelations(IComponentEntry* entry, bool show, IRenderScene* scene) override
    {
        return entry ? entry->showControlPointRelations(show, scene) : E_INVALIDARG;
    }
    HRESULT showSuggestedRelations(IComponentEntry* entry, bool show, IRenderScene* scene) override
    {
        return entry ? entry->showSuggestedRelations(show, scene) : E_INVALIDARG;
    }
    bool currentComponentHasPositionPriors() override
    {
        // The vm:: qualifier is needed because this method's own name hides the free function
        // inside the class. The cast picks the component store interface out of the context.
        return vm::currentComponentHasPositionPriors(*priors_, static_cast<IComponentStore*>(&context_),
                                                     context_.sfmPipeline());
    }

private:
    ApplicationContext& context_;
    std::shared_ptr<PositionPriorCache> priors_;
};

// Reads slider and combo values for the commands, so that they need not know the ribbon. A null
// ribbon reads the same as a missing element.
class SceneDisplayBindings::RibbonValues final : public RibbonElementValues {
public:
    explicit RibbonValues(RibbonBar* ribbon) : ribbon_(ribbon) {}
    bool sliderPosition(std::uint32_t id, std::int32_t& position) override
    {
        int value = 0;
        // On false the caller's position is left untouched.
        if (!ribbon_ || !ribbon_->sliderValue(id, value))
            return false;
        position = value;
        return true;
    }
    bool comboSelection(std::uint32_t id, std::int32_t& index) override
    {
        // -1 stands for no ribbon, no box with this id and a box with nothing chosen alike; index
        // 0 is a valid choice and passes.
        const int chosen = ribbon_ ? ribbon_->comboIndex(id) : -1;
        if (chosen < 0)
            return false;
        index = chosen;
        return true;
    }

private:
    RibbonBar* ribbon_;
};

// Members are initialised in the order of their declaration, so priors_ has to be declared ahead
// of host_, whose constructor copies it.
SceneDisplayBindings::SceneDisplayBindings(ApplicationContext& context, RibbonBar* ribbon)
    : context_(context), ribbon_(ribbon), priors_(std::make_shared<PositionPriorCache>()),
      host_(std::make_shared<EntryHost>(context, priors_)), values_(std::make_unique<RibbonValues>(ribbon))
{
}

// Defined after RibbonValues is complete, since destroying values_ needs the full type.
SceneDisplayBindings::~SceneDisplayBindings() = default;

HRESULT SceneDisplayBindings::registerCommands(CommandRegistry& commands)
{
    // Evaluated on each call and not once at registration, so a change of component, control
    // points or renderer shows in the next run or state query. Each command's callbacks carry
    // their own copy of this lambda.
    auto scene = [this] {
        const bool priors = host_->currentComponentHasPositionPriors();
        const bool points = canShowGroundControlPoints(context_.controlPointStore(),
                                                       static_cast<IComponentStore*>(&context_));
        return takeSceneDisplayScene(context_, priors, points, context_.renderer());
    };
    for (std::size_t i = 0; i < std::size(kDisplayCommands); ++i) {
        const std::uint32_t id = kDisplayCommands[i];
        // An id that is already registered keeps its existing command, so calling this twice adds
        // nothing the second time.
        if (commands.find(id))
            continue;
        // A failed add ends the loop at once; the commands added before it stay registered.
        VM_RETURN_IF_FAILED(commands.add(
            {id, kDisplayCommandNames[i],
             [this, id, scene] {
                 // Built anew for each run to pick up the renderer of that moment. The host is
                 // passed as a shared pointer, while the ribbon values are lent as a raw pointer
                 // owned by the bindings.
                 SceneDisplayCommandTarget target{AppServices(context_), host_, context_.renderer(), values_.get()};
                 return runSceneDisplayCommand(id, scene(), target);
             },
             [id, scene] { return sceneDisplayCommandState(id, scene()); }}));
    }
    return S_OK;
}

void SceneDisplayBindings::showSliderValues()
{
    // The ribbon is optional; without one there is nothing to move.
    if (!ribbon_)
        return;
    for (const std::uint32_t id : kSliders) {
        int value = 0;
        int minimum = 0;
        int maximum = 0;
        // The slider's own range is read first because the position is worked out within it; an id
        // without a slider is skipped. Setting the value does not run the slider's command, so
        // this cannot feed back into the scene.
        if (ribbon_->sliderValue(id, value, &minimum, &maximum))
            ribbon_->setSliderValue(id,
                                    sceneDisplaySliderPosition(id, context_, context_.renderer(), minimum, maximum));
    }
}

} // namespace vm
