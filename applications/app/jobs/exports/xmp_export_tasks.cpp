/*
 * Writes camera data as XMP sidecars next to image files, through tasks that run either in place
 * or on a queue. The interactive path gathers settings, an optional image list path and a camera
 * selection, then posts a task that walks one component's cameras. A second task fans out over
 * several components and creates one such task for each. A third works from parallel arrays of
 * images and camera records, with a private property set instead of the user's settings. All
 * sidecars go through writeXmpSidecar, and factories hand out tasks whose init has already checked
 * and copied the inputs.
 */
#include "applications/app/jobs/exports/xmp_export_tasks.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/context/shell_utilities.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/exports/image_list_export.h"
#include "applications/app/settings/settings_notification.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/document/component/component.h"
#include "platform/file_system.h"
#include "platform/tick.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vm {

namespace {

// The returned sink captures the raw queue pointer, so it must not outlive the queues. Both
// callers build it for a single writeXmpSidecar call while the task's own member keeps the queues
// alive.
XmpWarningSink logWarnings(IAppQueues* queues)
{
    return [queues](const char16_t* line) { (void)queues->writeLogText(line); };
}

// A null sink is accepted, and the result of ReportError is dropped, so reporting a problem never
// changes the outcome of the export.
void reportFailure(IProgressReportCallback* sink, HRESULT code, std::uint32_t message, const char16_t* detail)
{
    if (sink)
        (void)sink->ReportError(code, stringIdArgument(message), detail);
}

// Exports the cameras of one component. Selection and list path are copied at creation, while the
// settings, the pipeline and the cameras themselves are read when the task is invoked.
class XmpExportTask final : public ComObject<XmpExportTask, ITask> {
public:
    HRESULT init(const AppServices& services, IComponent* component, const char16_t* imageListPath,
                 const std::vector<std::uint32_t>* selection)
    {
        // Invoke and run dereference these members without testing them again, so a task that
        // passes init relies on this check.
        if (!services.settings || !services.stores || !services.queues || !component)
            return E_INVALIDARG;
        services_ = services;
        component_ = Holder<IComponent>(component);
        return answerOutOfMemory([&] {
            // A null path leaves the member empty, and run treats empty as "write no list". Null
            // and an empty string therefore mean the same.
            if (imageListPath)
                imageListPath_ = imageListPath;
            // Null and empty selections differ: null exports every camera, while a non-null empty
            // vector matches none. The flag keeps that difference, which the copied vector alone
            // would lose.
            hasSelection_ = selection != nullptr;
            if (selection) {
                selection_ = *selection;
                // run looks ids up with std::binary_search, which requires sorted data. The caller
                // may pass any order: {7, 2} is stored as {2, 7}.
                std::sort(selection_.begin(), selection_.end());
            }
            return S_OK;
        });
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback* progress) override
    {
        // Settings are fetched at invocation, so changes made while the task waits in a queue
        // still take effect.
        const Holder<IPropertySet> settings(services_.settings->userSettings());
        ISfmPipeline* frontEnd = services_.stores->sfmPipeline();
        if (!settings || !frontEnd)
            return E_UNEXPECTED;
        Holder<IProgressReportCallback> sink(progress);
        // Without a sink from the caller, the queues are asked for one. That can fail too, which
        // is why each later use tests the sink.
        if (!sink)
            (void)services_.queues->getProgressSink(sink.put());
        if (sink)
            sink->BeginStage(kXmpExportStage, 1.0f);
        // The work sits in run, which has many early returns, so that EndStage below is reached
        // with the final result on each of those paths.
        const HRESULT hr = run(settings.get(), frontEnd, sink.get());
        if (sink)
            sink->EndStage(hr, nullptr);
        return hr;
    }

private:
    HRESULT run(IPropertySet* settings, ISfmPipeline* frontEnd, IProgressReportCallback* sink)
    {
        const bool merge = settings->GetBool(u"xmpMerge", true);
        const bool enabledOnly = settings->GetBool(u"xmpEnabledOnly", true);
        XmpComponentFrame frame;
        // The frame belongs to the whole component, so it is computed once and shared by all its
        // cameras.
        VM_RETURN_IF_FAILED(xmpFrameOfComponent(component_.get(), frame));
        std::vector<std::u16string> listed;
        const std::uint32_t count = component_->getCameraCount();
        for (std::uint32_t i = 0; i < count; ++i) {
            CameraRecord camera{};
            VM_RETURN_IF_FAILED(component_->getCamera(i, &camera));
            // The selection holds input indices, not positions in the component. With a selection
            // of {2, 7}, the camera at i = 0 is exported if its inputIndex is 7, and the camera at
            // i = 2 is skipped if its inputIndex is 5.
            if (!hasSelection_ || std::binary_search(selection_.begin(), selection_.end(), camera.inputIndex)) {
                Holder<ISfmInput> input;
                VM_RETURN_IF_FAILED(frontEnd->getInput(camera.inputIndex, input.put()));
                if (!input)
                    return E_FAIL;
                std::u16string path;
                HRESULT moveFailure = S_OK;
                const HRESULT written = writeXmpSidecar(camera, input.get(), merge, enabledOnly, frame, settings, &path,
                                                        logWarnings(services_.queues.get()), &moveFailure);
                // moveFailure is separate from the return value and is reported first, so the user
                // sees the affected path even if the next line ends the export.
                if (FAILED(moveFailure))
                    reportFailure(sink, moveFailure, kMessageXmpNotReplaced, path.c_str());
                VM_RETURN_IF_FAILED(written);
                // Only an exact S_OK puts the path in the list; another success code continues the
                // export without listing the image.
                if (written == S_OK && !imageListPath_.empty())
                    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
                        listed.push_back(std::move(path));
                        return S_OK;
                    }));
            }
            // Skipped cameras count as progress too, since the total is the component's full
            // camera count.
            if (sink)
                (void)sink->ReportProgress(i, count);
        }
        if (imageListPath_.empty())
            return S_OK;
        // Reached only when no camera failed, so an aborted export writes no list, although
        // sidecars written before the failure remain. If the selection matched nothing, the list
        // is still written from an empty vector.
        std::vector<std::uint8_t> bytes;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            bytes = encodeImageList(listed);
            return S_OK;
        }));
        const HRESULT saved = writeWholeFile(imageListPath_.c_str(), bytes.data(), bytes.size());
        if (FAILED(saved))
            reportFailure(sink, saved, kMessageImageListNotCreated, imageListPath_.c_str());
        return saved;
    }

    AppServices services_;
    Holder<IComponent> component_;
    std::u16string imageListPath_;
    bool hasSelection_ = false;
    std::vector<std::uint32_t> selection_;
};

