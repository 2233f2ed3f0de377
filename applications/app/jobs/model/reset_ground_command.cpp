/*
 * Creates a command that reverses itself from one stored matrix. Invoke saves the node's transform
 * and writes the identity, Undo writes the saved matrix back, and Redo writes the identity without
 * saving again, so the stored matrix stems from Invoke alone. The scene is fetched from the views
 * at each step instead of being held, which is why Invoke, Undo and Redo each handle its absence.
 */
#include "applications/app/jobs/model/reset_ground_command.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/scene_paths.h"
#include "applications/core/base/string_object.h"

#include <cstring>

namespace vm {

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

class ResetGroundCommand final : public UndoableCommandObject<ResetGroundCommand> {
public:
    HRESULT init(const AppServices& services)
    {
        if (!services.project || !services.views)
            return E_INVALIDARG;
        project_ = services.project;
        views_ = services.views;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        wasModified_ = project_->isProjectModified() ? 1 : 0;
        (void)project_->markProjectModified(true);
        IRenderScene* scene = views_->renderScene();
        if (!scene || !hasSceneNode(scene, kReconstructionNode))
            return E_FAIL;
        // Read into a local first: previous_ changes only after both scene calls have succeeded,
        // so a failed Invoke leaves it as it was.
        float saved[16];
        VM_RETURN_IF_FAILED(getSceneTransform(scene, kReconstructionNode, saved));
        VM_RETURN_IF_FAILED(setSceneTransform(scene, kReconstructionNode, kIdentity));
        std::memcpy(previous_, saved, sizeof previous_);
        return S_OK;
    }
    HRESULT Undo() override
    {
        IRenderScene* scene = views_->renderScene();
        if (!scene)
            return E_FAIL;
        // The result is held back so that the project is marked even when the node refuses the
        // transform; a missing scene returns before the mark.
        const HRESULT hr = setSceneTransform(scene, kReconstructionNode, previous_);
        (void)project_->markProjectModified(true);
        return hr;
    }
    HRESULT Redo() override
    {
        (void)project_->markProjectModified(true);
        IRenderScene* scene = views_->renderScene();
        return scene ? setSceneTransform(scene, kReconstructionNode, kIdentity) : E_FAIL;
    }
    HRESULT GetName(IString** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        StringHolder name;
        // On failure the holder frees the string and *out stays null.
        VM_RETURN_IF_FAILED(setString(name, kResetGroundCommandName));
        *out = name.detach();
        return S_OK;
    }

private:
    friend class ComObject<ResetGroundCommand, IUndoableCommand>;
    ~ResetGroundCommand() override = default;

    Holder<IProjectState> project_;
    Holder<ISceneViews> views_;
    // Row by row, as the scene node keeps it.
    float previous_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::uint8_t wasModified_ = 0;
};

} // namespace

HRESULT createResetGroundCommand(IUndoableCommand** out, const AppServices& services)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, ResetGroundCommand>(out, services);
}

} // namespace vm
