#include "applications/app/jobs/exports/export_tasks.h"

#include "applications/app/jobs/exports/png_thumbnail.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/streams/temporary_file_write.h"
#include "applications/imaging/camera/camera_image_provider.h"
#include "applications/imaging/camera/component_cameras.h"
#include "applications/imaging/image/raster_image.h"

#include <algorithm>
#include <cstring>

namespace vm {
namespace {

class CameraExportTask final : public ComObject<CameraExportTask, ITask> {
public:
    HRESULT init(const AppServices& services, std::uint32_t stageCode, bool wantsReport, ICameraExporter* exporter,
                 const char16_t* firstText, const char16_t* secondText, const CameraExportSettings& settings,
                 IUnknown* extra, IComponent* component, ISfmPipeline* pipeline, IExportCameraFilter* filter,
                 CameraExportReport report)
    {
        if (!services.queues || !services.components || !exporter || !component)
            return E_INVALIDARG;
        services_ = services;
        report_ = report;
        stageCode_ = stageCode;
        wantsReport_ = wantsReport;
        settings_ = settings;
        exporter_.retain(exporter);
        extra_.retain(extra);
        component_.retain(component);
        pipeline_.retain(pipeline);
        VM_RETURN_IF_FAILED(setString(firstText_, firstText ? firstText : u""));
        VM_RETURN_IF_FAILED(setString(secondText_, secondText ? secondText : u""));
        return orderExportCameras(filter, pipeline, component, settings.includeDisabled != 0, order_);
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (phase_ == 1) {
            return report_ ? report_(component_.get(), pipeline_.get(), settings_,
                                     static_cast<std::uint32_t>(order_.size()), order_.data())
                           : S_OK;
        }
        if (phase_ != 0)
            return S_OK;
        Holder<IProgressReportCallback> sink;
        (void)services_.queues->getProgressSink(sink.put());
        if (sink)
            sink->BeginStage(stageCode_, 1.0f);
        const HRESULT hr = exportAll(sink.get());
        if (sink)
            sink->EndStage(hr, nullptr);
        return hr;
    }

private:
    HRESULT exportAll(IProgressReportCallback* sink)
    {
        Holder<IExportComponentReceiver> receiver;
        if (SUCCEEDED(
                exporter_->QueryInterface(IExportComponentReceiver::IID_, reinterpret_cast<void**>(receiver.put()))) &&
            receiver) {
            IComponentStore* components = services_.components.get();
            for (std::int32_t i = components->getComponentCount() - 1; i >= 0; --i) {
                Holder<IComponentEntry> entry;
                Holder<IComponent> component;
                if (FAILED(components->getComponent(i, entry.put())) || !entry ||
                    FAILED(entry->getComponent(component.put())) || !component)
                    continue;
                VM_RETURN_IF_FAILED(receiver->addComponent(component.get()));
            }
        }
        const char16_t* second = stringText(secondText_);
        VM_RETURN_IF_FAILED(exporter_->exportCameras(stringText(firstText_), second && *second ? second : nullptr,
                                                     settings_, extra_.get(), pipeline_.get(), component_.get(),
                                                     static_cast<std::uint32_t>(order_.size()), order_.data(), sink));
        if (settings_.report == 1 && wantsReport_) {
            phase_ = 1;
            VM_RETURN_IF_FAILED(services_.queues->postMainTask(this));
        }
        return S_OK;
    }

