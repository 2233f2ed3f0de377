/*
 * Runs the steps from images to a finished model as one task: alignment if asked for, model
 * calculation, then colouring and texturing if asked for. Each step runs to its end before the
 * next, and a failure stops the chain. The component worked on is the current one or the one the
 * alignment added, found by comparing the identifiers noted beforehand with the list afterwards.
 * Steps hand results on through the component list, so the task waits for the main queue after the
 * alignment.
 */
#include "applications/app/jobs/model/batch_model_task.h"

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/alignment/align_task.h"
#include "applications/app/jobs/model/model_job.h"
#include "applications/app/jobs/model/texturing_job.h"
#include "applications/app/jobs/model/vertex_colouring_task.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/tasks/task_posting.h"

#include <cstring>
#include <vector>

namespace vm {

namespace {

// A GUID has no padding between its members, so comparing the bytes compares the values.
bool sameId(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class BatchModelTask final : public ComObject<BatchModelTask, ITask> {
public:
    HRESULT init(const AppServices& services, IPropertySet* settings, bool componentsPresent)
    {
        // postBatchModelTask uses services.queues without a test of its own and relies on this
        // check.
        if (!services.queues || !services.components || !settings)
            return E_INVALIDARG;
        services_ = services;
        settings_.retain(settings);
        componentsPresent_ = componentsPresent;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        return answerOutOfMemory([&] { return run(); });
    }

private:
    // The destructor is private so that only the reference counting in the base ends the object's
    // life; the base needs this access for it.
    friend class ComObject<BatchModelTask, ITask>;
    ~BatchModelTask() override = default;

    // The identifiers of the components in the list now.
    HRESULT componentIds(std::vector<GUID>& out)
    {
        const std::int32_t count = services_.components->getComponentCount();
        out.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
        for (std::int32_t i = 0; i < count; ++i) {
            Holder<IComponentEntry> entry;
            // Any failure ends the listing. An identifier left out here would later make an old
            // component look new.
            VM_RETURN_IF_FAILED(services_.components->getComponent(i, entry.put()));
            Holder<IComponent> component;
            VM_RETURN_IF_FAILED(entry->getComponent(component.put()));
            if (!component)
                return E_FAIL;
            GUID id{};
            VM_RETURN_IF_FAILED(component->getId(&id));
            out.push_back(id);
        }
        return S_OK;
    }

    HRESULT run()
    {
        HRESULT last = S_OK;
        std::vector<GUID> before;
        // Must come before the alignment, or the components it adds would count as known.
        VM_RETURN_IF_FAILED(componentIds(before));
        Holder<IComponentEntry> entry;
        if (componentsPresent_) {
            // The batch works on the current component; nothing is aligned.
            if (FAILED(services_.components->getCurrentComponent(entry.put())) || !entry)
                return last;
        } else {
            // With alignment off, the search below finds an entry only if a component was added
            // meanwhile; otherwise the batch ends with S_OK.
            if (settings_->GetBool(kBatchAlignSetting, true)) {
                Holder<ITask> align;
                VM_RETURN_IF_FAILED(createAlignTask(align.put(), 0, services_));
                last = align->Invoke(0, nullptr);
                VM_RETURN_IF_FAILED(last);
                // The components are published on the main queue.
                VM_RETURN_IF_FAILED(waitForMainQueue());
            }
            VM_RETURN_IF_FAILED(
                findNewestComponent(services_.components.get(), before.data(), before.size(), entry.put()));
            if (!entry)
                return last;
        }

        const std::int32_t detail = settings_->GetInt32(kBatchDetailSetting, 1);
        // A value outside 0 to 2 skips the model and the steps after it, and the result so far is
        // returned. The default of 1 gives normal detail.
        if (detail < 0 || detail > 2)
            return last;
        const ModelCommand command = detail == 0   ? ModelCommand::Preview
                                     : detail == 1 ? ModelCommand::NormalDetail
                                                   : ModelCommand::HighDetail;
        Holder<ITask> model;
        VM_RETURN_IF_FAILED(createModelCalculationTask(model.put(), command, services_, entry.get()));
        // The job waits for the main queue after adding its model, so the
        // entry holds it when the step returns.
        last = runModelCalculationTask(model.get());
        VM_RETURN_IF_FAILED(last);

        // The model list is reached through the concrete class; an entry of another class, or one
        // without models, ends the batch here with the result of the calculation.
        auto* known = dynamic_cast<ComponentEntry*>(entry.get());
        if (!known || known->getModelCount() == 0)
            return last;
        Holder<IModelDocument> document;
        VM_RETURN_IF_FAILED(known->getModelDocument(0, document.put()));
        if (settings_->GetBool(kBatchColouriseSetting, false)) {
            Holder<ITask> colouring;
            VM_RETURN_IF_FAILED(createVertexColouringTask(colouring.put(), services_, 0, document.get()));
            // A failed colouring also stops the texturing.
            last = colouring->Invoke(0, nullptr);
            VM_RETURN_IF_FAILED(last);
        }
        if (settings_->GetBool(kBatchTextureSetting, false))
            last = runBatchTexturing(services_, document.get());
        return last;
    }

    AppServices services_;
    Holder<IPropertySet> settings_;
    bool componentsPresent_ = false;
};

} // namespace

// Finds a component whose identifier is not in `before`. Of several, the one with the most cameras
// wins, and the earlier one on a tie: with 12, 40 and 40 cameras the second is taken. When nothing
// is new the result is S_OK with a null entry, so callers must test `out` as well.
HRESULT findNewestComponent(IComponentStore* components, const GUID* before, std::size_t beforeCount,
                            IComponentEntry** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!components || (beforeCount && !before))
        return E_INVALIDARG;
    Holder<IComponentEntry> newest;
    std::uint32_t most = 0;
    const std::int32_t count = components->getComponentCount();
    for (std::int32_t i = 0; i < count; ++i) {
        Holder<IComponentEntry> entry;
        Holder<IComponent> component;
        GUID id{};
        // An entry that cannot be read is passed over, so one bad component does not hide a new
        // one.
        if (FAILED(components->getComponent(i, entry.put())) || FAILED(entry->getComponent(component.put())) ||
            !component || FAILED(component->getId(&id)))
            continue;
        bool known = false;
        for (std::size_t k = 0; k < beforeCount && !known; ++k)
            known = sameId(before[k], id);
        if (known)
            continue;
        const std::uint32_t cameras = component->getCameraCount();
        // The first test lets a new component with no cameras be chosen, since 0 > 0 is false.
        if (!newest || cameras > most) {
            newest = entry;
            most = cameras;
        }
    }
    *out = newest.detach();
    return S_OK;
}

HRESULT createBatchModelTask(ITask** out, const AppServices& services, IPropertySet* settings, bool componentsPresent)
{
    return createObject<ITask, BatchModelTask>(out, services, settings, componentsPresent);
}

// Runs the whole batch on the calling thread and returns its result.
HRESULT runBatchModelTask(ITask* task) { return task ? task->Invoke(0, nullptr) : E_INVALIDARG; }

HRESULT postBatchModelTask(const AppServices& services, IPropertySet* settings, bool componentsPresent)
{
    Holder<ITask> task;
    // Creation fails when the queues are missing, so the next line may use them.
    VM_RETURN_IF_FAILED(createBatchModelTask(task.put(), services, settings, componentsPresent));
    return services.queues->postProcessingTask(task.get());
}

} // namespace vm
