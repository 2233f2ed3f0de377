/*
 * Changes what the 3-D scene shows: a setting is stored in the scene views first, then the host
 * rebuilds the content that depends on it. Plain tasks handle cameras, residuals, control points,
 * names, track length and relation lines, while the tie points use an undoable command that also
 * changes the entry's saved mark. Both look up the current entry and the render scene when they
 * run, not when they are posted. The post functions check the arguments by creating the object, so
 * bad ones are answered before anything reaches the main queue.
 */
#include "applications/app/jobs/common/scene_display_tasks.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/model/model_scene_commands.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vm {

namespace {

// The current entry and the render scene, or the lookup's error.
HRESULT currentContent(const AppServices& services, Holder<IComponentEntry>& entry, IRenderScene*& scene)
{
    VM_RETURN_IF_FAILED(services.components->getComponent(-1, entry.put()));
    if (!entry)
        return E_FAIL;
    // A plain pointer from the views, fetched again on each run and not kept in a member.
    scene = services.views->renderScene();
    return scene ? S_OK : E_FAIL;
}

// The queues aren't part of this check, since only the post functions use them.
bool servicesFit(const AppServices& services, const std::shared_ptr<SceneDisplayHost>& host)
{
    return services.components && services.views && host;
}

class SceneDisplayTask final : public ComObject<SceneDisplayTask, ITask> {
public:
    HRESULT init(const AppServices& services, std::shared_ptr<SceneDisplayHost> host, SceneDisplayTaskKind kind,
                 std::uint32_t value)
    {
        if (!servicesFit(services, host))
            return E_INVALIDARG;
        // Only the opacity has an upper limit here; a track length is taken as given, and the
        // switch kinds read any value but 0 as on.
        if (kind == SceneDisplayTaskKind::RelationLines && value > kMaxRelationLineOpacity)
            return E_INVALIDARG;
        services_ = services;
        host_ = std::move(host);
        kind_ = kind;
        value_ = value;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        ISceneViews& views = *services_.views.get();
        const bool on = value_ != 0;
        // The setting is stored before the lookup below, so it stays in force even when there is
        // no current entry or scene and the task answers an error.
        switch (kind_) {
        case SceneDisplayTaskKind::Cameras:
            views.setSceneSwitch(SceneSwitch::Cameras, on);
            break;
        case SceneDisplayTaskKind::CameraResiduals:
            views.setSceneSwitch(SceneSwitch::CameraResiduals, on);
            break;
        case SceneDisplayTaskKind::ControlPoints:
            views.setSceneSwitch(SceneSwitch::ControlPoints, on);
            break;
        case SceneDisplayTaskKind::ControlPointNames:
            views.setSceneSwitch(SceneSwitch::ControlPointNames, on);
            break;
        case SceneDisplayTaskKind::TrackLength:
            views.setSceneDisplayValue(SceneDisplayValue::MinimumTrackLength, value_);
            // Hidden tie points pick the length up when they are shown.
            if (!views.getSceneSwitch(SceneSwitch::TiePoints))
                return S_OK;
            // The tie points are shown, so their content has to be rebuilt with the new length.
            break;
        case SceneDisplayTaskKind::RelationLines:
            views.setSceneDisplayValue(SceneDisplayValue::RelationLineOpacity, value_);
            break;
        }
        Holder<IComponentEntry> entry;
        IRenderScene* scene = nullptr;
        VM_RETURN_IF_FAILED(currentContent(services_, entry, scene));
        return rebuild(entry.get(), scene, on);
    }

private:
    friend class ComObject<SceneDisplayTask, ITask>;
    ~SceneDisplayTask() override = default;

