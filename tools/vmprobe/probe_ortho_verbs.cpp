/*
 * Carries out one already split script line against an application context. The dispatcher near
 * the end checks how many words there are and hands over to one helper per verb, and these helpers
 * index the words without checking again. Projection ids are resolved into a document set first,
 * so a bad id stops the line before anything is changed. Long work is built as a task on the
 * calling thread and invoked through the processing runner, while renames and removals go as
 * commands through the main executor. The dump only lists, and it shares its listing with the `@N`
 * ids, which keeps the two numberings equal.
 */
#include "tools/vmprobe/probe_ortho_verbs.h"

#include "applications/app/jobs/exports/export_tasks.h"
#include "applications/app/jobs/model/model_tool_job.h"
#include "applications/app/jobs/model/region_tasks.h"
#include "applications/app/jobs/ortho/ortho_commands.h"
#include "applications/app/jobs/ortho/ortho_projection_task.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/tasks/processing_notifications.h"
#include "applications/core/text/guid_text.h"
#include "applications/document/ortho/region_box.h"
#include "applications/document/ortho/region_parameters.h"
#include "platform/wide_text.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vmprobe {

namespace {

using vm::Holder;

// The value of E_INVALIDARG. The cast is needed because the literal is unsigned and does not fit a
// signed 32-bit HRESULT.
constexpr HRESULT kBadArgument = static_cast<HRESULT>(0x80070057);

// One projection of the listing. `index` is its place within its own component, which differs from
// the N of `@N`, the place in the whole listing. The holder keeps the document referenced for as
// long as the row lives.
struct Listed {
    std::int32_t component;
    std::uint32_t index;
    GUID id;
    Holder<vm::IOrthoDocument> document;
};

// Walks the components in order and the projections within each, so N runs on across components:
// with two projections in component 0 and one in component 1, `@2` is component 1, index 0. The
// list is built afresh on each call, so numbers can shift once a projection is added or removed.
std::vector<Listed> listOrthos(vm::ApplicationContext* context)
{
    std::vector<Listed> out;
    for (std::int32_t c = 0; c < context->getComponentCount(); ++c) {
        Holder<vm::IComponentEntry> entry;
        if (FAILED(context->getComponent(c, entry.put())) || !entry)
            continue;
        // The projection list is reached through the concrete entry class. An entry of another
        // class gives null here and adds no rows, because the loop tests the pointer first.
        auto* known = dynamic_cast<vm::ComponentEntry*>(entry.get());
        for (std::uint32_t j = 0; known && j < known->getOrthoProjectionCount(); ++j) {
            Listed l{c, j, {}, {}};
            // A projection whose document cannot be had is left out and takes no N, though the
            // `index` of the rows after it still counts it.
            if (FAILED(known->getOrthoDocument(j, l.document.put())) || !l.document)
                continue;
            l.document->getId(&l.id);
            out.push_back(std::move(l));
        }
    }
    return out;
}

// A braced id, or @N.
bool parseId(vm::ApplicationContext* context, const std::string& text, GUID& out)
{
    // A lone `@` is too short for this branch and falls through to the id parsers, which get every
    // text that is not `@` plus something.
    if (text.size() > 1 && text[0] == '@') {
        char* end = nullptr;
        const unsigned long n = std::strtoul(text.c_str() + 1, &end, 10);
        const std::vector<Listed> all = listOrthos(context);
        // The number must use up the whole text and lie inside the list. With three projections
        // `@2` is the last that resolves, while `@3` and `@1x` both fail.
        if (!end || *end || n >= all.size())
            return false;
        out = all[n].id;
        return true;
    }
    return SUCCEEDED(vm::parseGuidBraced(text.c_str(), &out)) || SUCCEEDED(vm::parseGuid(text.c_str(), &out));
}

// Resolves the words from `first` on into a document set. One unreadable id fails the whole line,
// and so does an empty list: `ortho-recalc --cancel` with nothing after it starts at word 2 of 2,
// collects no id and is refused.
bool idSet(vm::ApplicationContext* context, const std::vector<std::string>& words, std::size_t first,
           Holder<vm::IDocumentSet>& out)
{
    std::vector<GUID> ids;
    for (std::size_t i = first; i < words.size(); ++i) {
        GUID id{};
        if (!parseId(context, words[i], id))
            return false;
        ids.push_back(id);
    }
    if (ids.empty() || FAILED(vm::createDocumentSet(out.put())))
        return false;
    return SUCCEEDED(vm::fillDocumentSet(out.get(), static_cast<std::uint32_t>(ids.size()), ids.data()));
}

// Queues the command and drains the queue at once, so the edit has been run when the verb answers.
// The result is that of the drain, or of the queueing if that already failed.
HRESULT execute(vm::ITaskExecutor* main, vm::IUndoableCommand* command)
{
    VM_RETURN_IF_FAILED(main->Enqueue(command));
    return main->RunPending();
}

// The region of the active model's component: the box of its tie points.
HRESULT activeModelRegion(vm::ApplicationContext* context, vm::IReconstructionRegion** out)
{
    // The model document supplies only a component id. The box is fitted to the component found
    // under that id, then expressed as region parameters in that component's frame, so a failure
    // at any step leaves the verb without a region.
    Holder<vm::IModelDocument> model;
    VM_RETURN_IF_FAILED(vm::findActiveModelDocument(context, model.put()));
    GUID componentId{};
    model->getComponentId(&componentId);
    Holder<vm::IComponent> component;
    VM_RETURN_IF_FAILED(context->findComponentById(componentId, component.put()));
    float box[16];
    VM_RETURN_IF_FAILED(vm::fitRegionToComponent(context->sfmPipeline(), component.get(), nullptr, box));
    vm::RegionComponentFrame frame{};
    VM_RETURN_IF_FAILED(vm::componentFrameOf(component.get(), frame));
    vm::Matrix4 matrix{};
    for (int e = 0; e < 16; ++e)
        matrix.m[e] = box[e];
    vm::RegionParameters params{};
    // The reset comes before the box is written in, since the box call works on parameters that
    // already hold their defaults.
    VM_RETURN_IF_FAILED(vm::resetRegionParameters(params));
    VM_RETURN_IF_FAILED(vm::regionParametersFromBox(params, frame, matrix, false, u"", u""));
    return vm::buildRegion(params, out);
}

// Words 1 to 3 are name, width and height, and options may follow in any order. `ortho-task A 200
// 100 whole` sets width 200, height 100 and `bEmpty`, and leaves the colour type at "coloring".
HRESULT orthoTask(vm::ApplicationContext* context, const ProcessingRunner& onProcessing,
                  const std::vector<std::string>& words)
{
    char* end = nullptr;
    const double width = std::strtod(words[2].c_str(), &end);
    if (!end || *end)
        return kBadArgument;
    const double height = std::strtod(words[3].c_str(), &end);
    // The bounds are exclusive, so 16 and 65536 are both refused. Written as a negated range, the
    // test also refuses NaN, and an empty word, which strtod reads as 0, fails it too.
    if (!end || *end || !(width > 16 && width < 65536) || !(height > 16 && height < 65536))
        return kBadArgument;
    bool whole = false, select = false, texturing = false;
    for (std::size_t i = 4; i < words.size(); ++i) {
        if (words[i] == "whole")
            whole = true;
        else if (words[i] == "select")
            select = true;
        else if (words[i] == "texturing")
            texturing = true;
        else
            return kBadArgument;
    }
    Holder<vm::IOrthoParameters> parameters;
    VM_RETURN_IF_FAILED(vm::createDefaultOrthoParameters(parameters.put()));
    // The record belongs to `parameters`, so the reference holds only while that holder does. The
    // fields are filled in before the task is created from them.
    vm::OrthoParametersRecord& record = *parameters->getRecord();
    record.width = width;
    record.height = height;
    const std::u16string name = vm::utf8ToUtf16(words[1].c_str());
    VM_RETURN_IF_FAILED(vm::setString(record.name, name.c_str()));
    VM_RETURN_IF_FAILED(vm::setString(record.modelName, u"selected"));
    VM_RETURN_IF_FAILED(vm::setString(record.colorType, texturing ? u"texturing" : u"coloring"));
    record.bEmpty = whole;
    record.bShowOrthoProjection = select;
    Holder<vm::IReconstructionRegion> region;
    VM_RETURN_IF_FAILED(activeModelRegion(context, region.put()));
    // The set-up on this (the main) thread, the run on the processing one.
    Holder<vm::ITask> task;
    VM_RETURN_IF_FAILED(vm::createOrthoProjectionTask(task.put(), context, parameters.get(), region.get()));
    return onProcessing([&] { return task->Invoke(0, nullptr); });
}

// Asks for the abort as soon as the recalculation's stage begins: the
// processing thread waits in that stage's pause gate until the begin
// notice reached the main thread and the abort was requested.
class CancelAtStage final : public vm::ComObject<CancelAtStage, vm::IAppEventListener> {
public:
    HRESULT init(vm::ApplicationContext* context, vm::ProgressTracker* tracker)
    {
        context_ = context;
        tracker_ = tracker;
        return S_OK;
    }
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        // `fired` limits this to one successful request. The null test on `data` must stay ahead
        // of the cast, as the stage is read from the record behind it.
        if (code == vm::kAppEventProcessingBegins && data && !fired &&
            static_cast<const vm::ProcessingBeginRecord*>(data)->values[0] == vm::kOrthoRecalculationStage) {
            // The cancel is requested before the pause is lifted. In the other order the
            // processing thread could leave the gate and finish the stage before the abort was
            // known.
            fired = context_->requestProcessingCancel();
            tracker_->setPauseRequested(false);
        }
        return S_OK;
    }
    bool fired = false;

private:
    vm::ApplicationContext* context_ = nullptr;
    vm::ProgressTracker* tracker_ = nullptr;
};