// Exports a group of components that share one run id, either by posting a task per component or
// by invoking each in turn. No image list path is passed on, so these exports write sidecars only.
class XmpComponentsExportTask final : public ComObject<XmpComponentsExportTask, ITask> {
public:
    HRESULT init(const AppServices& services, std::uint32_t minCameras, const std::vector<std::uint32_t>* selection,
                 bool runEachHere)
    {
        if (!services.components)
            return E_INVALIDARG;
        services_ = services;
        minCameras_ = minCameras;
        runEachHere_ = runEachHere;
        return answerOutOfMemory([&] {
            hasSelection_ = selection != nullptr;
            if (selection)
                selection_ = *selection;
            return S_OK;
        });
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        GUID run{};
        bool runFixed = false;
        IComponentStore* components = services_.components.get();
        // Walks from the highest index down. The signed counter matters: with no components it
        // starts at -1 and the loop body is never entered.
        for (std::int32_t i = components->getComponentCount() - 1; i >= 0; --i) {
            Holder<IComponentEntry> entry;
            Holder<IComponent> component;
            if (FAILED(components->getComponent(i, entry.put())) || !entry ||
                FAILED(entry->getComponent(component.put())) || !component)
                continue;
            // Components that are unreadable, too small or without a run id are skipped before the
            // run is fixed, so they neither choose the run nor end the walk.
            if (component->getCameraCount() < minCameras_)
                continue;
            GUID id{};
            if (FAILED(component->getRunId(&id)) || id == GUID{})
                continue;
            // The first accepted component fixes the run, and the first accepted one from another
            // run ends the walk. With run ids A, B, B at indices 0 to 2, components 2 and 1 are
            // exported and 0 stops the loop. With A, B, A only index 2 is exported, because the
            // walk never gets past B.
            if (!runFixed) {
                run = id;
                runFixed = true;
            } else if (!(id == run)) {
                break;
            }
            const std::vector<std::uint32_t>* selection = hasSelection_ ? &selection_ : nullptr;
            // Posting returns before the exports have run, so an error here concerns creating or
            // queueing a task. Tasks already posted stay queued.
            if (!runEachHere_) {
                VM_RETURN_IF_FAILED(postXmpExport(services_, component.get(), nullptr, selection));
                continue;
            }
            Holder<ITask> task;
            VM_RETURN_IF_FAILED(createXmpExportTask(services_, component.get(), nullptr, selection, task.put()));
            // The null progress argument makes the inner task obtain its own sink from the queues.
            // The first failing component ends the whole export.
            VM_RETURN_IF_FAILED(task->Invoke(0, nullptr));
        }
        return S_OK;
    }

private:
    AppServices services_;
    std::uint32_t minCameras_ = 0;
    bool runEachHere_ = false;
    bool hasSelection_ = false;
    std::vector<std::uint32_t> selection_;
};