    AppServices services_;
    std::uint32_t stageCode_ = 0;
    bool wantsReport_ = false;
    CameraExportReport report_ = nullptr;
    std::uint32_t phase_ = 0;
    CameraExportSettings settings_{};
    StringHolder firstText_;
    StringHolder secondText_;
    GrowableArray<std::uint32_t> order_;
    Holder<ICameraExporter> exporter_;
    Holder<IUnknown> extra_;
    Holder<IComponent> component_;
    Holder<ISfmPipeline> pipeline_;
};

class ComponentExportTask final : public ComObject<ComponentExportTask, ITask> {
public:
    HRESULT init(IComponentStore* components, std::int32_t minCameras, const char16_t* folder)
    {
        if (!components || !folder)
            return E_INVALIDARG;
        components_ = components;
        minCameras_ = minCameras;
        return setString(folder_, folder);
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        GUID run{};
        bool runFixed = false;
        for (std::int32_t i = components_->getComponentCount() - 1; i >= 0; --i) {
            Holder<IComponentEntry> entry;
            Holder<IComponent> component;
            if (FAILED(components_->getComponent(i, entry.put())) || !entry ||
                FAILED(entry->getComponent(component.put())) || !component)
                continue;
            if (static_cast<std::int64_t>(component->getCameraCount()) < minCameras_)
                continue;
            GUID id{};
            VM_RETURN_IF_FAILED(component->getRunId(&id));
            if (id == GUID{})
                continue;
            if (!runFixed) {
                run = id;
                runFixed = true;
            } else if (!(id == run)) {
                break;
            }
            VM_RETURN_IF_FAILED(exportOne(entry.get(), component.get()));
        }
        return S_OK;
    }

private:
    HRESULT exportOne(IComponentEntry* entry, IComponent* component)
    {
        StringHolder name;
        VM_RETURN_IF_FAILED(entry->getName(name.put()));
        StringHolder file;
        VM_RETURN_IF_FAILED(componentExportFileName(stringText(name), file));
        StringHolder path;
        VM_RETURN_IF_FAILED(setString(path, stringText(folder_)));
        VM_RETURN_IF_FAILED(appendString(path, stringText(file)));
        return writeFileThroughTemporary(stringText(path),
                                         [component](IStream* stream) { return component->saveToStream(stream); });
    }

    IComponentStore* components_ = nullptr;
    std::int32_t minCameras_ = 0;
    StringHolder folder_;
};

class ThumbnailExportTask final : public ComObject<ThumbnailExportTask, ITask> {
public:
    HRESULT init(const AppServices& services, const char16_t* folder)
    {
        if (!services.queues || !services.components || !services.stores || !folder)
            return E_INVALIDARG;
        services_ = services;
        return setString(folder_, folder);
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<IProgressReportCallback> sink;
        (void)services_.queues->getProgressSink(sink.put());
        if (sink)
            sink->BeginStage(kThumbnailExportStage, 1.0f);
        const HRESULT hr = exportAll(sink.get());
        if (sink)
            sink->EndStage(hr, nullptr);
        return hr;
    }

private:
    HRESULT exportAll(IProgressReportCallback* sink)
    {
        Holder<IComponentEntry> entry;
        VM_RETURN_IF_FAILED(services_.components->getComponent(-1, entry.put()));
        Holder<IComponent> component;
        VM_RETURN_IF_FAILED(entry->getComponent(component.put()));
        if (!component)
            return E_FAIL;
        Holder<IComponentCameras> cameras;
        VM_RETURN_IF_FAILED(
            component->QueryInterface(IComponentCameras::IID_, reinterpret_cast<void**>(cameras.put())));
        Holder<ICameraImageProvider> provider;
        VM_RETURN_IF_FAILED(createCameraImageProvider(provider.put(), services_.stores->sfmPipeline(), cameras.get()));
        return exportThumbnails(provider.get(), stringText(folder_), sink);
    }

