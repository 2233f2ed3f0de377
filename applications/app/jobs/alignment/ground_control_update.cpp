/*
 * Brings the components of one alignment run in line with ground control through a task that is
 * invoked twice. The first call picks the components that share the last run id in the component
 * list, hands them to the alignment front end and runs its ground-control step. If that succeeds,
 * the task posts itself to the main queue, where the second call announces and marks the members
 * of that run. Apart from the services, the two calls share only the phase number and the run id,
 * so no component is held between them.
 */
#include "applications/app/jobs/alignment/ground_control_update.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/document/component/component.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <vector>

namespace vm {

namespace {

// An all-zero id stands for no run: runIdOf gives it for a null component, and both phases refuse
// to match on it.
bool isZero(const GUID& id) { return id == GUID{}; }

GUID runIdOf(IComponent* component)
{
    GUID id{};
    if (component)
        (void)component->getRunId(&id);
    return id;
}

// A null entry and a failed lookup both give an empty holder, so callers have one case to test.
Holder<IComponent> componentOf(IComponentEntry* entry)
{
    Holder<IComponent> component;
    if (!entry || FAILED(entry->getComponent(component.put())))
        component.reset();
    return component;
}

class GroundControlDraftUpdateTask final : public ComObject<GroundControlDraftUpdateTask, ITask> {
public:
    HRESULT init(const AppServices& services)
    {
        if (!services.queues || !services.events || !services.settings || !services.project || !services.stores ||
            !services.components)
            return E_INVALIDARG;
        services_ = services;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return phase_ == 0 ? runStep() : announce(); }

private:
    friend class ComObject<GroundControlDraftUpdateTask, ITask>;
    ~GroundControlDraftUpdateTask() override = default;

    // The processing phase. The entries and their components are taken
    // from one copy of the list, so that a component the user removes on
    // the main thread meanwhile stays alive and in place for the step.
    HRESULT runStep()
    {
        Holder<ISfmPipeline> frontEnd(services_.stores->sfmPipeline());
        if (!frontEnd)
            return E_UNEXPECTED;
        std::vector<Holder<IComponentEntry>> entries;
        std::vector<Holder<IComponent>> chosen;
        HRESULT result = services_.components->copyComponentEntries(entries);
        if (SUCCEEDED(result))
            result = answerOutOfMemory([&] {
                std::vector<Holder<IComponent>> components;
                components.reserve(entries.size());
                for (const Holder<IComponentEntry>& entry : entries)
                    components.push_back(componentOf(entry.get()));
                runId_ = GUID{};
                // Searches from the back for the last component with a run id. With ids A, B and
                // none, the loop passes the third, takes B from the second and stops, so only
                // components of run B are chosen.
                for (std::size_t i = components.size(); i-- > 0 && isZero(runId_);)
                    runId_ = runIdOf(components[i].get());
                for (Holder<IComponent>& component : components)
                    if (component && !isZero(runId_) && runIdOf(component.get()) == runId_)
                        chosen.push_back(std::move(component));
                return S_OK;
            });
        if (SUCCEEDED(result) && !chosen.empty()) {
            // Sizes the front end's list before setRunComponent fills it by index. Every path
            // after this call sets the list back to 0, so the run's components do not stay behind
            // in the front end.
            result = frontEnd->resetRunComponents(chosen.size());
            if (FAILED(result)) {
                (void)frontEnd->resetRunComponents(0);
                return result;
            }
        }
        for (std::size_t i = 0; SUCCEEDED(result) && i < chosen.size(); ++i)
            result = frontEnd->setRunComponent(i, chosen[i].get());
        if (SUCCEEDED(result))
            result = frontEnd->setSfmSettingsStore(services_.settings->userSettings());
        if (SUCCEEDED(result)) {
            Holder<IProgressReportCallback> progress;
            (void)services_.queues->getProgressSink(progress.put());
            result = frontEnd->realignToGroundControl(progress.get());
        }
        if (SUCCEEDED(result)) {
            // The phase changes before the post because the main thread may invoke the task at
            // once.
            phase_ = 1;
            result = services_.queues->postMainTask(this);
        }
        (void)frontEnd->resetRunComponents(0);
        return result;
    }

    // The main-thread phase: every component of the run is announced and
    // marked, then the store and the project.
    HRESULT announce()
    {
        // Walks the live list and not the first phase's copy, so a component removed since then is
        // skipped and each index sent is the present position.
        const std::int32_t count = services_.components->getComponentCount();
        for (std::int32_t i = 0; i < count; ++i) {
            Holder<IComponentEntry> entry;
            if (FAILED(services_.components->getComponent(i, entry.put())) || !entry)
                continue;
            Holder<IComponent> component = componentOf(entry.get());
            if (!component || isZero(runId_) || runIdOf(component.get()) != runId_)
                continue;
            std::uint32_t index = static_cast<std::uint32_t>(i);
            services_.events->broadcastAppEvent(kDraftUpdateComponentChanged, &index);
            (void)component->setModified(true);
        }
        if (IControlPointStore* store = services_.stores->controlPointStore())
            (void)store->setModified(true);
        (void)services_.project->markProjectModified(true);
        return S_OK;
    }

    AppServices services_;
    std::uint8_t phase_ = 0;
    GUID runId_{};
};

} // namespace

HRESULT createGroundControlDraftUpdateTask(ITask** out, const AppServices& services)
{
    return createObject<ITask, GroundControlDraftUpdateTask>(out, services);
}

HRESULT startGroundControlDraftUpdate(const AppServices& services)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createGroundControlDraftUpdateTask(task.put(), services));
    // The queues pointer can be used here because init has already refused a null one.
    return services.queues->postProcessingTask(task.get());
}

} // namespace vm
