/*
 * Runs an alignment and passes its components on to the project. The job built here holds the
 * alignment task and then a region step repeated per component. The task clears caches and undo
 * history, loads earlier components and the preset's settings into the pipeline, aligns, and
 * publishes on success. Publishing reports a summary, posts an entry for each readable component
 * and selects the largest. The pipeline's run components are shared by these steps: they are
 * filled before the run, read while publishing and emptied afterwards, so publishing has to come
 * before that last reset.
 */
#include "applications/app/jobs/alignment/align_task.h"

#include "applications/app/context/context_posting.h"
#include "applications/app/context/context_run_state.h"
#include "applications/app/context/per_component_job.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/common/select_scene_command.h"
#include "applications/app/jobs/model/region_tasks.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/cache/object_cache.h"
#include "applications/core/tasks/application_context_interface.h"
#include "applications/core/tasks/job_command.h"
#include "applications/imaging/input/metadata_cache.h"
#include "platform/wide_text.h"

#include <string>
#include <vector>

namespace vm {

namespace {

bool isZero(const GUID& id) { return id == GUID{}; }

// Answers the zero id for a null entry, for one whose component cannot be had and for a component
// without a run, so callers need only one test.
GUID runIdOf(IComponentEntry* entry)
{
    GUID id{};
    Holder<IComponent> component;
    if (entry && SUCCEEDED(entry->getComponent(component.put())) && component)
        (void)component->getRunId(&id);
    return id;
}

class AlignTask final : public ComObject<AlignTask, ITask> {
public:
    // The services are checked once here; runAlignment relies on that and uses them without
    // testing.
    HRESULT init(std::int32_t preset, const AppServices& services)
    {
        if (!services.queues || !services.settings || !services.project || !services.stores || !services.components)
            return E_INVALIDARG;
        preset_ = preset;
        services_ = services;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The run fills vectors and strings; an allocation failure is answered as a result code
        // instead of leaving the interface method as an exception.
        return answerOutOfMemory([&] { return runAlignment(); });
    }

private:
    friend class ComObject<AlignTask, ITask>;
    ~AlignTask() override = default;
    HRESULT runAlignment();

    std::int32_t preset_ = 0;
    AppServices services_;
};

// The region step of the current component, as a job step.
class RegionStepTask final : public ComObject<RegionStepTask, ITask> {
public:
    // The region step needs less than the alignment: only the queues and the component list.
    HRESULT init(const AppServices& services)
    {
        if (!services.queues || !services.components)
            return E_INVALIDARG;
        services_ = services;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        return answerOutOfMemory([&] { return runReconstructionRegionStep(services_); });
    }

private:
    friend class ComObject<RegionStepTask, ITask>;
    ~RegionStepTask() override = default;

