/*
 * Selects the front end's inputs that are named in a text list. The task reads the list through
 * `readImageSelectionList`, wraps the resulting set in a selection command and submits that
 * command. Matching goes through a table from upper-cased input path to input index, so both sides
 * of the comparison must be folded in the same way.
 */
#include "applications/imaging/import/image_selection.h"

#include "applications/core/containers/growable_array.h"
#include "applications/core/containers/hash_table.h"
#include "applications/core/selection/set_selection_command.h"
#include "applications/core/tasks/main_queue.h"
#include "applications/core/tasks/task_queues.h"
#include "applications/core/text/text_list.h"
#include "applications/imaging/import/image_list.h"

namespace vm {

namespace {

class ImageSelectionTask final : public ComObject<ImageSelectionTask, ITask> {
public:
    // Holds a reference to the front end, because the task may run after its creator has let go of
    // it.
    HRESULT init(const char16_t* listPath, ISfmPipeline* frontEnd)
    {
        frontEnd_.retain(frontEnd);
        return setString(listPath_, listPath);
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<IProgressReportCallback> progress;
        Holder<ITaskQueues> queues;
        // Progress is optional: without queues or a sink the holder is empty and the work runs
        // unreported. The callback passed to `Invoke` is not used.
        if (SUCCEEDED(getTaskQueues(queues.put())) && FAILED(queues->getProgressSink(progress.put())))
            progress.reset();
        if (progress)
            progress->BeginStage(kStageImportImageSelection, 1.0f);
        const HRESULT hr = run();
        // Reached on failure too, so a stage that was begun is closed with the result of the run.
        if (progress)
            progress->EndStage(hr, nullptr);
        return hr;
    }

private:
    HRESULT run()
    {
        Holder<ICameraSet> selected;
        VM_RETURN_IF_FAILED(readImageSelectionList(frontEnd_.get(), stringText(listPath_), selected.put()));
        // A borrowed pointer, passed as an array of one; `selected` keeps the set alive until the
        // function returns.
        IUnknown* member = selected.get();
        Holder<ITask> command;
        VM_RETURN_IF_FAILED(createSetSelectionCommandChecked(command.put(), 1, &member));
        return submitTask(command.get());
    }

    StringHolder listPath_;
    Holder<ISfmPipeline> frontEnd_;
};

} // namespace

HRESULT readImageSelectionList(ISfmPipeline* frontEnd, const char16_t* listPath, ICameraSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!frontEnd || !listPath)
        return E_INVALIDARG;

    // An input that cannot be fetched or has no path is left out of the table, and the rest still
    // count. Where two inputs share a folded path, the lower index is the one a line selects.
    const std::uint32_t inputCount = frontEnd->getInputCount();
    StringKeyTable<std::uint32_t> inputs;
    for (std::uint32_t j = 0; j < inputCount; ++j) {
        Holder<ISfmInput> input;
        if (FAILED(frontEnd->getInput(j, input.put())) || !input || !input->getPath())
            continue;
        StringHolder key;
        VM_RETURN_IF_FAILED(setStringUpper(key, input->getPath()));
        // Paths differing only in a-z case are one input of the front end;
        // the first keeps the key all the same.
        if (!inputs.find(stringText(key)))
            VM_RETURN_IF_FAILED(inputs.insert(key, j));
    }

    WideTextBuffer list;
    VM_RETURN_IF_FAILED(readTextFile(list, listPath));

    // Marking instead of collecting removes duplicates and fixes the order: lines naming inputs 5,
    // 2 and 5 give the ids 2 and 5.
    GrowableArray<std::uint8_t> marked;
    VM_RETURN_IF_FAILED(marked.setSize(inputCount));
    for (std::uint32_t j = 0; j < inputCount; ++j)
        marked[j] = 0;
    // A line that matches no input is passed over without an error. A line naming another list is
    // looked up like any other path and is not expanded.
    for (const char16_t* line = firstTextListLine(list); *line; line = nextTextListLine(line)) {
        StringHolder path;
        VM_RETURN_IF_FAILED(formImageListPath(listPath, line, path));
        StringHolder key;
        VM_RETURN_IF_FAILED(setStringUpper(key, stringText(path)));
        if (const auto* node = inputs.find(stringText(key)))
            marked[node->value] = 1;
    }

    GrowableArray<std::uint32_t> ids;
    for (std::uint32_t j = 0; j < inputCount; ++j) {
        if (marked[j])
            VM_RETURN_IF_FAILED(ids.push(j));
    }
    // The ids are zero-based input indices in ascending order. When no line matched, the set is
    // requested with a count of 0.
    return createIdSetFrom(out, static_cast<std::uint32_t>(ids.size()), ids.data());
}

HRESULT createImageSelectionTask(ITask** out, const char16_t* listPath, ISfmPipeline* frontEnd)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!listPath || !frontEnd)
        return E_INVALIDARG;
    return createObject<ITask, ImageSelectionTask>(out, listPath, frontEnd);
}

} // namespace vm