    // Second half of the run: rebuilds only the content the kind affects. The parameter on matters
    // just to the kinds that show or hide something; the others pass true.
    HRESULT rebuild(IComponentEntry* entry, IRenderScene* scene, bool on)
    {
        SceneDisplayHost& host = *host_;
        switch (kind_) {
        case SceneDisplayTaskKind::Cameras: {
            // Residuals are drawn along with the cameras only if their switch is on and the
            // component has position priors; with the switch off the host isn't asked about
            // priors.
            const bool residuals = services_.views->getSceneSwitch(SceneSwitch::CameraResiduals) &&
                                   host.currentComponentHasPositionPriors();
            return host.showCameras(entry, on, residuals, scene);
        }
        case SceneDisplayTaskKind::CameraResiduals:
            return host.showCameraResiduals(entry, on, scene);
        case SceneDisplayTaskKind::ControlPoints:
            return host.showControlPoints(entry, on, scene);
        // The value concerns the names and is already in the switch, so points and distance
        // constraints are both rebuilt as shown, even when the names go off.
        case SceneDisplayTaskKind::ControlPointNames:
            VM_RETURN_IF_FAILED(host.showControlPoints(entry, true, scene));
            return host.showDistanceConstraints(entry, true, scene);
        // Reached only while the tie points are shown, hence true; a length of 0 would make on
        // false, though it doesn't mean hiding.
        case SceneDisplayTaskKind::TrackLength:
            return host.showSparsePoints(entry, true, scene);
        // An opacity of 0 likewise still rebuilds both kinds of relations. If the first fails, the
        // second is left as it was.
        case SceneDisplayTaskKind::RelationLines:
            VM_RETURN_IF_FAILED(host.showControlPointRelations(entry, true, scene));
            return host.showSuggestedRelations(entry, true, scene);
        }
        // Reached only by a kind outside the enumeration.
        return E_UNEXPECTED;
    }

    AppServices services_;
    std::shared_ptr<SceneDisplayHost> host_;
    SceneDisplayTaskKind kind_ = SceneDisplayTaskKind::Cameras;
    std::uint32_t value_ = 0;
};

// The tie points' switch and content around the entry's own shown mark,
// which the project file keeps ("Show/Hide Point Cloud" does that part).
class TiePointDisplayCommand final : public UndoableCommandObject<TiePointDisplayCommand> {
public:
    HRESULT init(const AppServices& services, std::shared_ptr<SceneDisplayHost> host, bool show)
    {
        if (!servicesFit(services, host))
            return E_INVALIDARG;
        // The inner command is created once and kept, because Execute, Undo and Redo must act on
        // the same object for its undo data to match.
        VM_RETURN_IF_FAILED(createShowHidePointCloudCommand(entryMark_.put(), services.components.get(), show));
        services_ = services;
        host_ = std::move(host);
        show_ = show;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // Switch, mark and content change in this order in all three methods, so the rebuild runs
        // with the first two already in their new state.
        services_.views->setSceneSwitch(SceneSwitch::TiePoints, show_);
        VM_RETURN_IF_FAILED(entryMark_->Execute());
        return rebuild(show_);
    }
    HRESULT Undo() override
    {
        // Applies the opposite of the requested state: undoing a show turns the switch off, takes
        // the mark back and rebuilds the points as hidden.
        services_.views->setSceneSwitch(SceneSwitch::TiePoints, !show_);
        VM_RETURN_IF_FAILED(entryMark_->Undo());
        return rebuild(!show_);
    }
    HRESULT Redo() override
    {
        services_.views->setSceneSwitch(SceneSwitch::TiePoints, show_);
        VM_RETURN_IF_FAILED(entryMark_->Redo());
        return rebuild(show_);
    }
    // The name comes from the inner command, so this command is listed under the same one.
    HRESULT GetName(IString** out) override { return entryMark_->GetName(out); }

private:
    friend class ComObject<TiePointDisplayCommand, IUndoableCommand>;
    ~TiePointDisplayCommand() override = default;

    // Takes the state as a parameter because Undo needs the reverse of show_.
    HRESULT rebuild(bool show)
    {
        Holder<IComponentEntry> entry;
        IRenderScene* scene = nullptr;
        VM_RETURN_IF_FAILED(currentContent(services_, entry, scene));
        return host_->showSparsePoints(entry.get(), show, scene);
    }

    AppServices services_;
    std::shared_ptr<SceneDisplayHost> host_;
    Holder<IUndoableCommand> entryMark_;
    bool show_ = false;
};

} // namespace

