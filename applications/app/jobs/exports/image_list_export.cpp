/*
 * Writes the paths of chosen images to a text file from a task on the main queue. exportImageList
 * creates and posts the task; when it runs, it collects the paths, encodes them in memory and
 * writes the bytes in one call. The selected ids are copied at creation, but the paths are looked
 * up only at the run. A failed lookup does not prevent the file: the paths found so far are
 * written and the failure becomes the task's result.
 */
#include "applications/app/jobs/exports/image_list_export.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/document/component/component.h"
#include "platform/file_system.h"

#include <algorithm>

namespace vm {

namespace {

class ImageListExportTask final : public ComObject<ImageListExportTask, ITask> {
public:
    HRESULT init(const AppServices& services, const char16_t* path, IComponent* component,
                 const std::vector<std::uint32_t>* selection)
    {
        if (!services.stores || !services.queues || !path || !*path)
            return E_INVALIDARG;
        services_ = services;
        component_ = Holder<IComponent>(component);
        return answerOutOfMemory([&] {
            path_ = path;
            // Kept apart from the vector because an empty selection is not the same as none: the
            // first writes an empty list, the second falls back to the component or to all inputs.
            hasSelection_ = selection != nullptr;
            if (selection)
                selection_ = *selection;
            return S_OK;
        });
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // init has checked that the stores exist, but they may still have no front end when the
        // task runs.
        ISfmPipeline* frontEnd = services_.stores->sfmPipeline();
        if (!frontEnd)
            return E_UNEXPECTED;
        std::vector<std::u16string> paths;
        const HRESULT collected = collectImageListPaths(frontEnd, component_.get(),
                                                        hasSelection_ ? &selection_ : nullptr, paths);
        // Only lack of memory ends the run here. If the third of five lookups fails, the file is
        // still written with two paths and the lookup's code is returned at the end.
        if (collected == E_OUTOFMEMORY)
            return collected;
        std::vector<std::uint8_t> bytes;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            bytes = encodeImageList(paths);
            return S_OK;
        }));
        const HRESULT written = writeWholeFile(path_.c_str(), bytes.data(), bytes.size());
        // Reporting is best effort: without a sink the message is lost, but the write's error is
        // still returned.
        if (FAILED(written)) {
            Holder<IProgressReportCallback> sink;
            if (SUCCEEDED(services_.queues->getProgressSink(sink.put())) && sink)
                (void)sink->ReportError(written, textArgument(u"Could not create the image list."), path_.c_str());
            return written;
        }
        return collected;
    }

private:
    AppServices services_;
    Holder<IComponent> component_;
    std::u16string path_;
    bool hasSelection_ = false;
    std::vector<std::uint32_t> selection_;
};

// Appends one path to the list. An input with a null path adds an empty line instead of failing.
// Growing the list may throw, so callers run this inside answerOutOfMemory.
HRESULT inputPath(ISfmPipeline* frontEnd, std::uint32_t index, std::vector<std::u16string>& out)
{
    Holder<ISfmInput> input;
    VM_RETURN_IF_FAILED(frontEnd->getInput(index, input.put()));
    if (!input)
        return E_FAIL;
    out.emplace_back(input->getPath() ? input->getPath() : u"");
    return S_OK;
}

} // namespace

std::vector<std::uint8_t> encodeImageList(const std::vector<std::u16string>& paths)
{
    bool ascii = true;
    for (const std::u16string& path : paths)
        for (char16_t c : path)
            ascii = ascii && c < 0x80;
    std::vector<std::uint8_t> bytes;
    if (!ascii) {
        bytes.push_back(0xFF);
        bytes.push_back(0xFE);
    }
    // Low byte first: "A" becomes 41 in an ASCII list and 41 00 in the other form.
    auto put = [&](char16_t c) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        if (!ascii)
            bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    };
    for (const std::u16string& path : paths) {
        for (char16_t c : path)
            put(c);
        // Line ends go through put as well, so that they have the same width as the text: 0D 00 0A
        // 00 in a 16-bit list.
        put(u'\r');
        put(u'\n');
    }
    return bytes;
}

HRESULT collectImageListPaths(ISfmPipeline* frontEnd, IComponent* component,
                              const std::vector<std::uint32_t>* selection, std::vector<std::u16string>& out)
{
    if (!frontEnd)
        return E_INVALIDARG;
    return answerOutOfMemory([&]() -> HRESULT {
        out.clear();
        if (selection) {
            // Sorts a copy, as the caller's list is const. Duplicates stay, so 7, 2, 7 gives 2, 7,
            // 7, and disabled inputs are written too when they are selected.
            std::vector<std::uint32_t> ids = *selection;
            std::sort(ids.begin(), ids.end());
            for (std::uint32_t id : ids)
                VM_RETURN_IF_FAILED(inputPath(frontEnd, id, out));
            return S_OK;
        }
        if (component) {
            for (std::uint32_t i = 0; i < component->getCameraCount(); ++i) {
                CameraRecord camera{};
                VM_RETURN_IF_FAILED(component->getCamera(i, &camera));
                // Only the camera's own flag decides here; whether its input is disabled is not
                // looked at.
                if (camera.cameraFlags & kCameraFlagExcluded)
                    continue;
                VM_RETURN_IF_FAILED(inputPath(frontEnd, camera.inputIndex, out));
            }
            return S_OK;
        }
        // Does not use inputPath, because the input's flags have to be read before its path is
        // added.
        for (std::uint32_t i = 0; i < frontEnd->getInputCount(); ++i) {
            Holder<ISfmInput> input;
            VM_RETURN_IF_FAILED(frontEnd->getInput(i, input.put()));
            if (!input)
                return E_FAIL;
            if (input->getInputFlags() & kInputDisabled)
                continue;
            out.emplace_back(input->getPath() ? input->getPath() : u"");
        }
        return S_OK;
    });
}

HRESULT createImageListExportTask(const AppServices& services, const char16_t* path, IComponent* component,
                                  const std::vector<std::uint32_t>* selection, ITask** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, ImageListExportTask>(out, services, path, component, selection);
}

HRESULT exportImageList(const AppServices& services, const char16_t* path, IComponent* component,
                        const std::vector<std::uint32_t>* selection)
{
    if (!services.queues)
        return E_INVALIDARG;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createImageListExportTask(services, path, component, selection, task.put()));
    return services.queues->postMainTask(task.get());
}

} // namespace vm