// With `--cancel` the ids start one word later and the run is made to stop at its own stage.
// Without it the task simply runs and its result is the answer.
HRESULT orthoRecalc(vm::ApplicationContext* context, const ProcessingRunner& onProcessing,
                    const std::vector<std::string>& words)
{
    const bool cancel = words.size() > 1 && words[1] == "--cancel";
    Holder<vm::IDocumentSet> set;
    if (!idSet(context, words, cancel ? 2 : 1, set))
        return kBadArgument;
    Holder<vm::ITask> task;
    VM_RETURN_IF_FAILED(vm::createOrthoRecalculationTask(task.put(), context, set.get()));
    if (!cancel)
        return onProcessing([&] { return task->Invoke(0, nullptr); });
    // The pause gate is worked through the concrete tracker class, so a context with another
    // tracker cannot run the cancelling form.
    auto* tracker = dynamic_cast<vm::ProgressTracker*>(context->progressTracker());
    if (!tracker)
        return E_UNEXPECTED;
    Holder<CancelAtStage> listener;
    VM_RETURN_IF_FAILED((vm::createObject<CancelAtStage, CancelAtStage>(listener.put(), context, tracker)));
    VM_RETURN_IF_FAILED(context->addAppEventListener(listener.get()));
    // The pause is requested before the run starts, so the stage finds the gate closed when it
    // begins. The listener has to be registered by then, since it is what opens the gate during
    // the run.
    tracker->setPauseRequested(true);
    const HRESULT hr = onProcessing([&] { return task->Invoke(0, nullptr); });
    // Clears the pause also when the listener never acted, for example because the task failed
    // before the stage began. Otherwise the request would carry over to later lines.
    tracker->setPauseRequested(false);
    (void)context->removeAppEventListener(listener.get());
    // The task's own result counts only if the cancel was really requested. A run that went
    // through without it answers E_UNEXPECTED, even if the task succeeded.
    return listener->fired ? hr : E_UNEXPECTED;
}