HRESULT createSceneDisplayTask(ITask** out, const AppServices& services, std::shared_ptr<SceneDisplayHost> host,
                               SceneDisplayTaskKind kind, std::uint32_t value)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, SceneDisplayTask>(out, services, std::move(host), kind, value);
}

HRESULT postSceneDisplayTask(const AppServices& services, std::shared_ptr<SceneDisplayHost> host,
                             SceneDisplayTaskKind kind, std::uint32_t value)
{
    if (!services.queues)
        return E_INVALIDARG;
    Holder<ITask> task;
    // The task checks services, host and value itself; its error is returned here and nothing is
    // posted.
    VM_RETURN_IF_FAILED(createSceneDisplayTask(task.put(), services, std::move(host), kind, value));
    return services.queues->postMainTask(task.get());
}

HRESULT postDisplayCameras(const AppServices& services, std::shared_ptr<SceneDisplayHost> host, bool show)
{
    // The task takes a number for every kind, so the flag travels as 1 or 0.
    return postSceneDisplayTask(services, std::move(host), SceneDisplayTaskKind::Cameras, show ? 1 : 0);
}

HRESULT postDisplayGpsResiduals(const AppServices& services, std::shared_ptr<SceneDisplayHost> host, bool show)
{
    return postSceneDisplayTask(services, std::move(host), SceneDisplayTaskKind::CameraResiduals, show ? 1 : 0);
}

HRESULT postDisplayControlPoints(const AppServices& services, std::shared_ptr<SceneDisplayHost> host, bool show)
{
    return postSceneDisplayTask(services, std::move(host), SceneDisplayTaskKind::ControlPoints, show ? 1 : 0);
}

HRESULT postDisplayControlPointNames(const AppServices& services, std::shared_ptr<SceneDisplayHost> host, bool show)
{
    return postSceneDisplayTask(services, std::move(host), SceneDisplayTaskKind::ControlPointNames, show ? 1 : 0);
}

HRESULT postTrackLength(const AppServices& services, std::shared_ptr<SceneDisplayHost> host, std::uint32_t length)
{
    // The length is passed unchanged, and 0 is a value like any other.
    return postSceneDisplayTask(services, std::move(host), SceneDisplayTaskKind::TrackLength, length);
}

HRESULT postRelationLineOpacity(const AppServices& services, std::shared_ptr<SceneDisplayHost> host,
                                std::uint32_t opacity)
{
    // A value above kMaxRelationLineOpacity fails at creation with E_INVALIDARG.
    return postSceneDisplayTask(services, std::move(host), SceneDisplayTaskKind::RelationLines, opacity);
}

HRESULT createTiePointDisplayCommand(IUndoableCommand** out, const AppServices& services,
                                     std::shared_ptr<SceneDisplayHost> host, bool show)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, TiePointDisplayCommand>(out, services, std::move(host), show);
}

HRESULT postShowHidePointCloud(const AppServices& services, std::shared_ptr<SceneDisplayHost> host, bool show)
{
    if (!services.queues)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createTiePointDisplayCommand(command.put(), services, std::move(host), show));
    // The main queue takes the undoable command as a task; its Invoke does the first execution.
    return services.queues->postMainTask(command.get());
}

// Each position doubles the scale, with 1 at position 5: position 7 gives 4 and position 3 gives
// 0.25.
float cameraScaleAt(std::int32_t position) { return std::exp(std::log(2.0f) * static_cast<float>(position - 5)); }

std::int32_t cameraScalePosition(float scale, std::int32_t minimum, std::int32_t maximum)
{
    // Written as a negation so that NaN is caught too, along with 0 and negative scales, for which
    // the logarithm has no usable value.
    if (!(scale > 0.0f) || maximum < minimum)
        return minimum;
    // The inverse of cameraScaleAt, rounded to the nearest position: 4 gives 5 + 2 = 7, and 3
    // gives about 6.58, so also 7.
    const double steps = std::round(5.0 + std::log2(static_cast<double>(scale)));
    // Clamped while still a double, so an infinite scale ends at the maximum and the conversion to
    // an integer stays in range.
    return static_cast<std::int32_t>(std::clamp(steps, static_cast<double>(minimum), static_cast<double>(maximum)));
}

} // namespace vm
