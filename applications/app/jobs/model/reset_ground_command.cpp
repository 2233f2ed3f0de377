#include "applications/app/jobs/model/reset_ground_command.h"

#include "applications/app/context/application_context.h"
#include "applications/core/base/string_object.h"

#include <cstring>

namespace vm {

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

class ResetGroundCommand final : public UndoableCommandObject<ResetGroundCommand> {
public:
    HRESULT init(ApplicationContext* context)
    {
        if (!context)
            return E_INVALIDARG;
        context_.retain(context);
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        wasModified_ = context_->isProjectModified() ? 1 : 0;
        (void)context_->markProjectModified(true);
        IRenderScene* scene = context_->renderScene();
        if (!scene || !scene->hasNode(kReconstructionNode))
            return E_FAIL;
        float saved[16];
        VM_RETURN_IF_FAILED(scene->getLocalTransform(kReconstructionNode, saved));
        VM_RETURN_IF_FAILED(scene->setLocalTransform(kReconstructionNode, kIdentity));
        std::memcpy(previous_, saved, sizeof previous_);
        return S_OK;
    }
    HRESULT Undo() override
    {
        IRenderScene* scene = context_->renderScene();
        if (!scene)
            return E_FAIL;
        const HRESULT hr = scene->setLocalTransform(kReconstructionNode, previous_);
        (void)context_->markProjectModified(true);
        return hr;
    }
    HRESULT Redo() override
    {
        (void)context_->markProjectModified(true);
        IRenderScene* scene = context_->renderScene();
        return scene ? scene->setLocalTransform(kReconstructionNode, kIdentity) : E_FAIL;
    }
    HRESULT GetName(IString** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        StringHolder name;
        VM_RETURN_IF_FAILED(setString(name, kResetGroundCommandName));
        *out = name.detach();
        return S_OK;
    }

private:
    friend class ComObject<ResetGroundCommand, IUndoableCommand>;
    ~ResetGroundCommand() override = default;

    Holder<ApplicationContext> context_;
    // Row by row, as the scene node keeps it.
    float previous_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::uint8_t wasModified_ = 0;
};

} // namespace

HRESULT createResetGroundCommand(IUndoableCommand** out, ApplicationContext* context)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, ResetGroundCommand>(out, context);
}

} // namespace vm