    AppServices services_;
};

// Once the pipeline is at hand, each step runs only while `result` is a success. A failed step
// therefore falls through to the final resetRunComponents(0) instead of returning, and the
// pipeline does not keep the components it was given.
HRESULT AlignTask::runAlignment()
{
    IProjectStores* stores = services_.stores.get();
    IComponentStore* components = services_.components.get();
    // Clearing is best effort: a missing cache or a failed clear does not stop the run.
    if (IMetadataCache* cache = stores->metadataCache())
        (void)cache->clearMetadataCache();
    // The object cache belongs to the application object behind the stores.
    Holder<IObjectCache> objects;
    if (IApplicationContext* application = borrowInterface<IApplicationContext>(stores))
        if (SUCCEEDED(application->getObjectCache(objects.put())) && objects)
            (void)objects->Clear();
    (void)services_.project->postClearUndoHistory();

    Holder<ISfmPipeline> frontEnd(stores->sfmPipeline());
    if (!frontEnd)
        return E_UNEXPECTED;
    // Cleared before the run, so that after a failure no id of an earlier run stands as the
    // latest. Publishing sets it again.
    services_.project->runState().lastAlignmentRunId = GUID{};

    // The components of the latest run (and those of no run) are continued.
    std::vector<Holder<IComponentEntry>> entries;
    // The inner guard turns an allocation failure while collecting into `result`, so the code
    // below still reaches the final reset.
    HRESULT result = answerOutOfMemory([&]() -> HRESULT {
        const std::int32_t count = components->getComponentCount();
        GUID latest{};
        // Walks from the end and stops at the first id that is not zero. With runs A, B and none
        // in list order, the latest is B.
        for (std::int32_t i = count - 1; i >= 0 && isZero(latest); --i) {
            Holder<IComponentEntry> entry;
            if (SUCCEEDED(components->getComponent(i, entry.put())))
                latest = runIdOf(entry.get());
        }
        for (std::int32_t i = 0; i < count; ++i) {
            Holder<IComponentEntry> entry;
            if (FAILED(components->getComponent(i, entry.put())) || !entry)
                continue;
            const GUID id = runIdOf(entry.get());
            // In that example the B entry and the one without a run are kept and A is left out. If
            // no entry has a run id, all readable ones are kept.
            if (isZero(id) || id == latest)
                entries.push_back(entry);
        }
        return S_OK;
    });
    // Sets the number of slots before they are filled by index. With no entries the run starts
    // from nothing.
    if (SUCCEEDED(result))
        result = frontEnd->resetRunComponents(entries.size());
    for (std::size_t i = 0; SUCCEEDED(result) && i < entries.size(); ++i) {
        Holder<IComponent> component;
        result = entries[i]->getComponent(component.put());
        if (SUCCEEDED(result))
            result = frontEnd->setRunComponent(i, component.get());
    }
    if (SUCCEEDED(result)) {
        // Digits are ASCII, so they can be widened one by one. Preset 1 gives "sfm\1\"; the
        // closing backslash keeps it from matching keys of a preset 12.
        const std::string digits = std::to_string(preset_);
        std::u16string prefix = u"sfm\\";
        prefix.append(digits.begin(), digits.end());
        prefix += u"\\";
        IPropertySet* settings = services_.settings->userSettings();
        Holder<IPropertySet> subset;
        if (!settings)
            result = E_UNEXPECTED;
        // Written to the store before the subset is taken from it, so the subset is built with the
        // active preset already recorded.
        if (SUCCEEDED(result))
            result = settings->SetUInt32(u"activeSfmPresset", static_cast<std::uint32_t>(preset_));
        if (SUCCEEDED(result))
            result = makePresetSettings(settings, prefix.c_str(), subset.put());
        if (SUCCEEDED(result))
            result = frontEnd->setSfmSettingsStore(subset.get());
    }
    if (SUCCEEDED(result)) {
        // The sink is optional: the result of fetching it is ignored and the run goes ahead.
        Holder<IProgressReportCallback> sink;
        (void)services_.queues->getProgressSink(sink.put());
        result = frontEnd->alignImages(sink.get());
        // The task answers with the result of alignImages. What publishing returns is dropped, so
        // a run without components still counts as a success.
        if (SUCCEEDED(result))
            (void)publishAlignmentResults(services_, frontEnd.get());
    }
    (void)frontEnd->resetRunComponents(0);
    return result;
}

} // namespace

// Takes the child set first and then writes the prefixed entries over it. With "k" = 3 and
// "sfm\0\k" = 5 in the store, the result holds "k" = 5.
HRESULT makePresetSettings(IPropertySet* store, const char16_t* prefix, IPropertySet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!store || !prefix)
        return E_INVALIDARG;
    Holder<IPropertySet> subset;
    VM_RETURN_IF_FAILED(store->GetChild(prefix, true, subset.put()));
    // Write the prefixed entries again, so that they win over the same keys
    // without the prefix whatever order the store walks in.
    Holder<IPropertySetEnumerator> walk;
    VM_RETURN_IF_FAILED(store->GetEnumerator(walk.put()));
    const std::u16string_view head(prefix);
    for (walk->Reset(); !walk->IsDone(); walk->Next()) {
        const char16_t* key = walk->Key();
        PropertyValue* value = walk->Value();
        if (!key || !value)
            continue;
        const std::u16string_view name(key);
        // The key must be longer than the prefix, or nothing would be left as a name. The prefix
        // "sfm\0\" has 6 characters, so "sfm\0\k" is stored under "k". The comparison is
        // case-sensitive.
        if (name.size() > head.size() && name.substr(0, head.size()) == head)
            VM_RETURN_IF_FAILED(subset->SetValue(key + head.size(), *value));
    }
    *out = subset.detach();
    return S_OK;
}

HRESULT createAlignTask(ITask** out, std::int32_t preset, const AppServices& services)
{
    return createObject<ITask, AlignTask>(out, preset, services);
}

HRESULT startAlignmentOnly(std::int32_t preset, const AppServices& services)
{
    if (!services.queues)
        return E_INVALIDARG;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createAlignTask(task.put(), preset, services));
    // The result tells whether the task was queued; the outcome of the alignment is not known
    // here.
    return services.queues->postProcessingTask(task.get());
}

HRESULT createRegionStepTask(ITask** out, const AppServices& services)
{
    return createObject<ITask, RegionStepTask>(out, services);
}