// Word 1 is the new name and the ids follow from word 2, so one line can give several projections
// the same text in a single command.
HRESULT orthoRename(vm::ApplicationContext* context, vm::ITaskExecutor* main, const std::vector<std::string>& words)
{
    Holder<vm::IDocumentSet> set;
    if (!idSet(context, words, 2, set))
        return kBadArgument;
    vm::PropertyValue value;
    const std::u16string text = vm::utf8ToUtf16(words[1].c_str());
    VM_RETURN_IF_FAILED(value.setText(text.c_str()));
    Holder<vm::IUndoableCommand> command;
    VM_RETURN_IF_FAILED(
        vm::createEditOrthoProjectionCommand(command.put(), context, set.get(), vm::kOrthoNameProperty, &value));
    return execute(main, command.get());
}

// All the named projections go into one command group, which is queued as a single command however
// many ids the line has.
HRESULT orthoRemove(vm::ApplicationContext* context, vm::ITaskExecutor* main, const std::vector<std::string>& words)
{
    Holder<vm::IDocumentSet> set;
    if (!idSet(context, words, 1, set))
        return kBadArgument;
    Holder<vm::ICommandGroup> group;
    VM_RETURN_IF_FAILED(vm::buildOrthoRemovalGroup(context, set.get(), group.put()));
    return execute(main, group.get());
}