// Writes a sidecar for each image from the record at the same index, without needing a component
// or the user's settings.
class XmpImageSetTask final : public ComObject<XmpImageSetTask, ITask> {
public:
    HRESULT init(IAppQueues* queues, const std::vector<Holder<IImageInput>>& images,
                 const std::vector<CameraRecord>& records, std::uint32_t mode)
    {
        // Invoke indexes both vectors with one counter bounded by the image count, so the sizes
        // must match.
        if (!queues || images.size() != records.size())
            return E_INVALIDARG;
        for (const Holder<IImageInput>& image : images)
            if (!image)
                return E_INVALIDARG;
        queues_.retain(queues);
        mode_ = mode;
        return answerOutOfMemory([&] {
            images_ = images;
            records_ = records;
            return S_OK;
        });
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback* progress) override
    {
        Holder<IProgressReportCallback> sink(progress);
        if (!sink)
            (void)queues_->getProgressSink(sink.put());
        if (sink)
            sink->BeginStage(kXmpImageSetStage, 1.0f);
        // From here to the final EndStage there is no early return; failures are carried in hr so
        // that the open stage is always closed.
        const std::uint32_t start = tickCount();
        bool longStage = false;
        Holder<IPropertySet> settings;
        HRESULT hr = makeImageSetXmpSettings(mode_, settings.put());
        const XmpComponentFrame frame = XmpComponentFrame::identity();
        const std::uint32_t count = static_cast<std::uint32_t>(images_.size());
        for (std::uint32_t i = 0; SUCCEEDED(hr) && i < count; ++i) {
            // Switches once to the long-running stage, closing the old stage before opening the
            // new one. The unsigned difference survives a counter wrap: from 0xFFFFFF00 to
            // 0x00001400 it gives 0x1500, or 5376, which exceeds 5000. The test runs between
            // images, so one slow image changes the stage only when the next begins.
            if (!longStage && sink && static_cast<std::uint32_t>(tickCount() - start) > 5000) {
                sink->EndStage(hr, nullptr);
                sink->BeginStage(kXmpImageSetLongStage, 1.0f);
                longStage = true;
            }
            if (sink)
                (void)sink->ReportProgress(i, count);
            // The literal true and false are the merge and enabled-only arguments. They match
            // xmpMerge and xmpEnabledOnly in makeImageSetXmpSettings, and the two places need to
            // stay in step.
            const HRESULT written = writeXmpSidecar(records_[i], images_[i].get(), true, false, frame, settings.get(),
                                                    nullptr, logWarnings(queues_.get()));
            if (FAILED(written))
                hr = written;
        }
        if (SUCCEEDED(hr))
            hr = S_OK;
        if (sink)
            sink->EndStage(hr, nullptr);
        return hr;
    }

private:
    Holder<IAppQueues> queues_;
    std::uint32_t mode_ = 0;
    std::vector<Holder<IImageInput>> images_;
    std::vector<CameraRecord> records_;
};

} // namespace

