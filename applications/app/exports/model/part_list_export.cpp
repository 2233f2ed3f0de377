/*
 * Writes a text file naming the parts of a model that have a mesh, either directly or as a queued
 * task. postPartListExport wraps path and model in a task, whose Invoke calls writeModelPartList;
 * that builds the whole text in memory before any file is touched. Which parts are listed is
 * therefore decided when the task runs, not when it is posted.
 */
#include "applications/app/exports/model/part_list_export.h"

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/streams/temporary_file_write.h"
#include "applications/document/modelstore/model_object.h"

#include <cstdio>

namespace vm {

namespace {

// Holds its own copy of the path and a reference to the model, because both are needed only at
// Invoke, when the caller's may be gone.
class PartListTask final : public ComObject<PartListTask, ITask> {
public:
    HRESULT init(const char16_t* path, IReconstruction* model)
    {
        path_ = path;
        model_ = Holder<IReconstruction>(model);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback* sink) override
    {
        return writeModelPartList(path_.c_str(), model_.get(), sink);
    }

private:
    std::u16string path_;
    Holder<IReconstruction> model_;
};

} // namespace

std::string encodePartList(std::uint32_t partCount, const std::function<bool(std::uint32_t)>& listed)
{
    std::string text;
    for (std::uint32_t i = 0; i < partCount; ++i) {
        // An empty function keeps every part. Skipped parts leave gaps, as the numbers are part
        // indices.
        if (listed && !listed(i))
            continue;
        char line[32];
        // Index 12 gives "Part_0000012.". Even a ten-digit index needs only 19 bytes with its
        // terminator, so the line is never cut.
        const int n = std::snprintf(line, sizeof line, "Part_%07u.\r\n", i);
        text.append(line, static_cast<std::size_t>(n));
    }
    return text;
}

bool partIsListed(IReconstruction* model, std::uint32_t index)
{
    const ModelPartInfo* info = model ? model->getModelInfo(index) : nullptr;
    return info && info->hasMesh;
}

HRESULT writeModelPartList(const char16_t* path, IReconstruction* model, IProgressReportCallback* progress)
{
    if (!path || !path[0] || !model)
        return E_INVALIDARG;
    std::string text;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        text = encodePartList(model->getModelCount(), [model](std::uint32_t i) { return partIsListed(model, i); });
        return S_OK;
    }));
    const HRESULT hr = writeFileThroughTemporary(path, [&text](IStream* stream) {
        // With no listed part nothing is written to the stream, and that counts as success.
        return text.empty() ? S_OK : stream->Write(text.data(), static_cast<std::uint32_t>(text.size()), nullptr);
    });
    // Reports only a failed write; bad arguments and a failure to build the text have already
    // returned.
    if (FAILED(hr) && progress)
        (void)progress->ReportError(hr, stringIdArgument(kMessagePartListNotCreated), path);
    return hr;
}

HRESULT createPartListTask(const char16_t* path, IReconstruction* model, ITask** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!path || !path[0] || !model)
        return E_INVALIDARG;
    return createObject<ITask, PartListTask>(out, path, model);
}

HRESULT postPartListExport(IAppQueues* queues, const char16_t* path, IReconstruction* model)
{
    if (!queues)
        return E_INVALIDARG;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createPartListTask(path, model, task.put()));
    return queues->postMainTask(task.get());
}

} // namespace vm