    AppServices services_;
    StringHolder folder_;
};

} // namespace

HRESULT createCameraExportTask(ITask** out, const AppServices& services, std::uint32_t stageCode, bool wantsReport,
                               ICameraExporter* exporter, const char16_t* firstText, const char16_t* secondText,
                               const CameraExportSettings& settings, IUnknown* extra, IComponent* component,
                               ISfmPipeline* pipeline, IExportCameraFilter* filter, CameraExportReport report)
{
    return createObject<ITask, CameraExportTask>(out, services, stageCode, wantsReport, exporter, firstText, secondText,
                                                 settings, extra, component, pipeline, filter, report);
}

HRESULT postCameraExport(const AppServices& services, std::uint32_t stageCode, bool wantsReport,
                         ICameraExporter* exporter, const char16_t* firstText, const char16_t* secondText,
                         const CameraExportSettings& settings, IUnknown* extra, IComponent* component,
                         ISfmPipeline* pipeline, IExportCameraFilter* filter, CameraExportReport report)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createCameraExportTask(task.put(), services, stageCode, wantsReport, exporter, firstText,
                                               secondText, settings, extra, component, pipeline, filter, report));
    return services.queues->postProcessingTask(task.get());
}

HRESULT componentExportFileName(const char16_t* name, StringHolder& out)
{
    std::u16string safe;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        for (const char16_t* c = name ? name : u""; *c; ++c)
            safe.push_back(*c == u'/' || *c == u'\\' || *c < 0x20 || *c == 0x7F ? u'_' : *c);
        safe += u".vmalign";
        return S_OK;
    }));
    return setString(out, safe.c_str());
}

HRESULT createComponentExportTask(ITask** out, IComponentStore* components, std::int32_t minCameras,
                                  const char16_t* folder)
{
    return createObject<ITask, ComponentExportTask>(out, components, minCameras, folder);
}

HRESULT postComponentExport(const AppServices& services, std::int32_t minCameras, const char16_t* folder)
{
    if (!services.queues)
        return E_INVALIDARG;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createComponentExportTask(task.put(), services.components.get(), minCameras, folder));
    return services.queues->postMainTask(task.get());
}

std::uint32_t thumbnailHeight(std::uint32_t width, std::uint32_t height)
{
    if (width == 0)
        return 0;
    const float h = static_cast<float>(height) * static_cast<float>(kThumbnailWidth) / static_cast<float>(width);
    // More rows than this is no photograph; the raster would not fit a
    // 32-bit buffer size.
    if (!(h < 65536.0f))
        return 0;
    return static_cast<std::uint32_t>(h);
}

HRESULT exportThumbnails(ICameraImageProvider* provider, const char16_t* folder, IProgressReportCallback* sink)
{
    if (!provider || !folder)
        return E_INVALIDARG;
    const std::uint32_t count = provider->GetCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t size[2] = {0, 0};
        VM_RETURN_IF_FAILED(provider->GetImageSize(static_cast<std::int32_t>(i), size));
        const std::uint32_t h = thumbnailHeight(size[0], size[1]);
        if (h == 0)
            return E_INVALIDARG;
        Holder<IRasterImage> raster;
        VM_RETURN_IF_FAILED(createRasterImage(raster.put()));
        VM_RETURN_IF_FAILED(allocRgba8Pixels(raster.get(), kThumbnailWidth, h));
        Holder<IImageSource> image;
        VM_RETURN_IF_FAILED(
            provider->CreateImageScaled(0, static_cast<std::int32_t>(i), kThumbnailWidth, h, image.put()));
        VM_RETURN_IF_FAILED(
            image->copyPixels(nullptr, raster->getPixels(), h * kThumbnailWidth * 4, kThumbnailWidth * 4));
        StringHolder path;
        VM_RETURN_IF_FAILED(formatString(path, u"%snormalizedImageThumbnail%05i.png", folder, static_cast<int>(i)));
        VM_RETURN_IF_FAILED(writePngThumbnail(stringText(path), raster.get()));
        if (sink)
            VM_RETURN_IF_FAILED(sink->ReportProgress(i + 1, count));
    }
    return S_OK;
}

HRESULT createThumbnailExportTask(ITask** out, const AppServices& services, const char16_t* folder)
{
    return createObject<ITask, ThumbnailExportTask>(out, services, folder);
}

} // namespace vm