// Runs the interactive export up to posting the task. S_FALSE means the user backed out and
// nothing was posted, so callers must compare with S_OK rather than use SUCCEEDED.
HRESULT exportXmpMetadata(const AppServices& services, const std::function<HRESULT()>& settingsDialog)
{
    if (!services.components || !services.settings || !services.shell)
        return E_INVALIDARG;
    Holder<IComponentEntry> entry;
    VM_RETURN_IF_FAILED(services.components->getComponent(-1, entry.put()));
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(entry->getComponent(component.put()));
    if (!component)
        return E_FAIL;
    // Without a settings store the answer is the store getter's, E_FAIL.
    const Holder<IPropertySet> settings(services.settings->userSettings());
    if (!settings)
        return E_FAIL;
    // Applied before the dialog opens, so the dialog starts from settings that already reflect the
    // camera mode. Each key passed to the callback is announced as a changed setting.
    VM_RETURN_IF_FAILED(applyXmpCameraMode(settings.get(), u"xmpCamera", [&](const char16_t* key) {
        (void)postSettingChanged(services, settings.get(), key);
    }));
    if (settingsDialog) {
        // Anything but S_OK stops here and is returned unchanged, so the dialog can cancel with
        // S_FALSE or report an error.
        const HRESULT confirmed = settingsDialog();
        if (confirmed != S_OK)
            return confirmed;
    }
    StringHolder imageList;
    if (settings->GetBool(u"xmpImageList", false)) {
        UiServices* ui = services.shell->uiServices();
        if (!ui ||
            FAILED(ui->chooseSaveFile(u"Save Image List", u"Image List Files", u"*.imagelist", u"images.imagelist",
                                      u"imagelist", nullptr, imageList)) ||
            !stringText(imageList) || !*stringText(imageList))
            return S_FALSE;
    }
    std::vector<std::uint32_t> ids;
    Holder<ICameraSet> selection;
    // Only two or more selected cameras restrict the export. With one selected, or when the set
    // cannot be obtained, ids stays empty and the whole component is exported; with three
    // selected, just those three are.
    if (SUCCEEDED(getServiceIdSet(services.selection.get(), selection.put())) && selection && selection->count() >= 2) {
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            IdSetIterator it;
            for (selection->begin(it); it.node; it.table->next(it))
                ids.push_back(it.node->key);
            return S_OK;
        }));
    }
    const std::int32_t answer = showKindMessageBox(
        services, u"XMP metadata will be stored next to image files. Do you want to continue?",
        u"Metadata Export (XMP)", 0, false, 0, kBoxYesNo);
    if (answer != 6)
        return S_FALSE;
    return postXmpExport(services, component.get(), stringText(imageList), ids.empty() ? nullptr : &ids);
}

// Fills a local frame and assigns it at the end, so a failure leaves the caller's frame untouched.
// A null origin or rotation keeps the default of XmpComponentFrame.
HRESULT xmpFrameOfComponent(IComponent* component, XmpComponentFrame& out)
{
    if (!component)
        return E_INVALIDARG;
    XmpComponentFrame frame;
    VM_RETURN_IF_FAILED(component->getId(&frame.componentId));
    // Keeps the low byte only: a code of 0x0103 becomes 0x03.
    frame.lensModelCode = component->getCameraModelCode() & 0xFFu;
    if (const double* origin = component->getOrigin())
        std::memcpy(frame.origin, origin, sizeof frame.origin);
    if (const double* rotation = component->getGeoRotation())
        std::memcpy(frame.rotation, rotation, sizeof frame.rotation);
    frame.flags = component->getFlags();
    out = frame;
    return S_OK;
}

HRESULT createXmpExportTask(const AppServices& services, IComponent* component, const char16_t* imageListPath,
                            const std::vector<std::uint32_t>* selection, ITask** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, XmpExportTask>(out, services, component, imageListPath, selection);
}

HRESULT postXmpExport(const AppServices& services, IComponent* component, const char16_t* imageListPath,
                      const std::vector<std::uint32_t>* selection)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createXmpExportTask(services, component, imageListPath, selection, task.put()));
    // The queues need no check here, because XmpExportTask's init refuses a null one and creation
    // would have failed above.
    return services.queues->postMainTask(task.get());
}

HRESULT createXmpComponentsExportTask(const AppServices& services, std::uint32_t minCameras,
                                      const std::vector<std::uint32_t>* selection, ITask** out, bool runEachHere)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, XmpComponentsExportTask>(out, services, minCameras, selection, runEachHere);
}

// runHere decides both how the outer task runs and how it treats each component. When true, the
// result is that of the finished exports; when false, it only tells whether the outer task was
// queued.
HRESULT startXmpExportOfComponents(const AppServices& services, std::uint32_t minCameras,
                                   const std::vector<std::uint32_t>* selection, bool runHere)
{
    if (!runHere && !services.queues)
        return E_INVALIDARG;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createXmpComponentsExportTask(services, minCameras, selection, task.put(), runHere));
    return runHere ? task->Invoke(0, nullptr) : services.queues->postMainTask(task.get());
}