HRESULT createRegionStepJob(IUndoableCommand** out, const AppServices& services)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IUndoableCommand> job;
    // Code 0, since this job serves as the inner part of a larger one.
    VM_RETURN_IF_FAILED(createJobCommand(job.put(), 0));
    Holder<ITask> region;
    VM_RETURN_IF_FAILED(createRegionStepTask(region.put(), services));
    VM_RETURN_IF_FAILED(addJobStep(job.get(), region.get(), 1.0f));
    *out = job.detach();
    return S_OK;
}

HRESULT createAlignmentJob(IUndoableCommand** out, std::int32_t preset, const AppServices& services)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IUndoableCommand> job;
    // Every preset other than 0 gets the draft code, not just preset 1.
    VM_RETURN_IF_FAILED(createJobCommand(job.put(), preset == 0 ? kAlignmentJobCode : kDraftAlignmentJobCode));
    Holder<ITask> align;
    VM_RETURN_IF_FAILED(createAlignTask(align.put(), preset, services));
    // The alignment has to be the first step, because the per-component job after it works on the
    // components it produces. The two weights add up to 1.
    VM_RETURN_IF_FAILED(addJobStep(job.get(), align.get(), 0.99f));
    Holder<IUndoableCommand> inner;
    VM_RETURN_IF_FAILED(createRegionStepJob(inner.put(), services));
    Holder<IUndoableCommand> perComponent;
    VM_RETURN_IF_FAILED(createPerComponentJob(perComponent.put(), inner.get(), kJobEveryComponent, services));
    VM_RETURN_IF_FAILED(addJobStep(job.get(), perComponent.get(), 0.01f));
    *out = job.detach();
    return S_OK;
}

HRESULT startAlignment(std::int32_t preset, const AppServices& services)
{
    if (!services.queues)
        return E_INVALIDARG;
    Holder<IUndoableCommand> job;
    VM_RETURN_IF_FAILED(createAlignmentJob(job.put(), preset, services));
    return services.queues->postProcessingTask(job.get());
}

HRESULT createComponentFromResult(IComponentEntry** out, IComponentStore* components, IComponent* component,
                                  std::uint32_t index)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!components || !component)
        return E_INVALIDARG;
    // Held locally until initialised: if naming fails, the holder releases the entry and the
    // caller's pointer stays null.
    Holder<ComponentEntry> entry;
    VM_RETURN_IF_FAILED(createComponentEntry(entry.put()));
    // The callback captures the store as a plain pointer, so it may be called only while the store
    // is alive.
    VM_RETURN_IF_FAILED(entry->initComponentEntry(component, index, [components](const char16_t* name, IString** made) {
        return components->makeUniqueComponentName(name, made);
    }));
    *out = entry.detach();
    return S_OK;
}

// For the names a, b, c, d and the components {0, 1} and {1, 2, 3} the lines are "Aligned 4 of 4
// images in 2 components" and "Not in the largest component (1): a".
std::vector<std::u16string> describeAlignment(const std::vector<std::u16string>& names,
                                              const std::vector<std::vector<std::uint32_t>>& components)
{
    std::size_t aligned = 0, largest = 0, groups = 0;
    // One mark per input, so an image with cameras in two components is counted once. Indices
    // beyond the names are ignored.
    std::vector<char> seen(names.size(), 0);
    for (std::size_t c = 0; c < components.size(); ++c) {
        // Empty components do not count as groups.
        if (components[c].empty())
            continue;
        ++groups;
        for (const std::uint32_t input : components[c])
            if (input < seen.size() && !seen[input]) {
                seen[input] = 1;
                ++aligned;
            }
        // Strictly larger, so the first wins a tie: sizes 2, 3, 3 choose index 1.
        if (components[c].size() > components[largest].size() || components[largest].empty())
            largest = c;
    }
    const auto number = [](std::size_t n) { return utf8ToUtf16(std::to_string(n)); };
    std::vector<std::u16string> lines;
    lines.push_back(u"Aligned " + number(aligned) + u" of " + number(names.size()) + u" images in " + number(groups) +
                    (groups == 1 ? u" component" : u" components"));
    std::vector<char> inLargest(names.size(), 0);
    // Without a group there may be no element to index. No input is marked then, and the second
    // line names them all.
    if (groups > 0)
        for (const std::uint32_t input : components[largest])
            if (input < inLargest.size())
                inLargest[input] = 1;
    std::u16string left;
    std::size_t leftCount = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (inLargest[i])
            continue;
        // The counter is tested before it is raised, so the first name gets no comma.
        left += (leftCount++ ? u", " : u"") + names[i];
    }
    if (leftCount > 0)
        lines.push_back(u"Not in the largest component (" + number(leftCount) + u"): " + left);
    return lines;
}

