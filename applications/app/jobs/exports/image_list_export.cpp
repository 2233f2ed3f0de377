#include "applications/app/jobs/exports/image_list_export.h"

#include "applications/app/context/application_context.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/document/component/component.h"
#include "platform/file_system.h"

#include <algorithm>

namespace vm {

namespace {

class ImageListExportTask final : public ComObject<ImageListExportTask, ITask> {
public:
    HRESULT init(ApplicationContext* context, const char16_t* path, IComponent* component,
                 const std::vector<std::uint32_t>* selection)
    {
        if (!context || !path || !*path)
            return E_INVALIDARG;
        context_ = Holder<ApplicationContext>(context);
        component_ = Holder<IComponent>(component);
        return answerOutOfMemory([&] {
            path_ = path;
            hasSelection_ = selection != nullptr;
            if (selection)
                selection_ = *selection;
            return S_OK;
        });
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        ISfmPipeline* frontEnd = context_->sfmPipeline();
        if (!frontEnd)
            return E_UNEXPECTED;
        std::vector<std::u16string> paths;
        const HRESULT collected = collectImageListPaths(frontEnd, component_.get(),
                                                        hasSelection_ ? &selection_ : nullptr, paths);
        if (collected == E_OUTOFMEMORY)
            return collected;
        std::vector<std::uint8_t> bytes;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            bytes = encodeImageList(paths);
            return S_OK;
        }));
        const HRESULT written = writeWholeFile(path_.c_str(), bytes.data(), bytes.size());
        if (FAILED(written)) {
            Holder<IProgressReportCallback> sink;
            if (SUCCEEDED(context_->getProgressSink(sink.put())) && sink)
                (void)sink->ReportError(written, textArgument(u"Could not create the image list."), path_.c_str());
            return written;
        }
        return collected;
    }

private:
    Holder<ApplicationContext> context_;
    Holder<IComponent> component_;
    std::u16string path_;
    bool hasSelection_ = false;
    std::vector<std::uint32_t> selection_;
};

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
    auto put = [&](char16_t c) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        if (!ascii)
            bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    };
    for (const std::u16string& path : paths) {
        for (char16_t c : path)
            put(c);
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
                if (camera.cameraFlags & kCameraFlagExcluded)
                    continue;
                VM_RETURN_IF_FAILED(inputPath(frontEnd, camera.inputIndex, out));
            }
            return S_OK;
        }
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

HRESULT createImageListExportTask(ApplicationContext* context, const char16_t* path, IComponent* component,
                                  const std::vector<std::uint32_t>* selection, ITask** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, ImageListExportTask>(out, context, path, component, selection);
}

HRESULT exportImageList(ApplicationContext* context, const char16_t* path, IComponent* component,
                        const std::vector<std::uint32_t>* selection)
{
    if (!context)
        return E_INVALIDARG;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createImageListExportTask(context, path, component, selection, task.put()));
    return context->postMainTask(task.get());
}

} // namespace vm