// Prints the input indices of the cameras in the order it is handed them.
class RecordingExporter final : public vm::ComObject<RecordingExporter, vm::ICameraExporter> {
public:
    // Each entry of `cameras` indexes the component, and the number printed is the input index
    // from that camera's record. For entries 2 and 0 whose inputs are 7 and 4 the line reads
    // "exported 7 4".
    HRESULT exportCameras(const char16_t*, const char16_t*, const vm::CameraExportSettings&, IUnknown*,
                          vm::ISfmPipeline*, vm::IComponent* component, std::uint32_t count,
                          const std::uint32_t* cameras, vm::IProgressReportCallback*) override
    {
        std::printf("exported");
        for (std::uint32_t i = 0; i < count; ++i) {
            vm::CameraRecord record{};
            VM_RETURN_IF_FAILED(component->getCamera(cameras[i], &record));
            std::printf(" %u", record.inputIndex);
        }
        std::printf("\n");
        return S_OK;
    }
};

// Stands in the report slot of the export task and prints just the number of cameras it was given.
HRESULT printReport(vm::IComponent*, vm::ISfmPipeline*, const vm::CameraExportSettings&, std::uint32_t count,
                    const std::uint32_t*)
{
    std::printf("report %u\n", count);
    return S_OK;
}

HRESULT cameraExport(vm::ApplicationContext* context, const ProcessingRunner& onProcessing,
                     const std::vector<std::string>& words)
{
    const bool report = words.size() == 2;
    if (words.size() > 2 || (report && words[1] != "report"))
        return kBadArgument;
    Holder<vm::IComponentEntry> entry;
    VM_RETURN_IF_FAILED(context->getComponent(-1, entry.put()));
    Holder<vm::IComponent> component;
    VM_RETURN_IF_FAILED(entry->getComponent(component.put()));
    // The entry's call can succeed and still leave the holder empty, so the component is tested
    // apart from the result.
    if (!component)
        return E_FAIL;
    Holder<RecordingExporter> exporter(new RecordingExporter);
    vm::CameraExportSettings settings;
    settings.report = report ? 1 : 0;
    Holder<vm::ITask> task;
    VM_RETURN_IF_FAILED(vm::createCameraExportTask(task.put(), context, 0x5062, report, exporter.get(), u"", u"",
                                                   settings, nullptr, component.get(), context->sfmPipeline(), nullptr,
                                                   printReport));
    return onProcessing([&] { return task->Invoke(0, nullptr); });
}