// Builds a fresh property set, so image-set exports do not depend on the user's settings. The mode
// goes in as xmpPrecision, and the caller receives the set only after every value has been stored.
HRESULT makeImageSetXmpSettings(std::uint32_t mode, IPropertySet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IPropertySet> set;
    VM_RETURN_IF_FAILED(createPropertySet(set.put()));
    for (const char16_t* key : {u"xmpCalib", u"xmpRig", u"xmpMerge"})
        VM_RETURN_IF_FAILED(set->SetBool(key, 1));
    for (const char16_t* key : {u"xmpEnabledOnly", u"xmpCalibGroups", u"xmpFlags", u"xmpExGps", u"xmpImageList"})
        VM_RETURN_IF_FAILED(set->SetBool(key, 0));
    VM_RETURN_IF_FAILED(set->SetInt32(u"xmpPose", 0));
    VM_RETURN_IF_FAILED(set->SetUInt32(u"xmpPrecision", mode));
    *out = set.detach();
    return S_OK;
}

HRESULT createXmpImageSetTask(IAppQueues* queues, const std::vector<Holder<IImageInput>>& images,
                              const std::vector<CameraRecord>& records, std::uint32_t mode, ITask** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, XmpImageSetTask>(out, queues, images, records, mode);
}

// Prepares exactly six views of one rig instance. The position in paths is significant: paths[3]
// gets image index 3 and rig position 3, and takes its pose from the fourth camera.
HRESULT createXmpViewSetTask(IAppQueues* queues, const GUID& rig, const GUID& instance,
                             const std::vector<std::u16string>& paths, const std::vector<CameraRecord>* cameras,
                             ITask** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    constexpr std::size_t kViews = 6;
    if (paths.size() != kViews || (cameras && cameras->size() != kViews))
        return E_INVALIDARG;
    std::vector<Holder<IImageInput>> images;
    std::vector<CameraRecord> records;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&]() -> HRESULT {
        records.assign(kViews, CameraRecord{});
        for (std::uint32_t i = 0; i < kViews; ++i) {
            Holder<IImageInput> image;
            VM_RETURN_IF_FAILED(createImageInput(paths[i].c_str(), static_cast<std::int32_t>(i), nullptr, nullptr, 0,
                                                 nullptr, nullptr, IImageInput::IID_,
                                                 reinterpret_cast<void**>(image.put())));
            VM_RETURN_IF_FAILED(image->setRig(rig, instance, static_cast<std::int32_t>(i)));
            images.push_back(image);
            // Only rotation, translation and intrinsics are taken over; the other record fields
            // keep their value-initialized state. Without cameras the whole record does.
            if (cameras) {
                records[i].rotation = (*cameras)[i].rotation;
                records[i].translation = (*cameras)[i].translation;
                records[i].intrinsics = (*cameras)[i].intrinsics;
            }
        }
        return S_OK;
    }));
    // The mode depends on whether camera data was given: 2 with cameras, 0 without.
    return createXmpImageSetTask(queues, images, records, cameras ? 2u : 0u, out);
}

// Exports inputs by id with value-initialized camera records, so no pose is read from a component.
// One id that cannot be resolved fails the call before anything is posted. Repeated ids are kept
// and written repeatedly.
HRESULT postXmpExportForInputs(const AppServices& services, const std::vector<std::uint32_t>& ids)
{
    if (!services.stores || !services.queues)
        return E_INVALIDARG;
    ISfmPipeline* frontEnd = services.stores->sfmPipeline();
    if (!frontEnd)
        return E_UNEXPECTED;
    std::vector<Holder<IImageInput>> images;
    std::vector<CameraRecord> records;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&]() -> HRESULT {
        for (std::uint32_t id : ids) {
            Holder<ISfmInput> input;
            VM_RETURN_IF_FAILED(frontEnd->getInput(id, input.put()));
            if (!input)
                return E_FAIL;
            images.emplace_back(input.get());
        }
        records.assign(images.size(), CameraRecord{});
        return S_OK;
    }));
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createXmpImageSetTask(services.queues.get(), images, records, 0, task.put()));
    // Goes to the processing queue, unlike the component exports, which use the main one.
    return services.queues->postProcessingTask(task.get());
}

} // namespace vm