namespace {

// Cuts after the last separator of either kind: "a\b/c.jpg" gives "c.jpg". A null path gives an
// empty name.
std::u16string fileNameOf(const char16_t* path)
{
    std::u16string name(path ? path : u"");
    const std::size_t cut = name.find_last_of(u"\\/");
    return cut == std::u16string::npos ? name : name.substr(cut + 1);
}

// The summary lines of the run: to the log, and in a run without a window
// to the terminal as well (the batch's message service writes both).
void reportAlignment(const AppServices& services, ISfmPipeline* frontEnd, std::uint64_t count)
{
    std::vector<std::u16string> lines;
    const HRESULT made = answerOutOfMemory([&]() -> HRESULT {
        // Sized up front, so an unreadable input leaves an empty name and the others keep their
        // index, which the cameras refer to.
        std::vector<std::u16string> names(frontEnd->getInputCount());
        for (std::uint32_t i = 0; i < names.size(); ++i) {
            Holder<ISfmInput> input;
            if (SUCCEEDED(frontEnd->getInput(i, input.put())) && input)
                names[i] = fileNameOf(input->getPath());
        }
        // A component that cannot be read stays an empty list, which the description passes over.
        std::vector<std::vector<std::uint32_t>> components(count);
        for (std::uint64_t c = 0; c < count; ++c) {
            Holder<IComponent> component;
            if (FAILED(frontEnd->getRunComponent(c, component.put())) || !component)
                continue;
            for (std::uint32_t k = 0; k < component->getCameraCount(); ++k) {
                // Cameras without an input are left out, since they stand for no image.
                CameraRecord camera{};
                if (SUCCEEDED(component->getCamera(k, &camera)) && camera.inputIndex != kNoCameraInput)
                    components[c].push_back(camera.inputIndex);
            }
        }
        lines = describeAlignment(names, components);
        return S_OK;
    });
    // The summary is informative only: when it cannot be made, publishing goes on without it.
    if (FAILED(made))
        return;
    UiServices* ui = services.shell ? services.shell->uiServices() : nullptr;
    for (const std::u16string& line : lines) {
        // The message service is used only when it exists and there is no main window. With a
        // window, or without a shell, the line goes to the log.
        if (ui && !ui->hasMainWindow())
            (void)ui->showMessage(u"Alignment", line.c_str(), 0);
        else
            (void)services.queues->writeLogText(line.c_str());
    }
}

} // namespace

HRESULT publishAlignmentResults(const AppServices& services, ISfmPipeline* frontEnd)
{
    if (!services.project || !services.components || !services.queues || !frontEnd)
        return E_INVALIDARG;
    const std::uint64_t count = frontEnd->getRunComponentCount();
    // Reported before the count is tested, so a run that produced nothing still leaves its
    // "Aligned 0 of N images" line.
    reportAlignment(services, frontEnd, count);
    if (count == 0)
        return S_FALSE;
    Holder<IComponentEntry> largest;
    std::uint32_t largestCameras = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        Holder<IComponent> component;
        // A component that cannot be read or wrapped is skipped and the others are still
        // published.
        if (FAILED(frontEnd->getRunComponent(i, component.put())) || !component)
            continue;
        GUID runId{};
        if (SUCCEEDED(component->getRunId(&runId)))
            services.project->runState().lastAlignmentRunId = runId;
        Holder<IComponentEntry> entry;
        // The name uses the position in the run, so a skipped component leaves a gap in the
        // numbers.
        if (FAILED(createComponentFromResult(entry.put(), services.components.get(), component.get(),
                                             static_cast<std::uint32_t>(i))))
            continue;
        const std::uint32_t cameras = component->getCameraCount();
        // The first test lets a component without cameras become the candidate when nothing else
        // is there. After that only a larger count replaces it: 5, 9, 9 cameras choose the second.
        if (!largest || cameras > largestCameras) {
            largest = entry;
            largestCameras = cameras;
        }
        (void)postAddComponent(services, entry.get());
    }
    // Comes after the loop, when the largest is known and its entry has already been posted to the
    // list.
    if (largest)
        (void)postSelectSceneCommand(largest.get(), services, 1, 1, nullptr, nullptr);
    (void)services.project->markProjectModified(true);
    // Failed posts do not change the answer; S_OK means only that the run had components.
    return S_OK;
}

} // namespace vm