HRESULT thumbnails(vm::ApplicationContext* context, const ProcessingRunner& onProcessing,
                   const std::vector<std::string>& words)
{
    const std::u16string folder = vm::utf8ToUtf16(words[1].c_str());
    Holder<vm::ITask> task;
    VM_RETURN_IF_FAILED(vm::createThumbnailExportTask(task.put(), context, folder.c_str()));
    return onProcessing([&] { return task->Invoke(0, nullptr); });
}

// Sets the name straight on the entry, without passing through `execute` as the projection rename
// does.
HRESULT componentName(vm::ApplicationContext* context, const std::vector<std::string>& words)
{
    char* end = nullptr;
    const long c = std::strtol(words[1].c_str(), &end, 10);
    // The test for an empty word is needed because strtol reads it as 0 with nothing left over,
    // which would otherwise pick component 0.
    if (!end || *end || words[1].empty() || c < 0 || c >= context->getComponentCount())
        return kBadArgument;
    Holder<vm::IComponentEntry> entry;
    VM_RETURN_IF_FAILED(context->getComponent(static_cast<std::int32_t>(c), entry.put()));
    auto* known = dynamic_cast<vm::ComponentEntry*>(entry.get());
    if (!known)
        return E_UNEXPECTED;
    const std::u16string name = vm::utf8ToUtf16(words[2].c_str());
    return known->setName(name.c_str(), vm::UniqueNameMaker());
}

} // namespace

// The word counts include the verb itself, so `ortho-task` needs 4 for its three arguments.
// `camera-export` has no count here because it checks its own. On a false return `result` is left
// untouched.
bool runOrthoVerb(vm::ApplicationContext* context, vm::ITaskExecutor* main, const ProcessingRunner& onProcessing,
                  const std::vector<std::string>& words, HRESULT& result)
{
    if (words.empty())
        return false;
    const std::string& verb = words[0];
    if (verb == "ortho-task")
        result = words.size() >= 4 ? orthoTask(context, onProcessing, words) : kBadArgument;
    else if (verb == "ortho-recalc")
        result = words.size() >= 2 ? orthoRecalc(context, onProcessing, words) : kBadArgument;
    else if (verb == "ortho-rename")
        result = words.size() >= 3 ? orthoRename(context, main, words) : kBadArgument;
    else if (verb == "ortho-remove")
        result = words.size() >= 2 ? orthoRemove(context, main, words) : kBadArgument;
    else if (verb == "ortho-dump")
        result = words.size() == 1 ? S_OK : kBadArgument;
    else if (verb == "thumbnails")
        result = words.size() == 2 ? thumbnails(context, onProcessing, words) : kBadArgument;
    else if (verb == "camera-export")
        result = cameraExport(context, onProcessing, words);
    else if (verb == "component-name")
        result = words.size() == 3 ? componentName(context, words) : kBadArgument;
    else
        return false;
    return true;
}

// Accepts just the form that `runOrthoVerb` answers with S_OK. A dump line with extra words gets
// the bad-argument result there and false here.
bool isOrthoDump(const std::vector<std::string>& words) { return words.size() == 1 && words[0] == "ortho-dump"; }

void printOrthoDump(vm::ApplicationContext* context)
{
    for (const Listed& l : listOrthos(context)) {
        char id[64];
        (void)vm::formatGuid(l.id, id, sizeof id);
        Holder<vm::IOrthoParameters> parameters;
        // The sizes stay 0 when the settings cannot be had, so the projection still gets its line
        // and the N of the rows stays countable.
        double width = 0, height = 0;
        if (SUCCEEDED(l.document->getExportSettings(parameters.put())) && parameters) {
            width = parameters->getRecord()->width;
            height = parameters->getRecord()->height;
        }
        const char16_t* name = l.document->getName();
        std::printf("ortho %d %u id %s name \"%s\" width %g height %g\n", l.component, l.index, id,
                    name ? vm::utf16ToUtf8(name).c_str() : "", width, height);
    }
}

} // namespace vmprobe
